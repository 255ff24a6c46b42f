#pragma once

#include "operations/updateoperation.h"

#include <QObject>

namespace Vantle {

// "CopyDirectory": copies the folder tree of argument 1 into the parent of
// argument 2 (a path ending in "/" is its own parent), keeping the paths
// below the source's parent; symbolic links are re-created, pointing into
// the copy when they pointed into the source. Argument 3, "forceOverwrite",
// replaces existing files. Every file and link created is recorded in "files"
// and every folder created in "createddirs", the most recent first; the undo
// removes those files, then those folders when they are empty, and nothing
// outside the target's parent folder. A file the user changed or put in
// place of the copy's since stays, named in a warning, and keeps its
// folders; a file it had replaced stays under its kept name. A perform that fails after it may have
// created something reports OperationError, so that a rollback undoes it.
class CopyDirectoryOperation : public QObject, public Operation
{
    Q_OBJECT

public:
    explicit CopyDirectoryOperation(QObject *parent = nullptr);
    // Deletes the files that "forceOverwrite" replaced and kept for the undo.
    ~CopyDirectoryOperation() override;

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    // The run succeeded: the files it replaced go.
    void dropRollbackData() override;
    // The copies' identities as a later step of this process left them (a
    // text replaced, a line appended): such a file is still the product's.
    void settleStoredValues() override;
    Operation *clone() const override;
    // Without the replaced files, which are gone once this object is.

private:
    bool undoSteps();

signals:
    // A path the copy created or the undo removed.
    void outputTextChanged(const QString &progress);
};

} // namespace Vantle
