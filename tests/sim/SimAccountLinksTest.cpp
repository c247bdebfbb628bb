// An account file that is a link, or a chain of links, to where the trader
// keeps the account (a synced folder, a drive): the engine follows every
// link to the file at the end, never renames or saves over a link, never
// saves over a file at the end that it could not read, and uses the account
// on the next start once that file is back. All on real links and files in
// a folder of each case's own.

#include "SimTestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace velmora::simtest {
namespace {
namespace VELMORA_UNITY_ID {

// A valid account of the trader's, as an earlier run saved it.
const char* const kTheirAccount = R"({
  "balance": 51000.5, "startBalance": 50000, "commission": 1.25,
  "positions": {"NQ": {"qty": 2, "avg": 100, "realized": 1000.5}},
  "orders": [], "trades": [], "openTrades": {},
  "fills": [{"id": "6BA7B810-9DAD-11D1-80B4-00C04FD430C8", "sym": "NQ", "side": "buy",
             "qty": 2, "price": 100, "commission": 2.5, "ts": 123.5, "tag": ""}]
})";
constexpr double kTheirBalance = 51000.5;

void makeFolder(const QString& path) {
    ASSERT_TRUE(QDir().mkpath(path)) << path.toStdString();
}

void writeFile(const QString& path, const QByteArray& bytes) {
    makeFolder(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// A link at `at` holding exactly `target` (relative targets stay relative).
void makeLink(const QString& target, const QString& at) {
    makeFolder(QFileInfo(at).absolutePath());
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()),
              0)
        << at.toStdString() << ": " << std::strerror(errno);
}

void setMode(const QString& path, mode_t mode) {
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0) << path.toStdString();
}

// Replaces path with new bytes the way a sync does: a new file renamed over it.
void replaceFile(const QString& path, const QByteArray& bytes) {
    const QString next = path + QStringLiteral(".sync-part");
    writeFile(next, bytes);
    ASSERT_EQ(::rename(QFile::encodeName(next).constData(), QFile::encodeName(path).constData()),
              0);
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

// Another program's rewrite of the file in place that keeps its size and
// puts its modification time back (a sync tool, an editor that keeps
// times): only the change time, which nothing but the system sets, tells.
void rewriteKeepingTimes(const QString& file) {
    const QByteArray name = QFile::encodeName(file);
    struct stat was {};
    ASSERT_EQ(::stat(name.constData(), &was), 0);
    QByteArray bytes = readFile(file);
    const qsizetype at = bytes.indexOf("1111");
    ASSERT_GE(at, 0);
    bytes[at] = '9';
    // The change time moves in the system clock's steps (a few ms): the
    // rewrite is made again until it lands in another step.
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int fd = ::open(name.constData(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, bytes.constData(), size_t(bytes.size()), 0), bytes.size());
        const timespec times[2] = {was.st_atim, was.st_mtim};
        ASSERT_EQ(::futimens(fd, times), 0);
        ::close(fd);
        struct stat now {};
        ASSERT_EQ(::stat(name.constData(), &now), 0);
        ASSERT_EQ(now.st_ino, was.st_ino);
        ASSERT_EQ(now.st_size, was.st_size);
        ASSERT_EQ(now.st_mtim.tv_nsec, was.st_mtim.tv_nsec);
        if (now.st_ctim.tv_sec != was.st_ctim.tv_sec || now.st_ctim.tv_nsec != was.st_ctim.tv_nsec)
            return;
        ::usleep(2000);
    }
    FAIL() << "the change time did not move";
}

// The account file of an engine whose folder is root/app.
QString account(const QString& root) {
    return root + QStringLiteral("/app/sim-account.json");
}

// Everything under root as "relative path" → what it is: a link with the
// exact text it holds, a folder, or a file with its bytes and mode. Links
// are not followed.
using Tree = QMap<QString, QString>;

