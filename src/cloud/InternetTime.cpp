/*
 * Turns a timestamp's text into a UTC QDateTime: a pattern fixes its shape, QDate and QTime check
 * the ranges, and the stated zone is then taken out. A failure at any step gives no value.
 */
#include "cloud/InternetTime.h"

#include <QRegularExpression>

namespace velmora::InternetTime {

std::optional<QDateTime> parse(const QString& text) {
    static const QRegularExpression form(QStringLiteral(
        "^(\\d{4})-(\\d{2})-(\\d{2})T(\\d{2}):(\\d{2}):(\\d{2})(?:\\.(\\d+))?"
        "(?:(Z)|([+-])(\\d{2}):(\\d{2}))$"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch()) return std::nullopt;
    const auto number = [&m](int group) { return m.capturedView(group).toInt(); };

    const QDate date(number(1), number(2), number(3));
    // Milliseconds from the first three digits of the fraction; the rest is
    // finer than a QDateTime holds.
    const QString fraction = QString(m.captured(7) + QStringLiteral("000")).left(3);
    // A fraction of ".5" is padded to "5000" and cut to "500", so 500 ms.
    const QTime time(number(4), number(5), number(6), fraction.toInt());
    if (!date.isValid() || !time.isValid()) return std::nullopt;

    int offsetSec = 0;
    if (m.capturedLength(8) == 0) {
        const int hours = number(10);
        const int minutes = number(11);
        if (hours > 23 || minutes > 59) return std::nullopt;
        offsetSec = (hours * 60 + minutes) * 60;
        if (m.capturedView(9) == u"-") offsetSec = -offsetSec;
    }
    // The offset is subtracted because it says how far the text runs ahead of UTC: 12:00 with
    // "+02:00" gives 7200 s and so 10:00.
    const QDateTime at = QDateTime(date, time, Qt::UTC).addSecs(-offsetSec);
    if (!at.isValid()) return std::nullopt;
    return at;
}

}  // namespace velmora::InternetTime
