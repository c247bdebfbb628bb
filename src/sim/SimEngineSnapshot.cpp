// The account as the bytes of its file: its JSON form, written and read
// (where and how the bytes are kept is SimAccountStore's). Dates are seconds
// since 2001-01-01 UTC and identities upper-case UUID texts, so files move
// unchanged between installations.

#include "sim/SimEngine.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

namespace velmora {

namespace {

// ---- writing ----

// Writes the account as compact JSON straight into bytes. The save runs on the
// main thread once a second while orders fill; building a QJsonObject tree of
// a full history costs several milliseconds there, this a fraction of one.
class Writer {
public:
    // The last byte doubles as the writer's state: separate() reads it to decide on a comma.
    // Appending a space or line break after an opening bracket would therefore put a stray comma
    // before the first entry.
    QByteArray out;
    // Turns false at the first number that cannot be written and stays so. The methods carry on
    // regardless, and encodeSnapshot looks at it once at the end.
    bool ok = true;

    Writer() { out.reserve(256 * 1024); }

    // The form without a key serves the root and the elements of an array. The comma operator runs
    // separate() before the brace goes in; the other way round, the brace itself would hide that a
    // comma is due.
    void beginObject() { separate(), out.append('{'); }
    // No separate() here, since key() has already placed the comma and the last byte is now a
    // colon.
    void beginObject(const char* k) { key(k), out.append('{'); }
    void beginObject(const QString& k) { key(k), out.append('{'); }
    void endObject() { out.append('}'); }
    void beginArray(const char* k) { key(k), out.append('['); }
    void endArray() { out.append(']'); }

    void num(const char* k, double v) {
        key(k);
        // JSON has no form for NaN or infinity; such an account is not saved.
        if (!std::isfinite(v)) {
            ok = false;
            // Zero stands in so that to_chars still gets an ordinary number; encodeSnapshot throws
            // the bytes away once ok is false.
            v = 0;
        }
        // The longest shortest-form double takes 24 characters, such as -2.2250738585072014e-308,
        // so the conversion cannot run out of room and its error code needs no check.
        char buf[32];
        // to_chars ignores the locale, so the decimal mark is a point everywhere, and reading the
        // text back gives the same double. It picks the shorter notation: 0.1 becomes 0.1, while
        // 100000 becomes 1e+05, which is valid JSON too.
        const auto r = std::to_chars(buf, buf + sizeof buf, v);  // shortest exact form
        out.append(buf, r.ptr - buf);
    }

    void integer(const char* k, int v) {
        key(k);
        // An int needs at most 11 characters, as in -2147483648.
        char buf[16];
        const auto r = std::to_chars(buf, buf + sizeof buf, v);
        out.append(buf, r.ptr - buf);
    }

    void text(const char* k, const QString& v) {
        key(k);
        string(v);
    }

    void uuid(const char* k, const QUuid& id) {
        key(k);
        // Hex digits and hyphens need no escaping, so the text goes in without passing through
        // string().
        out.append('"').append(id.toByteArray(QUuid::WithoutBraces).toUpper()).append('"');
    }

    void position(const QString& sym, const SimEngine::Position& p) {
        // The symbol is written as the member's key and not again inside; Reader::map takes it
        // back from there.
        beginObject(sym);
        integer("qty", p.qty);
        num("avg", p.avg);
        num("realized", p.realized);
        endObject();
    }

    void order(const SimEngine::Order& o) {
        beginObject();
        uuid("id", o.id);
        text("sym", o.sym);
        text("side", SimEngine::toText(o.side));
        text("type", SimEngine::toText(o.type));
        integer("qty", o.qty);
        // An empty optional is left out rather than written as null. The reader relies on this: a
        // missing member means no value, but a null fails the file as not a finite number.
        if (o.limitPrice) num("limitPrice", *o.limitPrice);
        if (o.stopPrice) num("stopPrice", *o.stopPrice);
        text("state", SimEngine::toText(o.state));
        num("createdAt", o.createdAt);
        if (o.filledAt) num("filledAt", *o.filledAt);
        if (o.fillPrice) num("fillPrice", *o.fillPrice);
        if (o.ocoId) uuid("ocoId", *o.ocoId);
        if (o.bracket) {
            // A bracket with neither distance set is still written, as an empty object, so it
            // reads back as a bracket with two empty distances and not as no bracket.
            beginObject("bracket");
            if (o.bracket->slTicks) integer("slTicks", *o.bracket->slTicks);
            if (o.bracket->tpTicks) integer("tpTicks", *o.bracket->tpTicks);
            endObject();
        }
        // Written even when empty, because the reader requires the member.
        text("tag", o.tag);
        endObject();
    }

