#pragma once

#include <QCoreApplication>
#include <QDomDocument>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include <memory>

namespace Vantle {
struct EntryIdentity;
}

namespace XoUpdater {

// One installation step: a registered name, string arguments, named values
// that hold what its undo needs, and the error code and text of its last
// failure. The core runs backup(), performOperation() and, on rollback or
// uninstallation, undoOperation() on worker threads, one step at a time; the
// class holds no lock. Performed operations are stored as their name and
// toXml(), and a later process recreates them by name and fromXml(), so
// undoOperation() must work from the arguments and values alone.
//
// Operations never throw: a failure is a false result with error() and
// errorString() set. Code InvalidArgumentsError means nothing was changed and
// the core will not undo the operation; OperationError means it may have.
//
// Whoever creates an operation owns it and deletes it through the virtual
// destructor, which hands the delayed-deletion list to the updater
// application context when one exists.
class UpdateOperation
{
    Q_DECLARE_TR_FUNCTIONS(UpdateOperation)
    Q_DISABLE_COPY(UpdateOperation)

public:
    enum ErrorCode {
        NoError = 0,
        InvalidArgumentsError = 1,
        OperationError = 128
    };

    UpdateOperation();
    virtual ~UpdateOperation();

    // Records in the values what undoOperation() needs. A failure only sets
    // the error; the core performs the operation whatever backup() reported.
    virtual void backup() = 0;
    virtual bool performOperation() = 0;
    // The operation's own undo; callers undo through undo().
    virtual bool undoOperation() = 0;
    virtual bool testOperation() = 0;
    // Undoes the operation by undoOperation() and records its outcome, the
    // same for every caller (a rollback, an uninstallation, a step's own
    // helper): what the undo throws (a privileged server that stopped
    // answering) is its failure, with its text; a failure always has an
    // error code (OperationError where the undo set none) and a text
    // ("Unknown error" where it gave none), for the log and the message
    // that say why the step stays; and the outcome is recorded, so that
    // undoFailed() says it and the copy of what the perform replaced stays
    // (see dropBackup()) after a failed one, also where the operation's own
    // undo did not record it.
    bool undo();
    // Whether the last undo() failed: what the step left may still be
    // there, and a copy of what it replaced is still the only one.
    bool undoFailed() const;
    // The run that performed the operation has succeeded: no rollback of
    // that run will undo it any more, so what only such a rollback needs
    // goes now. A later undo works from the stored values alone. The default
    // keeps nothing of that kind.
    virtual void dropRollbackData();
    // Asks that the next undoOperation() keep aside what it takes away, so
    // that the run undoing it can still change its mind: performOperation()
    // then puts back what was kept instead of doing its work anew, and
    // dropRollbackData() (or the destructor) deletes it. True when the
    // operation undoes that way; the default answers false, its undo stays
    // final, and performing it again redoes it from its arguments.
    virtual bool prepareReversibleUndo();
    // Called right before the operation is stored (the maintenance tool's
    // data file): values that name what the run left are brought up to what
    // this process has left there since (a later step's rewrite of a file
    // the operation made). The default stores its values as they are.
    virtual void settleStoredValues();
    // A new operation of the same class as its constructor leaves it; the
    // caller owns it.
    virtual UpdateOperation *clone() const = 0;

    // The stored form: "operation" with "arguments" and, when there are
    // values, "values". The operation's name is not part of it.
    virtual QDomDocument toXml() const;
    // The text of toXml() with an indentation of 1, as the maintenance tool
    // stores it, written straight from the arguments and values: building
    // and printing the document costs more than many small operations do.
    QString toXmlText() const;
    // False, with a warning and the operation unchanged, for a text that is
    // no well-formed XML.
    virtual bool fromXml(const QString &xml);
    // Replaces arguments and values; always true.
    virtual bool fromXml(const QDomDocument &document);

    QString name() const;
    void setName(const QString &name);

    QStringList arguments() const;
    void setArguments(const QStringList &arguments);
    // Empties the arguments; name, values and error stay.
    void clear();

    // The text after "key=" of the first argument that starts with it, or
    // defaultValue when none does. A second such argument is logged.
    QString argumentKeyValue(const QString &key, const QString &defaultValue = QString()) const;
    // "<name> <arguments joined by blanks>".
    QString operationCommand() const;

    bool hasValue(const QString &name) const;
    // An invalid QVariant when no value of that name is set.
    QVariant value(const QString &name) const;
    void setValue(const QString &name, const QVariant &value);
    void clearValue(const QString &name);
    QVariantMap values() const;
    // An entry's identity as a value of its own (see Vantle::EntryIdentity),
    // stored with the operation as its text (EntryIdentity::toText());
    // identityValue() answers an invalid identity for a missing or damaged
    // value, which no entry matches, and one marked storedForm when it was
    // read back from the stored form and not set since.
    void setIdentityValue(const QString &name, const Vantle::EntryIdentity &identity);
    Vantle::EntryIdentity identityValue(const QString &name) const;
    // The identities of many entries as one value, a list of their texts in
    // the order given; each read back as identityValue() reads one (an
    // invalid one for a damaged text).
    void setIdentityListValue(const QString &name, const QVector<Vantle::EntryIdentity> &identities);
    QVector<Vantle::EntryIdentity> identityListValue(const QString &name) const;
    // Whether the identities under name were taken by the process that
    // stored the operation (it was read back and they were not set since by
    // the calls above): for a step that keeps them in a form of its own, and
    // judges each as identityValue() would read it.
    bool identitiesReadBack(const QString &name) const;

