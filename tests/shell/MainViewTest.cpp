// The chart pane's layout in a real window: the oscillator strip and its
// separator, the HF column, the panel places, and the banners and toasts.

#include "chart/ChartRenderer.h"
#include "shell/BrandText.h"
#include "shell/ChartOverlay.h"
#include "shell/CrosshairHudOverlay.h"
#include "shell/OscSeparator.h"
#include "shell/PaneNotices.h"
#include "shell/PaneToolbar.h"
#include "shell/PaneViewTestSupport.h"
#include "shell/Theme.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QProcess>

#include <limits>
namespace velmora::test {
namespace {
namespace VELMORA_UNITY_ID {

class MainViewTest : public PaneViewTest {};

// A vertical drag over the separator with the mouse's global travel.
void drag(QWidget* w, double dy) {
    const QPointF local(w->width() / 2.0, w->height() / 2.0);
    const QPointF global = w->mapToGlobal(local);
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, {});
    QApplication::sendEvent(w, &press);
    for (int step = 1; step <= 4; ++step) {
        const QPointF g = global + QPointF(0, dy * step / 4);
        QMouseEvent move(QEvent::MouseMove, w->mapFromGlobal(g), g, Qt::NoButton, Qt::LeftButton, {});
        QApplication::sendEvent(w, &move);
    }
    const QPointF end = global + QPointF(0, dy);
    QMouseEvent release(QEvent::MouseButtonRelease, w->mapFromGlobal(end), end, Qt::LeftButton,
                        Qt::NoButton, {});
    QApplication::sendEvent(w, &release);
}

TEST_F(MainViewTest, SeparatorDragsTheStripWithin100And400) {
    AppModel& model = makeModel();
    MainView& pane = makePane(model, {1200, 900});
    ASSERT_EQ(model.config().oscHeight, 200);
    EXPECT_TRUE(waitFor([&] { return pane.oscStrip()->height() == 200; }));
    struct Step {
        double dy;
        double expected;
    };
    // Up makes it taller; each drag starts from the height the last one left.
    for (const Step s : {Step{-1000, 400}, Step{1000, 100}, Step{-50, 150}, Step{-5, 150},
                         Step{30, 120}}) {
        drag(pane.oscSeparator(), s.dy);
        EXPECT_EQ(model.config().oscHeight, s.expected) << s.dy;
        EXPECT_FALSE(pane.oscSeparator()->dragBase().has_value());
        EXPECT_TRUE(waitFor([&] { return pane.oscStrip()->height() == int(s.expected); })) << s.dy;
    }
    EXPECT_TRUE(defaults_->value(QStringLiteral("gex-config"))
                    .toString()
                    .contains(QStringLiteral("\"oscHeight\":120")));
    EXPECT_EQ(pane.oscSeparator()->height(), OscSeparator::kHeight);
    EXPECT_EQ(pane.oscSeparator()->cursor().shape(), Qt::SizeVerCursor);
}

TEST_F(MainViewTest, OscillatorStripFollowsItsSwitchAndReportsTheHover) {
    AppModel& model = makeModel();
    MainView& pane = makePane(model, {1200, 900});
    QWidget* strip = pane.oscStrip();
    EXPECT_TRUE(strip->isVisible());
    // The brand mark sits 10 from the leading and 8 from the bottom edge.
    const QRect brand = pane.brandMark()->geometry();
    EXPECT_EQ(brand.left(), 10);
    EXPECT_EQ(strip->height() - brand.bottom() - 1, 8);
    EXPECT_TRUE(pane.brandMark()->testAttribute(Qt::WA_TransparentForMouseEvents));

    // The mouse over the strip lands on the strip itself: its layers let it through.
    const QPoint at(300, 40);
    EXPECT_EQ(strip->childAt(at), nullptr);
    QMouseEvent move(QEvent::MouseMove, QPointF(at), strip->mapToGlobal(QPointF(at)), Qt::NoButton,
                     Qt::NoButton, {});
    QApplication::sendEvent(strip, &move);
    ASSERT_TRUE(model.crosshair().oscHoverPoint().has_value());
    EXPECT_EQ(model.crosshair().oscHoverPoint()->toPoint(), at);
    EXPECT_EQ(model.crosshair().crossX(), 300);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(strip, &leave);
    EXPECT_FALSE(model.crosshair().oscHoverPoint().has_value());

    model.updateConfig([](GexConfig& c) { c.oscEnabled = false; });
    EXPECT_FALSE(strip->isVisible());
    EXPECT_FALSE(pane.oscSeparator()->isVisible());
}

TEST_F(MainViewTest, PanelPlacesBuildAFreshPanelEachTimeTheirFlagTurnsOn) {
    int made = 0;
    // Each makes a plain widget; the account card has its own size.
    const auto factory = [&made](const char* name, QSize size) {
        return [&made, name, size](AppModel&, MainView&) -> QWidget* {
            ++made;
            auto* w = new QLabel(QString::fromLatin1(name));
            w->setObjectName(QString::fromLatin1(name));
            if (size.isValid()) w->setFixedSize(size);
            return w;
        };
    };
    PanelFactories f;
    f.configPanel = factory("config", QSize());
    f.templatesPanel = factory("templates", QSize());
    f.simPanel = factory("sim", QSize());
    f.accountPanel = factory("account", {340, 220});
    f.gex3D = factory("gex3d", QSize());
    f.oscillator = factory("osc", QSize());
    f.hfPressure = factory("hfp", QSize());
    PanelRegistry::set(f);

    AppModel& model = makeModel();
    MainView& pane = makePane(model, {1200, 900});
    ASSERT_NE(pane.oscillatorPanel(), nullptr);
    EXPECT_EQ(pane.oscillatorPanel()->size(), pane.oscStrip()->size());
    EXPECT_EQ(pane.hfPanel(), nullptr);

    struct Case {
        const char* name;
        std::function<void(bool)> flip;
        std::function<QWidget*()> panel;
    };
    const Case cases[] = {
        {"config", [&](bool on) { model.setConfigPanelOpen(on); }, [&] { return pane.configPanel(); }},
        {"templates", [&](bool on) { model.setTemplatesPanelOpen(on); },
         [&] { return pane.templatesPanel(); }},
        {"account", [&](bool on) { model.setAccountPanelOpen(on); }, [&] { return pane.accountPanel(); }},
        {"gex3d", [&](bool on) { pane.setGex3DOpen(on); }, [&] { return pane.gex3DPanel(); }},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.panel(), nullptr) << c.name;
        c.flip(true);
        QPointer<QWidget> first = c.panel();
        ASSERT_NE(first, nullptr) << c.name;
        EXPECT_EQ(first->objectName(), QString::fromLatin1(c.name));
        EXPECT_EQ(first->parentWidget(), &pane) << c.name;
        EXPECT_TRUE(first->isVisible()) << c.name;
        c.flip(false);
        EXPECT_EQ(c.panel(), nullptr) << c.name;
        EXPECT_TRUE(waitFor([&] { return first.isNull(); })) << c.name;
        const int before = made;
        c.flip(true);
        EXPECT_EQ(made, before + 1) << c.name << " is made anew";
        c.flip(false);
    }

