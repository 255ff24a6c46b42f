#include "operations/keptasidejournal.h"

#include "foundation/targetfilesystem.h"

#include "operations/extractarchiveoperation.h"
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
#include <cstring>
#include <memory>

#include <sys/types.h>
#include <unistd.h>

namespace Vantle {

namespace {

const QByteArray magic = QByteArrayLiteral("VantleKeptAside1");
enum Kind : quint8 { Kept = 1, Succeeded = 2 };

QMutex journalMutex;
std::unique_ptr<QFile> journal;

// Appends one record and hands it to the system at once: a process killed
// right after still leaves it in the file.
bool append(const QByteArray &record, QString *error)
{
    if (journal->write(record) != record.size() || !journal->flush()) {
        if (error) {
            *error = journal->errorString();
        }
        return false;
    }
    return true;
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
    if (!makeParents(parent, folder) || !QDir(QFileInfo(parent).absolutePath()).mkdir(QFileInfo(parent).fileName())) {
        return false;
    }
    return XoUpdater::isRealParentInside(path, folder);
}

void removeEntry(const QString &path)
{
    const QFileInfo info(path);
    const bool removed = info.isDir() && !info.isSymLink() ? QDir(path).removeRecursively()
                                                            : ::unlink(QFile::encodeName(path).constData()) == 0;
    if (!removed) {
        qWarning().noquote() << QStringLiteral("Could not remove %1, kept aside by a run that succeeded.").arg(path);
    }
}

// The ".tmpUndo.*" folder that held path goes when it is empty.
void removeEmptyHolder(const QString &path)
{
    const QFileInfo holder(QFileInfo(path).absolutePath());
    if (holder.fileName().startsWith(QLatin1String(".tmpUndo.")) && !holder.isSymLink()) {
        QDir(holder.absolutePath()).rmdir(holder.fileName());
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
    journal.reset();
    // Served files are bound to the thread that opened them, and the moves
    // the journal records then happen in the server: no journal is kept.
    if (Vantle::TargetFileSystem::isServed()) {
        return true;
    }
    auto file = std::make_unique<QFile>(path);
    if (QFileInfo(path).isSymLink() || (QFileInfo::exists(path) && !file->remove())) {
        *error = QObject::tr("Cannot replace the journal %1.").arg(path);
        return false;
    }
    if (!file->open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        *error = QObject::tr("Cannot write the journal %1: %2").arg(path, file->errorString());
        return false;
    }
    QByteArray header;
    QDataStream stream(&header, QIODevice::WriteOnly);
    stream << magic << qint64(::getpid());
    journal = std::move(file);
    QString reason;
    if (!append(header, &reason)) {
        journal->remove();
        journal.reset();
        *error = QObject::tr("Cannot write the journal %1: %2").arg(path, reason);
        return false;
    }
    return true;
}

bool KeptAsideJournal::record(const QString &original, const QString &keptAside, QString *error)
{
    const QMutexLocker locker(&journalMutex);
    if (!journal) {
        return true;
    }
    QString reason;
    if (!append(keptRecord(original.isEmpty() ? QString() : QFileInfo(original).absoluteFilePath(),
                           QFileInfo(keptAside).absoluteFilePath()),
                &reason)) {
        if (error) {
            *error = QObject::tr("Cannot write the journal %1: %2").arg(journal->fileName(), reason);
        }
        return false;
    }
    return true;
}

void KeptAsideJournal::markSucceeded()
{
    const QMutexLocker locker(&journalMutex);
    if (!journal) {
        return;
    }
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream << quint8(Succeeded);
    QString reason;
    if (!append(bytes, &reason)) {
        qWarning().noquote() << QStringLiteral("Could not mark the journal %1: %2").arg(journal->fileName(), reason);
    }
}

void KeptAsideJournal::end()
{
    const QMutexLocker locker(&journalMutex);
    if (!journal) {
        return;
    }
    journal->close();
    if (!journal->remove()) {
        qWarning().noquote() << QStringLiteral("Could not remove the journal %1: %2")
                                    .arg(journal->fileName(), journal->errorString());
    }
    journal.reset();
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
        } else if (::rename(QFile::encodeName(keptAside).constData(), QFile::encodeName(original).constData()) != 0) {
            reason = QString::fromLocal8Bit(std::strerror(errno));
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
            QDir(info.absolutePath()).rmdir(info.fileName());
        }
    }
    if (!allDone) {
        // What did not come back stays named for the next start.
        return;
    }
    if (!QFile::remove(path)) {
        qWarning().noquote() << QStringLiteral("Could not remove the journal %1.").arg(path);
    }
}

} // namespace Vantle