void scanInto(const QString& root, const QString& folder, Tree& tree) {
    const QFileInfoList entries = QDir(folder).entryInfoList(
        QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& info : entries) {
        const QString rel = QDir(root).relativeFilePath(info.filePath());
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(info.filePath()).constData(), &st), 0);
        if (S_ISLNK(st.st_mode)) {
            char buf[4096];
            const ssize_t n =
                ::readlink(QFile::encodeName(info.filePath()).constData(), buf, sizeof buf);
            ASSERT_GT(n, 0);
            tree.insert(rel,
                        QStringLiteral("link → ") + QFile::decodeName(QByteArray(buf, int(n))));
        } else if (S_ISDIR(st.st_mode)) {
            tree.insert(rel, QStringLiteral("folder"));
            scanInto(root, info.filePath(), tree);
        } else {
            const QByteArray bytes = readFile(info.filePath());
            tree.insert(rel, QStringLiteral("file %1, %2 bytes, %3")
                                 .arg(st.st_mode & 07777, 0, 8)
                                 .arg(bytes.size())
                                 .arg(QString::fromLatin1(
                                     QCryptographicHash::hash(bytes, QCryptographicHash::Sha1)
                                         .toHex()
                                         .left(12))));
        }
    }
}

Tree scan(const QString& root) {
    Tree tree;
    scanInto(root, root, tree);
    return tree;
}

// One line per entry, so that a difference reads as one.
std::string text(const Tree& tree) {
    QStringList lines;
    for (auto it = tree.cbegin(); it != tree.cend(); ++it)
        lines.append(it.key() + QStringLiteral(": ") + it.value());
    return lines.join(QLatin1Char('\n')).toStdString();
}

// Root is subject to file permissions too while this lives: the calling
// thread gives up the two capabilities that let it read and write past
// them, and takes them back at the end. As any other user nothing changes.
class PermissionsApply {
public:
    PermissionsApply() {
        header_.version = _LINUX_CAPABILITY_VERSION_3;
        header_.pid = 0;
        if (::syscall(SYS_capget, &header_, saved_) != 0) return;
        __user_cap_data_struct reduced[2];
        std::memcpy(reduced, saved_, sizeof reduced);
        for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
            reduced[CAP_TO_INDEX(cap)].effective &= ~CAP_TO_MASK(cap);
        dropped_ = ::syscall(SYS_capset, &header_, reduced) == 0;
    }
    ~PermissionsApply() {
        if (dropped_) ::syscall(SYS_capset, &header_, saved_);
    }
    PermissionsApply(const PermissionsApply&) = delete;
    PermissionsApply& operator=(const PermissionsApply&) = delete;

    // Whether a file of mode 000 really cannot be opened now.
    static bool work(const QString& scratch) {
        const QString probe = scratch + QStringLiteral("/permission-probe");
        writeFile(probe, "x");
        setMode(probe, 0);
        bool refused = false;
        {
            PermissionsApply apply;
            const int fd = ::open(QFile::encodeName(probe).constData(), O_RDONLY);
            refused = fd < 0;
            if (fd >= 0) ::close(fd);
        }
        QFile::remove(probe);
        return refused;
    }

private:
    __user_cap_header_struct header_{};
    __user_cap_data_struct saved_[2]{};
    bool dropped_ = false;
};

class SimAccountLinks : public SimFixture {
protected:
    // A folder of the case's own, by its real name (the notices name real
    // folders).
    QString caseRoot(QTemporaryDir& d) {
        EXPECT_TRUE(d.isValid());
        return QFileInfo(d.path()).canonicalFilePath();
    }

    std::unique_ptr<SimEngine> engineIn(const QString& root) {
        SimEngine::Environment env;
        env.wallClock = [this] { return clock; };
        env.futuresMarketOpen = [](std::int64_t) { return true; };
        env.folder = root + QStringLiteral("/app");
        if (manualTimers) {
            env.startTimer = [this](int ms, std::function<void()> fire) {
                timers.emplace_back(timerMs + ms, std::move(fire));
            };
        }
        return std::make_unique<SimEngine>(env);
    }

