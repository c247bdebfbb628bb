#include "SimTestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>

#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <chrono>
#include <limits>
#include <thread>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::simtest {
namespace {

const QString NQ = QStringLiteral("NQ");
const QString SL = QStringLiteral("SL");
const QString TP = QStringLiteral("TP");

// A valid account of an older version: no "trades", no "openTrades".
const char* const kOlderFile = R"({
  "balance": 51000.5, "startBalance": 50000, "commission": 1.25,
  "positions": {"NQ": {"qty": 2, "avg": 100, "realized": 1000.5}},
  "orders": [{"id": "1b4e28ba-2fa1-11d2-883f-0016d3cca427", "sym": "NQ", "side": "sell",
              "type": "limit", "qty": 2, "limitPrice": 120, "state": "working",
              "createdAt": 0, "tag": "TP", "someFutureMember": true}],
  "fills": [{"id": "{6BA7B810-9DAD-11D1-80B4-00C04FD430C8}", "sym": "NQ", "side": "buy",
             "qty": 2, "price": 100, "commission": 2.5, "ts": 123.5, "tag": ""}]
})";

class SimFile : public SimFixture {
protected:
    void writeAccount(const QByteArray& json) {
        QDir().mkpath(folder());
        QFile f(accountPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(json);
    }

    QByteArray readAccount() {
        QFile f(accountPath());
        if (!f.open(QIODevice::ReadOnly)) return {};
        return f.readAll();
    }

    QStringList asideFiles() {
        return QDir(folder()).entryList({QStringLiteral("sim-account.json.unreadable-*")},
                                        QDir::Files);
    }

    // An account that uses every record and every optional member.
    void buildBusyAccount(SimEngine& e) {
        exec(e, NQ, Side::buy, 2, 100, BracketSpec{40, 80});
        exec(e, NQ, Side::sell, 1, 101);
        e.onTrade(NQ, 101);
        e.submit(NQ, Side::buy, OrderType::stopLimit, 1, 103, 102.5, BracketSpec{std::nullopt, 8});
        e.submit(NQ, Side::buy, OrderType::stop, 3, std::nullopt, 104);
        exec(e, QStringLiteral("ES"), Side::sell, 1, 5000);
        exec(e, QStringLiteral("ES"), Side::buy, 1, 4999.25);
        clock += 0.125;
    }
};

void expectSameAccount(const SimEngine& a, const SimEngine& b) {
    EXPECT_EQ(a.balance(), b.balance());
    EXPECT_EQ(a.startBalance(), b.startBalance());
    EXPECT_EQ(a.commission(), b.commission());
    EXPECT_EQ(a.positions(), b.positions());
    EXPECT_EQ(a.orders(), b.orders());
    EXPECT_EQ(a.fills(), b.fills());
    EXPECT_EQ(a.trades(), b.trades());
    EXPECT_EQ(a.openTrades(), b.openTrades());
}

TEST_F(SimFile, RoundTrip) {
    auto first = makeEngine();
    buildBusyAccount(*first);
    ASSERT_GE(first->orders().size(), 4);
    ASSERT_FALSE(first->trades().isEmpty());
    ASSERT_FALSE(first->openTrades().isEmpty());
    first->flushPendingSave();
    auto second = makeEngine();
    expectSameAccount(*first, *second);
}

// Limits filled at the book are saved and read back like any other fill, in
// the same records and members.
TEST_F(SimFile, LimitsFilledAtTheBookRoundTrip) {
    clock = SimEngine::kEpochTo2001 + 2000.5;
    auto first = makeEngine();
    first->onQuote(NQ, 21000, 21000.25);
    ASSERT_TRUE(first->submit(NQ, Side::buy, OrderType::limit, 2, 99999999, std::nullopt,
                              BracketSpec{40, 80}));
    first->onQuote(NQ, 21010, 21010.25);
    ASSERT_TRUE(first->submit(NQ, Side::sell, OrderType::limit, 2, 1));
    ASSERT_TRUE(first->submit(NQ, Side::buy, OrderType::limit, 1, 20990));
    first->flushPendingSave();

    const QJsonObject top = QJsonDocument::fromJson(readAccount()).object();
    EXPECT_EQ(top.keys().join(u','),
              QStringLiteral("balance,commission,fills,openTrades,orders,positions,startBalance,trades"));
    const QJsonArray fills = top.value(QStringLiteral("fills")).toArray();
    ASSERT_EQ(fills.size(), 2);
    EXPECT_EQ(fills.at(0).toObject().value(QStringLiteral("price")).toDouble(), 21010);
    EXPECT_EQ(fills.at(1).toObject().value(QStringLiteral("price")).toDouble(), 21000.25);
    EXPECT_EQ(fills.at(1).toObject().keys().join(u','),
              QStringLiteral("commission,id,price,qty,side,sym,tag,ts"));
    const QJsonObject trade = top.value(QStringLiteral("trades")).toArray().at(0).toObject();
    EXPECT_EQ(trade.value(QStringLiteral("entry")).toDouble(), 21000.25);
    EXPECT_EQ(trade.value(QStringLiteral("exit")).toDouble(), 21010);
    EXPECT_EQ(trade.value(QStringLiteral("pnl")).toDouble(), (21010 - 21000.25) * 20 * 2);

    auto second = makeEngine();
    expectSameAccount(*first, *second);
    ASSERT_EQ(second->orders().size(), 1);
    EXPECT_EQ(second->orders().front().limitPrice, 20990);
}

TEST_F(SimFile, FormatOnDisk) {
    clock = SimEngine::kEpochTo2001 + 1000.25;
    auto e = makeEngine();
    e->onTrade(NQ, 100);
    const auto o = e->submit(NQ, Side::sell, OrderType::stop, 1, std::nullopt, 95);
    e->flushPendingSave();
    const QByteArray data = readAccount();
    EXPECT_FALSE(data.contains('\n'));
    const QJsonObject top = QJsonDocument::fromJson(data).object();
    for (const char* key : {"balance", "startBalance", "positions", "orders", "fills", "commission",
                            "trades", "openTrades"}) {
        EXPECT_TRUE(top.contains(QLatin1String(key))) << key;
    }
    const QJsonObject order = top.value(QStringLiteral("orders")).toArray().at(0).toObject();
    const QString id = order.value(QStringLiteral("id")).toString();
    EXPECT_EQ(id, o->id.toString(QUuid::WithoutBraces).toUpper());
    EXPECT_EQ(id, id.toUpper());
    EXPECT_EQ(id.size(), 36);
    EXPECT_EQ(order.value(QStringLiteral("createdAt")).toDouble(), 1000.25);
    EXPECT_EQ(order.value(QStringLiteral("type")).toString(), QStringLiteral("stop"));
    EXPECT_EQ(order.value(QStringLiteral("side")).toString(), QStringLiteral("sell"));
    EXPECT_EQ(order.value(QStringLiteral("state")).toString(), QStringLiteral("working"));
    EXPECT_EQ(order.value(QStringLiteral("stopPrice")).toDouble(), 95);
    for (const char* absent : {"limitPrice", "filledAt", "fillPrice", "ocoId", "bracket"}) {
        EXPECT_FALSE(order.contains(QLatin1String(absent))) << absent;
    }
    EXPECT_FALSE(data.contains("null"));
}

TEST_F(SimFile, OlderFileWithoutTrades) {
    writeAccount(kOlderFile);
    auto e = makeEngine();
    EXPECT_EQ(e->balance(), 51000.5);
    EXPECT_EQ(e->commission(), 1.25);
    EXPECT_EQ(e->positions().value(NQ), (SimEngine::Position{2, 100, 1000.5}));
    ASSERT_EQ(e->orders().size(), 1);
    EXPECT_EQ(e->orders().front().createdAt, 0);  // 2001-01-01 00:00:00 UTC
    EXPECT_EQ(e->orders().front().id, QUuid::fromString(u"1B4E28BA-2FA1-11D2-883F-0016D3CCA427"));
    ASSERT_EQ(e->fills().size(), 1);
    EXPECT_EQ(e->fills().front().ts, 123.5);
    EXPECT_TRUE(e->trades().isEmpty());
    EXPECT_TRUE(e->openTrades().isEmpty());
    EXPECT_TRUE(asideFiles().isEmpty());

    // Closing the loaded position records no round trip.
    exec(*e, NQ, Side::sell, 2, 101);
    EXPECT_EQ(e->positions().value(NQ).qty, 0);
    EXPECT_TRUE(e->trades().isEmpty());
    // Once flat, trips are recorded again.
    exec(*e, NQ, Side::buy, 1, 101);
    exec(*e, NQ, Side::sell, 1, 102);
    EXPECT_EQ(e->trades().size(), 1);
}

TEST_F(SimFile, OneBadRecordRejectsTheFileAndKeepsItAside) {
    QByteArray base(kOlderFile);
    struct Case {
        const char* what;
        QByteArray json;
    };
    const Case cases[] = {
        {"fill without tag", QByteArray(base).replace(R"(, "tag": ""})", "}")},
        {"type with a capital", QByteArray(base).replace(R"("limit")", R"("Limit")")},
        {"bad side", QByteArray(base).replace(R"("side": "buy")", R"("side": "long")")},
        {"bad state", QByteArray(base).replace(R"("working")", R"("open")")},
        {"bad UUID", QByteArray(base).replace("1b4e28ba-2fa1", "xyz")},
        {"quantity as text",
         QByteArray(base).replace(R"("qty": 2, "limitPrice")", R"("qty": "2", "limitPrice")")},
        {"fractional quantity",
         QByteArray(base).replace(R"("qty": 2, "avg")", R"("qty": 2.5, "avg")")},
        {"order of no contracts",
         QByteArray(base).replace(R"("qty": 2, "limitPrice")", R"("qty": 0, "limitPrice")")},
        {"order above the size bound",
         QByteArray(base).replace(R"("qty": 2, "limitPrice")", R"("qty": 1000001, "limitPrice")")},
        {"lowest int as a position",
         QByteArray(base).replace(R"("qty": 2, "avg")", R"("qty": -2147483648, "avg")")},
        {"number beyond double", QByteArray(base).replace("51000.5", "1e999")},
        {"missing balance", QByteArray(base).replace(R"("balance": 51000.5,)", "")},
        {"null optional",
         QByteArray(base).replace(R"("limitPrice": 120)", R"("limitPrice": null)")},
        {"bad trades member",
         QByteArray(base).replace(R"("balance")", R"("trades": {}, "balance")")},
        {"malformed JSON", QByteArray(base).left(80)},
        {"top-level array", "[1, 2]"},
        {"empty file", ""},
    };
    for (const auto& c : cases) {
        ASSERT_NE(c.json, base) << c.what;
        QDir(folder()).removeRecursively();
        writeAccount(c.json);
        {
            auto e = makeEngine();
            EXPECT_EQ(e->balance(), 50000) << c.what;
            EXPECT_EQ(e->commission(), 2.5) << c.what;
            EXPECT_TRUE(e->positions().isEmpty()) << c.what;
            EXPECT_TRUE(e->orders().isEmpty()) << c.what;
            EXPECT_TRUE(e->fills().isEmpty()) << c.what;
            const QStringList aside = asideFiles();
            ASSERT_EQ(aside.size(), 1) << c.what;
            EXPECT_TRUE(aside.front().contains(QRegularExpression(QStringLiteral("\\d{8}-\\d{6}"))))
                << c.what;
            QFile kept(QDir(folder()).filePath(aside.front()));
            ASSERT_TRUE(kept.open(QIODevice::ReadOnly)) << c.what;
            EXPECT_EQ(kept.readAll(), c.json) << c.what;
            EXPECT_FALSE(QFile::exists(accountPath())) << c.what;
        }
    }
}

TEST_F(SimFile, EveryUnreadableFileIsKept) {
    for (const QByteArray& json : {QByteArray("{"), QByteArray("[]"), QByteArray("nonsense")}) {
        writeAccount(json);
        auto e = makeEngine();  // same clock: same time in the name
    }
    EXPECT_EQ(asideFiles().size(), 3);
}

TEST_F(SimFile, FirstSaveCreatesTheFolder) {
    ASSERT_FALSE(QDir(folder()).exists());
    auto e = makeEngine();
    e->resetAccount(1000);
    e->flushPendingSave();
    EXPECT_TRUE(QFile::exists(accountPath()));
}

TEST_F(SimFile, TenChangesMakeOneWrite) {
    auto e = makeEngine();
    e->setSaveDelayMs(300);
    QSignalSpy saved(e.get(), &SimEngine::saved);
    e->onTrade(NQ, 100);
    for (int i = 0; i < 10; ++i) e->submit(NQ, Side::buy, OrderType::limit, 1, 90 - i);
    EXPECT_TRUE(e->savePending());
    EXPECT_FALSE(QFile::exists(accountPath()));
    ASSERT_TRUE(saved.wait(10000));
    EXPECT_EQ(saved.count(), 1);
    EXPECT_FALSE(e->savePending());
    const auto snapshot = SimEngine::decodeSnapshot(readAccount());
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->orders.size(), 10);
    EXPECT_EQ(snapshot->orders.back().limitPrice, 81);
    // Nothing further is written without a further change.
    EXPECT_FALSE(saved.wait(900));

