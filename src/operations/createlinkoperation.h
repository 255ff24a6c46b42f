#pragma once

#include "operations/updateoperation.h"

namespace Vantle {

// "CreateLink": creates a symbolic link at argument 1 whose content is the
// absolute path of argument 2, with the link's missing parent folders; a
// symbolic link that already stands there counts as done. The undo removes
// the entry at argument 1 only while it is a symbolic link; the parent
// folders stay.
class CreateLinkOperation : public Operation
{
public:
    CreateLinkOperation();

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    Operation *clone() const override;
};

} // namespace Vantle
