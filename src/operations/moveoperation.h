#pragma once

#include "operations/stepentries.h"
#include "operations/updateoperation.h"

#include <memory>

namespace XoUpdater {

class ReplacedEntry;

// "Move": renames the file of argument 1 to argument 2 (used as written), one
// rename named in the run's journal first, never a copy; the undo renames it
// back. An existing destination is renamed aside by backup() to
// "<destination>.before-edit[.N]" (see ReplacedEntry) and stays there,
// stored with the operation, until the undo puts it back, in the run's
// rollback or in a later run that removes the step. The undo moves back only
// the file the move left ("movedIdentity"): one the user changed since stays,
// and so does the replaced one under its kept name, both named.
class MoveOperation : public UpdateOperation
{
public:
    MoveOperation();
    ~MoveOperation() override;

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    // The run succeeded: what the move replaced stays for the undo.
    void dropRollbackData() override;
    // The moved file as the rewrites of this process left it (a later step
    // replaced a text in it): the uninstallation takes it as the run's.
    void settleStoredValues() override;
    UpdateOperation *clone() const override;

private:
    bool undoSteps();

    // The moved file as it arrived, and what the undo left to the user.
    StepEntries m_entries;
    std::unique_ptr<ReplacedEntry> m_replaced;
    // The undo left the user's file at the destination: a perform that puts
    // the step back leaves it too.
    bool m_leftToUser = false;
};

} // namespace XoUpdater
