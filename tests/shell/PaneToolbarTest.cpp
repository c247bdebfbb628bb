// The pane's toolbar in a real window against the stand-in stack: which
// items fit, and what each control does to the pane.

#include "shell/NYClockView.h"
#include "shell/PaneNotices.h"
#include "shell/PaneToolbar.h"
#include "shell/PaneViewTestSupport.h"
#include "shell/Theme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QMenu>
#include <QTimeZone>

#include <ctime>

namespace velmora::test {
namespace {
namespace VELMORA_UNITY_ID {

QStringList entries(QMenu* menu) {
    QStringList out;
    for (QAction* a : menu->actions()) out << (a->isSeparator() ? QStringLiteral("—") : a->text());
    return out;
}

// Opens a toolbar menu by clicking its pill and returns it.
QMenu* open(SairaMenuLabel* pill) {
    QTest::mouseClick(pill, Qt::LeftButton, {}, QPoint(pill->width() / 2, pill->height() / 2));
    if (!waitFor([&] { return pill->openMenu() != nullptr && pill->openMenu()->isVisible(); }))
        return nullptr;
    return pill->openMenu();
}

void choose(SairaMenuLabel* pill, const QString& entry) {
    QMenu* menu = open(pill);
    ASSERT_NE(menu, nullptr);
    for (QAction* a : menu->actions())
        if (a->text() == entry) {
            a->trigger();
            menu->close();
            return;
        }
    FAIL() << "no entry " << qPrintable(entry);
}

class PaneToolbarTest : public PaneViewTest {};

TEST_F(PaneToolbarTest, DropsTheClockFirstThenTheExpirationMenu) {
    AppModel& model = makeModel();
    MainView& pane = makePane(model, {1600, 700});
    // The window keeps the chart's minimum size; the pane, as one of two in
    // a split window, may be narrower.
    pane.window()->layout()->removeWidget(&pane);
    PaneToolbar& bar = *pane.toolbar();
    using A = PaneToolbar::Arrangement;
    const int full = bar.requiredWidth(true, true);
    const int noClock = bar.requiredWidth(true, false);
    const int noExp = bar.requiredWidth(false, false);
    ASSERT_LT(noExp, noClock);
    ASSERT_LT(noClock, full);
    struct Case {
        const char* name;
        int width;
        bool showNyClock;
        A arrangement;
        bool clock;
        bool expiration;
    };
    const Case cases[] = {
        {"wide", full + 40, true, A::full, true, true},
        {"wide, clock off", full + 40, false, A::full, false, true},
        {"medium", full - 1, true, A::withoutClock, false, true},
        {"medium, clock off", full - 1, false, A::full, false, true},
        {"narrow", noClock - 1, true, A::withoutExpiration, false, false},
        {"narrow, clock off", noClock - 1, false, A::withoutExpiration, false, false},
    };
    for (const Case& c : cases) {
        model.updateConfig([&](GexConfig& g) { g.showNyClock = c.showNyClock; });
        bar.refresh();
        pane.setGeometry(0, 0, c.width, 700);
        QCoreApplication::processEvents();
        EXPECT_EQ(bar.width(), c.width) << c.name;
        EXPECT_EQ(bar.arrangement(), c.arrangement) << c.name;
        EXPECT_EQ(bar.clock()->isVisible(), c.clock) << c.name;
        EXPECT_EQ(bar.expirationMenu()->isVisible(), c.expiration) << c.name;
        // The icons always stay, at their own size.
        for (const ToolIcon* i : bar.icons()) {
            if (i->symbolName() == QStringLiteral("dollarsign.circle")) continue;
            EXPECT_TRUE(i->isVisible()) << c.name << ' ' << qPrintable(i->symbolName());
            EXPECT_EQ(i->width(), ToolIcon::kSide) << c.name;
        }
        EXPECT_EQ(bar.symbolMenu()->width(), 84) << c.name;
        EXPECT_EQ(bar.timeframeMenu()->width(), 68) << c.name;
    }
    saveShot(pane.grab().toImage(), QStringLiteral("toolbar-narrow"));
}

// Narrower than the smallest arrangement: the pills keep their width and
// their whole text, the icons at the end of the strip and then the GEX-source
// button give way, and nothing left is squeezed or cut by the pane's edge.
TEST_F(PaneToolbarTest, AVeryNarrowPaneKeepsTheSymbolAndTimeframeText) {
    AppModel& model = makeModel();
    model.updateConfig([](GexConfig& g) { g.simEnabled = true; });
    model.setTimeframe(15);
    MainView& pane = makePane(model, {1600, 700});
    pane.window()->layout()->removeWidget(&pane);
    PaneToolbar& bar = *pane.toolbar();
    bar.refresh();
    const int noExp = bar.requiredWidth(false, false);
    for (const int width : {noExp, noExp - 1, noExp - 60, 320, 260, 200}) {
        SCOPED_TRACE(width);
        pane.setGeometry(0, 0, width, 700);
        QCoreApplication::processEvents();
        ASSERT_EQ(bar.width(), width);
        for (SairaMenuLabel* pill : {bar.symbolMenu(), static_cast<SairaMenuLabel*>(bar.timeframeMenu())}) {
            EXPECT_TRUE(pill->isVisible());
            EXPECT_EQ(pill->width(), int(pill->pillWidth()));
            const QFontMetricsF fm(pill->font());
            EXPECT_FALSE(pill->text().isEmpty());
            EXPECT_LE(fm.horizontalAdvance(pill->text()), pill->textRect().width())
                << qPrintable(pill->text());
        }
        // What shows stands side by side at its own size, inside the strip.
        std::vector<QWidget*> shown;
        for (QWidget* w : bar.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (w->isVisible()) shown.push_back(w);
        for (QWidget* w : shown) {
            EXPECT_LE(w->geometry().right(), width - 1) << w->metaObject()->className();
            if (w != bar.syncPlace()) {
                EXPECT_GE(w->width(), w->sizeHint().width());
            }
            for (QWidget* other : shown)
                if (other != w) {
                    EXPECT_FALSE(w->geometry().intersects(other->geometry()));
                }
        }
        // Icons give way from the end of the strip, the GEX button last.
        const std::vector<ToolIcon*>& icons = bar.icons();
        for (std::size_t i = 0; i + 1 < icons.size(); ++i)
            if (!icons[i]->isVisible()) {
                EXPECT_FALSE(icons[i + 1]->isVisible()) << i;
            }
        if (bar.gexButton()->isHidden()) {
            for (const ToolIcon* i : icons) EXPECT_FALSE(i->isVisible());
        }
        if (width >= noExp) {
            for (const ToolIcon* i : icons) EXPECT_TRUE(i->isVisible());
        }
    }

    // The pills' text is painted: white ink inside each text room.
    pane.setGeometry(0, 0, 260, 700);
    QCoreApplication::processEvents();
    QTest::qWait(50);
    const QImage shot = pane.grab().toImage().convertToFormat(QImage::Format_RGB32);
    saveShot(shot, QStringLiteral("toolbar-very-narrow"));
    for (SairaMenuLabel* pill : {bar.symbolMenu(), static_cast<SairaMenuLabel*>(bar.timeframeMenu())}) {
        const QRect room = pill->textRect().toAlignedRect().translated(pill->mapTo(&pane, QPoint(0, 0)));
        EXPECT_GE(countPixels(shot, room, [](QColor c) { return c.lightness() > 180; }), 20)
            << qPrintable(pill->text());
    }

    // Room again: everything comes back.
    pane.setGeometry(0, 0, 1600, 700);
    QCoreApplication::processEvents();
    EXPECT_TRUE(bar.gexButton()->isVisible());
    for (const ToolIcon* i : bar.icons()) EXPECT_TRUE(i->isVisible()) << qPrintable(i->symbolName());
}

TEST_F(PaneToolbarTest, SymbolMenuListsTheCatalogueOnceItCame) {
    signIn();
    AppModel& model = makeModel();
    MainView& pane = makePane(model);
    const QStringList builtIn{QStringLiteral("NQ"),   QStringLiteral("ES"),   QStringLiteral("RTY"),
                              QStringLiteral("YM"),   QStringLiteral("GC"),   QStringLiteral("CL"),
                              QStringLiteral("—"),    QStringLiteral("AAPL"), QStringLiteral("NVDA"),
                              QStringLiteral("MSFT"), QStringLiteral("GOOGL"), QStringLiteral("AMZN"),
                              QStringLiteral("META"), QStringLiteral("TSLA")};
    QMenu* menu = open(pane.toolbar()->symbolMenu());
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(entries(menu), builtIn);
    menu->close();

    ASSERT_TRUE(waitLong([&] { return model.connected() && !model.catFutures().empty(); }));
    // Sent again while the pane has not taken it: a connection dropped on a
    // crowded machine comes back with the stand-in's own catalogue in its
    // snapshot.
    QElapsedTimer sinceSent;
    ASSERT_TRUE(waitLong([&] {
        if (model.catStocks() == QStringList{QStringLiteral("AMD")}) return true;
        if (!sinceSent.isValid() || sinceSent.elapsed() > 2000) {
            stack_->relay().publishEvent(
                QStringLiteral("meta:instruments"),
                R"({"catalog":{"futures":[{"sym":"ES","sources":["SPY","SPX"],"defaultSource":"SPY"},)"
                R"({"sym":"NQ","sources":["QQQ"],"defaultSource":"QQQ"}],"stocks":[{"sym":"AMD"}]}})");
            sinceSent.start();
        }
        return false;
    }));
    menu = open(pane.toolbar()->symbolMenu());
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(entries(menu), (QStringList{QStringLiteral("ES"), QStringLiteral("NQ"),
                                          QStringLiteral("—"), QStringLiteral("AMD")}));
    menu->close();
}

TEST_F(PaneToolbarTest, ChoosingASymbolSwitchesTheChartAndToastsIt) {
    MainView& pane = livePane();
    AppModel& model = *pane.model();
    bool syncRefreshed = false;
    pane.refreshSyncMode = [&] { syncRefreshed = true; };
    EXPECT_EQ(pane.toolbar()->symbolMenu()->text(), QStringLiteral("NQ"));
    choose(pane.toolbar()->symbolMenu(), QStringLiteral("ES"));
    EXPECT_EQ(model.chartChannel(), QStringLiteral("futures:") + model.effectiveContract(QStringLiteral("ES")).value_or(QString()));
    EXPECT_TRUE(model.chartChannel().startsWith(QStringLiteral("futures:ES")));
    EXPECT_TRUE(syncRefreshed);
    ASSERT_TRUE(model.toast().has_value());
    EXPECT_EQ(model.toast()->title, QStringLiteral("ES"));
    EXPECT_EQ(model.toast()->detail, QStringLiteral("Loading…"));
    EXPECT_TRUE(waitFor([&] { return pane.toolbar()->symbolMenu()->text() == QStringLiteral("ES"); }));
    EXPECT_EQ(defaults_->value(AppModel::kLastSymbolKey).toString(), QStringLiteral("ES"));

    // Once it has slid in: its title in the accent green, at the top right
    // of the chart, left of its strike column.
    // (A main thread too slow to see it before it left gets the same toast again.)
    ToastCard& toast = *pane.toastCard();
    // The strike labels of the new chart may still be widening as its data
    // comes in: settled is at rest where the labels as they are now leave it.
    const auto settled = [&] {
        return toast.isVisible() && toast.title() == QStringLiteral("ES") &&
               std::abs(toast.pos().x() + toast.cardRect().right() - toast.anchor().x()) < 1 &&
               toast.cardRect().translated(toast.pos()).right() <= toastRight(pane) + 1.5;
    };
    if (!waitFor(settled, 2000)) model.flashToast(QStringLiteral("ES"), QStringLiteral("Loading…"));
    ASSERT_TRUE(waitFor(settled));
    const QImage img = pane.grab().toImage();
    saveShot(img, QStringLiteral("toast-es"));
    const qreal dpr = img.devicePixelRatio();
    const QRectF card = toast.cardRect().translated(toast.pos());
    // At rest clear of the strike column: only ever further left, where its
    // labels reached further while the toast was up.
    EXPECT_LE(card.right(), toastRight(pane) + 1.5);
    EXPECT_LE(card.right(), pane.width() - ToastCard::kTrailing);
    EXPECT_NEAR(card.top(), ToastCard::kTop, 1.5);
    const QRect px(int(card.left() * dpr), int(card.top() * dpr), int(card.width() * dpr),
                   int(card.height() * dpr));
    EXPECT_GT(countPixels(img, px, [](QColor c) { return near(c, Color::vlmGreen(), 50); }), 40);
}

TEST_F(PaneToolbarTest, GexSourceButtonCyclesOnFuturesAndIsInertOnStocks) {
    MainView& pane = livePane();
    AppModel& model = *pane.model();
    GexSourceButton& gex = *pane.toolbar()->gexButton();
    EXPECT_EQ(gex.toolTip(), QStringLiteral("GEX source: ETF / Index / Both (S)"));
    EXPECT_EQ(gex.text(), QStringLiteral("ETF"));
    QTest::mouseClick(&gex, Qt::LeftButton);
    EXPECT_EQ(model.config().gexSource, QStringLiteral("INDEX"));
    EXPECT_TRUE(waitFor([&] { return gex.text() == QStringLiteral("INDEX"); }));

    choose(pane.toolbar()->symbolMenu(), QStringLiteral("AAPL"));
    ASSERT_TRUE(waitFor([&] { return !gex.isEnabled(); }));
    QTest::mouseClick(&gex, Qt::LeftButton);
    EXPECT_EQ(model.config().gexSource, QStringLiteral("INDEX"));
    EXPECT_EQ(model.chartChannel(), QStringLiteral("stocks:AAPL"));
}

TEST_F(PaneToolbarTest, TimeframeMenuSetsAndStoresTheTimeframe) {
    AppModel& model = makeModel();
    MainView& pane = makePane(model);
    SairaMenu<int>& tf = *pane.toolbar()->timeframeMenu();
    EXPECT_EQ(tf.text(), QStringLiteral("1m"));
    QMenu* menu = open(&tf);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(entries(menu),
              (QStringList{QStringLiteral("1m"), QStringLiteral("2m"), QStringLiteral("3m"),
                           QStringLiteral("5m"), QStringLiteral("15m"), QStringLiteral("30m"),
                           QStringLiteral("60m")}));
    menu->close();
    choose(&tf, QStringLiteral("15m"));
    EXPECT_EQ(model.timeframe(), 15);
    EXPECT_EQ(defaults_->value(AppModel::kTimeframeKey).toString(), QStringLiteral("15"));
    EXPECT_EQ(tf.text(), QStringLiteral("15m"));
}

TEST_F(PaneToolbarTest, WithoutExpirationsTheMenuReadsTodayInNewYorkAndStaysShut) {
    const QByteArray oldTz = qgetenv("TZ");
    qputenv("TZ", "Asia/Tokyo");
    tzset();
    // Friday 13 June, 23:30 in New York, already Saturday in Tokyo.
    const QDateTime late =
        QDateTime(QDate(2025, 6, 13), QTime(23, 30), QTimeZone(QByteArrayLiteral("America/New_York")));
    EXPECT_EQ(PaneToolbar::odteLabel(late), QStringLiteral("ODTE Fri 6/13"));

    AppModel& model = makeModel();
    MainView& pane = makePane(model);
    SairaMenuLabel& exp = *pane.toolbar()->expirationMenu();
    EXPECT_TRUE(model.futureExps().isEmpty());
    EXPECT_EQ(exp.text(), PaneToolbar::odteLabel());
    EXPECT_FALSE(exp.isEnabled());
    QTest::mouseClick(&exp, Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(exp.openMenu(), nullptr);
    qputenv("TZ", oldTz);
    tzset();
}

TEST_F(PaneToolbarTest, ExpirationMenuOffersTheRelaysExpirations) {
    MainView& pane = livePane();
    AppModel& model = *pane.model();
    ASSERT_TRUE(waitLong([&] { return !model.futureExps().isEmpty(); }));
    SairaMenuLabel& exp = *pane.toolbar()->expirationMenu();
    EXPECT_TRUE(waitFor([&] { return exp.isEnabled(); }));
    QMenu* menu = open(&exp);
    ASSERT_NE(menu, nullptr);
    QStringList expected;
    for (const QString& e : model.futureExps()) expected << AppModel::expDteLabel(e);
    EXPECT_EQ(entries(menu), expected);
    const QString last = model.futureExps().back();
    menu->actions().back()->trigger();
    menu->close();
    EXPECT_EQ(model.selectedExp(), last);
    EXPECT_TRUE(waitFor([&] { return exp.text() == AppModel::expDteLabel(last); }));
}

TEST_F(PaneToolbarTest, IconsToggleTheirPanelsAndLightUp) {
    AppModel& model = makeModel();
    MainView& pane = makePane(model);
    PaneToolbar& bar = *pane.toolbar();
    int dualToggles = 0;
    pane.onToggleDual = [&] { ++dualToggles; };
    for (const PanelToggle& c : panelToggles(pane, model)) {
        ToolIcon* icon = bar.icon(QString::fromLatin1(c.icon));
        ASSERT_NE(icon, nullptr) << c.icon;
        EXPECT_FALSE(c.open()) << c.icon;
        QTest::mouseClick(icon, Qt::LeftButton);
        EXPECT_TRUE(c.open()) << c.icon;
        EXPECT_TRUE(waitFor([&] { return icon->color() == Color::vlmGreen(); })) << c.icon;
        QTest::mouseClick(icon, Qt::LeftButton);
        EXPECT_FALSE(c.open()) << c.icon;
        EXPECT_TRUE(waitFor([&] { return icon->color() == Color::systemGray(); })) << c.icon;
    }
    // HF pressure goes through the configuration, so it is saved.
    QTest::mouseClick(bar.icon(QStringLiteral("waveform.path.ecg")), Qt::LeftButton);
    EXPECT_TRUE(defaults_->value(QStringLiteral("gex-config")).toString().contains(
        QStringLiteral("\"hfPressure\":true")));

    QTest::mouseClick(bar.icon(QStringLiteral("rectangle.split.2x1")), Qt::LeftButton);
    EXPECT_EQ(dualToggles, 1);
    EXPECT_FALSE(bar.syncPlace()->isVisible());
    pane.setDualActive(true);
    EXPECT_TRUE(bar.syncPlace()->isVisible());
    EXPECT_EQ(bar.icon(QStringLiteral("rectangle.split.2x1"))->color(), Color::vlmGreen());

    ToolIcon* sim = bar.icon(QStringLiteral("dollarsign.circle"));
    EXPECT_FALSE(sim->isVisible());
    model.updateConfig([](GexConfig& c) { c.simEnabled = true; });
    ASSERT_TRUE(waitFor([&] { return sim->isVisible(); }));
    QTest::mouseClick(sim, Qt::LeftButton);
    EXPECT_TRUE(model.simPanelOpen());
}

TEST_F(PaneToolbarTest, PlusAtFourLivePanesRaisesTheBannerForFiveSecondsFromTheFirstPress) {
    AppModel& model = makeModel();
    MainView& pane = makePane(model);
    int opened = 0;
    pane.openWindow = [&] { ++opened; };
    ToolIcon* plus = pane.toolbar()->icon(QStringLiteral("plus"));
    while (AppModel::liveCount() < 3) makeModel();
    if (AppModel::liveCount() < 4) {
        QTest::mouseClick(plus, Qt::LeftButton);
        EXPECT_EQ(opened, 1);
        EXPECT_FALSE(model.connLimited());
        makeModel();
    }
    ASSERT_GE(AppModel::liveCount(), 4);

    QElapsedTimer since;
    since.start();
    QTest::mouseClick(plus, Qt::LeftButton);
    EXPECT_LE(opened, 1);
    EXPECT_TRUE(model.connLimited());
    EXPECT_TRUE(waitFor([&] { return pane.connLimitBanner()->isVisible(); }));
    QTest::qWait(3000);
    QTest::mouseClick(plus, Qt::LeftButton);
    EXPECT_TRUE(model.connLimited());
    const QImage img = pane.grab().toImage();
    saveShot(img, QStringLiteral("connection-limit-banner"));
    const QRect b = pane.connLimitBanner()->geometry();
    EXPECT_EQ(b.top(), int(ConnLimitBanner::kTop));
    EXPECT_NEAR(b.center().x(), pane.width() / 2, 1);
    ASSERT_TRUE(waitFor([&] { return !model.connLimited(); }, 10'000));
    // Off with the first press's timer (5 s), not lengthened by the second
    // (8 s). Qt's coarse timers may fire up to 5 % early.
    EXPECT_LT(since.elapsed(), 7800);
    EXPECT_GE(since.elapsed(), 4700);
    EXPECT_TRUE(waitFor([&] { return !pane.connLimitBanner()->isVisible(); }));
}

TEST_F(PaneToolbarTest, ATradeRepaintsNoToolbar) {
    MainView& pane = livePane();
    AppModel& model = *pane.model();
    model.updateConfig([](GexConfig& c) { c.showNyClock = false; });
    ASSERT_TRUE(waitLong([&] { return !model.futureExps().isEmpty(); }));
    // Settled: the snapshots are in and the strip has stopped changing.
    for (int i = 0; i < 30; ++i) {
        const int r = pane.toolbar()->repaints();
        QTest::qWait(1000);
        if (pane.toolbar()->repaints() == r) break;
    }
    const int before = pane.toolbar()->repaints();
    // Which widgets painted, for the failure message.
    struct Spy : QObject {
        QStringList painted;
        bool eventFilter(QObject* o, QEvent* e) override {
            if (e->type() == QEvent::Paint) painted << QString::fromLatin1(o->metaObject()->className());
            return false;
        }
    } spy;
    pane.toolbar()->installEventFilter(&spy);
    for (QWidget* w : pane.toolbar()->findChildren<QWidget*>()) w->installEventFilter(&spy);
    // Several trades move the chart; the toolbar stays as it is.
    int changes = 0;
    QObject::connect(&model, &AppModel::candlesChanged, &pane, [&] { ++changes; });
    EXPECT_TRUE(waitLong([&] { return changes >= 10; }));
    // A stray expose of the window may repaint the strip once; a trade never does.
    EXPECT_LE(pane.toolbar()->repaints() - before, 1)
        << changes << " candle changes; painted: " << qPrintable(spy.painted.join(u' '));
}

// A disabled icon (the sync icon while the other pane is gone) is drawn
// faded: its ink stands about a third as far from the toolbar's colour.
TEST(ToolIconLook, ADisabledIconIsFaded) {
    const QColor bar = Color::vlmPanel();
    const auto inkAbove = [&](ToolIcon& icon) {
        QImage img(icon.size(), QImage::Format_RGB32);
        img.fill(bar);
        icon.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
        int most = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) most = std::max(most, qGreen(img.pixel(x, y)));
        return most - bar.green();
    };
    ToolIcon icon(QStringLiteral("arrow.left.arrow.right"));
    icon.resize(icon.sizeHint());
    const int enabled = inkAbove(icon);
    ASSERT_GT(enabled, 60);
    icon.setEnabled(false);
    const int disabled = inkAbove(icon);
    EXPECT_NEAR(disabled, GexSourceButton::kFadedOpacity * enabled, 8);
    icon.setEnabled(true);
    EXPECT_EQ(inkAbove(icon), enabled);
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora::test
