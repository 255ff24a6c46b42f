#pragma once

#include <QtGlobal>

namespace Vantle {
namespace Platform {

// The installed physical memory in whole megabytes (MiB), as far as the kernel
// manages it; 0 when it cannot be read.
quint64 installedMemoryMegabytes();

} // namespace Platform
} // namespace Vantle
