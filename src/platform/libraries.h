#pragma once

#include <QStringList>

namespace Vantle {
namespace Platform {

// The folders this system keeps its libraries in beyond the classic ones
// ("/lib", "/usr/lib", ...): the multiarch folders of the architecture the
// program was built for, such as "/usr/lib/x86_64-linux-gnu". Empty for an
// architecture without a known multiarch name.
QStringList multiarchLibraryFolders();

} // namespace Platform
} // namespace Vantle
