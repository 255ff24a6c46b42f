/*
 * Turns byte counts and URLs into text for display and file access. Neither function keeps state
 * between calls.
 */
#include "network/downloadutils.h"

#include <QCoreApplication>

namespace Vantle {

QString humanReadableSize(const qint64 &size, int precision)
{
    // The macro only marks the units for translation; the lookup happens at each call, so a
    // changed language takes effect.
    static const char *const units[] = {
        QT_TRANSLATE_NOOP("Vantle", "bytes"), QT_TRANSLATE_NOOP("Vantle", "KiB"), QT_TRANSLATE_NOOP("Vantle", "MiB"),
        QT_TRANSLATE_NOOP("Vantle", "GiB"),   QT_TRANSLATE_NOOP("Vantle", "TiB"), QT_TRANSLATE_NOOP("Vantle", "PiB"),
        QT_TRANSLATE_NOOP("Vantle", "EiB"),   QT_TRANSLATE_NOOP("Vantle", "ZiB"), QT_TRANSLATE_NOOP("Vantle", "YiB")};
    const int unitCount = int(sizeof(units) / sizeof(units[0]));

    double value = double(size);
    int unit = 0;
    // 1536 bytes are divided once and give "1.50 KiB" at precision 2. The bound on unit keeps huge
    // values in the last unit.
    while (value >= 1024.0 && unit < unitCount - 1) {
        value /= 1024.0;
        ++unit;
    }
    return QStringLiteral("%1 %2").arg(QString::number(value, 'f', precision),
                                       QCoreApplication::translate("Vantle", units[unit]));
}

QString pathFromUrl(const QUrl &url)
{
    const QString scheme = url.scheme();
    if (scheme == QLatin1String("resource")) {
        // Only the scheme's eight letters are cut, so the colon stays as the resource prefix.
        return url.toString().mid(int(qstrlen("resource")));
    }
    if (scheme.isEmpty()) {
        return url.path();
    }
    if (scheme.compare(QLatin1String("file"), Qt::CaseInsensitive) == 0) {
        return url.toLocalFile();
    }
    return url.toString();
}

} // namespace Vantle
