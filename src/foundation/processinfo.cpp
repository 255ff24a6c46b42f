/*
 * Copies the platform layer's process table into plain values that can be passed around and
 * logged.
 */
#include "foundation/processinfo.h"

#include "platform/processes.h"

namespace XoUpdater {

QList<ProcessInfo> runningProcesses()
{
    QList<ProcessInfo> processes;
    const QList<Vantle::Platform::ProcessEntry> entries = Vantle::Platform::processTable();
    processes.reserve(entries.size());
    for (const Vantle::Platform::ProcessEntry &entry : entries) {
        ProcessInfo process;
        process.id = entry.id;
        process.name = entry.name;
        // Entries keep the order of processTable(), so the ascending order promised to callers
        // rests on the platform layer; nothing is sorted here.
        processes.append(process);
    }
    return processes;
}

bool killProcess(const ProcessInfo &process, int msecs)
{
    Q_UNUSED(process)
    Q_UNUSED(msecs)
    return true;
}

QDebug operator<<(QDebug debug, const ProcessInfo &process)
{
    debug << "XoUpdater::ProcessInfo(" << process.id << ", " << process.name << ")";
    return debug;
}

} // namespace XoUpdater
