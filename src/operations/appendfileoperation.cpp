#include "operations/appendfileoperation.h"

#include "operations/fileeditsteps.h"

#include <QFile>
#include <QTextStream>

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
    if (!file.open(QIODevice::Append)
        && !FileEditSteps::openThroughFreshCopy(this, &file, QIODevice::Append)) {
        setError(OperationError, tr("Could not open file '%1' for writing: %2").arg(file.fileName(), file.errorString()));
        return false;
    }
    QTextStream stream(&file);
    stream << args.at(1);
    stream.flush();
    file.close();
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
