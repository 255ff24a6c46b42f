#pragma once

#include <QString>

#include <sys/types.h>

namespace Vantle {

// The one process a production server serves: the installer or maintenance
// tool that started it, or, for a server started by hand, the one the
// command names. It is known by what no other process can take: its process
// id together with the moment it started, held through a process descriptor
// (pidfd) that stays with that very process, and the executable it runs,
// which is the server's own. A process that took the id after the client
// ended has another start time; a process of the user that holds a copy of
// the key is another process.
class ClientProcess
{
    Q_DISABLE_COPY(ClientProcess)

public:
    ClientProcess() = default;
    ~ClientProcess();

    // Opens the process pid that started at startTime (clock ticks after
    // the boot, as /proc/<pid>/stat has it) and runs the executable this
    // process runs. False, with error set, when no such process runs: the
    // id is free or has another process now, or that process runs another
    // program.
    bool open(qint64 pid, const QString &startTime, QString *error);

    bool isOpen() const { return m_descriptor >= 0; }
    qint64 pid() const { return m_pid; }
    // The process's effective user, as its connections carry it.
    uid_t userId() const { return m_uid; }
    // The process descriptor: readable once the process has ended.
    int descriptor() const { return m_descriptor; }

    // Whether the process still runs. Any thread.
    bool isRunning() const;

    // A copy of the process's descriptor fd, taken from the process itself
    // through its process descriptor, not through its id: -1, with error
    // set, when it has none or has ended. The caller closes it.
    int takeDescriptor(int fd, QString *error) const;

    // Whether the connected local socket's peer (SO_PEERCRED) is this
    // process. The peer's id is looked at while this process still runs:
    // no other process can have had that id when it connected. Any thread.
    bool isPeerOf(int socketDescriptor) const;

private:
    qint64 m_pid = 0;
    uid_t m_uid = uid_t(-1);
    int m_descriptor = -1;
};

} // namespace Vantle
