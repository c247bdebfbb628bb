// A window's second pane: opening and closing it, the divider, the saved
// second pane, and the sync of the two panes' views, against the stand-in
// services in real windows.

#include "ShellTestSupport.h"

#include "chart/ChartViewState.h"
#include "cloud/PresenceReporter.h"
#include "devstack/CloudServices.h"
#include "shell/DualSplit.h"
#include "shell/DualSync.h"
#include "shell/PaneNotices.h"
#include "shell/PaneToolbar.h"
#include "shell/Theme.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QTest>

#include <cmath>
#include <limits>

namespace velmora::test {
namespace {
namespace VELMORA_UNITY_ID {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(SplitGeometry, LeftWidthFollowsFractionWithinBothMinimums) {
    struct Case {
        double width, frac;
        int left;
    };
    for (const Case& c : {Case{1000, 0.5, 497}, Case{1000, 0.75, 651}, Case{720, 0.25, 337},
                          Case{686, 0.5, 337}, Case{2000, 0.25, 497}}) {
        EXPECT_EQ(DualSplit::leftWidth(c.width, c.frac), c.left) << c.width << " " << c.frac;
    }
}

TEST(SplitGeometry, DragPositionBecomesAClampedFraction) {
    struct Case {
        double x, width, frac;
    };
    for (const Case& c : {Case{100, 1000, 0.25}, Case{900, 1000, 0.75}, Case{600, 1000, 0.6},
                          Case{0.5, 1, 0.5}, Case{0.9, 0.5, 0.75}, Case{-40, 1000, 0.25}}) {
        EXPECT_DOUBLE_EQ(DualSplit::fracForDrag(c.x, c.width), c.frac) << c.x << " " << c.width;
    }
}

class DualPane : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        cloud_ = std::make_unique<CloudServices>();
        cloud_->setTokenVerifier(
            [this](const QString& token) { return identity_->uidForIdToken(token); });
        ASSERT_TRUE(cloud_->listen());
    }

    void TearDown() override {
        ShellTest::TearDown();
        cloud_.reset();
    }

    VelmoraApp& app() {
        if (!app_) {
            ContentView::Shared s = shared();
            s.env.functionsEndpoint = cloud_->functionsEndpoint();
            app_ = std::make_unique<VelmoraApp>(s);
        }
        return *app_;
    }

    // A window of a signed-in user showing its chart pane.
    ContentView& chartWindow(QSize size = {1000, 700}) {
        if (!auth_->localId()) signInAuth();
        ContentView* w = app().openWindow();
        EXPECT_TRUE(waitFor([&] { return w->mainView() != nullptr && w->isVisible(); }));
        EXPECT_TRUE(placed(*w));
        // The chart stage's frame may still be settling.
        EXPECT_TRUE(waitFor([&] {
            if (w->width() != size.width()) w->resize(size);
            return w->centralWidget()->width() == size.width();
        }));
        return *w;
    }

    static void pressSplit(ContentView& w) {
        QTest::mouseClick(w.mainView()->toolbar()->icon(QStringLiteral("rectangle.split.2x1")),
                          Qt::LeftButton);
    }

    QList<QJsonObject> presence() const {
        QList<QJsonObject> out;
        for (const auto& r : cloud_->requestsTo(CloudServices::functionPath(QStringLiteral("updatePresence"))))
            out.append(QJsonDocument::fromJson(r.body).object().value(u"data").toObject());
        return out;
    }

    bool reported(const QString& tabId, const QString& action, const QString& page) const {
        return waitFor([&] {
            for (const QJsonObject& d : presence())
                if (d.value(u"tabId").toString() == tabId &&
                    d.value(u"action").toString() == action && d.value(u"page").toString() == page)
                    return true;
            return false;
        });
    }

