/*
 * Turns a byte count into a short translated text by dividing by 1024 until the value is below
 * 1024 or the units run out.
 */
#include "foundation/humanreadablesize.h"

#include <QCoreApplication>

namespace Vantle {

QString humanReadableSize(const qint64 &size, int precision)
{
    double value = double(size);
    static const char *const units[] = {
        QT_TRANSLATE_NOOP("Vantle", "bytes"), QT_TRANSLATE_NOOP("Vantle", "KiB"),
        QT_TRANSLATE_NOOP("Vantle", "MiB"),   QT_TRANSLATE_NOOP("Vantle", "GiB"),
        QT_TRANSLATE_NOOP("Vantle", "TiB"),   QT_TRANSLATE_NOOP("Vantle", "PiB"),
        QT_TRANSLATE_NOOP("Vantle", "EiB")};
    int unit = 0;
    // 1536 takes one division and gives "1.50 KiB" at precision 2; a negative size is never
    // divided.
    while (value >= 1024.0 && unit < int(sizeof(units) / sizeof(units[0])) - 1) {
        value /= 1024.0;
        ++unit;
    }
    return QStringLiteral("%1 %2")
        .arg(value, 0, 'f', precision)
        .arg(QCoreApplication::translate("Vantle", units[unit]));
}

} // namespace Vantle
