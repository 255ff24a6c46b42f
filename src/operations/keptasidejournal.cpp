#include "operations/keptasidejournal.h"

#include "foundation/fileutils.h"
#include "platform/oserror.h"
#include "platform/processes.h"
#include "server/atomicsave.h"
#include "server/rootsown.h"
#include "server/targetfilesystem.h"

#include "operations/extractarchiveoperation.h"
#include "operations/extractarchiveoperation_p.h"
#include "operations/operationpaths.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QScopeGuard>
#include <QSet>
#include <QVector>

#include <algorithm>
#include <tuple>

#include <cerrno>
#include <climits>
#include <csignal>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace Vantle {

namespace {

// The journal's format: a header (magic, the owner's process id and start),
// then records, each a kind and its fields, appended one by one. Written and
// read with one fixed QDataStream version, so that a tool built with another
// Qt reads what this one wrote.
const QByteArray magic = QByteArrayLiteral("VantleKeptAside2");
constexpr QDataStream::Version streamVersion = QDataStream::Qt_5_15;
// Kept: an entry renamed aside (original, kept-aside name). Succeeded: the
// run is done. Saved: a file's content before the run (path, whether it
// existed, content). Committed: the run's new data file (its final name, its
// digest). Owed: a file renamed into place after the data file (from, to,
// digest). SetAside: a file of the user's renamed out of the way of the
// run's own (original, its new name); it stays there once the run succeeded.
// Copied: a copy of a file made before a step edits it (original, the
// copy), which the step's undo puts back later; it stays once the run
// succeeded, as the installation's own.
//
// Entries the run is about to create are named in a Kept record with no
// original whose kept-aside name is createdTag followed by the batch (the
// time it was named and the paths, in the journal's stream version, in
// base64url): a recovery of an earlier version reads it as the holder
// folder of kept entries that is not there, passes over it and reads on,
// so that it still carries out all else the journal names. A new kind would
// end its reading there. An entry kept aside that the run could not put
// back is named the same way, under putBackTag (its original and kept-aside
// names): it goes back at a later start whatever the run's end; and the
// end of a rollback, under rolledBackTag, after which nothing still kept
// aside is removed. A move of the run's (Move, SimpleMoveFile) is named
// under movedTag before it happens: the time, the source, the destination
// and the moved entry's device and inode (zero when it could not be looked
// at).
enum Kind : quint8 { Kept = 1, Succeeded = 2, Saved = 3, Committed = 4, Owed = 5, SetAside = 6, Copied = 7 };

const QString setAsideSuffix = QStringLiteral(".before-installation");
const QString keptSuffix = QStringLiteral(".tmpUpdate");
const QString copiedSuffix = QStringLiteral(".before-edit");
// Where a copy is written before it gets its name, on a file system that
// cannot make a file without one (see TargetFileSystem::makeBackupAs).
const QString partSuffix = QStringLiteral(".part");
// No absolute path, and no name that a holder folder has.
const QString createdTag = QStringLiteral("vantle-created:");
const QString putBackTag = QStringLiteral("vantle-put-back:");
const QString rolledBackTag = QStringLiteral("vantle-rolled-back:");
const QString movedTag = QStringLiteral("vantle-moved:");
// Status change times are whole seconds on some file systems, and the
// clock the record's time comes from is not the file system's.
constexpr qint64 createdTimeSlackSeconds = 2;

QMutex journalMutex;
// The open journal's path; empty when none is kept. Each record is appended
// through a file opened for it alone: the privileged server writes a target
// only it may write to, and a file it serves belongs to the thread that
// opened it, while the extraction records from its worker threads.
QString journalPath;
// What the open journal's commit names: the run's data file with its digest,
// and the files renamed after it.
QString committedDataFile;
QByteArray committedDigest;
QVector<QPair<QString, QString>> owedRenames;
// The entries the open journal's run could not put back (original, kept).
QVector<QPair<QString, QString>> owedPutBacks;

// A stream over bytes that become one record, in the journal's version.
class RecordWriter
{
public:
    RecordWriter() : m_stream(&m_bytes, QIODevice::WriteOnly) { m_stream.setVersion(streamVersion); }
    template <typename T>
    RecordWriter &operator<<(const T &value)
    {
        m_stream << value;
        return *this;
    }
    const QByteArray &bytes() const { return m_bytes; }

private:
    QByteArray m_bytes;
    QDataStream m_stream;
};

// Appends one record and hands it to the disk at once: a process killed, or
// a machine that loses its power, right after still leaves it in the file.
bool append(const QByteArray &record, QString *error)
{
    return Vantle::TargetFileSystem::appendToFile(journalPath, record, false, error);
}

// A file that a step edits outside the installation's folder (a line
// added to the user's profile) and its copy from before the edit: the copy
// lies beside the file under the name the steps give it
// ("<file>.before-edit[.N]"), and their folder is reached through no link,
// so that putting the copy back renames one entry in that one folder.
bool isEditedPairOutside(const QString &original, const QString &copy, const QString &folder)
{
    const QFileInfo originalInfo(QDir::cleanPath(original));
    const QFileInfo copyInfo(QDir::cleanPath(copy));
    const QString originalName = originalInfo.fileName();
    const QString copyName = copyInfo.fileName();
    const QString base = originalName + copiedSuffix;
    bool numbered = false;
    if (copyName.size() > base.size() + 1 && copyName.startsWith(base + QLatin1Char('.'))) {
        copyName.mid(base.size() + 1).toUInt(&numbered);
    }
    const QString parent = originalInfo.absolutePath();
    return !originalName.isEmpty() && (copyName == base || numbered) && QDir::isAbsolutePath(original) &&
           copyInfo.absolutePath() == parent && !XoUpdater::isInside(original, folder) &&
           QFileInfo(parent).canonicalFilePath() == parent;
}

// Only what a run of this installation could have kept aside: both paths
// below the folder that holds the journal, and the kept one under a name the
// runs give (in a ".tmpUndo.*" folder, or "*.tmpUpdate*" beside the file).
// The journal is a file in the target like any other; it names nothing else
// that the recovery would move or delete.
bool isKeptAsideEntry(const QString &original, const QString &keptAside, const QString &folder, Kind kind)
{
    const QString originalName = QFileInfo(original).fileName();
    const QString keptName = QFileInfo(keptAside).fileName();
    if (kind == Copied && isEditedPairOutside(original, keptAside, folder)) {
        return true;
    }
    const bool namedSo = kind == SetAside ? keptName.startsWith(originalName + setAsideSuffix)
                         : kind == Copied
                             ? keptName.startsWith(originalName + copiedSuffix)
                             : ExtractArchiveOperation::isKeptAsidePath(QDir(folder).relativeFilePath(keptAside)) ||
                                   keptName.startsWith(originalName + keptSuffix);
    return namedSo && XoUpdater::isInside(original, folder) && XoUpdater::isInside(keptAside, folder) &&
           XoUpdater::isRealParentInside(keptAside, folder);
}

// Makes the folders on the way to path again, each only below folder and
// never through a link.
bool makeParents(const QString &path, const QString &folder)
{
    const QString parent = QFileInfo(path).absolutePath();
    if (QFileInfo(parent).isDir()) {
        return XoUpdater::isRealParentInside(path, folder);
    }
    if (!makeParents(parent, folder) || !Vantle::TargetFileSystem::makeFolder(parent, 0777)) {
        return false;
    }
    return XoUpdater::isRealParentInside(path, folder);
}

void removeEntry(const QString &path)
{
    const QFileInfo info(path);
    const bool removed = info.isDir() && !info.isSymLink() ? QDir(path).removeRecursively()
                                                            : Vantle::TargetFileSystem::removeEntry(path);
    if (!removed) {
        qWarning().noquote() << QStringLiteral("Could not remove %1, left by a run that ended.").arg(path);
    }
}

// The ".tmpUndo.*" folder that held path goes when it is empty.
void removeEmptyHolder(const QString &path)
{
    const QFileInfo holder(QFileInfo(path).absolutePath());
    if (holder.fileName().startsWith(QLatin1String(".tmpUndo.")) && !holder.isSymLink()) {
        Vantle::TargetFileSystem::removeFolder(holder.absoluteFilePath());
    }
}

// Whether the process that wrote a journal still runs: its id is taken by
// the process that started when the journal says, not by another program
// that got the id after it ended.
bool ownerRuns(qint64 pid, const QByteArray &startMark)
{
    if (pid <= 0 || pid != qint64(pid_t(pid)) || pid == qint64(::getpid()) ||
        (::kill(pid_t(pid), 0) != 0 && errno != EPERM)) {
        return false;
    }
    // Without a start to compare, the id is all there is to go by.
    if (startMark.isEmpty()) {
        return true;
    }
    return Platform::processStartMark(int(pid)) == startMark;
}

// The SHA-1 of what the file at path holds; empty with the reason when it
// cannot be read.
QByteArray digestOf(const QString &path, QString *reason)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *reason = file.errorString();
        return QByteArray();
    }
    QCryptographicHash hash(QCryptographicHash::Sha1);
    if (!hash.addData(&file) || file.error() != QFileDevice::NoError) {
        *reason = file.errorString();
        return QByteArray();
    }
    return hash.result();
}