    // A start on links that lead to no readable account: the engine starts
    // fresh and says where the links lead; no save (while it runs, nor when
    // it goes) changes anything under root but a copy of a bad file's bytes
    // kept beside it. Once the trader mends what was wrong, the next start
    // reads the account at the end, and a save writes there, every link kept.
    struct Broken {
        const char* what;
        void (*make)(const QString& root);
        // What the notice names; "%1" is root.
        const char* told;
        // Where a copy of the bad file is kept (relative to root), or null.
        const char* copyOf;
        // The trader's mend, and the file at the end after it (relative).
        void (*mend)(const QString& root);
        const char* end;
        bool needsPermissions = false;
    };

    void checkBroken(const Broken& c) {
        SCOPED_TRACE(c.what);
        QTemporaryDir d;
        const QString root = caseRoot(d);
        c.make(root);
        if (HasFatalFailure()) return;
        const Tree before = scan(root);
        const QString told = QString::fromUtf8(c.told).arg(root);
        QString keptAs;
        {
            std::optional<PermissionsApply> apply;
            if (c.needsPermissions) apply.emplace();
            auto e = engineIn(root);
            EXPECT_EQ(e->balance(), 50000);
            EXPECT_TRUE(e->positions().isEmpty());
            ASSERT_TRUE(e->setAside());
            EXPECT_TRUE(e->setAside()->reason.contains(told))
                << e->setAside()->reason.toStdString() << "\nshould name\n"
                << told.toStdString();
            EXPECT_FALSE(e->canDismissSetAside());
            keptAs = e->setAside()->keptAs;

            e->resetAccount(1234);
            e->flushPendingSave();
            EXPECT_FALSE(e->saveProblem().isEmpty());
            e->resetAccount(4321);
            // And the engine going away saves nothing either.
        }
        Tree after = scan(root);
        if (c.copyOf) {
            const QString kept = root + QLatin1Char('/') + QString::fromUtf8(c.copyOf);
            EXPECT_TRUE(keptAs.startsWith(kept + QStringLiteral(".unreadable-")))
                << keptAs.toStdString();
            EXPECT_EQ(readFile(keptAs), readFile(kept));
            after.remove(QDir(root).relativeFilePath(keptAs));
        } else {
            EXPECT_TRUE(keptAs.isEmpty()) << keptAs.toStdString();
        }
        EXPECT_EQ(text(after), text(before));

        c.mend(root);
        if (HasFatalFailure()) return;
        const Tree mended = scan(root);
        const QString end = QString::fromUtf8(c.end);
        {
            std::optional<PermissionsApply> apply;
            if (c.needsPermissions) apply.emplace();
            auto e = engineIn(root);
            EXPECT_EQ(e->balance(), kTheirBalance);
            EXPECT_EQ(e->positions().value(QStringLiteral("NQ")).qty, 2);
            EXPECT_FALSE(e->setAside());
            e->resetAccount(2468);
            e->flushPendingSave();
            EXPECT_TRUE(e->saveProblem().isEmpty()) << e->saveProblem().toStdString();
        }
        Tree saved = scan(root);
        const auto written = SimEngine::decodeSnapshot(readFile(root + QLatin1Char('/') + end));
        ASSERT_TRUE(written);
        EXPECT_EQ(written->balance, 2468);
        ASSERT_TRUE(saved.contains(end));
        saved[end] = mended.value(end);
        EXPECT_EQ(text(saved), text(mended));
    }
};

// How the account file's links lead to the trader's file.
void chainToDrive(const QString& root) {
    makeLink(root + QStringLiteral("/mid/link2.json"), account(root));
    makeLink(root + QStringLiteral("/usb/velmora/sim-account.json"),
             root + QStringLiteral("/mid/link2.json"));
}

void driveMounted(const QString& root) {
    writeFile(root + QStringLiteral("/usb/velmora/sim-account.json"), kTheirAccount);
}

