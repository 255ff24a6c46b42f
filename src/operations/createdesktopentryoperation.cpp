#include "operations/createdesktopentryoperation.h"

#include "operations/keptasidejournal.h"
#include "operations/operationpaths.h"
#include "operations/xdgfolders.h"
#include "server/targetfilesystem.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace Vantle {

namespace {

const QString directoryKey = QStringLiteral("directory");
const QString backupKey = QStringLiteral("backupOfExistingDesktopEntry");
// Set when an existing entry could not be backed up and was therefore kept:
// the undo must then leave it too.
const QString keptKey = QStringLiteral("keptExistingDesktopEntry");

} // namespace

CreateDesktopEntryOperation::CreateDesktopEntryOperation()
{
    setName(QStringLiteral("CreateDesktopEntry"));
}

QString CreateDesktopEntryOperation::absoluteFileName()
{
    const QStringList args = arguments();
    if (args.isEmpty() || args.first().isEmpty()) {
        return QString();
    }
    const QString &fileName = args.first();
    if (QFileInfo(fileName).isAbsolute()) {
        return fileName;
    }
    if (hasValue(directoryKey)) {
        return QDir(value(directoryKey).toString()).absoluteFilePath(fileName);
    }

    QStringList dataFolders = XdgFolders::fromEnvironment("XDG_DATA_DIRS");
    dataFolders.append(QStringLiteral("/usr/share"));
    dataFolders.append(XdgFolders::fromEnvironment("XDG_DATA_HOME"));
    dataFolders.append(QDir::home().absoluteFilePath(QStringLiteral(".local/share")));
    QStringList candidates;
    for (const QString &folder : qAsConst(dataFolders)) {
        candidates.append(QDir(folder).filePath(QStringLiteral("applications")));
    }
    const QString directory = XdgFolders::firstWritable(candidates, fileName);
    setValue(directoryKey, directory);
    return QDir(directory).absoluteFilePath(fileName);
}

void CreateDesktopEntryOperation::backup()
{
    const QString path = absoluteFileName();
    if (path.isEmpty() || !QFileInfo::exists(path)) {
        return;
    }
    // Under a name fixed beside the entry ("<entry>.before-edit[.N]") and
    // named in the run's journal before it exists: a run killed meanwhile
    // leaves nothing under a name no one knows. The copy lives as long as
    // the installed entry, whose undo puts it back.
    QString reason;
    QString copy;
    if (!KeptAsideJournal::copyAside(path, TargetFileSystem::LinkCopy::AsLink, KeptAsideJournal::Lifetime::ForGood,
                                     &copy, &reason)) {
        setErrorString(tr("Could not backup file %1: %2").arg(path, reason));
        return;
    }
    setValue(backupKey, copy);
}

bool CreateDesktopEntryOperation::performOperation()
{
    if (!checkArgumentCount(2)) {
        return false;
    }
    const QString path = absoluteFileName();
    QFile file(path);
    // Without its copy an entry removed here could never come back.
    if (XoUpdater::entryExists(path)
        && (!hasValue(backupKey) || !XoUpdater::entryExists(value(backupKey).toString()))) {
        setValue(keptKey, true);
        setError(OperationError, tr("Failed to overwrite %1: it could not be backed up.").arg(path));
        return false;
    }
    // The entry it replaces, a file of one name, gives the new one its owner
    // and group: the user's entry stays the user's.
    uint owner = uint(-1);
    uint group = uint(-1);
    struct stat replaced;
    if (::lstat(QFile::encodeName(path).constData(), &replaced) == 0 && S_ISREG(replaced.st_mode)
        && replaced.st_nlink == 1) {
        owner = replaced.st_uid;
        group = replaced.st_gid;
    }
    if (XoUpdater::entryExists(path) && !file.remove()) {
        setError(OperationError, tr("Failed to overwrite %1").arg(path));
        return false;
    }
    QByteArray content("[Desktop Entry]\n");
    const QStringList lines = arguments().at(1).split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        content += line.toUtf8() + '\n';
    }
    // Named in the run's journal before it exists: a run killed before its
    // end loses it at the next start.
    QString reason;
    if (!KeptAsideJournal::recordCreated({path}, &reason)) {
        setError(OperationError, tr("Could not write Desktop Entry at %1: %2").arg(path, reason));
        return false;
    }
    // A new file only, never through a link put at the path after the
    // removal; owner and mode go by its descriptor.
    if (!TargetFileSystem::createFile(path, content, 0755, owner, group)) {
        setError(OperationError, tr("Could not write Desktop Entry at %1").arg(path));
        return false;
    }
    if (!KeptAsideJournal::recordMade({path}, &reason)) {
        setError(OperationError, tr("Could not write Desktop Entry at %1: %2").arg(path, reason));
        return false;
    }
    return true;
}

bool CreateDesktopEntryOperation::undoOperation()
{
    const QString path = absoluteFileName();
    if (path.isEmpty() || value(keptKey).toBool()) {
        return true;
    }
    const QString copy = value(backupKey).toString();
    QFile file(path);
    if (XoUpdater::entryExists(path) && !file.remove()) {
        qWarning() << "Could not delete file" << path << file.errorString();
        if (XoUpdater::entryExists(copy)) {
            warnKeptCopy(copy, path);
        }
        return true;
    }
    if (!hasValue(backupKey)) {
        return true;
    }
    if (!XoUpdater::entryExists(copy)) {
        qWarning() << "Could not restore original desktop entry at" << path << ": Backup file" << copy
                   << "does not exist anymore.";
        return true;
    }
    QString reason;
    if (!XoUpdater::restoreBackupByRename(copy, path, &reason)) {
        qWarning() << "Could not restore the file" << path << ":" << reason;
        warnKeptCopy(copy, path);
    }
    return true;
}

bool CreateDesktopEntryOperation::testOperation()
{
    return true;
}

Operation *CreateDesktopEntryOperation::clone() const
{
    return new CreateDesktopEntryOperation();
}

} // namespace Vantle
