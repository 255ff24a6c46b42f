#pragma once

#include <QString>

namespace Vantle {

// "%1 %2": the size divided by 1024 while it is at least 1024, with the unit
// "bytes", "KiB", "MiB", ... and the number formatted with 'f' and precision.
QString humanReadableSize(const qint64 &size, int precision = 2);

} // namespace Vantle
