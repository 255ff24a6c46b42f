#pragma once

#include "foundation/entryidentity.h"

#include <QString>

namespace XoUpdater {

class UpdateOperation;

// The entry that stood where a step puts its own (Copy, Move, SimpleMoveFile)
// or that a step removes (Delete) is the only one of its kind: the step
// renames it aside, beside its place, to the first free
// "<name>.before-edit[.N]" (named in the run's journal first, see
// Vantle::KeptAsideJournal::setAsideForGood), and it stays there for as long
// as the step stays installed. Its name and what it is (see
// Vantle::EntryIdentity) are values of the operation, stored with it, so
// that the step's undo, in the run's rollback as in the uninstallation or
// the package manager's removal of the component, puts that very entry
// back, by one rename that replaces nothing.
//
// An operation stored without them (by an earlier build) keeps nothing and
// puts nothing back, as it did.
class ReplacedEntry
{
public:
    // The operation's values nameKey and identityKey hold the kept entry's
    // path and identity. Does not take ownership of operation.
    ReplacedEntry(UpdateOperation *operation, const QString &nameKey, const QString &identityKey);

    // Renames the entry at path aside and records where it is; the output
    // names that place. False with the journal's or the file system's
    // reason: the entry is then where it was, and no value is set.
    bool keep(const QString &path, QString *reason);
    // The name the entry is kept under; empty when none is.
    QString keptName() const;
    bool isKept() const { return !keptName().isEmpty(); }

    enum class PutBack {
        // Nothing was kept, or what was is gone (said in the log).
        Nothing,
        // Back at its place.
        Done,
        // Something stands at its place, or another entry, or a changed one,
        // at the kept name: everything stays where it is, named in a warning.
        Left,
        // The rename failed, or the value names no entry beside path; reason
        // says why, and the entry stays kept.
        Failed
    };
    // Puts the kept entry back at path, only while it is the very entry kept
    // and only where nothing stands. Where the user's entry stands at path,
    // both stay: in the run that kept it (its rollback), the kept one is
    // also named in the run's journal for a later start to put back once the
    // place is free; in a later run (the uninstallation), a warning names it.
    PutBack putBack(const QString &path, QString *reason);

    // Whether the last putBack() put the entry back, and it still stands
    // there as it did: a perform of the step after its undo (a run that
    // fails after it undid the step puts the step back) must keep it aside
    // again first.
    bool wasPutBack() const { return m_putBack.isValid(); }
    // Keeps the entry the last putBack() put at path aside again. True when
    // none was put back. False with the reason when something else stands
    // at path now, or it cannot be renamed.
    bool keepAgain(const QString &path, QString *reason);

    // The undo of the step ended with the result ok: a failed one leaves the
    // kept entry as the only copy of what stood at its place, which
    // nameIfLeft() then says.
    void undoEnded(bool ok) { m_undoFailed = !ok; }
    // After an undo that failed, names the kept entry that is still there in
    // a warning: the user finds there what place held before the step.
    void nameIfLeft(const QString &place) const;

    // The text of the warning that names an entry kept at kept because the
    // user's entry stands at its place.
    static QString keptText(const QString &kept, const QString &place);

private:
    UpdateOperation *m_operation;
    QString m_nameKey;
    QString m_identityKey;
    // What putBack() left at its place.
    Vantle::EntryIdentity m_putBack;
    bool m_undoFailed = false;
};

} // namespace XoUpdater
