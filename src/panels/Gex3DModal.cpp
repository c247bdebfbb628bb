/*
 * Shows the 3D view as a centred card over a dimmed pane, with a header above the scene and a
 * mouse-transparent frame on top of both. Model signals refresh the scene's data and the chip,
 * while the scene reports its read-out through a callback and the frame paints it. Showing and
 * hiding switch the model's 3D feed on and off through setActive, which passes on changes only.
 * The close button and a click on the dimmer both end in requestClose, which asks the host to
 * close and hides nothing itself.
 */
#include "panels/Gex3DModal.h"

#include "shell/Fonts.h"
#include "shell/Theme.h"
#include "state/AppModel.h"

#include <QAbstractButton>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QShowEvent>
#include <QWheelEvent>

#include <cmath>

namespace velmora {

namespace {

const QColor kCardBackground = QColor::fromRgbF(0.051f, 0.059f, 0.071f, 0.8f);
const QColor kHeaderBackground = QColor::fromRgbF(0.04f, 0.045f, 0.055f);
const QColor kRotateOn = QColor::fromRgbF(0.086f, 0.878f, 0.478f);
constexpr double kDimmer = 0.12;

QColor grey() {
    return Color::systemGray();
}

// Rounded up, so a text 41.2 wide gets 42 pixels and its last glyph is not cut.
QSize ceilSize(double w, double h) {
    return QSize(int(std::ceil(w)), int(std::ceil(h)));
}

// "Vel" light and white, "mora" semibold and green, then " 3D" light and
// grey, on one baseline.
class Wordmark : public QWidget {
public:
    explicit Wordmark(QWidget* parent) : QWidget(parent) {
        // Fixed in both directions, so the layout gives the widget exactly its sizeHint.
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    // Measures the same three texts in the same two weights that paintEvent draws; a change to one
    // must be made in the other.
    QSize sizeHint() const override {
        const QFontMetricsF light(Font::saira(kSize, Font::Weight::light));
        const QFontMetricsF bold(Font::saira(kSize, Font::Weight::semibold));
        return ceilSize(light.horizontalAdvance(kVel()) + bold.horizontalAdvance(kMora()) +
                            light.horizontalAdvance(k3D()),
                        std::max(light.height(), bold.height()));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::TextAntialiasing);
        const QFont light = Font::saira(kSize, Font::Weight::light);
        const QFont bold = Font::saira(kSize, Font::Weight::semibold);
        const QFontMetricsF lm(light), bm(bold);
        // The larger ascent serves both weights, so neither is cut at the top and all three parts
        // share a line.
        const double baseline = std::max(lm.ascent(), bm.ascent());
        double x = 0;
        p.setFont(light);
        p.setPen(Color::white());
        p.drawText(QPointF(x, baseline), kVel());
        // Each part starts where the previous one's advance ends; the gap before "3D" is the space
        // inside its own text.
        x += lm.horizontalAdvance(kVel());
        p.setFont(bold);
        p.setPen(Color::vlmGreen());
        p.drawText(QPointF(x, baseline), kMora());
        x += bm.horizontalAdvance(kMora());
        p.setFont(light);
        p.setPen(grey());
        p.drawText(QPointF(x, baseline), k3D());
    }

private:
    static constexpr double kSize = 15;
    static QString kVel() { return QStringLiteral("Vel"); }
    static QString kMora() { return QStringLiteral("mora"); }
    static QString k3D() { return QStringLiteral(" 3D"); }
};

// The levels channel's name on a faint rounded plate.
class Chip : public QWidget {
public:
    explicit Chip(QWidget* parent) : QWidget(parent) {
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    void setText(const QString& text) {
        if (text == text_) return;
        text_ = text;
        // The width follows from the text, so the layout must ask for sizeHint again as well as
        // repaint.
        updateGeometry();
        update();
    }
    const QString& text() const { return text_; }

    QSize sizeHint() const override {
        const QFontMetricsF fm(Font::saira(12));
        // 8 pixels on the left and right, 2 above and below; paintEvent starts the text at the
        // matching (8, 2 + ascent).
        return ceilSize(fm.horizontalAdvance(text_) + 16, fm.height() + 4);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Color::grey(0.1));
        p.drawRoundedRect(QRectF(rect()), 4, 4);
        p.setFont(Font::saira(12));
        p.setPen(grey());
        const QFontMetricsF fm(p.font());
        p.drawText(QPointF(8, 2 + fm.ascent()), text_);
    }

private:
    QString text_;
};

// A borderless button that is just its text.
class TextButton : public QAbstractButton {
public:
    explicit TextButton(QWidget* parent) : QAbstractButton(parent) {
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        setCursor(Qt::PointingHandCursor);
        // A click does not take the keyboard focus from the widget that holds it.
        setFocusPolicy(Qt::NoFocus);
    }

