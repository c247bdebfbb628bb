#include "sim/AccountDisk.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora {

namespace {

// Writes all of data to fd; empty, or what went wrong. A write that stops
// short without an error is a full disk as far as anyone can tell.
QString writeEverything(int fd, const QByteArray& data) {
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return AccountDisk::errnoText(errno);
        if (n == 0) return QStringLiteral("short write (disk full?)");
        done += n;
    }
    return {};
}

std::atomic<int> failingSyncs{0};
std::atomic<int> failingSyncError{0};

AccountDisk::Stamp stampFrom(const struct stat& st) {
    return AccountDisk::Stamp{std::uint64_t(st.st_dev), std::uint64_t(st.st_ino),
                              qint64(st.st_size),
                              qint64(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                              qint64(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec};
}

// What a link names, as the bytes it holds; none when it cannot be read.
std::optional<QByteArray> linkText(const QByteArray& link, qint64 sizeHint, int* error) {
    std::vector<char> buf(size_t(std::clamp<qint64>(sizeHint + 1, 256, 1 << 16)));
    for (;;) {
        const ssize_t n = ::readlink(link.constData(), buf.data(), buf.size());
        if (n < 0) {
            *error = errno;
            return std::nullopt;
        }
        if (size_t(n) < buf.size()) return QByteArray(buf.data(), qsizetype(n));
        if (buf.size() >= (1u << 20)) {
            *error = ENAMETOOLONG;
            return std::nullopt;
        }
        buf.resize(buf.size() * 2);
    }
}

// path for the trader: in its folder's real place where that folder exists.
QString shown(const QString& path) {
    const QString folder = AccountDisk::folderOf(path);
    const QString real = QFileInfo(folder).canonicalFilePath();
    const QString name = QFileInfo(path).fileName();
    return QDir(real.isEmpty() ? QDir::cleanPath(folder) : real).filePath(name);
}

}  // namespace

// Until the folder itself reaches the disk, a crash can bring back the old
// file, or none.
QString AccountDisk::syncFolder(const QString& folder) {
    if (failingSyncs.load() > 0 && failingSyncs.fetch_sub(1) > 0)
        return errnoText(failingSyncError.load());
    const int fd =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return AccountDisk::errnoText(errno);
    QString problem;
    if (::fsync(fd) != 0) problem = AccountDisk::errnoText(errno);
    ::close(fd);
    return problem;
}

void AccountDisk::failFolderSyncs(int count, int error) {
    failingSyncError = error;
    failingSyncs = count;
}

QString AccountDisk::errnoText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

QString AccountDisk::lockPathFor(const QString& path) {
    const QString folder = folderOf(path);
    const QString real = QFileInfo(folder).canonicalFilePath();
    return QDir(real.isEmpty() ? folder : real)
        .filePath(QFileInfo(path).fileName() + QStringLiteral(".lock"));
}

QString AccountDisk::folderOf(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) return QStringLiteral(".");
    if (slash == 0) return QStringLiteral("/");
    return path.left(slash);
}

AccountDisk::Chain AccountDisk::follow(const QString& name) {
    Chain chain;
    QString at = name;
    // Each link by its identity, not its path: two spellings of one link
    // (through "..", through a linked folder) are the same step.
    QSet<std::pair<std::uint64_t, std::uint64_t>> seen;
    for (;;) {
        chain.end = at;
        const QByteArray encoded = QFile::encodeName(at);
        struct stat st {};
        if (::lstat(encoded.constData(), &st) != 0) {
            const int error = errno;
            if (error == ENOENT || error == ENOTDIR) {
                chain.kind = Chain::End::missing;
            } else if (error == ELOOP) {
                chain.kind = Chain::End::loop;  // among the folders on the way
                chain.problem = errnoText(error);
            } else {
                chain.kind = Chain::End::unreachable;
                chain.problem = errnoText(error);
            }
            return chain;
        }
        if (!S_ISLNK(st.st_mode)) {
            chain.kind = Chain::End::file;
            return chain;
        }
        const std::pair<std::uint64_t, std::uint64_t> identity{std::uint64_t(st.st_dev),
                                                               std::uint64_t(st.st_ino)};
        if (seen.contains(identity)) {
            chain.kind = Chain::End::loop;
            return chain;
        }
        seen.insert(identity);
        if (chain.links.size() >= kMaxLinks) {
            chain.kind = Chain::End::tooLong;
            return chain;
        }
        chain.links.append(at);
        int error = 0;
        const std::optional<QByteArray> target = linkText(encoded, qint64(st.st_size), &error);
        if (!target || target->isEmpty()) {
            chain.kind = Chain::End::unreachable;
            chain.problem = target ? QStringLiteral("a link names nothing") : errnoText(error);
            return chain;
        }
        // Joined, never tidied: ".." after a linked folder is that folder's
        // parent, which only the system knows.
        const QString next = QFile::decodeName(*target);
        if (next.startsWith(QLatin1Char('/'))) {
            at = next;
        } else {
            const QString folder = folderOf(at);
            at = (folder == QLatin1String("/") ? folder : folder + QLatin1Char('/')) + next;
        }
    }
}

QString AccountDisk::Chain::path() const {
    QStringList steps;
    for (qsizetype i = 1; i < links.size(); ++i) steps.append(shown(links.at(i)));
    steps.append(shown(end));
    return steps.join(QStringLiteral(" → "));
}

QString AccountDisk::Chain::fullPath() const {
    if (links.isEmpty()) return shown(end);
    return shown(links.front()) + QStringLiteral(" → ") + path();
}

