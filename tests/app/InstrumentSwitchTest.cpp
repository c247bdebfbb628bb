// A pane that switches its symbol or GEX source shows nothing of the
// instrument before, in any frame: from the switch on it shows the new
// instrument or the loading state. The real pane with the program's panels
// on the stand-in relay; what its layers paint is read as text (axis ticks,
// tags, strike and wall labels, readout figures) and the chart's pixels are
// looked at in a grab taken in the very turn of the switch, before any of
// the new instrument's data can have come.

#include "AppPanels.h"

#include "shell/ChartOverlay.h"
#include "shell/CrosshairHudOverlay.h"
#include "shell/PaneNotices.h"
#include "shell/PaneViewTestSupport.h"
#include "shell/TweenNumber.h"
#include "support/PaintRecorder.h"

#include <QLabel>
#include <QPainter>
#include <QSet>

#include <algorithm>

namespace velmora::test {
namespace {
namespace VELMORA_UNITY_ID {

class InstrumentSwitch : public StandInPaneFixture {
protected:
    void SetUp() override {
        installAppPanels();
        DevStack::Options o;
        o.seed = 11;
        startStack(o, QStringLiteral("VelmoraSwitchTest-"), false);
    }

    void TearDown() override { stopStack(); }

    // The readout's seven figures as it would paint them now.
    static QStringList hudFigures(MainView& pane) {
        CrosshairHudOverlay* hud = pane.crosshairHud();
        PaintRecorder rec(hud->size());
        QPainter p(&rec);
        hud->paintHud(p, QSizeF(hud->size()), TweenTicker::now());
        p.end();
        QStringList figures;
        const std::vector<CrosshairHudOverlay::Line>& lines = hud->drawn().lines;
        if (lines.empty()) return figures;
        for (std::size_t i = 1; i < lines.front().size(); i += 2) figures << lines.front()[i].text;
        return figures;
    }

    static QStringList hudLineStarts(MainView& pane) {
        QStringList starts;
        for (const CrosshairHudOverlay::Line& line : pane.crosshairHud()->drawn().lines)
            if (!line.empty()) starts << line.front().text;
        return starts;
    }

    // What of the instrument on screen is its own: the axis ticks, the
    // last-price tag, the strike labels and the wall labels.
    static QSet<QString> instrumentTexts(MainView& pane) {
        const AppModel& m = *pane.model();
        ChartOverlay* overlay = pane.chartOverlay();
        const Viewport vp = m.viewport().vp();
        QSet<QString> texts;
        for (double price : ChartOverlay::priceTicks(overlay->height(), vp))
            texts << ChartOverlay::fmtPrice(price);
        if (!m.displayCandles().empty()) texts << ChartOverlay::fmtPrice(m.displayCandles().back().close);
        for (const PriceLevel& level : m.levels())
            texts << ChartOverlay::wallText(level, m.config().lineRates);
        for (const BarLabel& label : m.viewport().barLabels())
            if (isStrike(label.text)) texts << label.text;
        return texts;
    }

    // A strike label, rather than a word every chart has ("KGS", "Gamma Flip").
    static bool isStrike(const QString& text) {
        return std::any_of(text.begin(), text.end(), [](QChar c) { return c.isDigit(); });
    }

    // Drawn texts that are, or begin with (a strike label followed by its
    // figure), one of `old`.
    static QStringList oldOnes(const QStringList& drawn, const QSet<QString>& old) {
        QStringList found;
        for (const QString& d : drawn)
            for (const QString& o : old)
                if (!o.isEmpty() && (d == o || d.startsWith(o + QLatin1Char(' ')))) found << d;
        return found;
    }

    // Pixels of strong colour (candle bodies, strike bars, coloured lines) in
    // the chart's area, apart from the readout box and the feed's banner (a
    // relay slow to answer on a busy machine says so, in yellow, over any
    // chart).
    static int colouredPixels(MainView& pane, const QImage& img) {
        const QRect chart(pane.chartView()->mapTo(&pane, QPoint(0, 0)), pane.chartView()->size());
        const QRect box =
            pane.crosshairHud()->drawn().box.toAlignedRect().translated(chart.topLeft()).adjusted(-2, -2, 2, 2);
        const QWidget* banner = pane.feedBanner();
        const QRect notice = banner->isVisible()
                                 ? QRect(banner->mapTo(&pane, QPoint(0, 0)), banner->size()).adjusted(-2, -2, 2, 2)
                                 : QRect();
        int n = 0;
        for (int y = chart.top(); y <= chart.bottom(); ++y)
            for (int x = chart.left(); x <= chart.right(); ++x) {
                if (box.contains(x, y) || notice.contains(x, y)) continue;
                const QColor c = img.pixelColor(x, y);
                const int hi = std::max({c.red(), c.green(), c.blue()});
                const int lo = std::min({c.red(), c.green(), c.blue()});
                if (hi - lo > 60) ++n;
            }
        return n;
    }

    // Everything of the new chart in: bars drawn with their viewport, strike
    // labels reported, the readout's figures known.
    static bool loaded(MainView& pane) {
        const AppModel& m = *pane.model();
        return !m.displayCandles().empty() && !m.strikes().empty() && m.hudKnown() &&
               ChartOverlay::drawable(m.viewport().vp(), pane.chartOverlay()->height()) &&
               !m.viewport().barLabels().empty() && !pane.chartOverlay()->inputs().candles.empty();
    }

    struct Switch {
        const char* name;
        std::function<void(AppModel&)> act;
        QString levels;  // the levels channel after the switch
        bool sameInstrument;
    };

