#pragma once

#include <QString>

namespace Vantle {

// Whoever can trace this process or read its memory holds the key of its
// privileged server, and with it root. The process is made undumpable as the
// first thing main() does (no other process of its user may then trace it,
// read its memory, or open what /proc shows of it) and stays so for its whole
// life: a process that held a key may keep pieces of it in freed memory, and
// a core dump of the installer is not worth that.
namespace ProcessProtection {

// main()'s first call, before any library of Qt's starts: makes the process
// undumpable and notes whether a tracer was attached then, or had undone the
// change (a tracer that rewrote the call). Uses no Qt and no allocation.
void atStart();

// Makes the process undumpable (again) and tells whether it may make or take
// a key now: empty when it may, otherwise why not. It may not when a tracer
// is attached, when one was attached at the start (whatever it did to the
// process while it was there stays), or when the process cannot be made
// undumpable or cannot tell. Any thread.
QString keyRefusal();

// Whether the process is undumpable now.
bool isUndumpable();

} // namespace ProcessProtection

} // namespace Vantle
