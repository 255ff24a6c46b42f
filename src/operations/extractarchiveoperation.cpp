#include "operations/extractarchiveoperation.h"

#include "archive/lib7z_facade.h"
#include "foundation/fileutils.h"
#include "operations/extractarchiveoperation_p.h"
#include "operations/operationpaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QDebug>
#include <QHash>
#include <QMutexLocker>
#include <QThreadPool>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

namespace Vantle {

namespace {

const QString filesKey = QStringLiteral("files");

// A failed extraction, or the rollback of a successful one, must not cost
// the user the files it moved aside: each goes back to its place, and its path
// leaves "files" so that no undo deletes it later. A backup that cannot be put
// back, or whose place no longer lies in the real target folder, stays where
// it is.
void restoreBackups(ExtractArchiveOperation *operation, const ExtractArchiveOperation::Callback::BackupFiles &backups,
                    const QString &target)
{
    // Latest move first: a path moved aside twice ends with its first backup,
    // the file that was there before the extraction.
    QHash<QString, bool> original;
    for (int i = backups.size() - 1; i >= 0; --i) {
        const QString &path = backups.at(i).first;
        const QString &backup = backups.at(i).second;
        bool restored = false;
        if (!XoUpdater::isRealParentInside(path, target) || !XoUpdater::isRealParentInside(backup, target)) {
            qWarning().noquote() << QStringLiteral("Not restoring %1 from %2: its real folder is not below the target "
                                                   "folder %3.")
                                        .arg(path, backup, target);
        } else if (XoUpdater::entryExists(backup)) {
            QString error;
            if (XoUpdater::entryExists(path) && !operation->deleteFileNowOrLater(path, &error)) {
                qWarning().noquote() << QStringLiteral("Could not restore %1 from %2: %3").arg(path, backup, error);
            } else {
                QString reason;
                restored = !XoUpdater::entryExists(path) && XoUpdater::renameEntry(backup, path, &reason);
                if (!restored) {
                    qWarning().noquote() << QStringLiteral("Could not restore %1 from %2: %3").arg(path, backup, reason);
                }
            }
        }
        original.insert(QDir::toNativeSeparators(path), restored);
    }

    QStringList restoredPaths;
    for (auto it = original.cbegin(); it != original.cend(); ++it) {
        if (it.value()) {
            restoredPaths.append(it.key());
        }
    }
    if (restoredPaths.isEmpty()) {
        return;
    }
    QStringList files = operation->value(filesKey).toStringList();
    for (const QString &path : qAsConst(restoredPaths)) {
        files.removeAll(path);
    }
    operation->setValue(filesKey, files);
}

// The real path of path, also when its last parts are gone: the existing
// part resolved, the rest appended.
QString realPathOf(const QString &path)
{
    QString existing = QFileInfo(path).absoluteFilePath();
    QString rest;
    while (!QFileInfo::exists(existing) && existing != QDir::rootPath()) {
        rest = QLatin1Char('/') + QFileInfo(existing).fileName() + rest;
        existing = QFileInfo(existing).absolutePath();
    }
    const QString real = QFileInfo(existing).canonicalFilePath();
    return real.isEmpty() ? QString() : QDir::cleanPath(real + rest);
}

} // namespace

// -- the operation

struct ExtractArchiveOperation::Private
{
    // The files the successful extractions moved aside, in the order of the
    // moves: kept until the undo puts them back or the run has succeeded.
    Callback::BackupFiles backups;
};

ExtractArchiveOperation::ExtractArchiveOperation(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    setName(QStringLiteral("Extract"));
}

ExtractArchiveOperation::~ExtractArchiveOperation()
{
    // Nothing undoes this object's extractions any more.
    dropRollbackData();
}

void ExtractArchiveOperation::dropRollbackData()
{
    for (const auto &backup : qAsConst(d->backups)) {
        QString error;
        if (!deleteFileNowOrLater(backup.second, &error)) {
            qWarning().noquote() << QStringLiteral("Could not remove the backup %1: %2").arg(backup.second, error);
        }
    }
    d->backups.clear();
}

void ExtractArchiveOperation::backup()
{
}

bool ExtractArchiveOperation::performOperation()
{
    const QStringList args = arguments();
    if (!checkArgumentCount(2)) {
        return false;
    }

    Receiver receiver;
    Callback callback;
    connect(&callback, &Callback::currentFileChanged, this, &ExtractArchiveOperation::fileFinished);
    connect(&callback, &Callback::progressChanged, this, &ExtractArchiveOperation::progressChanged);
    if (auto *core = value(QStringLiteral("installer")).value<PackageManagerCore *>()) {
        connect(core, &PackageManagerCore::statusChanged, &callback, &Callback::statusChanged);
    }

    auto runnable = std::make_unique<Runnable>(args.at(0), args.at(1), &callback);
    connect(runnable.get(), &Runnable::finished, &receiver, &Receiver::runnableFinished, Qt::QueuedConnection);

    QEventLoop loop;
    connect(&receiver, &Receiver::finished, &loop, &QEventLoop::quit);

    if (QThreadPool::globalInstance()->tryStart(runnable.get())) {
        runnable.release(); // the pool deletes it after run()
        loop.exec();
    } else {
        // No free worker: extract here. The outcome is taken over as the pool
        // path takes it, so a broken archive fails the step either way.
        runnable->run();
        QCoreApplication::sendPostedEvents(&receiver, QEvent::MetaCall);
    }
    // The reports of the output text still on their way come before the outcome.
    if (thread() == QThread::currentThread()) {
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    }

    // Stored once: rewriting the list at every path would cost more than the extraction of many small files.
    const QStringList written = callback.paths();
    if (!written.isEmpty()) {
        QStringList files;
        files.reserve(written.size());
        std::copy(written.crbegin(), written.crend(), std::back_inserter(files));
        files += value(filesKey).toStringList();
        setValue(filesKey, files);
    }

    const Callback::BackupFiles backups = callback.backupFiles();
    if (receiver.success()) {
        d->backups += backups;
        return true;
    }

    restoreBackups(this, backups, args.at(1));
    setError(OperationError, receiver.errorString());
    return false;
}

bool ExtractArchiveOperation::undoOperation()
{
    // The stored list need not be the one this program wrote. Files and links
    // of an extraction lie below its target; the folders it made may also be
    // the target or lie above it, and are only ever removed when empty.
    const QString target = arguments().value(1);
    QStringList files;
    for (const QString &path : value(filesKey).toStringList()) {
        const QFileInfo info(path);
        const bool folder = info.isDir() && !info.isSymLink();
        const bool onTargetPath = XoUpdater::isInside(target, path)
            || QFileInfo(QDir::cleanPath(target)).absoluteFilePath() == QFileInfo(QDir::cleanPath(path)).absoluteFilePath();
        if (!target.isEmpty() && !XoUpdater::isProtectedPath(path)
            && (XoUpdater::isInside(path, target) || (folder && onTargetPath))) {
            files.append(path);
        } else {
            qWarning().noquote() << QStringLiteral("Not removing %1: it is not below the target folder %2.")
                                        .arg(path, target);
        }
    }
    auto *worker = new WorkerThread(this, files, target);
    connect(worker, &WorkerThread::currentFileChanged, this, &ExtractArchiveOperation::outputTextChanged);
    connect(worker, &WorkerThread::progressChanged, this, &ExtractArchiveOperation::progressChanged);

    QEventLoop loop;
    connect(worker, &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    worker->start(QThread::InheritPriority);
    loop.exec();
    worker->deleteLater();

    // The archive's files are gone: what they replaced goes back.
    restoreBackups(this, d->backups, target);
    d->backups.clear();
    return true;
}

bool ExtractArchiveOperation::testOperation()
{
    return true;
}

Operation *ExtractArchiveOperation::clone() const
{
    return new ExtractArchiveOperation;
}

void ExtractArchiveOperation::fileFinished(const QString &progress)
{
    emit outputTextChanged(progress);
}

// -- Callback

ExtractArchiveOperation::Callback::Callback(QObject *parent)
    : QObject(parent)
    , m_state(Lib7z::Abi::S_OK)
{
}

ExtractArchiveOperation::Callback::~Callback() = default;

ExtractArchiveOperation::Callback::BackupFiles ExtractArchiveOperation::Callback::backupFiles() const
{
    return m_backupFiles;
}

QString ExtractArchiveOperation::Callback::generateBackupName(const QString &path)
{
    // Any entry takes a name, a dangling link included.
    const QString base = path + QLatin1String(".tmpUpdate");
    QString candidate = base;
    for (int i = 0; XoUpdater::entryExists(candidate); ++i) {
        candidate = base + QLatin1Char('.') + QString::number(i);
    }
    return candidate;
}

bool ExtractArchiveOperation::Callback::prepareForFile(const QString &filePath)
{
    // Any entry moves aside, a link as the link itself, so that a failed extraction can put it back.
    if (!m_createBackups || !XoUpdater::entryExists(filePath)) {
        return true;
    }
    const QByteArray from = QFile::encodeName(filePath);
    for (;;) {
        const QString backup = generateBackupName(filePath);
        // Only ever a rename: whatever takes the name meanwhile is neither replaced nor written through.
        int result = ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, QFile::encodeName(backup).constData(),
                                 RENAME_NOREPLACE);
        if (result != 0 && errno == EINVAL) {
            result = ::rename(from.constData(), QFile::encodeName(backup).constData());
        }
        if (result == 0) {
            m_backupFiles.append(qMakePair(filePath, backup));
            return true;
        }
        if (errno != EEXIST) {
            qCritical("Could not rename %s to %s: %s", qPrintable(filePath), qPrintable(backup), std::strerror(errno));
            return false;
        }
    }
}

void ExtractArchiveOperation::Callback::setCurrentFile(const QString &path)
{
    const QString native = QDir::toNativeSeparators(path);
    {
        QMutexLocker locker(&m_pathsMutex);
        m_paths.append(native);
    }
    emit currentFileChanged(native);
}

QStringList ExtractArchiveOperation::Callback::paths() const
{
    QMutexLocker locker(&m_pathsMutex);
    return m_paths;
}

Lib7z::Abi::HRESULT ExtractArchiveOperation::Callback::setCompleted(quint64 completed, quint64 total)
{
    if (total != 0) {
        emit progressChanged(double(completed) / double(total));
    }
    return m_state.loadAcquire();
}

void ExtractArchiveOperation::Callback::statusChanged(PackageManagerCore::Status status)
{
    switch (status) {
    case PackageManagerCore::Failure:
        m_state.storeRelease(Lib7z::Abi::E_FAIL);
        break;
    case PackageManagerCore::Canceled:
        m_state.storeRelease(Lib7z::Abi::E_ABORT);
        break;
    default:
        break;
    }
}

// -- Runnable

ExtractArchiveOperation::Runnable::Runnable(const QString &archivePath, const QString &targetDirectory,
                                            Callback *callback)
    : m_archivePath(archivePath)
    , m_targetDirectory(targetDirectory)
    , m_callback(callback)
{
    setAutoDelete(true);
}

ExtractArchiveOperation::Runnable::~Runnable() = default;

void ExtractArchiveOperation::Runnable::run()
{
    bool success = false;
    QString errorString;
    {
        // Closed before the outcome is reported: an "installer://" resource
        // opens only once at a time, and the waiting step may go straight on
        // to extract the same archive again.
        QFile archive(m_archivePath);
        if (!archive.open(QIODevice::ReadOnly)) {
            errorString = tr("Could not open %1 for reading: %2.").arg(m_archivePath, archive.errorString());
        } else {
            try {
                Lib7z::extractArchive(&archive, m_targetDirectory, m_callback);
                success = true;
            } catch (const Lib7z::SevenZipException &e) {
                errorString = tr("Error while extracting '%1': %2").arg(m_archivePath, e.message());
            } catch (...) {
                errorString = tr("Unknown exception caught while extracting %1.").arg(m_archivePath);
            }
        }
    }
    emit finished(success, errorString);
}

// -- Receiver

ExtractArchiveOperation::Receiver::Receiver(QObject *parent)
    : QObject(parent)
{
}

ExtractArchiveOperation::Receiver::~Receiver() = default;

void ExtractArchiveOperation::Receiver::runnableFinished(bool ok, const QString &msg)
{
    m_success = ok;
    m_errorString = msg;
    emit finished();
}

// -- WorkerThread

WorkerThread::WorkerThread(ExtractArchiveOperation *operation, const QStringList &files, const QString &target,
                           QObject *parent)
    : QThread(parent)
    , m_operation(operation)
    , m_files(files)
    , m_target(target)
{
    setObjectName(QStringLiteral("ExtractArchive"));
}

WorkerThread::~WorkerThread() = default;

void WorkerThread::run()
{
    const int count = m_files.size();
    for (int i = 0; i < count; ++i) {
        const QString &path = m_files.at(i);
        emit currentFileChanged(path);
        emit progressChanged(double(i + 1) / double(count));

        const QFileInfo info(path);
        // A link planted on the way since the extraction would lead the removal out of the target.
        const QString realFolder = QFileInfo(info.absolutePath()).canonicalFilePath();
        const QString realTarget = realPathOf(m_target);
        const bool onTargetPath = !realFolder.isEmpty() && !realTarget.isEmpty()
            && (XoUpdater::isRealParentInside(path, m_target) || realTarget == realFolder + QLatin1Char('/') + info.fileName()
                || realTarget.startsWith(realFolder + QLatin1Char('/') + info.fileName() + QLatin1Char('/')));
        if (info.isSymLink() || info.isFile()) {
            if (!XoUpdater::isRealParentInside(path, m_target)) {
                qWarning().noquote() << QStringLiteral("Not removing %1: its real folder is not below the target folder %2.")
                                            .arg(path, m_target);
                continue;
            }
            m_operation->deleteFileNowOrLater(info.absoluteFilePath());
        } else if (info.isDir() && onTargetPath) {
            removeSystemGeneratedFiles(info.absoluteFilePath());
            QDir(info.absolutePath()).rmdir(info.fileName());
        }
    }
}

} // namespace Vantle
