#include "operations/installiconsoperation.h"

#include "core/packagemanagercore.h"
#include "foundation/errors.h"
#include "foundation/fileutils.h"
#include "foundation/entryidentity.h"
#include "operations/keptasidejournal.h"
#include "operations/mkdiroperation.h"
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
#include <QSet>
#include <QVector>

#include <algorithm>
#include <cerrno>

namespace Vantle {

namespace {

const QString targetDirectoryKey = QStringLiteral("targetdirectory");
const QString directoryKey = QStringLiteral("directory");
const QString filesKey = QStringLiteral("files");
const QString backupFilesKey = QStringLiteral("backupfiles");
const QString createdDirectoriesKey = QStringLiteral("createddirectories");
// One identity a pair of "files" (the icon as written) and of "backupfiles"
// (the entry set aside), in the same order.
const QString fileIdentitiesKey = QStringLiteral("fileidentities");
const QString backupIdentitiesKey = QStringLiteral("backupidentities");
// One identity a pair of "files": the source file as the perform found it
// before it removed it. The undo that puts the icon back there notes it as
// that file rewritten, for the step that made it (the copy or extraction of
// the icon tree) to take it away as its own. Records without it leave the
// put-back icon to that step's judgement of a file it did not write.
const QString sourceIdentitiesKey = QStringLiteral("sourceidentities");
// Pairs of a folder of the source tree (the tree itself first) and its
// identity as the perform found it, stored when the perform removed the
// tree. The undo that makes such a folder again to put an icon back notes
// it as that folder rewritten: the step that made it (a "Mkdir" of the
// tree) still takes it for its own, and says nothing of another entry at
// its name.
const QString sourceFoldersKey = QStringLiteral("sourcefolders");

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
    // The icon theme folders of the system's data folders, so that the
    // themes ("hicolor" and others) find the icons; the pixmaps folder holds
    // no themes and comes only after them.
    const QStringList dataFolders = XdgFolders::dataDirectories();
    for (const QString &folder : dataFolders) {
        candidates.append(QDir(folder).filePath(QStringLiteral("icons")));
    }
    candidates.append(QStringLiteral("/usr/share/pixmaps"));
    candidates.append(QDir::home().absoluteFilePath(QStringLiteral(".local/share/icons")));
    candidates.append(QDir::home().absoluteFilePath(QStringLiteral(".icons")));
    const QString directory = XdgFolders::firstWritable(candidates, QStringLiteral("tmpfile"), this);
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
    QStringList fileIdentities;
    QStringList sourceIdentities;
    QStringList backupIdentities;
    clearValue(filesKey);
    clearValue(backupFilesKey);
    clearValue(createdDirectoriesKey);
    clearValue(fileIdentitiesKey);
    clearValue(backupIdentitiesKey);
    clearValue(sourceIdentitiesKey);
    clearValue(sourceFoldersKey);
    QStringList sourceFolders{source, EntryIdentity::of(source).toText()};

