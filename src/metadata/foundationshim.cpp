/*
 * Maps a URL to the path or text under which it can be opened.
 */
#include "metadata/foundationshim.h"

namespace Vantle {

QString pathFromUrl(const QUrl &url)
{
    const QString scheme = url.scheme();
    if (scheme.isEmpty() || scheme.compare(QLatin1String("file"), Qt::CaseInsensitive) == 0) {
        return url.toLocalFile();
    }
    if (scheme == QLatin1String("resource")) {
        // Cuts the eight letters of "resource": "resource:/a/b" becomes ":/a/b".
        return url.toString().mid(8);
    }
    return url.toString();
}

} // namespace Vantle