TEST_F(SimAccountLinks, LinksThatLeadToNoReadableAccountAreKeptAndTheAccountLoadsOnceBack) {
    const Broken cases[] = {
        {"a chain to a drive not mounted", chainToDrive,
         "it links to %1/mid/link2.json → %1/usb/velmora/sim-account.json, which is missing",
         nullptr, driveMounted, "usb/velmora/sim-account.json"},
        {"a chain to a drive not mounted, its mount point there and empty",
         [](const QString& root) {
             chainToDrive(root);
             makeFolder(root + QStringLiteral("/usb/velmora"));
         },
         "it links to %1/mid/link2.json → %1/usb/velmora/sim-account.json, which is missing",
         nullptr, driveMounted, "usb/velmora/sim-account.json"},
        {"a chain of relative links to a drive not mounted",
         [](const QString& root) {
             makeLink(QStringLiteral("../mid/link2.json"), account(root));
             makeLink(QStringLiteral("../usb/velmora/sim-account.json"),
                      root + QStringLiteral("/mid/link2.json"));
         },
         "it links to %1/mid/link2.json → %1/usb/velmora/sim-account.json, which is missing",
         nullptr, driveMounted, "usb/velmora/sim-account.json"},
        {"a link to itself",
         [](const QString& root) { makeLink(QStringLiteral("sim-account.json"), account(root)); },
         "its links go round in a loop: %1/app/sim-account.json → %1/app/sim-account.json", nullptr,
         [](const QString& root) {
             ASSERT_TRUE(QFile::remove(account(root)));
             makeLink(root + QStringLiteral("/sync/account.json"), account(root));
             writeFile(root + QStringLiteral("/sync/account.json"), kTheirAccount);
         },
         "sync/account.json"},
        {"two links in a loop",
         [](const QString& root) {
             makeLink(root + QStringLiteral("/mid/a.json"), account(root));
             makeLink(QStringLiteral("b.json"), root + QStringLiteral("/mid/a.json"));
             makeLink(QStringLiteral("a.json"), root + QStringLiteral("/mid/b.json"));
         },
         "its links go round in a loop: %1/app/sim-account.json → %1/mid/a.json → %1/mid/b.json "
         "→ %1/mid/a.json",
         nullptr,
         [](const QString& root) {
             ASSERT_TRUE(QFile::remove(root + QStringLiteral("/mid/b.json")));
             makeLink(QStringLiteral("../sync/account.json"), root + QStringLiteral("/mid/b.json"));
             writeFile(root + QStringLiteral("/sync/account.json"), kTheirAccount);
         },
         "sync/account.json"},
        {"a chain to a half-synced file",
         [](const QString& root) {
             makeLink(root + QStringLiteral("/mid/link2.json"), account(root));
             makeLink(root + QStringLiteral("/sync/account.json"),
                      root + QStringLiteral("/mid/link2.json"));
             writeFile(root + QStringLiteral("/sync/account.json"),
                       QByteArray(kTheirAccount).left(90));
         },
         "it links to %1/mid/link2.json → %1/sync/account.json, which could not be read: "
         "malformed JSON",
         "sync/account.json",
         [](const QString& root) {
             writeFile(root + QStringLiteral("/sync/account.json"), kTheirAccount);
         },
         "sync/account.json"},
        {"more links than the system follows",
         [](const QString& root) {
             makeLink(root + QStringLiteral("/mid/l1.json"), account(root));
             for (int i = 1; i <= AccountDisk::kMaxLinks; ++i)
                 makeLink(QStringLiteral("l%1.json").arg(i + 1),
                          root + QStringLiteral("/mid/l%1.json").arg(i));
             makeLink(QStringLiteral("../sync/account.json"),
                      root + QStringLiteral("/mid/l%1.json").arg(AccountDisk::kMaxLinks + 1));
             writeFile(root + QStringLiteral("/sync/account.json"), kTheirAccount);
         },
         "it leads through more than 40 links: %1/app/sim-account.json → %1/mid/l1.json → "
         "%1/mid/l2.json",
         nullptr,
         [](const QString& root) {
             ASSERT_TRUE(QFile::remove(root + QStringLiteral("/mid/l2.json")));
             makeLink(QStringLiteral("../sync/account.json"),
                      root + QStringLiteral("/mid/l2.json"));
         },
         "sync/account.json"},
        {"a link to a file of another kind",
         [](const QString& root) {
             makeLink(root + QStringLiteral("/sync/account.json"), account(root));
             makeFolder(root + QStringLiteral("/sync/account.json"));
         },
         "it links to %1/sync/account.json, which could not be read: not a regular file", nullptr,
         [](const QString& root) {
             ASSERT_TRUE(QDir(root + QStringLiteral("/sync/account.json")).removeRecursively());
             writeFile(root + QStringLiteral("/sync/account.json"), kTheirAccount);
         },
         "sync/account.json"},
    };
    for (const Broken& c : cases) checkBroken(c);
}

