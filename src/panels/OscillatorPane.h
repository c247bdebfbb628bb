#pragma once
// The strip under the chart: six oscillator series bar for bar with the
// candles above, on a fixed -150..+150 scale, with grid, scale labels, value
// pills and a legend. Between passes it keeps each series' drawn curve,
// until the data or the view change, the picture of the series themselves,
// which a pan by whole pixels moves (drawing only the columns it brings in),
// and the pictures of what does not move with the bar window: the
// background with its grid (for a size), and the scale column with the value
// pills and the legend (for a size and the newest values). It takes no
// input. Model or viewport changes schedule one repaint per event-loop turn;
// a trade that only moves the newest bar's prices changes nothing here. A
// series with more points than pixel columns is drawn through the lowest and
// highest point of each column with straight segments; a sparser one as a
// smoothed curve.
#include "feed/Records.h"
#include "panels/OscillatorGeometry.h"
#include "shell/CachedPicture.h"
#include "shell/Theme.h"
#include "state/AppModel.h"

#include <QColor>
#include <QImage>
#include <QLineF>
#include <QList>
#include <QPainterPath>
#include <QPointer>
#include <QPolygonF>
#include <QRect>
#include <QString>
#include <QWidget>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

class QPainter;

namespace velmora {

class OscillatorPane : public QWidget {
    Q_OBJECT
public:
    static const QColor cNQ;
    static const QColor cES;
    static const QColor cVIX;
    static const QColor cCALL;
    static const QColor cPUT;
    static const QColor cNET;
    // The legend of a series with no recent data: the figure is old.
    static QColor staleGrey();

    // What one pass draws; the spans must outlive the pass.
    struct Inputs {
        const OscLines* lines = nullptr;
        std::span<const Candle> candles;
        Viewport vp;
        int timeframe = 1;
        // NQ, ES, VIX, CALL, PUT, NET
        std::array<bool, 6> show{true, true, true, true, true, true};
        QString primaryTitle = QStringLiteral("NQ");
        bool single = false;
    };

    // A point that stands alone (a series' first after a gap, or its only
    // one) is a disc of this radius: what the legend and the value pill read
    // then shows as a point of its series, not as the speck of the line's
    // own width, which the eye does not find.
    static constexpr double dotRadius(double lineWidth) { return lineWidth + 1.5; }

    // One drawn piece of a series.
    struct Curve {
        std::optional<QPointF> dot;  // a lone point, drawn as a disc
        QPainterPath smooth;         // or a smoothed path through every point
        QPolygonF straight;          // or straight segments through the column extremes
        // The straight run as separate segments: the raster painter strokes
        // a long joined outline many times slower than the same line as
        // segments with square caps, whose overlaps stand in for the round
        // joins (unseen where several points share a column).
        QList<QLineF> segments;
        // The smoothed path cut into strips of pixel columns, each stroked
        // clipped to its strip: the same pixels as the whole path, for a
        // fraction of the stroking.
        struct Strip {
            QRect clip;
            QPainterPath path;
        };
        std::vector<Strip> strips;
        // Where its points lie along x.
        double x0 = 0;
        double x1 = 0;

        enum class Form { dot, smooth, straight };
        Form form() const {
            return dot ? Form::dot : straight.isEmpty() ? Form::smooth : Form::straight;
        }
    };
    // What the pictures over the series are drawn from, besides the size.
    struct TextLayerKey {
        double W = 0;
        double H = 0;
        std::vector<QString> texts;
        std::vector<double> places;
        std::vector<QRgb> colours;

        friend bool operator==(const TextLayerKey&, const TextLayerKey&) = default;
    };
    // One series' curves for a bar window, and how far in from each side of
    // the strip the window's cut shows in them: the first and last points
    // in the window start and end lines that go on outside it.
    struct SeriesCurves {
        std::vector<Curve> curves;
        double leftCut = 0;   // x up to which the left cut shows
        double rightCut = 0;  // x from which the right cut shows
    };
    // The series as last drawn, over transparency in device pixels, for the
    // bar window `vp`, with the pixel columns at either side that show its
    // cuts.
    struct SeriesLayer {
        QImage image;
        Viewport vp;
        std::array<bool, 6> shown{};
        int leftCut = 0;
        int rightCut = 0;
        // How each series' pieces were drawn, and where: a piece the window
        // cuts may be drawn another way at another window.
        struct Piece {
            double x0 = 0;
            double x1 = 0;
            Curve::Form form = Curve::Form::dot;
        };
        std::array<std::vector<Piece>, 6> pieces;
        bool valid = false;
        // How often all of it was drawn, and how often only some columns.
        int wholeDraws = 0;
        int partDraws = 0;
    };
    // What a pass keeps for the next: the curves of each series for one
    // canvas size and bar window, made on first use, the picture of the
    // series, and the pictures of the layers that a change of the bar window
    // leaves as they are.
    struct PassCache {
        double W = 0;
        double H = 0;
        std::array<std::optional<SeriesCurves>, 6> series;
        SeriesLayer layer;
        // The data changed: drops the curves and the series' picture. The
        // other pictures know for themselves when they are out of date.
        void clear() {
            series = {};
            layer.valid = false;
        }
        // Only the bar window changed: drops the curves; the series'
        // picture is moved where that shows what drawing would.
        void moved() { series = {}; }

        KeyedPicture<std::pair<double, double>> under{Color::vlmBG()};
        KeyedPicture<TextLayerKey> column;
        KeyedPicture<TextLayerKey> legend;
    };

    explicit OscillatorPane(AppModel& model, QWidget* parent = nullptr);

    // One full pass on a W x H canvas, background included. With a cache,
    // the curves it holds are drawn as they are; it must be cleared when the
    // inputs' data change, and told when their viewport moved. Its pictures
    // are used where a copy shows the same pixels as drawing (a raster
    // device, whole pixels).
    static void paintPass(QPainter& p, const Inputs& in, double W, double H,
                          PassCache* cache = nullptr);
    // The drawn pieces of one series.
    static std::vector<Curve> curves(std::span<const std::vector<QPointF>> pieces);
    // The same with where the window's cuts show, for lines `width` wide on
    // a strip W wide.
    static SeriesCurves seriesCurves(std::span<const std::vector<QPointF>> pieces,
                                     OscillatorGeometry::Ends ends, double width, double W);

    Inputs inputs() const;
    // For tests: what the pane keeps between its passes.
    const PassCache& kept() const { return cache_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void schedule();
    // What of the bars the strip depends on: their times. Trades only
    // change the newest bar or add one.
    struct BarLayout {
        std::uint64_t version = 0;
        std::size_t count = 0;
        std::int64_t lastTime = 0;
        friend bool operator==(const BarLayout&, const BarLayout&) = default;
    };
    BarLayout barLayout() const;

    QPointer<AppModel> model_;
    bool scheduled_ = false;
    BarLayout bars_;
    PassCache cache_;
};

}  // namespace velmora
