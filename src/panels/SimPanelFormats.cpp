// The simulator panel's colours, texts and ticket rules.

#include "panels/SimPanel.h"

#include "shell/NumberFormat.h"
#include "shell/Theme.h"

#include <QDateTime>
#include <QLabel>
#include <QLocale>
#include <QRegularExpression>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

namespace velmora {

QColor SimPanel::teal() { return QColor::fromRgbF(0.149f, 0.651f, 0.604f); }
QColor SimPanel::red() { return QColor::fromRgbF(0.937f, 0.325f, 0.314f); }
QColor SimPanel::gray() { return Color::grey(0.53); }

QString SimPanel::num(double value) { return NumberFormat::twoDecimals(value); }

// The unit is chosen from the unrounded value and the rounding comes after: 45 gives "45s", 600
// gives "10m", 5400 gives "1.5h", while 59.7 still takes the first branch and reads "60s".
// Negative durations also stay in seconds.
QString SimPanel::dur(double seconds) {
    if (seconds < 60) return QString::asprintf("%.0fs", seconds);
    if (seconds < 3600) return QString::asprintf("%.0fm", seconds / 60);
    return QString::asprintf("%.1fh", seconds / 3600);
}

namespace {

QString clockText(SimEngine::Date date, const QString& format) {
    // Engine dates count from 2001, so the offset moves them to the Unix epoch that QDateTime
    // expects.
    const double ms = (date + SimEngine::kEpochTo2001) * 1000.0;
    // Beyond the calendar QDateTime can hold there is no clock time to show.
    if (!std::isfinite(ms) || std::fabs(ms) > 1e17) return QString();
    // The check above also keeps the value within qint64, where the cast is defined. Flooring
    // keeps a time from showing the next minute or second early, before 1970 too.
    return QDateTime::fromMSecsSinceEpoch(qint64(std::floor(ms))).toString(format);
}

}  // namespace

QString SimPanel::hhmm(SimEngine::Date date) { return clockText(date, QStringLiteral("HH:mm")); }
QString SimPanel::hhmmss(SimEngine::Date date) { return clockText(date, QStringLiteral("HH:mm:ss")); }

QString SimPanel::money(double value) { return QStringLiteral("$") + num(value); }

// Judged on the rounded text, not on the value, so that the sign shown by signedMoney and the
// colour from signColor cannot disagree for tiny losses such as -0.001.
bool SimPanel::negative(double value) { return num(value).startsWith(u'-'); }

QString SimPanel::signedMoney(double value) {
    const QString text = num(value);
    return text.startsWith(u'-') ? text : QStringLiteral("+") + text;
}

QLabel* SimPanel::makeLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // Without this QLabel would guess the format and could render text that looks like markup.
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, color);
    label->setPalette(pal);
    return label;
}

QColor SimPanel::signColor(double value) { return negative(value) ? red() : teal(); }

double SimPanel::tickRounded(const QString& sym, double value) {
    const std::optional<SimEngine::Spec> spec = SimEngine::spec(sym);
    // An unknown contract or a tick value that is not positive falls back to 5, which also keeps
    // the division below from dividing by zero.
    const double tickValue = spec && spec->tickValue > 0 ? spec->tickValue : 5.0;
    // With a tick value of 5, 12 becomes 10, 12.5 becomes 15 and -12.5 becomes -15.
    return tickValue * std::round(value / tickValue);
}

namespace {

// A price field's text with "," read as ".", when it has the form of one
// POSIX number: sign, digits with an optional point, optional exponent.
std::optional<QString> posixNumber(const QString& text) {
    static const QRegularExpression posix(
        QStringLiteral("^[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][+-]?[0-9]+)?$"));
    QString t = text;
    // Every comma becomes a point, so "21345,25" passes and "1,234.5" fails with two points, but
    // "1,234" is read as 1.234. Spaces are not trimmed and fail the pattern.
    t.replace(u',', u'.');
    if (!posix.match(t).hasMatch()) return std::nullopt;
    return t;
}

// What the user typed, short enough for one line of the ticket.
QString quoted(const QString& text) {
    constexpr qsizetype kLongest = 24;
    const QString shown =
        text.size() > kLongest ? QString(text.left(kLongest - 1) + QStringLiteral("…")) : text;
    return QStringLiteral("\"") + shown + QStringLiteral("\"");
}

}  // namespace

std::optional<double> SimPanel::readPrice(const QString& text) {
    const std::optional<QString> t = posixNumber(text);
    if (!t) return std::nullopt;
    std::string s = t->toStdString();
    // from_chars takes no plus sign.
    if (!s.empty() && s.front() == '+') s.erase(0, 1);
    double value = 0;
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    // The whole text must be consumed; a number too large for a double, such as 1e999, comes back
    // as an error.
    if (error != std::errc() || end != s.data() + s.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

QString SimPanel::priceProblem(const QString& name, const QString& text) {
    if (text.isEmpty()) return QStringLiteral("Enter a ") + name + QStringLiteral(".");
    const std::optional<double> price = readPrice(text);
    if (!price) {
        // The form of a number that no double holds: 1e999.
        if (posixNumber(text))
            return QStringLiteral("The ") + name + QStringLiteral(" ") + quoted(text) +
                   QStringLiteral(" is out of range.");
        return QStringLiteral("The ") + name + QStringLiteral(" ") + quoted(text) +
               QStringLiteral(" is not a number like 21345.25.");
    }
    // readPrice accepts zero and negative numbers, so the lower bound is enforced here.
    if (!(*price > 0)) return QStringLiteral("The ") + name + QStringLiteral(" must be above 0.");
    return QString();
}

std::optional<int> SimPanel::readDistance(const QString& text) {
    bool ok = false;
    // Parsed as 64 bits so that a number too big for int is still compared with the limit before
    // it is narrowed.
    const qlonglong value = QLocale().toLongLong(text.trimmed(), &ok);
    if (!ok || value > kMaxDistance || value < -kMaxDistance) return std::nullopt;
    return int(value);
}

QString SimPanel::distanceProblem(const QString& name, const QString& text, int kept) {
    bool whole = false;
    // Parses again as readDistance does, to tell a number past the limit from text that is no
    // number. One too large even for 64 bits gets the second wording.
    QLocale().toLongLong(text.trimmed(), &whole);
    const QString why = whole
                            ? QStringLiteral(" is beyond \u00b1") + QLocale().toString(kMaxDistance)
                            : QStringLiteral(" is not a usable whole number");
    return QStringLiteral("The ") + name + QStringLiteral(" ") + quoted(text) + why +
           QStringLiteral("; it stays ") + QLocale().toString(kept) + QStringLiteral(".");
}

int SimPanel::toTicks(int distance, bool useTicks, double tick) {
    // A tick that is zero, negative or NaN cannot convert points, so the distance passes through
    // unchanged.
    if (useTicks || !(tick > 0)) return distance;
    const double ticks = std::round(double(distance) / tick);
    if (!std::isfinite(ticks)) return distance;
    // 10 points at a tick of 0.25 give 40 ticks. Clamping must precede the cast, because a very
    // small tick can push the quotient beyond int.
    return int(std::clamp(ticks, -kMaxTicks, kMaxTicks));
}

}  // namespace velmora
