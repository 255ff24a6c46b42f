#include "operations/createdesktopentryoperation.h"

#include "foundation/entryidentity.h"
#include "operations/keptasidejournal.h"
#include "operations/mkdiroperation.h"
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
// The entry as written, and the one set aside as it was: the undo removes
// and puts back only these.
const QString entryIdentityKey = QStringLiteral("entryIdentity");
const QString backupIdentityKey = QStringLiteral("backupIdentity");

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
    const QString directory = XdgFolders::firstWritable(candidates, fileName, this);
    setValue(directoryKey, directory);
    return QDir(directory).absoluteFilePath(fileName);
}

void CreateDesktopEntryOperation::backup()
{
    // The folder is chosen here, before the perform, which sets aside what
    // stands at the entry's name: a list the perform refuses is never
    // undone, so nothing may be moved before it is checked.
    absoluteFileName();
}

bool CreateDesktopEntryOperation::performOperation()
{
    if (!checkArgumentCount(2)) {
        return false;
    }
    const QString path = absoluteFileName();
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
    if (XoUpdater::entryExists(path)) {
        // Renamed under a name fixed beside the entry
        // ("<entry>.before-edit[.N]"), named in the run's journal first: a
        // run killed meanwhile gets it back at the next start. It stays the
        // very entry it was (another installation's entry may be looking
        // for it) as long as the written entry, whose undo puts it back.
        QString reason;
        QString setAside;
        if (!KeptAsideJournal::setAsideForGood(path, &setAside, &reason)) {
            // Without it aside, an entry removed here could never come back.
            setValue(keptKey, true);
            setError(OperationError, tr("Failed to overwrite %1: %2").arg(path, reason));
            return false;
        }
        setValue(backupKey, setAside);
        setIdentityValue(backupIdentityKey, EntryIdentity::of(setAside));
    }
    QByteArray content("[Desktop Entry]\n");
    const QStringList lines = arguments().at(1).split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        content += line.toUtf8() + '\n';
    }
    // A new file only, never through a link put at the path after the
    // removal; owner and mode go by its descriptor. Named in the run's
    // journal before it exists, and as the very file made before it has its
    // name: a run killed at any moment after loses it at the next start,
    // while it is that file, unchanged.
    QString reason;
    if (!KeptAsideJournal::createFileHolding(path, content, 0755, owner, group, &reason)) {
        setError(OperationError, tr("Could not write Desktop Entry at %1: %2").arg(path, reason));
        return false;
    }
    if (!KeptAsideJournal::recordMade({path}, &reason)) {
        setError(OperationError, tr("Could not write Desktop Entry at %1: %2").arg(path, reason));
        return false;
    }
    setIdentityValue(entryIdentityKey, EntryIdentity::of(path));
    return true;
}

bool CreateDesktopEntryOperation::undoOperation()
{
    undoEntry();
    // The applications folder a new account lacked, once nothing is in it.
    if (hasValue(directoryKey)) {
        XoUpdater::undoMadeFolders(this, value(directoryKey).toString());
    }
    return true;
}

void CreateDesktopEntryOperation::undoEntry()
{
    const QString path = absoluteFileName();
    if (path.isEmpty() || value(keptKey).toBool()) {
        return;
    }
    const QString copy = value(backupKey).toString();
    if (!hasValue(entryIdentityKey)) {
        // Written by an earlier build, or never: the names are all there is.
        undoByName(path, copy);
        return;
    }
    // Only the entry this step wrote, unchanged: at its name, or where
    // another installation's step set it aside to write its own there.
    QString what;
    const QString written = XoUpdater::whereEntryStands(path, identityValue(entryIdentityKey), &what);
    if (!what.isEmpty()) {
        qWarning().noquote() << QStringLiteral("Leaving %1: %2.").arg(path, what);
    }
    QFile file(written);
    if (!written.isEmpty() && !file.remove()) {
        qWarning() << "Could not delete file" << written << file.errorString();
        if (XoUpdater::entryExists(copy)) {
            warnKeptCopy(copy, path);
        }
        return;
    }
    // Found under the name another step's undo kept it by, with a line that
    // named it there: the output says it is gone.
    if (!written.isEmpty() && written != path) {
        qWarning().noquote() << QStringLiteral("Removing %1: it is the entry this step wrote at %2, which another "
                                               "step kept under that name.")
                                    .arg(written, path);
    }
    if (!hasValue(backupKey)) {
        return;
    }
    // What was set aside goes back only while it is that very entry, and
    // only where nothing stands now.
    QString why;
    const Ownership kept = judgePath(identityValue(backupIdentityKey), copy, &why);
    if (kept == Ownership::Gone) {
        qDebug().noquote() << QStringLiteral("Nothing to put back at %1: %2 is gone.").arg(path, copy);
        return;
    }
    if (kept != Ownership::Ours) {
        qWarning().noquote() << QStringLiteral("Leaving %1: %2.").arg(copy, why);
        return;
    }
    if (XoUpdater::entryExists(path)) {
        warnKeptCopy(copy, path);
        return;
    }
    QString reason;
    if (!XoUpdater::restoreBackupByRename(copy, path, &reason)) {
        qWarning() << "Could not restore the file" << path << ":" << reason;
        warnKeptCopy(copy, path);
    }
}

void CreateDesktopEntryOperation::undoByName(const QString &path, const QString &copy)
{
    QFile file(path);
    if (XoUpdater::entryExists(path) && !file.remove()) {
        qWarning() << "Could not delete file" << path << file.errorString();
        if (XoUpdater::entryExists(copy)) {
            warnKeptCopy(copy, path);
        }
        return;
    }
    if (!hasValue(backupKey)) {
        return;
    }
    if (!XoUpdater::entryExists(copy)) {
        qWarning() << "Could not restore original desktop entry at" << path << ": Backup file" << copy
                   << "does not exist anymore.";
        return;
    }
    QString reason;
    if (!XoUpdater::restoreBackupByRename(copy, path, &reason)) {
        qWarning() << "Could not restore the file" << path << ":" << reason;
        warnKeptCopy(copy, path);
    }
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
