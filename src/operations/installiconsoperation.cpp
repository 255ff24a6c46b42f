#include "operations/installiconsoperation.h"

#include "core/packagemanagercore.h"
#include "foundation/errors.h"
#include "foundation/fileutils.h"
#include "operations/keptasidejournal.h"
#include "operations/operationpaths.h"
#include "operations/xdgfolders.h"
#include "server/targetfilesystem.h"
#include "platform/oserror.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QPair>
#include <QVector>

#include <cerrno>

namespace Vantle {

namespace {

const QString targetDirectoryKey = QStringLiteral("targetdirectory");
const QString directoryKey = QStringLiteral("directory");
const QString filesKey = QStringLiteral("files");
const QString backupFilesKey = QStringLiteral("backupfiles");
const QString createdDirectoriesKey = QStringLiteral("createddirectories");

// The path as the file system resolves it: its longest existing part made
// canonical (links followed), the rest appended as written.
QString resolved(const QString &path)
{
    QString existing = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QString rest;
    while (!QFileInfo::exists(existing) && existing != QDir::rootPath()) {
        rest = QLatin1Char('/') + QFileInfo(existing).fileName() + rest;
        existing = QFileInfo(existing).absolutePath();
    }
    return QDir::cleanPath(QFileInfo(existing).canonicalFilePath() + rest);
}

// "newco" for "oldco-editor.png" gives "newco-editor.png".
QString withVendorPrefix(const QFileInfo &source, const QString &prefix)
{
    const QString baseName = source.baseName();
    const int dash = baseName.indexOf(QLatin1Char('-'));
    const QString rest = dash < 0 ? QString() : baseName.mid(dash);
    return prefix + rest + QLatin1Char('.') + source.completeSuffix();
}

// Whether path, as the file system resolves it, still lies within root: a
// link in the target tree must not carry a write out of it.
bool staysWithin(const QString &path, const QString &resolvedRoot)
{
    return XoUpdater::isInside(resolved(path), resolvedRoot);
}

} // namespace

InstallIconsOperation::InstallIconsOperation(QObject *parent)
    : QObject(parent)
{
    setName(QStringLiteral("InstallIcons"));
}

void InstallIconsOperation::backup()
{
}

QString InstallIconsOperation::targetDirectory()
{
    if (hasValue(targetDirectoryKey)) {
        return value(targetDirectoryKey).toString();
    }
    QStringList candidates;
    const QStringList dataFolders = XdgFolders::fromEnvironment("XDG_DATA_DIRS");
    for (const QString &folder : dataFolders) {
        candidates.append(QDir(folder).filePath(QStringLiteral("icons")));
    }
    candidates.append(QStringLiteral("/usr/share/pixmaps"));
    candidates.append(QDir::home().absoluteFilePath(QStringLiteral(".local/share/icons")));
    candidates.append(QDir::home().absoluteFilePath(QStringLiteral(".icons")));
    const QString directory = XdgFolders::firstWritable(candidates, QStringLiteral("tmpfile"));
    setValue(directoryKey, directory);
    return directory;
}

bool InstallIconsOperation::failAfterUndo(int code, const QString &text)
{
    undoOperation();
    setError(code, text);
    return false;
}

bool InstallIconsOperation::performOperation()
{
    const QStringList args = arguments();
    if (args.size() != 1 && args.size() != 2) {
        setError(InvalidArgumentsError, tr("Invalid arguments in %0: %1 arguments given, %2 expected%3.")
                                            .arg(name())
                                            .arg(args.size())
                                            .arg(tr("1 or 2"), tr(" (Sourcepath, [Vendorprefix])")));
        return false;
    }
    const QString source = args.at(0);
    if (source.isEmpty()) {
        setError(InvalidArgumentsError, tr("Invalid Argument: source folder must not be empty."));
        return false;
    }
    const QString vendorPrefix = args.value(1);
    const QString target = targetDirectory();

    // The source tree is deleted at the end: it must be neither a folder
    // that holds the user's files nor one that holds the icons.
    const QString sourceRoot = resolved(source);
    const QString targetRoot = resolved(target);
    if (XoUpdater::isProtectedPath(sourceRoot) || sourceRoot == targetRoot
        || XoUpdater::isInside(targetRoot, sourceRoot)) {
        setError(InvalidArgumentsError,
                 tr("Invalid Argument: source folder %1 cannot be moved into %2.").arg(source, target));
        return false;
    }

    auto *core = value(QStringLiteral("installer")).value<PackageManagerCore *>();
    QStringList files;
    QStringList backupFiles;
    QStringList createdDirectories;
    clearValue(filesKey);
    clearValue(backupFilesKey);
    clearValue(createdDirectoriesKey);

    const QDir sourceDir(source);
    QDirIterator it(source, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        if (core) {
            const int status = core->status();
            if (status == PackageManagerCore::Failure || status == PackageManagerCore::Canceled) {
                return true;
            }
        }
        const QFileInfo entry = it.fileInfo();
        QString targetPath = QDir(target).filePath(sourceDir.relativeFilePath(entry.filePath()));
        emit outputTextChanged(targetPath);
        if (!staysWithin(targetPath, targetRoot)) {
            return failAfterUndo(OperationError,
                                 tr("Could not create folder at %1: %2").arg(targetPath, tr("It lies outside %1.").arg(target)));
        }

        // A link to a folder gives a folder; what it holds is not walked.
        if (entry.isDir()) {
            if (QFileInfo(targetPath).isDir()) {
                continue;
            }
            // Named in the run's journal before they exist, as the icons
            // are: a run killed before its end loses them at the next start.
            QString journalReason;
            if (!KeptAsideJournal::recordCreatedPath(targetPath, &journalReason)) {
                return failAfterUndo(OperationError,
                                     tr("Could not create folder at %1: %2").arg(targetPath, journalReason));
            }
            if (!QDir().mkpath(targetPath)) {
                const QString reason = osErrorText(errno);
                undoOperation();
                setErrorString(tr("Could not create folder at %1: %2").arg(targetPath, reason));
                return false;
            }
            createdDirectories.prepend(targetPath);
            setValue(createdDirectoriesKey, createdDirectories);
            if (!KeptAsideJournal::recordMadePath(targetPath, &journalReason)) {
                return failAfterUndo(OperationError,
                                     tr("Could not create folder at %1: %2").arg(targetPath, journalReason));
            }
            continue;
        }

        if (!vendorPrefix.isEmpty()) {
            targetPath = QFileInfo(targetPath).dir().filePath(withVendorPrefix(entry, vendorPrefix));
        }
        if (XoUpdater::entryExists(targetPath)) {
            // Under a name fixed beside the icon ("<icon>.before-edit[.N]")
            // and named in the run's journal before it exists: a run killed
            // meanwhile leaves nothing under a name no one knows. The copy
            // stays as long as the installed icon, whose undo puts it back.
            QString copyReason;
            QString copyPath;
            if (!KeptAsideJournal::copyAside(targetPath, TargetFileSystem::LinkCopy::Content,
                                             KeptAsideJournal::Lifetime::ForGood, &copyPath, &copyReason)) {
                return failAfterUndo(OperationError, tr("Could not backup file %1: %2").arg(targetPath, copyReason));
            }
            backupFiles << targetPath << copyPath;
            setValue(backupFilesKey, backupFiles);
            QString reason;
            if (!deleteFileNowOrLater(targetPath, &reason)) {
                return failAfterUndo(OperationError, tr("Failed to overwrite %1: %2").arg(targetPath, reason));
            }
        }
        QString copyReason;
        if (!KeptAsideJournal::recordCreated({targetPath}, &copyReason)) {
            return failAfterUndo(OperationError, tr("Failed to copy file %1: %2").arg(targetPath, copyReason));
        }
        if (!XoUpdater::copyFile(entry.filePath(), targetPath, &copyReason) ||
            !KeptAsideJournal::recordMade({targetPath}, &copyReason)) {
            return failAfterUndo(OperationError, tr("Failed to copy file %1: %2").arg(targetPath, copyReason));
        }
        deleteFileNowOrLater(entry.filePath());
        files << entry.filePath() << targetPath;
        setValue(filesKey, files);
    }

    try {
        removeDirectory(source);
    } catch (const Error &) {
        // The icons are in place; what is left of the source is only clutter.
    }
    return true;
}

bool InstallIconsOperation::undoOperation()
{
    QStringList problems;
    // (copy, icon) of the icons the undo could not put back.
    QVector<QPair<QString, QString>> keptCopies;

    const QStringList files = value(filesKey).toStringList();
    for (int i = 0; i + 1 < files.size(); i += 2) {
        const QString &sourcePath = files.at(i);
        const QString &targetPath = files.at(i + 1);
        QDir().mkpath(QFileInfo(sourcePath).absolutePath());
        QFile installed(targetPath);
        QString reason;
        if (installed.exists() && !XoUpdater::copyFile(targetPath, sourcePath, &reason)) {
            problems.append(QString::fromLatin1("Could not move file from '%1' to '%2', error: %3)")
                                .arg(targetPath, sourcePath, reason));
        } else if (installed.exists() && !installed.remove()) {
            problems.append(QString::fromLatin1("Could not move file from '%1' to '%2', error: %3)")
                                .arg(targetPath, sourcePath, installed.errorString()));
        }
    }

    const QStringList backupFiles = value(backupFilesKey).toStringList();
    for (int i = 0; i + 1 < backupFiles.size(); i += 2) {
        const QString &targetPath = backupFiles.at(i);
        const QString &copyPath = backupFiles.at(i + 1);
        if (XoUpdater::entryExists(targetPath)) {
            deleteFileNowOrLater(targetPath);
        }
        // The copy itself goes back, by a rename: until it is in place it is
        // the only copy of the icon, and stays where it is.
        QString reason;
        if (!XoUpdater::restoreBackupByRename(copyPath, targetPath, &reason)) {
            problems.append(QString::fromLatin1("Could not restore the backup '%1' to '%2'").arg(copyPath, targetPath));
            if (XoUpdater::entryExists(copyPath)) {
                keptCopies.append({copyPath, targetPath});
            }
        }
    }

    const QStringList createdDirectories = value(createdDirectoriesKey).toStringList();
    for (const QString &folder : createdDirectories) {
        if (XoUpdater::isProtectedPath(folder)) {
            continue;
        }
        removeSystemGeneratedFiles(QFileInfo(folder).absoluteFilePath());
        if (QFileInfo::exists(folder) && !QDir().rmdir(folder)) {
            problems.append(QString::fromLatin1("Could not remove directory '%1'").arg(folder));
        }
    }

    // Done once: a rollback after a failed perform, which has undone itself
    // already, must not delete the icons just restored.
    clearValue(filesKey);
    clearValue(backupFilesKey);
    clearValue(createdDirectoriesKey);

    if (!problems.isEmpty()) {
        qWarning().noquote() << QString::fromLatin1("Undo of operation '%1' with arguments '%2' had some problems.")
                                    .arg(name(), arguments().join(QLatin1String(", ")));
        for (const QString &problem : qAsConst(problems)) {
            qWarning().noquote() << problem;
        }
        for (const auto &kept : qAsConst(keptCopies)) {
            warnKeptCopy(kept.first, kept.second);
        }
    }
    return true;
}

bool InstallIconsOperation::testOperation()
{
    return true;
}

Operation *InstallIconsOperation::clone() const
{
    return new InstallIconsOperation();
}

} // namespace Vantle
