#pragma once

#include "foundation/entryidentity.h"
#include "server/targetfilesystem.h"

#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

namespace Vantle {

// The files a run keeps aside (an undone version's files in a hidden
// ".tmpUndo.*" folder, a replaced file as "*.tmpUpdate", a copy of a file a
// step edits as "*.before-edit") exist only in that process's memory:
// killed, it would leave them hidden and unnamed. The journal names each one
// in a small file beside the maintenance tool's data before it is moved or
// made, so that the next start puts them back, or, when the run they belong
// to had succeeded, removes them (a copy that a recorded step's undo needs
// stays). It also keeps the content of
// the files the run rewrites as a whole at its end (the installed-components
// record), which a run that did not succeed gets back with its files, and
// knows the data file that makes the run a success once it is in place.
//
// One journal per process; every function is thread-safe (the extraction
// moves files on its worker threads).
class KeptAsideJournal
{
public:
    // What recover() did with a journal.
    struct Recovery
    {
        // A journal is still there: its run still goes, or not all that it
        // names could be put back; reason says which.
        bool pending = false;
        QString reason;
        // A file whose content the journal kept was written back.
        bool filesRestored = false;
        // A file that the run had finished was renamed into its place.
        bool rolledForward = false;
    };

    // Starts a journal at path for this run. A journal that an earlier run
    // left is carried out first (recover()); while that run still goes, or
    // when not all of it could be carried out, the journal stays and the run
    // is refused: false with the reason. False with the reason, and no file
    // left, when the journal cannot be written. Either way the run must then
    // change nothing.
    static bool begin(const QString &path, QString *error);
    // Keeps what file holds now (or that there is none) in the journal: a
    // run that does not succeed gets it back. The file must lie below the
    // journal's folder. True when no journal is open; false, with the
    // reason, when it cannot be kept: the run must then change nothing.
    static bool keepFile(const QString &file, QString *error);
    // Records that original is about to be renamed to keptAside; with an
    // empty original, that keptAside is a folder just made to hold kept
    // entries (it goes when empty). True when
    // no journal is open or the record is written; false, with the reason,
    // when it cannot be: the move must not happen.
    static bool record(const QString &original, const QString &keptAside, QString *error);
    // Renames the file of the user's at path out of the way of one the run
    // writes there, to the first free name "<path>.before-installation[.N]"
    // beside it, named in the journal first. A run that does not succeed
    // puts it back (a start after a kill too); once the run succeeded it
    // stays under its new name.
    static bool setAside(const QString &path, QString *setAsidePath, QString *error);
    // Renames the user's entry at path (a link as the link itself) out of
    // the way of the entry a new version writes there, for good: to the
    // first free name of "<path>.user-changed", "<path>.user-changed-2",
    // "-3", ... beside it, named in the journal first with the entry as it
    // is. A run that does not succeed puts that very entry back (a start
    // after a kill too, over what the run left at path, unchanged); once the
    // run succeeded it stays under its new name. Only ever a rename that
    // replaces nothing. False with the reason when the record or the rename
    // cannot be made: the entry then stays at path.
    static bool keepForUser(const QString &path, QString *keptAs, QString *error);
    // Records every (original, keptAside) pair as record() does, all in one
    // write handed to the disk once: a run that moves many entries pays one
    // sync for them, not one each. True when no journal is open or all are
    // written; false, with the reason, when they cannot be: none of the
    // moves may happen. A record whose move then does not happen names a
    // kept-aside entry that is not there, which recover() passes over.
    static bool recordAll(const QVector<QPair<QString, QString>> &entries, QString *error);
    // Names the files, links and folders the run is about to create at
    // paths, all in one write handed to the disk once (a run that makes
    // many names them by archive or by folder): unless the run succeeded, a
    // start after a kill removes those the run made (see recover()), below
    // the journal's folder and outside it (a new file in the home, a desktop
    // entry). Only a path with nothing at it now is named: an entry that is
    // there is not the run's to remove. True when no journal is open or all are written;
    // false, with the reason, when they cannot be: none may be created.
    // An entry named so that the run names nothing it left there (a kill
    // right after it was made) stays, named, unless passing says the paths
    // are passing names of the run's own (a file written whole under a free
    // name, renamed over its final one next): such a file the run still
    // writes goes while its status changed last after it was named.
    static bool recordCreated(const QStringList &paths, QString *error, bool passing = false);
    // Names the entries the run has just made at paths (a file made empty,
    // a folder, a link), as made (made, one per path), in one record: from
    // here on a start after a kill removes each only while it is that very
    // entry, unchanged, or, where finals gives it (valid), the file as the
    // writes that follow leave it: its size and the time they set. Call it
    // as soon as each exists, before anything is written into it; a newer
    // recordMade() of the path after the last write takes its place. The
    // record is written at once, without a sync of its own: a kill loses
    // none of it, and the next record that is synced (the recordMade()
    // after the writes) hands it to the disk. True when no journal is open
    // or the record is written; false, with the reason, when it cannot be:
    // the run should then fail, as the entries would stay after a kill.
    static bool recordMaking(const QStringList &paths, const QVector<EntryIdentity> &made,
                             const QVector<EntryIdentity> &finals, QString *error);
    // Makes the new, empty file at path (never through or over anything
    // there, mode 0666 as the process's mask narrows it), named created
    // before (recordCreated()) and as made (recordMaking()) before it has
    // its name where the file system can make a file without one, right
    // after elsewhere. With finalSize and finalModifiedNs (not negative),
    // the file of that size and modification time the writes into it are
    // to leave counts as made as well. False, with the reason, when it
    // cannot be made or named: nothing is then at path.
    static bool createFile(const QString &path, QString *error, qint64 finalSize = -1, qint64 finalModifiedNs = -1);
    // Makes the new, empty file at path as createFile() does, for a passing
    // name the caller has named created already (recordCreated() with
    // passing): named as made before it has its name where the file system
    // can make a file without one, right after elsewhere. made gets the
    // file made, which tells it from another entry put at its name when the
    // caller opens it again; the caller names it again (recordMaking()) as
    // its last write leaves it, before a kill can follow. False, with the
    // reason (the system's own where the file cannot be made, for the
    // caller to name the file), when it cannot be made or named: nothing
    // the run made is then at path.
    static bool createPassingFile(const QString &path, EntryIdentity *made, QString *error);
    // Makes the new file at path holding data as TargetFileSystem::
    // createFile() does (the mode, owner and group given, set on its
    // descriptor), named created before (recordCreated()) and as made
    // (recordMaking()), whole, before it has its name where the file system
    // can make a file without one; elsewhere, and through the privileged
    // server, as made empty right after it is made, before data goes in.
    // The caller names it with recordMade() once it is done with it. False,
    // with the reason, when it cannot be made or named: nothing is then at
    // path.
    static bool createFileHolding(const QString &path, const QByteArray &data, uint mode, uint owner, uint group,
                                  QString *error);
    // Makes the symbolic link path holding content, byte for byte, under
    // the first free passing name "<path>.new[.N]" beside it, named in the
    // journal before it is made (recordCreated(), as passing) and as made
    // there (recordReplacing()) before one rename that replaces nothing
    // puts it at path: a kill at any moment leaves no link that a start
    // cannot tell for the run's, at either name. The caller names the
    // link with recordMade() once it is in place. False, with the reason,
    // when it cannot be made or another entry took path meanwhile (named):
    // nothing of the run's then stays at either name.
    static bool createLink(const QByteArray &content, const QString &path, QString *error);
    // Makes the folder path and every missing folder above it, each named
    // created before it is made (recordCreatedPath()) and as made right
    // after (recordMaking()), through the privileged server where it serves
    // the folder. An entry that is there is passed. False, with
    // the reason, when one cannot be made or named; failure (may be null)
    // then gets the system's error number where mkdir(2) failed, else 0.
    static bool createFolders(const QString &path, QString *error, int *failure = nullptr);
    // Names the text a step is about to add to file (the file a link there
    // leads to) at offset, at its start (atStart) or its end, with the file
    // as it is before: unless the run succeeded, a start after a kill takes
    // exactly that text out of the file when the user changed it after the
    // step wrote it (what the user added stays), and drops the copy made
    // before the edit, which no longer holds what the file should. True
    // when no journal is open or the record is written; false, with the
    // reason, when it cannot be: the text must not be added.
    static bool recordAdded(const QString &file, const QByteArray &text, qint64 offset, bool atStart,
                            QString *error);
    // Names the move of the entry at source to destination that the run is
    // about to make (Move, SimpleMoveFile), with the time it was named:
    // unless the run succeeded, a start after a kill moves it back by one
    // rename that replaces nothing, once the source's name is free and the
    // destination still holds what the run moved (see recover()). True when
    // no journal is open or the record is written; false, with the reason,
    // when it cannot be: the move must not happen.
    static bool recordMoved(const QString &source, const QString &destination, QString *error);
    // Names the folder path and the folders above it that a makePath()
    // would make, as recordCreated() does.
    static bool recordCreatedPath(const QString &path, QString *error);
    // Names what the run left at paths after its last write to them (see
    // EntryIdentity), all in one write: a start after a kill removes an
    // entry it created, or replaces it, only while it is that very entry,
    // unchanged; what the user changed or put in its place stays. Call it
    // once the entries are whole (their times set), by archive or by
    // folder; an entry named created and never made (a run killed before it
    // named it, see recordMaking()) stays, named (but for a folder or a
    // passing name in the journal's folder, see recover()). True when no
    // journal is open or the record is written; false, with the reason,
    // when it cannot be: the run should then fail, as its entries would
    // stay after a kill. identities, when not null, gets what was named, in
    // the order of paths (whether or not a journal is open): the run's undo
    // judges its entries by the same look.
    static bool recordMade(const QStringList &paths, QString *error, QVector<EntryIdentity> *identities = nullptr);
    // Names the file the run wrote under the passing name written, which it
    // is about to rename over path, as identity holds it (taken by the side
    // that wrote it, on its descriptor, once it is whole): the rename keeps
    // the file what it is, so the record goes first and no kill leaves the
    // file at path unnamed. Until a newer recordMade() names path, a start
    // after a kill takes either as the run's, the file written or what the
    // run left at path before (see recordMade()), as the rename happened or
    // not. True when no journal is open or the record is written; false,
    // with the reason, when it cannot be: the rename must not happen.
    static bool recordReplacing(const QString &path, const QString &written, const EntryIdentity &identity,
                                QString *error);
    // Rewrites the file at path whole as Vantle::rewriteFile() does, named
    // at each step: its passing name before it is made (recordCreated()),
    // the file written as it replaces the old one before the rename
    // (recordReplacing()). A kill at any moment leaves nothing a start
    // cannot tell as the run's. The caller names the file with recordMade()
    // or recordEdited() once it is in place. False, with the reason, when
    // it could not be rewritten; the file then is as it was.
    static bool rewrite(const QString &path, const QByteArray &data, QString *error);
    // recordMade() of the folder path and the folders above it, as
    // recordCreatedPath() names them.
    static bool recordMadePath(const QString &path, QString *error);
    // Names the file that path leads to (through a link too) as a step
    // left it after editing it, as recordMade() does: a start after a kill
    // puts the copy made before the edit (copyAside()) back only while the
    // file is still what the step left.
    static bool recordEdited(const QString &path, QString *error);
    // The run's new state is complete in newDataFile, which is renamed to
    // dataFile next, and in the files of renamedAfter (pairs of a finished
    // file and its final name: the tool, its settings), renamed after it.
    // Each must be on the disk already. From the data file's rename on the
    // run has succeeded, also when it ends before it can say so
    // (markSucceeded()): a start after that renames the files still owed.
    // Files the run writes as a whole for that state (see keepFile()) go
    // after this and before the rename. True when no journal is open; false,
    // with the reason, when a file cannot be read or the record cannot be
    // written: the run must then not go on.
    static bool commit(const QString &newDataFile, const QString &dataFile,
                       const QVector<QPair<QString, QString>> &renamedAfter, QString *error);
    // What is kept aside is no longer needed: the run's new state is stored.
    static void markSucceeded();
    // The run failed and its rollback has put back what it could: an entry
    // still kept aside is one it could not, the only copy of what was at its
    // name. A start that finds the run committed (what is left, after the
    // rollback) then keeps such entries instead of removing them.
    static void markRolledBack();
    // The run has ended and put back or removed what it kept: the journal
    // goes, unless the run's data file took its place and a file the commit
    // names after it could not: then the next start puts that one there.
    static void end();
    // Whether a journal is open: begun and not ended.
    static bool isOpen();
    // The open journal's path; empty when none is open.
    static QString path();
    // Whether the entry at path is one that the open journal names as kept
    // aside until its run ends (moveAside(), record(), recordAll(), a copy
    // of copyAside() for UntilSuccess), still as it was moved or made there
    // (see EntryIdentity): the run's success removes it, its failure puts it
    // back. False when no journal is open.
    static bool isKeptUntilEnd(const QString &path);