    // The account card: 42 from the top, 10 from the trailing edge.
    model.setAccountPanelOpen(true);
    const QRect card = pane.accountPanel()->geometry();
    EXPECT_EQ(card.top(), 42);
    EXPECT_EQ(pane.width() - card.right() - 1, 10);
    EXPECT_EQ(card.width(), 340);

    // The 3D view covers the pane over every panel; it closes itself.
    model.setConfigPanelOpen(true);
    pane.setGex3DOpen(true);
    QWidget* modal = pane.gex3DPanel();
    EXPECT_EQ(modal->geometry(), pane.rect());
    const QObjectList& kids = pane.children();
    EXPECT_GT(kids.indexOf(modal), kids.indexOf(pane.configPanel()));
    EXPECT_GT(kids.indexOf(modal), kids.indexOf(pane.accountPanel()));
    EXPECT_TRUE(pane.toolbar()->icon(QStringLiteral("cube"))->active());
    pane.setGex3DOpen(false);
    EXPECT_FALSE(pane.toolbar()->icon(QStringLiteral("cube"))->active());

    // The simulator panel only while the simulator is on.
    model.setSimPanelOpen(true);
    EXPECT_EQ(pane.simPanel(), nullptr);
    model.updateConfig([](GexConfig& c) { c.simEnabled = true; });
    EXPECT_NE(pane.simPanel(), nullptr);
    model.updateConfig([](GexConfig& c) { c.simEnabled = false; });
    EXPECT_EQ(pane.simPanel(), nullptr);

