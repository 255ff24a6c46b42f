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
    emit outputTextChanged(tr("Move '%1' to '%2'.").arg(source, target));
    return true;
}

bool SimpleMoveFileOperation::undoOperation()
{
    const QStringList args = arguments();
    if (args.size() < 2 || args.at(0).isEmpty() || args.at(1).isEmpty()) {
        return true;
    }
    // One rename that replaces nothing, as a start after a kill does it.
    if (!XoUpdater::entryExists(args.at(0)) && XoUpdater::entryExists(args.at(1))) {
        TargetFileSystem::renameNoReplace(args.at(1), args.at(0));
    }
    const QString backup = value(backupKey).toString();
    QString reason;
    if (!backup.isEmpty() && XoUpdater::entryExists(backup) && !XoUpdater::entryExists(args.at(1))
        && XoUpdater::restoreBackupByRename(backup, args.at(1), &reason)) {
        clearValue(backupKey);
    }
    // The replaced target that did not come back is the only copy of it.
    recordUndoOutcome(!hasValue(backupKey) || !XoUpdater::entryExists(backup));
    emit outputTextChanged(tr("Move '%1' to '%2'.").arg(args.at(1), args.at(0)));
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
