#pragma once

// Where the paper account is kept: the account file and the links that lead
// to it, the lock one program at a time holds on it, what this run last read
// or wrote there, the debounced save that is tried again until it goes
// through, and the load at start. The account itself (its figures and the
// JSON they are written as) is the engine's: the store is handed its bytes
// to save and gives back the bytes it read. Main thread only.

#include <QByteArray>
#include <QObject>
#include <QString>

#include "sim/AccountDisk.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace velmora {

class AccountLock;

class SimAccountStore : public QObject {
    Q_OBJECT

public:
    struct Environment {
        QString folder;                     // holds the account file
        std::function<double()> wallClock;  // epoch seconds, with fraction
        // Calls fire once, ms from now (the save delay and its retries);
        // empty takes a single-shot timer that goes with the store.
        std::function<void(int ms, std::function<void()> fire)> startTimer;
    };

    // The account, as the engine has it.
    struct Account {
        // Its bytes now; ok false when it cannot be written (a figure that
        // is not a finite number).
        std::function<QByteArray(bool* ok)> encode;
        // Takes over an account read from the file: empty, or why the bytes
        // are no account (nothing is taken over then).
        std::function<QString(const QByteArray&)> adopt;
    };

    static inline const QString kFileName = QStringLiteral("sim-account.json");
    // Between the account's name and six random letters or digits in the name
    // of a save still being written. Only names with it are ever removed at
    // start: "sim-account.json.backup" or ".old123" are the user's own.
    static inline const QString kTemporaryMarker = QStringLiteral(".velmora-unfinished-save-");
    // How often the held lock is looked at between saves.
    static constexpr int kLockCheckMs = 5000;

    SimAccountStore(Environment env, Account account, QObject* parent = nullptr);
    ~SimAccountStore() override;

    static QString defaultFolder();
    QString filePath() const;

    // Reads the account file (once, at start) and takes its lock.
    void load();

    // Schedules a save of the account as it will be then.
    void persist();
    // Writes a scheduled (or earlier failed) save now.
    void flushPendingSave();
    // The last save, as the owner goes: a failure schedules nothing more.
    void flushAtEnd();
    // Writes what is not on disk yet and, while the disk refuses, tries
    // again until about budgetMs have passed. True when nothing is left
    // unsaved (a run whose lock was taken from it, or whose file another
    // program changed: when its account was kept beside the file).
    bool saveBeforeQuit(int budgetMs);
    bool savePending() const { return persistPending_; }
    int saveDelayMs() const { return saveDelayMs_; }
    void setSaveDelayMs(int ms) { saveDelayMs_ = ms; }
    // A failed save is tried again by itself after firstMs, then after twice
    // as long each time up to maxMs, until one succeeds.
    void setSaveRetryMs(int firstMs, int maxMs);
    int nextRetryMs() const;
    int lockCheckMs() const;
    void setLockCheckMs(int ms);

    // Why the last save failed; empty once a save succeeds.
    const QString& saveProblem() const { return saveProblem_; }
    // The last save is in the file, but the file's folder could not be
    // synced (saveProblem() says why): a crash before the next save may
    // bring the one before back.
    bool savedUnsynced() const { return savedUnsynced_; }

    // The account file found at start could not be read: why, and where it
    // was kept (empty when it could not be; then it is not overwritten until
    // it can be).
    struct SetAside {
        // The account file is a link, or a chain of them, that does not lead
        // to a readable account. The links and the file they lead to are
        // never renamed or saved over; a copy of that file's bytes is kept
        // beside it when it holds any.
        enum class Link {
            none,        // a plain file, moved aside (or copied) and started afresh
            missing,     // nothing at the end (a drive not mounted): nothing saved through it
            broken,      // a loop, too many links, or a folder that cannot be searched
            unreadable,  // the file at the end cannot be read or decoded
            // No link: the account file's own folder cannot be reached (it
            // cannot be searched). Nothing there is read or saved over.
            unreachable,
        };
        QString reason;
        QString keptAs;
        Link link = Link::none;
        bool operator==(const SetAside&) const = default;
    };
    const std::optional<SetAside>& setAside() const { return setAside_; }
    // Whether the notice may be put away: not while saving waits on what it
    // tells (a file that could not be moved, links that lead nowhere usable).
    bool canDismissSetAside() const;
    void dismissSetAside();

    // Another program holds the account: the program started twice, another
    // engine of this process on the folder, another computer on a shared
    // folder. Who holds it:
    struct Holder {
        qint64 pid = 0;    // 0 when its lock does not say
        QString host;      // empty: this computer
        QString lockPath;  // the lock it holds
        bool operator==(const Holder&) const = default;
    };
    const std::optional<Holder>& heldElsewhere() const { return heldElsewhere_; }
    // "process 4242 on this computer", "process 4242 on desk-2".
    static QString whereHeld(const Holder& holder);

    // This run has no lock on the account, or no more.
    struct LockTrouble {
        enum class Kind {
            // It could not be made at start (a read-only folder, no
            // permission, a full disk): the account was read, and nothing
            // of it is changed or saved.
            cannotLock,
            // It was deleted or replaced while this run held it: another
            // program may use the account now, so it is not saved over;
            // this run's account was written beside it instead.
            lost,
        };
        Kind kind = Kind::cannotLock;
        QString lockPath;
        // cannotLock: what failed, with the system's word for it; lost:
        // what became of the lock ("deleted", "replaced by the lock of …").
        QString reason;
        QString fix;  // what the trader can do
        // lost: where this run's account was written; empty until it could be.
        QString keptAs;
        bool operator==(const LockTrouble&) const = default;
    };
    const std::optional<LockTrouble>& lockTrouble() const { return lockTrouble_; }

