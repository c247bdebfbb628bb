/*
 * Builds the fixed tables of a simulated market and answers questions about them from an instant
 * given in epoch seconds. The tables are made once, on first use, and then stay unchanged, so the
 * lookups can hand out pointers into them. Date arithmetic turns an instant into a New York date,
 * and the contract roll, the payloads and the channel names are worked out from that date. The
 * tables refer to each other by plain strings, so a root, stock symbol or source name has to be
 * spelled the same in each of them.
 */
#include "devstack/MarketCatalog.h"

#include "feed/SessionTime.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace velmora {

namespace {

constexpr std::int64_t kDay = 86400;

// One letter per calendar month in order, so the letter of month m is at position m - 1: March is
// at(2), which is H.
const QString kMonthCodes = QStringLiteral("FGHJKMNQUVXZ");

using Instrument = MarketCatalog::Instrument;
using Kind = MarketCatalog::Kind;
using Hours = MarketCatalog::Hours;

// The tick is passed as a fraction, so a quarter point is {1, 4}. hfScale is left at 0 here
// because it depends on the options sources; makeInstruments fills it in afterwards.
Instrument future(const char* root, TickSize tick, double tickValue, double base, double vol,
                  double beta, double rate) {
    Instrument i;
    i.key = QLatin1String(root);
    i.kind = Kind::Future;
    i.hours = Hours::Futures;
    i.tick = tick;
    i.tickValue = tickValue;
    i.basePrice = base;
    i.annualVol = vol;
    i.beta = beta;
    i.tradesPerSec = rate;
    i.lotSize = 1;
    return i;
}

// Leaves tickValue at 0, as that field is meaningful for futures only. The one-cent tick and the
// lot of 100 are the same for every stock in the table.
Instrument stock(const char* sym, double base, double vol, double beta, double rate) {
    Instrument i;
    i.key = QLatin1String(sym);
    i.kind = Kind::Stock;
    i.hours = Hours::Stocks;
    i.tick = {1, 100};
    i.basePrice = base;
    i.annualVol = vol;
    i.beta = beta;
    i.tradesPerSec = rate;
    i.lotSize = 100;
    return i;
}

Instrument volIndex(const char* key, double base, double vol, double beta) {
    Instrument i;
    i.key = QLatin1String(key);
    i.kind = Kind::Index;
    i.hours = Hours::VolIndex;
    i.tick = {1, 100};
    i.basePrice = base;
    i.annualVol = vol;
    i.beta = beta;
    i.tradesPerSec = 1;  // the index is published about once a second
    return i;
}

// The arguments are positional and mostly plain doubles, so a swapped pair in makeSources would
// still compile. Their order follows the fields of Source.
MarketCatalog::Source src(const char* name, const char* underlying, bool isIndex, double ratio,
                          double step, double span, double iv, bool daily, double oi,
                          double premium, double prints) {
    MarketCatalog::Source s;
    s.name = QLatin1String(name);
    s.underlying = QLatin1String(underlying);
    s.isIndex = isIndex;
    s.ratio = ratio;
    s.strikeStep = step;
    s.strikeSpan = span;
    s.baseIv = iv;
    s.dailyExpirations = daily;
    s.oiScale = oi;
    s.flowPremium = premium;
    s.printsPerMinute = prints;
    return s;
}

// The HF scale offered for an instrument: a typical session's net flow of its
// main options source moves the HF line about a quarter of a percent. A
// session's net flow is a sum of about 390 minutes of prints of random sign.
double hfScaleFor(const Instrument& inst, const MarketCatalog::Source& s) {
    // A sum of n prints of random sign grows with the square root of n, not with n. For QQQ that
    // is sqrt(40 * 390) = 124.9 prints' worth, times 40000, or about 5.0 million. Both the print
    // rate and the premium must be above zero, since the result is a divisor and then goes through
    // a logarithm.
    const double typicalSession = std::sqrt(s.printsPerMinute * 390.0) * s.flowPremium;
    const double scale = 0.0025 * inst.basePrice / typicalSession;
    // Three significant digits, as a person would configure it.
    const double unit = std::pow(10.0, std::floor(std::log10(scale)) - 2);
    // Continuing with NQ: 0.0025 * 21480 / 5.0 million is about 1.075e-5, the unit is 1e-7, and
    // 107.5 units or slightly less round to 107, giving 1.07e-5.
    return std::round(scale / unit) * unit;
}

std::vector<MarketCatalog::Source> makeSources() {
    return {
        src("QQQ", "NQ", false, 41.0, 1, 0.06, 0.20, true, 12000, 40000, 40),
        src("NDX", "NQ", true, 1.004, 25, 0.05, 0.19, true, 1500, 150000, 12),
        src("SPY", "ES", false, 10.05, 1, 0.05, 0.15, true, 25000, 50000, 60),
        src("SPX", "ES", true, 1.004, 10, 0.05, 0.15, true, 6000, 200000, 50),
        src("IWM", "RTY", false, 10.12, 1, 0.07, 0.22, true, 8000, 20000, 20),
        src("RUT", "RTY", true, 1.003, 10, 0.05, 0.22, true, 800, 80000, 6),
        src("DIA", "YM", false, 100.2, 1, 0.05, 0.15, false, 1500, 10000, 6),
        src("GLD", "GC", false, 10.85, 1, 0.07, 0.16, false, 4000, 15000, 10),
        src("USO", "CL", false, 0.94, 0.5, 0.12, 0.35, false, 3000, 5000, 6),
        src("AAPL", "AAPL", false, 1, 2.5, 0.10, 0.25, false, 10000, 25000, 25),
        src("NVDA", "NVDA", false, 1, 1, 0.10, 0.50, false, 20000, 30000, 40),
        src("MSFT", "MSFT", false, 1, 5, 0.10, 0.24, false, 5000, 20000, 15),
        src("GOOGL", "GOOGL", false, 1, 2.5, 0.10, 0.30, false, 6000, 15000, 12),
        src("AMZN", "AMZN", false, 1, 2.5, 0.10, 0.32, false, 8000, 20000, 15),
        src("META", "META", false, 1, 5, 0.10, 0.38, false, 5000, 25000, 15),
        src("TSLA", "TSLA", false, 1, 5, 0.12, 0.60, false, 15000, 40000, 35),
    };
}

// Takes the sources straight from makeSources, so building the instrument table does not depend on
// whether sources() has been called before.
std::vector<Instrument> makeInstruments() {
    std::vector<Instrument> list = {
        future("NQ", {1, 4}, 5.0, 21480, 0.21, 0.92, 8),
        future("ES", {1, 4}, 12.5, 6045, 0.16, 0.97, 10),
        future("RTY", {1, 10}, 5.0, 2318, 0.23, 0.85, 3),
        future("YM", {1, 1}, 5.0, 44520, 0.15, 0.93, 3),
        future("GC", {1, 10}, 10.0, 2684.5, 0.16, 0.10, 3),
        future("CL", {1, 100}, 10.0, 71.42, 0.35, 0.20, 4),
        stock("AAPL", 245.30, 0.25, 0.60, 6),
        stock("NVDA", 138.20, 0.50, 0.65, 8),
        stock("MSFT", 446.10, 0.24, 0.60, 4),
        stock("GOOGL", 191.40, 0.30, 0.55, 4),
        stock("AMZN", 226.80, 0.32, 0.60, 5),
        stock("META", 612.50, 0.38, 0.55, 4),
        stock("TSLA", 421.00, 0.60, 0.45, 7),
        // Volatility falls as the market rises: about five percent of VIX per
        // percent of the index, the rest its own wander.
        volIndex("VIX", 15.6, 0.95, -0.82),
        volIndex("VIX1D", 13.2, 1.60, -0.70),
    };
    const auto sources = makeSources();
    // An instrument's scale comes from the first source on it that is not an index, so NQ is
    // scaled by QQQ and not by NDX. VIX and VIX1D have no source and keep a scale of 0.
    for (auto& inst : list) {
        for (const auto& s : sources) {
            if (s.underlying == inst.key && !s.isIndex) {
                inst.hfScale = hfScaleFor(inst, s);
                break;
            }
        }
    }
    return list;
}

bool isEquityIndexRoot(const QString& root) {
    return root == QLatin1String("NQ") || root == QLatin1String("ES") ||
           root == QLatin1String("RTY") || root == QLatin1String("YM");
}

// Weekday 5 is Friday. When the month starts on a Monday (1), the first Friday is 1 + 4 = 5 and
// the third is the 19th. Adding 7 before the remainder matters for a month starting on a Saturday
// (6), where 5 - 6 would otherwise be negative; it gives 7 and then 21.
CivilDate thirdFriday(int y, int m) {
    const CivilDate first{y, m, 1};
    const int firstFriday = 1 + (5 - first.weekday() + 7) % 7;
    return {y, m, firstFriday + 14};
}

// Counts months on one continuous scale so that years carry by themselves in both directions.
// November 2026 plus 3 is index 24325, which is 2027 with remainder 1, so February 2027; January
// minus 1 gives December of the year before. The day is set to 1.
CivilDate addMonths(int y, int m, int delta) {
    const int index = y * 12 + (m - 1) + delta;
    return {index / 12, index % 12 + 1, 1};
}

}  // namespace

