#include "oserror.h"

#include <cstring>

namespace Vantle {

QString osErrorText(int error)
{
    char buffer[256];
    // glibc's strerror_r (the GNU form, as _GNU_SOURCE is set for C++) returns
    // either a static text or the buffer it was given.
    const char *text = strerror_r(error, buffer, sizeof buffer);
    return QString::fromLocal8Bit(text);
}

} // namespace Vantle
