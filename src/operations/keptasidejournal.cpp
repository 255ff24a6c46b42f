#include "operations/keptasidejournal.h"
#include "operations/keptasidejournal_p.h"

#include "foundation/entryidentity.h"
#include "operations/extractarchiveoperation.h"
#include "operations/extractarchiveoperation_p.h"
#include "operations/journalformat.h"
#include "operations/operationpaths.h"
#include "platform/oserror.h"
#include "platform/processes.h"
#include "server/atomicsave.h"
#include "server/targetfilesystem.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QVector>

#include <algorithm>

#include <cerrno>
#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace Vantle {

using namespace KeptAsideJournalPrivate;
using JournalFormat::Record;
using JournalFormat::RecordType;

namespace {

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
// What the open journal names as kept aside until its run ends, by the kept
// name: the entry as it was moved or made there.
QHash<QString, EntryIdentity> keptUntilEnd;

// Appends records and hands them to the disk at once: a process killed, or
// a machine that loses its power, right after still leaves them in the
// file. The journal's mutex is held.
bool append(const QByteArray &records, QString *error)
{
    QString reason;
    if (Vantle::TargetFileSystem::appendToFile(journalPath, records, false, &reason)) {
        return true;
    }
    if (error) {
        *error = QObject::tr("Cannot write the journal %1: %2").arg(journalPath, reason);
    }
    return false;
}

// Appends records as append() does, without handing them to the disk: a
// process killed right after still leaves them in the file, and the next
// record that append() writes takes them to the disk with it. A journal
// the privileged server writes is appended by it in one call, without its
// sync as well. The journal's mutex is held.
bool appendUnsynced(const QByteArray &records, QString *error)
{
    if (Vantle::TargetFileSystem::isServed(journalPath)) {
        QString reason;
        if (Vantle::TargetFileSystem::appendWithoutSync(journalPath, records, &reason)) {
            return true;
        }
        if (error) {
            *error = QObject::tr("Cannot write the journal %1: %2").arg(journalPath, reason);
        }
        return false;
    }
    const auto failed = [error](int failure) {
        if (error) {
            *error = QObject::tr("Cannot write the journal %1: %2")
                         .arg(journalPath, osErrorText(failure));
        }
        return false;
    };
    const int fd = ::open(QFile::encodeName(journalPath).constData(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return failed(errno);
    }
    struct stat status;
    if (::fstat(fd, &status) != 0) {
        const int failure = errno;
        ::close(fd);
        return failed(failure);
    }
    if (!S_ISREG(status.st_mode)) {
        ::close(fd);
        return failed(EINVAL);
    }
    for (qint64 written = 0; written < records.size();) {
        const ssize_t step = ::write(fd, records.constData() + written, size_t(records.size() - written));
        if (step < 0 && errno == EINTR) {
            continue;
        }
        if (step <= 0) {
            const int failure = step < 0 ? errno : ENOSPC;
            // A torn record is cut off again: the next one does not follow it.
            if (::ftruncate(fd, status.st_size) != 0) {
                qWarning().noquote() << QStringLiteral("Cannot cut the torn record off the journal %1").arg(journalPath);
            }
            ::close(fd);
            return failed(failure);
        }
        written += step;
    }
    if (::close(fd) != 0) {
        return failed(errno);
    }
    return true;
}

Record newRecord(RecordType type, const QString &path = QString(), const QString &other = QString())
{
    Record entry;
    entry.type = type;
    entry.path = path;
    entry.other = other;
    return entry;
}

QString absolute(const QString &path)
{
    return QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QFileInfo(path).absoluteFilePath());
}

// Appends a record of the type for each (original, kept) entry, all in one
// write; true when no journal is open. A Kept record of an entry about to
// be renamed names that entry as it is (a rename leaves it what it is), so
// that only the very entry counts as kept; identities, when given, are
// every record's own.
bool appendEntries(RecordType type, const QVector<QPair<QString, QString>> &entries, QString *error,
                   const QVector<EntryIdentity> &identities = {}, bool flag = false)
{
    const QMutexLocker locker(&journalMutex);
    if (journalPath.isEmpty() || entries.isEmpty()) {
        return true;
    }
    // Records one after the other, as appended one by one: a write cut
    // short leaves the whole ones before it, and none of their moves has
    // happened yet.
    QByteArray records;
    QVector<QPair<QString, EntryIdentity>> kept;
    for (const auto &entry : entries) {
        Record named = newRecord(type, entry.first.isEmpty() ? QString() : QFileInfo(entry.first).absoluteFilePath(),
                                 QFileInfo(entry.second).absoluteFilePath());
        named.identities = identities;
        named.flag = flag;
        if (type == RecordType::Kept && !named.path.isEmpty() && identities.isEmpty()) {
            named.identities = {EntryIdentity::of(named.path)};
            kept.append(qMakePair(absolute(named.other), named.identities.first()));
        }
        records += JournalFormat::encode(named);
    }
    if (!append(records, error)) {
        return false;
    }
    for (const auto &entry : qAsConst(kept)) {
        keptUntilEnd.insert(entry.first, entry.second);
    }
    return true;
}

// The file path leads to, as it is now; invalid when there is none.
EntryIdentity identityFollowing(const QString &path)
{
    struct stat status;
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) {
        return EntryIdentity();
    }
    return EntryIdentity::fromStatus(status);
}

