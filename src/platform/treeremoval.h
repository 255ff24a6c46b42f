#pragma once

#include <QString>

#include <functional>

namespace Vantle {
namespace Platform {

// Removes the folder tree at path and the folder itself, or only the link
// when path is a link. Every entry is named relative to its folder's open
// descriptor: no path is rebuilt or looked up again per entry, the walk is
// not bound by the length of a path or the number of open descriptors, and a
// folder swapped for a link on the way is never entered. FIFOs, sockets and
// devices stay, and with them the folders that hold them. A missing path is
// nothing to do.
// Each failure goes to report, as a translated text naming the path, as it
// happens; report may throw, which ends the walk with every descriptor
// closed. The walk goes on past a failure wherever it safely can.
void removeTree(const QString &path, const std::function<void(const QString &message)> &report);

} // namespace Platform
} // namespace Vantle
