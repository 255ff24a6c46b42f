#pragma once

#include "operations/updateoperation.h"

namespace Vantle {

// "Settings": edits one key of an INI file, with the arguments "path=",
// "method=" ("set", "remove", "add_array_value" or "remove_array_value"),
// "key=" and, for every method but "remove", "value=", in any order. Perform
// creates the file's missing folders (recorded as "createddir") and fails
// when the file cannot be written. The undo takes back a "set" (the key goes,
// whatever it held before) or an "add_array_value", and when the file then
// holds no key deletes it with the folders perform created; it undoes
// nothing for the two removing methods.
class SettingsOperation : public Operation
{
public:
    SettingsOperation();

    // False, with error InvalidArgumentsError, when a required argument is
    // missing or empty or the method is unknown.
    bool checkArguments();

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    Operation *clone() const override;
};

} // namespace Vantle
