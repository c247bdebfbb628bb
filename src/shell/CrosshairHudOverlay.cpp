/*
 * Draws the crosshair lines with their price and time tags, and a readout box of option figures,
 * the bar's prices and the source name. Data arrives through setInputs or changeInputs, the
 * pointer and the view range through two shared state objects, and a change from these leads to a
 * repaint. paintHud does the drawing in one pass and records what it drew and the limits it used;
 * later calls compare against that record to decide whether to repaint, and whether the readout's
 * area is enough. Changed figures ease to their new values, kept going by a shared ticker.
 */
#include "shell/CrosshairHudOverlay.h"

#include "chart/ChartRenderer.h"
#include "chart/Perf.h"
#include "feed/CompactText.h"
#include "shell/ChartOverlay.h"
#include "shell/Fonts.h"
#include "shell/ShapedTexts.h"
#include "shell/TextWidths.h"
#include "shell/Theme.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmora {

namespace {

// Beyond 2^53 a double no longer holds every whole index.
constexpr double kMaxExactIndex = 9007199254740992.0;

// Centres a line of the font's full height on centreY: half the height up gives the line's top,
// and the ascent leads down from there to the baseline.
double baselineFor(const QFontMetricsF& fm, double centreY) {
    return centreY - fm.height() / 2 + fm.ascent();
}

const QFont& font13() {
    static const QFont font = Font::saira(13);
    return font;
}

// A text on a small rounded grey tag centred at `centre`.
QRectF drawTag(QPainter& p, const QString& text, QPointF centre) {
    const QFontMetricsF fm(font13());
    const double tw = TextWidths::advance(font13(), text);
    const QRectF box(centre.x() - tw / 2 - 4, centre.y() - fm.height() / 2 - 1, tw + 8,
                     fm.height() + 2);
    QPainterPath path;
    path.addRoundedRect(box, 2, 2);
    p.fillPath(path, Color::grey(0.13));
    p.setFont(font13());
    p.setPen(Color::white());
    // The text starts 4 in from the box, matching the 8 added to its width above.
    ShapedTexts::draw(p, QPointF(box.left() + 4, baselineFor(fm, centre.y())), text);
    return box;
}

}  // namespace

QColor CrosshairHudOverlay::hudTeal() { return QColor::fromRgbF(0.149f, 0.651f, 0.604f); }
QColor CrosshairHudOverlay::hudRed() { return QColor::fromRgbF(0.937f, 0.325f, 0.314f); }
QColor CrosshairHudOverlay::hud888() { return Color::grey(0.53); }
QColor CrosshairHudOverlay::hud555() { return Color::grey(0.33); }
QColor CrosshairHudOverlay::hudAAA() { return Color::grey(0.667); }
QColor CrosshairHudOverlay::hfBlue() { return QColor::fromRgbF(0.0f, 0.588f, 1.0f); }
QColor CrosshairHudOverlay::hfRed() { return QColor::fromRgbF(1.0f, 0.314f, 0.314f); }

CrosshairHudOverlay::CrosshairHudOverlay(CrosshairState& cross, ViewportState& viewport,
                                         QWidget* parent)
    : QWidget(parent), cross_(&cross), viewport_(&viewport) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    connect(&cross, &CrosshairState::changed, this, [this] { requestRepaint(); });
    connect(&viewport, &ViewportState::vpChanged, this, [this] { requestRepaint(); });
    // The box yields to the strike column's labels: repainted when their
    // edge moves, not for every change of their figures.
    connect(&viewport, &ViewportState::barLabelsChanged, this, [this] {
        if (!viewport_) return;
        const double left = strikeLabelsLeft(viewport_->barLabels(), height());
        // Compared with the edge the last paint used. With no such labels both are infinite and
        // compare equal, so nothing is repainted.
        if (left != paintedStrikeLeft_) requestRepaint();
    });
}

void CrosshairHudOverlay::setRepaintRoute(RepaintRoute::Fn route) {
    // The copy has to be taken first, because the next line moves from route.
    route_.set(route);
    TweenTicker::shared().setRoute(this, std::move(route));
}

