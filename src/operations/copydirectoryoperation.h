#pragma once

#include "operations/stepentries.h"
#include "operations/updateoperation.h"

#include <QObject>
#include <QPair>
#include <QVector>

#include <memory>
#include <vector>

namespace XoUpdater {
class ReplacedEntry;
}

namespace Vantle {

// "CopyDirectory": copies the folder tree of argument 1 into the parent of
// argument 2 (a path ending in "/" is its own parent), keeping the paths
// below the source's parent; symbolic links are re-created, pointing into
// the copy when they pointed into the source. Argument 3, "forceOverwrite",
// replaces existing files, each kept beside its place as
// "<name>.before-edit[.N]" (see XoUpdater::ReplacedEntry), named in the
// output and stored with the step, until the undo puts it back. Every file
// and link created is recorded in "files" and every folder created in
// "createddirs", the most recent first; the undo removes those files, then
// those folders when they are empty, and nothing outside the target's parent
// folder. A file the user changed or put in place of the copy's since stays,
// named in a warning, and keeps its folders; a file it had replaced then
// stays under its kept name, named too. A perform that fails after it may
// have created something reports OperationError, so that a rollback undoes
// it.
class CopyDirectoryOperation : public QObject, public Operation
{
    Q_OBJECT

public:
    explicit CopyDirectoryOperation(QObject *parent = nullptr);
    ~CopyDirectoryOperation() override;

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    // The files it replaced stay for the undo, whenever that comes; after an
    // undo that failed, a warning names each one still kept. The copies a
    // reversible undo kept go, with the folders it made once empty.
    void dropRollbackData() override;
    // The undo keeps the copies aside (see XoUpdater::keepCopyAside) and
    // leaves the folders it made, a top-most one that holds nothing else
    // kept aside whole with them (see keepMadeFolderAside()); a perform
    // after it puts them back and keeps what it had replaced aside again.
    bool prepareReversibleUndo() override;
    // The copies' identities as a later step of this process left them (a
    // text replaced, a line appended): such a file is still the product's.
    void settleStoredValues() override;
    Operation *clone() const override;

private:
    bool undoSteps();
    bool performAgain();
    // Removes the folders the copy made, where empty; answers those left.
    QStringList removeMadeFolders();
    // The replaced file at index in "replacedFiles".
    XoUpdater::ReplacedEntry *replacedEntry(int index);

    // The copies as the perform left them, and what the undo left to the
    // user.
    XoUpdater::StepEntries m_entries;
    std::vector<std::unique_ptr<XoUpdater::ReplacedEntry>> m_replaced;
    bool m_reversibleUndo = false;
    // The last undo was reversible: the next perform puts it back.
    bool m_undoneReversibly = false;
    // (copy, its kept name) of each copy the reversible undo kept aside.
    QVector<QPair<QString, QString>> m_keptCopies;

signals:
    // A path the copy created or the undo removed.
    void outputTextChanged(const QString &progress);
};

} // namespace Vantle