    e->cancel(snapshot->orders.front().id);
    ASSERT_TRUE(saved.wait(10000));
    EXPECT_EQ(SimEngine::decodeSnapshot(readAccount())->orders.size(), 9);
}

TEST_F(SimFile, SaveComesOneSecondAfterTheFirstChange) {
    manualTimers = true;
    auto e = makeEngine();  // the default delay
    QSignalSpy saved(e.get(), &SimEngine::saved);
    e->onTrade(NQ, 100);
    // Ten changes spread over 0.9 s: each joins the save the first one
    // scheduled instead of pushing it back.
    for (int i = 0; i < 10; ++i) {
        if (i > 0) advanceMs(100);
        ASSERT_TRUE(e->submit(NQ, Side::buy, OrderType::limit, 1, 90 - i));
    }
    advanceMs(99);  // 999 ms after the first change
    EXPECT_EQ(saved.count(), 0);
    EXPECT_FALSE(QFile::exists(accountPath()));
    advanceMs(1);
    EXPECT_EQ(saved.count(), 1);
    const auto written = SimEngine::decodeSnapshot(readAccount());
    ASSERT_TRUE(written);
    EXPECT_EQ(written->orders.size(), 10);
    advanceMs(10'000);
    EXPECT_EQ(saved.count(), 1);

    // The next change starts a new delay of its own.
    e->cancel(written->orders.front().id);
    advanceMs(999);
    EXPECT_EQ(saved.count(), 1);
    advanceMs(1);
    EXPECT_EQ(saved.count(), 2);
    EXPECT_EQ(SimEngine::decodeSnapshot(readAccount())->orders.size(), 9);
}

TEST_F(SimFile, SaveWrittenEarlyIsNotWrittenAgain) {
    manualTimers = true;
    auto e = makeEngine();
    QSignalSpy saved(e.get(), &SimEngine::saved);
    e->resetAccount(1234);
    e->flushPendingSave();
    EXPECT_EQ(saved.count(), 1);
    advanceMs(5000);
    EXPECT_EQ(saved.count(), 1);
}

// The working order that is no protective leg.
QUuid entry(const SimEngine& e) {
    for (const auto& o : e.orders()) {
        if (o.tag.isEmpty()) return o.id;
    }
    return {};
}

// Every command that changes the account reaches the file: after it and a
// flush, the file holds exactly what the engine holds.
TEST_F(SimFile, CommandsReachTheAccountFile) {
    struct Case {
        const char* what;
        void (*act)(SimEngine&);
    };
    const Case cases[] = {
        {"modify a limit", [](SimEngine& e) { e.modify(entry(e), 95.5); }},
        {"modify a stop loss", [](SimEngine& e) { e.modify(findTagged(e, SL)->id, 97); }},
        {"move a projected leg", [](SimEngine& e) { e.modifyProjectedLeg(entry(e), TP, 110); }},
        {"cancel", [](SimEngine& e) { e.cancel(entry(e)); }},
        {"cancel all", [](SimEngine& e) { e.cancelAll(NQ); }},
        {"protective take profit", [](SimEngine& e) { e.setProtective(NQ, TP, 120); }},
        // The market moves there, book and trades.
        {"take profit cancels the stop loss",
         [](SimEngine& e) {
             e.onQuote(NQ, 102.25, 102.5);
             e.onTrade(NQ, 102.5);
         }},
        {"stop loss cancels the take profit",
         [](SimEngine& e) {
             e.onQuote(NQ, 97.75, 98);
             e.onTrade(NQ, 98);
         }},
        {"flatten", [](SimEngine& e) { e.flatten(NQ); }},
    };
    for (const auto& c : cases) {
        auto e = freshEngine();
        exec(*e, NQ, Side::buy, 1, 100, BracketSpec{8, 8});  // SL at 98, TP at 102
        e->onTrade(NQ, 100);
        ASSERT_TRUE(e->submit(NQ, Side::buy, OrderType::limit, 1, 95, {}, BracketSpec{4, 4}));
        ASSERT_NE(findTagged(*e, SL), nullptr);
        e->flushPendingSave();
        const QByteArray before = readAccount();

        c.act(*e);
        e->flushPendingSave();
        const QByteArray after = readAccount();
        EXPECT_NE(after, before) << c.what;
        const auto written = SimEngine::decodeSnapshot(after);
        ASSERT_TRUE(written) << c.what;
        EXPECT_EQ(written->orders, e->orders()) << c.what;
        EXPECT_EQ(written->positions, e->positions()) << c.what;
        EXPECT_EQ(written->balance, e->balance()) << c.what;
    }
}

TEST_F(SimFile, PendingSaveIsWrittenAtQuit) {
    auto e = makeEngine();
    QSignalSpy saved(e.get(), &SimEngine::saved);
    e->resetAccount(12345);
    ASSERT_TRUE(e->savePending());
    e->flushPendingSave();
    EXPECT_EQ(saved.count(), 1);
    EXPECT_FALSE(e->savePending());
    EXPECT_EQ(SimEngine::decodeSnapshot(readAccount())->balance, 12345);
    e->flushPendingSave();  // nothing pending: no second write
    EXPECT_EQ(saved.count(), 1);

    // An engine going away writes what it still owes.
    e->resetAccount(777);
    e.reset();
    EXPECT_EQ(SimEngine::decodeSnapshot(readAccount())->balance, 777);
}

TEST_F(SimFile, FailedSaveIsRetriedOnTheNextChange) {
    // A plain file where the folder should be: nothing can be written.
    {
        QFile blocker(folder());
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    auto e = makeEngine();
    e->setSaveDelayMs(50);
    QSignalSpy saved(e.get(), &SimEngine::saved);
    QSignalSpy failed(e.get(), &SimEngine::saveFailed);
    e->resetAccount(1111);
    ASSERT_TRUE(failed.wait(10000));
    EXPECT_EQ(saved.count(), 0);

    ASSERT_TRUE(QFile::remove(folder()));
    e->setCommission(3);
    e->resetAccount(2222);
    ASSERT_TRUE(saved.wait(10000));
    const auto s = SimEngine::decodeSnapshot(readAccount());
    ASSERT_TRUE(s);
    EXPECT_EQ(s->balance, 2222);
    EXPECT_EQ(s->commission, 3);
}

TEST_F(SimFile, FailedSaveIsRetriedAtQuit) {
    {
        QFile blocker(folder());
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    auto e = makeEngine();
    e->resetAccount(1111);
    e->flushPendingSave();
    EXPECT_FALSE(e->savePending());
    ASSERT_TRUE(QFile::remove(folder()));
    QSignalSpy saved(e.get(), &SimEngine::saved);
    e->flushPendingSave();
    EXPECT_EQ(saved.count(), 1);
    EXPECT_EQ(SimEngine::decodeSnapshot(readAccount())->balance, 1111);
}

// Whatever sits where the account file should be, the start never hangs and
// never reads more than an account could be; anything but a regular file of
// a sane size is moved aside, untouched, and the account starts fresh.
TEST_F(SimFile, OnlyARegularFileIsRead) {
    struct Case {
        const char* what;
        void (*make)(const QString& path);
    };
    const Case cases[] = {
        {"FIFO",
         [](const QString& path) {
             ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
         }},
        {"folder", [](const QString& path) { ASSERT_TRUE(QDir().mkdir(path)); }},
        {"file over 64 MiB",
         [](const QString& path) {
             QFile f(path);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.write(kOlderFile);
             ASSERT_TRUE(f.resize(64 * 1024 * 1024 + 1));  // sparse: no disk used
         }},
    };
    for (const auto& c : cases) {
        QDir(folder()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(folder()));
        c.make(accountPath());
        if (HasFatalFailure()) return;
        auto e = makeEngine();
        EXPECT_EQ(e->balance(), 50000) << c.what;
        EXPECT_TRUE(e->orders().isEmpty()) << c.what;
        const QStringList aside =
            QDir(folder()).entryList({QStringLiteral("sim-account.json.unreadable-*")},
                                     QDir::AllEntries | QDir::System | QDir::Hidden);
        EXPECT_EQ(aside.size(), 1) << c.what;
        EXPECT_FALSE(QFileInfo(accountPath()).exists() || QFileInfo(accountPath()).isSymLink())
            << c.what;

        // The fresh account is saved as a regular file in its place.
        e->resetAccount(4321);
        e->flushPendingSave();
        const auto written = SimEngine::decodeSnapshot(readAccount());
        ASSERT_TRUE(written) << c.what;
        EXPECT_EQ(written->balance, 4321) << c.what;
    }
}

TEST_F(SimFile, LinkToARegularAccountFileIsRead) {
    QTemporaryDir elsewhere;
    const QString target = elsewhere.filePath(QStringLiteral("account.json"));
    {
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(kOlderFile);
    }
    ASSERT_TRUE(QDir().mkpath(folder()));
    ASSERT_TRUE(QFile::link(target, accountPath()));
    auto e = makeEngine();
    EXPECT_EQ(e->balance(), 51000.5);
    EXPECT_TRUE(asideFiles().isEmpty());
}

// Only the temporaries of this program's own saves go at start, found by
// the marker in their names; whatever else sits beside the account (a backup
// the user made, a file an older version left) is not ours to remove, with
// or without an account file.
TEST_F(SimFile, OnlyMarkedTemporariesAreRemovedAtStart) {
    const QString marker = SimEngine::kTemporaryMarker;
    const QStringList stale = {QStringLiteral("sim-account.json") + marker + QStringLiteral("aB3xY9"),
                               QStringLiteral("sim-account.json") + marker + QStringLiteral("000000")};
    const QStringList kept = {
        QStringLiteral("sim-account.json.backup"),
        QStringLiteral("sim-account.json.old123"),
        QStringLiteral("sim-account.json.aB3xY9"),
        QStringLiteral("sim-account.json.unreadable-20261214-100000-000"),
        QStringLiteral("sim-account.json") + marker + QStringLiteral("aB3xY9z"),
        QStringLiteral("sim-account.json") + marker + QStringLiteral("aB3"),
        QStringLiteral("other.json") + marker + QStringLiteral("aB3xY9"),
        QStringLiteral("sim-account.jsonaB3xY9z"),
    };
    for (const bool withAccount : {false, true}) {
        SCOPED_TRACE(withAccount ? "with an account file" : "without an account file");
        QDir(folder()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(folder()));
        for (const QString& name : stale + kept) {
            QFile f(QDir(folder()).filePath(name));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(kOlderFile);
        }
        // A link of that name is not ours to remove, nor what it points to.
        QTemporaryDir elsewhere;
        const QString target = elsewhere.filePath(QStringLiteral("keep.json"));
        { QFile(target).open(QIODevice::WriteOnly); }
        const QString link =
            QDir(folder()).filePath(QStringLiteral("sim-account.json") + marker + QStringLiteral("LnK123"));
        ASSERT_TRUE(QFile::link(target, link));
        if (withAccount) writeAccount(kOlderFile);

        auto e = makeEngine();
        EXPECT_EQ(e->balance(), withAccount ? 51000.5 : 50000);
        for (const QString& name : stale)
            EXPECT_FALSE(QFile::exists(QDir(folder()).filePath(name))) << name.toStdString();
        for (const QString& name : kept) {
            QFile f(QDir(folder()).filePath(name));
            ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
            EXPECT_EQ(f.readAll(), QByteArray(kOlderFile)) << name.toStdString();
        }
        EXPECT_TRUE(QFileInfo(link).isSymLink());
        EXPECT_TRUE(QFile::exists(target));

        // A save leaves no temporary behind and touches none of them.
        e->resetAccount(1234);
        e->flushPendingSave();
        EXPECT_EQ(SimEngine::decodeSnapshot(readAccount())->balance, 1234);
        for (const QString& name : kept)
            EXPECT_TRUE(QFile::exists(QDir(folder()).filePath(name))) << name.toStdString();
        const qsizetype keptWithMarker =
            std::count_if(kept.begin(), kept.end(), [&](const QString& n) { return n.contains(marker); });
        EXPECT_EQ(QDir(folder()).entryList({QStringLiteral("*") + marker + QStringLiteral("*")},
                                           QDir::Files | QDir::Hidden | QDir::System)
                      .size(),
                  keptWithMarker + 1)  // and the link
            << QDir(folder()).entryList().join(QLatin1Char(' ')).toStdString();
    }
}

// A failed save reaches whoever shows the account (its reason and a signal),
// and is tried again by itself, each time later, until it goes through: no
// further change is needed.
TEST_F(SimFile, FailedSaveIsRetriedByItselfWithBackOff) {
    manualTimers = true;
    {
        QFile blocker(folder());  // a plain file where the folder should be
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    auto e = makeEngine();
    e->setSaveRetryMs(1000, 8000);
    QSignalSpy saved(e.get(), &SimEngine::saved);
    QSignalSpy failed(e.get(), &SimEngine::saveFailed);
    QSignalSpy status(e.get(), &SimEngine::fileStatusChanged);
    EXPECT_TRUE(e->saveProblem().isEmpty());
    e->resetAccount(4321);
    advanceMs(1000);  // the debounced save
    ASSERT_EQ(failed.count(), 1);
    EXPECT_FALSE(e->saveProblem().isEmpty());
    EXPECT_EQ(status.count(), 1);

    // Tried again after 1, 2, 4, 8 and 8 s more; the same reason is not
    // announced again.
    for (const int wait : {1000, 2000, 4000, 8000, 8000}) {
        const qsizetype before = failed.count();
        advanceMs(wait - 1);
        EXPECT_EQ(failed.count(), before) << wait;
        advanceMs(1);
        EXPECT_EQ(failed.count(), before + 1) << wait;
    }
    EXPECT_EQ(status.count(), 1);
    EXPECT_EQ(saved.count(), 0);

    // Space again: the next retry writes the account as it stands.
    ASSERT_TRUE(QFile::remove(folder()));
    advanceMs(8000);
    ASSERT_EQ(saved.count(), 1);
    EXPECT_TRUE(e->saveProblem().isEmpty());
    EXPECT_EQ(status.count(), 2);
    EXPECT_EQ(SimEngine::decodeSnapshot(readAccount())->balance, 4321);
    // And stops trying.
    advanceMs(60000);
    EXPECT_EQ(saved.count(), 1);
    EXPECT_TRUE(timers.empty());
}

// A change while a retry waits is saved on its own schedule; the retry
// does not write a second time.
TEST_F(SimFile, AChangeTakesOverFromAWaitingRetry) {
    manualTimers = true;
    {
        QFile blocker(folder());
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    auto e = makeEngine();
    e->setSaveRetryMs(5000, 5000);
    QSignalSpy saved(e.get(), &SimEngine::saved);
    QSignalSpy failed(e.get(), &SimEngine::saveFailed);
    e->resetAccount(1111);
    advanceMs(1000);
    ASSERT_EQ(failed.count(), 1);
    ASSERT_TRUE(QFile::remove(folder()));
    e->resetAccount(2222);
    advanceMs(1000);
    EXPECT_EQ(saved.count(), 1);
    EXPECT_EQ(SimEngine::decodeSnapshot(readAccount())->balance, 2222);
    advanceMs(10000);
    EXPECT_EQ(saved.count(), 1);
}

// An unreadable account file is kept under a new name, and the engine says
// where, until the trader has read it.
TEST_F(SimFile, AnUnreadableFileKeptAsideIsToldWithItsNewName) {
    writeAccount("{not json");
    auto e = makeEngine();
    QSignalSpy status(e.get(), &SimEngine::fileStatusChanged);
    ASSERT_TRUE(e->setAside());
    EXPECT_TRUE(e->setAside()->reason.startsWith(QStringLiteral("malformed JSON")))
        << e->setAside()->reason.toStdString();
    ASSERT_EQ(asideFiles().size(), 1);
    EXPECT_EQ(e->setAside()->keptAs, QDir(folder()).filePath(asideFiles().front()));
    QFile kept(e->setAside()->keptAs);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("{not json"));
    e->dismissSetAside();
    EXPECT_FALSE(e->setAside());
    EXPECT_EQ(status.count(), 1);

    // A readable file tells nothing.
    QDir(folder()).removeRecursively();
    writeAccount(kOlderFile);
    EXPECT_FALSE(makeEngine()->setAside());
}

namespace {

QStringList* capturedWarnings = nullptr;

void captureWarning(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type == QtWarningMsg && capturedWarnings) capturedWarnings->append(text);
}

}  // namespace

// A write that stops part way (here the file-size limit of the process
// standing in for a full disk) names its cause and leaves the stored account
// as it was.
TEST_F(SimFile, ShortWriteNamesItsCause) {
    auto e = makeEngine();
    e->resetAccount(777);
    e->flushPendingSave();
    const QByteArray stored = readAccount();
    ASSERT_FALSE(stored.isEmpty());

    e->onTrade(NQ, 100);
    for (int i = 0; i < 100; ++i) e->submit(NQ, Side::buy, OrderType::limit, 1, 90 - i * 0.25);
    ASSERT_GT(SimEngine::encodeSnapshot(e->snapshot()).size(), 8192);

    QStringList warnings;
    capturedWarnings = &warnings;
    const QtMessageHandler previous = qInstallMessageHandler(captureWarning);
    const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    QSignalSpy failed(e.get(), &SimEngine::saveFailed);
    e->flushPendingSave();
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldSignal);
    qInstallMessageHandler(previous);
    capturedWarnings = nullptr;

    EXPECT_EQ(failed.count(), 1);
    ASSERT_EQ(warnings.size(), 1) << warnings.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(warnings.front().contains(QString::fromLocal8Bit(std::strerror(EFBIG))))
        << warnings.front().toStdString();
    EXPECT_EQ(readAccount(), stored);
    // Nothing of the attempt is left: only the lock the engine holds.
    EXPECT_EQ(QDir(folder()).entryList({QStringLiteral("sim-account.json.*")},
                                       QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("sim-account.json.lock")});
}

TEST(SimShared, OneEngineInTheApplicationDataFolder) {
    QStandardPaths::setTestModeEnabled(true);
    SimEngine& engine = SimEngine::shared();
    EXPECT_EQ(&engine, &SimEngine::shared());
    EXPECT_EQ(engine.filePath(),
              QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
                  .filePath(QStringLiteral("sim-account.json")));
    EXPECT_FALSE(engine.savePending());
}

TEST(SimFileEncoding, TextsAndNumbersSurviveExactly) {
    const QString odd = QStringLiteral("Q\"\\/\n\t\u0001 é€😀");
    SimEngine::Snapshot s;
    s.balance = 0.1 + 0.2;
    s.startBalance = -0.0;
    s.commission = 1e-7;
    s.positions.insert(odd, SimEngine::Position{-3, 1e300, -123456.789});
    SimEngine::Fill f;
    f.id = QUuid::createUuid();
    f.sym = odd;
    f.qty = std::numeric_limits<int>::max();
    f.price = 5e-324;
    f.ts = -978307200.5;
    f.tag = odd;
    s.fills.append(f);
    bool ok = false;
    const QByteArray json = SimEngine::encodeSnapshot(s, &ok);
    ASSERT_TRUE(ok);
    EXPECT_FALSE(QJsonDocument::fromJson(json).isNull()) << json.constData();
    QString error;
    const auto back = SimEngine::decodeSnapshot(json, &error);
    ASSERT_TRUE(back) << qPrintable(error);
    EXPECT_EQ(back->balance, s.balance);
    EXPECT_EQ(back->commission, s.commission);
    EXPECT_EQ(back->positions, s.positions);
    EXPECT_EQ(back->fills, s.fills);
    EXPECT_TRUE(back->orders.isEmpty());
    EXPECT_TRUE(back->trades.isEmpty());
}

TEST(SimFileEncoding, NonFiniteNumbersCannotBeEncoded) {
    SimEngine::Snapshot s;
    bool ok = true;
    EXPECT_FALSE(SimEngine::encodeSnapshot(s, &ok).isEmpty());
    EXPECT_TRUE(ok);
    s.positions.insert(NQ, SimEngine::Position{1, std::numeric_limits<double>::infinity(), 0});
    EXPECT_TRUE(SimEngine::encodeSnapshot(s, &ok).isEmpty());
    EXPECT_FALSE(ok);
}

TEST_F(SimFile, OrderWithoutContractSpecStaysWorking) {
    QByteArray json(kOlderFile);
    json.replace(R"("sym": "NQ", "side": "sell")", R"("sym": "ZZQ", "side": "buy")");
    json.replace(R"("limitPrice": 120)", R"("limitPrice": 100)");
    writeAccount(json);
    auto e = makeEngine();
    feeds.back()->add(QStringLiteral("ZZQ"));  // a pane shows the catalogue root
    ASSERT_EQ(e->orders().size(), 1);
    ASSERT_EQ(e->orders().front().sym, QStringLiteral("ZZQ"));
    const auto before = e->orders();
    e->onTrade(QStringLiteral("ZZQ"), 90);
    e->onQuote(QStringLiteral("ZZQ"), 89, 90);
    EXPECT_EQ(e->orders(), before);
    EXPECT_EQ(e->fills().size(), 1);  // only the loaded one

    // Once the catalogue supplies the root, the order fills on the next
    // price, at the book that stands beyond its limit.
    SimEngine::updateSpecs({{QStringLiteral("ZZQ"), {0.5, 5}}});
    e->onTrade(QStringLiteral("ZZQ"), 90);
    EXPECT_TRUE(e->orders().isEmpty());
    EXPECT_EQ(e->fills().front().price, 90);
}

}  // namespace
}  // namespace velmora::simtest