// A file a run kept the content of, as the journal names it.
struct SavedFile
{
    QString path;
    bool existed = false;
    QByteArray content;
    // Its place among the records.
    int seq = 0;
};

// Entries the run was about to create: the time they were named (ms since
// the epoch) and their paths, absolute, each with nothing at it then.
struct CreatedBatch
{
    qint64 time = 0;
    QStringList paths;
    int seq = 0;
};

// An entry the run was about to move: when it was named (ms since the
// epoch), from where to where, and which entry it was (device and inode;
// zero when unknown).
struct MovedEntry
{
    qint64 time = 0;
    QString source;
    QString destination;
    quint64 device = 0;
    quint64 inode = 0;
    int seq = 0;
};

// A file that a rename makes final: the data file, and those renamed after it.
struct FinalFile
{
    QString from;
    QString to;
    QByteArray digest;
};

// What a journal holds.
// An entry moved or copied aside: its name, the name it was given, and how
// (Kept, SetAside or Copied; the last two stay once the run succeeded).
struct KeptEntry
{
    QString original;
    QString keptAside;
    Kind kind = Kept;
    int seq = 0;
};

struct Content
{
    qint64 owner = 0;
    QByteArray ownerStart;
    QVector<KeptEntry> kept;
    QVector<SavedFile> saved;
    QVector<CreatedBatch> created;
    QVector<MovedEntry> moved;
    // Entries that go back whatever the run's end (keepUntilPutBack()).
    QVector<KeptEntry> putBack;
    // The run failed and rolled back: what it still kept was not put back.
    bool rolledBack = false;
    // The data file; empty before the run committed.
    FinalFile data;
    QVector<FinalFile> owed;
    bool succeeded = false;
    // Whether no one but this user (or root, in root's own folders) can
    // have written the journal: only then does it name what goes outside
    // its folder (see removeCreatedOutside()).
    bool trustedOutside = false;
};

// Reads the fields of one record in order; false when the record is cut
// short.
template <typename... Fields>
bool readFields(QDataStream &stream, Fields &...fields)
{
    (stream >> ... >> fields);
    return stream.status() == QDataStream::Ok;
}

// A kept-aside name that carries fields under tag: in the journal's stream
// version, in base64url (created entries, an entry to put back).
template <typename... Fields>
QString encodeTagged(const QString &tag, const Fields &...fields)
{
    RecordWriter payload;
    (payload << ... << fields);
    return tag + QString::fromLatin1(payload.bytes().toBase64(QByteArray::Base64UrlEncoding));
}

template <typename... Fields>
bool decodeTagged(const QString &text, const QString &tag, Fields &...fields)
{
    const QByteArray bytes = QByteArray::fromBase64(text.mid(tag.size()).toLatin1(), QByteArray::Base64UrlEncoding);
    QDataStream stream(bytes);
    stream.setVersion(streamVersion);
    return readFields(stream, fields...);
}

// Reads the journal in file; false when it is no journal. A record cut short
// by the end of its process names nothing yet: the reading stops there.
bool readJournal(QFile *file, Content *content)
{
    QDataStream stream(file);
    stream.setVersion(streamVersion);
    QByteArray header;
    if (!readFields(stream, header, content->owner, content->ownerStart) || header != magic) {
        return false;
    }
    for (int seq = 0;; ++seq) {
        quint8 kind = 0;
        if (!readFields(stream, kind)) {
            return true;
        }
        switch (kind) {
        case Succeeded:
            content->succeeded = true;
            continue;
        case Kept:
        case SetAside:
        case Copied: {
            KeptEntry entry;
            if (!readFields(stream, entry.original, entry.keptAside)) {
                return true;
            }
            if (kind == Kept && entry.original.isEmpty() && entry.keptAside.startsWith(createdTag)) {
                CreatedBatch batch;
                if (decodeTagged(entry.keptAside, createdTag, batch.time, batch.paths)) {
                    batch.seq = seq;
                    content->created.append(batch);
                }
                continue;
            }
            if (kind == Kept && entry.original.isEmpty() && entry.keptAside.startsWith(movedTag)) {
                MovedEntry moved;
                if (decodeTagged(entry.keptAside, movedTag, moved.time, moved.source, moved.destination,
                                 moved.device, moved.inode) &&
                    !moved.source.isEmpty() && !moved.destination.isEmpty()) {
                    moved.seq = seq;
                    content->moved.append(moved);
                }
                continue;
            }
            if (kind == Kept && entry.original.isEmpty() && entry.keptAside == rolledBackTag) {
                content->rolledBack = true;
                continue;
            }
            if (kind == Kept && entry.original.isEmpty() && entry.keptAside.startsWith(putBackTag)) {
                KeptEntry owed;
                if (decodeTagged(entry.keptAside, putBackTag, owed.original, owed.keptAside) &&
                    !owed.original.isEmpty()) {
                    owed.seq = seq;
                    content->putBack.append(owed);
                }
                continue;
            }
            entry.kind = Kind(kind);
            entry.seq = seq;
            content->kept.append(entry);
            continue;
        }
        case Saved: {
            SavedFile entry;
            if (!readFields(stream, entry.path, entry.existed, entry.content)) {
                return true;
            }
            entry.seq = seq;
            content->saved.append(entry);
            continue;
        }
        case Committed: {
            FinalFile data;
            if (!readFields(stream, data.to, data.digest)) {
                return true;
            }
            content->data = data;
            content->owed.clear();
            continue;
        }
        case Owed: {
            FinalFile owed;
            if (!readFields(stream, owed.from, owed.to, owed.digest)) {
                return true;
            }
            content->owed.append(owed);
            continue;
        }
        default:
            return true;
        }
    }
}