// Names what the run left at paths, each taken by take, in one record; the
// identities taken go to taken too (may be null), also when no journal is
// open.
bool appendMade(const QStringList &paths, bool followed, QString *error, QVector<EntryIdentity> *taken = nullptr)
{
    if (paths.isEmpty()) {
        if (taken) {
            taken->clear();
        }
        return true;
    }
    Record made = newRecord(RecordType::Made);
    made.flag = followed;
    made.paths.reserve(paths.size());
    made.identities.reserve(paths.size());
    for (const QString &path : paths) {
        const QString name = absolute(path);
        made.paths.append(name);
        made.identities.append(followed ? identityFollowing(name) : EntryIdentity::of(name));
    }
    if (taken) {
        *taken = made.identities;
    }
    const QByteArray bytes = JournalFormat::encode(made);
    const QMutexLocker locker(&journalMutex);
    return journalPath.isEmpty() || append(bytes, error);
}

// A copy made for the rollback alone, named by its Kept record before it was
// made: what it is once made is named too, so that only that very copy
// counts as kept, here and for a start after a kill.
void noteKeptCopy(const QString &copy)
{
    QString reason;
    if (!appendMade({copy}, false, &reason)) {
        // Named already: a later start still finds it, by its name alone.
        qWarning().noquote() << reason;
    }
    const EntryIdentity made = EntryIdentity::of(copy);
    const QMutexLocker locker(&journalMutex);
    if (!journalPath.isEmpty()) {
        keptUntilEnd.insert(absolute(copy), made);
    }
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
    keptUntilEnd.clear();
    QString reason;
    if (XoUpdater::entryExists(path)) {
        // Replaced, it would leave what it names hidden for good.
        const Recovery earlier = recover(path);
        if (earlier.pending) {
            *error = QObject::tr("Cannot start while the journal %1 of an earlier run is not carried out: %2")
                         .arg(path, earlier.reason);
            return false;
        }
        // Carried out, it is gone; whatever took its name meanwhile is not
        // this run's to replace.
        if (XoUpdater::entryExists(path)) {
            *error = QObject::tr("Cannot start while %1 has the name of the run's journal: move it out of the way "
                                 "and start again")
                         .arg(path);
            return false;
        }
    }
    const QByteArray header = JournalFormat::encodeHeader(qint64(::getpid()), Platform::processStartMark(int(::getpid())));
    if (!Vantle::TargetFileSystem::appendToFile(path, header, true, &reason)) {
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
    Record saved = newRecord(RecordType::Saved, path);
    saved.flag = exists;
    saved.data = content;
    return append(JournalFormat::encode(saved), error);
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
    Record committed = newRecord(RecordType::Committed, QFileInfo(dataFile).absoluteFilePath());
    committed.data = digest;
    QByteArray records = JournalFormat::encode(committed);
    for (const auto &rename : renamedAfter) {
        const QByteArray fileDigest = digestOf(rename.first, &reason);
        if (fileDigest.isEmpty()) {
            *error = QObject::tr("Cannot read %1: %2").arg(rename.first, reason);
            return false;
        }
        Record owed = newRecord(RecordType::Owed, QFileInfo(rename.first).absoluteFilePath(),
                             QFileInfo(rename.second).absoluteFilePath());
        owed.data = fileDigest;
        records += JournalFormat::encode(owed);
    }
    if (!append(records, error)) {
        return false;
    }
    committedDataFile = QFileInfo(dataFile).absoluteFilePath();
    committedDigest = digest;
    owedRenames = renamedAfter;
    return true;
}

bool KeptAsideJournal::recordCreated(const QStringList &paths, QString *error, bool passing)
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
    Record created = newRecord(RecordType::Created);
    created.time = QDateTime::currentMSecsSinceEpoch();
    created.paths = named;
    created.flag = passing;
    return append(JournalFormat::encode(created), error);
}

