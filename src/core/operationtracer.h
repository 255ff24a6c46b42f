#pragma once

#include "core/packagemanagercore_p.h"

namespace XoUpdater {
class UpdateOperation;
}

namespace Vantle {

// Logs one step of an operation: its state, component, name and arguments
// before the step, "Done" (or, for a failed step, "Failed:" and its error)
// when the tracer goes out of scope after it.
// "MinimumProgress" markers are not traced. Used on the worker thread that
// runs the step; does not take ownership of the operation.
class OperationTracer
{
    Q_DISABLE_COPY(OperationTracer)

public:
    explicit OperationTracer(XoUpdater::UpdateOperation *operation);
    ~OperationTracer();

    // state: "backup", "perform" or "undo".
    void trace(const QString &state);
    // Records how the step ended and answers it: "Done" is logged only for
    // a step that succeeded, the operation's error otherwise.
    bool result(bool succeeded);

private:
    XoUpdater::UpdateOperation *m_operation = nullptr;
    bool m_succeeded = false;
};

// The body of one step on a worker thread, traced. A backup is always done;
// an unknown type does nothing and fails.
bool runOperation(XoUpdater::UpdateOperation *operation, PackageManagerCorePrivate::OperationType type);

} // namespace Vantle