    void fill(const SimEngine::Fill& f) {
        beginObject();
        uuid("id", f.id);
        text("sym", f.sym);
        text("side", SimEngine::toText(f.side));
        integer("qty", f.qty);
        num("price", f.price);
        num("commission", f.commission);
        num("ts", f.ts);
        text("tag", f.tag);
        endObject();
    }

    void trade(const SimEngine::Trade& t) {
        beginObject();
        uuid("id", t.id);
        text("sym", t.sym);
        text("side", SimEngine::toText(t.side));
        integer("qty", t.qty);
        num("entry", t.entry);
        num("exit", t.exit);
        num("pnl", t.pnl);
        num("fees", t.fees);
        num("openedAt", t.openedAt);
        num("closedAt", t.closedAt);
        text("exitTag", t.exitTag);
        endObject();
    }

    void openTrade(const QString& sym, const SimEngine::OpenTrade& t) {
        beginObject(sym);
        text("side", SimEngine::toText(t.side));
        integer("maxQty", t.maxQty);
        num("entryAvg", t.entryAvg);
        num("openedAt", t.openedAt);
        num("realizedStart", t.realizedStart);
        num("fees", t.fees);
        integer("exitQty", t.exitQty);
        num("exitNotional", t.exitNotional);
        endObject();
    }

private:
    // A comma unless this is the first entry of its object or array.
    void separate() {
        // After {"qty":5 the last byte is 5, so a comma follows; after a bare opening bracket none
        // does. Text that itself ends in a bracket cannot mislead the test, as its closing quote
        // comes last.
        if (!out.isEmpty() && out.back() != '{' && out.back() != '[') out.append(',');
    }

    void key(const char* k) {
        separate();
        // Goes in unescaped, so a key given as a literal must hold no quote, backslash or control
        // character. Keys that come from the account's data take the QString overload, which
        // escapes them.
        out.append('"').append(k).append("\":");
    }

    void key(const QString& k) {
        separate();
        string(k);
        out.append(':');
    }

    void string(const QString& v) {
        static constexpr char kHex[] = "0123456789abcdef";
        out.append('"');
        for (const char c : v.toUtf8()) {
            // Where char is signed, the bytes of non-ASCII letters are negative and would pass the
            // test for control characters below. The é is C3 A9 in UTF-8, and C3 would compare as
            // -61.
            const auto u = static_cast<unsigned char>(c);
            if (c == '"' || c == '\\') {
                out.append('\\').append(c);
            } else if (u < 0x20) {
                out.append("\\u00").append(kHex[u >> 4]).append(kHex[u & 15]);
            } else {
                out.append(c);
            }
        }
        out.append('"');
    }
};

// ---- reading ----

// Reads members strictly: any missing required member, wrong JSON type or
// unknown enumeration text fails the whole file, naming the first fault.
class Reader {
public:
    // Empty means no fault so far, so every text handed to fail() must be non-empty.
    QString error;

    bool failed() const { return !error.isEmpty(); }

    void fail(const QString& what) {
        // Later faults are often mere consequences of the first, such as members missing from the
        // empty object returned for a value of the wrong type, so they must not replace it.
        if (error.isEmpty()) error = what;
    }

    QJsonValue member(const QJsonObject& o, const QString& key) {
        const auto it = o.constFind(key);
        if (it == o.constEnd()) {
            fail(QStringLiteral("missing \"") + key + QStringLiteral("\""));
            return {};
        }
        return *it;
    }

    double num(const QJsonObject& o, const QString& key) {
        const QJsonValue v = member(o, key);
        // True after any earlier fault, not just this member's. Once something has failed, the
        // remaining reads of a record fall through with zero or empty values, which decodeSnapshot
        // discards.
        if (failed()) return 0;
        return num(v, key);
    }

    double num(const QJsonValue& v, const QString& key) {
        if (!v.isDouble() || !std::isfinite(v.toDouble())) {
            fail(QStringLiteral("\"") + key + QStringLiteral("\" is not a finite number"));
            return 0;
        }
        return v.toDouble();
    }

