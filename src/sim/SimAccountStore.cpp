// The account file: the debounced atomic save that is tried again until it
// goes through, the load at start, what may be saved over, and the lock that
// keeps one program at a time on it (the disk work itself is AccountDisk's,
// the lock's file AccountLock's).
//
// The lock goes beside the file the account's links lead to, not beside the
// account's own name: two programs whose names (in folders of their own,
// through links or a linked folder) lead to one file must meet at one lock.
// A chain that leads nowhere is locked by nobody: nothing is saved through
// it.

#include "sim/SimAccountStore.h"

#include "sim/AccountLock.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <utility>

namespace velmora {

namespace {

// What the trader can do about a lock that could not be made in folder, or
// about what stands at its name (inTheWay, when it could not be read).
QString cannotLockFix(int error, const QString& folder, const QString& inTheWay) {
    if (!inTheWay.isEmpty()) {
        return QStringLiteral("Remove ") + inTheWay +
               QStringLiteral(" (it is no lock Velmora can read), then start Velmora again.");
    }
    switch (error) {
        case EROFS:
            return QStringLiteral("The folder ") + folder +
                   QStringLiteral(
                       " is on a disk that takes no changes: make it writable, then start "
                       "Velmora again.");
        case EACCES:
        case EPERM:
            return QStringLiteral("Velmora may not create files in ") + folder +
                   QStringLiteral(
                       ": allow it (the folder's permissions or attributes), then "
                       "start Velmora again.");
        case ENOSPC:
        case EDQUOT:
            return QStringLiteral("The disk of ") + folder +
                   QStringLiteral(" is full: free some space on it, then start Velmora again.");
        default:
            return QStringLiteral("Make sure Velmora can create files in ") + folder +
                   QStringLiteral(", then start Velmora again.");
    }
}

}  // namespace

SimAccountStore::SimAccountStore(Environment env, Account account, QObject* parent)
    : QObject(parent), env_(std::move(env)), account_(std::move(account)) {
    if (!env_.wallClock) {
        env_.wallClock = [] { return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0; };
    }
    if (env_.folder.isEmpty()) env_.folder = defaultFolder();
    lockCheck_ = new QTimer(this);
    lockCheck_->setInterval(kLockCheckMs);
    connect(lockCheck_, &QTimer::timeout, this, [this] {
        if (heldElsewhere_) {
            rereadHeld();
        } else {
            checkLock();
        }
    });
}

SimAccountStore::~SimAccountStore() = default;

QString SimAccountStore::defaultFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString SimAccountStore::filePath() const {
    return QDir(env_.folder).filePath(kFileName);
}

void SimAccountStore::startTimer(int ms, std::function<void()> fire) {
    // Bound to the store, so a save never outlives it.
    if (env_.startTimer)
        env_.startTimer(ms, std::move(fire));
    else
        QTimer::singleShot(ms, this, std::move(fire));
}

void SimAccountStore::flushAtEnd() {
    shuttingDown_ = true;
    flushPendingSave();
}

int SimAccountStore::lockCheckMs() const {
    return lockCheck_->interval();
}

void SimAccountStore::setLockCheckMs(int ms) {
    lockCheck_->setInterval(std::max(1, ms));
}

void SimAccountStore::persist() {
    // Nothing of an account another program holds (or may hold, for want
    // of a lock) is this run's to save over; a run whose lock was lost keeps
    // what it does beside the file instead.
    if (persistPending_ || heldElsewhere_) return;
    if (lockTrouble_ && lockTrouble_->kind != LockTrouble::Kind::lost) return;
    persistPending_ = true;
    // The delay runs from the first change: later changes join this save
    // rather than pushing it back, so steady trading still saves each second.
    startTimer(saveDelayMs_, [this, generation = ++saveGeneration_] {
        if (generation != saveGeneration_ || !persistPending_) return;
        persistPending_ = false;
        writeNow();
    });
}

void SimAccountStore::flushPendingSave() {
    if (!persistPending_ && !lastSaveFailed_) return;
    ++saveGeneration_;
    persistPending_ = false;
    writeNow();
}

bool SimAccountStore::saveBeforeQuit(int budgetMs) {
    if (!persistPending_ && !lastSaveFailed_) return true;
    QDeadlineTimer deadline(std::max(0, budgetMs));
    int pauseMs = 100;
    for (;;) {
        flushPendingSave();
        if (!lastSaveFailed_) return true;
        const qint64 left = deadline.remainingTime();
        // The bytes are in the file, only not yet certain to outlast a
        // crash: quitting loses nothing of them.
        if (left <= 0) return savedUnsynced_;
        // A full disk or a folder not mounted yet can mend within moments
        // (a cleaner, an automounter); the quit waits that long, no longer.
        QThread::msleep(std::min<qint64>(pauseMs, left));
        pauseMs *= 2;
    }
}

void SimAccountStore::setSaveRetryMs(int firstMs, int maxMs) {
    retryFirstMs_ = std::max(1, firstMs);
    retryMaxMs_ = std::max(retryFirstMs_, maxMs);
}

int SimAccountStore::nextRetryMs() const {
    qint64 delay = retryFirstMs_;
    for (int i = 0; i < retryCount_ && delay < retryMaxMs_; ++i) delay *= 2;
    return int(std::min<qint64>(delay, retryMaxMs_));
}

void SimAccountStore::scheduleRetry() {
    if (shuttingDown_) return;
    const int delay = nextRetryMs();
    ++retryCount_;
    // A change in between schedules its own save, which moves the
    // generation on: this retry then does nothing.
    startTimer(delay, [this, generation = ++saveGeneration_] {
        if (generation != saveGeneration_ || persistPending_) return;
        writeNow();
    });
}

bool SimAccountStore::writeNow() {
    // Never over a file whose lock is gone: looked at now, as the interval
    // may not have come round since it went.
    checkLock();
    if (lockTrouble_ && lockTrouble_->kind != LockTrouble::Kind::lost) {
        persistPending_ = false;
        return false;
    }
    if (lockTrouble_ || changedElsewhere_) {
        keepAccount();
        return false;
    }
    QString problem;
    QString unsynced;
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
        const QByteArray data = account_.encode(&encoded);
        if (!encoded) {
            problem = QStringLiteral("a figure is not a finite number");
            retry = false;  // only a change can mend that
        } else if (!QDir().mkpath(env_.folder)) {
            problem = QStringLiteral("its folder could not be created");
        } else {
            bool changed = false;
            problem = writeAccount(data, &unsynced, &changed);
            if (changed) {
                divert(problem);
                return false;
            }
        }
    }
    // The rename went through: the file is this run's save, and the next
    // save judges it as such, whatever became of the folder's sync.
    const bool written = problem.isEmpty();
    if (written) Q_EMIT accountWritten();
    if (written && !unsynced.isEmpty()) {
        problem = QStringLiteral("its folder could not be synced (") + unsynced +
                  QStringLiteral(
                      "), so a crash before the next save may bring back the one "
                      "before");
    }
    if (written && linkHeld_) {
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
        if (written) {
            qWarning("[sim] account saved to %s, but %s; syncing again", qUtf8Printable(filePath()),
                     qUtf8Printable(problem));
        } else {
            qWarning("[sim] account not saved to %s: %s", qUtf8Printable(filePath()),
                     qUtf8Printable(problem));
        }
        const bool changed = problem != saveProblem_ || written != savedUnsynced_;
        saveProblem_ = problem;
        savedUnsynced_ = written;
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
    savedUnsynced_ = false;
    Q_EMIT saved();
    if (hadProblem) Q_EMIT fileStatusChanged();
    return true;
}

// The account's links are followed afresh on every save: a drive mounted or
// a link mended since the last one counts at once. The file at their end is
// written only when it is missing (and its folder there) or is the account
// this run read or last wrote; the links themselves are never touched.
QString SimAccountStore::writeAccount(const QByteArray& data, QString* unsynced, bool* changed) {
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
            if (const QString held = replaceProblem(chain, changed); !held.isEmpty()) return held;
            break;
    }
    // Never without the lock: another program that holds it saves there too.
    if (const QString unlocked = takeLock(chain.end); !unlocked.isEmpty()) return unlocked;
    AccountDisk::Stamp stamp;
    const QString problem =
        AccountDisk::writeAtomically(chain.end, data, kTemporaryMarker, &stamp, unsynced);
    if (!problem.isEmpty()) return problem;
    knownStamp_ = stamp;
    knownBytes_ = data;
    return {};
}