    // Folders of the icon tree that another step of the installation made
    // are this step's too: whichever is undone last takes them away.
    QSet<QString> iconFolders;
    QDirIterator folders(source, QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
    while (folders.hasNext()) {
        iconFolders.insert(QDir::cleanPath(
            QFileInfo(QDir(target).filePath(QDir(source).relativeFilePath(folders.next()))).absoluteFilePath()));
    }
    const QHash<QString, EntryIdentity> madeByOthers = XoUpdater::foldersMadeByOthers(this, iconFolders);
    const QDir sourceDir(source);
    // What the run keeps aside in the tree for its end or its rollback (the
    // file an extraction replaced, as "X.tmpUpdate") is no icon: it stays
    // where the run looks for it, and so does the tree that holds it.
    QStringList keptByTheRun;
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
        const bool withinKept = std::any_of(keptByTheRun.cbegin(), keptByTheRun.cend(), [&entry](const QString &kept) {
            return entry.filePath().startsWith(kept + QLatin1Char('/'));
        });
        if (withinKept || KeptAsideJournal::isKeptUntilEnd(entry.filePath())) {
            if (!withinKept) {
                qDebug().noquote() << QStringLiteral("Not installing %1: the run keeps it aside.").arg(entry.filePath());
                keptByTheRun.append(entry.filePath());
            }
            continue;
        }
        QString targetPath = QDir(target).filePath(sourceDir.relativeFilePath(entry.filePath()));
        emit outputTextChanged(targetPath);
        if (!staysWithin(targetPath, targetRoot)) {
            return failAfterUndo(OperationError,
                                 tr("Could not create folder at %1: %2").arg(targetPath, tr("It lies outside %1.").arg(target)));
        }

        // A link to a folder gives a folder; what it holds is not walked.
        if (entry.isDir()) {
            if (!entry.isSymLink()) {
                sourceFolders << entry.filePath() << EntryIdentity::of(entry.filePath()).toText();
            }
            if (QFileInfo(targetPath).isDir()) {
                // Made by another step of the installation, or by another
                // installation (see XoUpdater::markMadeFolder()), whose undo
                // may have left it to this step's icons.
                if (madeByOthers.contains(QDir::cleanPath(QFileInfo(targetPath).absoluteFilePath())) ||
                    XoUpdater::isMarkedMadeFolder(targetPath)) {
                    createdDirectories.prepend(targetPath);
                    setValue(createdDirectoriesKey, createdDirectories);
                }
                continue;
            }
            // Named in the run's journal before they exist, and each as made
            // right after it is, as the icons are: a run killed before its
            // end loses them at the next start, while they are the folders
            // it made.
            QString journalReason;
            int failure = 0;
            if (!KeptAsideJournal::createFolders(targetPath, &journalReason, &failure)) {
                undoOperation();
                setErrorString(tr("Could not create folder at %1: %2")
                                   .arg(targetPath, failure != 0 ? osErrorText(failure) : journalReason));
                return false;
            }
            createdDirectories.prepend(targetPath);
            setValue(createdDirectoriesKey, createdDirectories);
            if (!KeptAsideJournal::recordMadePath(targetPath, &journalReason)) {
                return failAfterUndo(OperationError,
                                     tr("Could not create folder at %1: %2").arg(targetPath, journalReason));
            }
            if (!XoUpdater::markMadeFolder(targetPath, &journalReason)) {
                qDebug().noquote() << QStringLiteral("Not marking %1 as made: %2").arg(targetPath, journalReason);
            }
            continue;
        }

        if (!vendorPrefix.isEmpty()) {
            targetPath = QFileInfo(targetPath).dir().filePath(withVendorPrefix(entry, vendorPrefix));
        }
        if (XoUpdater::entryExists(targetPath)) {
            // Renamed under a name fixed beside the icon
            // ("<icon>.before-edit[.N]"), named in the run's journal first:
            // a run killed meanwhile gets it back at the next start. It
            // stays the very entry it was (another installation's icon may
            // be looking for it) as long as the installed icon, whose undo
            // puts it back.
            QString setAsideReason;
            QString setAsidePath;
            if (!KeptAsideJournal::setAsideForGood(targetPath, &setAsidePath, &setAsideReason)) {
                return failAfterUndo(OperationError,
                                     tr("Could not backup file %1: %2").arg(targetPath, setAsideReason));
            }
            qInfo().noquote()
                << QStringLiteral("Keeping %1 as %2 until the step is undone.").arg(targetPath, setAsidePath);
            backupFiles << targetPath << setAsidePath;
            backupIdentities << EntryIdentity::of(setAsidePath).toText();
            setValue(backupFilesKey, backupFiles);
            setValue(backupIdentitiesKey, backupIdentities);
        }
        // Named in the run's journal as made before it has its name: a run
        // killed at any moment after loses it at the next start, while it
        // is the icon it copied, unchanged.
        QString copyReason;
        if (!XoUpdater::copyNewFile(entry.filePath(), targetPath, &copyReason) ||
            !KeptAsideJournal::recordMade({targetPath}, &copyReason)) {
            return failAfterUndo(OperationError, tr("Failed to copy file %1: %2").arg(targetPath, copyReason));
        }
        const EntryIdentity source = EntryIdentity::of(entry.filePath());
        deleteFileNowOrLater(entry.filePath());
        files << entry.filePath() << targetPath;
        fileIdentities << EntryIdentity::of(targetPath).toText();
        sourceIdentities << source.toText();
        setValue(filesKey, files);
        setValue(fileIdentitiesKey, fileIdentities);
        setValue(sourceIdentitiesKey, sourceIdentities);
    }