CrosshairHudOverlay::Inputs CrosshairHudOverlay::inputsFor(const AppModel& m) {
    return Inputs{m.displayCandles(), m.hud(), m.hudKnown(),
                  gexSourceFor(m.levelsChannel(), m.secondaryGexChannel())};
}

QString CrosshairHudOverlay::gexSourceFor(const QString& levelsChannel,
                                          const QString& secondChannel) {
    // Both are relay channels; the readout names their sources.
    const auto name = [](QString channel) { return channel.remove(QStringLiteral("derived:")); };
    QString source = name(levelsChannel);
    if (!secondChannel.isEmpty()) source += QStringLiteral(" + ") + name(secondChannel);
    return source;
}

void CrosshairHudOverlay::setInputs(Inputs inputs) {
    if (inputs == inputs_) return;
    inputs_ = std::move(inputs);
    requestRepaint();
}

// Applies an edit in place and repaints as little as it can. The edit returns false to say that
// nothing changed, and then no repaint is asked for.
void CrosshairHudOverlay::changeInputs(const std::function<bool(Inputs&)>& edit) {
    // Everything but the bars as it was: the bars change only the readout
    // (and the time under the pointer, which moves with the pointer).
    const std::size_t bars = inputs_.candles.size();
    const std::int64_t firstTime = bars ? inputs_.candles.front().time : 0;
    const std::int64_t lastTime = bars ? inputs_.candles.back().time : 0;
    std::vector<Candle> held;
    // The bars are swapped out while the rest is copied, so the whole vector is not duplicated.
    // They are back in place before the edit runs, as it may need to change them.
    held.swap(inputs_.candles);
    beforeEdit_ = inputs_;
    held.swap(inputs_.candles);
    if (!edit(inputs_)) return;
    // Taken out again for the comparison: the copy has no bars, so both sides must be without them
    // for the test to cover just the other fields.
    held.swap(inputs_.candles);
    const bool barsOnly = beforeEdit_ == inputs_;
    held.swap(inputs_.candles);
    const std::vector<Candle>& now = inputs_.candles;
    // Same count and same end times mean that bars changed in place, such as a new close on the
    // last one. An added bar, or a window that slid along by one, repaints everything, because the
    // time tag under a still pointer may then differ.
    if (barsOnly && now.size() == bars && bars > 0 && now.front().time == firstTime &&
        now.back().time == lastTime) {
        requestRepaint(readoutArea());
        return;
    }
    requestRepaint();
}

QRect CrosshairHudOverlay::readoutArea() const {
    // Before the first paint, or after a resize, the recorded box says nothing about where the
    // next one goes, so the whole widget is returned.
    const QRectF box = drawn_.box;
    if (box.isEmpty() || paintedSize_ != QSizeF(size())) return rect();
    // Wider up to the room it wraps at, and a line or two longer.
    const double lineH = QFontMetricsF(font13()).height();
    const QRectF most(box.topLeft(),
                      QPointF(std::max(box.right(), paintedColumn_), box.bottom() + 2 * lineH + 2));
    // What it kept clear of at that paint (asked for here, the pane's
    // banners might be on their way out).
    for (const QRectF& k : paintedKeepClear_)
        if (k.isValid() && k.adjusted(-8, -8, 8, 8).intersects(most)) return rect();
    // Reached only if no kept-clear rectangle is near the grown box; one that is could push the
    // box down out of this area, so that case returned the whole widget. The rounding goes
    // outwards, with 2 more for the soft edges.
    return most.toAlignedRect().adjusted(-2, -2, 2, 2).intersected(rect());
}

// Undoes a vertical scale that leaves 5% of the height free at each end. With prices 100 to 200
// and h = 400, y = 20 gives 200, y = 380 gives 100, and y = 0 gives about 205.6. h must not be
// zero.
double CrosshairHudOverlay::priceFor(double y, double h, const Viewport& vp) {
    return vp.minP + ((1 - 2 * y / h + 0.9) / 1.8) * (vp.maxP - vp.minP);
}

