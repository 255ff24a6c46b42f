#include "operations/fileeditsteps.h"

#include "operations/operationpaths.h"
#include "operations/updateoperation.h"
#include "server/targetfilesystem.h"

#include <QFile>
#include <QFileInfo>

namespace XoUpdater {

namespace FileEditSteps {

namespace {

const QString backupKey = QStringLiteral("backupOfFile");

} // namespace

void backup(UpdateOperation *operation)
{
    // A list the perform refuses is never undone: its copy would be left
    // behind for good.
    const QStringList args = operation->arguments();
    if (args.size() != 2 || !QFile::exists(args.first())) {
        return;
    }
    QFile file(args.first());
    const QString backupName = backupFileName(file.fileName());
    operation->setValue(backupKey, backupName);
    QString reason = UpdateOperation::tr("Unknown error");
    if (backupName.isEmpty()
        || !copyEntryKeepingTime(file.fileName(), backupName, &reason, LinkCopy::Content)) {
        if (!backupName.isEmpty()) {
            QFile::remove(backupName); // the reservation
        }
        operation->setError(UpdateOperation::OperationError,
                            UpdateOperation::tr("Cannot backup file %1: %2").arg(file.fileName(), reason));
        operation->clearValue(backupKey);
    }
}

bool lacksBackup(UpdateOperation *operation)
{
    const QString fileName = operation->arguments().value(0);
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
    const QString aside = backupFileName(path);
    if (aside.isEmpty() || !renameEntry(path, aside)) {
        if (!aside.isEmpty()) {
            Vantle::TargetFileSystem::removeEntry(aside); // the reservation
        }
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
    // Through a link the text went into the file it points to: that file gets
    // its old content back, and the link stays the link it was.
    if (!backupName.isEmpty() && info.isSymLink()) {
        QFile backupFile(backupName);
        QFile target(fileName);
        if (!backupFile.open(QIODevice::ReadOnly) || !target.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            const QString reason = backupFile.isOpen() ? target.errorString() : backupFile.errorString();
            operation->setError(UpdateOperation::OperationError, cannotRenameText.arg(fileName, reason));
            return false;
        }
        const QByteArray content = backupFile.readAll();
        if (target.write(content) != content.size() || !target.flush()) {
            operation->setError(UpdateOperation::OperationError, cannotRenameText.arg(fileName, target.errorString()));
            return false;
        }
        target.close();
        backupFile.close();
        operation->deleteFileNowOrLater(backupName);
        return true;
    }
    if (!operation->deleteFileNowOrLater(fileName)) {
        operation->setError(UpdateOperation::OperationError, cannotDeleteText.arg(fileName));
        return false;
    }
    if (backupName.isEmpty()) {
        return true;
    }
    QFile backupFile(backupName);
    if (!backupFile.rename(fileName)) {
        operation->setError(UpdateOperation::OperationError, cannotRenameText.arg(fileName, backupFile.errorString()));
        return false;
    }
    return true;
}

} // namespace FileEditSteps

} // namespace XoUpdater