    // The entry kept aside at keptAside (see moveAside()) could not go back
    // to original: something that is not the run's stands there now. It
    // stays under its kept name, named in a warning, and the journal names
    // it for the starts after this run whatever the run's end: end() keeps
    // the journal while it is there, and each start puts it back by one
    // rename that replaces nothing once original is free, leaving it alone
    // until then. False, with the reason, when no journal is open or the
    // record cannot be written: the entry must stay all the same.
    static bool keepUntilPutBack(const QString &original, const QString &keptAside, QString *error);

    // Renames the entry at path (a link as the link itself) to the first free
    // name "<path>.tmpUpdate[.N]" beside it, named in the journal first. Only
    // ever a rename: whatever takes the name meanwhile is neither replaced nor
    // written through, and nothing is copied.
    static bool moveAside(const QString &path, QString *keptAside, QString *error);

    // How long an entry kept by copyAside() or setAsideForGood() is wanted.
    enum class Lifetime {
        // Until the run ends, for its rollback ("<path>.tmpUpdate[.N]"): a
        // start after a kill removes it once the run succeeded.
        UntilSuccess,
        // For as long as the step that made it stays installed, whose undo
        // puts it back ("<path>.before-edit[.N]"): a start after a kill
        // keeps it once the run succeeded.
        ForGood
    };
    // Copies the entry at path (TargetFileSystem::makeBackupAs) to the first
    // free name beside it that lifetime gives, named in the journal first,
    // and answers that name in backup. Unless the run succeeded, a start
    // after a kill renames the copy over path: the file as it was before
    // the step. False with the reason when the record or the copy cannot be
    // made.
    static bool copyAside(const QString &path, TargetFileSystem::LinkCopy links, Lifetime lifetime, QString *backup,
                          QString *error);
    // Renames the entry at path (a link as the link itself) out of the way
    // of one a step writes there, to the first free name
    // "<path>.before-edit[.N]" beside it, named in the journal as a copy of
    // copyAside() for Lifetime::ForGood is: unless the run succeeded, a
    // start after a kill renames it back over path; once the run succeeded
    // it stays, for the undo of the step, which puts back the very entry
    // that was there (see EntryIdentity). Only ever a rename.
    static bool setAsideForGood(const QString &path, QString *keptAside, QString *error);

