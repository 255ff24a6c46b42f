/*
 * Works out the memory size from sysconf()'s page figures.
 */
#include "platform/sysinfo.h"

#include <unistd.h>

namespace Vantle {
namespace Platform {

quint64 installedMemoryMegabytes()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) {
        return 0;
    }
    // Widened before multiplying: a 32-bit long would overflow from 2 GiB.
    return quint64(pages) * quint64(pageSize) / (1024 * 1024);
}

} // namespace Platform
} // namespace Vantle
