#pragma once

#include "operations/updateoperation.h"

namespace XoUpdater {

// "Rmdir": removes the empty folder of argument 1 and records "removed"; the
// undo creates it again inside its parent, which must exist.
class RmdirOperation : public UpdateOperation
{
public:
    RmdirOperation();

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    UpdateOperation *clone() const override;
};

} // namespace XoUpdater