// The same where a file or folder on the way shuts the account out.
TEST_F(SimAccountLinks, LinksToWhatCannotBeReadAreKeptAndTheAccountLoadsOnceReadable) {
    if (!PermissionsApply::work(dir.path())) GTEST_SKIP() << "file permissions do not apply here";
    const Broken cases[] = {
        {"a link to a file that cannot be read",
         [](const QString& root) {
             makeLink(root + QStringLiteral("/sync/account.json"), account(root));
             writeFile(root + QStringLiteral("/sync/account.json"), kTheirAccount);
             setMode(root + QStringLiteral("/sync/account.json"), 0);
         },
         "it links to %1/sync/account.json, which could not be read: Permission denied", nullptr,
         [](const QString& root) { setMode(root + QStringLiteral("/sync/account.json"), 0644); },
         "sync/account.json", true},
        {"a link through a folder that cannot be searched",
         [](const QString& root) {
             makeLink(root + QStringLiteral("/locked/inner/account.json"), account(root));
             writeFile(root + QStringLiteral("/locked/inner/account.json"), kTheirAccount);
             setMode(root + QStringLiteral("/locked"), 0);
         },
         "it links to %1/locked/inner/account.json, which cannot be reached: Permission denied",
         nullptr, [](const QString& root) { setMode(root + QStringLiteral("/locked"), 0755); },
         "locked/inner/account.json", true},
    };
    for (const Broken& c : cases) checkBroken(c);
}

// A plain account file whose own folder cannot be searched: said at start
// (an account may well be in it), not saved over, and used on the next
// start once the folder can be searched.
TEST_F(SimAccountLinks, AnAccountFolderThatCannotBeSearchedIsToldAtStart) {
    if (!PermissionsApply::work(dir.path())) GTEST_SKIP() << "file permissions do not apply here";
    const Broken cases[] = {
        {"the account's folder",
         [](const QString& root) {
             writeFile(account(root), kTheirAccount);
             setMode(root + QStringLiteral("/app"), 0);
         },
         "its folder cannot be reached: Permission denied", nullptr,
         [](const QString& root) { setMode(root + QStringLiteral("/app"), 0755); },
         "app/sim-account.json", true},
        {"a folder it lies in, listed but not searched",
         [](const QString& root) {
             writeFile(account(root), kTheirAccount);
             setMode(root + QStringLiteral("/app"), 0644);
         },
         "its folder cannot be reached: Permission denied", nullptr,
         [](const QString& root) { setMode(root + QStringLiteral("/app"), 0755); },
         "app/sim-account.json", true},
    };
    for (const Broken& c : cases) checkBroken(c);
}

// A link to a device is not read (the start would never end) and is kept.
TEST_F(SimAccountLinks, ALinkToADeviceIsNeitherReadNorReplaced) {
    QTemporaryDir d;
    const QString root = caseRoot(d);
    makeLink(QStringLiteral("/dev/zero"), account(root));
    {
        auto e = engineIn(root);
        EXPECT_EQ(e->balance(), 50000);
        ASSERT_TRUE(e->setAside());
        EXPECT_TRUE(e->setAside()->reason.contains(
            QStringLiteral("/dev/zero, which could not be read: not a regular file")))
            << e->setAside()->reason.toStdString();
        e->resetAccount(1234);
        e->flushPendingSave();
        EXPECT_FALSE(e->saveProblem().isEmpty());
    }
    EXPECT_EQ(text(scan(root)), "app: folder\napp/sim-account.json: link → /dev/zero");
}