// Whether a run that ended before it said so had succeeded: its data file
// is the one it committed. False with the reason when that cannot be told.
bool dataFileCommitted(const Content &content, const QString &journal, const QString &folder, bool *committed,
                       QString *reason)
{
    *committed = false;
    const QString &dataFile = content.data.to;
    if (dataFile.isEmpty()) {
        return true;
    }
    if (!XoUpdater::isInside(dataFile, folder)) {
        qWarning().noquote() << QStringLiteral("Not using the data file %1 that %2 names: it is not inside %3.")
                                    .arg(dataFile, journal, folder);
        return true;
    }
    if (!XoUpdater::entryExists(dataFile)) {
        return true;
    }
    const QByteArray digest = digestOf(dataFile, reason);
    if (digest.isEmpty()) {
        qWarning().noquote() << QStringLiteral("Cannot read %1: %2").arg(dataFile, *reason);
        *reason = QObject::tr("cannot read %1: %2").arg(dataFile, *reason);
        return false;
    }
    *committed = digest == content.data.digest;
    return true;
}

// Renames, after a data file that took its place, the files the run had
// finished for its new state and not renamed yet. A file is renamed only
// while it holds what the run committed; one already renamed is no longer
// there. False when one that is there cannot be renamed.
bool rollForward(const QVector<FinalFile> &owed, const QString &folder, bool *renamed)
{
    bool allDone = true;
    for (const FinalFile &file : owed) {
        if (!XoUpdater::entryExists(file.from)) {
            continue;
        }
        const QFileInfo info(file.from);
        QString reason;
        if (!XoUpdater::isInside(file.from, folder) || !XoUpdater::isInside(file.to, folder) ||
            !XoUpdater::isRealParentInside(file.from, folder) || !XoUpdater::isRealParentInside(file.to, folder)) {
            reason = QStringLiteral("it is not inside %1").arg(folder);
        } else if (info.isSymLink() || !info.isFile() || digestOf(file.from, &reason) != file.digest) {
            // Not what the run made: whoever put it there keeps it.
            qWarning().noquote() << QStringLiteral("Not putting %1 in the place of %2: it is not the file the run "
                                                   "finished.")
                                        .arg(file.from, file.to);
            continue;
        } else if (Vantle::TargetFileSystem::renameReplacing(file.from, file.to, &reason)) {
            Vantle::TargetFileSystem::syncToDisk(QFileInfo(file.to).absolutePath());
            *renamed = true;
            continue;
        }
        qWarning().noquote()
            << QStringLiteral("Could not put %1 in the place of %2: %3").arg(file.from, file.to, reason);
        allDone = false;
    }
    return allDone;
}

// The holder folders, once empty unless something stayed in them.
void removeHolderFolders(const QStringList &holders, const QString &folder)
{
    for (const QString &holder : holders) {
        const QFileInfo info(holder);
        if (info.isDir() && !info.isSymLink() && ExtractArchiveOperation::isKeptAsidePath(holder) &&
            XoUpdater::isInside(holder, folder) && XoUpdater::isRealParentInside(holder, folder)) {
            Vantle::TargetFileSystem::removeFolder(info.absoluteFilePath());
        }
    }
}

// Puts one kept entry back under its name (or, when the run succeeded,
// removes it unless it is one that stays). False when it is there and could
// not be put back.
bool handleKeptEntry(const KeptEntry &entry, bool succeeded, const QString &folder)
{
    const QString &original = entry.original;
    const QString &keptAside = entry.keptAside;
    // A copy cut short while it was written under its passing name.
    const QString part = keptAside + partSuffix;
    if (XoUpdater::entryExists(part) && QFileInfo(part).isFile() && !QFileInfo(part).isSymLink() &&
        isKeptAsideEntry(original, keptAside, folder, entry.kind)) {
        removeEntry(part);
    }
    if (!XoUpdater::entryExists(keptAside)) {
        return true;
    }
    if (!isKeptAsideEntry(original, keptAside, folder, entry.kind)) {
        qWarning().noquote() << QStringLiteral("Not touching %1: it is no kept-aside entry of this installation.")
                                    .arg(keptAside);
        return true;
    }
    if (succeeded && entry.kind != Kept) {
        // The user's file out of the way of the run's own, or the copy
        // that the undo of a recorded step puts back: it stays.
        return true;
    }
    if (succeeded) {
        removeEntry(keptAside);
        removeEmptyHolder(keptAside);
        return true;
    }
    const bool inside = XoUpdater::isInside(original, folder);
    const QFileInfo there(original);
    QString reason;
    if (!inside && there.isSymLink()) {
        // Edited through it: what it leads to is no file of this pair.
        qWarning().noquote() << QStringLiteral("Not putting %1 back from %2: a link stands at its name now.")
                                    .arg(original, keptAside);
        return true;
    }
    if (there.isDir() && !there.isSymLink()) {
        reason = QStringLiteral("a folder is there");
    } else if (inside && !makeParents(original, folder)) {
        reason = QStringLiteral("its folder cannot be made below %1").arg(folder);
    } else if (!Vantle::TargetFileSystem::renameReplacing(keptAside, original, &reason)) {
        // One rename: the name holds the file of the run or the one from
        // before it, never neither.
        reason = reason.isEmpty() ? QStringLiteral("it cannot be moved") : reason;
    }
    if (!reason.isEmpty()) {
        qWarning().noquote() << QStringLiteral("Could not put %1 back from %2: %3").arg(original, keptAside, reason);
        return false;
    }
    removeEmptyHolder(keptAside);
    return true;
}

// The kept-aside names of the entries that go back whatever the run's end.
QSet<QString> putBackNames(const Content &content)
{
    QSet<QString> names;
    for (const KeptEntry &entry : content.putBack) {
        names.insert(QDir::cleanPath(entry.keptAside));
    }
    return names;
}

// Puts back an entry that the run could not put back itself: by one rename
// that replaces nothing, since what stands at its name now is not the run's.
// False while it is there and cannot go back: it stays, named in a warning.
bool putBackOwed(const KeptEntry &entry, const QString &folder)
{
    const QString &original = entry.original;
    const QString &keptAside = entry.keptAside;
    if (!XoUpdater::entryExists(keptAside)) {
        return true;
    }
    if (!isKeptAsideEntry(original, keptAside, folder, Kept)) {
        qWarning().noquote() << QStringLiteral("Not touching %1: it is no kept-aside entry of this installation.")
                                    .arg(keptAside);
        return true;
    }
    QString reason;
    if (XoUpdater::entryExists(original)) {
        reason = QStringLiteral("something else stands at its name");
    } else if (!makeParents(original, folder)) {
        reason = QStringLiteral("its folder cannot be made below %1").arg(folder);
    } else if (!Vantle::TargetFileSystem::renameNoReplace(keptAside, original, &reason)) {
        reason = reason.isEmpty() ? QStringLiteral("it cannot be moved") : reason;
    }
    if (!reason.isEmpty()) {
        qWarning().noquote() << QStringLiteral("Keeping %1 under this name: it could not go back to %2 (%3); a "
                                               "later start puts it back.")
                                    .arg(keptAside, original, reason);
        return false;
    }
    Vantle::TargetFileSystem::syncToDisk(QFileInfo(original).absolutePath());
    removeEmptyHolder(keptAside);
    return true;
}

