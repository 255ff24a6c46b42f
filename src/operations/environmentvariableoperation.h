#pragma once

#include "operations/updateoperation.h"

namespace Vantle {

// "EnvironmentVariable": gives the variable of argument 1 the value of
// argument 2 for the programs the installer starts afterwards, as an override
// in XoUpdater::Environment; this process's own environment and the user's
// configuration stay as they are. Arguments 3 and 4 are accepted and unused.
// "oldvalue" keeps what child processes saw before.
//
// The undo puts "oldvalue" back while the variable still holds argument 2. A
// value changed since fails the undo with a text naming the variable. In a
// process that holds no override of that name (a later maintenance tool) the
// override ended with the process that set it: the undo succeeds and changes
// nothing.
class EnvironmentVariableOperation : public Operation
{
public:
    EnvironmentVariableOperation();

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    Operation *clone() const override;

private:
    bool checkArguments();
};

} // namespace Vantle
