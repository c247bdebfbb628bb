#include "settings/ConfigNumberField.h"

#include <cmath>

namespace velmora {

ConfigNumberField::ConfigNumberField(std::function<QString()> show,
                                     std::function<void(const QString&)> commit, int width,
                                     QWidget* parent)
    : QLineEdit(parent), show_(std::move(show)), commit_(std::move(commit)) {
    setFixedWidth(width);
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    connect(this, &QLineEdit::editingFinished, this, &ConfigNumberField::commit);
    setText(show_ ? show_() : QString());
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
    if (shown != text()) setText(shown);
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