// Takes days since 1 January 1970. The shift moves the origin to 1 March of year 0, so that a leap
// day falls at the end of a counted year and the month lengths before it follow one formula.
CivilDate CivilDate::fromDays(std::int64_t z) {
    // Howard Hinnant's civil-from-days.
    z += 719468;
    // An era is 400 years, or 146097 days. The adjustment for negative values turns truncating
    // division into rounding down, which keeps the day within the era from 0 to 146096.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Here mp counts months from March as 0, and five such months in a row take 153 days. Day 306
    // of the counted year gives mp = 10, which is January, and d = 1.
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    // January and February still belong to the year that began the March before, so the calendar
    // year is one higher for them.
    return {static_cast<int>(y + (m <= 2)), static_cast<int>(m), static_cast<int>(d)};
}

// The inverse of fromDays, using the same March-based year and 400-year eras. The month must be 1
// to 12, as it is not normalised here; addMonths does that for callers that step through months.
std::int64_t CivilDate::days() const {
    const std::int64_t yy = m <= 2 ? y - 1 : y;
    const std::int64_t era = (yy >= 0 ? yy : yy - 399) / 400;
    const auto yoe = static_cast<unsigned>(yy - era * 400);
    const unsigned mm = static_cast<unsigned>(m);
    const unsigned doy = (153 * (mm > 2 ? mm - 3 : mm + 9) + 2) / 5 + static_cast<unsigned>(d) - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The offset is added before the division, so the day changes at midnight in New York and not at
// midnight UTC. With New York five hours behind, 02:00 UTC on the 15th is still the 14th.
CivilDate CivilDate::newYork(std::int64_t epochSec) {
    return fromDays(SessionTime::floorDiv(epochSec + SessionTime::offset(epochSec), kDay));
}

QString CivilDate::iso() const {
    return QStringLiteral("%1-%2-%3")
        .arg(y, 4, 10, QLatin1Char('0'))
        .arg(m, 2, 10, QLatin1Char('0'))
        .arg(d, 2, 10, QLatin1Char('0'));
}

// Builds the seconds of the local wall clock first and then converts them, so the offset in force
// on that date is applied and not the one of today.
std::int64_t CivilDate::at(int hh, int mm) const {
    return SessionTime::utcFromLocal(days() * kDay + hh * 3600 + mm * 60);
}

// Day 0, 1 January 1970, was a Thursday, hence the 4. floorMod keeps the result within 0 to 6 for
// earlier dates too.
int CivilDate::weekday() const {
    return static_cast<int>(SessionTime::floorMod(days() + 4, 7));
}

// The list is a function-local static that is never modified, so references and pointers into it,
// such as those from instrument(), stay valid while the program runs.
const std::vector<MarketCatalog::Instrument>& MarketCatalog::instruments() {
    static const std::vector<Instrument> list = makeInstruments();
    return list;
}

// Each row is root, ETF source, index source, pair and cycle. A root must also be in
// makeInstruments, because catalogPayload uses the looked-up instrument without a null check, and
// each non-empty source must be in makeSources to be servable as a channel. CL trades every month,
// so its cycle is the whole letter string.
const std::vector<MarketCatalog::Future>& MarketCatalog::futures() {
    static const std::vector<Future> list = {
        {QStringLiteral("NQ"), QStringLiteral("QQQ"), QStringLiteral("NDX"), QStringLiteral("ES"),
         QStringLiteral("HMUZ")},
        {QStringLiteral("ES"), QStringLiteral("SPY"), QStringLiteral("SPX"), QStringLiteral("NQ"),
         QStringLiteral("HMUZ")},
        {QStringLiteral("RTY"), QStringLiteral("IWM"), QStringLiteral("RUT"), QString(),
         QStringLiteral("HMUZ")},
        {QStringLiteral("YM"), QStringLiteral("DIA"), QString(), QString(), QStringLiteral("HMUZ")},
        {QStringLiteral("GC"), QStringLiteral("GLD"), QString(), QString(),
         QStringLiteral("GJMQVZ")},
        {QStringLiteral("CL"), QStringLiteral("USO"), QString(), QString(), kMonthCodes},
    };
    return list;
}

const std::vector<MarketCatalog::Source>& MarketCatalog::sources() {
    static const std::vector<Source> list = makeSources();
    return list;
}

const QStringList& MarketCatalog::stockSymbols() {
    static const QStringList list = {QStringLiteral("AAPL"), QStringLiteral("NVDA"),
                                     QStringLiteral("MSFT"), QStringLiteral("GOOGL"),
                                     QStringLiteral("AMZN"), QStringLiteral("META"),
                                     QStringLiteral("TSLA")};
    return list;
}

// Compares the exact key, so a contract code such as NQH7 finds nothing and yields null; pass it
// through rootOfContract first.
const MarketCatalog::Instrument* MarketCatalog::instrument(const QString& key) {
    for (const auto& i : instruments())
        if (i.key == key) return &i;
    return nullptr;
}

const MarketCatalog::Future* MarketCatalog::future(const QString& root) {
    for (const auto& f : futures())
        if (f.root == root) return &f;
    return nullptr;
}

const MarketCatalog::Source* MarketCatalog::source(const QString& name) {
    for (const auto& s : sources())
        if (s.name == name) return &s;
    return nullptr;
}

// Walks forward from the current month and takes the first month in the cycle whose roll day is
// still ahead. In March 2027 the third Friday is the 19th, so the roll day is the 11th: on the
// 10th NQ is NQH7, and from the 11th on it is NQM7. An unknown root gives an empty string.
QString MarketCatalog::frontContract(const QString& root, std::int64_t epochSec) {
    const Future* f = future(root);
    if (!f) return {};
    const CivilDate today = CivilDate::newYork(epochSec);
    const std::int64_t todayDays = today.days();
    for (int k = 0; k < 24; ++k) {
        const CivilDate month = addMonths(today.y, today.m, k);
        if (!f->cycle.contains(kMonthCodes.at(month.m - 1))) continue;
        std::int64_t rollDays = 0;
        if (isEquityIndexRoot(root)) {
            rollDays = thirdFriday(month.y, month.m).days() - 8;
        } else {
            const CivilDate before = addMonths(month.y, month.m, -1);
            // The rule for gold and crude oil looks at the month before delivery. The February
            // 2027 gold contract therefore gives way to April on 25 January.
            rollDays = CivilDate{before.y, before.m, root == QLatin1String("GC") ? 25 : 20}.days();
        }
        // The comparison is strict, so the roll day itself already belongs to the next contract.
        // The year is cut to its last digit, 2027 becoming 7.
        if (todayDays < rollDays)
            return root + kMonthCodes.at(month.m - 1) + QString::number(month.y % 10);
    }
    return {};
}

// The pattern is anchored at the end and needs digits after the month letter, so the N and Q of
// NQH7 are passed over although they are month letters as well. One to four year digits are
// accepted. The month is not checked against the cycle, so a result does not mean that the
// contract is the current one.
QString MarketCatalog::rootOfContract(const QString& contract) {
    static const QRegularExpression monthYear(QStringLiteral("[FGHJKMNQUVXZ][0-9]{1,4}$"));
    const auto match = monthYear.match(contract);
    if (!match.hasMatch()) return {};
    const QString root = contract.left(match.capturedStart());
    return future(root) ? root : QString();
}

bool MarketCatalog::isOpen(Hours hours, std::int64_t t) {
    switch (hours) {
        case Hours::Futures:
            return SessionTime::marketOpen(t, false);
        case Hours::Stocks:
            return SessionTime::marketOpen(t, true);
        // The volatility indices have a window of their own: 11700 and 58500 are seconds after
        // local midnight, 03:15 and 16:15. The start is inclusive and the end is not.
        case Hours::VolIndex: {
            const int w = SessionTime::weekday(t);
            const std::int64_t s = SessionTime::floorMod(t + SessionTime::offset(t), kDay);
            return w >= 1 && w <= 5 && s >= 11700 && s < 58500;
        }
    }
    return false;
}

bool MarketCatalog::optionsOpen(std::int64_t t) {
    return SessionTime::marketOpen(t, true);
}

// Returns exactly 0 when closed. The figures compared with s are seconds after midnight in New
// York, so 34200 is 09:30 and 57600 is 16:00.
double MarketCatalog::activity(Hours hours, std::int64_t t) {
    if (!isOpen(hours, t)) return 0;
    const int w = SessionTime::weekday(t);
    const double s = static_cast<double>(SessionTime::floorMod(t + SessionTime::offset(t), kDay));
    const bool weekday = w >= 1 && w <= 5;
    // The opening surge fades with a time constant of 25 minutes and the closing one builds with
    // 20. That gives about 2.15 at 09:30, 0.75 around midday and 1.35 just before 16:00.
    if (weekday && s >= 34200 && s < 57600)
        return 0.75 + 1.4 * std::exp(-(s - 34200) / 1500.0) + 0.6 * std::exp(-(57600 - s) / 1200.0);
    if (weekday && s >= 30600 && s < 34200) return 0.6;  // 08:30 releases up to the cash open
    // Reached by the volatility indices before 08:30 and between 16:00 and 16:15. Futures outside
    // the stock session fall through to the quieter value below.
    if (hours == Hours::VolIndex) return 0.5;
    return 0.25;
}

// Optional parts are left out instead of being sent empty: YM has neither a second source nor a
// pair. The ETF comes first in the list and is also the default source.
QByteArray MarketCatalog::catalogPayload() {
    QJsonArray futuresArray;
    for (const Future& f : futures()) {
        const Instrument* inst = instrument(f.root);
        QJsonObject o;
        o.insert(QStringLiteral("sym"), f.root);
        QJsonArray srcs{f.etf};
        if (!f.index.isEmpty()) srcs.append(f.index);
        o.insert(QStringLiteral("sources"), srcs);
        o.insert(QStringLiteral("defaultSource"), f.etf);
        if (!f.pair.isEmpty()) o.insert(QStringLiteral("pair"), f.pair);
        o.insert(QStringLiteral("tick"), inst->tick.size());
        o.insert(QStringLiteral("tickValue"), inst->tickValue);
        o.insert(QStringLiteral("hfScale"), inst->hfScale);
        futuresArray.append(o);
    }
    QJsonArray stocksArray;
    for (const QString& sym : stockSymbols()) {
        QJsonObject o;
        o.insert(QStringLiteral("sym"), sym);
        o.insert(QStringLiteral("hfScale"), instrument(sym)->hfScale);
        stocksArray.append(o);
    }
    QJsonObject catalog;
    catalog.insert(QStringLiteral("futures"), futuresArray);
    catalog.insert(QStringLiteral("stocks"), stocksArray);
    return QJsonDocument(QJsonObject{{QStringLiteral("catalog"), catalog}})
        .toJson(QJsonDocument::Compact);
}

// QJsonObject keeps its keys sorted, so equal contracts give identical bytes. The simulation
// relies on this when it compares payloads to notice a roll.
QByteArray MarketCatalog::contractMapPayload(std::int64_t epochSec) {
    QJsonObject map;
    for (const Future& f : futures()) map.insert(f.root, frontContract(f.root, epochSec));
    return QJsonDocument(QJsonObject{{QStringLiteral("map"), map}}).toJson(QJsonDocument::Compact);
}

// The futures names contain the front contract at the given instant, so a list built before a roll
// names a contract that is no longer current after it.
QStringList MarketCatalog::chartChannels(const QString& symbol, const QString& gexSource,
                                         const QString& vixMode, std::int64_t epochSec) {
    QString candles;
    QString levels;
    const Future* f = future(symbol);
    if (stockSymbols().contains(symbol)) {
        candles = QStringLiteral("stocks:") + symbol;
        levels = QStringLiteral("derived:") + symbol;
    } else if (f) {
        candles = QStringLiteral("futures:") + frontContract(symbol, epochSec);
        // INDEX falls back to the ETF for a root without an index source, such as GC. BOTH also
        // takes the ETF here and gets the index levels appended further down.
        const bool useIndex = gexSource == QLatin1String("INDEX") && !f->index.isEmpty();
        levels = QStringLiteral("derived:") + (useIndex ? f->index : f->etf);
    } else {
        return {};
    }
    const QString vix = vixMode == QLatin1String("1d") ? QStringLiteral("indices:I:VIX1D")
                                                       : QStringLiteral("indices:I:VIX");
    QStringList list = {candles, candles + QStringLiteral(":1m"),
                        candles + QStringLiteral(":trades"), QStringLiteral("meta:contracts"),
                        QStringLiteral("meta:instruments")};
    if (f) list.append(candles + QStringLiteral(":quote"));
    list << vix << vix + QStringLiteral(":1m") << levels;
    // The bare source name is shared by the derived series, so they follow the main source chosen
    // above. With BOTH, the index adds its levels channel only, not its own bubbles or oscillator.
    const QString s = QString(levels).remove(QStringLiteral("derived:"));
    list << QStringLiteral("derived:gexBubbles:") + s << QStringLiteral("derived:hfTriangles:") + s
         << QStringLiteral("derived:osc:") + s << QStringLiteral("derived:hfHistory:") + s;
    if (f && !f->pair.isEmpty()) {
        const QString pair = QStringLiteral("futures:") + frontContract(f->pair, epochSec);
        list << pair << pair + QStringLiteral(":1m") << pair + QStringLiteral(":trades");
    }
    if (f && gexSource == QLatin1String("BOTH") && !f->index.isEmpty())
        list << QStringLiteral("derived:") + f->index;
    // These levels are keyed by the futures root and not by the options source, and stocks have
    // none.
    if (f) list << QStringLiteral("derived:srlevels:") + symbol;
    return list;
}

}  // namespace velmora
