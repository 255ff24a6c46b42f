#include "operations/simplemovefileoperation.h"

#include <QFile>

namespace Vantle {

SimpleMoveFileOperation::SimpleMoveFileOperation(QObject *parent)
    : QObject(parent)
{
    setName(QStringLiteral("SimpleMoveFile"));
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
    QFile targetFile(target);
    if (targetFile.exists() && !targetFile.remove()) {
        setError(OperationError,
                 tr("Cannot move source '%1' to target '%2', because target exists and is not removable.")
                     .arg(source, target));
        return false;
    }
    if (!sourceFile.rename(target)) {
        setError(OperationError,
                 tr("Cannot move source '%1' to target '%2': %3").arg(source, target, sourceFile.errorString()));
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
    QFile::rename(args.at(1), args.at(0));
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
