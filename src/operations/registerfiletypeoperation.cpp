/*
 * Stands for a step this platform cannot carry out: performing and undoing both report failure
 * without touching anything, while the backup does nothing and the test succeeds.
 */
#include "operations/registerfiletypeoperation.h"

namespace Vantle {

RegisterFileTypeOperation::RegisterFileTypeOperation(QObject *parent)
    : QObject(parent)
{
    setName(QStringLiteral("RegisterFileType"));
}

void RegisterFileTypeOperation::backup()
{
}

bool RegisterFileTypeOperation::performOperation()
{
    setError(OperationError, tr("Registering file types is only supported on Windows."));
    return false;
}

bool RegisterFileTypeOperation::undoOperation()
{
    // Unlike performOperation(), this passes on only the text and no error code.
    setErrorString(tr("Registering file types is only supported on Windows."));
    return false;
}

bool RegisterFileTypeOperation::testOperation()
{
    return true;
}

Operation *RegisterFileTypeOperation::clone() const
{
    return new RegisterFileTypeOperation();
}

} // namespace Vantle
