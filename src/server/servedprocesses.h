#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <sys/types.h>

namespace Vantle {

// The programs that the privileged server runs for its clients, and all
// they start, which run as root: they end when their client goes, also
// those that left the program's session (setsid) or outlived it. Safe from
// any thread.
namespace ServedProcesses {

// Makes this process the one that every orphaned descendant is handed to
// (PR_SET_CHILD_SUBREAPER), so that nothing a served program starts leaves
// the server's tree of processes. False when the system refuses.
bool becomeSubreaper();

// The name of the environment variable that marks every process a
// connection's programs start, which inherit it; the value is a marker.
inline constexpr char MarkerVariable[] = "VANTLE_SERVED_BY";
// A marker of its own for each call: this server's process id and a count.
QByteArray newMarker();

// While it lives, a program is being started: no orphan is reaped, since
// the new program may be one of them before it is registered.
class Starting
{
    Q_DISABLE_COPY(Starting)

public:
    Starting();
    ~Starting();
};

// The served programs that run now, which their own objects wait for and
// reap: never ended or reaped here for another connection.
void registerProgram(pid_t pid);
void unregisterProgram(pid_t pid);

// Ends (SIGKILL) the program's descendants, the program too (none for 0),
// and every process below the server whose environment carries the marker
// (none for an empty one), with all they started, until none is left; reaps
// those left to the server.
void endDescendants(pid_t program, const QByteArray &marker);

// As endDescendants for every marker of this server: when it ends.
void endAll();

} // namespace ServedProcesses

} // namespace Vantle
