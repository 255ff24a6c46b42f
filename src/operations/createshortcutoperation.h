#pragma once

#include "operations/updateoperation.h"

namespace Vantle {

// "CreateShortcut": target, link path and optional arguments for the
// target, with the options "workingDirectory=", "iconPath=" and "iconId="
// anywhere in the list. This platform has no shortcut files, so the
// operation only prepares the link's place: it creates the link's folder with
// its missing parents, recorded by backup() as "createddirs" (deepest
// first). It writes nothing at the link path and never deletes what stands
// there; the undo removes the folders it created, stopping at the first that
// is not empty.
class CreateShortcutOperation : public Operation
{
public:
    CreateShortcutOperation();

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    Operation *clone() const override;

    // Takes the first entry of list that starts with prefix out of it and
    // returns the rest of that entry; a null text, and list unchanged, when
    // none does.
    static QString takeArgument(const QString &prefix, QStringList *list);

private:
    // The arguments without the options.
    QStringList positionalArguments() const;
};

} // namespace Vantle