QString SimAccountStore::replaceProblem(const AccountDisk::Chain& chain, bool* changed) {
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
            *changed = true;
            return it + QStringLiteral(
                            " was changed by another program since this run read it, "
                            "and is not saved over");
        }
        if (bytes) knownStamp_ = stamp;
    }
    if (!unreadable.isEmpty()) {
        return it + QStringLiteral(" cannot be read any more (") + unreadable +
               QStringLiteral("), and is not saved over until it can");
    }
    return {};
}

bool SimAccountStore::canDismissSetAside() const {
    // A file that could not be moved, or links that do not lead to a
    // readable account, stay on show: saving waits on them.
    return setAside_ && !setAside_->keptAs.isEmpty() && !asidePending_ && !linkHeld_;
}

void SimAccountStore::dismissSetAside() {
    if (!canDismissSetAside()) return;
    setAside_.reset();
    Q_EMIT fileStatusChanged();
}

QString SimAccountStore::asideTime() const {
    return QDateTime::fromMSecsSinceEpoch(qint64(env_.wallClock() * 1000.0), Qt::UTC)
        .toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
}

bool SimAccountStore::moveAside(const QString& reason) {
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
        qWarning(
            "[sim] account file %s could not be read (%s) nor kept aside; starting fresh "
            "without saving over it",
            qUtf8Printable(filePath()), qUtf8Printable(reason));
    }
    setAside_ = SetAside{reason, kept ? aside : QString(), SetAside::Link::none};
    return kept;
}