std::optional<long long> CrosshairHudOverlay::indexFor(double x, double w, const Viewport& vp) {
    // With first = 100, count = 50 and w = 500, x = 104 gives 110.4 and so index 110. The result
    // may lie outside the bars; callers check that.
    const double i = std::round(vp.first + (x / w) * vp.count);
    // Tested before the cast, which is undefined for values that do not fit; a zero width can lead
    // to such a value.
    if (!std::isfinite(i) || std::abs(i) > kMaxExactIndex) return std::nullopt;
    return static_cast<long long>(i);
}

std::optional<QString> CrosshairHudOverlay::timeAt(double x, double w) const {
    const Viewport vp = viewport_ ? viewport_->vp() : Viewport{};
    const std::optional<long long> i = indexFor(x, w, vp);
    // Beyond either end of the bars there is no time to show, unlike hudBar, which falls back to
    // the last bar there.
    if (!i || *i < 0 || *i >= static_cast<long long>(inputs_.candles.size())) return std::nullopt;
    return ChartOverlay::tf(inputs_.candles[std::size_t(*i)].time);
}

// The bar under the pointer, or the last bar when there is no pointer, no visible range or no bar
// at that place. Empty only when there are no bars at all.
std::optional<Candle> CrosshairHudOverlay::hudBar(double w) const {
    const std::vector<Candle>& candles = inputs_.candles;
    const Viewport vp = viewport_ ? viewport_->vp() : Viewport{};
    const bool hasMouse = cross_ && cross_->mousePoint().has_value();
    const double mouseX = hasMouse ? cross_->mousePoint()->x() : 0.0;
    const auto last = [&]() -> std::optional<Candle> {
        if (candles.empty()) return std::nullopt;
        return candles.back();
    };
    if (!hasMouse || !(vp.count > 0)) return last();
    if (candles.empty()) return std::nullopt;
    const std::optional<long long> i = indexFor(mouseX, w, vp);
    if (i && *i >= 0 && *i < static_cast<long long>(candles.size()))
        return candles[std::size_t(*i)];
    return last();
}

QString CrosshairHudOverlay::fmtNum(double v) {
    if (!std::isfinite(v)) return QStringLiteral("--");
    return compactText(v, {{1, 0, ""}, {1e3, 1, "K"}, {1e6, 1, "M"}, {1e9, 1, "B"}});
}

QString CrosshairHudOverlay::fmtHF(double v) {
    // Zero also reads "--" here, whereas fmtNum formats it as a number.
    if (!std::isfinite(v) || v == 0) return QStringLiteral("--");
    return compactText(v, {{1, 0, ""}, {1e3, 0, "k"}, {1e6, 2, "M"}, {1e9, 2, "B"}});
}

namespace {

// The sign of a figure as it reads: "0" and "-0.0K" have none.
int shownSign(const QString& text) {
    // One digit from 1 to 9 is enough to give the text a sign: "-1.2K" is negative, while "-0.0K"
    // and "--" have no such digit and count as zero, which the callers colour grey.
    for (const QChar c : text)
        if (c >= u'1' && c <= u'9') return text.startsWith(u'-') ? -1 : 1;
    return 0;
}

}  // namespace

QColor CrosshairHudOverlay::colorBySign(double v) {
    // By the figure shown, so that one that reads 0 is not coloured as a
    // gain or a loss.
    const int sign = shownSign(fmtNum(v));
    return sign > 0 ? hudTeal() : sign < 0 ? hudRed() : hud888();
}

QColor CrosshairHudOverlay::colorByHFSign(double v) {
    const int sign = shownSign(fmtHF(v));
    return sign > 0 ? hfBlue() : sign < 0 ? hfRed() : hud888();
}

