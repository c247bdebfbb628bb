/*
 * Keeps a draggable, resizable panel inside a container widget, with a shadow drawn by a separate
 * sibling beneath it. Drags, resizes, stored records and reported content heights only change
 * state_; relayout then derives the visible frame from state_ and the container's size. Setting
 * that frame triggers the resize and move events that place the title bar, body, border and grip
 * and bring the shadow along. The wanted frame stays unclamped in state_ and is what gets stored
 * when a gesture ends, while clamping is done afresh at each layout.
 */
#include "shell/FloatingPanel.h"

#include "shell/Fonts.h"
#include "shell/Theme.h"

#include <QAbstractButton>
#include <QEvent>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSettings>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <map>

// The blur Qt's own drop-shadow effect uses, exported by Qt Widgets; the
// painted shadow uses it so that it looks as the effect did.
void qt_blurImage(QPainter* p, QImage& blurImage, qreal radius, bool quality, bool alphaOnly,
                  int transposed);

namespace velmora {

namespace {

// One bound for both directions: storedNumber refuses a stored value beyond it, and the shown
// frame is clamped to it.
constexpr double kLimit = FloatingPanel::kStoredLimit;

// Only numbers count: a text that happens to read as one is not a frame.
std::optional<double> storedNumber(const QVariantMap& record, const char* key) {
    // A missing key, another type, a value that is not finite and one out of range all give
    // nothing, and readFrameRecord then drops the pair the number belongs to.
    const auto it = record.constFind(QLatin1String(key));
    if (it == record.constEnd()) return std::nullopt;
    switch (it->typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        break;
    default:
        return std::nullopt;
    }
    const double v = it->toDouble();
    if (!std::isfinite(v) || std::abs(v) > kLimit) return std::nullopt;
    return v;
}

// Clamps before rounding, so that a huge value is cut down before it is converted to int.
int toPoints(double v) { return int(std::lround(std::clamp(v, -kLimit, kLimit))); }

// A drag that starts once the pointer has gone kDragStartDistance from where
// it was pressed; its translation is measured in global coordinates, which
// move with the window and not with the dragged element.
class DragTracker {
public:
    void press(QPointF global) {
        pressed_ = global;
        active_ = false;
    }
    // The translation once the drag has started.
    std::optional<QPointF> move(QPointF global) {
        if (!pressed_) return std::nullopt;
        const QPointF t = global - *pressed_;
        // The distance counts only until the drag starts. After that, going back to the pressed
        // point reports a translation of (0, 0), so the panel can return to where it was.
        if (!active_ && std::hypot(t.x(), t.y()) < FloatingPanel::kDragStartDistance)
            return std::nullopt;
        active_ = true;
        return t;
    }
    // Whether a started drag ended.
    bool release() {
        const bool ended = active_;
        // Forgetting the press makes later moves report nothing until the next one.
        pressed_.reset();
        active_ = false;
        return ended;
    }

private:
    std::optional<QPointF> pressed_;
    bool active_ = false;
};

// The panel's shape, or its top or bottom part, with the panel's corners.
QPainterPath roundedPath(const QRectF& r, bool topCorners, bool bottomCorners) {
    // Runs clockwise from the left edge. Qt counts arc angles against the clock, hence the sweeps
    // of -90. A square corner uses 0 in place of the radius, so the straight lines meet in the
    // corner point itself.
    const double k = FloatingPanel::kCornerRadius;
    QPainterPath path;
    path.moveTo(r.left(), r.top() + (topCorners ? k : 0));
    if (topCorners) path.arcTo(QRectF(r.left(), r.top(), 2 * k, 2 * k), 180, -90);
    path.lineTo(r.right() - (topCorners ? k : 0), r.top());
    if (topCorners) path.arcTo(QRectF(r.right() - 2 * k, r.top(), 2 * k, 2 * k), 90, -90);
    path.lineTo(r.right(), r.bottom() - (bottomCorners ? k : 0));
    if (bottomCorners)
        path.arcTo(QRectF(r.right() - 2 * k, r.bottom() - 2 * k, 2 * k, 2 * k), 0, -90);
    path.lineTo(r.left() + (bottomCorners ? k : 0), r.bottom());
    if (bottomCorners)
        path.arcTo(QRectF(r.left(), r.bottom() - 2 * k, 2 * k, 2 * k), 270, -90);
    path.closeSubpath();
    return path;
}

// The close button's face: an "x" mark in a small grey circle.
class CloseButton : public QAbstractButton {
public:
    explicit CloseButton(QWidget* parent) : QAbstractButton(parent) {
        setFixedSize(20, 20);
        // The text is not painted, because paintEvent draws the whole face itself.
        setText(QStringLiteral("Close"));
        // Clicking the button leaves the keyboard focus where it was.
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Color::grey(0.12));
        p.drawEllipse(QRectF(0, 0, 20, 20));
        // The mark of a 10-point bold symbol: about 7.6 points across.
        QPen pen(Color::grey(0.5), 1.7);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        const double h = 3.8;
        p.drawLine(QPointF(10 - h, 10 - h), QPointF(10 + h, 10 + h));
        p.drawLine(QPointF(10 + h, 10 - h), QPointF(10 - h, 10 + h));
    }
};

// Draws the one-point frame over the title bar and the content.
class PanelBorder : public QWidget {
public:
    explicit PanelBorder(QWidget* parent) : QWidget(parent) {
        // The border covers the entire panel above the title bar and content, and would otherwise
        // take their clicks.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(Color::grey(0.18), 1));
        p.setBrush(Qt::NoBrush);
        // Half a point inwards, the one-point pen covers 0 to 1 at each edge; centred on the edge
        // itself, half of it would be cut off.
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.drawRoundedRect(r, FloatingPanel::kCornerRadius, FloatingPanel::kCornerRadius);
    }
};

// A stretchable picture of the panel's shadow: the blurred shape of a small
// panel (opaque title bar and border, the body at the panel's opacity) whose
// middle row and column are the same all along, so that any panel size is
// drawn from nine pieces of it. Made once per opacity.
class ShadowFrame {
public:
    static const ShadowFrame& forOpacity(double opacity) {
        static std::map<int, ShadowFrame> frames;
        // Opacities are told apart by thousandths, so 0.85 becomes key 850 and 0.8501 shares its
        // frame.
        const int key = int(std::lround(std::clamp(opacity, 0.0, 1.0) * 1000));
        auto it = frames.find(key);
        if (it == frames.end()) it = frames.emplace(key, ShadowFrame(key / 1000.0)).first;
        // The reference stays valid when more frames are added, since a std::map does not move its
        // entries. PanelShadow relies on this by holding on to it.
        return it->second;
    }