std::optional<AccountDisk::Stamp> AccountDisk::stampOf(const QString& path, bool* regular) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return std::nullopt;
    if (regular) *regular = S_ISREG(st.st_mode);
    return stampFrom(st);
}

// Only a regular file is read: a FIFO would block the start for good and a
// device such as /dev/zero never ends, so the kind is checked before
// opening, and the open itself neither blocks nor follows a swap to another
// kind in between.
std::optional<QByteArray> AccountDisk::read(const QString& path, QString* problem, Stamp* stamp) {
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
    if (stamp) *stamp = stampFrom(st);
    return data;
}

QString AccountDisk::readableProblem(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errnoText(errno);
    ::close(fd);
    return {};
}

QString AccountDisk::writeAtomically(const QString& path, const QByteArray& data,
                                     const QString& marker, Stamp* stamp, QString* unsynced) {
    const QByteArray targetName = QFile::encodeName(path);
    QByteArray temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temporary = QFile::encodeName(path + marker + AccountDisk::randomSuffix());
        // 0666 as any new file: the umask decides, as it did for the account.
        fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return errnoText(errno);
    }
    if (fd < 0) return QStringLiteral("no unused temporary name");
    struct stat st {};
    if (::stat(targetName.constData(), &st) == 0 && S_ISREG(st.st_mode))
        ::fchmod(fd, st.st_mode & 07777);  // the account keeps its permissions
    QString problem = writeEverything(fd, data);
    if (problem.isEmpty() && ::fsync(fd) != 0) problem = errnoText(errno);
    if (problem.isEmpty() && ::rename(temporary.constData(), targetName.constData()) != 0)
        problem = errnoText(errno);
    // The stamp of the file written, taken after the rename (which moves its
    // change time on most file systems), not of whatever the name holds by
    // now. Should it fail, the next save compares bytes instead.
    if (problem.isEmpty() && ::fstat(fd, &st) != 0) st = {};
    // Its bytes reached the disk with the fsync: a close that reports an
    // error after that is no reason to call the save failed.
    ::close(fd);
    if (!problem.isEmpty()) {
        ::unlink(temporary.constData());
        return problem;
    }
    if (stamp) *stamp = stampFrom(st);
    // The new bytes are the file's now; only their lasting through a crash
    // waits on the folder reaching the disk.
    const QString folderProblem = syncFolder(folderOf(path));
    if (unsynced) *unsynced = folderProblem;
    return {};
}

QString AccountDisk::writeNew(const QString& path, const QByteArray& data) {
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return errnoText(errno);
    QString problem = writeEverything(fd, data);
    if (problem.isEmpty() && ::fsync(fd) != 0) problem = errnoText(errno);
    if (::close(fd) != 0 && problem.isEmpty()) problem = errnoText(errno);
    if (!problem.isEmpty()) {
        ::unlink(name.constData());
        return problem;
    }
    syncFolder(folderOf(path));
    return {};
}

QString AccountDisk::asideName(const QString& path, const QString& when) {
    const QString base = path + QStringLiteral(".unreadable-") + when;
    // Never over an earlier kept file: each one may be the only copy of an
    // account.
    QString aside = base;
    for (int n = 2; QFileInfo::exists(aside) || QFileInfo(aside).isSymLink(); ++n)
        aside = base + QLatin1Char('-') + QString::number(n);
    return aside;
}

QString AccountDisk::keepCopy(const QString& path, const QByteArray& data, const QString& when) {
    // A file that stays unreadable across starts (a sync that never
    // finishes) is kept once, not once per start.
    const QDir folder(folderOf(path));
    const QFileInfoList earlier = folder.entryInfoList(
        {QFileInfo(path).fileName() + QStringLiteral(".unreadable-*")}, QDir::Files | QDir::Hidden);
    for (const QFileInfo& info : earlier) {
        if (info.isSymLink() || info.size() != data.size()) continue;
        QString ignored;
        if (read(info.filePath(), &ignored) == data) return info.filePath();
    }
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QString aside = asideName(path, when);
        const QByteArray name = QFile::encodeName(aside);
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return {};
        const bool ok = writeEverything(fd, data).isEmpty() && ::fsync(fd) == 0;
        if (::close(fd) != 0 || !ok) {
            ::unlink(name.constData());
            return {};
        }
        syncFolder(folderOf(path));
        return aside;
    }
    return {};
}

void AccountDisk::removeTemporaries(const QString& path, const QString& marker) {
    const QRegularExpression temporary(QRegularExpression::anchoredPattern(
        QRegularExpression::escape(QFileInfo(path).fileName() + marker) +
        QStringLiteral("[A-Za-z0-9]{6}")));
    const QDir dir(folderOf(path));
    const QStringList names =
        dir.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    for (const QString& name : names) {
        if (!temporary.match(name).hasMatch()) continue;
        const QFileInfo info(dir.filePath(name));
        if (!info.isFile() || info.isSymLink()) continue;
        if (QFile::remove(info.filePath())) {
            qWarning("[sim] removed %s, left by an interrupted save",
                     qUtf8Printable(info.filePath()));
        }
    }
}

QString AccountDisk::randomSuffix() {
    static constexpr char kChars[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString out;
    for (int i = 0; i < 6; ++i)
        out += QLatin1Char(kChars[QRandomGenerator::global()->bounded(int(sizeof kChars) - 1)]);
    return out;
}

}  // namespace velmora