    void setColour(const QColor& c) {
        colour_ = c;
        update();
    }
    const QColor& colour() const { return colour_; }

    QSize sizeHint() const override {
        const QFontMetricsF fm(Font::saira(12));
        return ceilSize(fm.horizontalAdvance(text()), fm.height());
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::TextAntialiasing);
        p.setFont(Font::saira(12));
        p.setPen(colour_);
        p.drawText(QPointF(0, QFontMetricsF(p.font()).ascent()), text());
    }

private:
    QColor colour_ = grey();
};

// The "xmark" symbol: two crossed strokes in a square of the text size.
class CloseButton : public QAbstractButton {
public:
    explicit CloseButton(QWidget* parent) : QAbstractButton(parent) {
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
    }

    QSize sizeHint() const override { return QSize(kSize, kSize); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPen pen(grey(), 1.5);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        // In a 13 pixel square the strokes run from 2.5 to 10.5, which leaves room for the pen's
        // half width and its round caps.
        const double inset = 2.5;
        const QRectF box = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
        p.drawLine(box.topLeft(), box.bottomRight());
        p.drawLine(box.topRight(), box.bottomLeft());
    }

private:
    static constexpr int kSize = 13;
};

// The background, the header, the scene's corners and the outline all use this path, so their
// rounding agrees.
QPainterPath cardPath(const QRectF& card) {
    QPainterPath path;
    path.addRoundedRect(card, Gex3DModal::kCornerRadius, Gex3DModal::kCornerRadius);
    return path;
}

}  // namespace

// ---- Header ------------------------------------------------------------------

class Gex3DModal::Header : public QWidget {
public:
    explicit Header(QWidget* parent) : QWidget(parent) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(14, 9, 14, 9);
        row->setSpacing(10);
        row->addWidget(new Wordmark(this), 0, Qt::AlignVCenter);
        chip = new Chip(this);
        row->addWidget(chip, 0, Qt::AlignVCenter);
        // The stretch takes the spare width, which keeps the wordmark and chip on the left and the
        // two buttons on the right.
        row->addStretch(1);
        rotate = new TextButton(this);
        row->addWidget(rotate, 0, Qt::AlignVCenter);
        close = new CloseButton(this);
        row->addWidget(close, 0, Qt::AlignVCenter);
    }

    Chip* chip = nullptr;
    TextButton* rotate = nullptr;
    CloseButton* close = nullptr;

protected:
    void paintEvent(QPaintEvent*) override {
        // The card's rounded top corners cut the header's background.
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(kHeaderBackground);
        // The path is two radii taller than the header and clipped to it, so the top corners are
        // rounded while the lower rounding falls outside and the bottom edge stays straight.
        const QRectF card(QPointF(0, 0), QSizeF(width(), height() + 2 * kCornerRadius));
        p.setClipRect(rect());
        p.drawPath(cardPath(card));
    }
};

// ---- Frame -------------------------------------------------------------------

