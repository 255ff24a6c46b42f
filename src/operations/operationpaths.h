#pragma once

#include <QString>
#include <QStringList>

namespace Vantle {
struct EntryIdentity;
}

namespace XoUpdater {

// Path rules shared by the operations.

// Moves the entry at from (a link itself, never what it points to) to to with
// rename(2), replacing the empty file that reserves to; never copies. A folder
// replaces only that reservation, nothing else. False with the system's
// reason otherwise.
bool renameEntry(const QString &from, const QString &to, QString *reason = nullptr);

enum class LinkCopy { AsLink, Content };

// Copies the entry at from into the reserved name to, as the backup that a
// rename puts back later: a link as a link with the same target (or, with
// LinkCopy::Content, the content it leads to), a file with its content, mode
// and times, and either with the original's owner and group, so that the
// user's file comes back the user's. Never writes through a link at to, nor
// into a file with other names. False with the reason otherwise.
bool copyEntryKeepingTime(const QString &from, const QString &to, QString *reason = nullptr,
                          LinkCopy links = LinkCopy::AsLink);

// Copies the file from (what a link there leads to) into to, which must be
// free, as QFile::copy does, but through the layer that writes below the
// target: never through a link put at to, with every write checked; a file
// outside root's own folders is read by this process, with its user's
// rights, whoever writes the copy. With reserved, to may hold an empty
// file of its own (KeptAsideJournal::createFile()), which the copy then
// goes into. False with the reason otherwise. With digest, a copy whose
// bytes pass through this process gets the SHA-256 digest of what it
// wrote (see Vantle::EntryIdentity::digest), one the privileged server
// made alone an empty one.
bool copyFile(const QString &from, const QString &to, QString *reason = nullptr, bool reserved = false,
              QByteArray *digest = nullptr);

// copyFile() to the free name to, the new file made empty first and named
// in the run's journal before it has its name, as it is and as the copy
// leaves it (the source's size and time; see KeptAsideJournal::
// createFile()): a run killed at any moment after loses it at the next
// start, while it is that very file, unchanged. The caller names it with
// recordMade() once whole. False with the reason otherwise; only the empty
// file made here goes again, never what took its name. digest as for
// copyFile().
bool copyNewFile(const QString &from, const QString &to, QString *reason, QByteArray *digest = nullptr);

// The root folder, the home folder and every folder above the home folder:
// no undo removes or moves them, whatever a stored value says.
bool isProtectedPath(const QString &path);

// Whether backup could be the name of a copy of file that an operation kept
// ("<file>.tmpUpdate", "<file>.before-edit", or an older run's "<file>.XXXXXX"):
// it lies in the same folder and its name is the file's name, "." and more. A stored
// value that fails this is not used to restore or delete anything.
bool isBackupBeside(const QString &backup, const QString &file);

// Renames backup back to file. A backup that does not lie beside file (see
// isBackupBeside) is neither used nor touched. False with the reason in
// reason otherwise.
bool restoreBackupByRename(const QString &backup, const QString &file, QString *reason);

// For a reversible undo: renames the file a step made at path to the first
// free "<path>.tmpUpdate[.N]" beside it, named in the run's journal first,
// both as kept aside (a start after a kill of a run that did not succeed
// puts it back, or, once the run succeeded, removes it, in the journal's
// folder) and as moved (which a start also moves back outside that folder,
// in the user's own folders). kept receives the name.
bool keepCopyAside(const QString &path, QString *kept, QString *reason);

// Whether path lies strictly below folder once both are made absolute and
// cleaned.
bool isInside(const QString &path, const QString &folder);

// Whether the real (canonical) folder that holds path is the real folder or
// lies below it: removing or writing path then stays inside folder, whatever
// links lead there. False when either does not exist.
bool isRealParentInside(const QString &path, const QString &folder);

// A name that names one entry inside the folder it is joined to: not empty,
// not ".", not absolute, without "/", "\" or "..".
bool isPlainFileName(const QString &name);

// Whether anything is at path: a file, a folder, or a symbolic link, also
// one whose target is missing.
bool entryExists(const QString &path);

// Where the entry that a step wrote at path stands now, as recorded when
// it was written (see Vantle::EntryIdentity): path itself while it is still
// there unchanged; else the name beside path, made of path's own name, "."
// and more, under which another step that wrote at path since set it aside
// ("<name>.before-edit"); empty when it is at neither. what, when not null,
// then names what stands at path in place of it ("another entry stands at
// its name"), empty when nothing does.
QString whereEntryStands(const QString &path, const Vantle::EntryIdentity &recorded, QString *what = nullptr);

// Whether the entry a step left at path, as recorded right after its last
// write, is the user's now: written since, or another entry put at its
// name. No undo removes or replaces it then; why, when not null, names what
// stands there. A record that is invalid (an operation stored by an earlier
// build, a step that could not look at what it made) tells nothing, nor
// does an entry that cannot be looked at now (a folder of root's, where no
// process of the user can have touched it): the undo then acts by name.
// The undo that leaves it keeps it among its values
// (StepEntries::leaveToUser()).
bool isLeftToUser(const Vantle::EntryIdentity &recorded, const QString &path, QString *why = nullptr);
// What folder holds, links never followed: each entry that is no folder,
// and each folder that holds nothing, as its full path, sorted. Empty when
// folder holds nothing or cannot be read.
QStringList entriesHeldBelow(const QString &folder);
// The text that names what folder holds for a warning: the first few of
// entriesHeldBelow() and how many more there are.
QString heldEntriesText(const QStringList &entries);
// A warning for each entry folder holds (entriesHeldBelow()) that no undo
// left to the user (left, as the run's steps keep it: see
// StepEntries::leftToUserInRun()) and that is none of except nor lies below
// one of them: a removal of the folder with all it holds is about to take
// the user's own entries that no step made.
void nameUsersOwnBelow(const QString &folder, const QStringList &left, const QStringList &except = QStringList());
// What a removal of folder with all it holds (the target's, as the
// installation's settings ask) must keep all the same, each by the real
// path of its folder, sorted: the entries of left that still stand there,
// which undos left to the user (their edit of a product file, their file in
// its place), and what steps kept for the user under a name of their own
// beside its place ("X.before-edit[.N]", "X.user-changed[-N]",
// "X.before-installation[.N]").
QStringList keptThroughRemovalBelow(const QString &folder, const QStringList &left);
// Removes what folder holds, links never followed, but for the entries of
// staying (real paths, as keptThroughRemovalBelow() gives them) and the
// folders that hold them, then folder itself when that leaves it empty.
// Each entry that stays is named in a warning.
void removeAllButKept(const QString &folder, const QStringList &staying);

} // namespace XoUpdater
