#include "ShellTestSupport.h"

#include "chart/Perf.h"

#include <QLabel>

namespace velmora::test {
namespace {

TEST(MainViewText, InstrumentAndLoadingText) {
    struct Case {
        const char* channel;
        const char* instrument;
    };
    for (const Case& c : {Case{"futures:NQM6", "NQM6"}, Case{"stocks:AAPL", "AAPL"},
                          Case{"NQM6", "NQM6"}, Case{"", "—"}, Case{"a:b:c", "b:c"}})
        EXPECT_EQ(MainView::instrument(QString::fromUtf8(c.channel)), QString::fromUtf8(c.instrument))
            << c.channel;
    EXPECT_EQ(MainView::loadingText(QStringLiteral("futures:NQM6")),
              QStringLiteral("Loading NQM6…   (scroll = zoom · drag = pan)"));
}

TEST(MainViewText, HfPressureColumnHiddenOnlyByTheExactWord) {
    struct Case {
        std::optional<QByteArray> value;
        bool hidden;
    };
    for (const Case& c : {Case{std::nullopt, false}, Case{QByteArray(), false},
                          Case{QByteArray("noview"), true}, Case{QByteArray("log,noview"), true},
                          Case{QByteArray("NOVIEW"), false}, Case{QByteArray("view"), false}})
        EXPECT_EQ(MainView::hfpNoViewFor(c.value), c.hidden) << c.value.value_or("<unset>").constData();
}

class MainViewPane : public ShellTest {};

TEST_F(MainViewPane, ShowsTheLoadingTextUntilTheFirstCandleThenTheChart) {
    auth_ = makeAuth(false);
    signInAuth();
    AppModel& model = makeMarketModel();
    MainView view(model, MainView::Options{});
    view.resize(900, 600);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // Before the chart opens the channel may be empty or set; the text names it.
    EXPECT_TRUE(view.loadingLabel()->isVisible());
    ASSERT_TRUE(waitFor([&] { return !model.displayCandles().empty(); }));
    ASSERT_TRUE(waitFor([&] { return !view.loadingLabel()->isVisible(); }));
    ASSERT_TRUE(waitFor([&] { return view.chartView()->framesDrawn() > 0; }));
    // The renderer link goes with the view.
    ASSERT_TRUE(waitFor([&] { return model.rendererBridge() != nullptr; }));
}

TEST_F(MainViewPane, EvaluationsCoalesceIntoOnePerTurn) {
    AppModel& model = makeMarketModel();
    MainView view(model, MainView::Options{});
    const int before = view.evaluations();
    for (int i = 0; i < 20; ++i) model.flashToast(QStringLiteral("x"));  // not read here
    for (int i = 0; i < 20; ++i) model.setTimeframe(i % 2 == 0 ? 5 : 1);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(view.evaluations() - before, 1);
}

TEST_F(MainViewPane, RendererLinkGoesWithTheView) {
    auth_ = makeAuth(false);
    signInAuth();
    AppModel& model = makeMarketModel();
    {
        MainView view(model, MainView::Options{});
        view.resize(800, 500);
        view.show();
        ASSERT_TRUE(waitFor([&] { return model.rendererBridge() != nullptr; }));
    }
    EXPECT_EQ(model.rendererBridge(), nullptr);
}

}  // namespace
}  // namespace velmora::test