// Where the links lead to a readable account, a save writes that file in
// its own folder (a temporary beside it renamed over it) and leaves every
// link, and everything else, as it was; the file keeps its permissions.
TEST_F(SimAccountLinks, ASaveThroughGoodLinksWritesTheFileAtTheirEnd) {
    struct Case {
        const char* what;
        void (*make)(const QString& root);
        const char* end;
    };
    const Case cases[] = {
        {"one link",
         [](const QString& root) {
             makeLink(root + QStringLiteral("/sync/account.json"), account(root));
         },
         "sync/account.json"},
        {"a chain of relative links",
         [](const QString& root) {
             makeLink(QStringLiteral("../mid/link2.json"), account(root));
             makeLink(QStringLiteral("../sync/account.json"),
                      root + QStringLiteral("/mid/link2.json"));
         },
         "sync/account.json"},
        {"a link to a file that another link was expected to be",
         [](const QString& root) {
             makeLink(root + QStringLiteral("/mid/link2.json"), account(root));
         },
         "mid/link2.json"},
        {"a link through a linked folder",
         [](const QString& root) {
             makeFolder(root + QStringLiteral("/sync"));
             makeLink(QStringLiteral("sync"), root + QStringLiteral("/alias"));
             makeLink(QStringLiteral("../alias/account.json"), account(root));
         },
         "sync/account.json"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir d;
        const QString root = caseRoot(d);
        c.make(root);
        const QString end = root + QLatin1Char('/') + QString::fromUtf8(c.end);
        writeFile(end, kTheirAccount);
        setMode(end, 0640);
        const Tree before = scan(root);
        {
            auto e = engineIn(root);
            EXPECT_EQ(e->balance(), kTheirBalance);
            EXPECT_FALSE(e->setAside());
            e->resetAccount(2468);
            QSignalSpy saved(e.get(), &SimEngine::saved);
            e->flushPendingSave();
            EXPECT_EQ(saved.count(), 1);
            EXPECT_TRUE(e->saveProblem().isEmpty()) << e->saveProblem().toStdString();
        }
        Tree after = scan(root);
        const QString endKey = QString::fromUtf8(c.end);
        EXPECT_TRUE(after.value(endKey).startsWith(QStringLiteral("file 640, ")))
            << after.value(endKey).toStdString();
        after[endKey] = before.value(endKey);
        EXPECT_EQ(text(after), text(before));
        EXPECT_EQ(engineIn(root)->balance(), 2468);
    }
}

// A save killed before its rename leaves a temporary beside the file it was
// to replace: at the end of the links, or (by an earlier version) beside a
// link. The next start removes those, and only those.
TEST_F(SimAccountLinks, TemporariesBesideEveryStepOfTheLinksGoAtStart) {
    const QString marker = SimEngine::kTemporaryMarker;
    for (const bool endThere : {true, false}) {
        SCOPED_TRACE(endThere ? "the account at the end" : "no account at the end yet");
        QTemporaryDir d;
        const QString root = caseRoot(d);
        makeLink(root + QStringLiteral("/mid/link2.json"), account(root));
        makeLink(root + QStringLiteral("/sync/account.json"),
                 root + QStringLiteral("/mid/link2.json"));
        makeFolder(root + QStringLiteral("/sync"));
        if (endThere) writeFile(root + QStringLiteral("/sync/account.json"), kTheirAccount);
        const QStringList stale = {
            QStringLiteral("sync/account.json") + marker + QStringLiteral("aB3xY9"),
            QStringLiteral("mid/link2.json") + marker + QStringLiteral("Q1w2E3"),
            QStringLiteral("app/sim-account.json") + marker + QStringLiteral("000000"),
        };
        const QStringList kept = {
            QStringLiteral("sync/account.json.backup"),
            QStringLiteral("sync/account.json") + marker + QStringLiteral("aB3"),
            QStringLiteral("sync/other.json") + marker + QStringLiteral("aB3xY9"),
            QStringLiteral("sync/sim-account.json") + marker + QStringLiteral("aB3xY9"),
        };
        for (const QString& name : stale + kept) writeFile(root + QLatin1Char('/') + name, "{}");
        auto e = engineIn(root);
        EXPECT_EQ(e->balance(), endThere ? kTheirBalance : 50000);
        for (const QString& name : stale)
            EXPECT_FALSE(QFileInfo::exists(root + QLatin1Char('/') + name)) << name.toStdString();
        for (const QString& name : kept)
            EXPECT_EQ(readFile(root + QLatin1Char('/') + name), "{}") << name.toStdString();
        EXPECT_TRUE(QFileInfo(account(root)).isSymLink());
        EXPECT_TRUE(QFileInfo(root + QStringLiteral("/mid/link2.json")).isSymLink());
    }
}

// A save replaces only the account this run read or last wrote: once the
// file is something else (rewritten by another program, replaced by a sync
// with another machine's account or a half-written one) it is left as it
// is and the run's account is kept beside it, plain file or linked alike.
// The same bytes stamped anew (as network and synced folders do) are still
// ours.
TEST_F(SimAccountLinks, TheFileIsNotSavedOverOnceItIsNotTheOneThisRunRead) {
    enum class Then { held, saved };
    struct Case {
        const char* what;
        void (*change)(const QString& file);
        Then then;
    };
    const Case cases[] = {
        {"rewritten in place by another program",
         [](const QString& file) { writeFile(file, kTheirAccount); }, Then::held},
        {"replaced by a sync with another account",
         [](const QString& file) { replaceFile(file, kTheirAccount); }, Then::held},
        {"replaced by a sync with a half-written file",
         [](const QString& file) { replaceFile(file, QByteArray(kTheirAccount).left(50)); },
         Then::held},
        {"rewritten in place to the same size, its modification time put back", rewriteKeepingTimes,
         Then::held},
        {"the same bytes stamped anew",
         [](const QString& file) { replaceFile(file, readFile(file)); }, Then::saved},
    };
    for (const bool linked : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (linked ? ", linked" : ", plain"));
            QTemporaryDir d;
            const QString root = caseRoot(d);
            const QString file =
                linked ? root + QStringLiteral("/sync/account.json") : account(root);
            if (linked) {
                makeLink(QStringLiteral("../sync/account.json"), account(root));
                writeFile(file, kTheirAccount);
            }
            auto e = engineIn(root);
            e->resetAccount(1111);
            e->flushPendingSave();
            ASSERT_EQ(SimEngine::decodeSnapshot(readFile(file))->balance, 1111);

            c.change(file);
            const Tree before = scan(root);
            e->resetAccount(2222);
            e->flushPendingSave();
            if (c.then == Then::held) {
                // The run's account is kept beside the file, which nothing
                // else touches.
                EXPECT_TRUE(e->saveProblem().isEmpty()) << e->saveProblem().toStdString();
                ASSERT_TRUE(e->changedElsewhere());
                const QString keptAs = e->changedElsewhere()->keptAs;
                EXPECT_EQ(QFileInfo(keptAs).canonicalPath(), QFileInfo(file).canonicalPath());
                EXPECT_EQ(SimEngine::decodeSnapshot(readFile(keptAs))->balance, 2222);
                EXPECT_TRUE(QFileInfo(keptAs).fileName().startsWith(
                    QFileInfo(file).fileName() + QStringLiteral(".velmora-kept-")));
                const QString keptEntry =
                    QDir(root).relativeFilePath(QFileInfo(file).absolutePath()) + QLatin1Char('/') +
                    QFileInfo(keptAs).fileName();
                Tree now = scan(root);
                EXPECT_TRUE(now.remove(keptEntry)) << keptEntry.toStdString();
                EXPECT_EQ(text(now), text(before));
                e.reset();
                // The engine's lock goes with it; nothing else changes.
                Tree left = before;
                EXPECT_TRUE(
                    left.remove(QDir(root).relativeFilePath(file) + QStringLiteral(".lock")));
                Tree after = scan(root);
                EXPECT_TRUE(after.remove(keptEntry));
                EXPECT_EQ(text(after), text(left));
            } else {
                EXPECT_TRUE(e->saveProblem().isEmpty()) << e->saveProblem().toStdString();
                EXPECT_EQ(SimEngine::decodeSnapshot(readFile(file))->balance, 2222);
                // Ours again from here on.
                e->resetAccount(3333);
                e->flushPendingSave();
                EXPECT_EQ(SimEngine::decodeSnapshot(readFile(file))->balance, 3333);
            }
            EXPECT_TRUE(!linked || QFileInfo(account(root)).isSymLink());
        }
    }
    // The next start uses what the other program wrote.
    QTemporaryDir d;
    const QString root = caseRoot(d);
    auto e = engineIn(root);
    e->resetAccount(1111);
    e->flushPendingSave();
    writeFile(account(root), kTheirAccount);
    e->resetAccount(2222);
    e.reset();
    EXPECT_EQ(engineIn(root)->balance(), kTheirBalance);
}

