#pragma once

#include "operations/updateoperation.h"

#include <QObject>

namespace Vantle {

// "FakeStopProcessForUpdate": keeps a component from being undone while
// programs it named still run. The core records it, never performed, after
// the component's own operations, so it is the first of them to be undone.
// Argument: the process names separated by ",". Performing it does nothing;
// its undo fails with code 128 while any of the names matches a running
// process by full path, file name or base name, and needs the core in the
// value "installer".
class FakeStopProcessForUpdateOperation : public QObject, public Operation
{
    Q_OBJECT

public:
    explicit FakeStopProcessForUpdateOperation(QObject *parent = nullptr);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    Operation *clone() const override;
};

} // namespace Vantle
