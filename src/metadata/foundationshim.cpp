#include "metadata/foundationshim.h"

namespace Vantle {

QStringList localeCandidates(const QString &locale)
{
    QStringList candidates{locale};
    QString name = locale;
    for (int index = name.lastIndexOf(QLatin1Char('-')); index > 0; index = name.lastIndexOf(QLatin1Char('-'))) {
        name = name.left(index);
        candidates.append(name);
    }
    return candidates;
}

QString pathFromUrl(const QUrl &url)
{
    const QString scheme = url.scheme();
    if (scheme.isEmpty() || scheme.compare(QLatin1String("file"), Qt::CaseInsensitive) == 0) {
        return url.toLocalFile();
    }
    if (scheme == QLatin1String("resource")) {
        return url.toString().mid(8);
    }
    return url.toString();
}

} // namespace Vantle
