#pragma once

#include "foundation/entryidentity.h"
#include "operations/updateoperation.h"

#include <QHash>
#include <QSet>
#include <QPair>
#include <QVector>

namespace XoUpdater {

// "Mkdir": creates the folder of argument 1 with its missing parents. A
// relative path is taken relative to the current working folder in backup,
// perform and undo alike. backup() records the top-most folder it will create
// as "createddir" ("/" when the folder exists already); the undo removes that
// folder, or with "uninstall-only" the argument's folder, emptied of files
// only when "forceremoval" is true. The undo refuses a folder that is not the
// argument's folder or one above it, and never removes the root folder, the
// home folder or a folder above the home folder. Nor does it remove what the
// user put at the name of "createddir" since the perform made it (a link, a
// file, a folder of their own; without "forceremoval" such a folder only
// while it holds more than empty folders): that stays, named in a warning.
// A reversible undo that would empty the folder renames it beside itself
// instead: a perform after it puts the folder back whole, and
// dropRollbackData() or the destructor removes it.
// So does a reversible undo without "forceremoval" of a folder that holds
// nothing but what the run's other undos keep aside until it ends (a file
// that a "Copy" put there): the folder waits with them, and goes with them
// once the run has succeeded.
class MkdirOperation : public UpdateOperation
{
public:
    MkdirOperation();
    ~MkdirOperation() override;

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    bool prepareReversibleUndo() override;
    void dropRollbackData() override;
    UpdateOperation *clone() const override;

private:
    bool m_reversibleUndo = false;
    // The folder the reversible undo renamed, and the name it has now.
    QString m_keptFolder;
    QString m_kept;
    // Kept without "forceremoval": what it held, all of it kept aside by
    // the run (each path below m_kept, and the entry as it was there).
    QVector<QPair<QString, Vantle::EntryIdentity>> m_keptEntries;
    // The reversible undo left what the user put at the folder's name: the
    // perform that puts the step back leaves it too.
    bool m_leftToUser = false;
    // Another installed step made the folder too (see undoMadeFolders()):
    // what it holds of theirs keeps it, without a word, for the last of
    // them to remove.
    bool m_madeByOthersToo = false;
    friend void undoMadeFolders(UpdateOperation *operation, const QString &folder);
    // The reversible undo removed the folder, empty, without
    // "forceremoval": the perform that makes it again keeps the stored
    // identities.
    bool m_madeAgainWhenEmpty = false;
};

// For a step that makes the folder a file of its goes into: makes folder with
// its missing parents as a Mkdir step would (named in the run's journal) and
// keeps in operation's values the top-most folder it made, as "createddir"
// ("/" when it made none), with its identity. False, with why, when it
// cannot. undoMadeFolders() takes away what it made, where nothing else is
// in it by then; what stays is named in a warning, but where another
// installed step made the folder too (see foldersMadeByOthers()): the last
// of them removes it. While the run undoing the step keeps what it removes
// (UpdateOperation::keepsRemoved()), a folder that holds nothing but what
// the run keeps aside until it ends goes aside whole with it, the step's to
// drop or put back (UpdateOperation::keepMadeFolderAside()). A record
// without "createddir" leaves the folders.
bool makeFoldersFor(UpdateOperation *operation, const QString &folder, QString *why);
// Of the candidates (absolute, clean paths), the folders that the
// installation's other steps made and still name as made (an extraction's
// folders, an icon step's, a "createddir"), each with the identity recorded
// for it where one is, that stand as real folders now. This is the one rule
// for who owns a made folder: a step that finds one of them where it needs a folder takes it as
// made too, so that whichever of them is undone last removes it once it is
// empty: an undo that has to leave it to another step's entries (an update
// of one of two components that share it) does not leave it for good.
// Empty without the installation's core (a step run alone).
// With installedOnly, the steps the run's undo set aside count for nothing.
QHash<QString, Vantle::EntryIdentity> foldersMadeByOthers(const UpdateOperation *operation,
                                                          const QSet<QString> &candidates, bool installedOnly = false);
void undoMadeFolders(UpdateOperation *operation, const QString &folder);

// A folder a step made for the product's entries carries a mark (an
// extended attribute of the folder that names its own device and inode),
// which a copy of it, or another folder put at its name, does not carry
// over. Where another installation (of this product or another) finds a
// marked folder on the way to its own entries, and none of its own steps
// made it, it takes the folder as made too: whichever installation is
// undone last removes it once it is empty, where the one that made it had
// to leave it to the other's entries. A file system without such
// attributes keeps no mark: the folder is then left as before.
// markMadeFolder() is false, with the reason, when the mark cannot be set.
bool markMadeFolder(const QString &folder, QString *reason);
// Whether folder is a real folder (no link) that carries its own mark.
bool isMarkedMadeFolder(const QString &folder);

// What is left in the tree of folder, the folders aside: each entry with its
// path relative to folder, when every one of them is what the run's undos
// keep aside until it ends; empty otherwise, or when nothing is left.
QVector<QPair<QString, Vantle::EntryIdentity>> keptUntilEndBelow(const QString &folder);

// Removes the folder tree at path, deepest first, without following symbolic
// links. Files and links are deleted only with force; without it they stay,
// and so do the folders that hold them. A ".DS_Store" never keeps a folder.
// The text of the last system failure goes to errorString (may be null).
bool removeDirectory(const QString &path, QString *errorString, bool force);

} // namespace XoUpdater
