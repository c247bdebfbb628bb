/*
 * Paints a fixed-width pill holding one line of text and a chevron, and opens a pop-up menu below
 * it on a left press. The press goes to popUp(), which builds a fresh QMenu, lets the caller's
 * filler add the entries and keeps a guarded pointer to it, so a second call while the menu is
 * visible does nothing. Text and enabled state are read again at each paint.
 */
#include "shell/SairaMenu.h"

#include "shell/Fonts.h"
#include "shell/SymbolGlyph.h"
#include "shell/Theme.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace velmora {

namespace {

// The chevron at 8 points: the glyph's box.
constexpr double kChevronW = 7;
constexpr double kChevronH = 9;
constexpr double kGap = 4;

}  // namespace

SairaMenuLabel::SairaMenuLabel(QString text, double width, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), width_(width) {
    setFont(Font::saira(kFontSize));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::ArrowCursor);
}

void SairaMenuLabel::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    update();
}

QSize SairaMenuLabel::sizeHint() const {
    const QFontMetricsF fm(font());
    const double content = std::max(fm.height(), kChevronH);
    return {int(std::lround(width_)), int(std::ceil(content + 2 * kPadY))};
}

QRectF SairaMenuLabel::textRect() const {
    const QRectF inner = QRectF(rect()).adjusted(kPadX, kPadY, -kPadX, -kPadY);
    // A pill 120 wide leaves 120 - 16 - 7 - 4 = 93 for the text.
    return {inner.left(), inner.top(), inner.width() - kChevronW - kGap, inner.height()};
}

void SairaMenuLabel::popUp() {
    if (!isEnabled() || !fill_ || (menu_ && menu_->isVisible())) return;
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Closed is gone, even before its deferred deletion.
    connect(menu, &QMenu::aboutToHide, this, [this, menu] {
        // The comparison keeps an older menu that hides late from clearing the pointer to a newer
        // one.
        if (menu_ == menu) menu_.clear();
    });
    menu->setFont(Font::saira(kFontSize));
    fill_(*menu);
    menu_ = menu;
    menu->popup(mapToGlobal(QPoint(0, height() + 2)));
}

void SairaMenuLabel::mousePressEvent(QMouseEvent* e) {
    // The base class ignores other buttons, so the press can travel on to the parent widget.
    if (e->button() != Qt::LeftButton) return QWidget::mousePressEvent(e);
    popUp();
}

void SairaMenuLabel::changeEvent(QEvent* e) {
    if (e->type() == QEvent::EnabledChange) update();
    QWidget::changeEvent(e);
}

void SairaMenuLabel::paintEvent(QPaintEvent*) {
    ++paints_;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The platform dims a disabled menu's face.
    if (!isEnabled()) p.setOpacity(0.5);
    // Half a pixel in, so the one-pixel outline falls on whole pixels.
    const QRectF pill = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(pill, kRadius, kRadius);
    p.fillPath(shape, Color::vlmBG());
    p.setPen(QPen(Color::grey(0.18), 1));
    p.drawPath(shape);

    const QRectF inner = QRectF(rect()).adjusted(kPadX, kPadY, -kPadX, -kPadY);
    const QRectF chevron(inner.right() - kChevronW, inner.center().y() - kChevronH / 2, kChevronW,
                         kChevronH);
    SymbolGlyph::paint(p, QStringLiteral("chevron.up.chevron.down"), chevron, Color::grey(0.5));

    const QRectF textBox = textRect();
    p.setFont(font());
    p.setPen(Color::white());
    const QFontMetricsF fm(font());
    // One line, cut at the pill's text room.
    p.drawText(textBox, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               fm.elidedText(text_, Qt::ElideNone, textBox.width()));
}

}  // namespace velmora