// Removes, once the run succeeded, the kept entries that were only for its
// rollback, newest first, and then the folders made to hold them. Those the
// run could not put back go back instead; after a run that rolled back, all
// that is still kept was not put back, and stays.
bool dropKeptEntries(const Content &content, const QString &folder)
{
    bool allDone = true;
    QStringList holders;
    const QSet<QString> owed = putBackNames(content);
    const QVector<KeptEntry> &kept = content.kept;
    for (auto it = kept.crbegin(); it != kept.crend(); ++it) {
        if (it->original.isEmpty()) {
            holders.append(it->keptAside);
        } else if (owed.contains(QDir::cleanPath(it->keptAside))) {
            continue;
        } else if (content.rolledBack) {
            if (XoUpdater::entryExists(it->keptAside) && it->kind == Kept) {
                qWarning().noquote() << QStringLiteral("Keeping %1: the run that ended could not put it back in "
                                                       "place of %2.")
                                            .arg(it->keptAside, it->original);
            }
        } else {
            allDone = handleKeptEntry(*it, true, folder) && allDone;
        }
    }
    for (const KeptEntry &entry : content.putBack) {
        allDone = putBackOwed(entry, folder) && allDone;
    }
    removeHolderFolders(holders, folder);
    return allDone;
}

// Which entry of the user's an unfinished run moved out of a name, and
// whether it is back. Put back (by the run's rollback or by a recovery
// that ended before its journal did), the entry under the name is the
// user's again: removing the run's file or restoring the run's record
// there a second time would take it.
class MovedAside
{
public:
    explicit MovedAside(const QVector<KeptEntry> &kept)
        : m_kept(kept)
    {
        for (int i = 0; i < kept.size(); ++i) {
            // Only moves: a copy leaves the file where it was.
            if (!kept.at(i).original.isEmpty() && kept.at(i).kind != Copied) {
                m_byPath[QDir::cleanPath(kept.at(i).original)].append(i);
            }
        }
    }

    // Whether path holds what was moved out of it before the record seq
    // (the last such move): what it was moved to is no longer there.
    bool isBack(const QString &path, int seq) const
    {
        const auto found = m_byPath.constFind(QDir::cleanPath(path));
        if (found == m_byPath.cend()) {
            return false;
        }
        for (auto it = found->crbegin(); it != found->crend(); ++it) {
            const KeptEntry &entry = m_kept.at(*it);
            if (entry.seq < seq) {
                return !XoUpdater::entryExists(entry.keptAside);
            }
        }
        return false;
    }

private:
    const QVector<KeptEntry> &m_kept;
    QHash<QString, QVector<int>> m_byPath;
};

// Gives a kept file its content back, or removes it when there was none.
// Only a file below folder, never through a link on its way; a folder in its
// place stays. False, with the reason, when it cannot be done.
bool restoreFile(const SavedFile &saved, const QString &folder, const MovedAside &moved, bool *changed,
                 QString *reason)
{
    if (!XoUpdater::isInside(saved.path, folder) || !XoUpdater::isRealParentInside(saved.path, folder)) {
        *reason = QStringLiteral("it is not inside %1").arg(folder);
        return false;
    }
    const QFileInfo there(saved.path);
    if (there.isDir() && !there.isSymLink()) {
        *reason = QStringLiteral("a folder is there");
        return false;
    }
    if (!saved.existed) {
        if (!XoUpdater::entryExists(saved.path) || moved.isBack(saved.path, saved.seq)) {
            return true;
        }
        *changed = true;
        return Vantle::TargetFileSystem::removeEntry(saved.path, reason);
    }
    if (!there.isSymLink() && there.isFile()) {
        QFile file(saved.path);
        if (file.open(QIODevice::ReadOnly) && file.readAll() == saved.content) {
            return true;
        }
    }
    *changed = true;
    // Through the one name the runs' writers clear and name as well.
    return Vantle::saveFileThrough(saved.path, saved.path + QLatin1String(".new"), saved.content, reason);
}

// Whether the journal at path can name entries outside its folder for
// removal: a journal is a file that whoever may write the installation's
// folder may write, and the recovery runs at the start of a later run too,
// maybe one with more rights. Trusted when this user wrote it, or root in a
// place that is root's alone, and no one else may write it; a process of
// root's trusts only the latter.
bool journalTrustedOutside(const QString &path)
{
    struct stat status;
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISREG(status.st_mode) ||
        (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return false;
    }
    const uid_t self = ::geteuid();
    if (status.st_uid == self && self != 0) {
        return true;
    }
    return status.st_uid == 0 && RootsOwn::isRootsOwnPlace(path);
}

// Removes the entry at path that a run made outside the journal's folder
// (a new file in the home, a desktop entry): in this process alone, never
// through the privileged server, and only what the run can have made: a
// file, a link itself or an empty folder of this user's, whose status
// changed last after the batch was named (namedAt), in its folder as
// written, with no link on the way. Root works only where every folder on
// the way is root's alone. What stays is named in a warning; a folder that
// holds what is not the run's stays with it, silently, as below the target.
// Whether path names one entry by a plain absolute path, cleaned as written,
// with name its last part.
bool isPlainAbsolutePath(const QString &path, QByteArray *name)
{
    *name = QFile::encodeName(QFileInfo(path).fileName());
    return QDir::isAbsolutePath(path) && QDir::cleanPath(path) == path && !name->isEmpty() && *name != "." &&
           *name != "..";
}

// Opens the folder parent as written, following no link on its way: the
// folder opened is the one named. -1 with the reason otherwise, an empty
// one when it is not there.
int openFolderAsWritten(const QString &parent, QString *reason)
{
    const int folder = ::open(QFile::encodeName(parent).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) {
        const int failure = errno;
        *reason = failure == ELOOP || failure == ENOTDIR ? QStringLiteral("a link is on its way")
                  : failure == ENOENT                    ? QString()
                                                         : osErrorText(failure);
        return -1;
    }
    char opened[PATH_MAX];
    const QByteArray fdLink = QByteArrayLiteral("/proc/self/fd/") + QByteArray::number(folder);
    const ssize_t length = ::readlink(fdLink.constData(), opened, sizeof opened);
    if (length <= 0 || size_t(length) >= sizeof opened ||
        QFile::decodeName(QByteArray(opened, int(length))) != parent) {
        ::close(folder);
        *reason = QStringLiteral("a link is on its way");
        return -1;
    }
    return folder;
}

