#pragma once

#include "operations/stepentries.h"
#include "operations/updateoperation.h"

#include <memory>

namespace XoUpdater {

class ReplacedEntry;

// "Copy": copies the file of argument 1 to argument 2, a file path or an
// existing folder that receives it under the source's file name. An existing
// destination is renamed aside by backup() to "<destination>.before-edit[.N]"
// (see ReplacedEntry) and stays there, stored with the operation, until the
// undo puts it back, in the run's rollback or in a later run that removes
// the step; where the user changed the copy since, both stay, named. A
// reversible undo renames the copy
// beside itself instead of deleting it: a perform after it puts the copy back
// (the source is not read), and dropRollbackData() or the destructor deletes
// it.
class CopyOperation : public UpdateOperation
{
public:
    CopyOperation();
    ~CopyOperation() override;

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    bool prepareReversibleUndo() override;
    void dropRollbackData() override;
    UpdateOperation *clone() const override;
    // The copy's identity as the rewrites of this process left it (a later
    // step replaced a text in it): the uninstallation takes it as the run's.
    void settleStoredValues() override;

    QString sourcePath() const;
    // The last argument, or the source's file name inside it when it names an
    // existing folder.
    QString destinationPath() const;
    // The run is about to rewrite the copy after the step (the tool's own
    // bundle files) by a rename of the file written, as the rename keeps
    // it: until takeDestinationAsWritten(), the step's undo takes either as
    // its own, the copy or the rewrite, as the rename happened or not (its
    // answer may be lost with the privileged server).
    void expectRewrite(const Vantle::EntryIdentity &written);
    // The rewrite is in place: the step's undo takes written alone.
    void takeDestinationAsWritten(const Vantle::EntryIdentity &written);

private:
    bool undoSteps();

    // The copy as the perform left it, and what the undo left to the user.
    StepEntries m_entries;
    std::unique_ptr<ReplacedEntry> m_replaced;

    bool m_reversibleUndo = false;
    // Where the reversible undo put the copy; empty when it keeps none.
    QString m_kept;
    // Where m_kept was moved from: the destination as it was then, which a
    // folder put at its name since would otherwise turn into a path below it.
    QString m_keptDestination;
    // The reversible undo left the user's file at the destination: the
    // perform that puts the step back leaves it too.
    bool m_leftToUser = false;
};

} // namespace XoUpdater
