/*
 * Edits one number as text between a callback that supplies the stored value and one that takes
 * the typed text. Finishing an edit runs commit(), which then puts the stored value back in the
 * field. A change of text, font, style or parent leads to fitToText(), which picks width and font
 * size anew.
 */
#include "settings/ConfigNumberField.h"

#include "shell/FittedText.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetricsF>
#include <QStyle>
#include <QStyleOptionFrame>

#include <algorithm>
#include <cmath>

namespace velmora {

ConfigNumberField::ConfigNumberField(std::function<QString()> show,
                                     std::function<void(const QString&)> commit, int width,
                                     QWidget* parent)
    : QLineEdit(parent), show_(std::move(show)), commit_(std::move(commit)), baseWidth_(width) {
    setFixedWidth(width);
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    connect(this, &QLineEdit::editingFinished, this, &ConfigNumberField::commit);
    connect(this, &QLineEdit::textChanged, this, &ConfigNumberField::fitToText);
    setText(show_ ? show_() : QString());
}

// Example: a contents rectangle 54 wide leaves 54 - 4 - 1 = 49 for the text.
int ConfigNumberField::textRoom(int fieldWidth) const {
    QStyleOptionFrame opt;
    initStyleOption(&opt);
    opt.rect = QRect(0, 0, fieldWidth, std::max(height(), 1));
    // The line edit keeps 2 more points clear on either side of its text.
    return style()->subElementRect(QStyle::SE_LineEditContents, &opt, this).width() - 2 * 2 - 1;
}

void ConfigNumberField::fitToText() {
    if (fitting_) return;
    // setFont() below raises a FontChange event, and changeEvent() calls this method again; the
    // flag ends that loop.
    fitting_ = true;
    // The font the field has from the panel, not a size set here earlier.
    const QFont base = parentWidget() ? parentWidget()->font() : QApplication::font(this);
    const double need = QFontMetricsF(base).horizontalAdvance(text());
    // Starts from the base width each time, so the field narrows again after a long number. A base
    // of 58 grows in steps of 2 up to 116; only then does the font shrink.
    int w = baseWidth_;
    while (w < 2 * baseWidth_ && textRoom(w) < need) w += 2;
    if (w != width()) setFixedWidth(w);
    const QFont fitted = FittedText::fit(base, text(), textRoom(w), 0.5);
    if (fitted == base) setFont(QFont());  // back to the panel's font
    else if (fitted != font()) setFont(fitted);
    fitting_ = false;
}

void ConfigNumberField::changeEvent(QEvent* event) {
    QLineEdit::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::ParentChange ||
        event->type() == QEvent::StyleChange)
        fitToText();
}

void ConfigNumberField::showEvent(QShowEvent* event) {
    QLineEdit::showEvent(event);
    fitToText();
}

void ConfigNumberField::refresh() {
    if (hasFocus() && isModified()) return;
    const QString shown = show_ ? show_() : QString();
    if (shown != text()) setText(shown);
}

void ConfigNumberField::commit() {
    if (commit_) commit_(text());
    // What was stored, whether the text was taken, clamped or refused.
    const QString shown = show_ ? show_() : QString();
    // setText() emits textChanged but not editingFinished, so this does not commit again.
    if (shown != text()) setText(shown);
    // setText() clears this flag too, but is skipped when the text already matches. Left set, it
    // would make refresh() pass over the field while it has focus.
    setModified(false);
}

QString ConfigNumberField::formatReal(double value, const QLocale& locale) {
    return locale.toString(value, 'f', QLocale::FloatingPointShortest);
}

QString ConfigNumberField::formatInt(std::int64_t value, const QLocale& locale) {
    return locale.toString(qlonglong(value));
}

std::optional<double> ConfigNumberField::parseReal(const QString& text, const QLocale& locale) {
    bool ok = false;
    const double v = locale.toDouble(text.trimmed(), &ok);
    // Empty text fails to convert as well, so it gives no value rather than 0.
    if (!ok || !std::isfinite(v)) return std::nullopt;
    return v;
}

std::optional<std::int64_t> ConfigNumberField::parseInt(const QString& text,
                                                        const QLocale& locale) {
    bool ok = false;
    const qlonglong v = locale.toLongLong(text.trimmed(), &ok);
    if (!ok) return std::nullopt;
    return std::int64_t(v);
}

}  // namespace velmora