    // A journal at path that a run left which no longer runs is carried out
    // and removed (see below for one that cannot be read). The owner is the process of the stored id only while that
    // id belongs to the process that started then: an id taken over by
    // another program does not keep the journal. Unless the run succeeded
    // (marked so, or its data file is the one it committed), the kept files
    // get their content back and every kept entry goes back to its place
    // (the folders on its way made again), newest first; otherwise the files
    // the commit names that are not in place yet are renamed into place, and
    // the kept entries are removed (a file set aside by setAside() or
    // keepForUser() stays).
    // An entry that cannot be put back stays where it is and is named in a
    // warning; the journal then stays for the next start. What the run
    // created goes first (a file or link itself, a folder once empty; one
    // that the run named nothing it left for (no recordMade(),
    // recordMaking() or recordReplacing() of it) stays, named, where its
    // status change tells nothing of the user's edits: a file or link, but
    // for a passing name (see recordCreated()) in the journal's folder,
    // which goes there only while its status changed last after it was
    // named, as does a folder there, once empty; outside the journal's folder only by this process, never
    // served, only this user's entries in their folder as written, and only
    // when no one else can have written the journal: for root, a journal
    // and an entry where every folder is root's alone), and a copy made before a step edited a file outside the
    // journal's folder is renamed over it (see copyAside()). A file or link
    // the run moved (recordMoved()) goes back to its first name in the order
    // of the records, by one rename that replaces nothing, only while that
    // name is free and the destination's status changed last after the move
    // was named; outside the journal's folder only as what the run created
    // goes there (this process, this user's entry, no link on the way, a
    // trusted journal, root only in root's own folders). An entry of the
    // user's kept aside from the destination of a move that stays is put
    // back only where nothing stands. Each step leaves
    // what is back already: a rollback or a recovery that ended before the
    // journal did is carried out again without taking the user's entry a
    // second time. An entry named by keepUntilPutBack() goes back only where
    // nothing stands, whether or not the run succeeded, and is never
    // removed. A copy a step made before it edited a file goes once the run
    // succeeded, as the run drops it then (not after a journal of the format
    // before the envelopes, whose build's undo needed it).
    //
    // Anything else at path but a journal whose header was cut short (which
    // names nothing and goes) stays, and the recovery is pending: a journal
    // damaged in its middle, one whose header is damaged or of a format this
    // build does not read, a link or a folder. The reason names the kept-aside
    // entries it still finds named in it and the way on: with
    // setDamagedJournalsCarriedOut(), the records before the damage are
    // carried out (the run's success judged by the data file, from any
    // commit found after the damage too), what those after it name stays,
    // each named in a warning, and the journal is renamed to
    // "<path>.damaged[.N]". A pending recovery's reason names what could not
    // be done, and, for an entry in the way of one going back, that entry
    // and what to do. A signal that ends the process (or cancels the run)
    // coming meanwhile waits until the recovery is done, which a warning
    // then names, and then takes its course.
    static Recovery recover(const QString &path);

    // Whether recover() carries out a damaged journal as far as it can be
    // read (the command line's option recoverDamagedOption()).
    static void setDamagedJournalsCarriedOut(bool carriedOut);
    static QString recoverDamagedOption();

    // Where the journal of the maintenance tool whose data file is dataFile
    // lies: beside it.
    static QString pathBeside(const QString &dataFile) { return dataFile + QLatin1String(".journal"); }
};

} // namespace Vantle
