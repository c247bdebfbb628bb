#pragma once

// Where the paper account's bytes are on disk and how they get there and
// back: the links from the account file's name to the file that holds the
// account, reads that neither block nor run away, atomic writes beside that
// file, copies kept of a file that cannot be read, and the temporaries an
// interrupted save leaves. What may be saved over is the engine's decision
// (SimEngineAccountFile.cpp); nothing here decides it.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace velmora {

class AccountDisk {
public:
    // Far above any real account (a full history is about 150 KB), far below
    // what reading it could cost.
    static constexpr qint64 kMaxFileBytes = 64 * 1024 * 1024;
    // As many links as the system itself follows in one path.
    static constexpr int kMaxLinks = 40;

    // How the account file's name leads to the file that holds the account.
    struct Chain {
        enum class End {
            file,         // something that is no link: the account's bytes (or not a file at all)
            missing,      // nothing there: where the account would be created
            loop,         // the links come back round to one already followed
            tooLong,      // more than kMaxLinks links
            unreachable,  // a folder on the way cannot be searched, or a link not read
        };
        // Every link followed, the account file's own name first; empty when
        // that name is no link.
        QStringList links;
        // Where the last link leads (the name itself when it is no link), as
        // the system would open it: a relative target is taken from its
        // link's folder. For a loop, the link met again.
        QString end;
        End kind = End::missing;
        // Why the chain is unreachable, or loops among the folders on the way.
        QString problem;

        bool linked() const { return !links.isEmpty(); }
        // Where the links lead, for the trader: every step after the account
        // file's own name, "a → b", each in its real folder where that exists.
        QString path() const;
        // Every step, the account file's own name first.
        QString fullPath() const;
    };
    static Chain follow(const QString& name);

    // What tells one version of a file from another without reading it.
    // The change time is in it because nothing but the system sets it: a
    // rewrite in place of the same size that puts the modification time back
    // (a sync tool, an editor keeping times) still moves it.
    struct Stamp {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        qint64 size = 0;
        qint64 modifiedNs = 0;
        qint64 changedNs = 0;
        bool operator==(const Stamp&) const = default;
    };
    // What path names now (links followed); none when nothing is there or it
    // cannot be looked at. regular tells whether it is a regular file.
    static std::optional<Stamp> stampOf(const QString& path, bool* regular = nullptr);

    // The bytes of a regular file of at most kMaxFileBytes, or why they
    // cannot be had. A FIFO is never opened (it would block for good) and a
    // device never read (it may never end).
    static std::optional<QByteArray> read(const QString& path, QString* problem,
                                          Stamp* stamp = nullptr);
    // Empty when path can be opened for reading now, else why not.
    static QString readableProblem(const QString& path);

    // Writes data to path so that path holds either its old bytes or all the
    // new ones, never part: a temporary beside it (its name carrying the
    // marker, so a start after a crash can tell it from the user's files),
    // synced, renamed over it, then its folder synced. path must be no link:
    // the caller follows the links first, so they stay. Empty, or what went
    // wrong; nothing of the attempt is left behind. stamp gets what was
    // written.
    //
    // Once the rename went through, path holds the new bytes whatever comes
    // after: a folder sync that fails then is no failed write. It returns
    // empty, with the stamp, and says in unsynced why the folder could not
    // be synced (a crash before the next sync may bring the old file back).
    static QString writeAtomically(const QString& path, const QByteArray& data,
                                   const QString& marker, Stamp* stamp = nullptr,
                                   QString* unsynced = nullptr);

    // Writes data to a new file at path (never over anything), synced, and
    // its folder synced. Empty, or what went wrong; nothing is left then.
    static QString writeNew(const QString& path, const QByteArray& data);

    // Makes a rename or a new file in the folder durable; empty, or why not.
    static QString syncFolder(const QString& folder);
    // For the tests of what a failing disk does, which no file can be made
    // to do on demand: the next count folder syncs fail with error.
    static void failFolderSyncs(int count, int error);

    // A name beside path, "<path>.unreadable-<when>", that nothing has yet.
    static QString asideName(const QString& path, const QString& when);
    // Keeps data in a new file beside path under asideName; an earlier kept
    // file that holds the same bytes is named instead of making another.
    // The kept file's path, or empty when it could not be written.
    static QString keepCopy(const QString& path, const QByteArray& data, const QString& when);

    // Removes regular files named "<name of path><marker>" and six letters
    // or digits beside path: what saves killed before their rename left.
    static void removeTemporaries(const QString& path, const QString& marker);

    // The lock that one program at a time holds on the account at path: a
    // file beside it, "<name>.lock", in the folder's real place (so every
    // name that leads to one file, through linked folders too, names one
    // lock).
    static QString lockPathFor(const QString& path);

    static QString folderOf(const QString& path);
    static QString errnoText(int error);
    // Six random letters or digits, for a temporary or set-aside name.
    static QString randomSuffix();
};

}  // namespace velmora
