#pragma once

#include "operations/updateoperation.h"

namespace Vantle {

// "SelfRestart": makes the maintenance tool start itself again when it quits.
// No arguments; needs the core in the value "installer" and an updater or
// package-manager core. The value "PreviousSelfRestart" keeps the flag as it
// was, so that undo restores it.
class SelfRestartOperation : public Operation
{
public:
    SelfRestartOperation();

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    Operation *clone() const override;
};

} // namespace Vantle
