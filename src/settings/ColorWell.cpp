/*
 * Shows a stored colour text as a painted swatch and writes a picked colour back as text. Reading
 * and writing go through the two callbacks, so the well knows nothing of where the text is kept.
 * Painting and the dialog's starting colour both use shown_, the colour found by the last
 * refresh().
 */
#include "settings/ColorWell.h"

#include "shell/Theme.h"
#include "state/HexColor.h"

#include <QColorDialog>
#include <QMouseEvent>
#include <QPainter>

namespace velmora {

ColorWell::ColorWell(std::function<QString()> get, std::function<void(const QString&)> set,
                     QWidget* parent)
    : QWidget(parent), get_(std::move(get)), set_(std::move(set)) {
    setFixedSize(kWidth, kHeight);
    setCursor(Qt::PointingHandCursor);
    refresh();
}

QColor ColorWell::shownColor(const QString& text) {
    const HexColor::Rgb c = HexColor::rgb(text);
    return QColor::fromRgbF(float(c.r), float(c.g), float(c.b));
}

void ColorWell::refresh() {
    const QColor c = shownColor(get_ ? get_() : QString());
    // shown_ starts as an invalid QColor, which equals no valid colour, so the constructor's call
    // takes over even plain black.
    if (c == shown_) return;
    shown_ = c;
    update();
}

void ColorWell::openPicker() {
    if (picker_) {
        picker_->raise();
        picker_->activateWindow();
        return;
    }
    auto* dialog = new QColorDialog(shown_, this);
    // Qt's own dialog: the same on every desktop, and without opacity.
    dialog->setOption(QColorDialog::DontUseNativeDialog);
    dialog->setOption(QColorDialog::ShowAlphaChannel, false);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QColorDialog::colorSelected, this, [this](const QColor& picked) {
        const QColor rgb = picked.toRgb();
        if (set_) set_(HexColor::hex(rgb.redF(), rgb.greenF(), rgb.blueF()));
        // Reads the text back through get_, so the swatch shows what the setter stored.
        refresh();
    });
    // The dialog deletes itself on closing and this QPointer then turns null, so the next click
    // makes a new one.
    picker_ = dialog;
    // Modeless, like the system's colour panel: the chart stays usable.
    dialog->setModal(false);
    dialog->show();
}

void ColorWell::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(Color::grey(0.35), 1));
    p.setBrush(shown_);
    p.drawRoundedRect(r, 3, 3);
}

void ColorWell::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && isEnabled())
        openPicker();
}

}  // namespace velmora
