#pragma once

#include <QDebug>
#include <QList>
#include <QString>

namespace XoUpdater {

// A running process as a value.
struct ProcessInfo
{
    int id = 0;
    // The absolute path of the executable or, when that cannot be read (for
    // example for processes of other users), the short command name.
    QString name;
};

// A snapshot of the running processes, in ascending order of id.
QList<ProcessInfo> runningProcesses();

// Does nothing and returns true on this platform; processes are stopped by
// other means.
bool killProcess(const ProcessInfo &process, int msecs);

QDebug operator<<(QDebug debug, const ProcessInfo &process);

} // namespace XoUpdater
