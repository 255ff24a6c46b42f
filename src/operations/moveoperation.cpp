#include "operations/moveoperation.h"

#include "operations/keptasidejournal.h"
#include "operations/operationpaths.h"

#include <QDebug>
#include <QFile>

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
    QString reason;
    if (!copyFile(source, destination, &reason)) {
        setError(OperationError, tr("Could not copy %1 to %2: %3").arg(source, destination, reason));
        return false;
    }
    // A source that stays makes this a copy, and with code 0 the core would
    // neither record nor undo it while destruction deletes the backup: the
    // copy is taken back and the failure carries a code the rollback undoes.
    QString deleteError;
    if (!deleteFileNowOrLater(source, &deleteError)) {
        QFile::remove(destination);
        setError(OperationError, deleteError);
        return false;
    }
    return true;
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
    if (entryExists(destination)) {
        QString reason;
        if (!copyFile(destination, source, &reason)) {
            setError(OperationError, tr("Cannot copy %1 to %2: %3").arg(destination, source, reason));
            return false;
        }
        if (!deleteFileNowOrLater(destination)) {
            setError(OperationError, tr("Cannot remove file %1.").arg(destination));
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
