#pragma once

#include "foundation/entryidentity.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVector>

namespace XoUpdater {

class UpdateOperation;

// What one step left at its names, and the one rule of what the step may do
// with the entry that stands at such a name later: every undo, rollback and
// perform after an undo asks here, never judges on its own.
//
// Each entry is a value of the operation, stored with it in one form (see
// Vantle::EntryIdentity::toText(), with the digest of a file's content where
// the step took one), so that the step's undo in a later run (the
// uninstallation, the package manager's removal) judges as the run's own
// rollback does. What the undo left to the user is kept in the operation
// too, among its stored values, and named.
class StepEntries
{
public:
    // What the step is about to do with the entry at a name.
    enum class Purpose {
        // Take away the entry the step made there (the undo of a copy).
        Remove,
        // Put the step's entry in place of what stands there (the new
        // version's file over the one the step left).
        Replace,
        // Put an entry the step kept aside back at its place, from the kept
        // name it is judged at.
        PutBack
    };

    // Who took the identity the entry is judged by.
    enum class Recorded {
        // This process, right after its last write: device and inode count.
        ThisRun,
        // A process that stored it in the data file: type, size, time and
        // digest count, not device and inode, which a copy or a restore of
        // the installation changes.
        DataFile,
        // Nobody: an operation stored by a build that kept no identity, or a
        // step that could not look at what it made. Nothing is known of
        // whose the entry is.
        None
    };

    enum class Action {
        // Do it.
        Act,
        // Nothing is there: nothing to do, and the step counts as done.
        Nothing,
        // The entry is the user's, or may be: it stays, and the warning of
        // the purpose names it (and, for Replace, where it is kept).
        KeepAndName,
        // Do nothing and fail, saying why: acting could lose what nobody can
        // say is the run's.
        Refuse
    };

    // The table: what the step does for purpose with an entry that stands
    // as ownership says against an identity recorded as recorded says.
    static Action decide(Purpose purpose, Vantle::Ownership ownership, Recorded recorded);

    struct Answer
    {
        Action action = Action::Refuse;
        Vantle::Ownership ownership = Vantle::Ownership::Unknown;
        // What stands there, for the warning ("it was changed after the run
        // wrote it"); empty for an entry that is the run's or gone.
        QString why;
    };

    // Does not take ownership of operation.
    explicit StepEntries(UpdateOperation *operation);

    // Stores what stands at path now as the entry of key, with the digest of
    // its content when digest is true and it is a file.
    void record(const QString &key, const QString &path, bool digest = false);
    void record(const QString &key, const Vantle::EntryIdentity &identity);
    Vantle::EntryIdentity recorded(const QString &key) const;
    // The entries of a step that makes many (a folder tree copied) as one
    // value of key, in the order given, each stored as record() stores one;
    // asked about one by one through the static ask().
    void recordEach(const QString &key, const QVector<Vantle::EntryIdentity> &identities);
    QVector<Vantle::EntryIdentity> recordedEach(const QString &key) const;
    Recorded recordedBy(const QString &key) const;

    // The table's answer for the entry at path, judged against key's record.
    Answer ask(Purpose purpose, const QString &key, const QString &path) const;
    // As ask(), against identity (a record the step holds elsewhere).
    static Answer ask(Purpose purpose, const Vantle::EntryIdentity &identity, const QString &path);

    // The one warning of each purpose for an entry that stays
    // (Action::KeepAndName): path is the place, why what stands there, kept
    // the name it is kept under (Replace: the user's entry set aside;
    // PutBack: the kept entry that does not go back).
    static QString warningText(Purpose purpose, const QString &path, const QString &why,
                               const QString &kept = QString());

    // Notes that the undo left the entry at path to the user: stored with
    // the operation, and named by a removal of a folder that holds it.
    void leaveToUser(const QString &path);
    // What the undo left to the user, as leaveToUser() noted it.
    QStringList leftToUser() const;
    // Forgets path: the step took it back (a perform after the undo).
    void takeBack(const QString &path);

    // What the undos of steps left to the user, as each step keeps it among
    // its stored values (leaveToUser()): of this run's undos, and of an
    // earlier run's, read from the data file with its steps. Each once,
    // sorted.
    static QStringList leftToUserBy(const QList<UpdateOperation *> &steps);
    // What the undos of the run that step belongs to left to the user: every
    // step of the installation the run works on, and those its undos dropped
    // since (see Vantle::PackageManagerCore::leftToUser()). Empty for a step
    // of no run.
    static QStringList leftToUserInRun(const UpdateOperation *step);
    // The other steps installed in the run that step belongs to, as they
    // stand while it works: every step of the installation the run works on
    // (those read from the data file among them, see
    // Vantle::PackageManagerCore::installationSteps()) but those its undo
    // set aside. None for a step of no run: what another run's steps made is
    // no knowledge of this one, in this process as in any other.
    static QList<UpdateOperation *> othersInRun(const UpdateOperation *step);

private:
    UpdateOperation *m_operation;
};

} // namespace XoUpdater
