#pragma once

// The lock that one program at a time holds on an account file: a small file
// "<name>.lock" beside it, holding the holder's process, program, computer,
// machine and boot identities, one a line (the layout QLockFile reads and
// writes, so each of them understands a lock the other made).
//
// Why not QLockFile: it creates the lock empty and writes it after, so a
// power cut soon after a start can leave an empty lock, which it then never
// takes over; nor can it tell a lock deleted under its holder. Here the lock
// is written whole under a temporary name, synced, and linked into place, so
// it is there whole or not at all. Its holder keeps it open with an flock()
// on it, which the system drops when the holder ends however it ends: a lock
// nobody has locked is a left one, whatever its text says.

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

namespace velmora {

class AccountLock {
public:
    // What a lock file says of its holder.
    struct Owner {
        qint64 pid = 0;
        QString app;
        QString host;
        QByteArray machineId;
        QByteArray bootId;
    };

    struct Attempt {
        enum class Outcome {
            taken,   // this program holds it now
            held,    // another program holds it: owner says who
            failed,  // it could not be made: problem (and error) say why
        };
        Outcome outcome = Outcome::failed;
        // held: the holder as its lock says (none when the text says nothing).
        std::optional<Owner> owner;
        // held: another computer's lock, or one this computer cannot judge.
        bool otherComputer = false;
        // failed: what went wrong, with errno's text.
        QString problem;
        int error = 0;
        // failed: something this program cannot read stands at the lock's
        // name (another user's file, a socket): removing it is the fix.
        bool inTheWay = false;
        // taken: the left lock taken over, and why it was left; empty when
        // there was none.
        QString tookOver;
    };

    // Takes the lock at path, or says why not.
    static std::unique_ptr<AccountLock> take(const QString& path, Attempt* attempt);

    // Lets it go: removes the lock file when it is still this one's.
    ~AccountLock();
    AccountLock(const AccountLock&) = delete;
    AccountLock& operator=(const AccountLock&) = delete;

    const QString& path() const { return path_; }

    // Empty while the lock file at path is still the one this holds; else
    // what became of it ("deleted", "replaced by the lock of …").
    QString lost() const;

    // What the lock at path says, or none when it says nothing a lock would.
    static std::optional<Owner> ownerOf(const QString& path);
    // This program's lock text.
    static QByteArray text();
    // Whether the owner is this computer (its host name).
    static bool thisComputer(const Owner& owner);
    // Removes what takes killed before their lock was in place left beside
    // path.
    static void removeTemporaries(const QString& path);

private:
    AccountLock(QString path, int fd);

    QString path_;
    int fd_ = -1;
};

}  // namespace velmora