std::vector<CrosshairHudOverlay::Line> CrosshairHudOverlay::hudLines(double w, double now) {
    const HudMetrics& m = inputs_.hud;
    using Format = QString (*)(double);
    using Colour = QColor (*)(double);
    struct Metric {
        const char* label;
        double value;
        Format format;
        Colour color;
    };
    // Labels carry their own leading spaces and bars as separators; wrappedLines strips these from
    // a label that opens a line. The put GEX figure is made positive because its label already
    // shows the minus.
    const Metric metrics[] = {
        {"OI C ", m.callOI, &fmtNum, [](double) { return hudTeal(); }},
        {" | P ", m.putOI, &fmtNum, [](double) { return hudRed(); }},
        {" | N ", m.callOI - m.putOI, &fmtNum, &colorBySign},
        {"    GEX + ", m.callGex, &fmtNum, [](double) { return hudTeal(); }},
        {" | - ", std::abs(m.putGex), &fmtNum, [](double) { return hudRed(); }},
        {" | N ", netGex(m), &fmtNum, &colorBySign},
        {"    HF ", m.hf, &fmtHF, &colorByHFSign},
    };
    std::vector<Line> lines;
    Line figures;
    // A figure's key is its row in the table, starting at 1, and goes up even when a figure is not
    // eased. The other figures therefore keep their own running values from paint to paint;
    // reordering the rows would mix them up.
    TweenSet::Key key = 1;
    for (const Metric& metric : metrics) {
        figures.push_back({QString::fromLatin1(metric.label), hud888()});
        // A non-finite figure cannot ease; it shows as it is. Figures not yet
        // known are not drawn as numbers, so the first known ones appear at
        // once instead of easing over from zero.
        const double value =
            inputs_.hudKnown ? metric.value : std::numeric_limits<double>::quiet_NaN();
        const double shown =
            std::isfinite(value) ? tweens_.value(key, value, kFigureSpeed, now) : value;
        // Text and colour both come from the eased value, so a figure on its way through zero
        // changes colour together with its sign.
        figures.push_back({metric.format(shown), metric.color(shown)});
        ++key;
    }
    lines.push_back(std::move(figures));

    // Bar prices are shown as they are, without easing. A close equal to the open counts as a rise
    // and is teal.
    if (const std::optional<Candle> bar = hudBar(w)) {
        const QString gap = QStringLiteral("  ");
        lines.push_back({
            {QStringLiteral("O "), hud555()},
            {ChartOverlay::fmtPrice(bar->open) + gap, hudAAA()},
            {QStringLiteral("H "), hud555()},
            {ChartOverlay::fmtPrice(bar->high) + gap, hudAAA()},
            {QStringLiteral("L "), hud555()},
            {ChartOverlay::fmtPrice(bar->low) + gap, hudAAA()},
            {QStringLiteral("C "), hud555()},
            {ChartOverlay::fmtPrice(bar->close), bar->open <= bar->close ? hudTeal() : hudRed()},
        });
    }
    if (!inputs_.gexSource.isEmpty())
        lines.push_back({{QStringLiteral("GEX Source: ") + inputs_.gexSource, hud888()}});
    return lines;
}

void CrosshairHudOverlay::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintHud(p, QSizeF(size()), TweenTicker::now());
}

