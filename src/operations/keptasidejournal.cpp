#include "operations/keptasidejournal.h"

#include "foundation/fileutils.h"
#include "platform/processes.h"
#include "server/atomicsave.h"
#include "server/targetfilesystem.h"

#include "operations/extractarchiveoperation.h"
#include "operations/extractarchiveoperation_p.h"
#include "operations/operationpaths.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QVector>

#include <cerrno>
#include <csignal>

#include <sys/types.h>
#include <unistd.h>

namespace Vantle {

namespace {

// The first journals named their owner by its process id alone.
const QByteArray magicWithoutStart = QByteArrayLiteral("VantleKeptAside1");
const QByteArray magic = QByteArrayLiteral("VantleKeptAside2");
enum Kind : quint8 { Kept = 1, Succeeded = 2, Saved = 3, Committed = 4 };

QMutex journalMutex;
// The open journal's path; empty when none is kept. Each record is appended
// through a file opened for it alone: the privileged server writes a target
// only it may write to, and a file it serves belongs to the thread that
// opened it, while the extraction records from its worker threads.
QString journalPath;

// Appends one record and hands it to the system at once: a process killed
// right after still leaves it in the file.
bool append(const QByteArray &record, QString *error)
{
    return Vantle::TargetFileSystem::appendToFile(journalPath, record, false, error);
}

QByteArray keptRecord(const QString &original, const QString &keptAside)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream << quint8(Kept) << original << keptAside;
    return bytes;
}

// Only what a run of this installation could have kept aside: both paths
// below the folder that holds the journal, and the kept one under a name the
// runs give (in a ".tmpUndo.*" folder, or "*.tmpUpdate*" beside the file).
// The journal is a file in the target like any other; it names nothing else
// that the recovery would move or delete.
bool isKeptAsideEntry(const QString &original, const QString &keptAside, const QString &folder)
{
    const bool keptName = ExtractArchiveOperation::isKeptAsidePath(QDir(folder).relativeFilePath(keptAside)) ||
        QFileInfo(keptAside).fileName().startsWith(QFileInfo(original).fileName() + QLatin1String(".tmpUpdate"));
    return keptName && XoUpdater::isInside(original, folder) && XoUpdater::isInside(keptAside, folder) &&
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
        qWarning().noquote() << QStringLiteral("Could not remove %1, kept aside by a run that succeeded.").arg(path);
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

// Whether the process that wrote a journal still runs: its id is taken,
// and, where the journal knows when its owner started, by that process and
// not by another program that got the id after it ended.
bool ownerRuns(qint64 pid, bool knowsStart, const QByteArray &startMark)
{
    if (pid <= 0 || pid != qint64(pid_t(pid)) || pid == qint64(::getpid()) ||
        (::kill(pid_t(pid), 0) != 0 && errno != EPERM)) {
        return false;
    }
    // Without a start to compare, the id is all there is to go by.
    if (!knowsStart || startMark.isEmpty()) {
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
};

// Gives a kept file its content back, or removes it when there was none.
// Only a file below folder, never through a link on its way; a folder in its
// place stays. False, with the reason, when it cannot be done.
bool restoreFile(const SavedFile &saved, const QString &folder, bool *changed, QString *reason)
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
        if (!XoUpdater::entryExists(saved.path)) {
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
    return Vantle::saveFileAtomically(saved.path, saved.content, reason);
}

} // namespace

bool KeptAsideJournal::begin(const QString &path, QString *error)
{
    const QMutexLocker locker(&journalMutex);
    journalPath.clear();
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
    QByteArray header;
    QDataStream stream(&header, QIODevice::WriteOnly);
    stream << magic << qint64(::getpid()) << Platform::processStartMark(int(::getpid()));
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
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream << quint8(Saved) << path << exists << content;
    QString reason;
    if (!append(bytes, &reason)) {
        *error = QObject::tr("Cannot write the journal %1: %2").arg(journalPath, reason);
        return false;
    }
    return true;
}

bool KeptAsideJournal::commit(const QString &newDataFile, const QString &dataFile, QString *error)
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
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream << quint8(Committed) << QFileInfo(dataFile).absoluteFilePath() << digest;
    if (!append(bytes, &reason)) {
        *error = QObject::tr("Cannot write the journal %1: %2").arg(journalPath, reason);
        return false;
    }
    return true;
}

bool KeptAsideJournal::record(const QString &original, const QString &keptAside, QString *error)
{
    const QMutexLocker locker(&journalMutex);
    if (journalPath.isEmpty()) {
        return true;
    }
    QString reason;
    if (!append(keptRecord(original.isEmpty() ? QString() : QFileInfo(original).absoluteFilePath(),
                           QFileInfo(keptAside).absoluteFilePath()),
                &reason)) {
        if (error) {
            *error = QObject::tr("Cannot write the journal %1: %2").arg(journalPath, reason);
        }
        return false;
    }
    return true;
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

void KeptAsideJournal::markSucceeded()
{
    const QMutexLocker locker(&journalMutex);
    if (journalPath.isEmpty()) {
        return;
    }
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream << quint8(Succeeded);
    QString reason;
    if (!append(bytes, &reason)) {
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
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning().noquote() << QStringLiteral("Cannot read the journal %1: %2").arg(path, file.errorString());
        result.pending = true;
        result.reason = file.errorString();
        return result;
    }
    QDataStream stream(&file);
    QByteArray header;
    qint64 pid = 0;
    QByteArray startMark;
    stream >> header;
    const bool knowsStart = header == magic;
    if (stream.status() == QDataStream::Ok && (knowsStart || header == magicWithoutStart)) {
        stream >> pid;
        if (knowsStart) {
            stream >> startMark;
        }
    }
    if (stream.status() != QDataStream::Ok || (!knowsStart && header != magicWithoutStart)) {
        qWarning().noquote() << QStringLiteral("Not using %1: it is no journal of kept-aside files.").arg(path);
        return result;
    }
    if (ownerRuns(pid, knowsStart, startMark)) {
        // Its run still goes and will clean up itself.
        result.pending = true;
        result.reason = QObject::tr("the run of process %1 that writes it still goes").arg(pid);
        return result;
    }
    QVector<QPair<QString, QString>> kept;
    QVector<SavedFile> saved;
    QString committedData;
    QByteArray committedDigest;
    bool succeeded = false;
    for (;;) {
        quint8 kind = 0;
        stream >> kind;
        if (stream.status() != QDataStream::Ok) {
            break;
        }
        if (kind == Succeeded) {
            succeeded = true;
            continue;
        }
        // A record cut short by the end of the process names nothing yet.
        if (kind == Saved) {
            SavedFile entry;
            stream >> entry.path >> entry.existed >> entry.content;
            if (stream.status() != QDataStream::Ok) {
                break;
            }
            saved.append(entry);
            continue;
        }
        if (kind == Committed) {
            QString data;
            QByteArray digest;
            stream >> data >> digest;
            if (stream.status() != QDataStream::Ok) {
                break;
            }
            committedData = data;
            committedDigest = digest;
            continue;
        }
        QString original;
        QString keptAside;
        stream >> original >> keptAside;
        if (stream.status() != QDataStream::Ok || kind != Kept) {
            break;
        }
        kept.append(qMakePair(original, keptAside));
    }
    file.close();

    const QString folder = QFileInfo(path).absolutePath();
    if (!succeeded && !committedData.isEmpty()) {
        // Killed between its commit and its end: the data file tells whether
        // the new state had taken its place.
        if (!XoUpdater::isInside(committedData, folder)) {
            qWarning().noquote() << QStringLiteral("Not using the data file %1 that %2 names: it is not inside %3.")
                                        .arg(committedData, path, folder);
        } else if (XoUpdater::entryExists(committedData)) {
            QString reason;
            const QByteArray digest = digestOf(committedData, &reason);
            if (digest.isEmpty()) {
                qWarning().noquote() << QStringLiteral("Cannot read %1: %2").arg(committedData, reason);
                result.pending = true;
                result.reason = QObject::tr("cannot read %1: %2").arg(committedData, reason);
                return result;
            }
            succeeded = digest == committedDigest;
        }
    }

    qDebug().noquote() << QStringLiteral("A run that ended before it was done left %1 kept-aside entries; %2.")
                              .arg(kept.size())
                              .arg(succeeded ? QStringLiteral("it had succeeded, they go")
                                             : QStringLiteral("they go back"));
    bool allDone = true;
    QStringList holders;
    for (auto it = kept.crbegin(); it != kept.crend(); ++it) {
        const QString &original = it->first;
        const QString &keptAside = it->second;
        if (original.isEmpty()) {
            holders.append(keptAside);
            continue;
        }
        if (!XoUpdater::entryExists(keptAside)) {
            continue;
        }
        if (!isKeptAsideEntry(original, keptAside, folder)) {
            qWarning().noquote() << QStringLiteral("Not touching %1: it is no kept-aside entry of this installation.")
                                        .arg(keptAside);
            continue;
        }
        if (succeeded) {
            removeEntry(keptAside);
            removeEmptyHolder(keptAside);
            continue;
        }
        const QFileInfo there(original);
        QString reason;
        if (there.isDir() && !there.isSymLink()) {
            reason = QStringLiteral("a folder is there");
        } else if (!makeParents(original, folder)) {
            reason = QStringLiteral("its folder cannot be made below %1").arg(folder);
        } else if (!Vantle::TargetFileSystem::renameReplacing(keptAside, original, &reason)) {
            reason = reason.isEmpty() ? QStringLiteral("it cannot be moved") : reason;
        }
        if (!reason.isEmpty()) {
            qWarning().noquote() << QStringLiteral("Could not put %1 back from %2: %3").arg(original, keptAside, reason);
            allDone = false;
            continue;
        }
        removeEmptyHolder(keptAside);
    }
    // The holder folders, now empty unless something stayed in them.
    for (const QString &holder : qAsConst(holders)) {
        const QFileInfo info(holder);
        if (info.isDir() && !info.isSymLink() && ExtractArchiveOperation::isKeptAsidePath(holder) &&
            XoUpdater::isInside(holder, folder) && XoUpdater::isRealParentInside(holder, folder)) {
            Vantle::TargetFileSystem::removeFolder(info.absoluteFilePath());
        }
    }
    // The files the run would have rewritten for its new state get what
    // they held before it.
    if (!succeeded) {
        for (const SavedFile &entry : qAsConst(saved)) {
            QString reason;
            if (!restoreFile(entry, folder, &result.filesRestored, &reason)) {
                qWarning().noquote() << QStringLiteral("Could not put back what %1 held before the run: %2")
                                            .arg(entry.path, reason);
                allDone = false;
            }
        }
    }
    if (!allDone) {
        // What did not come back stays named for the next start.
        result.pending = true;
        result.reason = QObject::tr("not all that it names could be put back");
        return result;
    }
    QString reason;
    if (!Vantle::TargetFileSystem::removeEntry(path, &reason)) {
        qWarning().noquote() << QStringLiteral("Could not remove the journal %1: %2").arg(path, reason);
        result.pending = true;
        result.reason = reason;
    }
    return result;
}

} // namespace Vantle