    if (!keptByTheRun.isEmpty()) {
        return true;
    }
    setValue(sourceFoldersKey, sourceFolders);
    try {
        removeDirectory(source);
    } catch (const Error &) {
        // The icons are in place; what is left of the source is only clutter.
    }
    return true;
}

void InstallIconsOperation::makeSourceFolders(const QString &folder)
{
    QStringList missing;
    for (QString level = QDir::cleanPath(folder); !level.isEmpty() && level != QDir::rootPath() &&
                                                  !XoUpdater::entryExists(level);
         level = QFileInfo(level).absolutePath()) {
        missing.append(level);
    }
    QDir().mkpath(folder);
    const QStringList recorded = value(sourceFoldersKey).toStringList();
    for (int i = 0; i + 1 < recorded.size(); i += 2) {
        const QString path = QDir::cleanPath(recorded.at(i));
        const EntryIdentity found = EntryIdentity::fromText(recorded.at(i + 1));
        if (missing.contains(path) && found.isValid()) {
            noteWritten(path, found, EntryIdentity::of(path));
        }
    }
}

bool InstallIconsOperation::undoOperation()
{
    QStringList problems;
    // What stays because it is not this step's: named, not a problem.
    QStringList left;
    // (copy, icon) of the icons the undo could not put back.
    QVector<QPair<QString, QString>> keptCopies;

    // Stored by an earlier build, the step knows no identities: it acts on
    // the names as that build did.
    const bool identified = hasValue(fileIdentitiesKey) || hasValue(backupIdentitiesKey);
    const QStringList files = value(filesKey).toStringList();
    const QStringList fileIdentities = value(fileIdentitiesKey).toStringList();
    const QStringList sourceIdentities = value(sourceIdentitiesKey).toStringList();
    for (int i = 0; i + 1 < files.size(); i += 2) {
        const QString &sourcePath = files.at(i);
        const QString &targetPath = files.at(i + 1);
        // Only the icon this step wrote, unchanged: at its name, or where
        // another installation's step set it aside to write its own there.
        QString installedPath = targetPath;
        if (identified) {
            QString what;
            installedPath =
                XoUpdater::whereEntryStands(targetPath, EntryIdentity::fromText(fileIdentities.value(i / 2)), &what);
            if (!what.isEmpty()) {
                left.append(QStringLiteral("Leaving %1: %2.").arg(targetPath, what));
            }
            if (installedPath.isEmpty()) {
                continue;
            }
        }
        makeSourceFolders(QFileInfo(sourcePath).absolutePath());
        QFile installed(installedPath);
        const bool there = installed.exists();
        QString reason;
        if (installed.exists() && !XoUpdater::copyFile(installedPath, sourcePath, &reason)) {
            problems.append(QString::fromLatin1("Could not move file from '%1' to '%2', error: %3)")
                                .arg(installedPath, sourcePath, reason));
        } else if (installed.exists() && !installed.remove()) {
            problems.append(QString::fromLatin1("Could not move file from '%1' to '%2', error: %3)")
                                .arg(installedPath, sourcePath, installed.errorString()));
        } else if (there) {
            // Found under the name another step's undo kept it by, with a
            // line that named it there: it goes, and the output says so.
            if (installedPath != targetPath) {
                qWarning().noquote() << QStringLiteral("Removing %1: it is the icon this step installed at %2, which "
                                                       "another step kept under that name.")
                                            .arg(installedPath, targetPath);
            }
            // Back where the perform took it from: the file found there,
            // rewritten by this step.
            const EntryIdentity source = EntryIdentity::fromText(sourceIdentities.value(i / 2));
            if (source.isValid()) {
                noteWritten(sourcePath, source, EntryIdentity::of(sourcePath));
            }
        }
    }

    const QStringList backupFiles = value(backupFilesKey).toStringList();
    const QStringList backupIdentities = value(backupIdentitiesKey).toStringList();
    for (int i = 0; i + 1 < backupFiles.size(); i += 2) {
        const QString &targetPath = backupFiles.at(i);
        const QString &copyPath = backupFiles.at(i + 1);
        if (identified) {
            // The entry set aside goes back only while it is the one set
            // aside, and only where nothing stands now.
            QString why;
            const Ownership kept = judgePath(EntryIdentity::fromText(backupIdentities.value(i / 2)), copyPath, &why);
            if (kept == Ownership::Gone) {
                // Taken back by the installation whose icon it was.
                qDebug().noquote() << QStringLiteral("Nothing to put back at %1: %2 is gone.").arg(targetPath, copyPath);
                continue;
            }
            if (kept != Ownership::Ours) {
                left.append(QStringLiteral("Leaving %1: %2.").arg(copyPath, why));
                continue;
            }
            if (XoUpdater::entryExists(targetPath)) {
                keptCopies.append({copyPath, targetPath});
                continue;
            }
        } else if (XoUpdater::entryExists(targetPath)) {
            deleteFileNowOrLater(targetPath);
        }
        // The entry itself goes back, by a rename: until it is in place it
        // is the only copy of the icon, and stays where it is.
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
        if (!QFileInfo::exists(folder) || QDir().rmdir(folder)) {
            continue;
        }
        // Still holding what is not this step's (another installation's
        // icons): it stays for them.
        if (!QDir(folder).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
            qDebug().noquote() << QStringLiteral("Keeping %1: it holds entries that are not this step's.").arg(folder);
        } else {
            problems.append(QString::fromLatin1("Could not remove directory '%1'").arg(folder));
        }
    }

    // Done once: a rollback after a failed perform, which has undone itself
    // already, must not delete the icons just restored.
    clearValue(filesKey);
    clearValue(backupFilesKey);
    clearValue(createdDirectoriesKey);
    clearValue(fileIdentitiesKey);
    clearValue(backupIdentitiesKey);
    clearValue(sourceFoldersKey);

    for (const QString &line : qAsConst(left)) {
        qWarning().noquote() << line;
    }
    if (!problems.isEmpty()) {
        qWarning().noquote() << QString::fromLatin1("Undo of operation '%1' with arguments '%2' had some problems.")
                                    .arg(name(), arguments().join(QLatin1String(", ")));
        for (const QString &problem : qAsConst(problems)) {
            qWarning().noquote() << problem;
        }
    }
    for (const auto &kept : qAsConst(keptCopies)) {
        warnKeptCopy(kept.first, kept.second);
    }
    // The icons folder a new account lacked, once nothing is in it.
    if (hasValue(directoryKey)) {
        XoUpdater::undoMadeFolders(this, value(directoryKey).toString());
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