    // Draws the shadow of a panel of `size` whose top-left corner lies at
    // (r, r - offset) in the painter's coordinates.
    void paint(QPainter& p, QSize size) const {
        const int r = FloatingPanel::kShadowBlur;
        const int w = size.width() + 2 * r;
        const int h = size.height() + 2 * r;
        // Left and right pieces, top and bottom pieces, in the frame.
        const int l = kCorner + r, t = kCorner + r + kBar;
        const int fr = frame_.width() - l - 1, fb = frame_.height() - t - 1;
        // The outer pieces keep their size and the middle takes the rest: with a blur of r the
        // sides take 4r each, so a panel 6r + 100 wide has a middle of 100.
        const int midW = w - l - fr, midH = h - t - fb;
        if (midW < 0 || midH < 0) {
            // Smaller than the frame's fixed pieces: the whole frame, squeezed.
            p.drawImage(QRect(0, 0, w, h), frame_);
            return;
        }
        const int xs[] = {0, l, l + midW};
        const int ws[] = {l, midW, fr};
        // The source middle is a single column or row, stretched to midW or midH; the outer pieces
        // are copied one to one.
        const int sxs[] = {0, l, l + 1};
        const int sws[] = {l, 1, fr};
        const int ys[] = {0, t, t + midH};
        const int hs[] = {t, midH, fb};
        const int sys[] = {0, t, t + 1};
        const int shs[] = {t, 1, fb};
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 3; ++col) {
                // A panel exactly as large as the fixed pieces has a middle of 0, and there is
                // nothing to stretch.
                if (ws[col] <= 0 || hs[row] <= 0) continue;
                p.drawImage(QRect(xs[col], ys[row], ws[col], hs[row]), frame_,
                            QRect(sxs[col], sys[row], sws[col], shs[row]));
            }
    }

private:
    // Room on each side of the frame's middle row and column for the corner
    // and the blur's reach.
    static constexpr int kCorner = 3 * FloatingPanel::kShadowBlur;
    // The opaque bar belongs wholly to the top pieces, so it keeps its height however tall the
    // panel becomes.
    static constexpr int kBar = int(FloatingPanel::kTitleBarHeight);

