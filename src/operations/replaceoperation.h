#pragma once

#include "operations/updateoperation.h"

namespace Vantle {

// "Replace": replaces every occurrence of the text of argument 2 in the file
// of argument 1 by argument 3, case-sensitively and left to right, leaving
// line ends as they are. The file is read as UTF-8 (or as UTF-16/32 when it
// starts with a byte-order mark) and written as UTF-8 without one. The new
// content is written whole beside the file and renamed over it, so a failure
// leaves the old content. Nothing is kept for undo: undoing leaves the file.
class ReplaceOperation : public Operation
{
public:
    ReplaceOperation();

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    Operation *clone() const override;
};

} // namespace Vantle
