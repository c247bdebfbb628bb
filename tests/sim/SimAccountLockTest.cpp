// One program at a time on an account file: the second (another engine of
// the process on the folder, the program started twice, a program whose
// links lead to the same file) shows the account as it is on disk, refuses
// every change with the reason and saves nothing; the first keeps every fill.
// A lock left by a program that was killed keeps nobody out. Real files,
// links and processes in a folder of each test's own.

#include "SimAccountHolderProcess.h"
#include "SimTestSupport.h"
#include "sim/AccountLock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QSet>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTest>

#include <memory>

#include <cstring>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velmora::simtest {
namespace {
namespace VELMORA_UNITY_ID {

const QString NQ = QStringLiteral("NQ");

QByteArray readFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

QSet<QUuid> fillIds(const QList<SimEngine::Fill>& fills) {
    QSet<QUuid> ids;
    for (const SimEngine::Fill& f : fills) ids.insert(f.id);
    return ids;
}

class SimAccountLock : public SimFixture {
protected:
    QString lockPath() const { return accountPath() + QStringLiteral(".lock"); }

    std::optional<SimEngine::Snapshot> onDisk() const {
        return SimEngine::decodeSnapshot(readFile(accountPath()));
    }
};

// Every change a trader can ask for, each refused by an engine on an
// account another holds.
struct Change {
    const char* what;
    std::optional<SimEngine::Refusal> (*make)(SimEngine& e, const QUuid& working);
};

const Change kChanges[] = {
    {"a market order",
     [](SimEngine& e, const QUuid&) {
         SimEngine::Refusal refusal;
         if (e.submit(NQ, Side::buy, OrderType::market, 1, std::nullopt, std::nullopt, std::nullopt,
                      &refusal))
             return std::optional<SimEngine::Refusal>();
         return std::optional(refusal);
     }},
    {"a resting limit",
     [](SimEngine& e, const QUuid&) {
         SimEngine::Refusal refusal;
         if (e.submit(NQ, Side::buy, OrderType::limit, 1, 90, std::nullopt, BracketSpec{4, 8},
                      &refusal))
             return std::optional<SimEngine::Refusal>();
         return std::optional(refusal);
     }},
    {"a cancel", [](SimEngine& e, const QUuid& working) { return e.cancel(working); }},
    {"cancel all", [](SimEngine& e, const QUuid&) { return e.cancelAll(NQ); }},
    {"a moved order", [](SimEngine& e, const QUuid& working) { return e.modify(working, 95); }},
    {"a moved bracket leg",
     [](SimEngine& e, const QUuid& working) {
         return e.modifyProjectedLeg(working, SimEngine::kStopLossTag, 80);
     }},
    {"a stop-loss",
     [](SimEngine& e, const QUuid&) { return e.setProtective(NQ, SimEngine::kStopLossTag, 90); }},
    {"a take-profit",
     [](SimEngine& e, const QUuid&) {
         return e.setProtective(NQ, SimEngine::kTakeProfitTag, 130);
     }},
    {"flat", [](SimEngine& e, const QUuid&) { return e.flatten(NQ); }},
    {"a reset", [](SimEngine& e, const QUuid&) { return e.resetAccount(1000); }},
};

// Two engines of one process on one folder: the second is told who holds
// the account, shows it as saved, refuses every change with the reason and
// fills nothing, and neither its saves nor its going touch the file. The
// first trades and saves on as if alone; once it goes, the next engine
// holds the account.
TEST_F(SimAccountLock, ASecondEngineOnTheFolderShowsTheAccountAndChangesNothing) {
    auto first = makeEngine();
    EXPECT_FALSE(first->heldElsewhere());
    exec(*first, NQ, Side::buy, 2, 100);
    const auto working =
        first->submit(NQ, Side::buy, OrderType::limit, 1, 98, std::nullopt, BracketSpec{40, 80});
    ASSERT_TRUE(working);
    first->flushPendingSave();
    ASSERT_TRUE(QFileInfo::exists(lockPath()));
    const QByteArray saved = readFile(accountPath());

    auto second = makeEngine();
    ASSERT_TRUE(second->heldElsewhere());
    EXPECT_EQ(second->heldElsewhere()->pid, QCoreApplication::applicationPid());
    EXPECT_TRUE(second->heldElsewhere()->host.isEmpty());
    EXPECT_EQ(second->heldElsewhere()->lockPath, lockPath());
    EXPECT_EQ(second->balance(), first->balance());
    EXPECT_EQ(second->positions(), first->positions());
    EXPECT_EQ(second->orders(), first->orders());
    EXPECT_EQ(second->fills(), first->fills());
    EXPECT_FALSE(second->setAside());
    EXPECT_TRUE(second->saveProblem().isEmpty());

    QSignalSpy secondSaved(second.get(), &SimEngine::saved);
    QSignalSpy secondFailed(second.get(), &SimEngine::saveFailed);
    for (const Change& c : kChanges) {
        SCOPED_TRACE(c.what);
        const SimEngine::Snapshot before = second->snapshot();
        const std::optional<SimEngine::Refusal> refusal = c.make(*second, working->id);
        ASSERT_TRUE(refusal);
        EXPECT_EQ(refusal->reason, SimEngine::kHeldElsewhere);
        EXPECT_FALSE(refusal->marketClosed);
        EXPECT_EQ(SimEngine::encodeSnapshot(second->snapshot()), SimEngine::encodeSnapshot(before));
    }
    // The market reaches the working buy limit: it is the holder's to fill.
    second->onQuote(NQ, 97, 97);
    second->onTrade(NQ, 97);
    EXPECT_EQ(second->orders(), first->orders());
    EXPECT_EQ(second->fills().size(), 1);
    EXPECT_FALSE(second->savePending());
    second->flushPendingSave();
    EXPECT_TRUE(second->saveBeforeQuit(100));
    EXPECT_EQ(secondSaved.count(), 0);
    EXPECT_EQ(secondFailed.count(), 0);
    EXPECT_EQ(readFile(accountPath()), saved);

    // The holder goes on alone, and the second's going leaves its lock.
    first->onQuote(NQ, 97, 97);
    first->onTrade(NQ, 97);
    ASSERT_EQ(first->fills().size(), 2);
    second.reset();
    EXPECT_TRUE(QFileInfo::exists(lockPath()));
    QSignalSpy firstSaved(first.get(), &SimEngine::saved);
    first->flushPendingSave();
    EXPECT_EQ(firstSaved.count(), 1);
    EXPECT_EQ(onDisk()->fills, first->fills());

    first.reset();
    EXPECT_FALSE(QFileInfo::exists(lockPath()));
    auto next = makeEngine();
    EXPECT_FALSE(next->heldElsewhere());
    EXPECT_EQ(next->fills().size(), 2);
    EXPECT_FALSE(next->accountRefusal());
}

// Two engines of one process on one file, taking turns to trade and save,
// each round from no file: every fill an engine took is on the file once
// both have quit, and what it did not take it refused with the reason. No
// fill is lost at the second's next save, nor at its save at quit.
TEST_F(SimAccountLock, TwoEnginesTakingTurnsLoseNoFill) {
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        QFile::remove(accountPath());
        auto a = makeEngine();
        auto b = makeEngine();
        QSet<QUuid> taken;
        for (int turn = 0; turn < 4; ++turn) {
            SimEngine& e = turn % 2 ? *b : *a;
            e.onQuote(NQ, 100 + turn, 100 + turn);
            SimEngine::Refusal refusal;
            const auto order = e.submit(NQ, Side::buy, OrderType::market, 1, std::nullopt,
                                        std::nullopt, std::nullopt, &refusal);
            if (order) {
                taken.insert(e.fills().front().id);
            } else {
                EXPECT_EQ(refusal.reason, SimEngine::kHeldElsewhere);
            }
            e.flushPendingSave();
        }
        // The last fills of each, at quit.
        for (SimEngine* e : {b.get(), a.get()}) {
            e->onQuote(NQ, 110, 110);
            if (e->submit(NQ, Side::sell, OrderType::market, 1))
                taken.insert(e->fills().front().id);
        }
        EXPECT_TRUE(b->saveBeforeQuit(100));
        EXPECT_TRUE(a->saveBeforeQuit(100));
        b.reset();
        a.reset();
        const std::optional<SimEngine::Snapshot> file = onDisk();
        ASSERT_TRUE(file);
        EXPECT_EQ(fillIds(file->fills), taken);
        EXPECT_EQ(taken.size(), 3);
    }
}

// The account file of two programs, each in a folder of its own, whose
// names lead to one file (links, a linked folder): the same lock, beside
// that file, so the second is held.
TEST_F(SimAccountLock, NamesThatLeadToOneFileShareItsLock) {
    struct Case {
        const char* what;
        // Makes the second program's folder lead to `file`.
        void (*make)(const QString& second, const QString& file);
    };
    const Case cases[] = {
        {"a link to the first's file",
         [](const QString& second, const QString& file) {
             QDir().mkpath(second);
             QFile::link(file, second + QStringLiteral("/sim-account.json"));
         }},
        {"a chain of links",
         [](const QString& second, const QString& file) {
             QDir().mkpath(second);
             QFile::link(second + QStringLiteral("/mid.json"),
                         second + QStringLiteral("/sim-account.json"));
             QFile::link(file, second + QStringLiteral("/mid.json"));
         }},
        {"a linked folder",
         [](const QString& second, const QString& file) {
             QFile::link(QFileInfo(file).absolutePath(), second);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir root;
        const QString real = QFileInfo(root.path()).canonicalFilePath();
        const QString firstFolder = real + QStringLiteral("/first");
        const QString file = firstFolder + QStringLiteral("/sim-account.json");
        SimEngine::Environment env;
        env.wallClock = [this] { return clock; };
        env.futuresMarketOpen = [](std::int64_t) { return true; };
        env.folder = firstFolder;
        SimEngine first(env);
        first.resetAccount(1234);
        first.flushPendingSave();

        const QString secondFolder = real + QStringLiteral("/second");
        c.make(secondFolder, file);
        env.folder = secondFolder;
        SimEngine second(env);
        ASSERT_TRUE(second.heldElsewhere());
        EXPECT_EQ(second.heldElsewhere()->lockPath, file + QStringLiteral(".lock"));
        EXPECT_EQ(second.balance(), 1234);
        EXPECT_EQ(second.resetAccount(1), SimEngine::Refusal{SimEngine::kHeldElsewhere});
        EXPECT_EQ(SimEngine::decodeSnapshot(readFile(file))->balance, 1234);
    }
}

// A lock file a program left: one of this computer whose process is gone
// (a crash, a kill) is taken over at once; one of another computer (a
// shared folder) is never taken, and who holds it is said.
TEST_F(SimAccountLock, ALeftLockOfThisComputerIsTakenOverOneOfAnotherIsNot) {
    QDir().mkpath(folder());
    {
        auto e = makeEngine();
        e->resetAccount(4321);
        e->flushPendingSave();
    }
    // A process that has surely ended: a child that exited.
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ASSERT_GT(child, 0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    const qint64 deadPid = child;
    const auto writeLock = [&](qint64 pid, const QByteArray& host, const QByteArray& hostId) {
        QFile lock(lockPath());
        ASSERT_TRUE(lock.open(QIODevice::WriteOnly | QIODevice::Truncate));
        lock.write(QByteArray::number(pid) + "\nvelmora\n" + host + '\n' + hostId + '\n' +
                   QSysInfo::bootUniqueId() + '\n');
    };

    writeLock(deadPid, QSysInfo::machineHostName().toUtf8(), QSysInfo::machineUniqueId());
    {
        auto e = makeEngine();
        EXPECT_FALSE(e->heldElsewhere());
        EXPECT_EQ(e->balance(), 4321);
        e->resetAccount(5555);
        e->flushPendingSave();
        EXPECT_TRUE(e->saveProblem().isEmpty()) << e->saveProblem().toStdString();
        EXPECT_EQ(onDisk()->balance, 5555);
    }
    EXPECT_FALSE(QFileInfo::exists(lockPath()));

    writeLock(4242, "trading-desk-2", "0123456789abcdef0123456789abcdef");
    {
        auto e = makeEngine();
        ASSERT_TRUE(e->heldElsewhere());
        EXPECT_EQ(e->heldElsewhere()->pid, 4242);
        EXPECT_EQ(e->heldElsewhere()->host, QStringLiteral("trading-desk-2"));
        EXPECT_EQ(SimEngine::whereHeld(*e->heldElsewhere()),
                  QStringLiteral("process 4242 on trading-desk-2"));
        EXPECT_EQ(e->balance(), 5555);
        EXPECT_TRUE(e->resetAccount(1));
    }
    EXPECT_EQ(onDisk()->balance, 5555);
    EXPECT_TRUE(QFileInfo::exists(lockPath()));
}

// ---- two programs

// The program started twice on one account: the second says at once that
// another holds it, refuses its orders with the reason, and neither its
// saves nor its quit change the file; every fill of the first, the last
// ones saved at its quit among them, is in the file for the next start.
TEST_F(SimAccountLock, TwoProgramsOnOneAccountFile) {
    QDir().mkpath(folder());
    Holder first(folder());
    ASSERT_EQ(first.started(), QStringLiteral("started held=0 balance=50000.00 fills=0"));
    EXPECT_EQ(first.ask("fill buy 1 100"), QStringLiteral("filled 100"));
    EXPECT_EQ(first.ask("save"), QStringLiteral("saved"));

    Holder second(folder());
    EXPECT_TRUE(second.started().startsWith(QStringLiteral("started held=1 ")))
        << second.started().toStdString();
    EXPECT_TRUE(second.started().endsWith(QStringLiteral(" fills=1")))
        << second.started().toStdString();
    EXPECT_EQ(second.ask("fill buy 2 200"), QStringLiteral("refused ") + SimEngine::kHeldElsewhere);
    EXPECT_EQ(second.ask("save"), QStringLiteral("nothing"));

    EXPECT_EQ(first.ask("fill sell 1 101"), QStringLiteral("filled 101"));
    EXPECT_EQ(first.ask("save"), QStringLiteral("saved"));
    const QByteArray saved = readFile(accountPath());
    EXPECT_EQ(SimEngine::decodeSnapshot(saved)->fills.size(), 2);

    EXPECT_EQ(second.ask("quit"), QStringLiteral("quit 1"));
    EXPECT_TRUE(second.finished());
    EXPECT_EQ(readFile(accountPath()), saved);

    // Fills after the last save, saved at quit.
    EXPECT_EQ(first.ask("fill buy 3 102"), QStringLiteral("filled 102"));
    EXPECT_EQ(first.ask("quit"), QStringLiteral("quit 1"));
    EXPECT_TRUE(first.finished());
    const std::optional<SimEngine::Snapshot> file = onDisk();
    ASSERT_TRUE(file);
    EXPECT_EQ(file->fills.size(), 3);
    EXPECT_EQ(file->positions.value(NQ).qty, 3);
    EXPECT_FALSE(QFileInfo::exists(lockPath()));

    Holder next(folder());
    EXPECT_TRUE(next.started().startsWith(QStringLiteral("started held=0 ")))
        << next.started().toStdString();
    EXPECT_TRUE(next.started().endsWith(QStringLiteral(" fills=3")))
        << next.started().toStdString();
}

// Two programs on one account file, each filling and then saving at the
// same moment, round after round: never are both told "saved" (the file
// holds one account), and the file holds every fill of each program that
// was told so.
TEST_F(SimAccountLock, TwoProgramsSavingAtOnceAreNeverBothToldSaved) {
    int bothSaved = 0;
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        QDir(folder()).removeRecursively();
        QDir().mkpath(folder());
        Holder a(folder());
        Holder b(folder());
        const QString aFill = a.ask("fill buy 1 100");
        const QString bFill = b.ask("fill buy 2 100");
        EXPECT_EQ(aFill, QStringLiteral("filled 100"));
        EXPECT_TRUE(bFill == QStringLiteral("filled 100") ||
                    bFill == QStringLiteral("refused ") + SimEngine::kHeldElsewhere)
            << bFill.toStdString();
        a.send("save");
        b.send("save");
        const QString aSaved = a.answer();
        const QString bSaved = b.answer();
        const std::optional<SimEngine::Snapshot> file = onDisk();
        ASSERT_TRUE(file);
        if (aSaved == QStringLiteral("saved") && bSaved == QStringLiteral("saved")) ++bothSaved;
        if (aSaved == QStringLiteral("saved")) {
            EXPECT_EQ(file->positions.value(NQ).qty, 1);
        }
        if (bSaved == QStringLiteral("saved")) {
            EXPECT_EQ(file->positions.value(NQ).qty, 2);
        }
        EXPECT_EQ(a.ask("quit"), QStringLiteral("quit 1"));
        EXPECT_EQ(b.ask("quit"), QStringLiteral("quit 1"));
    }
    EXPECT_EQ(bothSaved, 0);
}

// A program killed outright leaves its lock file behind; the next start
// takes it over (its process is gone), reads the last saved account and
// trades and saves as usual.
TEST_F(SimAccountLock, AKilledProgramsLockKeepsNobodyOut) {
    QDir().mkpath(folder());
    Holder first(folder());
    EXPECT_EQ(first.ask("fill buy 1 100"), QStringLiteral("filled 100"));
    EXPECT_EQ(first.ask("save"), QStringLiteral("saved"));
    EXPECT_EQ(first.ask("fill buy 1 101"), QStringLiteral("filled 101"));  // never saved
    first.killHard();
    ASSERT_TRUE(QFileInfo::exists(lockPath()));
    {
        QLockFile left(lockPath());
        qint64 pid = 0;
        QString host;
        QString app;
        ASSERT_TRUE(left.getLockInfo(&pid, &host, &app));
        EXPECT_EQ(pid, first.pid());
    }

    Holder next(folder());
    EXPECT_TRUE(next.started().startsWith(QStringLiteral("started held=0 ")))
        << next.started().toStdString();
    EXPECT_TRUE(next.started().endsWith(QStringLiteral(" fills=1")))
        << next.started().toStdString();
    EXPECT_EQ(next.ask("fill sell 1 102"), QStringLiteral("filled 102"));
    EXPECT_EQ(next.ask("save"), QStringLiteral("saved"));
    EXPECT_EQ(onDisk()->fills.size(), 2);
    // It holds the account now: an engine here is the second.
    auto here = makeEngine();
    EXPECT_TRUE(here->heldElsewhere());
    EXPECT_EQ(here->heldElsewhere()->pid, next.pid());
}

// On a file system without hard links (the holders run with every link()
// failing as there), the lock is made in place: two programs started at the
// same moment on no lock give exactly one holder, every time, and the other
// is told who holds it.
TEST_F(SimAccountLock, TwoStartsAtOnceWithoutHardLinksGiveOneHolder) {
    const QByteArray preload = qgetenv("LD_PRELOAD");
    const QByteArray asan = qgetenv("ASAN_OPTIONS");
    qputenv("LD_PRELOAD", QByteArrayLiteral(VELMORA_NO_HARD_LINKS));
    // A preloaded library comes before the sanitiser's runtime.
    qputenv("ASAN_OPTIONS", asan + (asan.isEmpty() ? "" : ":") + "verify_asan_link_order=0");
    constexpr int kRounds = 50;
    int single = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        QDir(folder()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(folder()));
        Holder a(folder(), {}, false);
        Holder b(folder(), {}, false);
        const QString aStarted = a.startedLine();
        const QString bStarted = b.startedLine();
        const bool aHolds = aStarted.startsWith(QStringLiteral("started held=0 "));
        const bool bHolds = bStarted.startsWith(QStringLiteral("started held=0 "));
        ASSERT_NE(aHolds, bHolds) << aStarted.toStdString() << " / " << bStarted.toStdString()
                                  << "\n" << a.log().toStdString() << b.log().toStdString();
        Holder& holder = aHolds ? a : b;
        Holder& other = aHolds ? b : a;
        EXPECT_EQ(holder.ask("lock"), QStringLiteral("lock ours"));
        EXPECT_EQ(other.ask("lock"), QStringLiteral("lock elsewhere process ") +
                                         QString::number(holder.pid()) +
                                         QStringLiteral(" on this computer"));
        const std::optional<AccountLock::Owner> owner = AccountLock::ownerOf(lockPath());
        ASSERT_TRUE(owner);
        EXPECT_EQ(owner->pid, holder.pid());
        EXPECT_EQ(holder.ask("fill buy 1 100"), QStringLiteral("filled 100"));
        EXPECT_EQ(holder.ask("save"), QStringLiteral("saved"));
        EXPECT_TRUE(other.ask("fill buy 1 100").startsWith(QStringLiteral("refused ")));
        if (!HasFailure()) ++single;
    }
    EXPECT_EQ(single, kRounds);
    qputenv("LD_PRELOAD", preload);
    qputenv("ASAN_OPTIONS", asan);
}

// A socket at the lock's name cannot be read as a lock: the start says
// which file it is and that removing it is the fix, and opens nothing new.
TEST_F(SimAccountLock, SomethingUnreadableAtTheLocksNameIsNamedWithItsFix) {
    ASSERT_TRUE(QDir().mkpath(folder()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(lockPath());
    ASSERT_LT(std::size_t(name.size()), sizeof address.sun_path);
    std::memcpy(address.sun_path, name.constData(), std::size_t(name.size()));
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

    Holder first(folder());
    EXPECT_TRUE(first.started().startsWith(QStringLiteral("started held=0 ")));
    const QString told = first.ask("lock");
    EXPECT_TRUE(told.startsWith(QStringLiteral("lock cannot its lock ") + lockPath() +
                                QStringLiteral(" is no file and could not be read (")))
        << told.toStdString();
    EXPECT_TRUE(told.endsWith(QStringLiteral(" | Remove ") + lockPath() +
                              QStringLiteral(" (it is no lock Velmora can read), then start "
                                             "Velmora again.")))
        << told.toStdString();
    EXPECT_EQ(first.ask("fill buy 1 100"),
              QStringLiteral("refused ") + velmora::SimAccountStore::kCannotLock);
    EXPECT_EQ(first.ask("quit"), QStringLiteral("quit 1"));
    ::close(fd);
}

// A second program on an account another trades shows the file: what it
// holds is re-read each time the other saves, so a position the other has
// closed is not shown open, and the balance is the file's.
TEST_F(SimAccountLock, TheSecondProgramFollowsTheFileTheFirstSaves) {
    Holder first(folder());
    ASSERT_EQ(first.ask("fill buy 2 100"), QStringLiteral("filled 100"));
    ASSERT_EQ(first.ask("save"), QStringLiteral("saved"));
    auto second = makeEngine();
    ASSERT_TRUE(second->heldElsewhere());
    second->store().setLockCheckMs(50);
    EXPECT_EQ(second->positions().value(NQ).qty, 2);
    QSignalSpy positions(second.get(), &SimEngine::positionsChanged);

    ASSERT_EQ(first.ask("fill sell 2 110"), QStringLiteral("filled 110"));
    ASSERT_EQ(first.ask("save"), QStringLiteral("saved"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return second->positions().value(NQ).qty == 0; }, 10'000));
    EXPECT_GE(positions.count(), 1);
    EXPECT_EQ(second->balance(), onDisk()->balance);
    EXPECT_EQ(second->fills().size(), 2);
    EXPECT_EQ(second->trades().size(), 1);
    // Still the other's: nothing of it is changed from here.
    EXPECT_TRUE(second->heldElsewhere());
    EXPECT_TRUE(second->flatten(NQ));
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora::simtest