    explicit ShadowFrame(double opacity) {
        const int r = FloatingPanel::kShadowBlur;
        const QSize panel(2 * kCorner + 1, kBar + 2 * kCorner + 1);
        QImage shape(panel.width() + 2 * r, panel.height() + 2 * r,
                     QImage::Format_ARGB32_Premultiplied);
        shape.fill(0);
        {
            QPainter p(&shape);
            p.setRenderHint(QPainter::Antialiasing);
            // Leaves r empty on every side for the blur to spread into.
            p.translate(r, r);
            const QRectF all(QPointF(0, 0), QSizeF(panel));
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0, 0, 0, int(std::lround(opacity * 255))));
            p.drawRoundedRect(all, FloatingPanel::kCornerRadius, FloatingPanel::kCornerRadius);
            // Source mode replaces the body's translucent pixels under the title bar instead of
            // blending with them.
            p.setCompositionMode(QPainter::CompositionMode_Source);
            p.setBrush(Qt::black);
            p.drawPath(roundedPath(QRectF(0, 0, panel.width(), kBar), true, false));
            p.setCompositionMode(QPainter::CompositionMode_SourceOver);
            p.setPen(QPen(Qt::black, 1));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(all.adjusted(0.5, 0.5, -0.5, -0.5), FloatingPanel::kCornerRadius,
                              FloatingPanel::kCornerRadius);
        }
        frame_ = QImage(shape.size(), QImage::Format_ARGB32_Premultiplied);
        frame_.fill(0);
        {
            // This painter must end before the next one opens, as an image takes one active
            // painter at a time. The block above ends its painter for the same reason, before the
            // shape is blurred.
            QPainter p(&frame_);
            qt_blurImage(&p, shape, r, false, true, 0);
        }
        QPainter p(&frame_);
        // Keeps the blurred alpha and gives it the shadow's colour: where the blur left half
        // coverage, the colour appears at half its own alpha.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(frame_.rect(), FloatingPanel::shadowColor());
    }

    QImage frame_;
};

// The panel's shadow, a sibling right under the panel in the container, so
// that nothing inside the panel has to redraw it.
class PanelShadow : public QWidget {
public:
    PanelShadow(QWidget* container, double opacity)
        : QWidget(container), frame_(ShadowFrame::forOpacity(opacity)) {
        // The shadow reaches beyond the panel, and clicks on that rim belong to whatever lies
        // beneath it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
    }

    // Follows the panel's frame in the container.
    void follow(const QRect& panel) {
        const int r = FloatingPanel::kShadowBlur;
        // Grown by the blur on each side and moved down by the offset, which puts the panel's
        // corner at (r, r - offset), where ShadowFrame::paint expects it.
        setGeometry(panel.adjusted(-r, -r, r, r).translated(0, FloatingPanel::kShadowOffsetY));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const int r = FloatingPanel::kShadowBlur;
        frame_.paint(p, QSize(width() - 2 * r, height() - 2 * r));
    }

private:
    const ShadowFrame& frame_;
};

// Reports its view's natural height whenever the view's layout or size may
// have changed it, and once it has a panel to report to.
class ContentMeasure : public QObject {
public:
    explicit ContentMeasure(QWidget* view) : QObject(view), view_(view) {
        view->installEventFilter(this);
        // The view may have no panel above it yet, and then this report goes nowhere. The
        // ParentChange and Show events repeat it later.
        report();
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == view_) {
            switch (event->type()) {
            case QEvent::LayoutRequest:
            case QEvent::Resize:
            case QEvent::Show:
            case QEvent::ParentChange:
                report();
                break;
            default:
                break;
            }
        }
        // Only watches: the view still gets each event.
        return false;
    }

