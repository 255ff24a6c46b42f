/*
 * Picks one multiarch tuple at compile time from the compiler's predefined macros and puts it
 * behind the two library roots.
 */
#include "platform/libraries.h"

namespace Vantle {
namespace Platform {

QStringList multiarchLibraryFolders()
{
    // The Debian multiarch tuples of the architectures the program builds for.
#if defined(__x86_64__) && defined(__ILP32__)
    const QString tuple = QStringLiteral("x86_64-linux-gnux32");
#elif defined(__x86_64__)
    // x32 defines __x86_64__ as well, so its narrower test has to come before this one.
    const QString tuple = QStringLiteral("x86_64-linux-gnu");
#elif defined(__i386__)
    const QString tuple = QStringLiteral("i386-linux-gnu");
#elif defined(__aarch64__)
    const QString tuple = QStringLiteral("aarch64-linux-gnu");
#elif defined(__arm__) && defined(__ARM_PCS_VFP)
    const QString tuple = QStringLiteral("arm-linux-gnueabihf");
#elif defined(__arm__)
    // Only soft-float calling conventions get here; hard-float ARM also defines __arm__ and is
    // caught above.
    const QString tuple = QStringLiteral("arm-linux-gnueabi");
#elif defined(__powerpc64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    const QString tuple = QStringLiteral("powerpc64le-linux-gnu");
#elif defined(__s390x__)
    const QString tuple = QStringLiteral("s390x-linux-gnu");
#elif defined(__riscv) && __riscv_xlen == 64
    const QString tuple = QStringLiteral("riscv64-linux-gnu");
#else
    // Left empty, so the check below returns no folders instead of bare "/lib/" and "/usr/lib/".
    const QString tuple;
#endif
    if (tuple.isEmpty()) {
        return QStringList();
    }
    return {QStringLiteral("/lib/") + tuple, QStringLiteral("/usr/lib/") + tuple};
}

} // namespace Platform
} // namespace Vantle
