// The oscillator strip's legend reads what its lines show. At the options
// open the flow series start again after the night: their first point stands
// alone after the gap, and the strip marks it where the legend's value is,
// in the real pane with the program's panels on the stand-in relay.

#include "AppPaneFixture.h"

#include "panels/OscillatorGeometry.h"
#include "panels/OscillatorPane.h"
#include "shell/PaneViewTestSupport.h"

#include <QDateTime>

#include <cmath>

namespace velmora::test {
namespace {
namespace VELMORA_UNITY_ID {

// Tuesday 09:30:20 New York: the options flow of the day has just begun.
const std::int64_t kOptionsOpenMs =
    QDateTime::fromString(QStringLiteral("2026-12-15T14:30:20Z"), Qt::ISODate).toMSecsSinceEpoch();

class OscillatorGap : public AppPaneFixture {
protected:
    void SetUp() override {
        DevStack::Options o;
        o.startMs = kOptionsOpenMs;
        // The market stands still at that moment: what the pane shows is the
        // snapshot's, whatever the machine's pace.
        o.speed = 0;
        startAppStack(41, QStringLiteral("VelmoraOscGapTest-"), o);
    }

    // Pixels of `colour` within `radius` of a point of the strip.
    static int inked(const QImage& img, QPointF at, int radius, const QColor& colour) {
        const QRect area(int(at.x()) - radius, int(at.y()) - radius, 2 * radius + 1,
                         2 * radius + 1);
        return countPixels(img, area, [&](QColor c) {
            return std::abs(c.red() - colour.red()) <= 40 &&
                   std::abs(c.green() - colour.green()) <= 40 &&
                   std::abs(c.blue() - colour.blue()) <= 40;
        });
    }
};

struct Flow {
    const char* name;
    std::vector<OscPt> OscLines::*series;
    QColor colour;
    double width;
};

TEST_F(OscillatorGap, ThePointAfterTheGapIsMarkedWhereTheLegendReadsIt) {
    MainView& pane = livePane({1400, 900});
    AppModel& model = *pane.model();
    auto* strip = qobject_cast<OscillatorPane*>(pane.oscillatorPanel());
    ASSERT_NE(strip, nullptr);
    // The flow series in, and the strip drawn over the chart's bar window.
    ASSERT_TRUE(waitLong([&] {
        return !model.oscLines().net.empty() && model.viewport().vp().count > 0 &&
               strip->kept().layer.valid;
    }));
    QTest::qWait(300);
    const Flow flows[] = {{"CALL", &OscLines::call, OscillatorPane::cCALL, 2},
                          {"PUT", &OscLines::put, OscillatorPane::cPUT, 2},
                          {"NET", &OscLines::net, OscillatorPane::cNET, 1}};
    const QImage img = strip->grab().toImage();
    // The legend as the strip paints it.
    PaintRecorder rec(strip->size());
    {
        QPainter p(&rec);
        OscillatorPane::paintPass(p, strip->inputs(), strip->width(), strip->height());
    }
    const QStringList legend = rec.words();
    saveShot(img, QStringLiteral("oscillator-after-gap"));
    const std::vector<Candle>& candles = model.displayCandles();
    const Viewport vp = model.viewport().vp();
    const double W = strip->width(), H = strip->height();
    const auto newest = OscillatorGeometry::indexFor(candles, model.oscLines().net.back().t, 60);
    ASSERT_TRUE(newest.has_value());
    // The newest bar's column, six times larger, for a person to look at.
    const int x = int(W * (double(*newest) - vp.first) / vp.count);
    const QImage column = img.copy(QRect(x - 60, 0, 120, int(H)));
    saveShot(column.scaled(column.size() * 6, Qt::IgnoreAspectRatio, Qt::FastTransformation),
             QStringLiteral("oscillator-after-gap-x6"));
    // Where each series' newest point is, and its disc's radius.
    struct Mark {
        QPointF at;
        int r = 0;
    };
    std::vector<Mark> marks;
    for (const Flow& f : flows) {
        SCOPED_TRACE(f.name);
        const std::vector<OscPt>& s = model.oscLines().*f.series;
        ASSERT_GE(s.size(), 2u);
        // The newest point stands alone: the one before it is from the night
        // before.
        const OscPt& last = s.back();
        EXPECT_GT(last.t - s[s.size() - 2].t, 1800);
        const auto idx = OscillatorGeometry::indexFor(candles, last.t, 60);
        ASSERT_TRUE(idx.has_value());
        marks.push_back(
            {QPointF(W * (double(*idx) - vp.first) / vp.count, OscillatorGeometry::yFor(last.v, H)),
             int(OscillatorPane::dotRadius(f.width))});
        // The legend reads that point's value.
        EXPECT_TRUE(legend.contains(QString::fromLatin1(f.name) + QLatin1Char(' ') +
                                    QString::number(std::lround(last.v))))
            << qPrintable(legend.join(u' '));
    }
    // And the strip marks each point there: a disc, not a speck, in the
    // series' colour, or in that of a series drawn after it whose disc lies
    // over it (the flows often stand close together at the open).
    for (std::size_t i = 0; i < std::size(flows); ++i) {
        SCOPED_TRACE(flows[i].name);
        const Mark& m = marks[i];
        int marked = 0;
        bool covered = false;
        for (std::size_t j = i; j < std::size(flows); ++j) {
            marked += inked(img, m.at, m.r, flows[j].colour);
            if (j > i) covered = covered || std::abs(marks[j].at.y() - m.at.y()) < marks[j].r + 1;
        }
        EXPECT_GE(marked, m.r * m.r) << m.at.x() << "," << m.at.y();
        if (!covered) {
            EXPECT_GE(inked(img, m.at, m.r, flows[i].colour), m.r * m.r)
                << m.at.x() << "," << m.at.y();
        }
    }
    model.shutdown();
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora::test