// A file that this run read and that cannot be read any more is not saved
// over (it may be another machine's account half synced); once readable
// again the save goes through. A file in a folder that takes no new file
// cannot be saved: the trader is told why, nothing on disk changes and the
// account waits in the program until the folder takes it.
TEST_F(SimAccountLinks, AFileThatCannotBeReadOrReplacedNowIsNotSavedUntilItCan) {
    if (!PermissionsApply::work(dir.path())) GTEST_SKIP() << "file permissions do not apply here";
    struct Case {
        const char* what;
        bool linked;
        // What shuts the save out, and what lets it in again.
        const char* path;
        mode_t locked;
        mode_t open;
        int error;
        const char* told;
    };
    const Case cases[] = {
        {"plain, made unreadable", false, "app/sim-account.json", 0, 0644, EACCES,
         "it cannot be read any more"},
        {"linked, made unreadable", true, "sync/account.json", 0, 0644, EACCES,
         "which cannot be read any more"},
        {"linked into a read-only folder", true, "sync", 0555, 0755, EACCES, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        manualTimers = true;
        timers.clear();
        QTemporaryDir d;
        const QString root = caseRoot(d);
        if (c.linked) {
            makeLink(root + QStringLiteral("/sync/account.json"), account(root));
            writeFile(root + QStringLiteral("/sync/account.json"), kTheirAccount);
        }
        const QString file = c.linked ? root + QStringLiteral("/sync/account.json") : account(root);
        PermissionsApply apply;
        auto e = engineIn(root);
        e->setSaveRetryMs(1000, 1000);
        if (!c.linked) {
            e->resetAccount(1111);
            e->flushPendingSave();
        }
        const QByteArray stored = readFile(file);
        ASSERT_FALSE(stored.isEmpty());
        setMode(root + QLatin1Char('/') + QString::fromUtf8(c.path), c.locked);
        e->resetAccount(2222);
        e->flushPendingSave();
        EXPECT_TRUE(e->saveProblem().contains(QString::fromUtf8(c.told)))
            << e->saveProblem().toStdString();
        EXPECT_TRUE(e->saveProblem().contains(QString::fromLocal8Bit(std::strerror(c.error))))
            << e->saveProblem().toStdString();
        EXPECT_EQ(e->balance(), 2222);
        setMode(root + QLatin1Char('/') + QString::fromUtf8(c.path), c.open);
        EXPECT_EQ(readFile(file), stored);
        // Nothing of the attempt beside it: the account and the engine's lock.
        const QString name = QFileInfo(file).fileName();
        EXPECT_EQ(QDir(QFileInfo(file).absolutePath()).entryList(QDir::Files | QDir::Hidden),
                  QStringList({name, name + QStringLiteral(".lock")}));
        EXPECT_TRUE(!c.linked || QFileInfo(account(root)).isSymLink());

        // Tried again by itself: now it goes through.
        QSignalSpy saved(e.get(), &SimEngine::saved);
        advanceMs(1000);
        EXPECT_EQ(saved.count(), 1);
        EXPECT_TRUE(e->saveProblem().isEmpty()) << e->saveProblem().toStdString();
        EXPECT_EQ(SimEngine::decodeSnapshot(readFile(file))->balance, 2222);
    }
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora::simtest
