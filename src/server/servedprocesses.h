#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <sys/types.h>

namespace Vantle {

// The programs that the privileged server runs for its clients, and all
// they start, which run as root: they end when their client goes, also
// those that left the program's session (setsid), outlived it or dropped
// its mark. Safe from any thread.
namespace ServedProcesses {

// Starts the guard: a small process of this one's (forked, no new program)
// that waits for this process to end, however it ends, also by SIGKILL, and
// then ends every process that carries this server's marker, so that
// nothing a served program started runs on as root without its server. It
// holds no descriptor of this one's. Called once, at the start, while this
// process has no other thread. False, with errno set, when it cannot start.
bool startGuard();

// Makes this process the one that every orphaned descendant is handed to
// (PR_SET_CHILD_SUBREAPER), so that nothing a served program starts leaves
// the server's tree of processes. False when the system refuses.
bool becomeSubreaper();

// The name of the environment variable that marks every process a
// connection's programs start, which inherit it; the value is a marker.
inline constexpr char MarkerVariable[] = "VANTLE_SERVED_BY";
// A marker of its own for each call: this server's process id and a count.
QByteArray newMarker();

// While it lives, a program is being started (from the fork until it is
// registered): nothing is ended or reaped meanwhile, since the new program
// is not known yet as any connection's.
class Starting
{
    Q_DISABLE_COPY(Starting)

public:
    Starting();
    ~Starting();
};

// A connection that serves programs lives from openConnection to
// closeConnection: what carries its marker is its own.
void openConnection(const QByteArray &marker);
// Ends every process below the server that is not another living
// connection's (below one of their programs or carrying their marker),
// marked or not: whatever the connection's programs left, also what dropped
// the marker or left the session.
void closeConnection(const QByteArray &marker);

// The served programs that run now, which their own objects wait for and
// reap: never ended or reaped here for another connection.
void registerProgram(pid_t pid);
void unregisterProgram(pid_t pid);

// Ends (SIGKILL) the program with all it started that is still below it,
// until none is left; reaps those left to the server.
void endProgram(pid_t program);

// Ends every process below the server: when it ends.
void endAll();

} // namespace ServedProcesses

} // namespace Vantle
