// The account file: its JSON form, the debounced atomic save and the load at
// start, and what may be saved over (the disk work itself is AccountDisk's).
// Dates are seconds since 2001-01-01 UTC and identities upper-case UUID
// texts, so files move unchanged between installations.

#include "sim/SimEngine.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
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
    QByteArray out;
    bool ok = true;

    Writer() { out.reserve(256 * 1024); }

    void beginObject() { separate(), out.append('{'); }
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
            v = 0;
        }
        char buf[32];
        const auto r = std::to_chars(buf, buf + sizeof buf, v);  // shortest exact form
        out.append(buf, r.ptr - buf);
    }

    void integer(const char* k, int v) {
        key(k);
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
        out.append('"').append(id.toByteArray(QUuid::WithoutBraces).toUpper()).append('"');
    }

    void position(const QString& sym, const SimEngine::Position& p) {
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
        if (o.limitPrice) num("limitPrice", *o.limitPrice);
        if (o.stopPrice) num("stopPrice", *o.stopPrice);
        text("state", SimEngine::toText(o.state));
        num("createdAt", o.createdAt);
        if (o.filledAt) num("filledAt", *o.filledAt);
        if (o.fillPrice) num("fillPrice", *o.fillPrice);
        if (o.ocoId) uuid("ocoId", *o.ocoId);
        if (o.bracket) {
            beginObject("bracket");
            if (o.bracket->slTicks) integer("slTicks", *o.bracket->slTicks);
            if (o.bracket->tpTicks) integer("tpTicks", *o.bracket->tpTicks);
            endObject();
        }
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
        if (!out.isEmpty() && out.back() != '{' && out.back() != '[') out.append(',');
    }

    void key(const char* k) {
        separate();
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
    QString error;

    bool failed() const { return !error.isEmpty(); }

    void fail(const QString& what) {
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
        const double d = v.isDouble() ? v.toDouble() : std::numeric_limits<double>::quiet_NaN();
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
        if (!v.isObject()) fail(QStringLiteral("\"") + key + QStringLiteral("\" is not an object"));
        return v.toObject();
    }

    QJsonArray array(const QJsonObject& o, const QString& key) {
        const QJsonValue v = member(o, key);
        if (failed()) return {};
        if (!v.isArray()) fail(QStringLiteral("\"") + key + QStringLiteral("\" is not an array"));
        return v.toArray();
    }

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

    template <typename T, typename F>
    QList<T> list(const QJsonObject& top, const QString& key, F read) {
        QList<T> out;
        const QJsonArray a = array(top, key);
        out.reserve(a.size());
        for (const QJsonValue& v : a) {
            if (failed()) break;
            out.append((this->*read)(object(v, key)));
        }
        return out;
    }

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
    static bool isNilText(QString t) {
        t.remove(QLatin1Char('{')).remove(QLatin1Char('}')).remove(QLatin1Char('-'));
        return t.size() == 32 && t.count(QLatin1Char('0')) == 32;
    }
};

}  // namespace

