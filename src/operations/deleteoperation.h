#pragma once

#include "operations/updateoperation.h"

namespace XoUpdater {

// "Delete": deletes the file of argument 1, after backup() copied it aside
// for the undo, named in the run's journal first; the copy is deleted by
// dropRollbackData() or with the operation. A missing file counts
// as deleted. The undo puts the copy back only where nothing stands: an
// entry the user put at the name since stays, and the copy stays under its
// kept name, named, for a later start to put back.
class DeleteOperation : public UpdateOperation
{
public:
    DeleteOperation();
    ~DeleteOperation() override;

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    // The run succeeded: the copy of the deleted file goes.
    void dropRollbackData() override;
    UpdateOperation *clone() const override;

private:
    bool undoSteps();

    // Leaves the backup value out: the backup file is gone by the time a
    // later process reads the operation back.
};

} // namespace XoUpdater
