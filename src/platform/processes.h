#pragma once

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

} // namespace Platform
} // namespace Vantle
