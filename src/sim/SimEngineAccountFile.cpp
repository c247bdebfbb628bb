// The account file: its JSON form, the debounced atomic save and the load at
// start. Dates are seconds since 2001-01-01 UTC and identities upper-case
// UUID texts, so files move unchanged between installations.

#include "sim/SimEngine.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// ---- the file on disk ----

// Far above any real account (a full history is about 150 KB), far below
// what reading it could cost.
constexpr qint64 kMaxFileBytes = 64 * 1024 * 1024;

QString errnoText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// The account file's bytes, or why they cannot be had. Only a regular file is
// read: a FIFO would block the start for good and a device such as /dev/zero
// never ends, so the kind is checked before opening, and the open itself
// neither blocks nor follows a swap to another kind in between.
std::optional<QByteArray> readAccountFile(const QString& path, QString* problem) {
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::stat(name.constData(), &st) != 0) {
        *problem = errnoText(errno);
        return std::nullopt;
    }
    const auto checkKind = [problem](const struct stat& s) {
        if (!S_ISREG(s.st_mode)) {
            *problem = QStringLiteral("not a regular file");
            return false;
        }
        if (s.st_size > kMaxFileBytes) {
            *problem = QStringLiteral("larger than ") + QString::number(kMaxFileBytes) +
                       QStringLiteral(" bytes");
            return false;
        }
        return true;
    };
    if (!checkKind(st)) return std::nullopt;
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *problem = errnoText(errno);
        return std::nullopt;
    }
    QByteArray data;
    bool ok = ::fstat(fd, &st) == 0 && checkKind(st);
    if (ok) {
        data.resize(qsizetype(st.st_size));
        qsizetype got = 0;
        // Read to the end, but never past the bound, even if the file grows.
        for (;;) {
            if (got == data.size()) {
                if (data.size() > kMaxFileBytes) {
                    *problem = QStringLiteral("larger than ") + QString::number(kMaxFileBytes) +
                               QStringLiteral(" bytes");
                    ok = false;
                    break;
                }
                data.resize(std::min<qsizetype>(data.size() + 4096, kMaxFileBytes + 1));
            }
            const ssize_t n = ::read(fd, data.data() + got, size_t(data.size() - got));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                *problem = errnoText(errno);
                ok = false;
                break;
            }
            if (n == 0) break;
            got += n;
        }
        data.resize(got);
    }
    ::close(fd);
    if (!ok) return std::nullopt;
    return data;
}

// Writes all of data to fd; empty, or what went wrong. A write that stops
// short without an error is a full disk as far as anyone can tell.
QString writeAll(int fd, const QByteArray& data) {
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errnoText(errno);
        if (n == 0) return QStringLiteral("short write (disk full?)");
        done += n;
    }
    return {};
}

// Makes a rename in the folder durable: until the folder itself reaches the
// disk, a crash can bring back the old file, or none.
QString syncFolder(const QString& folder) {
    const int fd =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errnoText(errno);
    QString problem;
    if (::fsync(fd) != 0) problem = errnoText(errno);
    ::close(fd);
    return problem;
}