    std::unique_ptr<CloudServices> cloud_;
};

TEST_F(DualPane, SplitButtonOpensASecondPaneThatReportsAsDualAndClosesAgain) {
    ContentView& w = chartWindow();
    AppModel& first = w.model();
    ASSERT_TRUE(waitFor([&] { return first.presence().started(); }));
    const QString tab = first.presence().tabId();
    const int live = AppModel::liveCount();

    pressSplit(w);
    ASSERT_NE(w.dualModel(), nullptr);
    AppModel& second = *w.dualModel();
    EXPECT_EQ(AppModel::liveCount(), live + 1);
    EXPECT_EQ(second.presence().tabId(), tab + QStringLiteral("d"));
    EXPECT_EQ(w.workspaceBox().dual, &second);
    EXPECT_EQ(w.dualLink().primary(), &first);
    EXPECT_EQ(w.dualLink().secondary(), &second);
    ASSERT_TRUE(waitFor([&] { return w.split() != nullptr && w.dualView() != nullptr; }));
    EXPECT_TRUE(w.mainView()->dualActive());
    EXPECT_TRUE(w.dualView()->dualActive());
    // The first pane had started: its new page kind goes out at once.
    EXPECT_TRUE(reported(tab, QStringLiteral("heartbeat"), QStringLiteral("mac-dual")));
    EXPECT_TRUE(reported(tab + QStringLiteral("d"), QStringLiteral("online"),
                         QStringLiteral("mac-dual")));
    const QImage image = shot(w, QStringLiteral("dual-pane-split"));
    // The divider's line sits at the split's centre: 497 + 3 - 1 … 497 + 3.
    const int top = w.centralWidget()->height() / 2;
    EXPECT_TRUE(anyNear(image, QRect(498, top, 3, 1), Color::grey(0.25)));

    // Sync on, something mirrored: closing clears all of it.
    w.dualLink().setSyncOn(true);
    first.applySyncTime(10, 50);
    second.applySyncPrice(100, 200);
    QPointer<AppModel> closed = &second;
    pressSplit(w);
    EXPECT_EQ(w.dualModel(), nullptr);
    EXPECT_EQ(AppModel::liveCount(), live);
    EXPECT_FALSE(w.dualLink().syncOn());
    EXPECT_EQ(w.dualLink().primary(), nullptr);
    EXPECT_EQ(w.dualLink().secondary(), nullptr);
    EXPECT_EQ(w.workspaceBox().dual, nullptr);
    EXPECT_TRUE(std::isnan(first.syncedFirst()));
    EXPECT_FALSE(first.syncSuppressTime());
    ASSERT_TRUE(closed);
    EXPECT_TRUE(std::isnan(closed->syncedMinP()));
    EXPECT_FALSE(closed->syncSuppressPrice());
    EXPECT_EQ(first.presence().pageKind(), QStringLiteral("mac"));
    EXPECT_TRUE(reported(tab, QStringLiteral("heartbeat"), QStringLiteral("mac")));
    // The closed pane's view and then its model go on the next turn.
    EXPECT_TRUE(waitFor([&] { return !closed && w.split() == nullptr; }));
    EXPECT_FALSE(w.mainView()->dualActive());
    EXPECT_EQ(w.mainView()->parentWidget(), w.centralWidget());
}

TEST_F(DualPane, TheRightPanesOwnSplitButtonClosesTheSplit) {
    ContentView& w = chartWindow();
    pressSplit(w);
    ASSERT_TRUE(waitFor([&] { return w.dualView() != nullptr; }));
    QTest::mouseClick(w.dualView()->toolbar()->icon(QStringLiteral("rectangle.split.2x1")),
                      Qt::LeftButton);
    EXPECT_EQ(w.dualModel(), nullptr);
    EXPECT_TRUE(waitFor([&] { return w.split() == nullptr; }));
}

TEST_F(DualPane, AtFourLivePanesTheBannerShowsAndNothingOpens) {
    ContentView& w = chartWindow();
    std::vector<std::unique_ptr<AppModel>> others;
    while (AppModel::liveCount() < 4) others.push_back(std::make_unique<AppModel>(std::nullopt, paneEnv()));
    pressSplit(w);
    EXPECT_EQ(w.dualModel(), nullptr);
    EXPECT_EQ(AppModel::liveCount(), 4);
    EXPECT_TRUE(w.model().connLimited());
    EXPECT_TRUE(waitFor([&] { return w.mainView()->connLimitBanner()->isVisible(); }));
    for (auto& m : others) m->shutdown();
}

TEST_F(DualPane, ClosingATwoPaneWindowShutsBothPanesDown) {
    ContentView& w = chartWindow();
    const int before = AppModel::liveCount();
    pressSplit(w);
    ASSERT_EQ(AppModel::liveCount(), before + 1);
    QPointer<ContentView> window = &w;
    w.close();
    EXPECT_EQ(AppModel::liveCount(), before - 1);
    EXPECT_TRUE(waitFor([&] { return !window; }));
}

TEST_F(DualPane, DividerDragSetsTheFractionAndStoresItWhenTheDragEnds) {
    ContentView& w = chartWindow();
    pressSplit(w);
    ASSERT_TRUE(waitFor([&] { return w.split() != nullptr; }));
    DualSplit& split = *w.split();
    ASSERT_TRUE(waitFor([&] { return split.left()->width() == 497 && split.right()->width() == 497; }));
    SplitDivider* divider = split.divider();
    EXPECT_EQ(divider->width(), 6);
    EXPECT_EQ(divider->cursor().shape(), Qt::SplitHCursor);

    struct Case {
        int x;
        double frac;
    };
    for (const Case& c : {Case{100, 0.25}, Case{900, 0.75}, Case{600, 0.6}}) {
        defaults_->remove(ContentView::kSplitKey);
        const QPoint start = divider->rect().center();
        QTest::mousePress(divider, Qt::LeftButton, {}, start);
        const QPoint target = divider->mapFrom(w.centralWidget(), QPoint(c.x, start.y()));
        QTest::mouseMove(divider, target);
        EXPECT_TRUE(w.splitDragging());
        EXPECT_DOUBLE_EQ(w.splitFrac(), c.frac);
        EXPECT_FALSE(defaults_->contains(ContentView::kSplitKey));
        EXPECT_EQ(divider->lineColor(), Color::grey(0.45));
        QTest::mouseRelease(divider, Qt::LeftButton, {}, target);
        EXPECT_FALSE(w.splitDragging());
        EXPECT_DOUBLE_EQ(defaults_->value(ContentView::kSplitKey).toDouble(), c.frac);
        EXPECT_DOUBLE_EQ(w.workspaceBox().split, c.frac);
        EXPECT_EQ(split.left()->width(), DualSplit::leftWidth(1000, c.frac));
    }
    shot(w, QStringLiteral("dual-pane-split-dragged"));

    // Less than ten points is a click, not a drag.
    const QPoint start = divider->rect().center();
    QTest::mousePress(divider, Qt::LeftButton, {}, start);
    QTest::mouseMove(divider, start + QPoint(6, 0));
    EXPECT_FALSE(w.splitDragging());
    QTest::mouseRelease(divider, Qt::LeftButton, {}, start + QPoint(6, 0));
    EXPECT_DOUBLE_EQ(w.splitFrac(), 0.6);

    QTest::mouseDClick(divider, Qt::LeftButton, {}, divider->rect().center());
    EXPECT_DOUBLE_EQ(w.splitFrac(), 0.5);
    EXPECT_DOUBLE_EQ(defaults_->value(ContentView::kSplitKey).toDouble(), 0.5);
    EXPECT_DOUBLE_EQ(w.workspaceBox().split, 0.5);
    EXPECT_TRUE(waitFor([&] { return split.left()->width() == 497; }));
}

TEST_F(DualPane, StoredSplitIsUsedWhenItIsAPositiveNumber) {
    struct Case {
        QVariant stored;
        double frac;
    };
    for (const Case& c : {Case{QVariant(), 0.5}, Case{0.0, 0.5}, Case{kNaN, 0.5},
                          Case{QStringLiteral("nan"), 0.5}, Case{-0.3, 0.5}, Case{0.9, 0.9}}) {
        if (c.stored.isValid()) defaults_->setValue(ContentView::kSplitKey, c.stored);
        else defaults_->remove(ContentView::kSplitKey);
        ContentView* w = app().openWindow();
        EXPECT_DOUBLE_EQ(w->splitFrac(), c.frac) << c.stored.toString().toStdString();
        delete w;
    }
}

TEST_F(DualPane, SavedSecondPaneComesBackWithItsSplit) {
    WindowRecord r;
    r.frame = {100, 80, 1000, 700};
    r.split = 0.6;
    r.primary = PaneState{QStringLiteral("ES"), 5, QStringLiteral("ETF")};
    r.dual = PaneState{QStringLiteral("NQ"), 5, QStringLiteral("ETF")};
    defaults_->setValue(WorkspaceStore::kKey, QString::fromUtf8(WorkspaceStore::encode({r})));
    reopenStore();
    const int before = AppModel::liveCount();
    ContentView& w = chartWindow();
    ASSERT_TRUE(waitFor([&] { return w.dualModel() != nullptr && w.split() != nullptr; }));
    EXPECT_EQ(AppModel::liveCount(), before + 2);
    EXPECT_DOUBLE_EQ(w.splitFrac(), 0.6);
    EXPECT_DOUBLE_EQ(w.split()->frac(), 0.6);
    EXPECT_EQ(w.workspaceBox().dual, w.dualModel());
    EXPECT_TRUE(waitFor([&] { return w.dualModel()->chartChannel().startsWith(u"futures:NQ"); }));
}

class DualSyncPanes : public DualPane {
protected:
    // A split window whose two panes both show candles on their renderers.
    ContentView& syncedWindow() {
        ContentView& w = chartWindow();
        pressSplit(w);
        EXPECT_TRUE(waitFor([&] { return w.dualView() != nullptr; }));
        EXPECT_TRUE(ready(w.model()) && ready(*w.dualModel()));
        return w;
    }

