/*
 * Turns relay text and JSON into what the pane shows or logs: channel names into futures roots,
 * expiration dates into labels and a filtered menu list, payloads into one line. The functions
 * share only constant tables, so they can be called in any order. Both expiration labels go
 * through parseDate and weekdaysToExpiry, while computeFutureExps compares the date texts
 * directly. Input that cannot be read gives an empty value or, for a label, comes back unchanged.
 */
#include "state/AppModelHelpers.h"

#include "feed/LenientNumber.h"
#include "feed/SessionTime.h"
#include "state/OverlaySeries.h"

#include <QDate>

#include <algorithm>
#include <string>
#include <vector>

namespace velmora {

namespace {

// Looked up by name once, on first use; the language makes that first initialization thread-safe.
const QTimeZone& newYork() {
    static const QTimeZone zone("America/New_York");
    return zone;
}

// The futures month codes, F for January to Z for December, upper case only.
bool isMonthCode(QChar c) {
    return QStringView(u"FGHJKMNQUVXZ").contains(c);
}

// ASCII digits only: QChar::isDigit also accepts other scripts, whose code minus u'0' would be no
// digit value in parseDate.
bool isDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}

// "yyyy-MM-dd" (month and day may have one digit); no value for anything
// else, including dates that do not exist.
std::optional<QDate> parseDate(QStringView text) {
    const auto parts = text.split(u'-');
    if (parts.size() != 3) return std::nullopt;
    // Gives -1 for a wrong length or a non-digit, which no real part can equal. With at most four
    // digits the int cannot overflow.
    auto number = [](QStringView part, qsizetype minLen, qsizetype maxLen) -> int {
        if (part.size() < minLen || part.size() > maxLen) return -1;
        int v = 0;
        for (QChar c : part) {
            if (!isDigit(c)) return -1;
            v = v * 10 + (c.unicode() - u'0');
        }
        return v;
    };
    const int y = number(parts[0], 4, 4);
    const int m = number(parts[1], 1, 2);
    const int d = number(parts[2], 1, 2);
    if (y < 0 || m < 0 || d < 0 || !QDate::isValid(y, m, d)) return std::nullopt;
    return QDate(y, m, d);
}

// Monday-to-Friday days with Julian day number up to and including j,
// counted from Julian day 0 (a Monday).
std::int64_t weekdaysThrough(std::int64_t j) {
    const std::int64_t weeks = SessionTime::floorDiv(j, 7);
    const std::int64_t rest = SessionTime::floorMod(j, 7);  // 0 = Monday
    // The started week adds at most 5, so a weekend adds nothing: day 4 (Friday) and day 5
    // (Saturday) both give 5, day 7 (Monday) gives 5 + 1 = 6.
    return weeks * 5 + std::min<std::int64_t>(rest + 1, 5);
}

// Monday-to-Friday days after today up to and including the target day;
// 0 when the target is today or earlier. Holidays are not known.
std::int64_t weekdaysToExpiry(QDate today, QDate target) {
    if (target <= today) return 0;
    // Subtracting two running counts avoids a walk over the days. From a Friday or a Saturday to
    // the next Monday the result is 1.
    return weekdaysThrough(target.toJulianDay()) - weekdaysThrough(today.toJulianDay());
}

// Zero-padded, so that text order is date order; computeFutureExps depends on this.
QString dateText(QDate d) {
    return QString::asprintf("%04d-%02d-%02d", d.year(), d.month(), d.day());
}

QString num(std::int64_t v) {
    return QString::number(static_cast<qlonglong>(v));
}

}  // namespace

// The table is static, so the returned span stays valid after the call.
std::span<const AppModelHelpers::Instrument> AppModelHelpers::instruments() {
    static const Instrument table[] = {
        {QStringLiteral("NQ"), QStringLiteral("NQM6"), QStringLiteral("QQQ")},
        {QStringLiteral("ES"), QStringLiteral("ESM6"), QStringLiteral("SPY")},
        {QStringLiteral("RTY"), QStringLiteral("RTYM6"), QStringLiteral("IWM")},
        {QStringLiteral("YM"), QStringLiteral("YMM6"), QStringLiteral("DIA")},
        {QStringLiteral("GC"), QStringLiteral("GCQ6"), QStringLiteral("GLD")},
        {QStringLiteral("CL"), QStringLiteral("CLN6"), QStringLiteral("USO")},
    };
    return table;
}

// futuresRoot recognizes only the roots listed here; one added to instruments() alone would not be
// found from a channel.
const QStringList& AppModelHelpers::futuresRoots() {
    static const QStringList roots{QStringLiteral("NQ"),  QStringLiteral("ES"),
                                   QStringLiteral("RTY"), QStringLiteral("YM"),
                                   QStringLiteral("GC"),  QStringLiteral("CL")};
    return roots;
}

