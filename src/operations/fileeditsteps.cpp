#include "operations/fileeditsteps.h"

#include "operations/keptasidejournal.h"
#include "operations/operationpaths.h"
#include "operations/updateoperation.h"
#include "server/targetfilesystem.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

namespace XoUpdater {

namespace FileEditSteps {

namespace {

const QString backupKey = QStringLiteral("backupOfFile");
const QString editedKey = QStringLiteral("editedFile");

// An undo that could not put the copy back leaves it where it is: the user
// is told where the file as it was before the edit is.
void warnCopyKept(const QString &fileName, const QString &copy)
{
    if (XoUpdater::entryExists(copy)) {
        qWarning().noquote() << QStringLiteral("The copy of %1 from before the edit is kept as %2.").arg(fileName, copy);
    }
}

} // namespace

void backup(UpdateOperation *operation)
{
    // A list the perform refuses is never undone: its copy would be left
    // behind for good.
    const QStringList args = operation->arguments();
    if (args.size() != 2 || !QFile::exists(args.first())) {
        return;
    }
    const QString fileName = args.first();
    QString reason = UpdateOperation::tr("Unknown error");
    // Named in the run's journal before it is made: a run killed before its
    // end gets the file as it was at the next start; once the run succeeded
    // the copy stays for the undo of the recorded step.
    QString backupName;
    if (!Vantle::KeptAsideJournal::copyAside(fileName, Vantle::TargetFileSystem::LinkCopy::Content,
                                             Vantle::KeptAsideJournal::Lifetime::ForGood, &backupName, &reason)) {
        operation->setError(UpdateOperation::OperationError,
                            UpdateOperation::tr("Cannot backup file %1: %2").arg(fileName, reason));
        operation->clearValue(backupKey);
        return;
    }
    operation->setValue(backupKey, backupName);
}

void recordEdited(UpdateOperation *operation)
{
    const Vantle::TargetFileSystem::FileIdentity edited =
        Vantle::TargetFileSystem::identify(operation->arguments().value(0));
    if (edited.isValid()) {
        operation->setValue(editedKey, edited.toText());
    } else {
        operation->clearValue(editedKey);
    }
    // What the step left: a start after a kill puts the copy from before
    // the edit back, or removes a file the step made, only over that.
    QString reason;
    if (!Vantle::KeptAsideJournal::recordEdited(operation->arguments().value(0), &reason)) {
        qWarning().noquote() << reason;
    }
}

bool lacksBackup(UpdateOperation *operation)
{
    const QString fileName = operation->arguments().value(0);
    if (!XoUpdater::entryExists(fileName)) {
        // Named in the run's journal before the perform makes it: a run
        // killed before its end loses it at the next start.
        QString reason;
        if (!Vantle::KeptAsideJournal::recordCreated({fileName}, &reason)) {
            operation->setError(UpdateOperation::OperationError, reason);
            return true;
        }
        return false;
    }
    if (!QFileInfo(fileName).isFile() || !operation->value(backupKey).toString().isEmpty()) {
        return false;
    }
    operation->setError(UpdateOperation::InvalidArgumentsError,
                        operation->errorString().isEmpty()
                            ? UpdateOperation::tr("Cannot backup file %1: %2")
                                  .arg(fileName, UpdateOperation::tr("No backup copy was made."))
                            : QString());
    return true;
}

bool openThroughFreshCopy(UpdateOperation *operation, QFile *file, QIODevice::OpenMode mode)
{
    const QString path = file->fileName();
    // Named in the run's journal first: a run killed before the copy is
    // back under the file's name gets the file back at the next start.
    QString aside;
    QString reason;
    if (!Vantle::KeptAsideJournal::moveAside(path, &aside, &reason)) {
        return false;
    }
    // Mode, times, owner and group come along: the file stays what it was,
    // only no longer shared with another name.
    if (!copyEntryKeepingTime(aside, path)) {
        Vantle::TargetFileSystem::removeEntry(path);
        renameEntry(aside, path);
        return false;
    }
    const bool opened = file->open(mode);
    operation->deleteFileNowOrLater(aside);
    return opened;
}

bool restore(UpdateOperation *operation, const QString &cannotDeleteText, const QString &cannotRenameText)
{
    const QStringList args = operation->arguments();
    if (args.isEmpty()) {
        return true;
    }
    const QString fileName = args.first();
    const QString backupName = operation->value(backupKey).toString();
    if (!backupName.isEmpty() && !QFileInfo::exists(backupName)) {
        operation->setError(UpdateOperation::OperationError,
                            UpdateOperation::tr("Cannot find backup file for %1.").arg(fileName));
        return false;
    }
    if (!backupName.isEmpty() && !isBackupBeside(backupName, fileName)) {
        operation->setError(UpdateOperation::OperationError,
                            cannotRenameText.arg(fileName, UpdateOperation::tr("%1 is no backup of this file.")
                                                               .arg(backupName)));
        return false;
    }
    // These operations only ever write files; a folder in that place is not
    // theirs, and deleting "now or later" would carry it off to the
    // temporary folder.
    const QFileInfo info(fileName);
    if (backupName.isEmpty() && info.isDir() && !info.isSymLink()) {
        return true;
    }
    // Through a link the text went into the file it leads to: that file, and
    // only the very file the perform edited, gets its old content back, and
    // the link stays the link it was.
    if (!backupName.isEmpty() && info.isSymLink()) {
        QString reason;
        if (!Vantle::TargetFileSystem::writeBackInto(backupName, fileName,
                Vantle::TargetFileSystem::FileIdentity::fromText(operation->value(editedKey).toString()), &reason)) {
            operation->setError(UpdateOperation::OperationError, cannotRenameText.arg(fileName, reason));
            warnCopyKept(fileName, backupName);
            return false;
        }
        operation->deleteFileNowOrLater(backupName);
        return true;
    }
    if (backupName.isEmpty()) {
        if (!operation->deleteFileNowOrLater(fileName)) {
            operation->setError(UpdateOperation::OperationError, cannotDeleteText.arg(fileName));
            return false;
        }
        return true;
    }
    // One rename(2) over the edited file, which never opens the name (nor a
    // link put there) for writing: a process killed at any moment leaves
    // the name holding the edited file or the one from before, and the
    // copy, as long as it is there, named in the run's journal.
    QString reason;
    if (!Vantle::TargetFileSystem::renameReplacing(backupName, fileName, &reason)) {
        operation->setError(UpdateOperation::OperationError, cannotRenameText.arg(fileName, reason));
        warnCopyKept(fileName, backupName);
        return false;
    }
    return true;
}

} // namespace FileEditSteps

} // namespace XoUpdater
