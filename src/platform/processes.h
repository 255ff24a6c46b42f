#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace Vantle {
namespace Platform {

struct ProcessEntry
{
    int id = 0;
    // The absolute path of the executable, or, when that cannot be read (a
    // process of another user, a kernel thread, a process that has ended but
    // not been reaped), the short command name of at most 15 characters.
    QString name;
};

// A snapshot of the running processes in ascending order of id. A process
// that ends while the list is made may be left out.
QList<ProcessEntry> processTable();

// Ends the process id if it still runs under name (as processTable() names
// it): asks it to terminate, waits up to msecs for its end, then kills it.
// True when it is gone (also when it had ended, or another program now has
// the id); false when it cannot be signalled (another user's process) or
// outlives the kill. Blocks the calling thread meanwhile.
bool endProcess(int id, const QString &name, int msecs);

// Ends the process id and every process below it: asks them all to
// terminate, waits up to msecs for their end, then kills what is left and
// what it started meanwhile. A process that had left the tree before (one
// that its parent's end handed to another) is not reached. Blocks the
// calling thread meanwhile.
void endProcessTree(int id, int msecs);

// What tells the process id apart from every other process that had or will
// have the same id: the boot of the system and the moment the process
// started in it. Empty when the process does not run (or has ended and
// waits to be reaped) or cannot be looked at. Two marks are equal only for
// the same process.
QByteArray processStartMark(int id);

// The process id namespace of this process ("pid:[<inode>]"): process ids,
// and so the marks above, mean the same process only inside one such
// namespace. Empty when it cannot be read.
QByteArray processIdNamespace();

// When the process id started: the clock ticks after the boot of the system
// (the 22nd field of /proc/<id>/stat), as text. Empty when the process does
// not run (or has ended and waits to be reaped) or cannot be looked at.
// Only the process that has the id now is looked at: a caller that must know
// it looked at one certain process checks, through a process descriptor it
// opened before, that this one still runs after the call.
QByteArray processStartTime(int id);

} // namespace Platform
} // namespace Vantle
