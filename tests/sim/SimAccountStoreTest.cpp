// The account's store on a real disk, with two real programs on one account
// file: a save whose folder sync fails is told as that and the next one goes
// through; a lock that holds no lock (a power cut's empty file, other text,
// a folder) is taken over, by one program only; a lock deleted or replaced
// under its holder is noticed and nothing of the run is lost; a file another
// program changed keeps the run's account beside it; a folder that takes no
// lock is told at start, where nothing is traded; and a fill a folder could
// not take is the one unsaved.

#include "SimAccountHolderProcess.h"
#include "SimTestSupport.h"

#include "sim/AccountLock.h"
#include "support/ReadOnlyFolder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSysInfo>
#include <QThread>

#include <cerrno>
#include <cstring>

#include <sys/wait.h>
#include <unistd.h>

namespace velmora::simtest {
namespace {
namespace VELMORA_UNITY_ID {

QByteArray readFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// A process id no process has: a child that has exited.
qint64 endedPid() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

// Asks until the answer starts with `prefix` or about ms have passed; the
// last answer.
QString askUntil(Holder& holder, const QByteArray& command, const QString& prefix, int ms) {
    QElapsedTimer waited;
    waited.start();
    QString answer = holder.ask(command);
    while (!answer.startsWith(prefix) && waited.elapsed() < ms) {
        QThread::msleep(20);
        answer = holder.ask(command);
    }
    return answer;
}

class SimStore : public SimFixture {
protected:
    void SetUp() override { ASSERT_TRUE(QDir().mkpath(folder())); }

    QString lockPath() const { return accountPath() + QStringLiteral(".lock"); }

    std::optional<SimEngine::Snapshot> onDisk() const {
        return SimEngine::decodeSnapshot(readFile(accountPath()));
    }

    // The files beside the account that keep a run's account.
    QStringList kept() const {
        return QDir(folder()).entryList({QStringLiteral("sim-account.json.velmora-kept-*.json")},
                                        QDir::Files);
    }
};

// The rename went through and only the folder's sync failed: the program
// says so (not "not saved", not "changed by another program"), the file
// holds the fill, and the next saves go through over it. With every sync
// failing for a while, every save still lands and none is refused; the
// next start has every fill.
TEST_F(SimStore, AFailedFolderSyncIsToldAsThatAndTheNextSaveGoesThrough) {
    Holder first(folder());
    ASSERT_EQ(first.ask("fill buy 1 100"), QStringLiteral("filled 100"));
    ASSERT_EQ(first.ask("fail-syncs 1"), QStringLiteral("failing"));
    const QString unsynced = first.ask("save");
    EXPECT_EQ(unsynced, QStringLiteral("unsynced its folder could not be synced (") +
                            QString::fromLocal8Bit(std::strerror(EIO)) +
                            QStringLiteral("), so a crash before the next save may bring back "
                                           "the one before"));
    EXPECT_EQ(onDisk()->fills.size(), 1);

    // The next save: over the run's own file, told as saved.
    ASSERT_EQ(first.ask("fill buy 1 101"), QStringLiteral("filled 101"));
    EXPECT_EQ(first.ask("save"), QStringLiteral("saved"));
    EXPECT_EQ(onDisk()->fills.size(), 2);

    // Every sync failing for three saves: each lands, each is told so.
    ASSERT_EQ(first.ask("fail-syncs 3"), QStringLiteral("failing"));
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(first.ask("fill sell 1 " + QByteArray::number(102 + i)),
                  QStringLiteral("filled ") + QString::number(102 + i));
        EXPECT_TRUE(first.ask("save").startsWith(QStringLiteral("unsynced ")));
        EXPECT_EQ(onDisk()->fills.size(), 3 + i);
    }
    // The lock is still this program's: a second one is refused.
    Holder second(folder());
    EXPECT_TRUE(second.started().startsWith(QStringLiteral("started held=1 ")))
        << second.started().toStdString();
    EXPECT_EQ(second.ask("quit"), QStringLiteral("quit 1"));