private:
    void report() {
        // Before the first layout the view has no width, so the hinted one stands in. It matters
        // for views whose height depends on their width, such as wrapped text.
        const int width = view_->width() > 0 ? view_->width() : view_->sizeHint().width();
        const int h = view_->hasHeightForWidth() ? view_->heightForWidth(width)
                                                 : view_->sizeHint().height();
        // An invalid size hint has a height of -1, which counts as 0.
        FloatingPanelContentHeight::report(view_, std::max(0, h));
    }

    QWidget* view_;
};

}  // namespace

// The bar the panel is dragged by: the title, a flexible space and the close
// button.
class FloatingPanelTitleBar : public QWidget {
public:
    explicit FloatingPanelTitleBar(FloatingPanel& panel) : QWidget(&panel), panel_(panel) {
        setCursor(Qt::OpenHandCursor);
        close_ = new CloseButton(this);
    }

    CloseButton* closeButton() const { return close_; }

protected:
    void resizeEvent(QResizeEvent*) override {
        close_->move(width() - 12 - close_->width(), (height() - close_->height()) / 2);
    }

    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Color::grey(0.082));
        p.drawPath(roundedPath(QRectF(rect()), true, false));

        p.setRenderHint(QPainter::TextAntialiasing);
        const QFont font = Font::saira(12, Font::Weight::semibold);
        p.setFont(font);
        p.setPen(Color::grey(0.55));
        // In a bar 300 wide the close button stands at 268, and the title gets 268 - 8 - 12 = 248:
        // 12 free on the left and 8 before the button.
        const QRect textRect(12, 0, std::max(0, close_->x() - 8 - 12), height());
        const QString title = QFontMetrics(font).elidedText(panel_.options().title.toUpper(),
                                                            Qt::ElideRight, textRect.width());
        p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, title);
    }

    void mousePressEvent(QMouseEvent* e) override {
        // The event is not passed on to QWidget, which would ignore it and let the press travel to
        // the parent.
        if (e->button() == Qt::LeftButton) drag_.press(e->globalPosition());
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        if (const std::optional<QPointF> t = drag_.move(e->globalPosition()))
            panel_.dragChanged(*t);
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        // Releasing another button does not reach release(), so a drag with the left button goes
        // on.
        if (e->button() == Qt::LeftButton && drag_.release()) panel_.dragEnded();
    }

private:
    FloatingPanel& panel_;
    CloseButton* close_ = nullptr;
    DragTracker drag_;
};

// The bottom-right square that resizes the panel.
class FloatingPanelResizeGrip : public QWidget {
public:
    explicit FloatingPanelResizeGrip(FloatingPanel& panel) : QWidget(&panel), panel_(panel) {
        setCursor(Qt::CrossCursor);
        setFixedSize(int(FloatingPanel::kGripSize), int(FloatingPanel::kGripSize));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        // Three lines of falling length, as the 9-point symbol draws them,
        // turned a quarter of a half turn against the clock.
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.translate(width() / 2.0, height() / 2.0);
        p.rotate(-45);
        QPen pen(Color::grey(0.4), 1.1);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        const double half[] = {4.6, 3.0, 1.3};
        for (int i = 0; i < 3; ++i) {
            // After the rotation, growing y points to the lower right, so the shortest line lies
            // nearest the panel's corner.
            const double y = (i - 1) * 3.0;
            p.drawLine(QPointF(-half[i], y), QPointF(half[i], y));
        }
    }

    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton) drag_.press(e->globalPosition());
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        if (const std::optional<QPointF> t = drag_.move(e->globalPosition()))
            panel_.resizeChanged(*t);
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton && drag_.release()) panel_.resizeEnded();
    }

private:
    FloatingPanel& panel_;
    DragTracker drag_;
};