    // The account file was changed by another program since this run last
    // read or wrote it (a sync, an editor, an older Velmora): it is left as
    // that program wrote it, and this run's account is written beside it
    // from then on.
    struct ChangedElsewhere {
        // Where this run's account is written; empty until it could be.
        QString keptAs;
        bool operator==(const ChangedElsewhere&) const = default;
    };
    const std::optional<ChangedElsewhere>& changedElsewhere() const { return changedElsewhere_; }

    // What this run changes reaches no file now: the account could not be
    // locked at start, or its last save (or keep) failed. Changes made
    // since the last write stay unsaved until one goes through.
    bool unwritten() const;

    // Why no change may be made to the account now (a refusal's reason);
    // none when it may.
    std::optional<QString> refusal() const;
    static inline const QString kHeldElsewhere =
        QStringLiteral("Another Velmora is using this paper account: nothing changed here.");
    static inline const QString kCannotLock = QStringLiteral(
        "This Velmora could not lock the paper account, so it opens no new position or order "
        "in it; closing or protecting a position still works.");
    static inline const QString kLockLost = QStringLiteral(
        "This Velmora lost its lock on the paper account, so it opens no new position or order "
        "in it; closing or protecting a position still works.");

    // Looks at the held lock now (also done before each save and every
    // lockCheckMs): a lock deleted or replaced ends this run's saving.
    void checkLock();
    // While another program holds the account: looks at its file now (also
    // done every lockCheckMs) and takes over what it holds when it changed.
    void rereadHeld();

Q_SIGNALS:
    // The account file was written / could not be written.
    void saved();
    void saveFailed();
    // saveProblem(), setAside(), heldElsewhere() or lockTrouble() changed.
    void fileStatusChanged();
    // The account another program holds was read again from its file.
    void reread();
    // This run's account was written: to its file, or kept beside it.
    void accountWritten();

private:
    void loadPlain(const AccountDisk::Chain& chain);
    void loadLinked(const AccountDisk::Chain& chain);
    // The account as it is on disk and nothing more, for a run that may
    // not change it: no copy kept, nothing moved aside or removed.
    void loadUntouched(const AccountDisk::Chain& chain, const char* why);
    // Takes the lock on the account at `target` for the rest of the run, or
    // keeps the one held: empty when this run holds it, else why not
    // (`other` then tells who, when another program holds it; `error` and
    // `cause` the system's error and what failed, when it could not be made).
    QString takeLock(const QString& target, std::optional<Holder>* other = nullptr,
                     int* error = nullptr, QString* cause = nullptr, bool* inTheWay = nullptr);
    bool writeNow();
    // Writes data where the account's links lead; empty, or why not.
    // unsynced: the file was written, its folder not synced (why).
    // changed: the file there was changed by another program.
    QString writeAccount(const QByteArray& data, QString* unsynced, bool* changed);
    // Why the existing file at the chain's end may not be replaced; empty
    // when it may. changed: because another program changed it.
    QString replaceProblem(const AccountDisk::Chain& chain, bool* changed);
    void scheduleRetry();
    // The lock is gone from under this run: nothing more is saved over the
    // file, and the account is written beside it.
    void loseLock(const QString& what);
    // The file was changed by another program: nothing more is saved over
    // it, and the account is written beside it.
    void divert(const QString& why);
    // Writes this run's account beside the file it saved to; when it could
    // not be, it is tried again like a save.
    void keepAccount();
    // The account is in the kept file (newFile: made just now).
    void keptNow(bool newFile);
    bool moveAside(const QString& reason);
    // The time in the names of files kept aside.
    QString asideTime() const;
    void removeStaleTemporaries(const AccountDisk::Chain& chain);
    void startTimer(int ms, std::function<void()> fire);

    Environment env_;
    Account account_;
    bool persistPending_ = false;
    bool lastSaveFailed_ = false;
    bool savedUnsynced_ = false;
    int saveDelayMs_ = 1000;
    int retryFirstMs_ = 2000;
    int retryMaxMs_ = 60000;
    int retryCount_ = 0;
    QString saveProblem_;
    std::optional<SetAside> setAside_;
    // The unreadable file is still where the account goes: a save would
    // overwrite the only copy.
    bool asidePending_ = false;
    // The account file's links did not lead to a readable account at
    // start: told until a save through them goes through.
    bool linkHeld_ = false;
    // The lock on the account this run saves to, beside the file the links
    // lead to; taken at start, or at the first save when the account's
    // folder was not there to take it in.
    std::unique_ptr<AccountLock> lock_;
    // The file the lock guards (where the links led when it was taken).
    QString lockedFile_;
    QTimer* lockCheck_ = nullptr;
    // The file another program holds, as last read: a save of its replaces
    // it by a rename, which a new stamp tells.
    QString heldFile_;
    std::optional<AccountDisk::Stamp> heldStamp_;
    std::optional<Holder> heldElsewhere_;
    std::optional<LockTrouble> lockTrouble_;
    std::optional<ChangedElsewhere> changedElsewhere_;
    // The file this run's account is kept in once it can no longer be saved
    // over the account file: one for the run, whatever the cause.
    QString keptAs_;
    // The file at the end of the links as this run last read or wrote it: a
    // save replaces no other (it creates a missing one).
    std::optional<AccountDisk::Stamp> knownStamp_;
    QByteArray knownBytes_;
    // Set while the owner goes: a failed last save schedules nothing then.
    bool shuttingDown_ = false;
    // Identifies the scheduled save; a save written early (or at quit)
    // moves it on so the timer that was already running does nothing.
    std::uint64_t saveGeneration_ = 0;
};

}  // namespace velmora