bool KeptAsideJournal::recordMoved(const QString &source, const QString &destination, QString *error)
{
    const QMutexLocker locker(&journalMutex);
    if (journalPath.isEmpty()) {
        return true;
    }
    Record moved = newRecord(RecordType::Moved, absolute(source), absolute(destination));
    moved.time = QDateTime::currentMSecsSinceEpoch();
    // Which entry moves, as it is: the recovery moves back that one alone,
    // and only while it is unchanged.
    moved.identities = {EntryIdentity::of(moved.path)};
    return append(JournalFormat::encode(moved), error);
}

bool KeptAsideJournal::recordMade(const QStringList &paths, QString *error, QVector<EntryIdentity> *identities)
{
    return appendMade(paths, false, error, identities);
}

bool KeptAsideJournal::recordMaking(const QStringList &paths, const QVector<EntryIdentity> &made,
                                    const QVector<EntryIdentity> &finals, QString *error)
{
    if (paths.isEmpty()) {
        return true;
    }
    Record making = newRecord(RecordType::Making);
    making.paths.reserve(paths.size());
    making.identities.reserve(paths.size());
    for (int i = 0; i < paths.size(); ++i) {
        const QString name = absolute(paths.at(i));
        making.paths.append(name);
        making.identities.append(made.value(i));
        const EntryIdentity final = finals.value(i);
        if (final.isValid() && final != made.value(i)) {
            making.paths.append(name);
            making.identities.append(final);
        }
    }
    const QByteArray bytes = JournalFormat::encode(making);
    const QMutexLocker locker(&journalMutex);
    return journalPath.isEmpty() || appendUnsynced(bytes, error);
}

