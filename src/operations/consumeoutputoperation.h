#pragma once

#include "operations/updateoperation.h"

namespace Vantle {

// "ConsumeOutput": runs the executable of argument 2 with the arguments from
// the third on and stores what it printed on standard output as the value of
// the core (the value "installer") named by argument 1, variables expanded.
// A program that prints nothing, or still runs after 10 s (it is then
// killed), is run again after a pause of 500 ms, three runs at most; after
// that the key gets an empty text. A crash fails at once and leaves the key.
// Runs on the calling thread, processing its events during the pauses. There
// is nothing to undo.
class ConsumeOutputOperation : public Operation
{
public:
    ConsumeOutputOperation();

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    Operation *clone() const override;
};

} // namespace Vantle
