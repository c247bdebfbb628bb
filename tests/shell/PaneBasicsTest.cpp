#include "ShellTestSupport.h"

#include "chart/Perf.h"

#include <QLabel>

namespace velmora::test {
namespace {
namespace VELMORA_UNITY_ID {

TEST(MainViewText, InstrumentAndLoadingText) {
    struct Case {
        const char* channel;
        const char* instrument;
    };
    for (const Case& c : {Case{"futures:NQM6", "NQM6"}, Case{"stocks:AAPL", "AAPL"},
                          Case{"NQM6", "NQM6"}, Case{"plain", "plain"}, Case{"", "—"},
                          Case{"a:b:c", "b:c"}}) {
        const QString channel = QString::fromUtf8(c.channel);
        const QString instrument = QString::fromUtf8(c.instrument);
        EXPECT_EQ(MainView::instrument(channel), instrument) << c.channel;
        EXPECT_EQ(MainView::loadingText(channel),
                  QStringLiteral("Loading ") + instrument + QStringLiteral("…   (scroll = zoom · drag = pan)"))
            << c.channel;
    }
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

// The live rebuild runs at the start of the chart's frame, not behind a
// timer: every frame the chart draws after a trade shows that trade, and a
// trade asks for a frame of its own.
TEST_F(MainViewPane, EveryFrameShowsTheNewestTrade) {
    AppModel& model = openNq();
    MainView view(model, MainView::Options{});
    view.resize(900, 600);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    ChartView* chart = view.chartView();
    ASSERT_TRUE(waitFor([&] { return chart->framesDrawn() > 0 && model.rendererBridge() != nullptr; }));
    int frames = 0;
    int stale = 0;
    QObject::connect(chart, &ChartView::frameDrawn, &view, [&] {
        const ChartRenderer* r = chart->renderer();
        if (r == nullptr || r->candles.empty() || model.candles().empty()) return;
        ++frames;
        if (r->candles.back().close != model.candles().back().close) ++stale;
    });
    const double base = model.candles().back().close;
    const qint64 ts = qint64(model.candles().back().time) * 1000 + 1000;
    for (int i = 1; i <= 12; ++i) {
        const double price = base + 0.25 * i;
        const QByteArray text = "{\"price\":" + QByteArray::number(price, 'g', 17) +
                                ",\"ts\":" + QByteArray::number(ts) + '}';
        const std::uint64_t before = chart->framesDrawn();
        model.onChannelMessage(model.chartChannel() + QStringLiteral(":trades"),
                               json(std::string_view(text.constData(), std::size_t(text.size()))),
                               QStringLiteral("event"));
        // The trade alone brings a frame, and that frame draws it.
        ASSERT_TRUE(waitFor([&] { return chart->framesDrawn() > before; })) << i;
        // (The stand-in's own trades may have come in too.)
        EXPECT_EQ(chart->renderer()->candles.back().close, model.candles().back().close) << i;
        if (i % 3 == 0) QTest::qWait(30);  // frames of the easing in between
    }
    EXPECT_GT(frames, 0);
    EXPECT_EQ(stale, 0) << "of " << frames << " frames";
}

TEST_F(MainViewPane, EvaluationsCoalesceIntoOnePerTurn) {
    AppModel& model = makeMarketModel();
    MainView view(model, MainView::Options{});
    const int before = view.evaluations();
    for (int i = 0; i < 20; ++i) model.flashToast(QStringLiteral("x"));  // not read here
    for (int i = 0; i < 20; ++i) model.setTimeframe(i % 2 == 0 ? 5 : 1);
    // Only the view's own queued calls run: a timer or a reply of the model's
    // in a later turn is a change of its own, not part of this burst.
    QCoreApplication::sendPostedEvents(&view, QEvent::MetaCall);
    EXPECT_EQ(view.evaluations() - before, 1);
    QCoreApplication::sendPostedEvents(&view, QEvent::MetaCall);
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

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora::test