FloatingPanel::FloatingPanel(Options options, QWidget* content, QWidget* container,
                             QSettings& userDefaults)
    : QWidget(container), options_(std::move(options)), defaults_(userDefaults),
      container_(container) {
    auto* titleBar = new FloatingPanelTitleBar(*this);
    titleBar_ = titleBar;
    closeButton_ = titleBar->closeButton();
    connect(closeButton_, &QAbstractButton::clicked, this, [this] {
        // The panel neither hides nor deletes itself; closing is up to the callback.
        if (options_.onClose) options_.onClose();
    });

    body_ = new QWidget(this);
    border_ = new PanelBorder(this);
    grip_ = new FloatingPanelResizeGrip(*this);
    auto* bodyLayout = new QVBoxLayout(body_);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    bodyLayout->setSpacing(0);
    content_ = content;
    // The layout makes the content a child of body_, so the destructor deletes it along with the
    // body.
    if (content_) bodyLayout->addWidget(content_);

    if (container_) {
        shadow_ = new PanelShadow(container_, options_.bgOpacity);
        // Needed to fit the panel again when the container changes size.
        container_->installEventFilter(this);
    }
    relayout();
    raise();
    show();
    syncShadow();
}

QColor FloatingPanel::shadowColor() { return Color::black(0.55); }

QRect FloatingPanel::shadowGeometry() const { return shadow_ ? shadow_->geometry() : QRect(); }

// As a sibling, the shadow does not move, hide or change its stacking with the panel. Each event
// that changes one of these for the panel has to call this.
void FloatingPanel::syncShadow() {
    if (!shadow_) return;
    static_cast<PanelShadow*>(shadow_.data())->follow(geometry());
    shadow_->setVisible(isVisible());
    shadow_->stackUnder(this);
}

void FloatingPanel::setTitle(const QString& title) {
    if (title == options_.title) return;
    options_.title = title;
    titleBar_->update();
}

FloatingPanel::~FloatingPanel() {
    // The content goes while the panel is still whole: its reporters'
    // departures then find nothing to update.
    reports_.clear();
    // Deleting the content emits destroyed for its reporters, and reportGone returns at once
    // because their entries are gone.
    delete body_;
    // The shadow is the container's child, so it would outlive the panel if it were not deleted
    // here.
    delete shadow_.data();
}

QSizeF FloatingPanel::clampedSize(const Options& options, const ViewState& state,
                                  QSizeF container) {
    const auto usable = [](double v, double fallback) { return std::isnan(v) ? fallback : v; };
    const double minW = std::clamp(usable(options.minSize.width(), 0.0), 0.0, kLimit);
    const double minH = std::clamp(usable(options.minSize.height(), 0.0), 0.0, kLimit);
    const QSizeF base = state.size.value_or(options.defaultSize);
    const double cw = usable(container.width(), 0.0);
    const double ch = usable(container.height(), 0.0);

    // The minimum beats the container. With a minimum of 200 and a wanted width of 900, a
    // container of 800 gives 784, but one of 150 gives 200, wider than the container. A width that
    // is not a number counts as the minimum.
    const double w = std::max(minW, std::min(usable(base.width(), minW), std::max(cw - 16, minW)));
    double h = 0;
    // Until a height has been measured, an autoFit panel uses its stored or default height.
    // Afterwards the measured height decides, and a height set with the grip has no effect.
    if (options.autoFit && state.measuredContentH > 0) {
        // The top edge never depends on the content: the panel is placed as
        // if it were its minimum height and then grows downward into the room
        // below it, scrolling its content once that runs out. A panel whose
        // top rose as rows arrived would move its buttons under the pointer.
        const double top = clampedPos(state, QSizeF(w, minH), container).y();
        const double room = ch - kMargin - top;
        h = std::max(minH, std::min(room, state.measuredContentH + kTitleBarHeight));
    } else {
        h = std::max(minH, std::min(usable(base.height(), minH), std::max(ch - 16, minH)));
    }
    return {std::min(w, kLimit), std::min(h, kLimit)};
}

QPointF FloatingPanel::clampedPos(const ViewState& state, QSizeF shown, QSizeF container) {
    // Without a position the panel is centred for its current width: 300 wide in 800 stands at
    // 250, and it stays centred as either width changes.
    const QPointF p = state.pos.value_or(
        QPointF((container.width() - shown.width()) / 2, kDefaultTop));
    const auto axis = [](double v, double room, double extent) {
        double upper = room - extent - kMargin;
        // A panel too large for the container is held at the margin, so its left and top edges,
        // and with them the title bar, stay in reach while the far side runs out of sight.
        if (!(upper > kMargin)) upper = kMargin;
        if (std::isnan(v)) return kMargin;
        return std::max(kMargin, std::min(v, upper));
    };
    return {axis(p.x(), container.width(), shown.width()),
            axis(p.y(), container.height(), shown.height())};
}

