#pragma once

#include "operations/updateoperation.h"

#include <QObject>

#include <memory>

namespace Vantle {

// "Extract": unpacks the archive of argument 1 (any path QFile opens,
// "installer://" resources included) below the folder of argument 2.
//
// The extraction runs on a worker of the global thread pool, or on the
// calling thread when the pool has no free worker, while performOperation()
// waits in an event loop of its own. An existing file is renamed aside
// (".tmpUpdate", ".tmpUpdate.N") before the archive's file replaces it. After
// a failed extraction the backups are put back in place at once; after a
// successful one they wait for the run: its rollback (the undo) puts them back,
// and its success (dropRollbackData()) deletes them, as does the destruction
// of an operation that was never undone. A user's file is thus lost neither
// to a broken archive nor to a run that fails after the extraction.
// In a maintenance run (the core in "installer" is no installer's), an
// entry standing where the archive writes a file that no extraction of the
// installation names as what it left there, unchanged, is the user's (an
// edit an undo left to the user, a file put in place of the product's): it
// is renamed beside it for good instead, to "<file>.user-changed" (or
// "-2", "-3", ... where that is taken), named in a warning ("Your changed
// … is kept as …"); the undo puts it back like a backup, the run's success
// leaves it, and no later undo takes it. The
// backups are not part of the stored values: an undo by a later process
// removes what the archive brought and restores nothing, and leaves, named,
// a file that is no longer the one the extraction left (the user changed it
// or put another in its place).
// Every folder created (the target's own included) and every item written is
// recorded in the value "files", the most recent first, which is all the undo
// needs; the list is stored once, when the extraction has ended. A folder or
// file of the user's standing where the archive has the other kind fails the
// extraction untouched. The undo removes nothing whose real folder lies
// outside the target, whatever links were put on the way since.
//
// After prepareReversibleUndo() the next undo renames each recorded file
// into a hidden folder it makes in the target (".tmpUndo.XXXXXX"; beside the
// file as ".tmpUpdate" where that is not possible) and removes the folders
// left empty, as a plain undo does: the next extraction makes and records
// them anew, and an update can still fall back to the installed version. A
// perform after such an undo puts the folders (with their modes) and files
// back, "files" unchanged, and extracts nothing; dropRollbackData() (or the
// destructor) deletes what was kept. A process that ends between the two
// leaves the hidden folder or the renamed files, which no "files" list names.
//
// When the value "installer" holds the package manager core, a change of its
// status to Failure or Canceled stops the extraction at the next progress
// report.
//
// Thread: the signals are emitted on the thread the object lives on, from
// queued calls: that thread must run an event loop while another thread
// performs or undoes the operation. "files" is set by performOperation().
class ExtractArchiveOperation : public QObject, public Operation
{
    Q_OBJECT

public:
    class Callback;
    class Runnable;
    class Receiver;

    explicit ExtractArchiveOperation(QObject *parent = nullptr);
    ~ExtractArchiveOperation() override;

    void backup() override;
    bool performOperation() override;
    // Removes the recorded paths on a thread named "ExtractArchive": files,
    // then the folders that are left empty; then puts back the files this
    // object's extractions moved aside, which leave "files". Never fails;
    // a file that cannot be deleted is moved into the temporary folder and
    // stays there (or in its place, when that move fails too).
    bool undoOperation() override;
    bool testOperation() override;
    // Deletes the files the extractions, and a reversible undo, moved aside;
    // one that cannot be deleted is moved into the temporary folder, where
    // it stays.
    void dropRollbackData() override;
    bool prepareReversibleUndo() override;
    // Whether path is, or lies in, a folder where a reversible undo keeps
    // files: nothing in it belongs to an installation.
    static bool isKeptAsidePath(const QString &path);
    // Those of paths at which an extraction among steps left the entry that
    // stands there now, as it recorded it: the product's again, whatever an
    // earlier undo left to the user at that name (a later version keeps the
    // user's entry under a name of its own before it writes there). An
    // entry recorded without its identity (by an earlier build) is nobody's
    // here. Each of paths cleaned and absolute; sorted.
    static QStringList extractedEntriesAmong(const QList<XoUpdater::UpdateOperation *> &steps,
                                             const QStringList &paths);
    Operation *clone() const override;
    // The identities of the files in "files" are stored with them, as the
    // rewrites of this process left the files (see
    // Vantle::rewrittenEntry()); read back, they are judged as a stored
    // form (EntryIdentity::storedForm), which a copy of the installation
    // still matches.
    void settleStoredValues() override;
    using Operation::fromXml;
    bool fromXml(const QDomDocument &document) override;

signals:
    // A path just written, or just handled by the undo.
    void outputTextChanged(const QString &progress);
    // The fraction (0 to 1) of the extraction, or of the undo, done.
    void progressChanged(double);

private slots:
    void fileFinished(const QString &progress);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace Vantle