QString AppModelHelpers::futuresRoot(QStringView channel) {
    const QStringView prefix = u"futures:";
    if (!channel.startsWith(prefix)) return {};
    const QStringView contract = channel.mid(prefix.size());
    // A month code and one to four digits at the very end: "NQM6", "RTYZ2025".
    qsizetype digits = 0;
    while (digits < contract.size() && isDigit(contract[contract.size() - 1 - digits])) ++digits;
    // Without a month code and year the whole contract is compared, so "futures:NQ" works too.
    // "NQM6" has one digit after M and leaves "NQ"; "NQM6:1m" ends in a letter, stays whole and
    // matches no root.
    QStringView candidate = contract;
    if (digits >= 1 && digits <= 4 && contract.size() > digits &&
        isMonthCode(contract[contract.size() - 1 - digits]))
        candidate = contract.left(contract.size() - 1 - digits);
    for (const QString& root : futuresRoots())
        if (candidate == root) return root;
    return {};
}

// Only NQ and ES look at the source, and any source but their ETF, an empty one included, takes
// the second figure. An unknown root gets the last line's default.
double AppModelHelpers::hfScaleFor(QStringView root, QStringView source) {
    if (root == u"NQ") return source == u"QQQ" ? 2e-7 : 1.5e-6;
    if (root == u"ES") return source == u"SPY" ? 2e-7 : 2.5e-7;
    if (root == u"RTY") return 5e-7;
    if (root == u"YM") return 1e-4;
    if (root == u"GC") return 4e-6;
    if (root == u"CL") return 5e-6;
    return 2e-7;
}

std::optional<AppModelHelpers::Pair> AppModelHelpers::pairedInstrument(QStringView root) {
    QStringView partner;
    if (root == u"NQ")
        partner = u"ES";
    else if (root == u"ES")
        partner = u"NQ";
    else
        return std::nullopt;
    // The contract is read from the table, so the pair follows when the table's contract changes.
    for (const Instrument& in : instruments())
        if (in.root == partner) return Pair{in.root, in.contract};
    return std::nullopt;
}

int AppModelHelpers::sessionHHMM(QStringView chartChannel, std::int64_t configuredStart) {
    // HHMM is hours times 100 plus minutes, so 930 means 09:30. The configured start is not
    // consulted for a stock.
    if (chartChannel.startsWith(u"stocks:")) return 930;
    return OverlaySeries::validSessionHHMM(configuredStart, 1800);
}

std::optional<double> AppModelHelpers::dbl(simdjson::dom::element value) {
    return lenientNumber(value);
}

std::optional<double> AppModelHelpers::dbl(
    simdjson::simdjson_result<simdjson::dom::element> value) {
    return lenientNumber(value);
}

std::optional<double> AppModelHelpers::dbl(const JsonRef& value) {
    // An empty reference must be caught before it is dereferenced below.
    if (!value) return std::nullopt;
    return lenientNumber(*value);
}

std::optional<std::int64_t> AppModelHelpers::intv(simdjson::dom::element value) {
    return lenientInteger(value);
}

std::optional<std::int64_t> AppModelHelpers::intv(
    simdjson::simdjson_result<simdjson::dom::element> value) {
    return lenientInteger(value);
}

std::optional<std::int64_t> AppModelHelpers::intv(const JsonRef& value) {
    if (!value) return std::nullopt;
    return lenientInteger(*value);
}

HfCandle AppModelHelpers::hfCandle(simdjson::dom::element object) {
    HfCandle bar;
    simdjson::dom::object o;
    // A value that is no object gives the bar as constructed. Below, each price is read on its
    // own, so a bar can come back partly filled.
    if (object.get(o) != simdjson::SUCCESS) return bar;
    bar.o = lenientNumber(o["o"]);
    bar.h = lenientNumber(o["h"]);
    bar.l = lenientNumber(o["l"]);
    bar.c = lenientNumber(o["c"]);
    return bar;
}

QString AppModelHelpers::expLabel(QStringView expiration, const QDateTime& now) {
    const auto target = parseDate(expiration);
    if (!target) return expiration.toString();
    // The date must be New York's: at 02:00 UTC on a Tuesday it is still Monday there, and a
    // Friday expiration is 4 days off, not 3.
    const QDate today = now.toTimeZone(newYork()).date();
    return num(target->month()) % u'/' % num(target->day()) % QStringLiteral(" (") %
           num(weekdaysToExpiry(today, *target)) % QStringLiteral("DTE)");
}