void removeCreatedOutside(const QString &path, qint64 namedAt, bool trusted)
{
    const auto leave = [&path](const QString &reason) {
        qWarning().noquote() << QStringLiteral("Not removing %1, made by a run that ended: %2").arg(path, reason);
    };
    if (!trusted) {
        leave(QStringLiteral("the journal that names it may be another user's"));
        return;
    }
    const QString parent = QFileInfo(path).absolutePath();
    QByteArray name;
    if (!isPlainAbsolutePath(path, &name)) {
        leave(QStringLiteral("it is no plain path"));
        return;
    }
    const uid_t self = ::geteuid();
    if (self == 0 && !RootsOwn::isRootsOwnFolder(parent)) {
        leave(QStringLiteral("a folder on its way is not root's alone"));
        return;
    }
    QString why;
    const int folder = openFolderAsWritten(parent, &why);
    if (folder < 0) {
        if (!why.isEmpty()) {
            leave(why);
        }
        return;
    }
    const auto closeFolder = qScopeGuard([folder] { ::close(folder); });
    struct stat status;
    if (::fstatat(folder, name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) {
            leave(osErrorText(errno));
        }
        return;
    }
    const bool isFolder = S_ISDIR(status.st_mode);
    if (!isFolder && !S_ISREG(status.st_mode) && !S_ISLNK(status.st_mode)) {
        leave(QStringLiteral("it is no file, link or folder"));
    } else if (status.st_uid != self) {
        leave(QStringLiteral("it belongs to another user"));
    } else if (qint64(status.st_ctim.tv_sec) < namedAt / 1000 - createdTimeSlackSeconds) {
        leave(QStringLiteral("it was there before the run"));
    } else if (::unlinkat(folder, name.constData(), isFolder ? AT_REMOVEDIR : 0) != 0 &&
               !(isFolder && (errno == ENOTEMPTY || errno == EEXIST))) {
        leave(osErrorText(errno));
    }
}

// Whether the destination of a move, with status (or the errno of the
// look at it, statError), holds what the run moved there: a file or a link
// itself, whose status changed last after the move was named, the very
// entry where the record knows it. False otherwise, with the reason when
// there is one to tell: nothing there, or another entry (the moved one is
// back already, or moved on), is none.
bool holdsMovedEntry(int statError, const struct stat &status, const MovedEntry &entry, QString *reason)
{
    reason->clear();
    if (statError != 0) {
        if (statError != ENOENT) {
            *reason = osErrorText(statError);
        }
        return false;
    }
    if (entry.inode != 0 && (quint64(status.st_dev) != entry.device || quint64(status.st_ino) != entry.inode)) {
        return false;
    }
    if (!S_ISREG(status.st_mode) && !S_ISLNK(status.st_mode)) {
        *reason = QStringLiteral("it is no file or link");
    } else if (qint64(status.st_ctim.tv_sec) < entry.time / 1000 - createdTimeSlackSeconds) {
        *reason = QStringLiteral("it was there before the run moved it");
    }
    return reason->isEmpty();
}

