#pragma once

// The settings panel's number field: shows a setting in the number format of
// the current locale and hands the text over when an edit is committed
// (Return, or the field losing focus); typing alone writes nothing. After a
// commit it shows the setting again, so a rejected or clamped entry is
// replaced by what was stored. A refresh leaves text under edit alone. It
// shows its whole value: a long number widens the field up to twice its
// width, then sets it in a smaller size, rather than scroll its start out of
// sight. Main thread only.

#include <QLineEdit>
#include <QLocale>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace velmora {

class ConfigNumberField : public QLineEdit {
    Q_OBJECT

public:
    ConfigNumberField(std::function<QString()> show, std::function<void(const QString&)> commit,
                      int width, QWidget* parent = nullptr);

    // Shows the setting again unless the user is editing the text.
    void refresh();
    // Commits the text as Return does.
    void commit();
    // The width the text has in a field `fieldWidth` wide.
    int textRoom(int fieldWidth) const;

    // Fixed notation with the shortest digits that read back the same (the
    // default would show 10,000,000 as "1e+07").
    static QString formatReal(double value, const QLocale& locale = QLocale());
    static QString formatInt(std::int64_t value, const QLocale& locale = QLocale());
    // Only finite numbers read: the locale also reads "nan" and "inf".
    static std::optional<double> parseReal(const QString& text, const QLocale& locale = QLocale());
    // Only whole numbers of the signed 64-bit range read.
    static std::optional<std::int64_t> parseInt(const QString& text,
                                                const QLocale& locale = QLocale());
    // The smaller of x and the upper bound, then the larger of that and the lower.
    template <typename T>
    static T clamp(T x, T lower, T upper) {
        const T capped = x < upper ? x : upper;
        return capped > lower ? capped : lower;
    }

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void fitToText();

    std::function<QString()> show_;
    std::function<void(const QString&)> commit_;
    int baseWidth_ = 0;
    bool fitting_ = false;
};

}  // namespace velmora
