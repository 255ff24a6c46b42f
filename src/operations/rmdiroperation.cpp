/*
 * Removes one folder and can make it again with the permissions it had. Performing stores two
 * values in the operation, whether the removal succeeded and the folder's mode; the undo works
 * from these alone, so it does nothing unless a removal was recorded.
 */
#include "operations/rmdiroperation.h"

#include "server/targetfilesystem.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace XoUpdater {

namespace {

const QString removedKey = QStringLiteral("removed");
const QString modeKey = QStringLiteral("mode");

} // namespace

RmdirOperation::RmdirOperation()
{
    setName(QStringLiteral("Rmdir"));
    // Set from the start, so that undoing a step that was never performed creates no folder.
    setValue(removedKey, false);
}

void RmdirOperation::backup()
{
}

bool RmdirOperation::performOperation()
{
    const QStringList args = arguments();
    if (!checkArgumentCount(1, ArgumentText::Short)) {
        return false;
    }
    const QString path = args.first();
    // An empty path would mean the working folder.
    if (path.trimmed().isEmpty()) {
        setError(InvalidArgumentsError, tr("Invalid arguments: the folder path is empty."));
        return false;
    }
    if (!QFileInfo(path).isDir()) {
        setError(OperationError, tr("Could not remove folder %1: The folder does not exist.").arg(path));
        return false;
    }
    // The mode has to be read before the removal, as there is nothing left to ask afterwards. If
    // stat fails, no mode is stored and the undo falls back to a default.
    struct stat status;
    if (::stat(QFile::encodeName(path).constData(), &status) == 0) {
        setValue(modeKey, int(status.st_mode & 0777));
    }
    QString reason;
    const bool removed = Vantle::TargetFileSystem::removeFolder(path, &reason);
    // Stored before the result is checked, so a failed removal is recorded as false and its undo
    // leaves the folder alone.
    setValue(removedKey, removed);
    if (!removed) {
        setError(OperationError, tr("Could not remove folder %1: %2").arg(path, reason));
        return false;
    }
    return true;
}

bool RmdirOperation::undoOperation()
{
    if (!value(removedKey).toBool()) {
        return true;
    }
    const QStringList args = arguments();
    if (!checkArgumentCount(1, ArgumentText::Short)) {
        return false;
    }
    const QString path = args.first();
    bool known = false;
    const int mode = value(modeKey).toInt(&known);
    QString reason;
    // With a known mode the folder starts as 0700, closed to group and others until setMode()
    // below gives it its recorded bits, say 0755. Without one, 0777 is asked for and no mode is
    // set afterwards.
    if (!Vantle::TargetFileSystem::makeFolder(path, known ? 0700 : 0777, &reason)) {
        setError(OperationError, tr("Cannot recreate directory %1: %2").arg(QFileInfo(path).fileName(), reason));
        return false;
    }
    // The folder comes back as it was, not as the process's mask makes it; only the permission bits are kept.
    if (known && !Vantle::TargetFileSystem::setMode(path, uint(mode & 0777), &reason)) {
        setError(OperationError, tr("Cannot recreate directory %1: %2").arg(QFileInfo(path).fileName(), reason));
        return false;
    }
    return true;
}

bool RmdirOperation::testOperation()
{
    return true;
}

UpdateOperation *RmdirOperation::clone() const
{
    return new RmdirOperation();
}

} // namespace XoUpdater
