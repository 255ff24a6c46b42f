#pragma once

#include "operations/updateoperation.h"

namespace Vantle {

// "LineReplace": replaces each line of the file of argument 1 whose text,
// without its surrounding white space, begins with argument 2 by argument 3
// (without the line's indentation). Every line comes out ended by "\n",
// carriage returns are dropped. Encoding and the whole-file rewrite are those
// of "Replace"; nothing is kept for undo.
class LineReplaceOperation : public Operation
{
public:
    LineReplaceOperation();

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    Operation *clone() const override;
};

} // namespace Vantle
