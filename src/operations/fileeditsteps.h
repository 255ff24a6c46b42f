#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>

class QFile;

namespace XoUpdater {

class UpdateOperation;

// The steps that "AppendFile" and "PrependFile" share. The operation's first
// argument is the file, its second the text; "backupOfFile" holds the path
// of the copy of the file from before the edit, "addedText" (base64) and
// "addedAt" the bytes the perform added and the offset it put them at.
namespace FileEditSteps {

// Where in the file the step puts its text.
enum class Placement { AtStart, AtEnd };

// Copies an existing file aside, named in the run's journal first
// ("<file>.before-edit[.N]", see KeptAsideJournal::copyAside), and records
// the copy as "backupOfFile": a run killed before its end gets the file as
// it was at the next start. A failed copy leaves error 128 and no value, and
// answers false. Only for the two arguments the perform accepts; true when
// there was nothing to copy.
bool backup(UpdateOperation *operation);

// Whether the perform must not go on: backup() found the file and could not
// copy it (backupFailed), so that a run killed after the edit would keep the
// text for good (then error 1: nothing has changed yet, so the core does
// not undo, keeping the text that backup left); or the file is new and
// cannot be named in the run's journal before the perform creates it (error
// 128).
bool lacksBackup(UpdateOperation *operation, bool backupFailed);

// Opens file again after renaming it aside and copying it back under its own
// name, which gets past a file that cannot be opened in place. The aside
// name is deleted now or later either way. False when any step failed; the
// file keeps its content.
bool openThroughFreshCopy(UpdateOperation *operation, QFile *file, QIODevice::OpenMode mode);

// The bytes the perform adds: the text of the second argument in the
// locale's encoding.
QByteArray textBytes(const UpdateOperation *operation);

// Records that the perform put bytes into the file at offset, and which
// file that is, the one the name is or leads to ("editedFile"), and where
// ("editedPath"). A file that was there, which another step installed in
// the run made (or found made by one before it) and still holds its text,
// is the product's for this step too ("fileMadeByProduct"): the steps the
// run read from the data file count as those it performed.
void recordAdded(UpdateOperation *operation, const QByteArray &bytes, qint64 offset);

// The undo: takes the bytes the perform added out of the file where they
// still stand (at the offset they were put at, else their last occurrence
// for AtEnd, their first for AtStart) and leaves every other byte as it is;
// the user's lines added since stay. A file the perform created, or that
// an earlier file-edit step of the product had made when the perform found
// it ("fileMadeByProduct"), goes when nothing else is left in it. Through a
// link the file it leads to is edited, and the link stays, while that is
// the file the perform edited, or a file that a later rewrite (of this or
// another step) put at the place the perform wrote to, which is this
// user's own and reached through folders no one else may change; any other
// is refused, naming the link or why the file is not the user's own. A
// text no longer in the file leaves the file alone. An operation stored by
// an earlier build knows no added bytes: its text is looked for as the
// perform wrote it, unless performedHere says the perform ran in this
// object and added nothing. Then the copy from before the edit goes while
// it is the one backup() made. False with error 128 and cannotEditText (%1 the file, %2 the
// reason) when the file cannot be read, rewritten or removed.
bool takeOut(UpdateOperation *operation, Placement placement, bool performedHere, const QString &cannotEditText);

// The run succeeded: nothing rolls the edit back by the copy any more, and
// the undo does not need it. It goes while it is the one backup() made.
// Another entry at its name stays; it is named in a warning where the copy
// was made in this process (performedHere: the perform ran in this object)
// or by an earlier build, and left alone without a word otherwise: a step
// of an earlier run dropped its copy then, and the name may hold the copy
// a later step made, which that step drops.
void dropCopy(UpdateOperation *operation, bool performedHere);

} // namespace FileEditSteps

} // namespace XoUpdater