void SimAccountStore::removeStaleTemporaries(const AccountDisk::Chain& chain) {
    // A save killed between writing and renaming leaves its temporary file
    // beside the file it was to replace, for good. Only names with the
    // marker are ours; every step of the links is looked at, as an earlier
    // version wrote beside the first file a link named.
    QStringList paths = chain.links;
    paths.append(chain.end);
    paths.removeDuplicates();
    for (const QString& path : paths) AccountDisk::removeTemporaries(path, kTemporaryMarker);
}

void SimAccountStore::load() {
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
        int error = 0;
        QString cause;
        bool inTheWay = false;
        const QString unlocked = takeLock(chain.end, &other, &error, &cause, &inTheWay);
        if (other) {
            heldElsewhere_ = std::move(other);
            heldFile_ = chain.end;
            heldStamp_ = AccountDisk::stampOf(heldFile_);
            loadUntouched(chain, "in use by another Velmora");
            // What it shows is the other program's account as it goes.
            lockCheck_->start(std::min(lockCheck_->interval(), 1000));
            return;
        }
        const QString folder = AccountDisk::folderOf(chain.end);
        if (!unlocked.isEmpty() && QFileInfo(folder).isDir()) {
            // The folder is there, and with it maybe an account another
            // program uses, or starts on meanwhile: without the lock this
            // run would trade on what it cannot save or keep to itself.
            lockTrouble_ =
                LockTrouble{LockTrouble::Kind::cannotLock, AccountDisk::lockPathFor(chain.end),
                            cause,
                            cannotLockFix(error, folder,
                                          inTheWay ? AccountDisk::lockPathFor(chain.end) : QString()),
                            QString()};
            loadUntouched(chain, "not locked");
            return;
        }
        // No folder to lock in (something else stands in its way): no
        // account is there to keep from another program. The first save
        // makes the folder and the lock, or says why not.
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
    if (const QString error = account_.adopt(*data); !error.isEmpty()) {
        asidePending_ = !moveAside(error);
        return;
    }
    knownStamp_ = stamp;
    knownBytes_ = *data;
}