// Moves back, outside the journal's folder, what the run moved: in this
// process alone, never through the privileged server, with both folders
// opened as written (no link on the way), only this user's entry, only
// when the journal is trusted, and as root only where every folder on both
// paths is root's alone. One rename that replaces nothing. False with the
// reason when it stays; *stays tells whether the moved entry is still at
// the destination.
bool moveBackOutside(const MovedEntry &entry, bool trusted, bool *stays, QString *reason)
{
    *stays = false;
    QByteArray sourceName;
    QByteArray destinationName;
    if (!isPlainAbsolutePath(entry.source, &sourceName) || !isPlainAbsolutePath(entry.destination, &destinationName)) {
        *reason = QStringLiteral("it is no plain path");
        return false;
    }
    const QString sourceParent = QFileInfo(entry.source).absolutePath();
    const QString destinationParent = QFileInfo(entry.destination).absolutePath();
    QString why;
    const int from = openFolderAsWritten(destinationParent, &why);
    if (from < 0) {
        *reason = why;
        return why.isEmpty();
    }
    const auto closeFrom = qScopeGuard([from] { ::close(from); });
    struct stat status;
    const int statError = ::fstatat(from, destinationName.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0 ? errno : 0;
    if (!holdsMovedEntry(statError, status, entry, reason)) {
        return reason->isEmpty();
    }
    *stays = true;
    const uid_t self = ::geteuid();
    if (!trusted) {
        *reason = QStringLiteral("the journal that names it may be another user's");
    } else if (status.st_uid != self) {
        *reason = QStringLiteral("it belongs to another user");
    } else if (self == 0 &&
               (!RootsOwn::isRootsOwnFolder(sourceParent) || !RootsOwn::isRootsOwnFolder(destinationParent))) {
        *reason = QStringLiteral("a folder on its way is not root's alone");
    }
    if (!reason->isEmpty()) {
        return false;
    }
    const int to = openFolderAsWritten(sourceParent, &why);
    if (to < 0) {
        *reason = why.isEmpty() ? QStringLiteral("its first folder is gone") : why;
        return false;
    }
    const auto closeTo = qScopeGuard([to] { ::close(to); });
    if (::renameat2(from, destinationName.constData(), to, sourceName.constData(), RENAME_NOREPLACE) != 0) {
        *reason = errno == EEXIST ? QStringLiteral("something stands at its first name") : osErrorText(errno);
        return false;
    }
    *stays = false;
    ::fsync(to);
    return true;
}

// Moves back below the journal's folder what the run moved there, by the
// rules of the target's files: both real folders inside it, and one rename
// that replaces nothing.
bool moveBackInside(const MovedEntry &entry, const QString &folder, bool *stays, QString *reason)
{
    *stays = false;
    struct stat status;
    const int statError = ::lstat(QFile::encodeName(entry.destination).constData(), &status) != 0 ? errno : 0;
    if (!holdsMovedEntry(statError, status, entry, reason)) {
        return reason->isEmpty();
    }
    *stays = true;
    if (!XoUpdater::isRealParentInside(entry.destination, folder)) {
        *reason = QStringLiteral("its real folder is not inside %1").arg(folder);
    } else if (XoUpdater::entryExists(entry.source)) {
        *reason = QStringLiteral("something stands at its first name");
    } else if (!makeParents(entry.source, folder)) {
        *reason = QStringLiteral("its first folder cannot be made below %1").arg(folder);
    } else if (!Vantle::TargetFileSystem::renameNoReplace(entry.destination, entry.source, reason)) {
        *reason = reason->isEmpty() ? QStringLiteral("it cannot be moved") : *reason;
    }
    if (!reason->isEmpty()) {
        return false;
    }
    *stays = false;
    Vantle::TargetFileSystem::syncToDisk(QFileInfo(entry.source).absolutePath());
    return true;
}

// Moves an entry the run moved back to its first name. False when what the
// run moved is still at the destination: it stays there, named in a
// warning, and an entry of the user's kept aside from that name is not put
// back over it.
bool moveBack(const MovedEntry &entry, const QString &folder, bool trustedOutside)
{
    const bool inside = XoUpdater::isInside(entry.source, folder) && XoUpdater::isInside(entry.destination, folder);
    bool stays = false;
    QString reason;
    if (inside ? moveBackInside(entry, folder, &stays, &reason)
               : moveBackOutside(entry, trustedOutside, &stays, &reason)) {
        return true;
    }
    if (!reason.isEmpty()) {
        qWarning().noquote() << QStringLiteral("Could not move %1 back to %2, moved by a run that ended: %3")
                                    .arg(entry.destination, entry.source, reason);
    }
    return !stays;
}

// Removes what the run had created of a batch it named, newest first: a
// file or a link itself, and a folder once it is empty. Only below folder,
// never through a link on the way, and only what the run can have made:
// an entry whose status changed last before the batch was named was there
// before (it was no file of the run's, or the run never got to it), and
// one that the run had moved the user's entry out of the way of is left
// once that entry is back. What the run made outside folder goes as
// removeCreatedOutside() says, when the journal is trusted for it. What
// cannot be removed is named in a warning.
void removeCreated(const CreatedBatch &batch, const QString &folder, const MovedAside &moved, bool trustedOutside)
{
    QStringList folders;
    QStringList outsideFolders;
    for (auto it = batch.paths.crbegin(); it != batch.paths.crend(); ++it) {
        const QString &path = *it;
        struct stat status;
        if (::lstat(QFile::encodeName(path).constData(), &status) != 0 || moved.isBack(path, batch.seq)) {
            continue;
        }
        if (!XoUpdater::isInside(path, folder)) {
            if (S_ISDIR(status.st_mode)) {
                outsideFolders.append(path);
            } else {
                removeCreatedOutside(path, batch.time, trustedOutside);
            }
            continue;
        }
        if (!XoUpdater::isInside(path, folder) || !XoUpdater::isRealParentInside(path, folder)) {
            qWarning().noquote() << QStringLiteral("Not removing %1: its real folder is not inside %2.")
                                        .arg(path, folder);
            continue;
        }
        if (qint64(status.st_ctim.tv_sec) < batch.time / 1000 - createdTimeSlackSeconds) {
            qWarning().noquote() << QStringLiteral("Not removing %1: it was there before the run that ended.")
                                        .arg(path);
            continue;
        }
        if (S_ISDIR(status.st_mode)) {
            folders.append(path);
            continue;
        }
        if (!S_ISREG(status.st_mode) && !S_ISLNK(status.st_mode)) {
            continue;
        }
        QString reason;
        if (!Vantle::TargetFileSystem::removeEntry(path, &reason)) {
            qWarning().noquote() << QStringLiteral("Could not remove %1, left by a run that ended: %2")
                                        .arg(path, reason);
        }
    }
    // Deepest first: a folder's own folders go before it.
    const auto deepestFirst = [](const QString &a, const QString &b) {
        return a.count(QLatin1Char('/')) > b.count(QLatin1Char('/'));
    };
    std::stable_sort(folders.begin(), folders.end(), deepestFirst);
    for (const QString &path : qAsConst(folders)) {
        QString ignored;
        // One that holds what is not the run's stays, with it.
        Vantle::TargetFileSystem::removeFolder(path, &ignored);
    }
    std::stable_sort(outsideFolders.begin(), outsideFolders.end(), deepestFirst);
    for (const QString &path : qAsConst(outsideFolders)) {
        removeCreatedOutside(path, batch.time, trustedOutside);
    }
}

// Undoes what a run that did not succeed did, newest record first: files
// it created go, the content of the files it kept comes back, and every
// entry it moved aside goes back to its place (the folders on its way made
// again), then the folders made to hold them go. Each step leaves alone what
// an earlier rollback of the same run already put back, so that it can be
// done again after a kill at any point. False when a kept entry or a kept
// file could not be put back.
bool rollBackRun(const Content &content, const QString &folder, bool *filesRestored)
{
    const MovedAside moved(content.kept);
    // (record, what it is, its index in its list), newest record first.
    enum Step { SavedStep, CreatedStep, KeptStep, MovedStep };
    QVector<std::tuple<int, Step, int>> steps;
    steps.reserve(content.kept.size() + content.saved.size() + content.created.size());
    for (int i = 0; i < content.kept.size(); ++i) {
        steps.append(std::make_tuple(content.kept.at(i).seq, KeptStep, i));
    }
    for (int i = 0; i < content.saved.size(); ++i) {
        steps.append(std::make_tuple(content.saved.at(i).seq, SavedStep, i));
    }
    for (int i = 0; i < content.created.size(); ++i) {
        steps.append(std::make_tuple(content.created.at(i).seq, CreatedStep, i));
    }
    for (int i = 0; i < content.moved.size(); ++i) {
        steps.append(std::make_tuple(content.moved.at(i).seq, MovedStep, i));
    }
    std::sort(steps.begin(), steps.end(), [](const auto &a, const auto &b) { return std::get<0>(a) > std::get<0>(b); });

    bool allDone = true;
    QStringList holders;
    const QSet<QString> owed = putBackNames(content);
    // The destinations that still hold what the run moved there.
    QSet<QString> movedStays;
    for (const auto &step : qAsConst(steps)) {
        const int index = std::get<2>(step);
        switch (std::get<1>(step)) {
        case SavedStep: {
            const SavedFile &saved = content.saved.at(index);
            QString reason;
            if (!restoreFile(saved, folder, moved, filesRestored, &reason)) {
                qWarning().noquote() << QStringLiteral("Could not put back what %1 held before the run: %2")
                                            .arg(saved.path, reason);
                allDone = false;
            }
            break;
        }
        case CreatedStep:
            removeCreated(content.created.at(index), folder, moved, content.trustedOutside);
            break;
        case MovedStep: {
            const MovedEntry &entry = content.moved.at(index);
            if (!moveBack(entry, folder, content.trustedOutside)) {
                movedStays.insert(QDir::cleanPath(entry.destination));
            }
            break;
        }
        case KeptStep: {
            const KeptEntry &entry = content.kept.at(index);
            if (entry.original.isEmpty()) {
                holders.append(entry.keptAside);
            } else if (owed.contains(QDir::cleanPath(entry.keptAside)) ||
                       movedStays.contains(QDir::cleanPath(entry.original))) {
                // What stands at its name is not the run's to replace.
                allDone = putBackOwed(entry, folder) && allDone;
            } else {
                allDone = handleKeptEntry(entry, false, folder) && allDone;
            }
            break;
        }
        }
    }
    removeHolderFolders(holders, folder);
    return allDone;
}

} // namespace

bool KeptAsideJournal::begin(const QString &path, QString *error)
{
    const QMutexLocker locker(&journalMutex);
    journalPath.clear();
    committedDataFile.clear();
    committedDigest.clear();
    owedRenames.clear();
    owedPutBacks.clear();
    QString reason;
    if (XoUpdater::entryExists(path)) {
        // Replaced, it would leave what it names hidden for good.
        const Recovery earlier = recover(path);
        if (earlier.pending) {
            *error = QObject::tr("Cannot start while the journal %1 of an earlier run is not carried out: %2")
                         .arg(path, earlier.reason);
            return false;
        }
        // What is left is no journal: it names nothing kept aside.
        if (XoUpdater::entryExists(path) && !Vantle::TargetFileSystem::removeEntry(path, &reason)) {
            *error = QObject::tr("Cannot replace the journal %1: %2").arg(path, reason);
            return false;
        }
    }
    RecordWriter header;
    header << magic << qint64(::getpid()) << Platform::processStartMark(int(::getpid()));
    if (!Vantle::TargetFileSystem::appendToFile(path, header.bytes(), true, &reason)) {
        // Made a moment ago: whatever part of it exists is this write's, and
        // a file that is no journal would be complained about at every start.
        QString ignored;
        if (XoUpdater::entryExists(path) && !Vantle::TargetFileSystem::removeEntry(path, &ignored)) {
            qWarning().noquote() << QStringLiteral("Could not remove the unwritten journal %1: %2").arg(path, ignored);
        }
        *error = QObject::tr("Cannot write the journal %1: %2").arg(path, reason);
        return false;
    }
    journalPath = path;
    return true;
}

