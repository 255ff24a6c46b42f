#include "operations/prependfileoperation.h"

#include "operations/fileeditsteps.h"

#include <QFile>
#include <QTextStream>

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

    if (!file.open(QIODevice::WriteOnly)
        && !FileEditSteps::openThroughFreshCopy(this, &file, QIODevice::WriteOnly)) {
        setError(OperationError, tr("Could not open file %1 for writing: %2").arg(file.fileName(), file.errorString()));
        return false;
    }
    QTextStream stream(&file);
    stream << args.at(1);
    stream.flush();
    file.write(content);
    file.close();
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
