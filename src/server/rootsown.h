#pragma once

#include <QString>

namespace Vantle {

// Where the privileged server may do a step itself: in root's own folders,
// which no other user can change, so that no link or file of anyone else's
// can lead root's rights elsewhere. Everything else is done by the
// installing user's own process (see RemoteClient::servesPath). Looks with
// lstat(2) only, never through Qt's file engines, so that it may run while
// one is being made. Safe from any thread.
namespace RootsOwn {

// Whether every folder on the way from "/" to folder, taken as written
// (absolute, cleaned, each link met on the way looked at, not followed
// blindly), belongs to root and may be written by nobody else. A link on
// the way counts when it is root's, and the way goes on where it leads. A
// folder that others may write only under its sticky bit (such as /tmp)
// is passed when the next entry on the way exists and is root's, which
// nobody else may then move or remove; it is never root's own itself. A
// part of the way that does not exist yet counts when the folder it would
// be made in is root's own and only plain names follow it (no ".."). False
// for a relative path and wherever this process cannot look.
bool isRootsOwnFolder(const QString &folder);

// Whether what a step does at path stays within root's own folders: the
// folder that holds path is (isRootsOwnFolder), and, where path is a link,
// so is the place it leads to.
bool isRootsOwnPlace(const QString &path);

// Whether root may run the file at path, which no other user may then
// change or put something else in place of: it is a regular file of root's
// that neither group nor others may write (a link to one counts when the
// link is root's own place, see isRootsOwnPlace), in root's own folders.
bool isRootsOwnFile(const QString &path);

} // namespace RootsOwn

} // namespace Vantle