QString AppModelHelpers::expDteLabel(QStringView expiration, const QDateTime& now,
                                     const QTimeZone& zone) {
    static const char16_t* const kWeekdays[] = {u"Mon", u"Tue", u"Wed", u"Thu",
                                                u"Fri", u"Sat", u"Sun"};
    const auto target = parseDate(expiration);
    if (!target) return expiration.toString();
    // The zone decides only which day is today; the expiration is a plain date. While two zones
    // are on different dates, this label and expLabel can differ by one.
    const QDate today = now.toTimeZone(zone).date();
    return num(weekdaysToExpiry(today, *target)) % QStringLiteral("DTE ") %
           QStringView(kWeekdays[target->dayOfWeek() - 1]) % u' ' % num(target->month()) % u'/' %
           num(target->day());
}

QStringList AppModelHelpers::computeFutureExps(const QStringList& expirations,
                                               const QDateTime& now) {
    if (expirations.isEmpty()) return {};
    const QDateTime ny = now.toTimeZone(newYork());
    QDate today = ny.date();
    // From 20:00 New York the day's expirations have settled.
    if (ny.time().hour() >= 20) today = today.addDays(1);
    // Sunday looks at the week ahead; Saturday still at the week just ended.
    const int weekday = today.dayOfWeek();  // 1 = Monday ... 7 = Sunday
    // A Wednesday (3) goes back two days. The evening shift applies first: Friday from 20:00
    // counts as Saturday, so that week's expirations are all past and only next week's remain.
    const QDate monday = weekday == 7 ? today.addDays(1) : today.addDays(1 - weekday);
    // Two Monday-to-Friday ranges: for Monday the 17th they run from the 17th to the 21st and from
    // the 24th to the 28th.
    const QString s1 = dateText(monday);
    const QString s2 = dateText(monday.addDays(4));
    const QString s3 = dateText(monday.addDays(7));
    const QString s4 = dateText(monday.addDays(11));
    const QString t = dateText(today);

    // Compared as text, which is right only for zero-padded "yyyy-MM-dd" entries. One equal to
    // today is kept.
    QStringList kept;
    for (const QString& e : expirations)
        if (!(e < t)) kept << e;
    std::sort(kept.begin(), kept.end());
    // The ranges do not overlap and the earlier is copied first, so the result stays ascending.
    // Weekend dates fall outside both.
    QStringList result;
    for (const QString& e : kept)
        if (s1 <= e && e <= s2) result << e;
    for (const QString& e : kept)
        if (s3 <= e && e <= s4) result << e;
    return result;
}

QString AppModelHelpers::brief(simdjson::dom::element value) {
    switch (value.type()) {
        case simdjson::dom::element_type::OBJECT: {
            simdjson::dom::object object;
            if (value.get(object) != simdjson::SUCCESS) break;
            // The views point into the parsed document and are copied into QStrings only when
            // shown.
            std::vector<std::string_view> keys;
            for (const auto field : object) keys.push_back(field.key);
            // Byte order of UTF-8 is code-point order.
            std::sort(keys.begin(), keys.end());
            // unique removes only neighbours, so it needs the sort. JSON may repeat a key, and a
            // repeat must not use up one of the six places.
            keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
            QStringList shown;
            for (std::size_t i = 0; i < keys.size() && i < 6; ++i)
                shown << QString::fromUtf8(keys[i].data(), static_cast<qsizetype>(keys[i].size()));
            QString text = QStringLiteral("{ ") % shown.join(QStringLiteral(", "));
            if (keys.size() > 6) text += QStringLiteral(", …");
            return text % QStringLiteral(" }");
        }
        case simdjson::dom::element_type::ARRAY: {
            simdjson::dom::array array;
            if (value.get(array) != simdjson::SUCCESS) break;
            std::int64_t count = static_cast<std::int64_t>(array.size());
            if (count >= 0xFFFFFF) {  // the stored count saturates there
                // At the limit the stored count cannot tell an exact size from a larger one, so
                // the elements are walked.
                count = 0;
                for ([[maybe_unused]] const auto element : array) ++count;
            }
            return u'[' % num(count) % QStringLiteral(" items]");
        }
        default:
            break;
    }
    QString text;
    std::string_view s;
    // A string is shown unescaped and without quotes; other scalars keep their JSON form, such as
    // true or null.
    if (value.get(s) == simdjson::SUCCESS) {
        text = QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
    } else {
        text = QString::fromStdString(simdjson::minify(value));
    }
    // Cut by characters, never inside a surrogate pair.
    qsizetype cut = 0;
    // A surrogate pair counts as one character but moves the cut by two units, so up to 160 units
    // can remain.
    for (int chars = 0; cut < text.size() && chars < 80; ++chars)
        cut += (text[cut].isHighSurrogate() && cut + 1 < text.size()) ? 2 : 1;
    text.truncate(cut);
    return text;
}

}  // namespace velmora