    // The lowest int is left out: its magnitude has no int, and positions and
    // quantities are taken by magnitude.
    int integer(const QJsonValue& v, const QString& key) {
        // NaN stands for every value that is not a number, so the one test below refuses both
        // wrong types and wrong numbers.
        const double d = v.isDouble() ? v.toDouble() : std::numeric_limits<double>::quiet_NaN();
        // Accepts 3.0 but refuses 2.5, and accepts -2147483647 but refuses -2147483648. The range
        // must be checked before the cast, since converting a double that does not fit an int is
        // undefined behaviour.
        if (!std::isfinite(d) || d != std::trunc(d) || d < -std::numeric_limits<int>::max() ||
            d > std::numeric_limits<int>::max()) {
            fail(QStringLiteral("\"") + key + QStringLiteral("\" is not an integer"));
            return 0;
        }
        return int(d);
    }

    int integer(const QJsonObject& o, const QString& key) {
        const QJsonValue v = member(o, key);
        if (failed()) return 0;
        return integer(v, key);
    }

    QString text(const QJsonObject& o, const QString& key) {
        const QJsonValue v = member(o, key);
        if (failed()) return {};
        if (!v.isString()) fail(QStringLiteral("\"") + key + QStringLiteral("\" is not text"));
        return v.toString();
    }

    QUuid uuid(const QJsonValue& v, const QString& key) {
        const QString t = v.toString();
        const QUuid id = QUuid::fromString(t);
        // fromString gives the null id both for malformed text and for a genuine all-zero UUID.
        // isNilText tells them apart: 00000000-0000-0000-0000-000000000000 is accepted, abc is
        // refused.
        if (!v.isString() || (id.isNull() && !isNilText(t))) {
            fail(QStringLiteral("\"") + key + QStringLiteral("\" is not a UUID"));
        }
        return id;
    }

    QUuid uuid(const QJsonObject& o, const QString& key) {
        const QJsonValue v = member(o, key);
        if (failed()) return {};
        return uuid(v, key);
    }

    QJsonObject object(const QJsonValue& v, const QString& key) {
        // A wrong type still yields an empty object, so callers can go on reading; the faults that
        // follow from it are not recorded.
        if (!v.isObject()) fail(QStringLiteral("\"") + key + QStringLiteral("\" is not an object"));
        return v.toObject();
    }

    QJsonArray array(const QJsonObject& o, const QString& key) {
        const QJsonValue v = member(o, key);
        if (failed()) return {};
        if (!v.isArray()) fail(QStringLiteral("\"") + key + QStringLiteral("\" is not an array"));
        return v.toArray();
    }

    // T has to be named by the caller, because parse returns it wrapped in an optional; F is
    // deduced.
    template <typename T, typename F>
    T enumeration(const QJsonObject& o, const QString& key, F parse) {
        const QString t = text(o, key);
        if (failed()) return T{};
        const auto value = parse(t);
        if (!value) {
            fail(QStringLiteral("\"") + key + QStringLiteral("\" has the unknown value \"") + t +
                 QStringLiteral("\""));
            return T{};
        }
        return *value;
    }

    SimEngine::Side side(const QJsonObject& o) {
        return enumeration<SimEngine::Side>(o, QStringLiteral("side"), SimEngine::sideFromText);
    }

    std::optional<double> optionalNum(const QJsonObject& o, const QString& key) {
        const auto it = o.constFind(key);
        // Only absence counts as no value. A member that is present must be a proper number, so a
        // damaged price fails the file instead of quietly becoming an order without one.
        if (it == o.constEnd()) return std::nullopt;
        return num(*it, key);
    }

    std::optional<int> optionalInteger(const QJsonObject& o, const QString& key) {
        const auto it = o.constFind(key);
        if (it == o.constEnd()) return std::nullopt;
        return integer(*it, key);
    }

    SimEngine::Position position(const QJsonObject& o) {
        SimEngine::Position p;
        p.qty = integer(o, QStringLiteral("qty"));
        p.avg = num(o, QStringLiteral("avg"));
        p.realized = num(o, QStringLiteral("realized"));
        return p;
    }

