#pragma once

#include <QString>

#include <sys/types.h>

// Who may reach the privileged server's local socket. The socket itself is
// open to everyone (a root server serves an unprivileged client), so access is
// limited by the folder that holds it and by the peer's user id.
namespace Vantle {

// The folder for the current effective user's sockets with a name known in
// advance (servers started by hand): "vantle" in $XDG_RUNTIME_DIR when that is
// a private folder of this user, else "vantle-<uid>" in the temporary folder;
// made on first use so that only its owner can enter it. Empty when it cannot
// be made so, for example when another user owns it.
QString privateSocketFolder();

// A fresh folder for one server's socket, made with mkdtemp so that nobody can
// have made it before: in $XDG_RUNTIME_DIR when that is a private folder of
// this user, else in the temporary folder. Empty, with error set, when none
// can be made.
QString makeSocketFolder(QString *error);

// A socket name as a path: an absolute name stays as it is, any other name
// goes into privateSocketFolder(). Empty when that folder is not usable.
QString socketPath(const QString &name);

// As a client user id: the user who owns the folder of the socket, found as
// the server opens that folder (a server that root starts by hand).
constexpr uid_t SocketFolderOwner = uid_t(-1);

// The user id, and the group id when gid is not null, of the process at the
// other end of a connected local socket.
bool peerUserId(qintptr socketDescriptor, uid_t *uid, gid_t *gid = nullptr);

// The user on whose behalf this process runs: the real user id, or, when that
// is root because sudo or pkexec started the process, the user who called them.
uid_t invokingUserId();

// Whether the process got other ids than its caller's from the executable
// (set-user-id or set-group-id, or a secure-execution mode): such a process
// must not let the caller pick a server or its key.
bool runsWithChangedIdentity();

} // namespace Vantle
