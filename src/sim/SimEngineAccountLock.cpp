// One program at a time on an account file: the lock held for the run
// beside the file the account's links lead to, and the account of an engine
// that found it held by another program (another Velmora started on the same
// account, or another engine of this process on the folder).
//
// Beside that file, not beside the account's own name: two programs whose
// names (in folders of their own, through links or a linked folder) lead to
// one file must meet at one lock. A chain that leads nowhere is locked by
// nobody: nothing is saved through it.

#include "sim/SimEngine.h"

#include <QLockFile>
#include <QSysInfo>

#include <cerrno>

namespace velmora {

// Read as it is on disk and nothing more: no copy kept, nothing moved aside
// or removed. The holder saves it, and what looks broken may be its save
// under way.
void SimEngine::loadHeld(const AccountDisk::Chain& chain) {
    QString problem;
    if (chain.kind == AccountDisk::Chain::End::file) {
        if (const std::optional<QByteArray> data = AccountDisk::read(chain.end, &problem)) {
            if (auto s = decodeSnapshot(*data, &problem)) adopt(std::move(*s));
        }
    }
    const QString unread =
        problem.isEmpty() ? QString() : QStringLiteral("; it could not be read: ") + problem;
    qWarning(
        "[sim] account file %s is in use by another Velmora (%s, lock %s); shown as it is "
        "on disk, nothing is changed or saved by this one%s",
        qUtf8Printable(filePath()), qUtf8Printable(whereHeld(*heldElsewhere_)),
        qUtf8Printable(heldElsewhere_->lockPath), qUtf8Printable(unread));
}

QString SimEngine::takeLock(const QString& target, std::optional<Holder>* other) {
    const QString path = AccountDisk::lockPathFor(target);
    if (lock_ && lock_->isLocked() && lock_->fileName() == path) return {};
    auto lock = std::make_unique<QLockFile>(path);
    // Held for the whole run, so its age says nothing: only a holder that
    // is gone (its process, on this computer, or a restart since) leaves a
    // stale lock, which tryLock then takes over. A lock from another
    // computer (a shared folder) is never taken from it.
    lock->setStaleLockTime(0);
    if (lock->tryLock(0)) {
        lock_ = std::move(lock);
        return {};
    }
    const int error = errno;
    if (lock->error() != QLockFile::LockFailedError) {
        return QStringLiteral("its lock ") + path + QStringLiteral(" could not be made (") +
               (error != 0 ? AccountDisk::errnoText(error) : QStringLiteral("unknown error")) +
               QStringLiteral("); nothing is saved without it");
    }
    Holder holder;
    holder.lockPath = path;
    QString host;
    QString app;
    qint64 pid = 0;
    if (lock->getLockInfo(&pid, &host, &app)) {
        holder.pid = pid;
        if (!host.isEmpty() && host != QSysInfo::machineHostName()) holder.host = host;
    }
    if (other) *other = holder;
    return QStringLiteral("another Velmora is using it (") + whereHeld(holder) +
           QStringLiteral("); nothing is saved over its account");
}

QString SimEngine::whereHeld(const Holder& holder) {
    const QString computer = holder.host.isEmpty() ? QStringLiteral("this computer") : holder.host;
    if (holder.pid <= 0) return QStringLiteral("on ") + computer;
    return QStringLiteral("process ") + QString::number(holder.pid) + QStringLiteral(" on ") +
           computer;
}

std::optional<SimEngine::Refusal> SimEngine::accountRefusal() const {
    if (heldElsewhere_) return Refusal{kHeldElsewhere};
    return std::nullopt;
}

}  // namespace velmora
