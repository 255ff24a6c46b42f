#pragma once

#include <QIODevice>
#include <QString>

class QFile;

namespace XoUpdater {

class UpdateOperation;

// The steps that "AppendFile" and "PrependFile" share. The operation's first
// argument is the file; "backupOfFile" holds the path of its saved copy.
namespace FileEditSteps {

// Copies an existing file aside, named in the run's journal first
// ("<file>.before-edit[.N]", see KeptAsideJournal::copyAside), and records
// the copy as "backupOfFile"; a failed copy leaves error 128 and no value. Only for the two arguments the
// perform accepts.
void backup(UpdateOperation *operation);

// Records which file the perform edited, the one the file's name is or
// leads to, as "editedFile": only that file gets its content back through a
// link.
void recordEdited(UpdateOperation *operation);

// Whether the perform must not go on: the file exists but no copy of it was
// recorded, which the undo would take for a file the perform created and
// delete (then error 1: nothing has changed yet, so the core does not undo,
// keeping the text that backup left); or the file is new and cannot be
// named in the run's journal before the perform creates it (error 128).
bool lacksBackup(UpdateOperation *operation);

// Opens file again after renaming it aside and copying it back under its own
// name, which gets past a file that cannot be opened in place. The aside
// name is deleted now or later either way. False when any step failed; the
// file keeps its content.
bool openThroughFreshCopy(UpdateOperation *operation, QFile *file, QIODevice::OpenMode mode);

// Puts the saved copy back by one rename over the file, or deletes the file
// when there was none before. A copy that cannot be put back stays and is
// named in a warning.
// Where a link stands at the file's name, the copy's content goes into the
// file it leads to only when that is the file the perform edited
// ("editedFile"); any other is refused with a reason that names the link.
// The texts are the operation's own for a file that cannot be deleted
// (%1 the file) and a copy that cannot be renamed back (%1 file, %2 reason).
bool restore(UpdateOperation *operation, const QString &cannotDeleteText, const QString &cannotRenameText);

} // namespace FileEditSteps

} // namespace XoUpdater