QRect FloatingPanel::shownFrame(const Options& options, const ViewState& state,
                                QSizeF container) {
    // The size comes first because the position's upper limit depends on it.
    const QSizeF s = clampedSize(options, state, container);
    const QPointF p = clampedPos(state, s, container);
    return {toPoints(p.x()), toPoints(p.y()), std::max(0, toPoints(s.width())),
            std::max(0, toPoints(s.height()))};
}

QVariantMap FloatingPanel::frameRecord(const ViewState& state, QSizeF defaultSize) {
    const QSizeF size = state.size.value_or(defaultSize);
    QVariantMap record{{QStringLiteral("w"), size.width()}, {QStringLiteral("h"), size.height()}};
    // A panel that was never moved stores no position and so is still centred next time. The size
    // is always written, so after the first gesture the default size counts as a stored one.
    if (state.pos) {
        record.insert(QStringLiteral("x"), state.pos->x());
        record.insert(QStringLiteral("y"), state.pos->y());
    }
    return record;
}

FloatingPanel::StoredFrame FloatingPanel::readFrameRecord(const QVariant& stored) {
    StoredFrame frame;
    if (stored.typeId() != QMetaType::QVariantMap && stored.typeId() != QMetaType::QVariantHash)
        return frame;
    QVariantMap record;
    if (stored.typeId() == QMetaType::QVariantMap) {
        record = stored.toMap();
    } else {
        const QVariantHash hash = stored.toHash();
        for (auto it = hash.cbegin(); it != hash.cend(); ++it) record.insert(it.key(), it.value());
    }
    const std::optional<double> x = storedNumber(record, "x");
    const std::optional<double> y = storedNumber(record, "y");
    // Position and size each count only as a complete pair, but independently of each other: a
    // record with x, w and h restores the size alone.
    if (x && y) frame.pos = QPointF(*x, *y);
    const std::optional<double> w = storedNumber(record, "w");
    const std::optional<double> h = storedNumber(record, "h");
    if (w && h) frame.size = QSizeF(*w, *h);
    return frame;
}

void FloatingPanel::reportContentHeight(const QObject* reporter, double height) {
    if (!options_.autoFit || reporter == nullptr) return;
    const auto [it, inserted] = reports_.try_emplace(reporter, height);
    if (inserted) {
        // Connected once per reporter, on its first report. The captured pointer serves only as a
        // key, since the object is already being destroyed when reportGone runs.
        connect(reporter, &QObject::destroyed, this, [this, reporter] { reportGone(reporter); });
    } else {
        it->second = height;
    }
    // Combined anew from the latest height of each reporter, so that a reporter's earlier height
    // no longer counts.
    double measured = FloatingPanelContentHeight::defaultValue;
    for (const auto& [who, h] : reports_)
        if (std::isfinite(h)) measured = FloatingPanelContentHeight::reduce(measured, h);
    // Laying out resizes the content, which may report again; an unchanged result ends that circle
    // here.
    if (measured == state_.measuredContentH) return;
    state_.measuredContentH = measured;
    relayout();
}

void FloatingPanel::reportGone(const QObject* reporter) {
    if (reports_.erase(reporter) == 0) return;
    double measured = FloatingPanelContentHeight::defaultValue;
    for (const auto& [who, h] : reports_)
        if (std::isfinite(h)) measured = FloatingPanelContentHeight::reduce(measured, h);
    state_.measuredContentH = measured;
    relayout();
}

bool FloatingPanel::eventFilter(QObject* watched, QEvent* event) {
    // The wanted position survives a narrow container: a panel 200 wide at x = 450 is pushed left
    // when the container shrinks to 500 and returns to 450 when it grows back to 800.
    if (watched == container_ && event->type() == QEvent::Resize) relayout();
    return QWidget::eventFilter(watched, event);
}

void FloatingPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Must come before relayout, so that the panel is laid out at its stored frame. On a later
    // show it changes nothing once a position or size is set.
    restoreFrame();
    relayout();
    syncShadow();
}

