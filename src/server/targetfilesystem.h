#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

#include <functional>

#include "foundation/entryidentity.h"

#include <sys/types.h>

struct timespec;

namespace Vantle {

// The file-system calls that change what lies below an installation's target
// and that Qt's file engines do not offer, or offer only through its local
// engine. While the remote client serves the thread, a call on paths in
// root's own folders runs in the privileged server, with its rights, on the
// paths as given; every other call runs in this process (see isServed).
// Each returns false with the system's reason in reason (may be null), also
// when the server stopped answering; none throws. Safe from any thread: each
// thread talks to the server on a connection of its own.
namespace TargetFileSystem {

// Whether the calls of this thread on path go to the privileged server now
// (see RemoteClient::servesPath); a call on two paths goes there only when
// both do, and is done in this process otherwise.
bool isServed(const QString &path);
bool isServed(const QString &path, const QString &other);

// rename(2) that fails (EEXIST) when anything, a dangling link included, has
// the name to.
bool renameNoReplace(const QString &from, const QString &to, QString *reason = nullptr);
// rename(2): replaces what has the name to, a file by a file, a folder by an
// empty folder.
bool renameReplacing(const QString &from, const QString &to, QString *reason = nullptr);

// A symbolic link at path whose content is linkTarget, byte for byte; never
// replaces anything at path.
bool createLink(const QByteArray &linkTarget, const QString &path, QString *reason = nullptr);

// mkdir(2) with the mode bits given, which the process's mask then narrows.
bool makeFolder(const QString &path, uint mode, QString *reason = nullptr);
// Makes the folder path with every missing folder above it, each by
// makeFolder with the mode bits 0777; a folder that is there is passed.
bool makePath(const QString &path, QString *reason = nullptr);
// rmdir(2): only an empty folder, never a link to one.
bool removeFolder(const QString &path, QString *reason = nullptr);
// unlink(2): a file or a link itself, never a folder.
bool removeEntry(const QString &path, QString *reason = nullptr);

// The access and modification times of the entry; of a link itself unless
// followLinks.
bool setTimes(const QString &path, const struct timespec times[2], bool followLinks = false,
    QString *reason = nullptr);
// The mode bits (07777) of the file or folder; a link is refused (ELOOP).
bool setMode(const QString &path, uint mode, QString *reason = nullptr);

// Creates an empty file of mode 0600 under a free name beside path,
// "<path>.XXXXXX", and answers that name: it reserves the name until a
// rename replaces it. Empty on failure (a missing folder).
QString reserveBeside(const QString &path, QString *reason = nullptr);

enum class LinkCopy { AsLink, Content };

// Copies the entry at path into the free name backup, as the backup that a
// rename puts back later: a link as a link with the same content (or, with
// LinkCopy::Content, the file it leads to), a file with its content, owner
// and group (where the side doing the work may give them), mode and times.
// One call that holds the copy's descriptor from its creation to its end:
// the copy is made unnamed and gets the name only when it is whole and on
// the disk, so that a name a journal gave it first never holds a part of
// the file (where the file system cannot make a file without a name, it is
// written as "<backup>.part" and linked to backup when whole). Fails, EEXIST,
// when anything has the name backup; never replaces it.
bool makeBackupAs(const QString &path, const QString &backup, LinkCopy links = LinkCopy::AsLink,
    QString *reason = nullptr);

// makeBackupAs under a new random name beside path, "<path>.XXXXXX", which
// it answers (empty on failure). Only for files that no run's journal
// covers (see KeptAsideJournal::copyAside).
QString makeBackupBeside(const QString &path, LinkCopy links = LinkCopy::AsLink, QString *reason = nullptr);

// The regular file that path is or leads to; invalid when there is none.
EntryIdentity identify(const QString &path);

// Writes the content of the backup into the file that the link file leads
// to, which must be the file edited, the very entry (isSameEntry()) that
// identify() named when the step edited it, whatever was written into it
// since: opened without following a link, never created. Refuses,
// naming file, any other file, such as one a link put in file's place
// leads to. The data is with the system when it answers.
bool writeBackInto(const QString &backup, const QString &file, const EntryIdentity &edited,
    QString *reason = nullptr);

// Copies the entry at from into the free or reserved name to: a link as a link
// with the same content (or, with LinkCopy::Content, what it leads to), a file
// with its content, mode and times. The copy belongs to the side doing the
// work, and keeps the set-id bits only when that is the file's owner. Never
// writes through a link at to, nor into a file there that has content or
// other names (a reservation has neither); every write and the close are
// checked. With digest, a copy of a file's content made on this side gets
// the SHA-256 digest of the bytes it wrote, taken as they pass (see
// EntryIdentity::digest); a link, or a copy the privileged server made,
// leaves it empty.
bool copyKeepingTimes(const QString &from, const QString &to, LinkCopy links = LinkCopy::AsLink,
    QString *reason = nullptr, QByteArray *digest = nullptr);

// As copyKeepingTimes, for a backup that a rename puts back later: the copy
// also takes the original's owner and group (where the side doing the work
// may give them), set on the copy's descriptor, so that the file comes back
// as it was, its owner's.
bool copyAsBackup(const QString &from, const QString &to, LinkCopy links = LinkCopy::AsLink,
    QString *reason = nullptr);

// Makes the new file path (never through or over anything there) holding
// data, with the mode bits (07777) given and, unless uint(-1), the owner and
// group given, all set on its descriptor. The data is with the system when it
// answers.
bool createFile(const QString &path, const QByteArray &data, uint mode, uint owner = uint(-1),
    uint group = uint(-1), QString *reason = nullptr);

// A small file that createFiles makes: in the folder (absolute, with no link
// on its way: a real path), under name, holding data; with the mode bits
// (0777) given, or else those a new file gets (0666 less the mask); with
// the access and modification time given when hasTime.
struct NewFile
{
    QString folder;
    QString name;
    QByteArray data;
    uint mode = uint(-1);
    bool hasTime = false;
    qint64 seconds = 0;
    qint64 nanoseconds = 0;
    // The file's path as the run's journal names it (absolute, clean, as
    // the run reaches it, maybe through a link); empty: folder and name.
    QString named;
};

// Where making a file of createFiles failed: at its opening, or later (its
// writing, mode, times or close).
enum class NewFileStage { Open = 1, Write = 2 };

// Makes the files in order, each in its folder reached from "/" folder by
// folder through descriptors opened without following a link, under a name
// that nothing has (O_EXCL, never through a link); a regular file that has
// the name is replaced by rename(2) with a new file written beside it and on
// the disk first. Mode and times are set on the file's descriptor, every
// write and the close are checked. Stops at the first file that fails,
// which goes again, and answers how many were made (all: files.size());
// stage and reason then tell why the next one was not. made (may be null)
// gets the identity of each file made, in order, taken on its descriptor
// once it was whole with its mode and times: what a journal names as the
// run's. In the server for files whose paths it serves (all of them must
// be), in this process otherwise. Where this process cannot tell whether
// the server made them, none counts as made.
//
// With journal (a run's journal, which the side that makes the files may
// write: the server's journal lies in a folder of root's alone), each file
// is named there as made (a Making record, appended without a sync of its
// own) before it has its name: written whole without a name where the file
// system can make one, named in the journal, then given its name by
// linkat(2), which replaces nothing; elsewhere named right after it is made
// empty and again once whole; a file that replaces another is named before
// the rename. A kill at any moment leaves no file of the batch that the
// journal does not know, without a round trip per file. A record that
// cannot be written fails its file, which then gets no name.
int createFiles(const QVector<NewFile> &files, NewFileStage *stage, QString *reason,
    QVector<EntryIdentity> *made = nullptr, const QString &journal = QString());

// The files of createFiles, and the journal that names them, as the data
// block the server gets, and back; readNewFiles is false for a block that
// is not whole or holds more.
QByteArray writeNewFiles(const QVector<NewFile> &files, const QString &journal = QString());
bool readNewFiles(const QByteArray &block, QVector<NewFile> *files, QString *journal = nullptr);

// Appends data to the regular file at path, never through a link; with
// createNew the file is made (mode 0644) and must not exist yet. The data is
// on the disk when it answers, and a new file's name with it: neither a
// process killed afterwards nor a power cut loses it. An append that fails
// is cut back off: the file keeps what it held before.
bool appendToFile(const QString &path, const QByteArray &data, bool createNew, QString *reason = nullptr);

// Appends data to the existing regular file at path as appendToFile does,
// without handing it to the disk: a process killed afterwards (this one or
// the server) loses none of it, and the next sync of the file (an
// appendToFile) takes it to the disk with its own data. For records that
// follow what they name, of which many come in a row.
bool appendWithoutSync(const QString &path, const QByteArray &data, QString *reason = nullptr);

// Hands what the regular file at path holds, or for a folder the names in it,
// to the disk (fdatasync(2), fsync(2)), never through a link: a file before
// the rename that makes it final, its folder after. A file system that
// cannot sync is no failure.
bool syncToDisk(const QString &path, QString *reason = nullptr);

// The calls as the side that does the work runs them: this process when no
// client is active, the server for its clients.
namespace Local {
bool renameNoReplace(const QString &from, const QString &to, QString *reason);
bool renameReplacing(const QString &from, const QString &to, QString *reason);
bool createLink(const QByteArray &linkTarget, const QString &path, QString *reason);
bool makeFolder(const QString &path, uint mode, QString *reason);
bool removeFolder(const QString &path, QString *reason);
bool removeEntry(const QString &path, QString *reason);
bool setTimes(const QString &path, const struct timespec times[2], bool followLinks, QString *reason);
bool setMode(const QString &path, uint mode, QString *reason);
QString reserveBeside(const QString &path, QString *reason);
bool makeBackupAs(const QString &path, const QString &backup, LinkCopy links, QString *reason);
EntryIdentity identify(const QString &path);
bool writeBackInto(const QString &backup, const QString &file, const EntryIdentity &edited, QString *reason);
bool copyKeepingTimes(const QString &from, const QString &to, LinkCopy links, QString *reason,
    QByteArray *digest = nullptr);
bool copyAsBackup(const QString &from, const QString &to, LinkCopy links, QString *reason);
// With beforeNaming, told the file open on its descriptor before anyone can
// see it: whole, its owner and mode set, right before it gets its name, or,
// where the file system cannot make a file without one, right after it is
// made, empty. False from it stops the write: the file then gets no name
// (or goes again), and the reason it gave is the answer's.
bool createFile(const QString &path, const QByteArray &data, uint mode, uint owner, uint group, QString *reason,
    const std::function<bool(int fd, QString *reason)> &beforeNaming = {});
bool appendToFile(const QString &path, const QByteArray &data, bool createNew, QString *reason);
bool appendWithoutSync(const QString &path, const QByteArray &data, QString *reason);
int createFiles(const QVector<NewFile> &files, NewFileStage *stage, QString *reason,
    QVector<EntryIdentity> *made, const QString &journal = QString());
bool syncToDisk(const QString &path, QString *reason);

enum class Replacement { Plain, KeepingOwnerAndMode };

// Puts the regular file open on fd, written under the name written beside
// target, in target's place with rename(2). With KeepingOwnerAndMode the file
// first takes target's owner, group and mode (set-id bits included), on fd;
// target must then be a regular file with no other name. Never through a
// link; refuses a written name that no longer holds fd's file alone, and
// fails when target does not hold it after the rename. The file is on the
// disk before the rename, and the folder's names after it. On a failure before
// the rename the written name is removed while it holds fd's file. fd stays
// open: the caller closes it.
bool replaceWithOpenFile(int fd, const QString &written, const QString &target, Replacement replacement,
    QString *reason);
} // namespace Local

} // namespace TargetFileSystem

} // namespace Vantle