    SimEngine::Order order(const QJsonObject& o) {
        SimEngine::Order r;
        r.id = uuid(o, QStringLiteral("id"));
        r.sym = text(o, QStringLiteral("sym"));
        r.side = side(o);
        r.type = enumeration<SimEngine::OrderType>(o, QStringLiteral("type"),
                                                   SimEngine::orderTypeFromText);
        r.qty = integer(o, QStringLiteral("qty"));
        // Every execution divides by the position it leaves; an order of no
        // contracts would make that 0 ÷ 0.
        if (!failed() && r.qty < 1) fail(QStringLiteral("an order has fewer than 1 contract"));
        if (!failed() && r.qty > SimEngine::kMaxOrderQty) {
            fail(QStringLiteral("an order has more than ") +
                 QString::number(SimEngine::kMaxOrderQty) + QStringLiteral(" contracts"));
        }
        r.limitPrice = optionalNum(o, QStringLiteral("limitPrice"));
        r.stopPrice = optionalNum(o, QStringLiteral("stopPrice"));
        r.state = enumeration<SimEngine::OrderState>(o, QStringLiteral("state"),
                                                     SimEngine::orderStateFromText);
        r.createdAt = num(o, QStringLiteral("createdAt"));
        r.filledAt = optionalNum(o, QStringLiteral("filledAt"));
        r.fillPrice = optionalNum(o, QStringLiteral("fillPrice"));
        if (const auto it = o.constFind(QStringLiteral("ocoId")); it != o.constEnd()) {
            r.ocoId = uuid(*it, QStringLiteral("ocoId"));
        }
        if (const auto it = o.constFind(QStringLiteral("bracket")); it != o.constEnd()) {
            const QJsonObject b = object(*it, QStringLiteral("bracket"));
            // Either distance may be missing, or both, matching what Writer::order leaves out.
            r.bracket = SimEngine::BracketSpec{optionalInteger(b, QStringLiteral("slTicks")),
                                               optionalInteger(b, QStringLiteral("tpTicks"))};
        }
        r.tag = text(o, QStringLiteral("tag"));
        return r;
    }

    SimEngine::Fill fill(const QJsonObject& o) {
        SimEngine::Fill f;
        f.id = uuid(o, QStringLiteral("id"));
        f.sym = text(o, QStringLiteral("sym"));
        f.side = side(o);
        f.qty = integer(o, QStringLiteral("qty"));
        f.price = num(o, QStringLiteral("price"));
        f.commission = num(o, QStringLiteral("commission"));
        f.ts = num(o, QStringLiteral("ts"));
        f.tag = text(o, QStringLiteral("tag"));
        return f;
    }

    SimEngine::Trade trade(const QJsonObject& o) {
        SimEngine::Trade t;
        t.id = uuid(o, QStringLiteral("id"));
        t.sym = text(o, QStringLiteral("sym"));
        t.side = side(o);
        t.qty = integer(o, QStringLiteral("qty"));
        t.entry = num(o, QStringLiteral("entry"));
        t.exit = num(o, QStringLiteral("exit"));
        t.pnl = num(o, QStringLiteral("pnl"));
        t.fees = num(o, QStringLiteral("fees"));
        t.openedAt = num(o, QStringLiteral("openedAt"));
        t.closedAt = num(o, QStringLiteral("closedAt"));
        t.exitTag = text(o, QStringLiteral("exitTag"));
        return t;
    }

    SimEngine::OpenTrade openTrade(const QJsonObject& o) {
        SimEngine::OpenTrade t;
        t.side = side(o);
        t.maxQty = integer(o, QStringLiteral("maxQty"));
        t.entryAvg = num(o, QStringLiteral("entryAvg"));
        t.openedAt = num(o, QStringLiteral("openedAt"));
        t.realizedStart = num(o, QStringLiteral("realizedStart"));
        t.fees = num(o, QStringLiteral("fees"));
        t.exitQty = integer(o, QStringLiteral("exitQty"));
        t.exitNotional = num(o, QStringLiteral("exitNotional"));
        return t;
    }

    // The caller names the record type and passes the Reader method that reads one element. An
    // element that is not an object fails under the list's own key.
    template <typename T, typename F>
    QList<T> list(const QJsonObject& top, const QString& key, F read) {
        QList<T> out;
        const QJsonArray a = array(top, key);
        out.reserve(a.size());
        for (const QJsonValue& v : a) {
            // Stops at the first fault with the list part filled; decodeSnapshot then returns no
            // snapshot at all.
            if (failed()) break;
            out.append((this->*read)(object(v, key)));
        }
        return out;
    }