// Over the whole card and transparent to the mouse: the read-out, the loading
// text, and the card's outline. The scene is an opaque GL surface with square
// corners; the frame paints the backdrop back into the two corners that the
// card's rounding cuts away.
class Gex3DModal::Frame : public QWidget {
public:
    explicit Frame(Gex3DModal* modal) : QWidget(modal), modal_(modal) {
        // The frame covers the whole card, so without this it would take the presses and drags
        // meant for the scene and the header's buttons.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }

    // Shared by the painting and Gex3DModal::tooltipRect, so the reported box is the painted one.
    // It works in whichever coordinates `scene` is given in.
    static QRect tooltipBox(const QRect& scene, const QString& text) {
        const QFontMetricsF fm(Font::saira(12));
        const QSize size = ceilSize(fm.horizontalAdvance(text) + 16, fm.height() + 8);
        // QRect::bottom() is one less than top plus height, hence the + 1: a scene from 100 with
        // height 400 ends at 500, and a box 25 high then starts at 465, 10 above the end.
        return QRect(QPoint(scene.left() + 10, scene.bottom() + 1 - 10 - size.height()), size);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        const QRectF card(rect());
        // The scene's geometry is in the modal's coordinates, the painter's in the frame's: a
        // frame at (50, 40) and a scene at (50, 72) give (0, 32).
        const QRect scene = modal_->scene_->geometry().translated(-geometry().topLeft());

        // Backdrop into the scene's cut-away corners: the pane under the dimmer.
        QPainterPath outside;
        outside.addRect(QRectF(scene));
        outside = outside.subtracted(cardPath(card));
        p.setPen(Qt::NoPen);
        p.fillPath(outside, Color::vlmBG());
        // The same strength as in Gex3DModal::paintEvent; a different one would make the corners
        // stand out from the dimmed pane around them.
        p.fillPath(outside, Color::black(kDimmer));

        if (modal_->tooltip_) {
            const QRect box = tooltipBox(scene, *modal_->tooltip_);
            p.setBrush(Color::black(0.75));
            p.drawRoundedRect(QRectF(box), 4, 4);
            p.setFont(Font::saira(12));
            p.setPen(Color::white());
            p.drawText(QPointF(box.left() + 8, box.top() + 4 + QFontMetricsF(p.font()).ascent()),
                       *modal_->tooltip_);
        }
        // Painted here because the scene's surface would cover anything the modal itself painted
        // in that place.
        if (modal_->loading()) {
            p.setFont(Font::saira(13));
            p.setPen(grey());
            p.drawText(QRectF(scene), Qt::AlignCenter, QStringLiteral("Loading GEX 3D\u2026"));
        }

        QPen outline(Color::grey(0.18), 1);
        p.setPen(outline);
        p.setBrush(Qt::NoBrush);
        // Moved in by half a pixel, so the 1 pixel pen falls on whole pixels and stays inside the
        // widget.
        p.drawPath(cardPath(card.adjusted(0.5, 0.5, -0.5, -0.5)));
    }

private:
    Gex3DModal* modal_;
};

// ---- Modal -------------------------------------------------------------------

Gex3DModal::Gex3DModal(AppModel& model, std::function<void(bool)> setOpen, QWidget* parent)
    : Gex3DModal(model, std::move(setOpen), Options{}, parent) {}

Gex3DModal::Gex3DModal(AppModel& model, std::function<void(bool)> setOpen, Options options,
                       QWidget* parent)
    : QWidget(parent), model_(&model), setOpen_(std::move(setOpen)) {
    setAttribute(Qt::WA_NoSystemBackground);
    header_ = new Header(this);
    rotate_ = header_->rotate;
    close_ = header_->close;
    scene_ = new Gex3DSceneView(options.scene, this);
    frame_ = new Frame(this);
    // Must stay above the header and the scene, since it paints over both.
    frame_->raise();

    scene_->onTooltip = [this](const std::optional<QString>& text) { setTooltip(text); };
    // The modal is the context object of these connections, so they end with it.
    connect(rotate_, &QAbstractButton::clicked, this, [this] { setAutoRotate(!autoRotate_); });
    connect(close_, &QAbstractButton::clicked, this, &Gex3DModal::requestClose);
    connect(&model, &AppModel::gex3DChanged, this, &Gex3DModal::refreshSurface);
    connect(&model, &AppModel::chartChanged, this, &Gex3DModal::refreshChip);

    // The signals tell only of later changes, so the present state is fetched once here. This has
    // to follow the creation of the header, the scene and the frame, which these calls use.
    setAutoRotate(false);
    refreshChip();
    refreshSurface();
}

// After an ordinary hide setActive finds nothing to change, so the model is not told twice.
Gex3DModal::~Gex3DModal() {
    // Deleted while shown: the host's flag went off without a hide first.
    setActive(false);
}

QString Gex3DModal::chipText(const QString& levelsChannel) {
    QString text = levelsChannel;
    // Removes every occurrence, not just a leading one: "derived:abc" becomes "abc". It edits in
    // place, hence the copy.
    return text.remove(QStringLiteral("derived:"));
}

QRect Gex3DModal::chipRect() const {
    // The chip's own position is relative to the header, so its origin is mapped up to the modal.
    return QRect(header_->chip->mapTo(this, QPoint()), header_->chip->size());
}

QString Gex3DModal::chip() const {
    return header_->chip->text();
}

bool Gex3DModal::loading() const {
    // A model that has gone away counts as loading too.
    return !model_ || !model_->gex3D();
}

QRect Gex3DModal::cardRect() const {
    // Worked out in doubles and rounded once at the end, so the margins on opposite sides differ
    // by a pixel at most.
    const double w = width() * kCardFraction, h = height() * kCardFraction;
    return QRectF((width() - w) / 2, (height() - h) / 2, w, h).toRect();
}

QRect Gex3DModal::sceneRect() const {
    return scene_->geometry();
}

std::optional<QRect> Gex3DModal::tooltipRect() const {
    if (!tooltip_) return std::nullopt;
    return Frame::tooltipBox(sceneRect(), *tooltip_);
}

void Gex3DModal::layoutCard() {
    const QRect card = cardRect();
    // Limited to the card's height, so a very small window leaves the scene a height of zero and
    // not a negative one.
    const int headerHeight = std::min(header_->sizeHint().height(), card.height());
    header_->setGeometry(card.left(), card.top(), card.width(), headerHeight);
    scene_->setGeometry(card.left(), card.top() + headerHeight, card.width(),
                        card.height() - headerHeight);
    frame_->setGeometry(card);
}

void Gex3DModal::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    layoutCard();
}

