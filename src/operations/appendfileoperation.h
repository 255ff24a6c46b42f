#pragma once

#include "operations/updateoperation.h"

namespace XoUpdater {

// "AppendFile": writes the text of argument 2 at the end of the file of
// argument 1 (created when missing) in the locale's encoding, with no line
// end added. backup() keeps a copy of an existing file as "backupOfFile",
// which is stored with the operation; the undo puts it back, or deletes the
// file when there was none.
class AppendFileOperation : public UpdateOperation
{
public:
    AppendFileOperation();

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    UpdateOperation *clone() const override;
};

} // namespace XoUpdater
