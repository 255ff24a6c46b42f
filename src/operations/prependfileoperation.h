#pragma once

#include "operations/updateoperation.h"

namespace XoUpdater {

// "PrependFile": writes the text of argument 2 in the locale's encoding
// before the existing content of the file of argument 1, which is kept byte
// for byte; the file must exist. backup(), the undo and dropRollbackData()
// as for "AppendFile": the undo takes the text out of the file's start, or
// where it stands now.
class PrependFileOperation : public UpdateOperation
{
public:
    PrependFileOperation();

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    void dropRollbackData() override;
    bool testOperation() override;
    UpdateOperation *clone() const override;

private:
    bool m_backupFailed = false;
    bool m_performed = false;
};

} // namespace XoUpdater