// The account file is a link, or a chain of them, to where the trader keeps
// the account (a synced folder, a drive). Whatever is wrong at its end, the
// links stay as they are and so does the file they lead to: it may be a
// drive not mounted yet or a sync still writing, and the next start with
// the file whole uses it.
void SimAccountStore::loadLinked(const AccountDisk::Chain& chain) {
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
                problem = account_.adopt(*data);
                if (problem.isEmpty()) {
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

// ---- the lock

QString SimAccountStore::takeLock(const QString& target, std::optional<Holder>* other, int* error,
                                  QString* cause, bool* inTheWay) {
    const QString path = AccountDisk::lockPathFor(target);
    if (lock_ && lock_->path() == path) return {};
    AccountLock::Attempt attempt;
    if (std::unique_ptr<AccountLock> lock = AccountLock::take(path, &attempt)) {
        if (!attempt.tookOver.isEmpty()) {
            qWarning("[sim] took over the lock %s of the paper account: %s", qUtf8Printable(path),
                     qUtf8Printable(attempt.tookOver));
        }
        lock_ = std::move(lock);
        lockedFile_ = target;
        // Only now: a start under way elsewhere may have its temporary there.
        AccountLock::removeTemporaries(path);
        lockCheck_->start();
        return {};
    }
    if (attempt.outcome == AccountLock::Attempt::Outcome::failed) {
        if (error) *error = attempt.error;
        if (cause) *cause = attempt.problem;
        if (inTheWay) *inTheWay = attempt.inTheWay;
        return attempt.problem + QStringLiteral("; nothing is saved without it");
    }
    Holder holder;
    holder.lockPath = path;
    if (attempt.owner) {
        holder.pid = attempt.owner->pid;
        if (attempt.otherComputer) holder.host = attempt.owner->host;
    }
    if (other) *other = holder;
    return QStringLiteral("another Velmora is using it (") + whereHeld(holder) +
           QStringLiteral("); nothing is saved over its account");
}

void SimAccountStore::rereadHeld() {
    if (!heldElsewhere_ || heldFile_.isEmpty()) return;
    const std::optional<AccountDisk::Stamp> now = AccountDisk::stampOf(heldFile_);
    if (!now || now == heldStamp_) return;
    QString problem;
    const std::optional<QByteArray> data = AccountDisk::read(heldFile_, &problem);
    // Half a save cannot be read: the whole one comes with the next look.
    if (!data || !account_.adopt(*data).isEmpty()) return;
    heldStamp_ = now;
    Q_EMIT reread();
}

void SimAccountStore::checkLock() {
    if (!lock_ || lockTrouble_) return;
    if (const QString what = lock_->lost(); !what.isEmpty()) loseLock(what);
}

void SimAccountStore::loseLock(const QString& what) {
    const QString path = lock_->path();
    // Not removed as it goes: what is at its name now is not this run's.
    lock_.reset();
    lockCheck_->stop();
    ++saveGeneration_;
    persistPending_ = false;
    saveProblem_.clear();
    savedUnsynced_ = false;
    lockTrouble_ = LockTrouble{LockTrouble::Kind::lost, path, what, QString(), keptAs_};
    qWarning(
        "[sim] the lock %s of the paper account %s was lost (%s); nothing more is saved "
        "over the account",
        qUtf8Printable(path), qUtf8Printable(filePath()), qUtf8Printable(what));
    Q_EMIT fileStatusChanged();
    keepAccount();
}

void SimAccountStore::divert(const QString& why) {
    ++saveGeneration_;
    persistPending_ = false;
    saveProblem_.clear();
    savedUnsynced_ = false;
    changedElsewhere_ = ChangedElsewhere{};
    qWarning("[sim] account file %s: %s; this run's account is kept beside it from now on",
             qUtf8Printable(filePath()), qUtf8Printable(why));
    // Told once it is kept, or why it could not be.
    keepAccount();
}

void SimAccountStore::keepAccount() {
    bool encoded = false;
    const QByteArray data = account_.encode(&encoded);
    QString problem = QStringLiteral("a figure is not a finite number");
    if (encoded && !keptAs_.isEmpty()) {
        // What the run did since it was first kept goes to the same file.
        QDir().mkpath(QFileInfo(keptAs_).absolutePath());
        problem = AccountDisk::writeAtomically(keptAs_, data, kTemporaryMarker);
        if (problem.isEmpty()) {
            keptNow(false);
            return;
        }
        encoded = false;  // told below as any keep that failed
    }
    if (encoded) {
        // Beside the file the lock guarded, or else beside the account's own
        // name; never over anything, and never removed by a start.
        QStringList places{lockedFile_.isEmpty() ? filePath() : lockedFile_};
        if (!places.contains(filePath())) places.append(filePath());
        const QString when = asideTime();
        for (const QString& place : std::as_const(places)) {
            const QString base = place + QStringLiteral(".velmora-kept-") + when;
            QString name = base + QStringLiteral(".json");
            for (int n = 2; QFileInfo::exists(name) || QFileInfo(name).isSymLink(); ++n)
                name = base + QLatin1Char('-') + QString::number(n) + QStringLiteral(".json");
            // The account's folder may have gone with the lock: it is made
            // again, as a save would.
            QDir().mkpath(QFileInfo(name).absolutePath());
            problem = AccountDisk::writeNew(name, data);
            if (problem.isEmpty()) {
                qWarning("[sim] this run's paper account was kept as %s", qUtf8Printable(name));
                keptAs_ = name;
                if (lockTrouble_) lockTrouble_->keptAs = name;
                if (changedElsewhere_) changedElsewhere_->keptAs = name;
                keptNow(true);
                return;
            }
        }
    }
    problem = QStringLiteral("this run's account could not be written beside it (") + problem +
              QLatin1Char(')');
    qWarning("[sim] %s", qUtf8Printable(problem));
    lastSaveFailed_ = true;
    const bool changed = problem != saveProblem_;
    saveProblem_ = problem;
    Q_EMIT saveFailed();
    if (changed) Q_EMIT fileStatusChanged();
    scheduleRetry();
}

void SimAccountStore::keptNow(bool newFile) {
    lastSaveFailed_ = false;
    retryCount_ = 0;
    const bool told = newFile || !saveProblem_.isEmpty();
    saveProblem_.clear();
    Q_EMIT accountWritten();
    if (told) Q_EMIT fileStatusChanged();
}

bool SimAccountStore::unwritten() const {
    if (heldElsewhere_) return false;  // nothing of it is this run's to write
    if (lockTrouble_ && lockTrouble_->kind == LockTrouble::Kind::cannotLock) return true;
    return lastSaveFailed_ && !savedUnsynced_;
}

std::optional<QString> SimAccountStore::refusal() const {
    if (heldElsewhere_) return kHeldElsewhere;
    if (lockTrouble_) {
        return lockTrouble_->kind == LockTrouble::Kind::lost ? kLockLost : kCannotLock;
    }
    return std::nullopt;
}

QString SimAccountStore::whereHeld(const Holder& holder) {
    const QString computer = holder.host.isEmpty() ? QStringLiteral("this computer") : holder.host;
    if (holder.pid <= 0) return QStringLiteral("on ") + computer;
    return QStringLiteral("process ") + QString::number(holder.pid) + QStringLiteral(" on ") +
           computer;
}

// Read as it is on disk and nothing more: no copy kept, nothing moved aside
// or removed. Another program may be saving it, and what looks broken may
// be its save under way.
void SimAccountStore::loadUntouched(const AccountDisk::Chain& chain, const char* why) {
    QString problem;
    if (chain.kind == AccountDisk::Chain::End::file) {
        if (const std::optional<QByteArray> data = AccountDisk::read(chain.end, &problem))
            problem = account_.adopt(*data);
    }
    const QString unread =
        problem.isEmpty() ? QString() : QStringLiteral("; it could not be read: ") + problem;
    const QString who = heldElsewhere_ ? whereHeld(*heldElsewhere_) + QStringLiteral(", lock ") +
                                             heldElsewhere_->lockPath
                        : lockTrouble_ ? lockTrouble_->reason
                                       : QString();
    qWarning(
        "[sim] account file %s is %s (%s); shown as it is on disk, nothing is changed or "
        "saved by this Velmora%s",
        qUtf8Printable(filePath()), why, qUtf8Printable(who), qUtf8Printable(unread));
}

}  // namespace velmora
