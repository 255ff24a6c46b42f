#pragma once

#include <QStringList>
#include <QUrl>

// Stand-ins for two of the foundation's general and file utilities, which the
// repository metadata needs before the foundation's own utility files exist.
// The foundation's versions replace this file; the contracts are the same.
namespace Vantle {

// The locale name itself, then the name cut at its last "-" while a "-"
// stands after the first character: de-DE-x gives de-DE-x, de-DE, de.
QStringList localeCandidates(const QString &locale);

// A file URL (or one without scheme) gives its local path, a "resource" URL
// the Qt resource path (":" and the rest), any other URL its whole text.
QString pathFromUrl(const QUrl &url);

} // namespace Vantle