    // The oscillator goes and comes back fresh with its switch; the HF column
    // with HF pressure.
    QPointer<QWidget> osc = pane.oscillatorPanel();
    model.updateConfig([](GexConfig& c) { c.oscEnabled = false; });
    EXPECT_TRUE(waitFor([&] { return osc.isNull(); }));
    model.updateConfig([](GexConfig& c) {
        c.oscEnabled = true;
        c.hfPressure = true;
    });
    EXPECT_NE(pane.oscillatorPanel(), nullptr);
    if (!MainView::hfpNoView()) {
        ASSERT_NE(pane.hfPanel(), nullptr);
        EXPECT_TRUE(waitFor([&] { return pane.hfColumn()->width() == 300; }));
        EXPECT_EQ(pane.hfPanel()->parentWidget(), pane.hfColumn());
    }
}

TEST_F(MainViewTest, PlacesWithoutAFactoryStayEmpty) {
    AppModel& model = makeModel();
    MainView& pane = makePane(model);
    model.setConfigPanelOpen(true);
    model.setAccountPanelOpen(true);
    pane.setGex3DOpen(true);
    model.updateConfig([](GexConfig& c) { c.hfPressure = true; });
    EXPECT_EQ(pane.configPanel(), nullptr);
    EXPECT_EQ(pane.accountPanel(), nullptr);
    EXPECT_EQ(pane.gex3DPanel(), nullptr);
    EXPECT_EQ(pane.oscillatorPanel(), nullptr);
    EXPECT_EQ(pane.hfPanel(), nullptr);
}

// VLM_HFP is read once per process: each case runs in a child process.
TEST_F(MainViewTest, HfpNoViewHidesTheColumnAndTheToastKeepsItsRoom) {
    if (qEnvironmentVariableIsSet("VELMORA_HFP_CHILD")) {
        AppModel& model = makeModel();
        MainView& pane = makePane(model, {1400, 800});
        model.updateConfig([](GexConfig& c) { c.hfPressure = true; });
        model.flashToast(QStringLiteral("T"));
        const bool hidden = qEnvironmentVariable("VELMORA_HFP_EXPECT_HIDDEN") == QStringLiteral("1");
        EXPECT_EQ(MainView::hfpNoView(), hidden);
        EXPECT_EQ(pane.hfColumnShown(), !hidden);
        EXPECT_TRUE(waitFor([&] { return pane.hfColumn()->isVisible() == !hidden; }));
        // Left of the chart's strike column, which stands left of the HF
        // column while that is shown.
        EXPECT_EQ(pane.toastCard()->anchor().x(), toastRight(pane));
        EXPECT_LE(pane.toastCard()->anchor().x(), pane.width() - (hidden ? 20 : 320));
        return;
    }
    struct Case {
        const char* value;  // none: unset
        bool hidden;
    };
    for (const Case c : {Case{"noview", true}, Case{"a,noview", true}, Case{"NOVIEW", false},
                         Case{nullptr, false}, Case{"", false}}) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("VLM_HFP"));
        if (c.value != nullptr) env.insert(QStringLiteral("VLM_HFP"), QString::fromLatin1(c.value));
        env.insert(QStringLiteral("VELMORA_HFP_CHILD"), QStringLiteral("1"));
        env.insert(QStringLiteral("VELMORA_HFP_EXPECT_HIDDEN"), c.hidden ? QStringLiteral("1") : QStringLiteral("0"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(
            QCoreApplication::applicationFilePath(),
            {QStringLiteral(
                "--gtest_filter=MainViewTest.HfpNoViewHidesTheColumnAndTheToastKeepsItsRoom")});
        ASSERT_TRUE(child.waitForFinished(120'000));
        const QByteArray out = child.readAll();
        EXPECT_EQ(child.exitCode(), 0) << (c.value ? c.value : "(unset)") << '\n' << out.constData();
        EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.constData();
    }
}

TEST_F(MainViewTest, NoticesAndToastsLookAsTheyShould) {
    // A pane without a chart yet: nothing but the notices keeps the main
    // thread busy while the toast is up.
    AppModel& model = makeModel();
    MainView& pane = makePane(model, {1400, 800});
    model.setConnLimited(true);
    model.flashMarketClosedNotice();
    model.flashToast(QStringLiteral("<b>ES</b>"), QStringLiteral("Loading…"));
    ToastCard& toast = *pane.toastCard();
    MarketClosedNotice& notice = *pane.marketClosedNotice();
    // Settled: the notice faded in, the toast slid into place.
    ASSERT_TRUE(waitFor([&] {
        return notice.isVisible() && toast.isVisible() &&
               std::abs(toast.pos().x() + toast.cardRect().right() - toastRight(pane)) < 1;
    })) << notice.isVisible()
        << ' ' << toast.isVisible() << ' ' << toast.pos().x() << ' ' << toast.cardRect().right()
        << ' ' << pane.width();
    QTest::qWait(400);
    EXPECT_TRUE(pane.connLimitBanner()->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_TRUE(notice.testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_TRUE(toast.testAttribute(Qt::WA_TransparentForMouseEvents));
    // Stacked over the pane: toast on top, then the notice, then the banner.
    const QObjectList& kids = pane.children();
    EXPECT_GT(kids.indexOf(&toast), kids.indexOf(&notice));
    EXPECT_GT(kids.indexOf(&notice), kids.indexOf(pane.connLimitBanner()));

    const QImage img = pane.grab().toImage();
    const QString path = saveShot(img, QStringLiteral("notices"));
    const qreal dpr = img.devicePixelRatio();
    const auto px = [&](QPointF p) { return img.pixelColor(int(p.x() * dpr), int(p.y() * dpr)); };

    // Toast: the green accent bar along its leading edge, the title as plain
    // text in green, the card at least 180 wide, 20 left of the strike
    // column, 60 down or, where the banner stands there, under it.
    const QRectF card = toast.cardRect().translated(toast.pos());
    EXPECT_GE(card.width(), 180);
    ASSERT_TRUE(pane.connLimitBanner()->isVisible());
    const QRectF limitBanner(pane.connLimitBanner()->geometry());
    const bool underBanner = limitBanner.right() > card.left() && limitBanner.left() < card.right();
    EXPECT_NEAR(card.top(), underBanner ? limitBanner.bottom() + 10 : 60, 1);
    EXPECT_FALSE(card.intersects(limitBanner));
    EXPECT_TRUE(near(px(card.topLeft() + QPointF(1.5, card.height() / 2)), Color::vlmGreen(), 30))
        << qPrintable(path);
    EXPECT_TRUE(near(px(card.topLeft() + QPointF(card.width() - 6, card.height() - 4)),
                     Color::grey(0.078), 14));
    const QRect titleBox(int((card.left() + 16) * dpr), int((card.top() + 12) * dpr), int(120 * dpr),
                         int(20 * dpr));
    EXPECT_GT(countPixels(img, titleBox, [](QColor c) { return near(c, Color::vlmGreen(), 60); }), 60);
    EXPECT_EQ(toast.title(), QStringLiteral("<b>ES</b>"));

    // The market-closed card: dark card, white title, the pane dimmed around it.
    const QRectF mc = notice.cardRect().translated(notice.pos());
    EXPECT_TRUE(near(px(mc.topLeft() + QPointF(4, mc.height() / 2)), Color::grey(0.07), 8));
    const QRect mcTitle((mc.topLeft() * dpr).toPoint(), (mc.size() * dpr).toSize());
    EXPECT_GT(countPixels(img, mcTitle, [](QColor c) { return c.lightness() > 220; }), 30);
    // The toolbar's panel grey, dimmed by 28 % black.
    const QColor dimmedBar = px(QPointF(pane.width() / 2.0 + 200, 3));
    EXPECT_TRUE(near(dimmedBar, Color::grey(0.07 * 0.72), 5)) << dimmedBar.name().toStdString();

    // The banner: yellow triangle and border on black, white text.
    const QRectF banner = pane.connLimitBanner()->geometry();
    EXPECT_NEAR(banner.top(), 52, 1);
    const QRect bannerPx((banner.topLeft() * dpr).toPoint(), (banner.size() * dpr).toSize());
    EXPECT_GT(countPixels(img, bannerPx,
                          [](QColor c) { return c.red() > 120 && c.green() > 90 && c.blue() < 60; }),
              20);

    // A toast without detail is one line, still at least 180 wide.
    model.flashToast(QStringLiteral("X"));
    EXPECT_FALSE(toast.detail().has_value());
    EXPECT_EQ(toast.cardSize().width(), 180);

    // Each goes away on its own.
    EXPECT_TRUE(waitFor([&] { return !toast.isVisible(); }, 6000));
    EXPECT_TRUE(waitFor([&] { return !notice.isVisible(); }, 6000));
}

TEST_F(MainViewTest, ViewportPublishesOnlyChangesButAlwaysReachesTheSyncHook) {
    AppModel& model = makeModel();
    MainView& pane = makePane(model);
    int published = 0;
    QObject::connect(&model.viewport(), &ViewportState::vpChanged, &pane, [&] { ++published; });
    int emitted = 0;
    pane.syncEmit = [&](double, double, double, double) { ++emitted; };
    const int before = published;
    pane.chartView()->onViewport(10, 80, 100, 200);
    pane.chartView()->onViewport(10, 80, 100, 200);
    EXPECT_EQ(published - before, 1);
    EXPECT_EQ(emitted, 2);
    EXPECT_EQ(model.viewport().vp(), (Viewport{10, 80, 100, 200}));
}

TEST_F(MainViewTest, TheLayersHoldTheModelsBarsThroughTradesAndRebuilds) {
    // Trades copy only the newest bars into the chart and its layers; other
    // changes (a new timeframe here) copy them whole. Either way each layer
    // holds exactly the model's bars after every evaluation.
    MainView& pane = livePane();
    AppModel& model = *pane.model();
    // The pane copies the bars when it evaluates: in the same call when the
    // chart's frame rebuilds them, one turn of the event loop later when the
    // model's fallback timer did (a frame slower than the timer). The look is
    // taken only once the pane has evaluated since the bars last changed.
    int evaluationsAtChange = -1;
    QObject::connect(&model, &AppModel::candlesChanged, &pane,
                     [&] { evaluationsAtChange = pane.evaluations(); });
    int checked = 0;
    const auto same = [&] {
        if (pane.evaluations() <= evaluationsAtChange) return;
        const std::vector<Candle>& bars = model.displayCandles();
        EXPECT_EQ(pane.chartOverlay()->inputs().candles, bars);
        EXPECT_EQ(pane.crosshairHud()->inputs().candles, bars);
        if (pane.chartView()->renderer()) {
            EXPECT_EQ(pane.chartView()->renderer()->candles, bars);
        }
        ++checked;
    };
    const int start = pane.evaluations();
    EXPECT_TRUE(waitLong([&] {
        QCoreApplication::processEvents();
        same();
        return pane.evaluations() > start + 5;
    }));
    model.setTimeframe(5);
    pane.evaluate();
    same();
    const int again = pane.evaluations();
    EXPECT_TRUE(waitLong([&] {
        QCoreApplication::processEvents();
        same();
        return pane.evaluations() > again + 3;
    }));
    model.setTimeframe(1);
    pane.evaluate();
    same();
    EXPECT_GT(checked, 3);
    EXPECT_FALSE(::testing::Test::HasFailure());
}

// Where the banners stand among the floating panels of the pane's top band:
// as near the centre of the top as there is room clear of the panels; where
// panels fill the band, over them but never over a title bar, a close
// button or a grip, so the banner stays in sight and the panels usable.
TEST(BannerSpot, KeepsClearOfThePanelsAndOfTheirControls) {
    const QRect pane(0, 0, 1200, 800);
    const QSize banner(500, 28);
    // A floating panel's frame with its title bar, close button and grip.
    const auto panel = [](QRect frame) {
        return BannerObstacle{frame,
                              {QRect(frame.left(), frame.top(), frame.width(), 34),
                               QRect(frame.right() - 31, frame.top() + 7, 20, 20),
                               QRect(frame.right() - 21, frame.bottom() - 21, 22, 22)}};
    };
    struct Case {
        const char* name;
        QRect pane;
        std::vector<BannerObstacle> panels;
        QRect expected;
        bool overPanels;
    };
    const Case cases[] = {
        {"no panel: centred at the top", pane, {}, QRect(350, 52, 500, 28), false},
        {"a panel lower down: centred at the top", pane, {panel(QRect(420, 200, 360, 400))},
         QRect(350, 52, 500, 28), false},
        {"a panel at the left: still centred", pane, {panel(QRect(8, 52, 330, 400))},
         QRect(350, 52, 500, 28), false},
        {"a panel at the centre of the top: beside it, the nearer side", pane,
         {panel(QRect(300, 52, 360, 560))}, QRect(668, 52, 500, 28), false},
        {"no room beside: under the panel", pane, {panel(QRect(420, 52, 360, 300))},
         QRect(350, 360, 500, 28), false},
        {"two panels leave a gap wide enough", pane,
         {panel(QRect(8, 40, 300, 300)), panel(QRect(860, 40, 300, 300))}, QRect(350, 52, 500, 28),
         false},
        {"a panel that fills the pane from the top: over it, under its title bar", pane,
         {panel(QRect(8, 52, 1184, 740))}, QRect(350, 94, 500, 28), true},
        {"a panel that fills the pane, its title bar above the banners' row: over it", pane,
         {panel(QRect(8, 8, 1184, 784))}, QRect(350, 52, 500, 28), true},
        {"a second panel's title bar just under the first's: under both", pane,
         {panel(QRect(8, 52, 1184, 740)), panel(QRect(300, 90, 600, 300))},
         QRect(350, 132, 500, 28), true},
        {"a card that is all control, in the way: under it", pane,
         {BannerObstacle{QRect(8, 40, 1184, 750), {QRect(8, 40, 1184, 60)}}},
         QRect(350, 108, 500, 28), true},
        {"a pane too short to pass the title bar: centred, under the panel", QRect(0, 0, 1200, 90),
         {panel(QRect(8, 40, 1184, 45))}, QRect(350, 52, 500, 28), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BannerPlacement got = bannerSpot(banner, c.pane, 52, c.panels);
        EXPECT_EQ(got.rect, c.expected);
        EXPECT_EQ(got.overPanels, c.overPanels);
        if (got.overPanels) {
            for (const BannerObstacle& o : c.panels)
                for (const QRect& control : o.controls) EXPECT_FALSE(got.rect.intersects(control));
        }
        if (c.pane == pane) {
            EXPECT_TRUE(pane.contains(got.rect));
        }
    }
    // Wider than the pane: as wide as the pane.
    EXPECT_EQ(bannerSpot(QSize(1500, 28), pane, 52, {}).rect, QRect(0, 52, 1200, 28));
}

// Where a toast rests (its card's top-right corner): 20 left of the chart's
// figures or of its trailing room, under what it would cover while the chart
// has room, and never under the readout box or a banner.
TEST(ToastSpot, Cases) {
    const QSizeF card(200, 60);
    const QRectF pane(0, 0, 1400, 800);
    const double inf = std::numeric_limits<double>::infinity();
    const QRectF box(13, 6, 1000, 70), besideBox(13, 6, 800, 70), banner(700, 80, 500, 30);
    const QRectF label(950, 50, 150, 16), lowLabel(950, 140, 150, 16),
        belowFoot(950, 150, 150, 600);
    struct Case {
        const char* name;
        ToastRoom room;
        QPointF expected;
    };
    const Case cases[] = {
        {"left of the strike column", {1380, 1100, 700, {}, {}}, {1080, 60}},
        {"no figures: the trailing room", {1380, inf, inf, {}, {}}, {1380, 60}},
        {"the trailing room nearer than the column", {1080, 1300, 700, {}, {}}, {1080, 60}},
        {"the readout box in the way: under it", {1380, 1100, 700, {box}, {}}, {1080, 86}},
        {"a box beside it: stays up", {1380, 1100, 700, {besideBox}, {}}, {1080, 60}},
        {"the box, then a banner under it: under both",
         {1380, 1100, 700, {box, banner}, {}},
         {1080, 120}},
        {"a level label: under it", {1380, 1100, 700, {}, {label}}, {1080, 76}},
        {"labels down to the foot: over them, clear of the box",
         {1380, 1100, 700, {box}, {label, belowFoot}},
         {1080, 86}},
        {"a label under the box: under both", {1380, 1100, 700, {box}, {lowLabel}}, {1080, 166}},
        {"too narrow a pane: 20 in from its left", {1380, 150, 700, {}, {}}, {220, 60}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QPointF got = toastSpot(card, pane, c.room);
        EXPECT_DOUBLE_EQ(got.x(), c.expected.x());
        EXPECT_DOUBLE_EQ(got.y(), c.expected.y());
        const QRectF at(got.x() - card.width(), got.y(), card.width(), card.height());
        for (const QRectF& k : c.room.mustClear) EXPECT_FALSE(at.intersects(k));
    }
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora::test
