#include "operations/deleteoperation.h"

#include "operations/entryidentity.h"
#include "operations/keptasidejournal.h"
#include "operations/operationpaths.h"
#include "server/targetfilesystem.h"

#include <QDebug>
#include <QFile>

namespace XoUpdater {

namespace {

const QString backupKey = QStringLiteral("backupOfExistingFile");

} // namespace

DeleteOperation::DeleteOperation()
{
    setName(QStringLiteral("Delete"));
    leaveOutOfXml(backupKey);
}

DeleteOperation::~DeleteOperation()
{
    dropRollbackData();
}

void DeleteOperation::dropRollbackData()
{
    const QString backup = value(backupKey).toString();
    if (!backup.isEmpty() && !arguments().isEmpty() && isBackupBeside(backup, arguments().first())) {
        dropBackup(backup, arguments().first());
        clearValue(backupKey);
    }
}

void DeleteOperation::backup()
{
    if (arguments().isEmpty()) {
        return;
    }
    const QString fileName = arguments().first();
    QString reason;
    // Named in the run's journal before it is made: a run killed before its
    // end gets the file back at the next start. Empty when no copy was made:
    // the perform then keeps the file.
    QString backup;
    if (!Vantle::KeptAsideJournal::copyAside(fileName, Vantle::TargetFileSystem::LinkCopy::AsLink,
                                             Vantle::KeptAsideJournal::Lifetime::UntilSuccess, &backup, &reason)) {
        backup.clear();
    }
    setValue(backupKey, backup);
    if (backup.isEmpty()) {
        setError(OperationError, tr("Cannot create backup of %1: %2").arg(fileName, reason));
    }
}

bool DeleteOperation::performOperation()
{
    const QStringList args = arguments();
    if (!checkArgumentCount(1, ArgumentText::Short)) {
        return false;
    }
    // Without its backup copy the file could never come back: it stays, and
    // the code (with the text backup left) keeps the core from undoing.
    const QString fileName = args.first();
    if (hasValue(backupKey) && entryExists(fileName) && !entryExists(value(backupKey).toString())) {
        setError(InvalidArgumentsError);
        return false;
    }
    QString reason;
    if (!deleteFileNowOrLater(fileName, &reason)) {
        setError(OperationError, reason);
        return false;
    }
    return true;
}

bool DeleteOperation::undoOperation()
{
    return recordUndoOutcome(undoSteps());
}

bool DeleteOperation::undoSteps()
{
    if (!hasValue(backupKey)) {
        return true;
    }
    const QStringList args = arguments();
    if (!checkArgumentCount(1, ArgumentText::Short)) {
        return false;
    }
    const QString fileName = args.first();
    const QString backup = value(backupKey).toString();
    if (backup.isEmpty()) {
        setError(OperationError, tr("Cannot restore backup file for %1: %2").arg(fileName, tr("No backup copy was made.")));
        return false;
    }
    if (!isBackupBeside(backup, fileName)) {
        setError(OperationError, tr("Cannot restore backup file for %1: %2")
                                     .arg(fileName, tr("%1 is no backup of this file.").arg(backup)));
        return false;
    }
    // The backup itself goes back: a link stays a link, and the file keeps its time.
    QString reason;
    if (!entryExists(backup)) {
        reason = tr("Cannot open %1 for input").arg(backup);
    } else if (entryExists(fileName)) {
        // The run left nothing at the name: what stands there now is the
        // user's, and stays. The deleted file is the only one of its kind:
        // it stays under its kept name, for a later start to put back once
        // the user's entry is gone.
        qWarning().noquote() << QStringLiteral("Not putting back %1: %2.")
                                    .arg(fileName, Vantle::ownershipText(Vantle::Ownership::Replaced));
        keepForPutBack(backup, fileName);
        clearValue(backupKey);
        return true;
    } else if (renameEntry(backup, fileName, &reason)) {
        return true;
    }
    setError(OperationError, tr("Cannot restore backup file for %1: %2").arg(fileName, reason));
    return false;
}

bool DeleteOperation::testOperation()
{
    return true;
}

UpdateOperation *DeleteOperation::clone() const
{
    return new DeleteOperation();
}

} // namespace XoUpdater