    int error() const;
    QString errorString() const;
    // A null text leaves the earlier text; an empty one clears it.
    void setError(int error, const QString &errorString = QString());
    void setErrorString(const QString &errorString);

    // Deletes the file; when that fails while it still exists, renames it into
    // the temporary folder and lists the new name with the updater
    // application. The core's application keeps that list in memory only, so
    // no later start deletes the file: it stays in the temporary folder. An
    // empty name or a missing file is success. On failure the text,
    // when errorString is not null, says why; the operation's own error is
    // left alone. The root folder, the home folder and the folders above it
    // are never touched.
    bool deleteFileNowOrLater(const QString &fileName, QString *errorString = nullptr);

    // While the run that undoes the operation can still change its mind
    // (from beginKeepingRemoved() to endKeepingRemoved(), around the undo),
    // what the undo removes through removeForUndo() is renamed aside beside
    // its place instead, named in the run's journal first: a run killed
    // before it stored what is left gets it back at the next start, in the
    // target and outside it alike. dropKeptRemoved() deletes what is still
    // kept, each only while it is the entry kept, once the run no longer
    // needs it (it succeeded, or the step was performed anew);
    // putBackKeptRemoved() renames each back by a rename that replaces
    // nothing, for a step that could not be performed again, and names in
    // the journal what cannot go back.
    void beginKeepingRemoved();
    void endKeepingRemoved();
    void dropKeptRemoved();
    void putBackKeptRemoved();
    // Removes the file, link or empty folder tree at path for the undo, or,
    // while the run keeps what undos remove, renames it aside. Nothing
    // there is success. False with the reason otherwise; the entry then
    // stays where it is.
    bool removeForUndo(const QString &path, QString *reason);
    // A folder the step made, which holds nothing now but what the run's
    // undos keep aside until it ends (and empty folders): while the run
    // keeps what undos remove, the folder goes aside whole with them,
    // renamed beside its place and named in the run's journal, so that it
    // goes when they go (dropKeptRemoved(), or a start after a kill once
    // the run succeeded) and comes back with them otherwise. True when it
    // went aside; false, with the reason when a move failed, when it stays.
    bool keepMadeFolderAside(const QString &folder, QString *reason);
    // What other's undo kept aside is this operation's to drop or put back
    // (an undo that works through a helper step).
    void takeKeptRemovedOf(UpdateOperation *other);
    // Whether the undo now keeps what removeForUndo() takes away.
    bool keepsRemoved() const;

    // How a wrong argument count is worded: the general text "Invalid
    // arguments in %0: %1 arguments given, exactly %2 expected.", or the
    // shorter "Invalid arguments: %1 arguments given, %2 expected." of the
    // basic file and folder operations.
    enum class ArgumentText { General, Short };
    // False with error 1 and the text when the operation does not have
    // exactly count arguments.
    bool checkArgumentCount(int count, ArgumentText text = ArgumentText::General);
    void registerForDelayedDeletion(const QStringList &files);
    QStringList filesForDelayedDeletion() const;

protected:
    // The value of that name is only of use to the process that set it: the
    // stored form leaves it out, while the operation keeps it.
    void leaveOutOfXml(const QString &name);

    // Renames the entry at path aside for the undo to put back, named in the
    // run's journal first (see Vantle::KeptAsideJournal::moveAside), and
    // answers its new name in backup. False when it cannot, with error 128
    // and "Could not backup file %1: %2": the journal's or the file system's
    // reason, so that a full disk says so.
    bool moveAsideForUndo(const QString &path, QString *backup);
    // Records the outcome of an undo and answers it. Until an undo has put a
    // backup back, that backup is the only copy of what the perform replaced:
    // after a failed one, dropBackup() keeps it.
    bool recordUndoOutcome(bool undone);
    // The copy of original that only a rollback needed goes, now or later,
    // unless the last undo failed while the copy is still there: then it
    // stays and a warning names it (warnKeptCopy). Only a name beside
    // original (see isBackupBeside) is ever touched.
    void dropBackup(const QString &backup, const QString &original);
    // A warning that names the copy of original that stays at backup, where
    // the user finds what original held before the operation.
    static void warnKeptCopy(const QString &backup, const QString &original);
    // What a reversible undo kept at kept could not go back to original when
    // performOperation() tried (something that is not the run's stands
    // there): it is the only copy of what the operation had made, so it
    // stays under its kept name, named in a warning and in the run's journal
    // for a later start to put back (see
    // Vantle::KeptAsideJournal::keepUntilPutBack). dropRollbackData() and
    // the destructor must then leave it: isKeptForPutBack() says so.
    void keepForPutBack(const QString &kept, const QString &original);
    bool isKeptForPutBack(const QString &kept) const;

private:
    struct Data;
    std::unique_ptr<Data> d;
};

} // namespace XoUpdater

namespace Vantle {
// The installer library's name for the operation base; QObject-based
// operations answer a meta-object cast to "Operation" with it.
using Operation = XoUpdater::UpdateOperation;
} // namespace Vantle
