#pragma once

#include "operations/stepentries.h"
#include "operations/updateoperation.h"

#include <memory>

namespace XoUpdater {

class ReplacedEntry;

// "Delete": takes the file of argument 1 away by renaming it aside in
// backup() to "<file>.before-edit[.N]" (see ReplacedEntry), named in the
// run's journal first; it stays there, stored with the operation, until the
// undo puts it back, in the run's rollback or in a later run that removes
// the step. A missing file counts as deleted. The undo puts the file back
// only where nothing stands: an entry the user put at the name since stays,
// left to the user among the operation's values (see StepEntries), and the
// deleted file stays under its kept name, both named.
class DeleteOperation : public UpdateOperation
{
public:
    DeleteOperation();
    ~DeleteOperation() override;

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    // The run succeeded: the deleted file stays for the undo.
    void dropRollbackData() override;
    UpdateOperation *clone() const override;

private:
    bool undoSteps();

    // What the undo left to the user at the deleted file's name.
    StepEntries m_entries;
    std::unique_ptr<ReplacedEntry> m_replaced;
    // backup() found no file: nothing was kept, and this process's undo
    // says so.
    bool m_noCopy = false;
};

} // namespace XoUpdater
