#pragma once

#include <QString>

namespace Vantle {

// STAND-IN until the installer data reader exists: opens the installer data
// at path and throws Vantle::Error with the reader's text when that fails,
// otherwise an Error saying the reader is not part of this build yet. The
// installer data subsystem replaces every call of this.
[[noreturn]] void readInstallerDataStandIn(const QString &path);

} // namespace Vantle
