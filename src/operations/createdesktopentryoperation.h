#pragma once

#include "operations/updateoperation.h"

namespace Vantle {

// "CreateDesktopEntry": writes the desktop entry file of argument 1 with
// "[Desktop Entry]" and the lines of argument 2. A relative name goes into
// the "applications" folder of the first XDG data folder that takes a file
// (XDG_DATA_DIRS, /usr/share, XDG_DATA_HOME, ~/.local/share), chosen once and
// kept as "directory". The perform renames an existing entry aside
// ("backupOfExistingDesktopEntry", "<entry>.before-edit[.N]"); the undo
// deletes the written entry and renames that one back, each only while it
// is the very entry written or set aside ("entryIdentity",
// "backupIdentity"): with two installations writing one name, removing
// either leaves the other's entry, and removing both leaves none. Undo
// problems are only logged.
class CreateDesktopEntryOperation : public Operation
{
public:
    CreateDesktopEntryOperation();

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    Operation *clone() const override;

    // The full path of the entry file; empty without arguments.
    QString absoluteFileName();

private:
    void undoEntry();
    // The undo of an operation stored without the identities.
    void undoByName(const QString &path, const QString &copy);
};

} // namespace Vantle