namespace velmora::simtest {
namespace {

// An account file that is a link to a file that is not there (a synced
// folder or drive not mounted yet) is told like an unreadable file, and no
// save replaces the link or goes through it: not once the link's folder is
// there (a drive not mounted leaves its mount point, an empty folder), and
// never over an account file this run did not read.
TEST_F(SimFile, ADanglingLinkIsToldAndNeverSavedOver) {
    enum class Then { folderAppears, accountAppears };
    struct Case {
        const char* what;
        Then then;
    };
    const Case cases[] = {
        {"the folder is mounted empty", Then::folderAppears},
        {"the folder is mounted with an account", Then::accountAppears},
    };
    for (const auto& c : cases) {
        QTemporaryDir drive;
        const QString mounted = drive.filePath(QStringLiteral("sync"));
        const QString target = mounted + QStringLiteral("/account.json");
        QDir(folder()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(folder()));
        ASSERT_TRUE(QFile::link(target, accountPath()));

        auto e = makeEngine();
        ASSERT_TRUE(e->setAside()) << c.what;
        EXPECT_TRUE(e->setAside()->reason.contains(target)) << c.what;
        EXPECT_TRUE(e->setAside()->keptAs.isEmpty()) << c.what;
        EXPECT_EQ(e->balance(), 50000) << c.what;

        // Changes are not saved while the link leads nowhere, and the link
        // stays a link.
        e->resetAccount(1234);
        e->flushPendingSave();
        EXPECT_FALSE(e->saveProblem().isEmpty()) << c.what;
        EXPECT_TRUE(QFileInfo(accountPath()).isSymLink()) << c.what;
        EXPECT_EQ(QFileInfo(accountPath()).symLinkTarget(), target) << c.what;
        EXPECT_FALSE(QFileInfo::exists(mounted)) << c.what;
        EXPECT_TRUE(asideFiles().isEmpty()) << c.what;

        ASSERT_TRUE(QDir().mkpath(mounted)) << c.what;
        if (c.then == Then::folderAppears) {
            e->flushPendingSave();
            EXPECT_TRUE(e->saveProblem().contains(QStringLiteral("which is missing")))
                << c.what << ": " << e->saveProblem().toStdString();
            ASSERT_TRUE(e->setAside()) << c.what;
            EXPECT_FALSE(e->canDismissSetAside()) << c.what;
            EXPECT_TRUE(QFileInfo(accountPath()).isSymLink()) << c.what;
            EXPECT_TRUE(QDir(mounted)
                            .entryList(QDir::AllEntries | QDir::System | QDir::Hidden |
                                       QDir::NoDotAndDotDot)
                            .isEmpty())
                << c.what;
        } else {
            {
                QFile theirs(target);
                ASSERT_TRUE(theirs.open(QIODevice::WriteOnly)) << c.what;
                theirs.write(kOlderFile);
            }
            e->flushPendingSave();
            EXPECT_FALSE(e->saveProblem().isEmpty()) << c.what;
            EXPECT_TRUE(QFileInfo(accountPath()).isSymLink()) << c.what;
            QFile theirs(target);
            ASSERT_TRUE(theirs.open(QIODevice::ReadOnly)) << c.what;
            EXPECT_EQ(theirs.readAll(), QByteArray(kOlderFile)) << c.what;
            // Nothing of the attempt is left beside it.
            EXPECT_EQ(QDir(mounted).entryList(QDir::Files | QDir::Hidden).size(), 1) << c.what;
        }
        e.reset();
        EXPECT_TRUE(QFileInfo(accountPath()).isSymLink()) << c.what;
    }
}

// A save of a linked account writes beside the file the link names and
// renames there: the link stays, and nothing is left in either folder.
TEST_F(SimFile, ALinkedAccountSaveKeepsTheLink) {
    QTemporaryDir elsewhere;
    const QString target = elsewhere.filePath(QStringLiteral("account.json"));
    {
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(kOlderFile);
    }
    ASSERT_TRUE(QDir().mkpath(folder()));
    ASSERT_TRUE(QFile::link(target, accountPath()));
    auto e = makeEngine();
    ASSERT_EQ(e->balance(), 51000.5);
    e->resetAccount(2468);
    QSignalSpy saved(e.get(), &SimEngine::saved);
    e->flushPendingSave();
    EXPECT_EQ(saved.count(), 1);
    EXPECT_TRUE(e->saveProblem().isEmpty());
    EXPECT_TRUE(QFileInfo(accountPath()).isSymLink());
    EXPECT_EQ(QFileInfo(accountPath()).symLinkTarget(), target);
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(SimEngine::decodeSnapshot(f.readAll())->balance, 2468);
    // The account and the engine's lock beside it, nothing else.
    EXPECT_EQ(QDir(elsewhere.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList({QStringLiteral("account.json"), QStringLiteral("account.json.lock")}));
    EXPECT_EQ(QDir(folder()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden |
                                       QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("sim-account.json")});
}

// The save at quit does not give up at the first refusal: while the disk is
// full it tries again for a short while, and a disk that frees up within it
// gets the account. One that does not leaves the last saved account as it
// was and says why.
TEST_F(SimFile, TheSaveAtQuitIsTriedAgainForAShortWhile) {
    for (const bool freedInTime : {true, false}) {
        auto e = freshEngine();
        e->resetAccount(777);
        e->flushPendingSave();
        const QByteArray stored = readAccount();
        ASSERT_FALSE(stored.isEmpty());
        e->onTrade(NQ, 100);
        for (int i = 0; i < 100; ++i) e->submit(NQ, Side::buy, OrderType::limit, 1, 90 - i * 0.25);
        ASSERT_GT(SimEngine::encodeSnapshot(e->snapshot()).size(), 8192);

        const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
        rlimit old{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
        rlimit small = old;
        small.rlim_cur = 4096;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        // The disk frees up a moment after the first attempt failed.
        std::thread freer;
        if (freedInTime) {
            freer = std::thread([old] {
                std::this_thread::sleep_for(std::chrono::milliseconds(150));
                ::setrlimit(RLIMIT_FSIZE, &old);
            });
        }
        const bool saved = e->saveBeforeQuit(freedInTime ? 5000 : 300);
        if (freer.joinable()) freer.join();
        ::setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldSignal);

        EXPECT_EQ(saved, freedInTime);
        if (freedInTime) {
            EXPECT_EQ(SimEngine::decodeSnapshot(readAccount())->orders.size(), 100);
            EXPECT_TRUE(e->saveProblem().isEmpty());
        } else {
            EXPECT_EQ(readAccount(), stored);
            EXPECT_TRUE(e->saveProblem().contains(QString::fromLocal8Bit(std::strerror(EFBIG))))
                << e->saveProblem().toStdString();
        }
        EXPECT_FALSE(e->savePending());
    }
}

}  // namespace
}  // namespace velmora::simtest