QByteArray SimEngine::encodeSnapshot(const Snapshot& s, bool* ok) {
    Writer w;
    w.beginObject();
    w.num("balance", s.balance);
    w.num("startBalance", s.startBalance);
    w.beginObject("positions");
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

QString SimEngine::defaultFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString SimEngine::filePath() const {
    return QDir(env_.folder).filePath(kFileName);
}

SimEngine::Snapshot SimEngine::snapshot() const {
    return Snapshot{balance_, startBalance_, positions_, orders_,
                    fills_,   commission_,   trades_,    openTrades_};
}

void SimEngine::persist() {
    // Nothing of an account another program holds is this engine's to save.
    if (persistPending_ || heldElsewhere_) return;
    persistPending_ = true;
    // The delay runs from the first change: later changes join this save
    // rather than pushing it back, so steady trading still saves each second.
    env_.startTimer(saveDelayMs_, [this, generation = ++saveGeneration_] {
        if (generation != saveGeneration_ || !persistPending_) return;
        persistPending_ = false;
        writeNow();
    });
}

void SimEngine::flushPendingSave() {
    if (!persistPending_ && !lastSaveFailed_) return;
    ++saveGeneration_;
    persistPending_ = false;
    writeNow();
}

bool SimEngine::saveBeforeQuit(int budgetMs) {
    if (!persistPending_ && !lastSaveFailed_) return true;
    QDeadlineTimer deadline(std::max(0, budgetMs));
    int pauseMs = 100;
    for (;;) {
        flushPendingSave();
        if (!lastSaveFailed_) return true;
        const qint64 left = deadline.remainingTime();
        if (left <= 0) return false;
        // A full disk or a folder not mounted yet can mend within moments
        // (a cleaner, an automounter); the quit waits that long, no longer.
        QThread::msleep(std::min<qint64>(pauseMs, left));
        pauseMs *= 2;
    }
}

void SimEngine::setSaveRetryMs(int firstMs, int maxMs) {
    retryFirstMs_ = std::max(1, firstMs);
    retryMaxMs_ = std::max(retryFirstMs_, maxMs);
}

int SimEngine::nextRetryMs() const {
    qint64 delay = retryFirstMs_;
    for (int i = 0; i < retryCount_ && delay < retryMaxMs_; ++i) delay *= 2;
    return int(std::min<qint64>(delay, retryMaxMs_));
}

void SimEngine::scheduleRetry() {
    if (shuttingDown_) return;
    const int delay = nextRetryMs();
    ++retryCount_;
    // A change in between schedules its own save, which moves the
    // generation on: this retry then does nothing.
    env_.startTimer(delay, [this, generation = ++saveGeneration_] {
        if (generation != saveGeneration_ || persistPending_) return;
        writeNow();
    });
}

bool SimEngine::writeNow() {
    QString problem;
    bool retry = true;
    if (asidePending_) {
        const QFileInfo info(filePath());
        if (!info.exists() && !info.isSymLink()) {
            asidePending_ = false;
        } else if (info.isSymLink()) {
            // The trader has put a link there since: links are never moved,
            // and what it leads to is judged like any linked account.
            asidePending_ = false;
        } else if (const QString unlocked = takeLock(filePath()); !unlocked.isEmpty()) {
            problem = unlocked;  // the file may be another program's by now
        } else if (moveAside(setAside_ ? setAside_->reason : QString())) {
            asidePending_ = false;
            Q_EMIT fileStatusChanged();
        } else {
            problem = QStringLiteral(
                "the unreadable account file there could not be moved aside, and is not "
                "overwritten");
        }
    }
    if (problem.isEmpty()) {
        bool encoded = false;
        const QByteArray data = encodeSnapshot(snapshot(), &encoded);
        if (!encoded) {
            problem = QStringLiteral("a figure is not a finite number");
            retry = false;  // only a change can mend that
        } else if (!QDir().mkpath(env_.folder)) {
            problem = QStringLiteral("its folder could not be created");
        } else {
            problem = writeAccount(data);
        }
    }
    if (problem.isEmpty() && linkHeld_) {
        // The links lead to the account written just now: nothing of the
        // start's trouble holds any more. A copy kept aside is still told
        // until the trader has read it.
        linkHeld_ = false;
        if (setAside_ && !setAside_->keptAs.isEmpty()) {
            setAside_->link = SetAside::Link::none;
        } else {
            setAside_.reset();
        }
        Q_EMIT fileStatusChanged();
    }
    if (!problem.isEmpty()) {
        lastSaveFailed_ = true;
        qWarning("[sim] account not saved to %s: %s", qUtf8Printable(filePath()),
                 qUtf8Printable(problem));
        const bool changed = problem != saveProblem_;
        saveProblem_ = problem;
        Q_EMIT saveFailed();
        if (changed) Q_EMIT fileStatusChanged();
        // Tried again by itself: the trader may not change anything for
        // hours, and the account should be on disk once the disk allows.
        if (retry) scheduleRetry();
        return false;
    }
    lastSaveFailed_ = false;
    retryCount_ = 0;
    const bool hadProblem = !saveProblem_.isEmpty();
    saveProblem_.clear();
    Q_EMIT saved();
    if (hadProblem) Q_EMIT fileStatusChanged();
    return true;
}

// The account's links are followed afresh on every save: a drive mounted or
// a link mended since the last one counts at once. The file at their end is
// written only when it is missing (and its folder there) or is the account
// this run read or last wrote; the links themselves are never touched.
QString SimEngine::writeAccount(const QByteArray& data) {
    using End = AccountDisk::Chain::End;
    const AccountDisk::Chain chain = AccountDisk::follow(filePath());
    switch (chain.kind) {
        case End::loop:
            return QStringLiteral("its links go round in a loop (") + chain.fullPath() +
                   QStringLiteral("); nothing is saved through them");
        case End::tooLong:
            return QStringLiteral("it leads through more than ") +
                   QString::number(AccountDisk::kMaxLinks) +
                   QStringLiteral(" links; nothing is saved through them");
        case End::unreachable:
            return (chain.linked() ? QStringLiteral("it links to ") + chain.path() +
                                         QStringLiteral(", which cannot be reached (")
                                   : QStringLiteral("it cannot be reached (")) +
                   chain.problem + QStringLiteral("); nothing is saved through it");
        case End::missing:
            // Whether or not the folder there exists: a drive not mounted
            // leaves its mount point, an empty folder, and a fresh account
            // saved into it would stand in for the trader's until the drive
            // hid it again. The next start with the file there uses it.
            if (chain.linked()) {
                return QStringLiteral("it links to ") + chain.path() +
                       QStringLiteral(
                           ", which is missing; the link is kept and nothing is "
                           "saved through it");
            }
            break;
        case End::file:
            if (const QString held = replaceProblem(chain); !held.isEmpty()) return held;
            break;
    }
    // Never without the lock: another program that holds it saves there too.
    if (const QString unlocked = takeLock(chain.end); !unlocked.isEmpty()) return unlocked;
    AccountDisk::Stamp stamp;
    const QString problem = AccountDisk::writeAtomically(chain.end, data, kTemporaryMarker, &stamp);
    if (!problem.isEmpty()) return problem;
    knownStamp_ = stamp;
    knownBytes_ = data;
    return {};
}

QString SimEngine::replaceProblem(const AccountDisk::Chain& chain) {
    const QString it =
        chain.linked() ? QStringLiteral("it leads to ") + chain.path() + QStringLiteral(", which")
                       : QStringLiteral("it");
    bool regular = false;
    const std::optional<AccountDisk::Stamp> now = AccountDisk::stampOf(chain.end, &regular);
    if (!now) return {};  // gone since: the write creates it, or says why not
    if (!regular) return it + QStringLiteral(" is not a regular file, and is not saved over");
    if (!knownStamp_) {
        return it + QStringLiteral(
                        " is an account file this run did not read, and is not "
                        "saved over; start Velmora again to use it");
    }
    QString unreadable;
    if (*now == *knownStamp_) {
        // Ours as far as its stamp tells; still, what cannot be read is
        // never replaced: the trader has locked it, or something is wrong
        // with it that a save would hide.
        unreadable = AccountDisk::readableProblem(chain.end);
    } else {
        // Some file systems (network and synced mounts) stamp a file anew
        // after it is written; the same bytes are still ours.
        AccountDisk::Stamp stamp;
        const std::optional<QByteArray> bytes = AccountDisk::read(chain.end, &unreadable, &stamp);
        if (bytes && *bytes != knownBytes_) {
            return it + QStringLiteral(
                            " was changed by another program since this run read it, "
                            "and is not saved over; start Velmora again to use it");
        }
        if (bytes) knownStamp_ = stamp;
    }
    if (!unreadable.isEmpty()) {
        return it + QStringLiteral(" cannot be read any more (") + unreadable +
               QStringLiteral("), and is not saved over until it can");
    }
    return {};
}

bool SimEngine::canDismissSetAside() const {
    // A file that could not be moved, or links that do not lead to a
    // readable account, stay on show: saving waits on them.
    return setAside_ && !setAside_->keptAs.isEmpty() && !asidePending_ && !linkHeld_;
}

void SimEngine::dismissSetAside() {
    if (!canDismissSetAside()) return;
    setAside_.reset();
    Q_EMIT fileStatusChanged();
}

QString SimEngine::asideTime() const {
    return QDateTime::fromMSecsSinceEpoch(qint64(env_.wallClock() * 1000.0), Qt::UTC)
        .toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
}

bool SimEngine::moveAside(const QString& reason) {
    const QString aside = AccountDisk::asideName(filePath(), asideTime());
    // A plain rename moves whatever is there (a FIFO, a device) without
    // opening it; only a regular file of a readable size may be copied
    // instead, since copying reads it.
    const QFileInfo info(filePath());
    const bool copyable =
        info.isFile() && !info.isSymLink() && info.size() <= AccountDisk::kMaxFileBytes;
    const bool renamed = ::rename(QFile::encodeName(filePath()).constData(),
                                  QFile::encodeName(aside).constData()) == 0;
    const bool copied = !renamed && copyable && QFile::copy(filePath(), aside);
    // A copy is enough: the next save may replace the original, which this
    // run has kept.
    if (copied) {
        knownStamp_ = AccountDisk::stampOf(filePath());
        knownBytes_.clear();
    }
    const bool kept = renamed || copied;
    if (kept) {
        qWarning("[sim] account file %s could not be read (%s); kept as %s, starting fresh",
                 qUtf8Printable(filePath()), qUtf8Printable(reason), qUtf8Printable(aside));
    } else {
        qWarning("[sim] account file %s could not be read (%s) nor kept aside; starting fresh "
                 "without saving over it",
                 qUtf8Printable(filePath()), qUtf8Printable(reason));
    }
    setAside_ = SetAside{reason, kept ? aside : QString(), SetAside::Link::none};
    return kept;
}

void SimEngine::removeStaleTemporaries(const AccountDisk::Chain& chain) {
    // A save killed between writing and renaming leaves its temporary file
    // beside the file it was to replace, for good. Only names with the
    // marker are ours; every step of the links is looked at, as an earlier
    // version wrote beside the first file a link named.
    QStringList paths = chain.links;
    paths.append(chain.end);
    paths.removeDuplicates();
    for (const QString& path : paths) AccountDisk::removeTemporaries(path, kTemporaryMarker);
}

void SimEngine::adopt(Snapshot&& s) {
    balance_ = s.balance;
    startBalance_ = s.startBalance;
    positions_ = std::move(s.positions);
    orders_ = std::move(s.orders);
    fills_ = std::move(s.fills);
    commission_ = s.commission;
    trades_ = std::move(s.trades);
    openTrades_ = std::move(s.openTrades);
}

void SimEngine::load() {
    using End = AccountDisk::Chain::End;
    const AccountDisk::Chain chain = AccountDisk::follow(filePath());
    // The lock goes where the account is saved: beside the file the links
    // lead to, or where the account's own name would create it. A chain
    // that leads nowhere is saved through by no program, so it needs none.
    const bool saveable =
        chain.kind == End::file || (chain.kind == End::missing && !chain.linked());
    if (saveable) {
        if (!chain.linked()) QDir().mkpath(env_.folder);
        std::optional<Holder> other;
        takeLock(chain.end, &other);
        if (other) {
            heldElsewhere_ = std::move(other);
            loadHeld(chain);
            return;
        }
        // Not taken for another reason (a folder that takes no new file): the
        // first save tries again, and saves nothing without it.
    }
    // Only now: a temporary of another program's save under way is not stale.
    removeStaleTemporaries(chain);
    if (chain.linked()) {
        loadLinked(chain);
        return;
    }
    if (chain.kind == End::missing) return;  // nothing there: a fresh account
    if (chain.kind != End::file) {
        // The account's own folder cannot be searched: an account may well
        // be in it. Said now, not at the first save; nothing there is saved
        // over (its file was never read), and a save into it once it can
        // be searched and holds no account ends the notice.
        const QString reason = QStringLiteral("its folder cannot be reached: ") + chain.problem;
        qWarning(
            "[sim] account file %s could not be read (%s); starting fresh without saving "
            "over it",
            qUtf8Printable(filePath()), qUtf8Printable(reason));
        setAside_ = SetAside{reason, QString(), SetAside::Link::unreachable};
        linkHeld_ = true;
        return;
    }
    QString problem;
    AccountDisk::Stamp stamp;
    const std::optional<QByteArray> data = AccountDisk::read(filePath(), &problem, &stamp);
    if (!data) {
        asidePending_ = !moveAside(problem);
        return;
    }
    QString error;
    auto s = decodeSnapshot(*data, &error);
    if (!s) {
        asidePending_ = !moveAside(error);
        return;
    }
    adopt(std::move(*s));
    knownStamp_ = stamp;
    knownBytes_ = *data;
}

// The account file is a link, or a chain of them, to where the trader keeps
// the account (a synced folder, a drive). Whatever is wrong at its end, the
// links stay as they are and so does the file they lead to: it may be a
// drive not mounted yet or a sync still writing, and the next start with
// the file whole uses it.
void SimEngine::loadLinked(const AccountDisk::Chain& chain) {
    using End = AccountDisk::Chain::End;
    using Link = SetAside::Link;
    QString reason;
    QString keptAs;
    Link link = Link::broken;
    switch (chain.kind) {
        case End::missing:
            reason = QStringLiteral("it links to ") + chain.path() +
                     QStringLiteral(", which is missing");
            link = Link::missing;
            break;
        case End::loop:
            reason = QStringLiteral("its links go round in a loop: ") + chain.fullPath();
            break;
        case End::tooLong:
            reason = QStringLiteral("it leads through more than ") +
                     QString::number(AccountDisk::kMaxLinks) + QStringLiteral(" links: ") +
                     chain.fullPath();
            break;
        case End::unreachable:
            reason = QStringLiteral("it links to ") + chain.path() +
                     QStringLiteral(", which cannot be reached: ") + chain.problem;
            break;
        case End::file: {
            QString problem;
            AccountDisk::Stamp stamp;
            const std::optional<QByteArray> data = AccountDisk::read(chain.end, &problem, &stamp);
            if (data) {
                if (auto s = decodeSnapshot(*data, &problem)) {
                    adopt(std::move(*s));
                    knownStamp_ = stamp;
                    knownBytes_ = *data;
                    return;
                }
                // A copy beside it, never a rename: whatever is still writing
                // the file (a sync under way) finishes it in its place.
                keptAs = AccountDisk::keepCopy(chain.end, *data, asideTime());
            }
            reason = QStringLiteral("it links to ") + chain.path() +
                     QStringLiteral(", which could not be read: ") + problem;
            link = Link::unreadable;
            break;
        }
    }
    qWarning(
        "[sim] account file %s could not be read (%s)%s; starting fresh without saving "
        "through or over its links",
        qUtf8Printable(filePath()), qUtf8Printable(reason),
        keptAs.isEmpty() ? "" : qUtf8Printable(QStringLiteral("; a copy kept as ") + keptAs));
    setAside_ = SetAside{reason, keptAs, link};
    linkHeld_ = true;
}

}  // namespace velmora
