#pragma once

#include "operations/updateoperation.h"

namespace Vantle {

// "CreateLink": creates a symbolic link at argument 1 whose content is the
// absolute path of argument 2, with the link's missing parent folders. The
// undo removes the entry at argument 1 only while it is the very link the
// perform made (a link the user re-pointed, or a file put in its place,
// stays, named in a warning) and, stored by an earlier build, only while it
// is a symbolic link. The parent folders the perform made ("createddir", as
// Mkdir records it) go with the link once nothing else is in them; a
// record without that value leaves them.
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
