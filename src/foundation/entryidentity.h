#pragma once

#include <QByteArray>
#include <QString>

class QDataStream;
struct stat;

namespace Vantle {

// What tells the entry a run made from whatever else later stands at its
// name: which entry it is (device and inode), what it is (a file, a link, a
// folder), and, for a file or a link, its size and modification time as
// the run last left them. A name, a time the run noted on its own clock or
// a copy of the content tells none of that: the user's edit, or the user's
// entry put in its place, looks the same to them.
//
// Taken right after the run's last write to the entry and kept in the
// journal; an undo, a rollback or the recovery of a killed run acts on the
// entry only while stillOurs() says it is the one the run left.
//
// One read back from a stored form that a later process reads (the
// maintenance tool's data file) is marked storedForm: the device and inode
// numbers it names do not survive a copy of the installation (cp -a, a
// backup put back) nor, on some file systems, a remount, while the type,
// size and modification time do. judge() goes by those alone for it.
struct EntryIdentity
{
    enum class Type : quint8 { None = 0, File = 1, Link = 2, Folder = 3, Other = 4 };

    Type type = Type::None;
    // Set by the reader of a stored form, never part of it (toText() and
    // the stream leave it out): the identity was taken by another process.
    // Beside the type, where the padding has room for it.
    bool storedForm = false;
    quint64 device = 0;
    quint64 inode = 0;
    // Of a file or a link; a folder's change with every name put in it or
    // taken out, which is no change of the folder the run made.
    qint64 size = 0;
    qint64 modifiedNs = 0;
    // Of a file, when the step that wrote it took one (contentDigest()):
    // an edit that keeps size and time (a file put back from a backup)
    // still tells. Looked at only where size and time agree, so the one
    // read it costs is of a file that would otherwise count as the run's.
    // Empty for an identity without one, which is judged without it.
    QByteArray digest;

    // Whether an entry was there to be taken.
    bool isValid() const { return type != Type::None; }

    // The entry at path itself, a link as the link: never what a link leads
    // to. Invalid when nothing is there; reason says why when the look at
    // it failed otherwise (may be null).
    static EntryIdentity of(const QString &path, QString *reason = nullptr);
    // The entry name in the folder open on folderFd, as of().
    static EntryIdentity ofAt(int folderFd, const QByteArray &name, QString *reason = nullptr);
    // The entry open on fd.
    static EntryIdentity ofDescriptor(int fd, QString *reason = nullptr);
    static EntryIdentity fromStatus(const struct stat &status);
    // of(), with the digest of the file's content when it is a file that
    // this process can read.
    static EntryIdentity withDigestOf(const QString &path, QString *reason = nullptr);
    // withDigestOf() for a file this process has just written whole, with
    // written the digest of the bytes it wrote, taken as they passed: no
    // second read of the file. An empty written (the privileged server
    // wrote it alone) reads it back as withDigestOf() does.
    static EntryIdentity withWrittenDigest(const QString &path, const QByteArray &written,
                                           QString *reason = nullptr);

    // The digest of the content of the file at path (SHA-256), never
    // through a link; empty when it cannot be read.
    static QByteArray contentDigest(const QString &path);

    // The text an operation stores it as among its values,
    // "type:device:inode:size:time" in decimal (the time in nanoseconds),
    // then ":" and the digest in hex when there is one.
    QString toText() const;
    // An identity read back from toText(); invalid for any other text (an
    // empty value, a damaged one), which owns no entry.
    static EntryIdentity fromText(const QString &text);
    // fromText(), or the "device:inode" text that earlier builds stored for
    // the file an edit step wrote into and that their server's answers
    // carried: a file of those numbers whose size and time are unknown
    // (zero), good for isSameEntry() only. Invalid for any other text.
    static EntryIdentity fromTextOrNumbers(const QString &text);

    // Whether other is this very entry (its type, device and inode), however
    // it was written since: the file an edit step wrote into, which a later
    // step may have written into again.
    bool isSameEntry(const EntryIdentity &other) const
    {
        return isValid() && type == other.type && device == other.device && inode == other.inode;
    }

    bool operator==(const EntryIdentity &other) const;
    bool operator!=(const EntryIdentity &other) const { return !(*this == other); }
};

QDataStream &operator<<(QDataStream &stream, const EntryIdentity &identity);
QDataStream &operator>>(QDataStream &stream, EntryIdentity &identity);

// How the entry at a name stands against the one the run left there.
enum class Ownership {
    // The very entry, unchanged since the run last wrote it.
    Ours,
    // Nothing stands at the name.
    Gone,
    // The entry the run made, written since (the user's line added to it):
    // what it holds is no longer the run's alone.
    Changed,
    // Another entry stands at the name (the user's file put in its place, a
    // link where the run made a folder).
    Replaced,
    // It could not be looked at.
    Unknown
};

// The one rule for "still ours": now (the entry at the name today) judged
// against recorded (what the run left there). A recorded identity that is
// invalid knows nothing: no entry counts as the run's by it (Replaced, or
// Gone when nothing stands).
// A recorded storedForm identity of a file or a link owns an entry of its
// type, size and modification time, whatever its device and inode: one with
// another size or time is Changed. The digest is no part of judge(): now
// taken by a look at the entry has none (see judgePath()). A folder's is judged by its numbers as
// any other. A time that a restore kept to the whole second only
// (the nanoseconds zero) still counts as the recorded one.
Ownership judge(const EntryIdentity &recorded, const EntryIdentity &now);

// judge() of the entry at path now, Ours also when recorded is valid and
// the rewrites this process noted there (noteWritten()) lead from it to
// the entry. A recorded digest is compared with the file's content where
// judge() found it Ours: another content is Changed.
// why, when not null, gets a text that names what stands there for the
// output ("the user changed it since the run wrote it"), empty for Ours
// and Gone.
Ownership judgePath(const EntryIdentity &recorded, const QString &path, QString *why = nullptr);

// Notes that this process has just rewritten the entry at path from
// before to written (a later step of the run replaced a text in a file an
// earlier step made, added a line to it, wrote a setting into it). An undo
// whose recorded identity is older still takes the entry for the run's
// while the rewrites of this process lead from what it recorded to what
// stands there now; a change of the user's in between, or another entry
// put at the name, breaks that chain. Safe from any thread.
void noteWritten(const QString &path, const EntryIdentity &before, const EntryIdentity &written);

// Notes that a move's undo has just put the run's own file back at path,
// the move having taken it from there as taken: the rewrites later steps
// made of it at the other name (and their undos) count at path too, so the
// step that made the file there still takes it for the run's.
void noteMovedBack(const EntryIdentity &taken, const QString &path);

// Forgets every rewrite noteWritten() and noteMovedBack() noted: what a run
// left is in its stored steps, and a later run in this process (a run of
// the maintenance tool after another) must not follow an earlier run's
// chain from an entry that only has the same numbers (a reused inode).
void forgetRewrites();

// The entry the rewrites this process noted at path (noteWritten()) lead
// to from recorded, each from the very entry the one before left: what to
// store for an entry a later step of the run rewrote, so that a later
// process takes the entry for the run's. recorded itself when no rewrite
// starts from it. Cheap for a path with no rewrite: a lookup by its name.
EntryIdentity rewrittenEntry(const EntryIdentity &recorded, const QString &path);

// Whether the entry at path is the one the run left there, unchanged:
// judgePath() == Ours.
bool isStillOurs(const EntryIdentity &recorded, const QString &path, QString *why = nullptr);

// The text judgePath() gives for ownership.
QString ownershipText(Ownership ownership);

} // namespace Vantle