std::vector<CrosshairHudOverlay::Line> CrosshairHudOverlay::wrappedLines(std::vector<Line> lines,
                                                                         const QFont& font,
                                                                         double room) {
    const auto advance = [&font](const QString& text) { return TextWidths::advance(font, text); };
    // A line is pairs of a name and its figure; a pair is never split.
    std::vector<Line> out;
    for (Line& line : lines) {
        double width = 0;
        for (const Segment& s : line) width += advance(s.text);
        // Fewer than four segments is at most one pair, which cannot be broken, so the
        // single-segment source line stays whole even when it is wider than the room.
        if (width <= room || line.size() < 4) {
            out.push_back(std::move(line));
            continue;
        }
        Line current;
        double used = 0;
        for (std::size_t i = 0; i < line.size(); i += 2) {
            Segment name = line[i];
            // Measured with the separator still on. With room for 100 and pairs of 40 each, two
            // fit (80) and the third (120) starts a new line.
            const double pairW = advance(name.text) +
                                 (i + 1 < line.size() ? advance(line[i + 1].text) : 0);
            // The test for an empty line lets a pair wider than the room stand on a line by itself
            // instead of leaving a blank line before it.
            if (!current.empty() && used + pairW > room) {
                out.push_back(std::move(current));
                current = {};
                used = 0;
            }
            if (current.empty()) {
                // A name that opens a line drops the separator before it.
                qsizetype from = 0;
                while (from < name.text.size() &&
                       (name.text[from] == u' ' || name.text[from] == u'|'))
                    ++from;
                name.text = name.text.mid(from);
            }
            // Measured again, since the name may have lost its separator above.
            used += advance(name.text);
            current.push_back(std::move(name));
            if (i + 1 < line.size()) {
                used += advance(line[i + 1].text);
                current.push_back(line[i + 1]);
            }
        }
        if (!current.empty()) out.push_back(std::move(current));
    }
    return out;
}

double CrosshairHudOverlay::strikeLabelsLeft(const std::vector<BarLabel>& labels, double h) {
    // Infinity means that no label limits the box; the caller's min then leaves its own column
    // edge as it is.
    double left = std::numeric_limits<double>::infinity();
    for (const BarLabel& label : labels) {
        // The strike column's labels stand right-aligned left of their bars.
        if (!label.alignRight || !(label.y >= 0 && label.y <= h) || !std::isfinite(label.anchorX))
            continue;
        QString text = label.text;
        if (label.value) text += ChartRenderer::fmtFlow(*label.value);
        // A label anchored at 300 with text 40 wide reaches left to 260. Its width counts only up
        // to the label frame, however long the text.
        left = std::min(left, label.anchorX - std::min(TextWidths::advance(Font::saira(label.fontSize), text),
                                                       ChartOverlay::kBarLabelFrame));
    }
    return left;
}

QPointF CrosshairHudOverlay::boxOrigin(QSizeF box, const std::vector<QRectF>& keepClear) {
    constexpr double kGap = 6;
    QRectF r(QPointF(13, 6), box);
    // Each step only goes down, past one of the rects: at most one step each.
    for (std::size_t step = 0; step <= keepClear.size(); ++step) {
        double top = r.top();
        for (const QRectF& k : keepClear)
            if (k.isValid() && k.adjusted(0, -kGap, 0, kGap).intersects(r))
                top = std::max(top, k.bottom() + kGap);
        // Done when nothing pushed the box down in this pass. A rectangle ending at 40 moves the
        // top to 46, where the two merely touch, and that does not count as meeting.
        if (top == r.top() || !std::isfinite(top)) break;
        r.moveTop(top);
    }
    return r.topLeft();
}

