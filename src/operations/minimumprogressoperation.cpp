/*
 * Perform and undo each just emit a full 1.0 and succeed, leaving nothing to back up or restore.
 */
#include "operations/minimumprogressoperation.h"

namespace Vantle {

MinimumProgressOperation::MinimumProgressOperation(QObject *parent) : QObject(parent)
{
    setName(QStringLiteral("MinimumProgress"));
}

void MinimumProgressOperation::backup() {}

bool MinimumProgressOperation::performOperation()
{
    emit progressChanged(1.0);
    return true;
}

bool MinimumProgressOperation::undoOperation()
{
    emit progressChanged(1.0);
    return true;
}

bool MinimumProgressOperation::testOperation()
{
    return true;
}

Operation *MinimumProgressOperation::clone() const
{
    // Created without a parent, so no QObject deletes it for the caller.
    return new MinimumProgressOperation();
}

} // namespace Vantle