namespace {

// Makes the new, empty file at name (never through or over anything there,
// mode 0666 as the process's mask narrows it), named as made (with the
// identity finalOf gives for it, when valid) before it has its name where
// the file system can make a file without one, right after elsewhere.
// made gets the file made. With plain, a failure to make it is told by the
// system's reason alone, which the caller puts in its own words.
bool makeNamedFile(const QString &name, const std::function<EntryIdentity(const EntryIdentity &)> &finalOf,
                   EntryIdentity *made, bool plain, QString *error)
{
    if (!Vantle::TargetFileSystem::isServed(name)) {
        // Made without a name and named in the journal first: no moment
        // leaves a file at the name that the journal does not know.
        const int fd = ::open(QFile::encodeName(QFileInfo(name).absolutePath()).constData(),
                              O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (fd >= 0) {
            *made = EntryIdentity::ofDescriptor(fd);
            const QByteArray handle = "/proc/self/fd/" + QByteArray::number(fd);
            bool named = KeptAsideJournal::recordMaking({name}, {*made}, {finalOf(*made)}, error);
            // linkat(2) never replaces anything, nor follows a link at the
            // name: a name taken meanwhile fails, as O_EXCL would.
            if (named && ::linkat(AT_FDCWD, handle.constData(), AT_FDCWD, QFile::encodeName(name).constData(),
                                  AT_SYMLINK_FOLLOW) != 0) {
                *error = plain ? osErrorText(errno)
                               : QObject::tr("Cannot create %1: %2").arg(name, osErrorText(errno));
                named = false;
            }
            ::close(fd);
            return named;
        }
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            *error = plain ? osErrorText(errno) : QObject::tr("Cannot create %1 for output").arg(name);
            return false;
        }
    }
    // O_CREAT with O_EXCL: never through a link, never into what is there.
    QFile file(name);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        *error = plain ? file.errorString() : QObject::tr("Cannot create %1 for output").arg(name);
        return false;
    }
    // The very file made, also when its name is taken from it at once.
    *made = file.handle() >= 0 ? EntryIdentity::ofDescriptor(file.handle()) : EntryIdentity();
    file.close();
    if (file.error() != QFileDevice::NoError) {
        *error = QObject::tr("Cannot create %1: %2").arg(name, file.errorString());
        return false;
    }
    if (!made->isValid()) {
        *made = EntryIdentity::of(name);
    }
    return KeptAsideJournal::recordMaking({name}, {*made}, {finalOf(*made)}, error);
}

} // namespace

bool KeptAsideJournal::createFile(const QString &path, QString *error, qint64 finalSize, qint64 finalModifiedNs)
{
    const QString name = absolute(path);
    if (!recordCreated({name}, error)) {
        return false;
    }
    const auto finalOf = [finalSize, finalModifiedNs](EntryIdentity made) {
        if (finalSize < 0 || finalModifiedNs < 0 || made.type != EntryIdentity::Type::File) {
            return EntryIdentity();
        }
        made.size = finalSize;
        made.modifiedNs = finalModifiedNs;
        return made;
    };
    EntryIdentity made;
    return makeNamedFile(name, finalOf, &made, false, error);
}

bool KeptAsideJournal::createPassingFile(const QString &path, EntryIdentity *made, QString *error)
{
    const QString name = absolute(path);
    const bool named =
        makeNamedFile(name, [](const EntryIdentity &) { return EntryIdentity(); }, made, true, error);
    if (!named && made->isValid() && judge(*made, EntryIdentity::of(name)) == Ownership::Ours) {
        // Made by an open that could not be named as made: it goes, as no
        // start after a kill could tell it from the user's.
        TargetFileSystem::removeEntry(name);
    }
    return named;
}

bool KeptAsideJournal::createFileHolding(const QString &path, const QByteArray &data, uint mode, uint owner,
                                         uint group, QString *error)
{
    const QString name = absolute(path);
    if (!recordCreated({name}, error)) {
        return false;
    }
    if (!TargetFileSystem::isServed(name)) {
        const auto naming = [&name](int fd, QString *reason) {
            return recordMaking({name}, {EntryIdentity::ofDescriptor(fd)}, {}, reason);
        };
        return TargetFileSystem::Local::createFile(name, data, mode, owner, group, error, naming);
    }
    // The server makes it and answers no descriptor: made empty, named as
    // made at once, then written.
    if (!TargetFileSystem::createFile(name, QByteArray(), mode, owner, group, error)) {
        return false;
    }
    const EntryIdentity made = EntryIdentity::of(name);
    const bool named = made.type == EntryIdentity::Type::File && made.size == 0 &&
                       recordMaking({name}, {made}, {}, error) &&
                       (data.isEmpty() || TargetFileSystem::appendToFile(name, data, false, error));
    if (!named && judge(made, EntryIdentity::of(name)) == Ownership::Ours) {
        TargetFileSystem::removeEntry(name);
    }
    if (!named && error->isEmpty()) {
        *error = QObject::tr("Cannot create %1: %2").arg(name, QObject::tr("another entry took its name"));
    }
    return named;
}