void CrosshairHudOverlay::paintHud(QPainter& p, QSizeF size, double now) {
    Perf::shared().bump(QStringLiteral("CrosshairHud"));
    // Cleared first, so that a line or tag not drawn this time leaves no old position behind.
    drawn_ = Drawn{};
    const double w = size.width(), h = size.height();
    const Viewport vp = viewport_ ? viewport_->vp() : Viewport{};
    const bool hasMouse = cross_ && cross_->mousePoint().has_value();
    const QPointF mouse = hasMouse ? *cross_->mousePoint() : QPointF();
    const bool hasCross = cross_ && cross_->crossX().has_value();
    const double crossX = hasCross ? *cross_->crossX() : 0.0;
    const QColor lineGrey = Color::grey(0.27);

    // An empty price range or height leaves out the crosshair, and also keeps priceFor from
    // dividing by zero. The readout below is still drawn.
    if (vp.minP < vp.maxP && h > 0) {
        // The vertical line follows crossX and the horizontal one the mouse point, so either may
        // be drawn without the other.
        if (hasCross && crossX >= 0 && crossX <= w) {
            p.fillRect(QRectF(crossX - 0.5, 0, 1, h), lineGrey);
            drawn_.verticalX = crossX;
        }
        if (hasMouse && mouse.x() >= 0 && mouse.x() <= w && mouse.y() >= 0 && mouse.y() <= h) {
            p.fillRect(QRectF(0, mouse.y() - 0.5, w, 1), lineGrey);
            drawn_.horizontalY = mouse.y();
            const QString price = ChartOverlay::fmtPrice(priceFor(mouse.y(), h, vp));
            drawn_.priceTagRect = drawTag(p, price, QPointF(w - 37, mouse.y()));
            drawn_.priceTag = price;
            if (vp.count > 0 && !inputs_.candles.empty()) {
                if (const std::optional<QString> time = timeAt(mouse.x(), w)) {
                    drawn_.timeTagRect = drawTag(p, *time, QPointF(mouse.x(), h - 9));
                    drawn_.timeTag = *time;
                }
            }
        }
    }

    // The readout box, always.
    tweens_.begin();
    const QFontMetricsF fm(font13());
    // The box yields to the strike column, its labels included (in a narrow
    // pane they reach far left of its bars), and the price axis: a line too
    // long for the room left of them breaks between its figures.
    double column = w - ChartOverlay::kAxisWidth - ChartOverlay::strikePanelWidth(w);
    // Kept for the barLabelsChanged handler, which repaints only when this edge has moved.
    paintedStrikeLeft_ = viewport_ ? strikeLabelsLeft(viewport_->barLabels(), h)
                                   : std::numeric_limits<double>::infinity();
    column = std::min(column, paintedStrikeLeft_);
    // Takes off the gap to the column (4), the box's left position (13) and its side padding (2 x
    // 9). A column at 400 leaves 365 for text, and the widest box then ends at 396, the limit
    // stored below for readoutArea.
    const double room = column - 4 - 13 - 18;
    paintedColumn_ = column - 4;
    paintedSize_ = size;
    drawn_.lines = wrappedLines(hudLines(w, now), font13(), room);
    double textW = 0;
    for (const Line& line : drawn_.lines) {
        double lw = 0;
        for (const Segment& s : line) lw += TextWidths::advance(font13(), s.text);
        textW = std::max(textW, lw);
    }
    const double lineH = fm.height();
    const double n = double(drawn_.lines.size());
    // Lines are set 2 closer than the font's height: three lines of 20 take 60 - 4 = 56. There is
    // at least one line, as hudLines always adds the figures.
    const double textH = n * lineH - 2 * (n - 1);
    const QSizeF boxSize(textW + 18, textH + 12);
    // Stored as well as used, so that readoutArea judges by the same rectangles as this paint.
    paintedKeepClear_ = keepClearOf ? keepClearOf() : std::vector<QRectF>();
    const QRectF box(boxOrigin(boxSize, paintedKeepClear_), boxSize);
    QPainterPath path;
    path.addRoundedRect(box, 8, 8);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.fillPath(path, Color::black(0.7));
    p.setFont(font13());
    double top = box.top() + 6;
    for (const Line& line : drawn_.lines) {
        double x = box.left() + 9;
        for (const Segment& s : line) {
            p.setPen(s.color);
            ShapedTexts::draw(p, QPointF(x, top + fm.ascent()), s.text);
            // Steps by the same measure that sized the box, so the widest line ends at the right
            // padding.
            x += TextWidths::advance(font13(), s.text);
        }
        top += lineH - 2;
    }
    drawn_.box = box;
    // The time until which figures are still moving. While it lies ahead, the ticker is handed a
    // callback that works out the readout's area afresh at each call, from the latest paint's
    // record.
    const double until = tweens_.end();
    // The box follows its widest figure, so a changed figure repaints the
    // readout as far as it can reach; a figure that shows the same text
    // repaints nothing.
    if (until > now)
        TweenTicker::shared().keepAlive(
            this, until,
            [this](double t, bool* moving) { return tweens_.changed(t, readoutArea(), moving); },
            &tweens_);
}

}  // namespace velmora
