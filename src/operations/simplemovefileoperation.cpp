#include "operations/simplemovefileoperation.h"

#include "operations/keptasidejournal.h"
#include "operations/operationpaths.h"
#include "server/targetfilesystem.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

namespace Vantle {

namespace {

const QString backupKey = QStringLiteral("backupOfExistingDestination");
// Set once the move happened.
const QString movedKey = QStringLiteral("moved");

} // namespace

SimpleMoveFileOperation::SimpleMoveFileOperation(QObject *parent)
    : QObject(parent)
{
    setName(QStringLiteral("SimpleMoveFile"));
    leaveOutOfXml(backupKey);
}

SimpleMoveFileOperation::~SimpleMoveFileOperation()
{
    dropRollbackData();
}

void SimpleMoveFileOperation::dropRollbackData()
{
    const QString backup = value(backupKey).toString();
    if (!backup.isEmpty() && arguments().size() == 2 && XoUpdater::isBackupBeside(backup, arguments().at(1))) {
        dropBackup(backup, arguments().at(1));
        clearValue(backupKey);
    }
}

void SimpleMoveFileOperation::backup()
{
}

bool SimpleMoveFileOperation::performOperation()
{
    const QStringList args = arguments();
    if (!checkArgumentCount(2)) {
        return false;
    }
    const QString source = args.at(0);
    const QString target = args.at(1);
    if (source.isEmpty() || target.isEmpty()) {
        setError(OperationError,
                 tr("None of the arguments can be empty: source '%1', target '%2'.").arg(source, target));
        return false;
    }
    // Checked before the target goes: a missing source would otherwise cost
    // the target and bring nothing in its place. Nothing has changed yet, and
    // the code keeps the core from undoing, which would rename the untouched
    // target to the source's name.
    QFile sourceFile(source);
    if (!sourceFile.exists()) {
        setError(InvalidArgumentsError, tr("Cannot move source '%1' to target '%2': %3")
                                     .arg(source, target, tr("The source file does not exist.")));
        return false;
    }
    // The replaced target moves aside, named in the run's journal first, so
    // that the undo (or the next start after a kill) can put it back.
    const QFileInfo targetInfo(target);
    if (XoUpdater::entryExists(target)) {
        if (targetInfo.isDir() && !targetInfo.isSymLink()) {
            setError(OperationError,
                     tr("Cannot move source '%1' to target '%2', because target exists and is not removable.")
                         .arg(source, target));
            return false;
        }
        QString backup;
        if (!moveAsideForUndo(target, &backup)) {
            return false;
        }
        setValue(backupKey, backup);
    }
    QString reason;
    // Named in the run's journal first: a start after a kill moves it back.
    if (!KeptAsideJournal::recordMoved(source, target, &reason) ||
        !XoUpdater::renameEntry(source, target, &reason)) {
        setError(OperationError, tr("Cannot move source '%1' to target '%2': %3").arg(source, target, reason));
        return false;
    }
    // The undo owes a move back from here on, and says so when it cannot.
    setValue(movedKey, true);
    emit outputTextChanged(tr("Move '%1' to '%2'.").arg(source, target));
    return true;
}

bool SimpleMoveFileOperation::undoOperation()
{
    const QStringList args = arguments();
    if (args.size() < 2 || args.at(0).isEmpty() || args.at(1).isEmpty()) {
        return true;
    }
    const QString &source = args.at(0);
    const QString &target = args.at(1);
    // One rename that replaces nothing, as a start after a kill does it.
    // Where it cannot happen, a move that took place is not undone, and the
    // undo says so: the entry stays at the target's name.
    QString movedBack;
    bool back = true;
    bool renamed = false;
    if (!XoUpdater::entryExists(source) && XoUpdater::entryExists(target)) {
        back = renamed = TargetFileSystem::renameNoReplace(target, source, &movedBack);
    } else if (value(movedKey).toBool() && XoUpdater::entryExists(target)) {
        back = false;
        movedBack = tr("Something else stands at '%1'.").arg(source);
    } else if (value(movedKey).toBool() && !XoUpdater::entryExists(source)) {
        back = false;
        movedBack = tr("'%1' is gone.").arg(target);
    }
    if (renamed || (back && value(movedKey).toBool())) {
        emit outputTextChanged(tr("Move '%1' to '%2'.").arg(target, source));
    }
    const QString backup = value(backupKey).toString();
    QString reason;
    if (!backup.isEmpty() && XoUpdater::entryExists(backup) && !XoUpdater::entryExists(target)
        && XoUpdater::restoreBackupByRename(backup, target, &reason)) {
        clearValue(backupKey);
    }
    if (!back) {
        setError(OperationError, tr("Could not move '%1' back to '%2': %3").arg(target, source, movedBack));
        recordUndoOutcome(false);
        return false;
    }
    // The replaced target that did not come back is the only copy of it.
    recordUndoOutcome(!hasValue(backupKey) || !XoUpdater::entryExists(backup));
    return true;
}

bool SimpleMoveFileOperation::testOperation()
{
    return true;
}

Operation *SimpleMoveFileOperation::clone() const
{
    return new SimpleMoveFileOperation();
}

} // namespace Vantle
