#pragma once

#include "operations/updateoperation.h"

namespace XoUpdater {

// "PrependFile": writes the text of argument 2 in the locale's encoding
// before the existing content of the file of argument 1, which is kept byte
// for byte; the file must exist. backup() and the undo as for "AppendFile".
class PrependFileOperation : public UpdateOperation
{
public:
    PrependFileOperation();

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    UpdateOperation *clone() const override;
};

} // namespace XoUpdater
