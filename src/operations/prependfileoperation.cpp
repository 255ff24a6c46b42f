#include "operations/prependfileoperation.h"

#include "operations/fileeditsteps.h"
#include "operations/keptasidejournal.h"

#include <QFile>
#include <QFileInfo>

namespace XoUpdater {

PrependFileOperation::PrependFileOperation()
{
    setName(QStringLiteral("PrependFile"));
}

void PrependFileOperation::backup()
{
    m_backupFailed = !FileEditSteps::backup(this);
}

bool PrependFileOperation::performOperation()
{
    m_performed = true;
    const QStringList args = arguments();
    if (!checkArgumentCount(2, ArgumentText::Short)) {
        return false;
    }
    if (FileEditSteps::lacksBackup(this, m_backupFailed)) {
        return false;
    }
    QFile file(args.at(0));
    if (!file.open(QIODevice::ReadOnly)) {
        setError(OperationError, tr("Could not open file %1 for reading: %2").arg(file.fileName(), file.errorString()));
        return false;
    }
    const QByteArray content = file.readAll();
    file.close();

    // The new content goes into a file beside, which replaces the old one by a rename only when all of it
    // was written: a short write must never leave the file cut. The file keeps its owner, group and mode.
    const QByteArray text = FileEditSteps::textBytes(this);
    QString reason;
    // Named with where it goes first: a start after a kill takes exactly
    // this text out of a file the user changed since.
    if (!Vantle::KeptAsideJournal::recordAdded(QFileInfo(file.fileName()).canonicalFilePath(), text, 0, true,
                                               &reason) ||
        !Vantle::KeptAsideJournal::rewrite(file.fileName(), text + content, &reason)) {
        setError(OperationError, tr("Could not write to file %1: %2").arg(file.fileName(), reason));
        return false;
    }
    FileEditSteps::recordAdded(this, text, 0);
    return true;
}

bool PrependFileOperation::undoOperation()
{
    return FileEditSteps::takeOut(this, FileEditSteps::Placement::AtStart, m_performed,
                                  tr("Cannot take the prepended text out of %1: %2"));
}

void PrependFileOperation::dropRollbackData()
{
    FileEditSteps::dropCopy(this, m_performed);
}

bool PrependFileOperation::testOperation()
{
    return true;
}

UpdateOperation *PrependFileOperation::clone() const
{
    return new PrependFileOperation();
}

} // namespace XoUpdater
