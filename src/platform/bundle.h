#pragma once

#include <QString>

namespace Vantle {
namespace Bundle {

// The system keeps the application-bundle layout of its original platform as
// plain folders: X.app/Contents/MacOS/X is the executable and
// X.app/Contents/Resources holds installer.dat. This is the one place that
// knows the layout; everything else asks here (QFileInfo::isBundle is always
// false on this platform).

// True for an existing folder whose name ends in ".app" and that holds a
// "Contents" folder.
bool isBundle(const QString &path);

// The executable of a bundle: X.app/Contents/MacOS/X.
QString executablePath(const QString &bundlePath);

// X.app/Contents/MacOS
QString executableFolder(const QString &bundlePath);

// X.app/Contents/Resources
QString resourcesPath(const QString &bundlePath);

// The bundle that holds the executable at path (its folder is
// Contents/MacOS of a bundle), or an empty text.
QString bundleOfExecutable(const QString &executablePath);

} // namespace Bundle
} // namespace Vantle
