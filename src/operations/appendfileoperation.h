#pragma once

#include "operations/updateoperation.h"

namespace XoUpdater {

// "AppendFile": writes the text of argument 2 at the end of the file of
// argument 1 (created when missing) in the locale's encoding, with no line
// end added. backup() keeps a copy of an existing file as "backupOfFile" for
// the run: a run killed before its end gets the file back from it, and its
// success (dropRollbackData()) deletes it. The undo takes the appended text
// out again where it still stands and leaves the rest of the file, the
// user's later lines included; a file the perform created, or another
// AppendFile of the product before it, goes once nothing else is left in
// it.
class AppendFileOperation : public UpdateOperation
{
public:
    AppendFileOperation();

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    void dropRollbackData() override;
    bool testOperation() override;
    UpdateOperation *clone() const override;

private:
    // backup() found the file and could not copy it.
    bool m_backupFailed = false;
    // The perform ran in this object: what it added, it recorded.
    bool m_performed = false;
};

} // namespace XoUpdater