void FloatingPanel::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    syncShadow();
}

void FloatingPanel::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    syncShadow();
}

bool FloatingPanel::event(QEvent* event) {
    // Raised or lowered, the panel takes its shadow along.
    if (event->type() == QEvent::ZOrderChange) syncShadow();
    return QWidget::event(event);
}

void FloatingPanel::relayout() {
    if (!container_) return;
    const QRect frame = shownFrame(options_, state_, QSizeF(container_->size()));
    // Kept unrounded and updated even when the rounded frame stays the same, because the first
    // drag of a panel without a position starts from it.
    shownPos_ = clampedPos(state_, clampedSize(options_, state_, QSizeF(container_->size())),
                           QSizeF(container_->size()));
    // Listeners hear frameChanged only when the rounded frame really differs.
    if (frame == geometry()) return;
    setGeometry(frame);
    Q_EMIT frameChanged();
}

void FloatingPanel::resizeEvent(QResizeEvent*) {
    const int w = width();
    const int h = height();
    const int bar = int(kTitleBarHeight);
    titleBar_->setGeometry(0, 0, w, bar);
    body_->setGeometry(0, bar, w, std::max(0, h - bar));
    // The content is cut at the panel's lower corners.
    const QPainterPath bodyShape =
        roundedPath(QRectF(0, 0, w, std::max(0, h - bar)), false, true);
    // The mask also keeps the mouse out of the cut corners, not only the painting.
    body_->setMask(QRegion(bodyShape.toFillPolygon().toPolygon()));
    border_->setGeometry(0, 0, w, h);
    grip_->move(w - grip_->width(), h - grip_->height());
    // The border goes above the content and the grip above the border, so the grip stays visible
    // and gets its presses.
    border_->raise();
    grip_->raise();
    syncShadow();
}

void FloatingPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Color::grey(0.055, std::clamp(options_.bgOpacity, 0.0, 1.0)));
    p.drawRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
}

void FloatingPanel::restoreFrame() {
    // A frame already in use is not overwritten by the stored one.
    if (state_.pos || state_.size) return;
    const StoredFrame stored = readFrameRecord(defaults_.value(storageKey()));
    state_.pos = stored.pos;
    state_.size = stored.size;
}

void FloatingPanel::persistFrame() {
    defaults_.setValue(storageKey(), frameRecord(state_, options_.defaultSize));
}

void FloatingPanel::dragChanged(QPointF translation) {
    const QPointF origin = state_.dragOrigin.value_or(state_.pos.value_or(shownPos_));
    if (!state_.dragOrigin) state_.dragOrigin = origin;
    // The translation counts from the press, so it is added to the fixed origin and not to the
    // last position: from (100, 50), moves of (12, 0) and then (20, 5) end at (120, 55).
    state_.pos = origin + translation;
    relayout();
}

void FloatingPanel::dragEnded() {
    state_.dragOrigin.reset();
    // Written once per gesture rather than on each move.
    persistFrame();
}

void FloatingPanel::resizeChanged(QPointF translation) {
    const QSizeF origin = state_.resizeOrigin.value_or(state_.size.value_or(options_.defaultSize));
    if (!state_.resizeOrigin) state_.resizeOrigin = origin;
    // May fall below the minimum or even below zero; clampedSize limits what is shown. A panel
    // without a position is centred again at each step, so it grows on both sides.
    state_.size = QSizeF(origin.width() + translation.x(), origin.height() + translation.y());
    relayout();
}

void FloatingPanel::resizeEnded() {
    state_.resizeOrigin.reset();
    persistFrame();
}

void FloatingPanelContentHeight::report(QWidget* from, double height) {
    // The search starts at the reporter itself and stops at the nearest panel, so with nested
    // panels only the inner one is told.
    for (QWidget* w = from; w != nullptr; w = w->parentWidget()) {
        if (auto* panel = qobject_cast<FloatingPanel*>(w)) {
            panel->reportContentHeight(from, height);
            return;
        }
    }
}

void floatingPanelMeasured(QWidget* view) {
    // The view owns the measure and deletes it with itself, so the pointer is not kept.
    if (view != nullptr) new ContentMeasure(view);
}

}  // namespace velmora
