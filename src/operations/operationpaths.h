#pragma once

#include <QString>

class QDomDocument;

namespace XoUpdater {

// Path rules shared by the operations.

// A name that is free beside path, made from path as a QTemporaryFile template
// ("<path>.XXXXXX"): the file is created to reserve the name and removed
// again. Empty when no such file can be created there (a missing folder).
QString backupFileName(const QString &path);

// The root folder, the home folder and every folder above the home folder:
// no undo removes or moves them, whatever a stored value says.
bool isProtectedPath(const QString &path);

// Whether backup could be a name that backupFileName(file) gave: it lies in
// the same folder and its name is the file's name, "." and more. A stored
// value that fails this is not used to restore or delete anything.
bool isBackupBeside(const QString &backup, const QString &file);

// Renames backup back to file. A backup that does not lie beside file (see
// isBackupBeside) is neither used nor touched. False with the reason in
// reason otherwise.
bool restoreBackupByRename(const QString &backup, const QString &file, QString *reason);

// Whether path lies strictly below folder once both are made absolute and
// cleaned.
bool isInside(const QString &path, const QString &folder);

// Whether anything is at path: a file, a folder, or a symbolic link, also
// one whose target is missing.
bool entryExists(const QString &path);

// Takes the value element of that name out of an operation document, and the
// "values" element when it is left empty, as if the value had never been set.
void removeValueElement(QDomDocument &document, const QString &name);

} // namespace XoUpdater