bool KeptAsideJournal::createLink(const QByteArray &content, const QString &path, QString *error)
{
    const QString name = absolute(path);
    const auto beforeMaking = [](const QString &, const QString &passing, QString *why) {
        return recordCreated({passing}, why, true);
    };
    const auto make = [&content](const QString &candidate, QString *why) {
        return TargetFileSystem::createLink(content, candidate, why);
    };
    const QString passing = makeFreePassingName(name, beforeMaking, make, error);
    if (passing.isEmpty()) {
        return false;
    }
    // The rename keeps the link what it is: named with it first, it is
    // known at its name from the moment it stands there. One that replaces
    // nothing: an entry that took the name meanwhile is not the run's.
    const EntryIdentity made = EntryIdentity::of(passing);
    bool placed = made.type == EntryIdentity::Type::Link && recordReplacing(name, passing, made, error);
    if (placed && !TargetFileSystem::renameNoReplace(passing, name, error)) {
        placed = false;
        if (XoUpdater::entryExists(name)) {
            *error = QObject::tr("Cannot create the link %1: another entry took its name.").arg(name);
        }
    }
    if (!placed) {
        if (judge(made, EntryIdentity::of(passing)) == Ownership::Ours) {
            TargetFileSystem::removeEntry(passing);
        }
        if (error->isEmpty()) {
            *error = QObject::tr("Cannot create the link %1.").arg(name);
        }
    }
    return placed;
}

bool KeptAsideJournal::createFolders(const QString &path, QString *error, int *failure)
{
    if (failure) {
        *failure = 0;
    }
    if (!recordCreatedPath(path, error)) {
        return false;
    }
    QStringList chain;
    for (QString folder = absolute(path); !folder.isEmpty() && folder != QDir::rootPath();
         folder = QFileInfo(folder).absolutePath()) {
        chain.prepend(folder);
    }
    for (const QString &folder : qAsConst(chain)) {
        // Whatever stands there is passed: the folder below it fails to be
        // made, with the reason the system gives for it.
        if (XoUpdater::entryExists(folder)) {
            continue;
        }
        if (TargetFileSystem::isServed(folder)) {
            QString why;
            if (!TargetFileSystem::makeFolder(folder, 0777, &why)) {
                if (QFileInfo(folder).isDir()) {
                    continue;
                }
                *error = QObject::tr("Could not create folder %1: %2.").arg(folder, why);
                return false;
            }
        } else if (errno = 0, !QDir::root().mkdir(folder)) {
            // QDir keeps no reason; the failed mkdir(2) left it in errno.
            const int reason = errno;
            if (QFileInfo(folder).isDir()) {
                // Made meanwhile by another: not the run's.
                continue;
            }
            if (failure) {
                *failure = reason != 0 ? reason : EIO;
            }
            *error = QObject::tr("Could not create folder %1: %2.")
                         .arg(folder, reason != 0 ? osErrorText(reason) : QObject::tr("Unknown error"));
            return false;
        }
        if (!recordMaking({folder}, {EntryIdentity::of(folder)}, {}, error)) {
            return false;
        }
    }
    // A file at the folder's own name is no folder made.
    if (!QFileInfo(absolute(path)).isDir()) {
        if (failure) {
            *failure = EEXIST;
        }
        *error = QObject::tr("Could not create folder %1: %2.").arg(absolute(path), osErrorText(EEXIST));
        return false;
    }
    return true;
}

