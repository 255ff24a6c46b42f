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
// Each failure goes to report on the calling thread, as a translated text
// naming the path; report may throw, which ends the walk with every
// descriptor closed. With ignoreErrors the walk goes on past a failure
// wherever it safely can; without, it stops at the first.
void removeTree(const QString &path, bool ignoreErrors, const std::function<void(const QString &message)> &report);

} // namespace Platform
} // namespace Vantle
