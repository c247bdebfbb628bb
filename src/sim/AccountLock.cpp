#include "sim/AccountLock.h"

#include "sim/AccountDisk.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QRegularExpression>
#include <QSysInfo>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora {

namespace {

const QString kLockTemporaryMarker = QStringLiteral(".velmora-unfinished-lock-");

// Far above any lock's text: a file at the lock's name that is larger holds
// no lock.
constexpr qsizetype kMaxLockBytes = 4096;

// Looks at what is at the lock's name at most this often in one take.
constexpr int kRounds = 8;

// Where there are no hard links the lock is made in place, empty for the
// moment before its holder has written it: an empty or partial lock this
// young is a start under way, not one left behind. Generous, as FAT keeps
// times to two seconds.
constexpr qint64 kFreshLockSec = 5;

bool madeAMomentAgo(const struct stat& st) {
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const qint64 at = std::max<qint64>(st.st_mtim.tv_sec, st.st_ctim.tv_sec);
    return now - at <= kFreshLockSec && at - now <= kFreshLockSec;
}

std::optional<AccountLock::Owner> parse(const QByteArray& data) {
    const QList<QByteArray> lines = data.split('\n');
    if (lines.size() < 3) return std::nullopt;
    bool ok = false;
    const qint64 pid = lines.at(0).trimmed().toLongLong(&ok);
    if (!ok || pid <= 0) return std::nullopt;
    AccountLock::Owner owner;
    owner.pid = pid;
    owner.app = QString::fromUtf8(lines.at(1));
    owner.host = QString::fromUtf8(lines.at(2));
    if (lines.size() > 3) owner.machineId = lines.at(3);
    if (lines.size() > 4) owner.bootId = lines.at(4);
    return owner;
}

QByteArray readSome(int fd) {
    QByteArray data(kMaxLockBytes + 1, Qt::Uninitialized);
    qsizetype got = 0;
    while (got < data.size()) {
        const ssize_t n = ::pread(fd, data.data() + got, size_t(data.size() - got), got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += n;
    }
    data.resize(got);
    return data;
}

bool processRunning(qint64 pid) {
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

QString made(const QString& path, int error) {
    return QStringLiteral("its lock ") + path + QStringLiteral(" could not be made (") +
           AccountDisk::errnoText(error) + QLatin1Char(')');
}

// This program's lock, whole and synced, under a temporary name beside
// path, locked by flock() before anyone can see it at the lock's name. The
// open descriptor, or -1 with errno set.
int writeTemporary(const QString& path, QByteArray* temporary) {
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        *temporary = QFile::encodeName(path + kLockTemporaryMarker + AccountDisk::randomSuffix());
        fd = ::open(temporary->constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return -1;
    }
    if (fd < 0) return -1;
    const QByteArray text = AccountLock::text();
    qsizetype done = 0;
    int error = 0;
    while (done < text.size() && error == 0) {
        const ssize_t n = ::write(fd, text.constData() + done, size_t(text.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0)
            error = errno;
        else if (n == 0)
            error = ENOSPC;
        else
            done += n;
    }
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    // A file system without flock() (some network mounts) still gets a
    // lock: its text is then what tells a left one.
    if (error != 0) {
        ::close(fd);
        ::unlink(temporary->constData());
        errno = error;
        return -1;
    }
    ::flock(fd, LOCK_EX | LOCK_NB);
    return fd;
}

// Whether link() fails because the file system has no hard links at all.
bool noHardLinks(int error) {
    return error == EPERM || error == EOPNOTSUPP || error == ENOSYS;
}

}  // namespace

AccountLock::AccountLock(QString path, int fd) : path_(std::move(path)), fd_(fd) {}

AccountLock::~AccountLock() {
    // Nobody takes over a lock its holder still has flock()ed, so the name
    // cannot change hands between the look and the removal.
    if (lost().isEmpty()) ::unlink(QFile::encodeName(path_).constData());
    ::close(fd_);
}

QByteArray AccountLock::text() {
    return QByteArray::number(QCoreApplication::applicationPid()) + '\n' +
           QCoreApplication::applicationName().toUtf8() + '\n' +
           QSysInfo::machineHostName().toUtf8() + '\n' + QSysInfo::machineUniqueId() + '\n' +
           QSysInfo::bootUniqueId() + '\n';
}

bool AccountLock::thisComputer(const Owner& owner) {
    return owner.host.isEmpty() || owner.host == QSysInfo::machineHostName();
}

std::optional<AccountLock::Owner> AccountLock::ownerOf(const QString& path) {
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::optional<Owner> owner;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) owner = parse(readSome(fd));
    ::close(fd);
    return owner;
}

QString AccountLock::lost() const {
    struct stat mine {};
    struct stat now {};
    if (::fstat(fd_, &mine) != 0) return {};
    if (::lstat(QFile::encodeName(path_).constData(), &now) != 0) {
        // Anything else (a folder on the way unreadable for a moment, a
        // network mount that stalls) says nothing of who has the lock.
        if (errno == ENOENT || errno == ENOTDIR) return QStringLiteral("deleted");
        return {};
    }
    if (now.st_dev == mine.st_dev && now.st_ino == mine.st_ino) return {};
    if (const std::optional<Owner> owner = ownerOf(path_)) {
        const QString where = thisComputer(*owner) ? QStringLiteral("this computer") : owner->host;
        return QStringLiteral("replaced by the lock of process ") + QString::number(owner->pid) +
               QStringLiteral(" on ") + where;
    }
    return QStringLiteral("replaced by another file");
}

std::unique_ptr<AccountLock> AccountLock::take(const QString& path, Attempt* attempt) {
    *attempt = Attempt{};
    const auto fail = [&](int error, const QString& problem) {
        attempt->outcome = Attempt::Outcome::failed;
        attempt->error = error;
        attempt->problem = problem;
        return nullptr;
    };
    const QByteArray name = QFile::encodeName(path);
    const QString folder = AccountDisk::folderOf(path);
    // A few rounds: each ends early only when the lock changed hands under
    // this one's look at it.
    for (int round = 0; round < kRounds; ++round) {
        QByteArray temporary;
        const int fd = writeTemporary(path, &temporary);
        if (fd < 0) {
            const int error = errno;
            return fail(error, made(path, error));
        }
        const auto dropTemporary = [&] {
            ::close(fd);
            ::unlink(temporary.constData());
        };

        // Put in place only where nothing is: link() never replaces.
        if (::link(temporary.constData(), name.constData()) == 0) {
            ::unlink(temporary.constData());
            AccountDisk::syncFolder(folder);
            attempt->outcome = Attempt::Outcome::taken;
            return std::unique_ptr<AccountLock>(new AccountLock(path, fd));
        }
        const int linkError = errno;
        // Only where locks are made in place can one at the name be unwritten
        // yet; a linked one is whole from the moment it is there.
        const bool madeInPlace = linkError != EEXIST && noHardLinks(linkError);
        if (linkError == ENOENT) {
            // The temporary went (another start cleaning up): again.
            dropTemporary();
            continue;
        }
        if (linkError != EEXIST && noHardLinks(linkError)) {
            // No hard links here (a FAT drive, some network mounts): made in
            // place, and held by flock() before it is written. Another start
            // that looks at it meanwhile holds the flock only to judge it,
            // and takes no lock this young over (madeAMomentAgo): this one
            // waits for that look to end. A cut before the text is in
            // leaves it empty, which a later start takes over.
            const int own = ::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (own >= 0) {
                dropTemporary();
                int locked = -1;
                do {
                    locked = ::flock(own, LOCK_EX);
                } while (locked != 0 && errno == EINTR);
                // Still the file at the name, as made? (a look at it that
                // took it over, against the rule above, replaced it.)
                struct stat mine {};
                struct stat now {};
                if (locked == 0 && (::fstat(own, &mine) != 0 ||
                                    ::lstat(name.constData(), &now) != 0 ||
                                    mine.st_dev != now.st_dev || mine.st_ino != now.st_ino)) {
                    ::close(own);
                    continue;
                }
                const QByteArray text = AccountLock::text();
                const bool written =
                    ::write(own, text.constData(), size_t(text.size())) == ssize_t(text.size()) &&
                    ::fsync(own) == 0;
                if (!written) {
                    const int error = errno;
                    ::unlink(name.constData());
                    ::close(own);
                    return fail(error, made(path, error));
                }
                AccountDisk::syncFolder(folder);
                attempt->outcome = Attempt::Outcome::taken;
                return std::unique_ptr<AccountLock>(new AccountLock(path, own));
            }
            const int error = errno;
            if (error != EEXIST) {
                dropTemporary();
                return fail(error, made(path, error));
            }
            // Something is there: judged below like any lock.
        } else if (linkError != EEXIST) {
            dropTemporary();
            return fail(linkError, made(path, linkError));
        }

        // Something is at the lock's name: a holder's lock, a left one, or
        // something that is no lock at all.
        const int other = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        QString why;
        if (other < 0) {
            const int error = errno;
            if (error == ENOENT) {  // gone meanwhile
                dropTemporary();
                continue;
            }
            if (error != ELOOP) {
                dropTemporary();
                struct stat st {};
                const bool noFile = ::lstat(name.constData(), &st) == 0 && !S_ISREG(st.st_mode);
                attempt->inTheWay = true;
                return fail(error, QStringLiteral("its lock ") + path +
                                       (noFile ? QStringLiteral(" is no file and could not be read (")
                                               : QStringLiteral(" could not be read (")) +
                                       AccountDisk::errnoText(error) + QLatin1Char(')'));
            }
            why = QStringLiteral("a symbolic link was at its name");
        } else {
            const auto closeOther = [&] { ::close(other); };
            struct stat st {};
            ::fstat(other, &st);
            bool flockWorks = true;
            if (::flock(other, LOCK_EX | LOCK_NB) != 0) {
                if (errno == EWOULDBLOCK) {
                    // A program that runs has it locked.
                    attempt->outcome = Attempt::Outcome::held;
                    if (S_ISREG(st.st_mode)) attempt->owner = parse(readSome(other));
                    attempt->otherComputer = attempt->owner && !thisComputer(*attempt->owner);
                    closeOther();
                    dropTemporary();
                    // Locked, but by no process its text names (none, or one
                    // here that has ended): another start taking over what
                    // was there, its own lock moments away. Who holds it is
                    // told once that is in place.
                    const bool takingOver =
                        !attempt->owner ||
                        (thisComputer(*attempt->owner) && !processRunning(attempt->owner->pid));
                    if (takingOver && round + 1 < kRounds) {
                        QThread::msleep(20);
                        continue;
                    }
                    return nullptr;
                }
                flockWorks = false;
            }
            // Still the file at the name? Another start may have taken it
            // over since it was opened.
            struct stat now {};
            if (::lstat(name.constData(), &now) != 0 || now.st_dev != st.st_dev ||
                now.st_ino != st.st_ino) {
                closeOther();
                dropTemporary();
                continue;
            }
            if (S_ISDIR(st.st_mode)) {
                // A folder may hold someone's files: moved aside, never
                // removed, and the lock made again where it was.
                const QString aside = path + QStringLiteral(".not-a-lock-") + AccountDisk::randomSuffix();
                const bool moved =
                    ::rename(name.constData(), QFile::encodeName(aside).constData()) == 0;
                const int error = errno;
                closeOther();
                dropTemporary();
                if (!moved) {
                    return fail(error, QStringLiteral("a folder is at the name of its lock ") +
                                           path + QStringLiteral(" and could not be moved (") +
                                           AccountDisk::errnoText(error) + QLatin1Char(')'));
                }
                // Told now: another start may be the one to take the lock.
                qWarning("[sim] a folder was at the name of the lock %s; moved to %s",
                         qUtf8Printable(path), qUtf8Printable(aside));
                continue;
            }
            if (!S_ISREG(st.st_mode)) {
                why = QStringLiteral("it was no regular file");
            } else {
                const QByteArray data = readSome(other);
                const std::optional<Owner> owner = parse(data);
                if (!owner && madeInPlace && madeAMomentAgo(st)) {
                    // Another start's lock, made in place where there are no
                    // hard links and not written yet: held, and looked at
                    // again in a moment, when it says who holds it.
                    attempt->outcome = Attempt::Outcome::held;
                    closeOther();
                    dropTemporary();
                    if (round + 1 < kRounds) {
                        QThread::msleep(20);
                        continue;
                    }
                    return nullptr;
                }
                if (!owner) {
                    why = data.isEmpty() ? QStringLiteral("it was empty")
                                         : QStringLiteral("its text was not a lock's");
                } else if (!thisComputer(*owner)) {
                    // Whether it runs there cannot be told from here.
                    attempt->outcome = Attempt::Outcome::held;
                    attempt->owner = owner;
                    attempt->otherComputer = true;
                    closeOther();
                    dropTemporary();
                    return nullptr;
                } else {
                    const QString process =
                        QStringLiteral("process ") + QString::number(owner->pid);
                    const bool sameMachine = owner->machineId.isEmpty() ||
                                             owner->machineId == QSysInfo::machineUniqueId();
                    const bool sameBoot =
                        owner->bootId.isEmpty() || owner->bootId == QSysInfo::bootUniqueId();
                    const bool running = processRunning(owner->pid);
                    if (!sameMachine && running) {
                        // Another machine by this name (a copied system, a
                        // shared home): its process may be that one.
                        attempt->outcome = Attempt::Outcome::held;
                        attempt->owner = owner;
                        attempt->otherComputer = true;
                        closeOther();
                        dropTemporary();
                        return nullptr;
                    }
                    if (!flockWorks && sameMachine && sameBoot && running) {
                        attempt->outcome = Attempt::Outcome::held;
                        attempt->owner = owner;
                        closeOther();
                        dropTemporary();
                        return nullptr;
                    }
                    if (!sameMachine) {
                        why = process + QStringLiteral(
                                            " of another machine by this computer's name is "
                                            "not running here");
                    } else if (!sameBoot) {
                        why = QStringLiteral("it was left before the computer restarted");
                    } else {
                        why = process + (running ? QStringLiteral(" no longer holds it")
                                                 : QStringLiteral(" has ended"));
                    }
                }
            }
            // Replaced while still locked by this one, so that no other
            // start takes the same left lock over at the same time.
            const bool replaced = ::rename(temporary.constData(), name.constData()) == 0;
            const int error = errno;
            closeOther();
            if (!replaced) {
                dropTemporary();
                return fail(error, made(path, error));
            }
            AccountDisk::syncFolder(folder);
            attempt->outcome = Attempt::Outcome::taken;
            attempt->tookOver = why;
            return std::unique_ptr<AccountLock>(new AccountLock(path, fd));
        }
        // A link at the lock's name: nothing to lock it by; replaced.
        if (::rename(temporary.constData(), name.constData()) != 0) {
            const int error = errno;
            dropTemporary();
            return fail(error, made(path, error));
        }
        AccountDisk::syncFolder(folder);
        attempt->outcome = Attempt::Outcome::taken;
        attempt->tookOver = why;
        return std::unique_ptr<AccountLock>(new AccountLock(path, fd));
    }
    return fail(EAGAIN, QStringLiteral("its lock ") + path +
                            QStringLiteral(" kept changing hands; try again"));
}

void AccountLock::removeTemporaries(const QString& path) {
    // Only old ones: a start under way elsewhere has its own there for a
    // moment, and taking it would only make that start go round again.
    const QRegularExpression temporary(QRegularExpression::anchoredPattern(
        QRegularExpression::escape(QFileInfo(path).fileName() + kLockTemporaryMarker) +
        QStringLiteral("[A-Za-z0-9]{6}")));
    const QDir dir(AccountDisk::folderOf(path));
    const QDateTime old = QDateTime::currentDateTimeUtc().addSecs(-60);
    const QFileInfoList entries =
        dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    for (const QFileInfo& info : entries) {
        if (!temporary.match(info.fileName()).hasMatch() || info.isSymLink()) continue;
        if (info.lastModified().toUTC() > old) continue;
        if (QFile::remove(info.filePath())) {
            qWarning("[sim] removed %s, left by an interrupted start",
                     qUtf8Printable(info.filePath()));
        }
    }
}

}  // namespace velmora