// Six letters or digits for a temporary name.
QString randomSuffix() {
    static constexpr char kChars[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString out;
    for (int i = 0; i < 6; ++i)
        out += QLatin1Char(kChars[QRandomGenerator::global()->bounded(int(sizeof kChars) - 1)]);
    return out;
}

// Where the account's bytes live: the path itself, or for a link the file it
// names (which may not exist yet), as that is what the user keeps.
QString accountTarget(const QString& path) {
    const QFileInfo info(path);
    if (!info.isSymLink()) return path;
    if (info.exists()) return info.canonicalFilePath();
    return info.symLinkTarget();
}

// Writes data to path so that path holds either its old bytes or all the new
// ones, never part: a temporary beside it (its name carrying the marker, so a
// start after a crash can tell it from the user's files), synced, renamed over
// it, then its folder synced. A link is followed, so the link stays and the
// temporary, the rename and the folder sync all happen where its file is.
// Empty, or what went wrong; nothing of the attempt is left behind.
QString writeAtomically(const QString& path, const QByteArray& data) {
    const QString target = accountTarget(path);
    if (target.isEmpty()) return QStringLiteral("the link names no file");
    const QByteArray targetName = QFile::encodeName(target);
    QByteArray temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temporary = QFile::encodeName(target + SimEngine::kTemporaryMarker + randomSuffix());
        // 0666 as any new file: the umask decides, as it did for the account.
        fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return errnoText(errno);
    }
    if (fd < 0) return QStringLiteral("no unused temporary name");
    struct stat st {};
    if (::stat(targetName.constData(), &st) == 0 && S_ISREG(st.st_mode))
        ::fchmod(fd, st.st_mode & 07777);  // the account keeps its permissions
    QString problem = writeAll(fd, data);
    if (problem.isEmpty() && ::fsync(fd) != 0) problem = errnoText(errno);
    if (::close(fd) != 0 && problem.isEmpty()) problem = errnoText(errno);
    if (problem.isEmpty() && ::rename(temporary.constData(), targetName.constData()) != 0)
        problem = errnoText(errno);
    if (!problem.isEmpty()) {
        ::unlink(temporary.constData());
        return problem;
    }
    // Until the folder reaches the disk, a crash can bring back the old
    // file, or none: the save is not done before that.
    if (const QString unsynced = syncFolder(QFileInfo(target).absolutePath());
        !unsynced.isEmpty())
        return QStringLiteral("its folder could not be synced (") + unsynced +
               QStringLiteral(")");
    return {};
}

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
    if (persistPending_) return;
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
    if (danglingAtStart_) {
        // The account file was a link to a file that was not there (a drive
        // or synced folder not mounted yet). The link is the user's: it is
        // never replaced, and written through only to create the file it
        // names, never over an account this run did not read.
        const QFileInfo info(filePath());
        const QString linked = accountTarget(filePath());
        if (info.exists()) {
            problem = QStringLiteral("it now leads to ") + info.canonicalFilePath() +
                      QStringLiteral(", an account file this run did not read, which is not "
                                     "saved over; start Velmora again to use it");
        } else if (info.isSymLink() && !QFileInfo(QFileInfo(linked).absolutePath()).isDir()) {
            problem = QStringLiteral("it links to ") + linked +
                      QStringLiteral(", which is missing; the link is kept and the account "
                                     "not saved until that folder is there");
        }
    } else if (asidePending_) {
        const QFileInfo info(filePath());
        if (!info.exists() && !info.isSymLink()) {
            asidePending_ = false;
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
            problem = writeAtomically(filePath(), data);
        }
    }
    if (problem.isEmpty() && danglingAtStart_) {
        // The link leads to the account written just now (or is gone):
        // nothing left to tell.
        danglingAtStart_ = false;
        asidePending_ = false;
        setAside_.reset();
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

void SimEngine::dismissSetAside() {
    // A file that could not be moved stays on show: saving waits on it.
    if (!setAside_ || asidePending_) return;
    setAside_.reset();
    Q_EMIT fileStatusChanged();
}

bool SimEngine::moveAside(const QString& reason) {
    const QString stamp = QDateTime::fromMSecsSinceEpoch(qint64(env_.wallClock() * 1000.0), Qt::UTC)
                              .toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    const QString base = filePath() + QStringLiteral(".unreadable-") + stamp;
    // Never over an earlier kept file: each one may be the only copy of an
    // account.
    QString aside = base;
    for (int n = 2; QFileInfo::exists(aside) || QFileInfo(aside).isSymLink(); ++n)
        aside = base + QLatin1Char('-') + QString::number(n);
    // A plain rename moves whatever is there (a FIFO, a link to a device)
    // without opening it; only a regular file of a readable size may be
    // copied instead, since copying reads it.
    const QFileInfo info(filePath());
    const bool copyable = info.isFile() && !info.isSymLink() && info.size() <= kMaxFileBytes;
    const bool renamed = ::rename(QFile::encodeName(filePath()).constData(),
                                  QFile::encodeName(aside).constData()) == 0;
    // A copy is enough: the next save replaces the original.
    const bool kept = renamed || (copyable && QFile::copy(filePath(), aside));
    if (kept) {
        qWarning("[sim] account file %s could not be read (%s); kept as %s, starting fresh",
                 qUtf8Printable(filePath()), qUtf8Printable(reason), qUtf8Printable(aside));
    } else {
        qWarning("[sim] account file %s could not be read (%s) nor kept aside; starting fresh "
                 "without saving over it",
                 qUtf8Printable(filePath()), qUtf8Printable(reason));
    }
    setAside_ = SetAside{reason, kept ? aside : QString()};
    return kept;
}

void SimEngine::removeStaleTemporaries() {
    // A save killed between writing and renaming leaves its temporary file
    // behind for good. Only names with the marker are ours.
    static const QRegularExpression kTemporary(QRegularExpression::anchoredPattern(
        QRegularExpression::escape(kFileName + kTemporaryMarker) + QStringLiteral("[A-Za-z0-9]{6}")));
    const QDir dir(env_.folder);
    const QStringList names =
        dir.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    for (const QString& name : names) {
        if (!kTemporary.match(name).hasMatch()) continue;
        const QFileInfo info(dir.filePath(name));
        if (!info.isFile() || info.isSymLink()) continue;
        if (QFile::remove(info.filePath())) {
            qWarning("[sim] removed %s, left by an interrupted save",
                     qUtf8Printable(info.filePath()));
        }
    }
}

void SimEngine::load() {
    removeStaleTemporaries();
    const QFileInfo info(filePath());
    if (info.isSymLink() && !info.exists()) {
        // The account is elsewhere and not there now: as unreadable as a
        // file that cannot be opened, and never to be replaced by a fresh
        // account's save.
        const QString reason = QStringLiteral("it links to ") + accountTarget(filePath()) +
                               QStringLiteral(", which is missing");
        qWarning("[sim] account file %s could not be read (%s); starting fresh without saving "
                 "over the link",
                 qUtf8Printable(filePath()), qUtf8Printable(reason));
        setAside_ = SetAside{reason, QString()};
        asidePending_ = true;
        danglingAtStart_ = true;
        return;
    }
    if (!info.exists()) return;  // nothing there: a fresh account
    QString problem;
    const std::optional<QByteArray> data = readAccountFile(filePath(), &problem);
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
    balance_ = s->balance;
    startBalance_ = s->startBalance;
    positions_ = std::move(s->positions);
    orders_ = std::move(s->orders);
    fills_ = std::move(s->fills);
    commission_ = s->commission;
    trades_ = std::move(s->trades);
    openTrades_ = std::move(s->openTrades);
}

}  // namespace velmora
