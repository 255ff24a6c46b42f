#pragma once

#include "operations/updateoperation.h"

namespace XoUpdater {

// "Move": renames the file of argument 1 to argument 2 (used as written), one
// rename named in the run's journal first, never a copy; the undo renames it
// back. An existing destination is renamed aside by backup(),
// named in the run's journal first, and put back by the undo; the backup is
// deleted by dropRollbackData() or with the operation.
class MoveOperation : public UpdateOperation
{
public:
    MoveOperation();
    ~MoveOperation() override;

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    // The run succeeded: the destination it replaced goes.
    void dropRollbackData() override;
    UpdateOperation *clone() const override;

private:
    bool undoSteps();

    // Leaves the backup value out: the backup file is gone by the time a
    // later process reads the operation back.
};

} // namespace XoUpdater