bool KeptAsideJournal::recordAdded(const QString &file, const QByteArray &text, qint64 offset, bool atStart,
                                   QString *error)
{
    Record added = newRecord(RecordType::Added, absolute(file));
    added.data = text;
    added.time = offset;
    added.flag = atStart;
    added.identities = {identityFollowing(added.path)};
    const QByteArray bytes = JournalFormat::encode(added);
    const QMutexLocker locker(&journalMutex);
    return journalPath.isEmpty() || append(bytes, error);
}

bool KeptAsideJournal::recordReplacing(const QString &path, const QString &written, const EntryIdentity &identity,
                                       QString *error)
{
    Record replacing = newRecord(RecordType::Replacing, absolute(path), absolute(written));
    replacing.identities = {identity};
    const QByteArray bytes = JournalFormat::encode(replacing);
    const QMutexLocker locker(&journalMutex);
    return journalPath.isEmpty() || append(bytes, error);
}

bool KeptAsideJournal::rewrite(const QString &path, const QByteArray &data, QString *error)
{
    // Through a link the rename happens where it leads: that is the name
    // the records give.
    QString file;
    QString passing;
    EntryIdentity before;
    const auto beforeWrite = [&file, &passing, &before](const QString &real, const QString &temporary,
                                                        QString *reason) {
        file = real;
        passing = temporary;
        before = EntryIdentity::of(real);
        return recordCreated({temporary}, reason, true);
    };
    const auto beforeRename = [&file, &passing, &before](const EntryIdentity &written, QString *reason) {
        if (!recordReplacing(file, passing, written, reason)) {
            return false;
        }
        // Renamed, the file stays the run's for the undo of the step that
        // made it while nothing but the run's rewrites came between.
        noteWritten(file, before, written);
        return true;
    };
    return rewriteFile(path, data, beforeWrite, beforeRename, error);
}

bool KeptAsideJournal::recordMadePath(const QString &path, QString *error)
{
    QStringList chain;
    for (QString folder = absolute(path); !folder.isEmpty() && folder != QDir::rootPath();
         folder = QFileInfo(folder).absolutePath()) {
        chain.prepend(folder);
    }
    return appendMade(chain, false, error);
}