    // Takes the value and not its parent, which leaves it to the caller whether the member may be
    // missing. If member() has just failed, the null it returned makes object() fail too, but the
    // "missing" message stands.
    template <typename T, typename F>
    QMap<QString, T> map(const QJsonValue& v, const QString& key, F read) {
        QMap<QString, T> out;
        const QJsonObject o = object(v, key);
        for (auto it = o.constBegin(); it != o.constEnd() && !failed(); ++it) {
            out.insert(it.key(), (this->*read)(object(it.value(), key)));
        }
        return out;
    }

private:
    // Takes a copy because it strips braces and hyphens in place; what remains must be exactly 32
    // zeros.
    static bool isNilText(QString t) {
        t.remove(QLatin1Char('{')).remove(QLatin1Char('}')).remove(QLatin1Char('-'));
        return t.size() == 32 && t.count(QLatin1Char('0')) == 32;
    }
};

}  // namespace

// Needs no engine state beyond the snapshot passed in. If any number is not finite it returns
// empty bytes, so a partly valid account cannot be mistaken for a whole one; ok may be null.
QByteArray SimEngine::encodeSnapshot(const Snapshot& s, bool* ok) {
    Writer w;
    w.beginObject();
    w.num("balance", s.balance);
    w.num("startBalance", s.startBalance);
    w.beginObject("positions");
    // A QMap runs in key order, so equal accounts give equal bytes.
    for (auto it = s.positions.cbegin(); it != s.positions.cend(); ++it) {
        w.position(it.key(), it.value());
    }
    w.endObject();
    w.beginArray("orders");
    for (const Order& o : s.orders) w.order(o);
    w.endArray();
    w.beginArray("fills");
    for (const Fill& f : s.fills) w.fill(f);
    w.endArray();
    w.num("commission", s.commission);
    w.beginArray("trades");
    for (const Trade& t : s.trades) w.trade(t);
    w.endArray();
    w.beginObject("openTrades");
    for (auto it = s.openTrades.cbegin(); it != s.openTrades.cend(); ++it) {
        w.openTrade(it.key(), it.value());
    }
    w.endObject();
    w.endObject();
    if (ok) *ok = w.ok;
    if (!w.ok) return {};
    return w.out;
}

// Builds a separate value and leaves the engine's account alone; adopt() is the step that replaces
// it. On failure the result is empty and error, if given, holds the first fault.
std::optional<SimEngine::Snapshot> SimEngine::decodeSnapshot(const QByteArray& json,
                                                             QString* error) {
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    Reader r;
    if (doc.isNull()) {
        r.fail(QStringLiteral("malformed JSON: ") + parseError.errorString());
    } else if (!doc.isObject()) {
        r.fail(QStringLiteral("not a JSON object"));
    }
    Snapshot s;
    if (!r.failed()) {
        const QJsonObject top = doc.object();
        s.balance = r.num(top, QStringLiteral("balance"));
        s.startBalance = r.num(top, QStringLiteral("startBalance"));
        if (!r.failed()) {
            s.positions = r.map<Position>(r.member(top, QStringLiteral("positions")),
                                          QStringLiteral("positions"), &Reader::position);
        }
        if (!r.failed()) s.orders = r.list<Order>(top, QStringLiteral("orders"), &Reader::order);
        if (!r.failed()) s.fills = r.list<Fill>(top, QStringLiteral("fills"), &Reader::fill);
        if (!r.failed()) s.commission = r.num(top, QStringLiteral("commission"));
        // Trades and open trades may be absent and then stay empty, unlike the members above,
        // whose absence fails the file. If present, they are read just as strictly.
        if (!r.failed() && top.contains(QStringLiteral("trades"))) {
            s.trades = r.list<Trade>(top, QStringLiteral("trades"), &Reader::trade);
        }
        if (!r.failed() && top.contains(QStringLiteral("openTrades"))) {
            s.openTrades = r.map<OpenTrade>(top.value(QStringLiteral("openTrades")),
                                            QStringLiteral("openTrades"), &Reader::openTrade);
        }
    }
    if (r.failed()) {
        if (error) *error = r.error;
        return std::nullopt;
    }
    return s;
}

SimEngine::Snapshot SimEngine::snapshot() const {
    // Filled by position, so the order must match the fields of Snapshot: swapping the two
    // balances would still compile. Qt's containers share their data on copy, so taking the
    // histories is cheap until one side changes.
    return Snapshot{balance_, startBalance_, positions_, orders_,
                    fills_,   commission_,   trades_,    openTrades_};
}

// Replaces the account whole, merging nothing, and leaves the passed snapshot's containers moved
// from. Values are taken as they stand and no signal is emitted here.
void SimEngine::adopt(Snapshot&& s) {
    balance_ = s.balance;
    startBalance_ = s.startBalance;
    positions_ = std::move(s.positions);
    orders_ = std::move(s.orders);
    fills_ = std::move(s.fills);
    // The old list is gone, so a count kept for it would not fit the fills just taken.
    unwrittenFills_ = 0;  // as read from a file
    commission_ = s.commission;
    trades_ = std::move(s.trades);
    openTrades_ = std::move(s.openTrades);
}

}  // namespace velmora