    // Switches, then checks the frame of that very turn and every frame
    // after it until the new chart is in.
    void switchAndWatch(MainView& pane, const Switch& s) {
        SCOPED_TRACE(s.name);
        AppModel& model = *pane.model();
        ASSERT_TRUE(waitLong([&] { return loaded(pane); }));
        QTest::qWait(400);  // the chart settles on its frame
        pane.evaluate();
        const QSet<QString> old = instrumentTexts(pane);
        const QSet<QString> oldStrikes = [&] {
            QSet<QString> strikes;
            for (const BarLabel& l : model.viewport().barLabels())
                if (isStrike(l.text)) strikes << l.text;
            return strikes;
        }();
        const QImage before = pane.grab().toImage();
        ASSERT_GT(colouredPixels(pane, before), 500) << "the pixel check sees the chart";
        ASSERT_FALSE(oldOnes(overlayTexts(pane), old).isEmpty()) << "the text check sees the overlay";

        // The readout's figures of the new source, at the first repaint that
        // knows them: shown as they are, not eased over from the old ones.
        bool firstFiguresChecked = false;
        const QMetaObject::Connection firstFigures =
            QObject::connect(&model, &AppModel::levelsChanged, &pane, [&] {
                if (firstFiguresChecked || !model.hudKnown()) return;
                firstFiguresChecked = true;
                pane.evaluate();
                const HudMetrics& h = model.hud();
                const QStringList want{CrosshairHudOverlay::fmtNum(h.callOI),
                                       CrosshairHudOverlay::fmtNum(h.putOI),
                                       CrosshairHudOverlay::fmtNum(h.callOI - h.putOI),
                                       CrosshairHudOverlay::fmtNum(h.callGex),
                                       CrosshairHudOverlay::fmtNum(std::abs(h.putGex)),
                                       CrosshairHudOverlay::fmtNum(CrosshairHudOverlay::netGex(h)),
                                       CrosshairHudOverlay::fmtHF(h.hf)};
                EXPECT_EQ(hudFigures(pane), want);
            });

        s.act(model);
        EXPECT_EQ(model.levelsChannel(), s.levels);

        // The same turn: nothing can have come from the relay yet.
        ASSERT_TRUE(model.displayCandles().empty());
        const QImage now = pane.grab().toImage();
        saveShot(now, QStringLiteral("switch-") + QString::fromLatin1(s.name));
        EXPECT_EQ(colouredPixels(pane, now), 0) << "chart content of the instrument before";
        EXPECT_EQ(oldOnes(overlayTexts(pane), old), QStringList());
        EXPECT_EQ(hudFigures(pane), QStringList(7, QStringLiteral("--")));
        EXPECT_FALSE(hudLineStarts(pane).contains(QStringLiteral("O ")));
        EXPECT_TRUE(pane.loadingLabel()->isVisible());

        // Every frame until the new chart is in.
        int frames = 0;
        bool bad = false;
        const bool in = waitLong([&] {
            ++frames;
            const QStringList drawn = overlayTexts(pane);
            // Until the bars come the pane shows the loading state; after,
            // the axis and tags are the new instrument's own (of the same
            // instrument after a source switch), the strike labels always.
            // A text the new chart has itself is its own, whichever came
            // first on a busy machine: a wall of the new source at the price
            // of one of the old, an axis price both instruments show.
            QSet<QString> before =
                model.displayCandles().empty() || !s.sameInstrument ? old : oldStrikes;
            before.subtract(instrumentTexts(pane));
            const QStringList stale = oldOnes(drawn, before);
            if (!stale.isEmpty() && !bad) {
                bad = true;
                ADD_FAILURE() << "frame " << frames << " draws " << qPrintable(stale.join(u", "));
                saveShot(pane.grab().toImage(),
                         QStringLiteral("switch-") + QString::fromLatin1(s.name) + QStringLiteral("-stale"));
            }
            return loaded(pane) && model.levelsChannel() == s.levels;
        });
        QObject::disconnect(firstFigures);
        ASSERT_TRUE(in);
        EXPECT_TRUE(firstFiguresChecked);
        QTest::qWait(300);
        saveShot(pane.grab().toImage(),
                 QStringLiteral("switch-") + QString::fromLatin1(s.name) + QStringLiteral("-loaded"));
    }
};

TEST_F(InstrumentSwitch, NoFrameShowsThePreviousInstrument) {
    signIn();
    defaults_->setValue(AppModel::kLastSymbolKey, QStringLiteral("NQ"));
    AppModel& model = makeModel();
    MainView& pane = makePane(model, {1400, 820});
    ASSERT_TRUE(waitLong([&] { return model.connected() && model.currentSymbol() == QStringLiteral("NQ"); }));

    const auto to = [](const char* symbol) {
        return [s = QString::fromLatin1(symbol)](AppModel& m) { m.switchSymbol(s); };
    };
    switchAndWatch(pane, {"NQ-ES", to("ES"), QStringLiteral("derived:SPY"), false});
    switchAndWatch(pane, {"ES-AAPL", to("AAPL"), QStringLiteral("derived:AAPL"), false});
    switchAndWatch(pane, {"AAPL-NQ", to("NQ"), QStringLiteral("derived:QQQ"), false});
    switchAndWatch(pane, {"NQ-source-INDEX", [](AppModel& m) { m.cycleGexSource(); },
                          QStringLiteral("derived:NDX"), true});
    model.shutdown();
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora::test
