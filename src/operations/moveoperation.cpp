#include "operations/moveoperation.h"

#include "operations/keptasidejournal.h"
#include "operations/operationpaths.h"

#include "server/targetfilesystem.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

namespace XoUpdater {

namespace {

const QString backupKey = QStringLiteral("backupOfExistingDestination");

} // namespace

MoveOperation::MoveOperation()
{
    setName(QStringLiteral("Move"));
    leaveOutOfXml(backupKey);
}

MoveOperation::~MoveOperation()
{
    dropRollbackData();
}

void MoveOperation::dropRollbackData()
{
    const QString backup = value(backupKey).toString();
    if (!backup.isEmpty() && arguments().size() == 2 && isBackupBeside(backup, arguments().last())) {
        dropBackup(backup, arguments().last());
        clearValue(backupKey);
    }
}

void MoveOperation::backup()
{
    // As for "Copy": nothing moves aside for a list the perform refuses.
    if (arguments().size() != 2) {
        return;
    }
    const QString destination = arguments().last();
    if (!entryExists(destination)) {
        clearValue(backupKey);
        return;
    }
    // Named in the run's journal before it moves: a run killed before its
    // end gets the file back at the next start.
    QString backup;
    moveAsideForUndo(destination, &backup);
    setValue(backupKey, backup);
}

bool MoveOperation::performOperation()
{
    const QStringList args = arguments();
    if (!checkArgumentCount(2, ArgumentText::Short)) {
        return false;
    }
    const QString source = args.first();
    const QString destination = args.last();

    // As for "Copy": a destination that backup could not move aside is
    // not overwritten, and nothing has changed yet; backup's text says why.
    if (hasValue(backupKey) && entryExists(destination)) {
        setError(InvalidArgumentsError);
        return false;
    }
    QFile destinationFile(destination);
    if (entryExists(destination) && !destinationFile.remove()) {
        setError(OperationError,
                 tr("Could not remove destination file %1: %2").arg(destination, destinationFile.errorString()));
        return false;
    }
    // One rename, never a copy: the file is at one of its two names at any
    // moment, and the undo and a start after a kill move it back the same
    // way. Named in the run's journal first, so that the next start after a
    // kill moves it back.
    const QFileInfo sourceInfo(source);
    QString reason;
    if (sourceInfo.isDir() && !sourceInfo.isSymLink()) {
        reason = tr("It is a folder.");
    } else if (Vantle::KeptAsideJournal::recordMoved(source, destination, &reason) &&
               Vantle::TargetFileSystem::renameNoReplace(source, destination, &reason)) {
        return true;
    }
    setError(OperationError, tr("Could not move %1 to %2: %3").arg(source, destination, reason));
    return false;
}

bool MoveOperation::undoOperation()
{
    return recordUndoOutcome(undoSteps());
}

bool MoveOperation::undoSteps()
{
    const QStringList args = arguments();
    if (!checkArgumentCount(2, ArgumentText::Short)) {
        return false;
    }
    const QString source = args.first();
    const QString destination = args.last();

    // With a backup and nothing at the destination the perform stopped
    // before its copy: nothing is to move back, but the old file must return.
    // Nothing at the destination and no backup: the perform moved nothing, and there is nothing to undo.
    // One rename that replaces nothing: what took the source's name
    // meanwhile is not the run's to replace, and a folder at the destination
    // is none that the perform moved.
    if (entryExists(destination)) {
        const QFileInfo there(destination);
        QString reason;
        if (entryExists(source)) {
            reason = tr("Destination file exists");
        } else if (there.isDir() && !there.isSymLink()) {
            reason = tr("It is a folder.");
        }
        if (!reason.isEmpty() || !Vantle::TargetFileSystem::renameNoReplace(destination, source, &reason)) {
            setError(OperationError, tr("Cannot move %1 to %2: %3").arg(destination, source, reason));
            return false;
        }
    }
    if (!hasValue(backupKey)) {
        return true;
    }
    QString reason;
    if (!restoreBackupByRename(value(backupKey).toString(), destination, &reason)) {
        setError(OperationError, tr("Cannot restore backup file for %1: %2").arg(destination, reason));
        return false;
    }
    return true;
}

bool MoveOperation::testOperation()
{
    return true;
}

UpdateOperation *MoveOperation::clone() const
{
    return new MoveOperation();
}

} // namespace XoUpdater