bool KeptAsideJournal::keepFile(const QString &file, QString *error)
{
    const QMutexLocker locker(&journalMutex);
    if (journalPath.isEmpty()) {
        return true;
    }
    const QString folder = QFileInfo(journalPath).absolutePath();
    const QString path = QFileInfo(file).absoluteFilePath();
    const QFileInfo info(path);
    const bool exists = XoUpdater::entryExists(path);
    if (!XoUpdater::isInside(path, folder) || !XoUpdater::isRealParentInside(path, folder)) {
        *error = QObject::tr("Cannot keep %1 in the journal: it is not inside %2.").arg(path, folder);
        return false;
    }
    if (exists && (info.isSymLink() || !info.isFile())) {
        *error = QObject::tr("Cannot keep %1 in the journal: it is no file.").arg(path);
        return false;
    }
    QByteArray content;
    if (exists) {
        QFile kept(path);
        if (!kept.open(QIODevice::ReadOnly)) {
            *error = QObject::tr("Cannot read %1: %2").arg(path, kept.errorString());
            return false;
        }
        content = kept.readAll();
        if (kept.error() != QFileDevice::NoError) {
            *error = QObject::tr("Cannot read %1: %2").arg(path, kept.errorString());
            return false;
        }
    }
    RecordWriter record;
    record << quint8(Saved) << path << exists << content;
    QString reason;
    if (!append(record.bytes(), &reason)) {
        *error = QObject::tr("Cannot write the journal %1: %2").arg(journalPath, reason);
        return false;
    }
    return true;
}

bool KeptAsideJournal::commit(const QString &newDataFile, const QString &dataFile,
                              const QVector<QPair<QString, QString>> &renamedAfter, QString *error)
{
    const QMutexLocker locker(&journalMutex);
    if (journalPath.isEmpty()) {
        return true;
    }
    QString reason;
    const QByteArray digest = digestOf(newDataFile, &reason);
    if (digest.isEmpty()) {
        *error = QObject::tr("Cannot read %1: %2").arg(newDataFile, reason);
        return false;
    }
    // One record: cut short, it names no data file, and the run is not done.
    RecordWriter record;
    record << quint8(Committed) << QFileInfo(dataFile).absoluteFilePath() << digest;
    for (const auto &rename : renamedAfter) {
        const QByteArray fileDigest = digestOf(rename.first, &reason);
        if (fileDigest.isEmpty()) {
            *error = QObject::tr("Cannot read %1: %2").arg(rename.first, reason);
            return false;
        }
        record << quint8(Owed) << QFileInfo(rename.first).absoluteFilePath()
               << QFileInfo(rename.second).absoluteFilePath() << fileDigest;
    }
    if (!append(record.bytes(), &reason)) {
        *error = QObject::tr("Cannot write the journal %1: %2").arg(journalPath, reason);
        return false;
    }
    committedDataFile = QFileInfo(dataFile).absoluteFilePath();
    committedDigest = digest;
    owedRenames = renamedAfter;
    return true;
}

bool KeptAsideJournal::recordCreated(const QStringList &paths, QString *error)
{
    const QMutexLocker locker(&journalMutex);
    if (journalPath.isEmpty() || paths.isEmpty()) {
        return true;
    }
    QStringList named;
    named.reserve(paths.size());
    for (const QString &path : paths) {
        const QString absolute = QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QFileInfo(path).absoluteFilePath());
        struct stat status;
        // Only a name that is free for certain: one that cannot be looked at
        // may hold what is not the run's.
        if (::lstat(QFile::encodeName(absolute).constData(), &status) != 0 && errno == ENOENT) {
            named.append(absolute);
        }
    }
    if (named.isEmpty()) {
        return true;
    }
    RecordWriter record;
    record << quint8(Kept) << QString() << encodeTagged(createdTag, QDateTime::currentMSecsSinceEpoch(), named);
    QString reason;
    if (!append(record.bytes(), &reason)) {
        *error = QObject::tr("Cannot write the journal %1: %2").arg(journalPath, reason);
        return false;
    }
    return true;
}

bool KeptAsideJournal::recordMoved(const QString &source, const QString &destination, QString *error)
{
    const QMutexLocker locker(&journalMutex);
    if (journalPath.isEmpty()) {
        return true;
    }
    const auto absolute = [](const QString &path) {
        return QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QFileInfo(path).absoluteFilePath());
    };
    const QString from = absolute(source);
    // Which entry moves: the recovery moves back that one alone.
    struct stat status;
    quint64 device = 0;
    quint64 inode = 0;
    if (::lstat(QFile::encodeName(from).constData(), &status) == 0) {
        device = quint64(status.st_dev);
        inode = quint64(status.st_ino);
    }
    RecordWriter record;
    record << quint8(Kept) << QString()
           << encodeTagged(movedTag, QDateTime::currentMSecsSinceEpoch(), from, absolute(destination), device, inode);
    QString reason;
    if (!append(record.bytes(), &reason)) {
        *error = QObject::tr("Cannot write the journal %1: %2").arg(journalPath, reason);
        return false;
    }
    return true;
}

bool KeptAsideJournal::recordCreatedPath(const QString &path, QString *error)
{
    QStringList chain;
    for (QString folder = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
         !folder.isEmpty() && folder != QDir::rootPath(); folder = QFileInfo(folder).absolutePath()) {
        chain.prepend(folder);
    }
    return recordCreated(chain, error);
}

bool KeptAsideJournal::record(const QString &original, const QString &keptAside, QString *error)
{
    return recordAll({qMakePair(original, keptAside)}, error);
}

bool KeptAsideJournal::setAside(const QString &path, QString *setAsidePath, QString *error)
{
    const QString base = QFileInfo(path).absoluteFilePath() + setAsideSuffix;
    for (int i = 0;; ++i) {
        *setAsidePath = i == 0 ? base : base + QLatin1Char('.') + QString::number(i);
        if (XoUpdater::entryExists(*setAsidePath)) {
            continue;
        }
        {
            const QMutexLocker locker(&journalMutex);
            if (!journalPath.isEmpty()) {
                RecordWriter record;
                record << quint8(SetAside) << QFileInfo(path).absoluteFilePath() << *setAsidePath;
                QString reason;
                if (!append(record.bytes(), &reason)) {
                    *error = QObject::tr("Cannot write the journal %1: %2").arg(journalPath, reason);
                    return false;
                }
            }
        }
        if (Vantle::TargetFileSystem::renameNoReplace(path, *setAsidePath, error)) {
            return true;
        }
        if (!XoUpdater::entryExists(*setAsidePath)) {
            return false;
        }
    }
}

namespace {

// Appends a record of the kind for each (original, kept) entry, all in one
// write; true when no journal is open.
bool appendEntries(Kind kind, const QVector<QPair<QString, QString>> &entries, QString *error)
{
    const QMutexLocker locker(&journalMutex);
    if (journalPath.isEmpty() || entries.isEmpty()) {
        return true;
    }
    // Records one after the other, as appended one by one: a write cut
    // short leaves the whole ones before it, and none of their moves has
    // happened yet.
    RecordWriter records;
    for (const auto &entry : entries) {
        records << quint8(kind) << (entry.first.isEmpty() ? QString() : QFileInfo(entry.first).absoluteFilePath())
                << QFileInfo(entry.second).absoluteFilePath();
    }
    QString reason;
    if (!append(records.bytes(), &reason)) {
        if (error) {
            *error = QObject::tr("Cannot write the journal %1: %2").arg(journalPath, reason);
        }
        return false;
    }
    return true;
}

} // namespace

bool KeptAsideJournal::recordAll(const QVector<QPair<QString, QString>> &entries, QString *error)
{
    return appendEntries(Kept, entries, error);
}