void Gex3DModal::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The dimmer covers the card's area too; the translucent card background is then laid over it.
    p.fillRect(rect(), Color::black(kDimmer));
    p.setPen(Qt::NoPen);
    p.setBrush(kCardBackground);
    p.drawPath(cardPath(QRectF(cardRect())));
}

void Gex3DModal::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    if (e->spontaneous()) return;  // the window coming back, not the view opening
    // Each opening starts without rotation and without the last read-out. The card is laid out
    // before the model is told that the view is active.
    setAutoRotate(false);
    setTooltip(std::nullopt);
    layoutCard();
    setActive(true);
}

void Gex3DModal::hideEvent(QHideEvent* e) {
    QWidget::hideEvent(e);
    // Minimising the window hides the view spontaneously; the model stays active then, matching
    // the early return in showEvent.
    if (e->spontaneous()) return;
    setActive(false);
}

void Gex3DModal::setActive(bool active) {
    // Show, hide and the destructor may each ask for the state already set; only a real change
    // reaches the model.
    if (active == active_) return;
    active_ = active;
    // Held weakly: a pane closed first is left alone.
    if (model_) model_->setGex3DActive(active);
}

void Gex3DModal::mousePressEvent(QMouseEvent* e) {
    // Presses on the card (its header, its background) arrive here too and
    // must not close it.
    pressOnDimmer_ = e->button() == Qt::LeftButton && !cardRect().contains(e->position().toPoint());
    e->accept();
}

void Gex3DModal::mouseReleaseEvent(QMouseEvent* e) {
    // Press and release must both lie on the dimmer, so a drag that starts or ends on the card
    // does not close it. The test against rect() is needed because a release outside the widget
    // still arrives here while the button is held.
    const bool click = pressOnDimmer_ && e->button() == Qt::LeftButton &&
                       rect().contains(e->position().toPoint()) &&
                       !cardRect().contains(e->position().toPoint());
    pressOnDimmer_ = false;
    e->accept();
    // Comes last, once the flag and the event are dealt with, because it runs the host's own code.
    if (click) requestClose();
}

void Gex3DModal::wheelEvent(QWheelEvent* e) {
    e->accept();  // the pane under the modal does not scroll
}

void Gex3DModal::requestClose() {
    // Calling an empty std::function would throw, so a host may leave it out and rely on the
    // signal.
    if (setOpen_) setOpen_(false);
    Q_EMIT closeRequested();
}

void Gex3DModal::refreshSurface() {
    // Without a model or a surface the scene is given nullopt, which replaces the data it was
    // given before.
    scene_->setData(model_ ? model_->gex3D() : std::nullopt);
    // The loading text is painted by the frame, so it appears or goes only when the frame
    // repaints.
    frame_->update();
}

void Gex3DModal::refreshChip() {
    header_->chip->setText(chipText(model_ ? model_->levelsChannel() : QString()));
}

void Gex3DModal::setAutoRotate(bool on) {
    autoRotate_ = on;
    // The cast holds because rotate_ is set once, in the constructor, from the header's
    // TextButton.
    auto* button = static_cast<TextButton*>(rotate_);
    button->setText(on ? QStringLiteral("Rotate \u2713") : QStringLiteral("Rotate"));
    button->setColour(on ? kRotateOn : grey());
    button->updateGeometry();
    scene_->setAutoRotate(on);
}

void Gex3DModal::setTooltip(const std::optional<QString>& text) {
    // Compared before the new text is stored; the same text reported again costs no repaint.
    const bool changed = text != tooltip_;
    tooltip_ = text;
    if (changed) frame_->update();
}

}  // namespace velmora
