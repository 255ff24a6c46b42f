#pragma once

#include <QStringList>
#include <QUrl>

// Stand-in for the foundation's pathFromUrl until the file utilities exist;
// the foundation's version replaces this file, with the same contract.
namespace Vantle {

// A file URL (or one without scheme) gives its local path, a "resource" URL
// the Qt resource path (":" and the rest), any other URL its whole text.
QString pathFromUrl(const QUrl &url);

} // namespace Vantle
