#include "operations/appendfileoperation.h"

#include "operations/fileeditsteps.h"
#include "operations/operationpaths.h"

#include <QFile>
#include <QTextCodec>

namespace XoUpdater {

AppendFileOperation::AppendFileOperation()
{
    setName(QStringLiteral("AppendFile"));
}

void AppendFileOperation::backup()
{
    FileEditSteps::backup(this);
}

bool AppendFileOperation::performOperation()
{
    const QStringList args = arguments();
    if (!checkArgumentCount(2)) {
        return false;
    }
    if (FileEditSteps::lacksBackup(this)) {
        return false;
    }
    QFile file(args.at(0));
    // Unbuffered: a buffered flush takes a short write for success.
    const QIODevice::OpenMode mode = QIODevice::Append | QIODevice::Unbuffered;
    if (!file.open(mode) && !FileEditSteps::openThroughFreshCopy(this, &file, mode)) {
        setError(OperationError, tr("Could not open file '%1' for writing: %2").arg(file.fileName(), file.errorString()));
        return false;
    }
    // Written as bytes in the locale's encoding, as a text stream would, so that every write can be checked.
    const QByteArray text = QTextCodec::codecForLocale()->fromUnicode(args.at(1));
    if (file.write(text) != text.size() || !file.flush()) {
        setError(OperationError, tr("Could not write to file %1: %2").arg(file.fileName(), file.errorString()));
        return false;
    }
    file.close();
    if (file.error() != QFileDevice::NoError) {
        setError(OperationError, tr("Could not write to file %1: %2").arg(file.fileName(), file.errorString()));
        return false;
    }
    FileEditSteps::recordEdited(this);
    return true;
}

bool AppendFileOperation::undoOperation()
{
    return FileEditSteps::restore(this, tr("Could not restore backup file for %1."),
                                  tr("Could not restore backup file for %1: %2"));
}

bool AppendFileOperation::testOperation()
{
    return true;
}

UpdateOperation *AppendFileOperation::clone() const
{
    return new AppendFileOperation();
}

} // namespace XoUpdater