    ASSERT_EQ(first.ask("fill buy 1 99"), QStringLiteral("filled 99"));
    EXPECT_EQ(first.ask("quit"), QStringLiteral("quit 1"));
    EXPECT_TRUE(first.finished());
    Holder next(folder());
    EXPECT_EQ(next.started(), QStringLiteral("started held=0 balance=") +
                                  QString::number(onDisk()->balance, 'f', 2) +
                                  QStringLiteral(" fills=6"));
}

// What is at the lock's name but holds no lock: an empty file (a power cut
// soon after a start), text that is no lock's, a folder (moved aside with
// what is in it), and a lock of this computer's name from another machine
// whose process is not running here. Each is taken over with a log line,
// and by one of two programs started at the same moment only (as is no
// lock at all).
TEST_F(SimStore, ALockThatHoldsNoLockIsTakenOverByOneProgram) {
    struct Case {
        const char* what;
        void (*make)(const QString& lock);
        const char* logged;
    };
    const Case cases[] = {
        {"nothing (no take-over)", [](const QString&) {}, nullptr},
        {"an empty file", [](const QString& lock) { writeFile(lock, {}); }, "it was empty"},
        {"text that is no lock's",
         [](const QString& lock) { writeFile(lock, "\x01\xfe garbage\n\nno pid here"); },
         "its text was not a lock's"},
        {"a folder",
         [](const QString& lock) {
             ASSERT_TRUE(QDir().mkpath(lock));
             writeFile(lock + QStringLiteral("/note.txt"), "the trader's");
         },
         "a folder was at the name of the lock"},
        {"this host name, another machine, an ended process",
         [](const QString& lock) {
             writeFile(lock, QByteArray::number(endedPid()) + "\nvelmora\n" +
                                 QSysInfo::machineHostName().toUtf8() +
                                 "\n0123456789abcdef0123456789abcdef\n" + QSysInfo::bootUniqueId() +
                                 '\n');
         },
         "of another machine by this computer's name is not running here"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(folder()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(folder()));
        {
            auto e = makeEngine();
            e->resetAccount(4321);
            e->flushPendingSave();
        }
        ASSERT_FALSE(QFileInfo::exists(lockPath()));
        c.make(lockPath());

        Holder a(folder(), {}, false);
        Holder b(folder(), {}, false);
        const QString aStarted = a.startedLine();
        const QString bStarted = b.startedLine();
        const bool aHolds = aStarted.startsWith(QStringLiteral("started held=0 "));
        const bool bHolds = bStarted.startsWith(QStringLiteral("started held=0 "));
        ASSERT_NE(aHolds, bHolds) << aStarted.toStdString() << " / " << bStarted.toStdString();
        Holder& holder = aHolds ? a : b;
        Holder& other = aHolds ? b : a;
        EXPECT_TRUE(holder.startedLine().contains(QStringLiteral(" balance=4321.00 ")));
        EXPECT_EQ(other.ask("lock"), QStringLiteral("lock elsewhere process ") +
                                         QString::number(holder.pid()) +
                                         QStringLiteral(" on this computer"));

        EXPECT_EQ(holder.ask("lock"), QStringLiteral("lock ours"));
        EXPECT_EQ(holder.ask("fill buy 1 100"), QStringLiteral("filled 100"));
        EXPECT_EQ(holder.ask("save"), QStringLiteral("saved"));
        EXPECT_EQ(onDisk()->fills.size(), 1);
        const std::optional<AccountLock::Owner> owner = AccountLock::ownerOf(lockPath());
        ASSERT_TRUE(owner);
        EXPECT_EQ(owner->pid, holder.pid());
        // QLockFile reads it as a lock too.
        QLockFile asQt(lockPath());
        qint64 pid = 0;
        QString host;
        QString app;
        ASSERT_TRUE(asQt.getLockInfo(&pid, &host, &app));
        EXPECT_EQ(pid, holder.pid());
        // Told by whichever did it (the holder, or for a folder the one that
        // moved it).
        const QString logged = a.log() + b.log();
        if (c.logged) {
            EXPECT_TRUE(logged.contains(QString::fromLatin1(c.logged)) &&
                        logged.contains(QStringLiteral(" lock ") + lockPath()))
                << logged.toStdString();
        } else {
            EXPECT_FALSE(logged.contains(QStringLiteral("took over"))) << logged.toStdString();
        }

        EXPECT_EQ(holder.ask("quit"), QStringLiteral("quit 1"));
        EXPECT_EQ(other.ask("quit"), QStringLiteral("quit 1"));
        EXPECT_TRUE(holder.finished());
        EXPECT_FALSE(QFileInfo::exists(lockPath()));
        EXPECT_EQ(onDisk()->fills.size(), 1);
    }
}

// A folder at the lock's name is moved aside, never removed: what it holds
// is the trader's.
TEST_F(SimStore, AFolderAtTheLocksNameIsMovedAsideWithWhatItHolds) {
    ASSERT_TRUE(QDir().mkpath(lockPath()));
    writeFile(lockPath() + QStringLiteral("/note.txt"), "the trader's");
    auto e = makeEngine();
    EXPECT_FALSE(e->accountRefusal());
    const QStringList asides = QDir(folder()).entryList(
        {QStringLiteral("sim-account.json.lock.not-a-lock-*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(asides.size(), 1);
    EXPECT_EQ(readFile(QDir(folder()).filePath(asides.front()) + QStringLiteral("/note.txt")),
              QByteArray("the trader's"));
    EXPECT_TRUE(QFileInfo(lockPath()).isFile());
}

// The holder's lock deleted, or replaced by another's, while it runs: the
// holder notices within its interval without a save, saves nothing more
// over the account, opens no new risk, and writes the run's account (the
// unsaved fill too) beside it and says where. The account file stays as it
// was, for the program that has it now.
TEST_F(SimStore, ALockDeletedOrReplacedIsNoticedAndNothingIsLost) {
    struct Case {
        const char* what;
        void (*change)(const QString& lock);
        const char* told;
    };
    const Case cases[] = {
        {"deleted", [](const QString& lock) { ASSERT_TRUE(QFile::remove(lock)); }, "deleted"},
        {"replaced",
         [](const QString& lock) {
             // Another program's lock put in its place, as a take-over does.
             const QString next = lock + QStringLiteral(".next");
             writeFile(next, QByteArray::number(QCoreApplication::applicationPid()) +
                                 "\nvelmora\n" + QSysInfo::machineHostName().toUtf8() + "\n" +
                                 QSysInfo::machineUniqueId() + "\n" + QSysInfo::bootUniqueId() +
                                 "\n");
             ASSERT_EQ(
                 ::rename(QFile::encodeName(next).constData(), QFile::encodeName(lock).constData()),
                 0);
         },
         "replaced by the lock of process "},
    };
    constexpr int kCheckMs = 200;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(folder()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(folder()));
        Holder first(folder(), {QStringLiteral("--lock-check-ms"), QString::number(kCheckMs)});
        ASSERT_EQ(first.ask("fill buy 1 100"), QStringLiteral("filled 100"));
        ASSERT_EQ(first.ask("save"), QStringLiteral("saved"));
        ASSERT_EQ(first.ask("fill buy 2 101"), QStringLiteral("filled 101"));  // not saved
        const QByteArray saved = readFile(accountPath());

        c.change(lockPath());
        // Generous against a loaded machine; what is asserted is that it
        // comes by itself, with no save asked for.
        const QString told = askUntil(first, "lock", QStringLiteral("lock lost "), 20 * kCheckMs);
        ASSERT_TRUE(told.startsWith(QStringLiteral("lock lost ") + QString::fromLatin1(c.told)))
            << told.toStdString();
        const QString keptAs = told.section(QStringLiteral(" | kept="), 1);
        ASSERT_EQ(kept().size(), 1);
        EXPECT_EQ(keptAs, QDir(folder()).filePath(kept().front()));
        const std::optional<SimEngine::Snapshot> keptAccount =
            SimEngine::decodeSnapshot(readFile(keptAs));
        ASSERT_TRUE(keptAccount);
        EXPECT_EQ(keptAccount->fills.size(), 2);
        EXPECT_EQ(keptAccount->positions.value(QStringLiteral("NQ")).qty, 3);

        EXPECT_EQ(first.ask("fill buy 1 102"),
                  QStringLiteral("refused ") + velmora::SimAccountStore::kLockLost);
        EXPECT_EQ(first.ask("save"), QStringLiteral("nothing"));
        EXPECT_EQ(readFile(accountPath()), saved);
        EXPECT_EQ(readFile(keptAs), SimEngine::encodeSnapshot(*keptAccount));

        if (QByteArray(c.what) == "deleted") {
            // A program started now holds the account; the first, as it
            // quits, saves nothing over what that one saves.
            Holder second(folder());
            EXPECT_TRUE(second.started().startsWith(QStringLiteral("started held=0 ")))
                << second.started().toStdString();
            EXPECT_EQ(second.ask("fill sell 1 103"), QStringLiteral("filled 103"));
            EXPECT_EQ(second.ask("save"), QStringLiteral("saved"));
            const QByteArray theirs = readFile(accountPath());
            EXPECT_EQ(first.ask("quit"), QStringLiteral("quit 1"));
            EXPECT_TRUE(first.finished());
            EXPECT_EQ(readFile(accountPath()), theirs);
            EXPECT_EQ(second.ask("lock"), QStringLiteral("lock ours"));
        } else {
            EXPECT_EQ(first.ask("quit"), QStringLiteral("quit 1"));
            EXPECT_TRUE(first.finished());
            // The lock at its name is the other's: left as it is.
            EXPECT_TRUE(QFileInfo::exists(lockPath()));
        }
        // The kept account stays for the trader, whatever starts next.
        Holder next(folder());
        EXPECT_EQ(kept().size(), 1);
        EXPECT_EQ(next.ask("quit"), QStringLiteral("quit 1"));
    }
}

// The lock deleted under a long of 2 NQ: its stop-loss still works in the
// running program when the market crosses it, and FLAT still closes; each
// fill goes to the kept file (and the account file stays as it was), while
// an entry that opens new risk is refused.
TEST_F(SimStore, ProtectionHoldsWhileTheLockIsLost) {
    struct Case {
        const char* what;
        QByteArray close;  // the command that closes the long
        QString closed;    // its answer
        QString exitTag;   // of the closing fill
    };
    const Case cases[] = {
        {"the market crosses the stop", "trade 94", QStringLiteral("traded qty=0 fills=2"),
         QStringLiteral("SL")},
        {"FLAT", "flat", QStringLiteral("flat"), QString()},
    };
    constexpr int kCheckMs = 200;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(folder()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(folder()));
        Holder first(folder(), {QStringLiteral("--lock-check-ms"), QString::number(kCheckMs)});
        ASSERT_EQ(first.ask("fill buy 2 100"), QStringLiteral("filled 100"));
        ASSERT_EQ(first.ask("stop 95"), QStringLiteral("set"));
        ASSERT_EQ(first.ask("save"), QStringLiteral("saved"));
        const QByteArray saved = readFile(accountPath());
        ASSERT_TRUE(QFile::remove(lockPath()));
        const QString told = askUntil(first, "lock", QStringLiteral("lock lost "), 20 * kCheckMs);
        ASSERT_TRUE(told.startsWith(QStringLiteral("lock lost deleted | kept=")))
            << told.toStdString();
        const QString keptAs = told.section(QStringLiteral(" | kept="), 1);

        EXPECT_EQ(first.ask("fill buy 1 100"),
                  QStringLiteral("refused ") + velmora::SimAccountStore::kLockLost);
        EXPECT_EQ(first.ask("trade 97"), QStringLiteral("traded qty=2 fills=1"));
        EXPECT_EQ(first.ask(c.close), c.closed);
        EXPECT_EQ(first.ask("save"), QStringLiteral("nothing"));
        const std::optional<SimEngine::Snapshot> keptAccount =
            SimEngine::decodeSnapshot(readFile(keptAs));
        ASSERT_TRUE(keptAccount);
        EXPECT_EQ(keptAccount->positions.value(QStringLiteral("NQ")).qty, 0);
        ASSERT_EQ(keptAccount->fills.size(), 2);
        EXPECT_EQ(keptAccount->fills.front().side, Side::sell);
        EXPECT_EQ(keptAccount->fills.front().qty, 2);
        EXPECT_EQ(keptAccount->fills.front().tag, c.exitTag);
        EXPECT_TRUE(keptAccount->orders.isEmpty());
        EXPECT_EQ(readFile(accountPath()), saved);
        EXPECT_EQ(kept().size(), 1);
        EXPECT_EQ(first.ask("quit"), QStringLiteral("quit 1"));
        EXPECT_TRUE(first.finished());
    }
}

// The account's folder deleted while the program runs: the lock went with
// it, and the run's account is kept all the same, in the folder made again.
TEST_F(SimStore, AFolderDeletedUnderTheRunIsMadeAgainForItsKeptAccount) {
    constexpr int kCheckMs = 200;
    Holder first(folder(), {QStringLiteral("--lock-check-ms"), QString::number(kCheckMs)});
    ASSERT_EQ(first.ask("fill buy 2 100"), QStringLiteral("filled 100"));
    ASSERT_EQ(first.ask("save"), QStringLiteral("saved"));
    ASSERT_EQ(first.ask("fill sell 1 101"), QStringLiteral("filled 101"));  // not saved
    ASSERT_TRUE(QDir(folder()).removeRecursively());
    const QString told = askUntil(first, "lock", QStringLiteral("lock lost "), 20 * kCheckMs);
    ASSERT_TRUE(told.startsWith(QStringLiteral("lock lost deleted | kept="))) << told.toStdString();
    const QString keptAs = told.section(QStringLiteral(" | kept="), 1);
    EXPECT_EQ(QFileInfo(keptAs).absolutePath(), QFileInfo(folder()).absoluteFilePath());
    const std::optional<SimEngine::Snapshot> keptAccount =
        SimEngine::decodeSnapshot(readFile(keptAs));
    ASSERT_TRUE(keptAccount);
    EXPECT_EQ(keptAccount->fills.size(), 2);
    EXPECT_EQ(keptAccount->positions.value(QStringLiteral("NQ")).qty, 1);
    EXPECT_FALSE(QFileInfo::exists(accountPath()));
    EXPECT_EQ(first.ask("quit"), QStringLiteral("quit 1"));
    EXPECT_TRUE(first.finished());
}

// A lock gone between two looks at it is found by the save itself: the
// save writes nothing over the file, and keeps the run's account beside it.
TEST_F(SimStore, TheSaveLooksAtTheLockBeforeItWrites) {
    const QString nq = QStringLiteral("NQ");
    auto e = makeEngine();
    exec(*e, nq, Side::buy, 1, 100);
    e->flushPendingSave();
    const QByteArray saved = readFile(accountPath());
    exec(*e, nq, Side::buy, 1, 101);
    ASSERT_TRUE(QFile::remove(lockPath()));
    ASSERT_FALSE(e->lockTrouble());  // no event loop ran: the interval has not come round

    e->flushPendingSave();
    ASSERT_TRUE(e->lockTrouble());
    EXPECT_EQ(e->lockTrouble()->kind, SimEngine::LockTrouble::Kind::lost);
    EXPECT_EQ(e->lockTrouble()->reason, QStringLiteral("deleted"));
    EXPECT_EQ(readFile(accountPath()), saved);
    ASSERT_EQ(kept().size(), 1);
    EXPECT_EQ(e->lockTrouble()->keptAs, QDir(folder()).filePath(kept().front()));
    EXPECT_EQ(SimEngine::decodeSnapshot(readFile(e->lockTrouble()->keptAs))->fills, e->fills());
    EXPECT_TRUE(e->saveProblem().isEmpty());
    EXPECT_TRUE(e->saveBeforeQuit(100));
    e.reset();
    // Nothing of the run's comes back at its name.
    EXPECT_FALSE(QFileInfo::exists(lockPath()));
    EXPECT_EQ(readFile(accountPath()), saved);
}

// Another program rewrites the account file under the run that holds it (a
// sync, an editor): the file stays as that program wrote it, and the run's
// account, with every trade since its last save, is kept beside it; the
// run's later saves go to that same kept file, and its quit loses nothing.
TEST_F(SimStore, AFileChangedByAnotherProgramKeepsTheRunsAccountBesideIt) {
    Holder first(folder());
    ASSERT_EQ(first.ask("fill buy 2 100"), QStringLiteral("filled 100"));
    ASSERT_EQ(first.ask("save"), QStringLiteral("saved"));
    ASSERT_EQ(first.ask("fill sell 1 101"), QStringLiteral("filled 101"));  // not saved yet
    SimEngine::Snapshot other;
    other.balance = 77777;
    other.startBalance = 77777;
    const QByteArray theirs = SimEngine::encodeSnapshot(other);
    writeFile(accountPath(), theirs);

    const QString keptLine = first.ask("save");
    ASSERT_TRUE(keptLine.startsWith(QStringLiteral("kept "))) << keptLine.toStdString();
    const QString keptAs = keptLine.mid(5);
    EXPECT_EQ(QFileInfo(keptAs).absolutePath(), QFileInfo(folder()).absoluteFilePath());
    ASSERT_EQ(kept().size(), 1);
    const QString state = first.ask("state");
    const std::optional<SimEngine::Snapshot> keptAccount =
        SimEngine::decodeSnapshot(readFile(keptAs));
    ASSERT_TRUE(keptAccount);
    EXPECT_EQ(keptAccount->positions.value(QStringLiteral("NQ")).qty, 1);
    EXPECT_EQ(keptAccount->fills.size(), 2);
    EXPECT_TRUE(
        state.contains(QStringLiteral(" balance=") + QString::number(keptAccount->balance, 'f', 2)))
        << state.toStdString();
    EXPECT_EQ(readFile(accountPath()), theirs);

    // The run goes on trading; what it does goes to the same kept file.
    ASSERT_EQ(first.ask("fill buy 3 102"), QStringLiteral("filled 102"));
    EXPECT_EQ(first.ask("save"), QStringLiteral("kept ") + keptAs);
    ASSERT_EQ(first.ask("fill sell 1 103"), QStringLiteral("filled 103"));
    EXPECT_EQ(first.ask("quit"), QStringLiteral("quit 1"));
    EXPECT_TRUE(first.finished());
    EXPECT_EQ(kept().size(), 1);
    const std::optional<SimEngine::Snapshot> atQuit = SimEngine::decodeSnapshot(readFile(keptAs));
    ASSERT_TRUE(atQuit);
    EXPECT_EQ(atQuit->positions.value(QStringLiteral("NQ")).qty, 3);
    EXPECT_EQ(atQuit->fills.size(), 4);
    EXPECT_EQ(readFile(accountPath()), theirs);
}

// A folder that takes no new file: immutable for root (whom no permission
// stops), read-only to others. The program says at start why it has no lock
// and what to do, with the lock's path, shows the account, trades nothing,
// and its quit loses nothing (there is nothing of its own to lose).
TEST_F(SimStore, AFolderThatTakesNoLockIsToldAtStartAndNothingIsTraded) {
    {
        auto e = makeEngine();
        e->resetAccount(6543);
        e->flushPendingSave();
    }
    const QByteArray before = readFile(accountPath());
    const test::ReadOnlyFolder readOnly(folder());
    if (!readOnly.made()) GTEST_SKIP() << readOnly.why();
    const int error = test::ReadOnlyFolder::error();
    const QString lockName =
        QFileInfo(folder()).canonicalFilePath() + QStringLiteral("/sim-account.json.lock");

    Holder first(folder());
    EXPECT_EQ(first.started(), QStringLiteral("started held=0 balance=6543.00 fills=0"));
    const QString told = first.ask("lock");
    EXPECT_EQ(told, QStringLiteral("lock cannot its lock ") + lockName +
                        QStringLiteral(" could not be made (") +
                        QString::fromLocal8Bit(std::strerror(error)) +
                        QStringLiteral(") | Velmora may not create files in ") +
                        QFileInfo(folder()).canonicalFilePath() +
                        QStringLiteral(": allow it (the folder's permissions or attributes), "
                                       "then start Velmora again."));
    EXPECT_EQ(first.ask("fill buy 1 100"),
              QStringLiteral("refused ") + velmora::SimAccountStore::kCannotLock);
    EXPECT_EQ(first.ask("save"), QStringLiteral("nothing"));
    EXPECT_EQ(first.ask("quit"), QStringLiteral("quit 1"));
    EXPECT_TRUE(first.finished());
    EXPECT_EQ(readFile(accountPath()), before);

    // In this process too: every change refused with the reason.
    auto e = makeEngine();
    ASSERT_TRUE(e->lockTrouble());
    EXPECT_EQ(e->lockTrouble()->lockPath, lockName);
    EXPECT_EQ(e->balance(), 6543);
    EXPECT_EQ(e->resetAccount(1), SimEngine::Refusal{velmora::SimAccountStore::kCannotLock});
    EXPECT_FALSE(e->savePending());
}

// A folder that takes no new file, from the start (no lock could be made)
// or since a save (the lock held, the saves failing): a resting stop that
// fills then is in no file and is the one unsaved fill, the fill saved
// before is not; once a save goes through again, no fill is unsaved.
TEST_F(SimStore, AFillTheFolderCouldNotTakeIsTheOneUnsaved) {
    enum class ReadOnly { fromTheStart, sinceASave };
    struct Case {
        const char* what;
        ReadOnly readOnly;
    };
    const Case cases[] = {
        {"read-only from the start", ReadOnly::fromTheStart},
        {"read-only since a save", ReadOnly::sinceASave},
    };
    const QString nq = QStringLiteral("NQ");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(folder()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(folder()));
        auto e = makeEngine();
        exec(*e, nq, Side::buy, 1, 100);
        ASSERT_FALSE(e->setProtective(nq, SimEngine::kStopLossTag, 95));
        e->flushPendingSave();
        ASSERT_TRUE(e->saveProblem().isEmpty()) << e->saveProblem().toStdString();
        std::unique_ptr<test::ReadOnlyFolder> readOnly;
        if (c.readOnly == ReadOnly::fromTheStart) {
            e.reset();
            readOnly = std::make_unique<test::ReadOnlyFolder>(folder());
            if (!readOnly->made()) GTEST_SKIP() << readOnly->why();
            e = makeEngine();
            ASSERT_TRUE(e->lockTrouble());
        } else {
            readOnly = std::make_unique<test::ReadOnlyFolder>(folder());
            if (!readOnly->made()) GTEST_SKIP() << readOnly->why();
        }
        ASSERT_EQ(e->fills().size(), 1);
        EXPECT_TRUE(e->unsavedFills().isEmpty());

        // The market trades through the stop.
        e->onQuote(nq, 94, 94);
        e->onTrade(nq, 94);
        ASSERT_EQ(e->positions().value(nq).qty, 0);
        ASSERT_EQ(e->fills().size(), 2);
        e->flushPendingSave();
        EXPECT_EQ(e->unsavedFills(), QSet<QUuid>{e->fills().front().id});

        if (c.readOnly == ReadOnly::sinceASave) {
            readOnly.reset();
            e->flushPendingSave();
            EXPECT_TRUE(e->saveProblem().isEmpty()) << e->saveProblem().toStdString();
            EXPECT_TRUE(e->unsavedFills().isEmpty());
            EXPECT_EQ(onDisk()->fills, e->fills());
        }
    }
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora::simtest