bool KeptAsideJournal::recordEdited(const QString &path, QString *error)
{
    return appendMade({path}, true, error);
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
                if (!append(JournalFormat::encode(
                                newRecord(RecordType::SetAside, QFileInfo(path).absoluteFilePath(), *setAsidePath)),
                            error)) {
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

bool KeptAsideJournal::keepForUser(const QString &path, QString *keptAs, QString *error)
{
    const QString original = absolute(path);
    const QString base = original + userChangedSuffix;
    for (int i = 1;; ++i) {
        *keptAs = i == 1 ? base : base + QLatin1Char('-') + QString::number(i);
        if (XoUpdater::entryExists(*keptAs)) {
            continue;
        }
        // The entry itself, as it is renamed: a rollback puts back only that
        // very entry.
        if (!appendEntries(RecordType::SetAside, {qMakePair(original, *keptAs)}, error,
                           {EntryIdentity::of(original)})) {
            return false;
        }
        if (Vantle::TargetFileSystem::renameNoReplace(original, *keptAs, error)) {
            return true;
        }
        // Taken meanwhile: the next name.
        if (!XoUpdater::entryExists(*keptAs)) {
            return false;
        }
    }
}

bool KeptAsideJournal::recordAll(const QVector<QPair<QString, QString>> &entries, QString *error)
{
    return appendEntries(RecordType::Kept, entries, error);
}

bool KeptAsideJournal::copyAside(const QString &path, TargetFileSystem::LinkCopy links, Lifetime lifetime,
                                 QString *backup, QString *error)
{
    const RecordType type = lifetime == Lifetime::UntilSuccess ? RecordType::Kept : RecordType::Copied;
    const QString base = path + (type == RecordType::Kept ? keptSuffix : copiedSuffix);
    // Which file the copy is of, through a link at path too: a recovery
    // writes it back there only while a link still leads to it.
    const QVector<EntryIdentity> copied{identityFollowing(path)};
    for (int i = -1;; ++i) {
        *backup = i < 0 ? base : base + QLatin1Char('.') + QString::number(i);
        if (XoUpdater::entryExists(*backup) || XoUpdater::entryExists(*backup + partSuffix)) {
            continue;
        }
        // Named before it is made: a run killed once the copy has its name
        // leaves the next start a journal that names it.
        // A copy for the rollback is no entry renamed: what it is once made
        // is named after it (noteKeptCopy()), none before.
        if (!appendEntries(type, {qMakePair(path, *backup)}, error,
                           type == RecordType::Copied ? copied : QVector<EntryIdentity>{EntryIdentity()})) {
            return false;
        }
        QString reason;
        if (TargetFileSystem::makeBackupAs(path, *backup, links, &reason)) {
            if (type == RecordType::Kept) {
                noteKeptCopy(*backup);
            } else if (!appendMade({*backup}, false, &reason)) {
                // Named already: a later start knows it by the copied file's
                // size and time.
                qWarning().noquote() << reason;
            }
            return true;
        }
        // Taken meanwhile: the next name.
        if (!XoUpdater::entryExists(*backup)) {
            *error = reason;
            return false;
        }
    }
}

bool KeptAsideJournal::setAsideForGood(const QString &path, QString *keptAside, QString *error)
{
    const QString base = path + copiedSuffix;
    for (int i = -1;; ++i) {
        *keptAside = i < 0 ? base : base + QLatin1Char('.') + QString::number(i);
        if (XoUpdater::entryExists(*keptAside) || XoUpdater::entryExists(*keptAside + partSuffix)) {
            continue;
        }
        // The entry itself, as it is renamed: the next start puts back only
        // that very entry.
        if (!appendEntries(RecordType::Copied, {qMakePair(path, *keptAside)}, error, {EntryIdentity::of(path)},
                           true)) {
            return false;
        }
        if (Vantle::TargetFileSystem::renameNoReplace(path, *keptAside, error)) {
            return true;
        }
        // Taken meanwhile: the next name.
        if (!XoUpdater::entryExists(*keptAside)) {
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
    if (!append(JournalFormat::encode(newRecord(RecordType::PutBack, originalPath, keptPath)), error)) {
        return false;
    }
    owedPutBacks.append(qMakePair(originalPath, keptPath));
    return true;
}

bool KeptAsideJournal::isKeptUntilEnd(const QString &path)
{
    const QString name = absolute(path);
    EntryIdentity kept;
    {
        const QMutexLocker locker(&journalMutex);
        if (journalPath.isEmpty() || !keptUntilEnd.contains(name)) {
            return false;
        }
        kept = keptUntilEnd.value(name);
    }
    return isStillOurs(kept, name);
}

bool KeptAsideJournal::isOpen()
{
    const QMutexLocker locker(&journalMutex);
    return !journalPath.isEmpty();
}

QString KeptAsideJournal::path()
{
    const QMutexLocker locker(&journalMutex);
    return journalPath;
}

void KeptAsideJournal::markSucceeded()
{
    const QMutexLocker locker(&journalMutex);
    if (journalPath.isEmpty()) {
        return;
    }
    QString reason;
    if (!append(JournalFormat::encode(newRecord(RecordType::Succeeded)), &reason)) {
        qWarning().noquote() << reason;
    }
}

void KeptAsideJournal::markRolledBack()
{
    const QMutexLocker locker(&journalMutex);
    if (journalPath.isEmpty()) {
        return;
    }
    QString reason;
    if (!append(JournalFormat::encode(newRecord(RecordType::RolledBack)), &reason)) {
        qWarning().noquote() << reason;
    }
}

void KeptAsideJournal::end()
{
    const QMutexLocker locker(&journalMutex);
    if (journalPath.isEmpty()) {
        return;
    }
    keptUntilEnd.clear();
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

} // namespace Vantle
