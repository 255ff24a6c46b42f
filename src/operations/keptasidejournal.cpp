#include "operations/keptasidejournal.h"

#include "server/targetfilesystem.h"

#include "operations/extractarchiveoperation.h"
#include "operations/extractarchiveoperation_p.h"
#include "operations/operationpaths.h"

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

const QByteArray magic = QByteArrayLiteral("VantleKeptAside1");
enum Kind : quint8 { Kept = 1, Succeeded = 2 };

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

bool ownerRuns(qint64 pid)
{
    return pid > 0 && pid != qint64(::getpid()) && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

} // namespace

bool KeptAsideJournal::begin(const QString &path, QString *error)
{
    const QMutexLocker locker(&journalMutex);
    journalPath.clear();
    QString reason;
    if (XoUpdater::entryExists(path) && !Vantle::TargetFileSystem::removeEntry(path, &reason)) {
        *error = QObject::tr("Cannot replace the journal %1: %2").arg(path, reason);
        return false;
    }
    QByteArray header;
    QDataStream stream(&header, QIODevice::WriteOnly);
    stream << magic << qint64(::getpid());
    if (!Vantle::TargetFileSystem::appendToFile(path, header, true, &reason)) {
        *error = QObject::tr("Cannot write the journal %1: %2").arg(path, reason);
        return false;
    }
    journalPath = path;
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

void KeptAsideJournal::recover(const QString &path)
{
    if (QFileInfo(path).isSymLink() || !QFileInfo(path).isFile()) {
        return;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning().noquote() << QStringLiteral("Cannot read the journal %1: %2").arg(path, file.errorString());
        return;
    }
    QDataStream stream(&file);
    QByteArray header;
    qint64 pid = 0;
    stream >> header >> pid;
    if (stream.status() != QDataStream::Ok || header != magic) {
        qWarning().noquote() << QStringLiteral("Not using %1: it is no journal of kept-aside files.").arg(path);
        return;
    }
    if (ownerRuns(pid)) {
        // Its run still goes and will clean up itself.
        return;
    }
    QVector<QPair<QString, QString>> kept;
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
        QString original;
        QString keptAside;
        stream >> original >> keptAside;
        // A record cut short by the end of the process names nothing yet.
        if (stream.status() != QDataStream::Ok || kind != Kept) {
            break;
        }
        kept.append(qMakePair(original, keptAside));
    }
    file.close();

    const QString folder = QFileInfo(path).absolutePath();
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
    if (!allDone) {
        // What did not come back stays named for the next start.
        return;
    }
    QString reason;
    if (!Vantle::TargetFileSystem::removeEntry(path, &reason)) {
        qWarning().noquote() << QStringLiteral("Could not remove the journal %1: %2").arg(path, reason);
    }
}

} // namespace Vantle