bool KeptAsideJournal::copyAside(const QString &path, TargetFileSystem::LinkCopy links, Lifetime lifetime,
                                 QString *backup, QString *error)
{
    const Kind kind = lifetime == Lifetime::UntilSuccess ? Kept : Copied;
    const QString base = path + (kind == Kept ? keptSuffix : copiedSuffix);
    for (int i = -1;; ++i) {
        *backup = i < 0 ? base : base + QLatin1Char('.') + QString::number(i);
        if (XoUpdater::entryExists(*backup) || XoUpdater::entryExists(*backup + partSuffix)) {
            continue;
        }
        // Named before it is made: a run killed once the copy has its name
        // leaves the next start a journal that names it.
        if (!appendEntries(kind, {qMakePair(path, *backup)}, error)) {
            return false;
        }
        QString reason;
        if (TargetFileSystem::makeBackupAs(path, *backup, links, &reason)) {
            return true;
        }
        // Taken meanwhile: the next name.
        if (!XoUpdater::entryExists(*backup)) {
            *error = reason;
            return false;
        }
    }
}

bool KeptAsideJournal::moveAside(const QString &path, QString *keptAside, QString *error)
{
    for (;;) {
        *keptAside = ExtractArchiveOperation::Callback::generateBackupName(path);
        if (!record(path, *keptAside, error)) {
            return false;
        }
        if (Vantle::TargetFileSystem::renameNoReplace(path, *keptAside, error)) {
            return true;
        }
        if (!XoUpdater::entryExists(*keptAside)) {
            return false;
        }
    }
}

bool KeptAsideJournal::keepUntilPutBack(const QString &original, const QString &keptAside, QString *error)
{
    const QString originalPath = QFileInfo(original).absoluteFilePath();
    const QString keptPath = QFileInfo(keptAside).absoluteFilePath();
    qWarning().noquote() << QStringLiteral("Keeping %1 under this name: it could not go back to %2.")
                                .arg(keptPath, originalPath);
    const QMutexLocker locker(&journalMutex);
    if (journalPath.isEmpty()) {
        *error = QObject::tr("No journal names %1 for a later start.").arg(keptPath);
        return false;
    }
    RecordWriter record;
    record << quint8(Kept) << QString() << encodeTagged(putBackTag, originalPath, keptPath);
    QString reason;
    if (!append(record.bytes(), &reason)) {
        *error = QObject::tr("Cannot write the journal %1: %2").arg(journalPath, reason);
        return false;
    }
    owedPutBacks.append(qMakePair(originalPath, keptPath));
    return true;
}

bool KeptAsideJournal::isOpen()
{
    const QMutexLocker locker(&journalMutex);
    return !journalPath.isEmpty();
}

void KeptAsideJournal::markSucceeded()
{
    const QMutexLocker locker(&journalMutex);
    if (journalPath.isEmpty()) {
        return;
    }
    RecordWriter record;
    record << quint8(Succeeded);
    QString reason;
    if (!append(record.bytes(), &reason)) {
        qWarning().noquote() << QStringLiteral("Could not mark the journal %1: %2").arg(journalPath, reason);
    }
}

void KeptAsideJournal::markRolledBack()
{
    const QMutexLocker locker(&journalMutex);
    if (journalPath.isEmpty()) {
        return;
    }
    RecordWriter record;
    record << quint8(Kept) << QString() << rolledBackTag;
    QString reason;
    if (!append(record.bytes(), &reason)) {
        qWarning().noquote() << QStringLiteral("Could not mark the journal %1: %2").arg(journalPath, reason);
    }
}

void KeptAsideJournal::end()
{
    const QMutexLocker locker(&journalMutex);
    if (journalPath.isEmpty()) {
        return;
    }
    QString reason;
    const bool owedLeft =
        std::any_of(owedRenames.cbegin(), owedRenames.cend(),
                    [](const QPair<QString, QString> &file) { return XoUpdater::entryExists(file.first); });
    if (owedLeft && !committedDataFile.isEmpty() && digestOf(committedDataFile, &reason) == committedDigest) {
        // The run has succeeded with a file not yet in its place: the next
        // start puts it there.
        qWarning().noquote() << QStringLiteral("Keeping the journal %1: a file of the run is not in its place yet.")
                                    .arg(journalPath);
        journalPath.clear();
        return;
    }
    const auto unreturned =
        std::find_if(owedPutBacks.cbegin(), owedPutBacks.cend(),
                     [](const QPair<QString, QString> &entry) { return XoUpdater::entryExists(entry.second); });
    if (unreturned != owedPutBacks.cend()) {
        // The only name left for what could not go back.
        qWarning().noquote() << QStringLiteral("Keeping the journal %1: %2 could not go back to %3; a later start "
                                               "puts it back.")
                                    .arg(journalPath, unreturned->second, unreturned->first);
        journalPath.clear();
        owedPutBacks.clear();
        return;
    }
    owedPutBacks.clear();
    if (!Vantle::TargetFileSystem::removeEntry(journalPath, &reason)) {
        qWarning().noquote() << QStringLiteral("Could not remove the journal %1: %2").arg(journalPath, reason);
    }
    journalPath.clear();
}

KeptAsideJournal::Recovery KeptAsideJournal::recover(const QString &path)
{
    Recovery result;
    if (QFileInfo(path).isSymLink() || !QFileInfo(path).isFile()) {
        return result;
    }
    const auto pending = [&result](const QString &reason) {
        result.pending = true;
        result.reason = reason;
        return result;
    };

    Content content;
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            qWarning().noquote() << QStringLiteral("Cannot read the journal %1: %2").arg(path, file.errorString());
            return pending(file.errorString());
        }
        if (!readJournal(&file, &content)) {
            qWarning().noquote() << QStringLiteral("Not using %1: it is no journal of kept-aside files.").arg(path);
            return result;
        }
    }
    content.trustedOutside = journalTrustedOutside(path);
    if (ownerRuns(content.owner, content.ownerStart)) {
        // Its run still goes and will clean up itself.
        return pending(QObject::tr("the run of process %1 that writes it still goes").arg(content.owner));
    }

    // Killed between its commit and its end: the data file tells whether the
    // new state had taken its place.
    const QString folder = QFileInfo(path).absolutePath();
    bool succeeded = content.succeeded;
    if (!succeeded) {
        QString reason;
        if (!dataFileCommitted(content, path, folder, &succeeded, &reason)) {
            return pending(reason);
        }
    }
    qDebug().noquote() << QStringLiteral("A run that ended before it was done left %1 kept-aside entries; %2.")
                              .arg(content.kept.size())
                              .arg(succeeded ? QStringLiteral("it had succeeded, they go")
                                             : QStringLiteral("they go back"));

    bool allDone = true;
    if (succeeded) {
        allDone = rollForward(content.owed, folder, &result.rolledForward);
        allDone = dropKeptEntries(content, folder) && allDone;
    } else {
        allDone = rollBackRun(content, folder, &result.filesRestored);
    }
    if (!allDone) {
        // What did not come back stays named for the next start.
        return pending(QObject::tr("not all that it names could be put back"));
    }
    QString reason;
    if (!Vantle::TargetFileSystem::removeEntry(path, &reason)) {
        qWarning().noquote() << QStringLiteral("Could not remove the journal %1: %2").arg(path, reason);
        return pending(reason);
    }
    return result;
}

} // namespace Vantle