    static bool ready(const AppModel& m) {
        return waitFor([&] {
            return m.rendererBridge() != nullptr && !m.displayCandles().empty() &&
                   m.viewport().vp().count > 0;
        }, kSnapshotWaitMs);
    }

    // The suppression of the receiving side runs out.
    // Neither pane has received anything for three suppression windows: the
    // eased views have drawn and reported (slow under a sanitizer) and every
    // receiving side's suppression has run out.
    static void settle(const AppModel& a, const AppModel& b) {
        const auto receiving = [](const AppModel& m) {
            return m.syncSuppressTime() || m.syncSuppressPrice();
        };
        QElapsedTimer quiet;
        QElapsedTimer total;
        quiet.start();
        total.start();
        while (quiet.elapsed() < AppModel::kSyncSuppressMs * 3 && total.elapsed() < 30'000) {
            QTest::qWait(5);
            if (receiving(a) || receiving(b)) quiet.restart();
        }
    }
};

TEST_F(DualSyncPanes, SameInstrumentCopiesWindowAndRangeWithoutEcho) {
    ContentView& w = syncedWindow();
    AppModel& a = w.model();
    AppModel& b = *w.dualModel();
    MainView* pa = w.mainView();
    EXPECT_FALSE(DualSync::crossSymbol(a, &w.dualLink()));
    EXPECT_TRUE(pa->syncIcon()->isVisible());
    EXPECT_EQ(pa->syncIcon()->toolTip(), QStringLiteral("Sync charts"));

    QTest::mouseClick(pa->syncIcon(), Qt::LeftButton);
    EXPECT_TRUE(w.dualLink().syncOn());
    EXPECT_EQ(a.toast()->title, QStringLiteral("Sync"));
    EXPECT_EQ(a.toast()->detail, QStringLiteral("On"));
    EXPECT_EQ(pa->syncIcon()->toolTip(), QStringLiteral("Sync ON — click to disable"));
    EXPECT_EQ(pa->syncIcon()->color(), Color::vlmGreen());
    // Switching on moved the other pane to this pane's window at once.
    const Viewport now = a.viewport().vp();
    EXPECT_DOUBLE_EQ(b.syncedFirst(), now.first);
    EXPECT_DOUBLE_EQ(b.syncedCount(), now.count);
    EXPECT_DOUBLE_EQ(b.syncedMaxP(), now.maxP);
    settle(a, b);

    // A pan of A reaches B; B's mirrored report does not come back to A.
    const double first = now.first - 7;
    pa->syncEmit(first, now.count, now.minP + 3, now.maxP + 3);
    EXPECT_DOUBLE_EQ(b.syncedFirst(), first);
    EXPECT_DOUBLE_EQ(b.syncedMinP(), now.minP + 3);
    EXPECT_TRUE(b.syncSuppressTime());
    settle(a, b);
    EXPECT_TRUE(std::isnan(a.syncedFirst()));
    EXPECT_TRUE(std::isnan(a.syncedMinP()));

    // A later report of B equal (within 0.01) to what it received is held
    // back; one just past 0.01 is sent.
    w.dualView()->syncEmit(first + 0.005, now.count, now.minP + 3, now.maxP + 3.009);
    EXPECT_TRUE(std::isnan(a.syncedFirst()));
    EXPECT_TRUE(std::isnan(a.syncedMinP()));
    w.dualView()->syncEmit(first, now.count + 0.011, now.minP + 3, now.maxP + 3);
    EXPECT_DOUBLE_EQ(a.syncedCount(), now.count + 0.011);

    // Off: nothing remembered on either side, both back to automatic scaling.
    settle(a, b);
    QTest::mouseClick(pa->syncIcon(), Qt::LeftButton);
    EXPECT_FALSE(w.dualLink().syncOn());
    EXPECT_EQ(a.toast()->detail, QStringLiteral("Off"));
    for (AppModel* m : {&a, &b}) {
        EXPECT_TRUE(std::isnan(m->syncedFirst()));
        EXPECT_TRUE(std::isnan(m->syncedCount()));
        EXPECT_TRUE(std::isnan(m->syncedMinP()));
        EXPECT_TRUE(std::isnan(m->syncedFrac()));
        EXPECT_TRUE(m->rendererBridge()->autoY);
    }
    // Nothing is sent while off.
    pa->syncEmit(first + 20, now.count, now.minP, now.maxP);
    EXPECT_TRUE(std::isnan(b.syncedFirst()));
}

TEST_F(DualSyncPanes, DifferentInstrumentsCopyTheRightGapAndHoldTheLastCloseHeight) {
    ContentView& w = syncedWindow();
    AppModel& a = w.model();
    AppModel& b = *w.dualModel();
    b.switchSymbol(QStringLiteral("ES"));
    ASSERT_TRUE(waitFor([&] {
        return b.currentSymbol() == QStringLiteral("ES") && !b.displayCandles().empty();
    }));
    w.dualView()->refreshSyncMode();
    EXPECT_TRUE(DualSync::crossSymbol(a, &w.dualLink()));
    EXPECT_TRUE(DualSync::crossSymbol(b, &w.dualLink()));

    QTest::mouseClick(w.mainView()->syncIcon(), Qt::LeftButton);
    ASSERT_TRUE(w.dualLink().syncOn());
    EXPECT_DOUBLE_EQ(a.rendererBridge()->priceLineFrac(), 0.5);
    EXPECT_DOUBLE_EQ(b.rendererBridge()->priceLineFrac(), 0.5);
    settle(a, b);
    b.resetSync();

    const double n = double(a.displayCandles().size());
    const double close = a.displayCandles().back().close;
    const double minP = close - 30;
    const double maxP = close + 10;
    w.mainView()->syncEmit(n - 60, 50, minP, maxP);
    EXPECT_DOUBLE_EQ(b.syncedFirst(), 10);  // bars right of the window
    EXPECT_DOUBLE_EQ(b.syncedCount(), 50);
    EXPECT_DOUBLE_EQ(b.syncedFrac(), 0.75);
    EXPECT_DOUBLE_EQ(a.syncedFrac(), 0.75);  // what it sent
    EXPECT_DOUBLE_EQ(b.rendererBridge()->priceLineFrac(), 0.75);

    // The same fraction again is not sent; an empty or inverted range sends
    // the window but no fraction. The live chart reports its own view while
    // the suppression runs out, so the repeat follows straight on a send.
    settle(a, b);
    w.mainView()->syncEmit(n - 60, 50, minP, maxP);
    b.resetSync();
    w.mainView()->syncEmit(n - 60, 50, minP, maxP);
    EXPECT_DOUBLE_EQ(b.syncedFirst(), 10);
    EXPECT_TRUE(std::isnan(b.syncedFrac()));
    for (const auto& [lo, hi] : {std::pair{close, close}, std::pair{close + 5, close - 5},
                                 std::pair{kNaN, close}}) {
        settle(a, b);
        DualSync::forget(b);
        DualSync::forget(a);
        w.mainView()->syncEmit(n - 70, 40, lo, hi);
        if (std::isfinite(lo)) {
            EXPECT_DOUBLE_EQ(b.syncedFirst(), 30);
        }
        EXPECT_TRUE(std::isnan(b.syncedFrac()));
    }

    // Choosing the other pane's instrument ends fraction mode on both.
    a.switchSymbol(QStringLiteral("ES"));
    ASSERT_TRUE(waitFor([&] { return a.currentSymbol() == QStringLiteral("ES"); }));
    w.mainView()->refreshSyncMode();
    EXPECT_FALSE(DualSync::crossSymbol(a, &w.dualLink()));
    EXPECT_TRUE(std::isnan(a.rendererBridge()->priceLineFrac()));
    EXPECT_TRUE(std::isnan(b.rendererBridge()->priceLineFrac()));
    EXPECT_TRUE(a.rendererBridge()->autoY);
}

// Different instruments: A sends one fraction, B another, and A's return to
// its first one is a change both panes must follow.
TEST_F(DualSyncPanes, AReturnToAnEarlierFractionIsSentAfterThePeerSentAnother) {
    ContentView& w = syncedWindow();
    AppModel& a = w.model();
    AppModel& b = *w.dualModel();
    b.switchSymbol(QStringLiteral("ES"));
    ASSERT_TRUE(waitFor([&] {
        return b.currentSymbol() == QStringLiteral("ES") && !b.displayCandles().empty();
    }, kSnapshotWaitMs));
    w.dualView()->refreshSyncMode();
    QTest::mouseClick(w.mainView()->syncIcon(), Qt::LeftButton);
    ASSERT_TRUE(w.dualLink().syncOn());
    ASSERT_TRUE(DualSync::crossSymbol(a, &w.dualLink()));
    settle(a, b);

    // The range that puts a pane's newest close at `frac` of its height.
    const auto report = [](MainView* pane, AppModel& m, double frac) {
        const double close = m.displayCandles().back().close;
        const double n = double(m.displayCandles().size());
        pane->syncEmit(n - 60, 50, close - frac * 100, close + (1 - frac) * 100);
    };
    report(w.mainView(), a, 0.30);
    EXPECT_NEAR(b.syncedFrac(), 0.30, 1e-9);
    EXPECT_NEAR(b.rendererBridge()->priceLineFrac(), 0.30, 1e-9);
    settle(a, b);
    report(w.dualView(), b, 0.60);
    EXPECT_NEAR(a.syncedFrac(), 0.60, 1e-9);
    EXPECT_NEAR(a.rendererBridge()->priceLineFrac(), 0.60, 1e-9);
    settle(a, b);
    report(w.mainView(), a, 0.30);
    EXPECT_NEAR(b.syncedFrac(), 0.30, 1e-9);
    EXPECT_NEAR(b.rendererBridge()->priceLineFrac(), 0.30, 1e-9);
    EXPECT_NEAR(a.syncedFrac(), 0.30, 1e-9);
    // And A's own report of that position again is not repeated. Reported
    // once more first, in the same turn: A's live chart may have sent a
    // move of its own while the panes settled.
    settle(a, b);
    report(w.mainView(), a, 0.30);
    b.resetSync();
    report(w.mainView(), a, 0.30);
    EXPECT_TRUE(std::isnan(b.syncedFrac()));
}

// The receiving pane holds its own reports back for 50 ms after a mirror:
// long enough to swallow the mirrored renderer's echo, short enough that the
// user's next move of that pane goes out. Each side is checked well inside
// its half of the window; a round in which the event loop stalled past its
// moment, or the live chart of A sent a move of its own meanwhile, is redone.
TEST_F(DualSyncPanes, EchoWindowHoldsTheReceivingPaneBackForFiftyMilliseconds) {
    ContentView& w = syncedWindow();
    AppModel& a = w.model();
    AppModel& b = *w.dualModel();
    QTest::mouseClick(w.mainView()->syncIcon(), Qt::LeftButton);
    ASSERT_TRUE(w.dualLink().syncOn());
    ASSERT_FALSE(DualSync::crossSymbol(a, &w.dualLink()));
    const Viewport vp = a.viewport().vp();
    const double sentFirst = vp.first - 5.25;
    const double sentMin = vp.minP - 0.75;
    const double moved = vp.first - 11.5;
    const double movedMin = vp.minP + 1.25;

    // A mirror to B, then B's user moves B `afterMs` later: whether the move
    // reached A, or none when the round does not count.
    const auto round = [&](qint64 afterMs, qint64 lateMs) -> std::optional<bool> {
        settle(a, b);
        a.resetSync();
        b.resetSync();
        QElapsedTimer clock;
        clock.start();
        w.mainView()->syncEmit(sentFirst, vp.count, sentMin, vp.maxP);
        while (clock.elapsed() < afterMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        // A turn that ran long (a frame of the eased view under a sanitizer,
        // say) may end past the window's end with its timer not yet run: it
        // runs now, and a round that took too long for that does not count.
        if (afterMs > AppModel::kSyncSuppressMs) QCoreApplication::processEvents();
        w.dualView()->syncEmit(moved, vp.count, movedMin, vp.maxP);
        if (clock.elapsed() >= lateMs) return std::nullopt;
        if (b.syncedFirst() != sentFirst || b.syncedMinP() != sentMin) return std::nullopt;
        const bool first = a.syncedFirst() == moved;
        const bool price = a.syncedMinP() == movedMin;
        EXPECT_EQ(first, price);
        return first && price;
    };
    const auto decided = [&](qint64 afterMs, qint64 lateMs) -> std::optional<bool> {
        for (int i = 0; i < 40; ++i)
            if (const std::optional<bool> r = round(afterMs, lateMs)) return r;
        return std::nullopt;
    };

    // Where the event loop never stays responsive through a window (a
    // sanitizer build under load), there is nothing to measure.
    const std::optional<bool> inside = decided(42, 48);
    if (!inside) GTEST_SKIP() << "no undisturbed round inside the window";
    EXPECT_FALSE(*inside) << "a move 42 ms after a mirror was sent back";
    const std::optional<bool> after = decided(56, 62);
    if (!after) GTEST_SKIP() << "no undisturbed round after the window";
    EXPECT_TRUE(*after) << "a move 56 ms after a mirror was held back";
}

TEST_F(DualSyncPanes, SwitchingOnFromAPaneStillLoadingMovesNothing) {
    ContentView& w = chartWindow();
    ASSERT_TRUE(ready(w.model()));
    pressSplit(w);
    AppModel& b = *w.dualModel();
    // The new pane has no chart yet: its viewport is all zeros.
    ASSERT_EQ(b.viewport().vp().count, 0);
    DualSync::toggleSync(b, &w.dualLink());
    EXPECT_TRUE(w.dualLink().syncOn());
    EXPECT_TRUE(std::isnan(w.model().syncedFirst()));
    EXPECT_TRUE(std::isnan(w.model().syncedMinP()));
    EXPECT_EQ(b.toast()->detail, QStringLiteral("On"));
    // Nor does a report of no chart once sync is on.
    w.dualView()->syncEmit(0, 0, 0, 0);
    w.dualView()->syncEmit(kNaN, 10, 1, 2);
    EXPECT_TRUE(std::isnan(w.model().syncedFirst()));
}

TEST_F(DualSyncPanes, IconIsDisabledWithoutAPeerAndHiddenWithOnePane) {
    ContentView& w = chartWindow();
    EXPECT_FALSE(w.mainView()->syncIcon()->isVisible());
    pressSplit(w);
    ASSERT_TRUE(waitFor([&] { return w.mainView()->syncIcon()->isVisible(); }));
    EXPECT_TRUE(w.mainView()->syncIcon()->isEnabled());
    // Pressing it without a peer does nothing.
    w.dualLink().setSecondary(nullptr);
    w.mainView()->setDualLink(&w.dualLink());
    EXPECT_FALSE(w.mainView()->syncIcon()->isEnabled());
    DualSync::toggleSync(w.model(), &w.dualLink());
    EXPECT_FALSE(w.dualLink().syncOn());
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora::test
