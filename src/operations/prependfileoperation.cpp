#include "operations/prependfileoperation.h"

#include "operations/fileeditsteps.h"

#include <QFile>
#include <QSaveFile>
#include <QTextCodec>

namespace XoUpdater {

PrependFileOperation::PrependFileOperation()
{
    setName(QStringLiteral("PrependFile"));
}

void PrependFileOperation::backup()
{
    FileEditSteps::backup(this);
}

bool PrependFileOperation::performOperation()
{
    const QStringList args = arguments();
    if (!checkArgumentCount(2, ArgumentText::Short)) {
        return false;
    }
    if (FileEditSteps::lacksBackup(this)) {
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
    // was written: a short write must never leave the file cut.
    QSaveFile replacement(file.fileName());
    const QByteArray text = QTextCodec::codecForLocale()->fromUnicode(args.at(1));
    // Unbuffered: a buffered flush takes a short write for success.
    if (!replacement.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        setError(OperationError,
                 tr("Could not open file %1 for writing: %2").arg(file.fileName(), replacement.errorString()));
        return false;
    }
    if (replacement.write(text) != text.size() || replacement.write(content) != content.size()
        || !replacement.commit()) {
        setError(OperationError, tr("Could not write to file %1: %2").arg(file.fileName(), replacement.errorString()));
        replacement.cancelWriting();
        return false;
    }
    return true;
}

bool PrependFileOperation::undoOperation()
{
    return FileEditSteps::restore(this, tr("Cannot restore backup file for %1."),
                                  tr("Cannot restore backup file for %1: %2"));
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
