/*
 * Chooses how a developer tool is run, looking on PATH anew at each call, so a tool installed
 * meanwhile is found.
 */
#include "platform/developertools.h"

#include <QStandardPaths>

namespace Vantle {
namespace Platform {

namespace {

const QLatin1String xcrun("xcrun");

// The LLVM port of each tool, as Debian installs it.
QString llvmPort(const QString &tool)
{
    if (tool == QLatin1String("otool")) {
        return QStringLiteral("llvm-otool-14");
    }
    if (tool == QLatin1String("install_name_tool")) {
        return QStringLiteral("llvm-install-name-tool-14");
    }
    // An empty name for other tools skips the second lookup, which leaves them to xcrun.
    return QString();
}

} // namespace

ToolCommand developerToolCommand(const QString &tool, const QStringList &arguments)
{
    const QString driver = QStandardPaths::findExecutable(xcrun);
    if (driver.isEmpty()) {
        const QString port = llvmPort(tool);
        const QString found = port.isEmpty() ? QString() : QStandardPaths::findExecutable(port);
        if (!found.isEmpty()) {
            // The port is the tool itself, so its name is not passed as an argument.
            return {found, arguments};
        }
    }
    // With xcrun, the tool's name comes first: "otool" with "-L" and a file becomes xcrun otool -L
    // file.
    return {driver.isEmpty() ? QString(xcrun) : driver, QStringList{tool} + arguments};
}

} // namespace Platform
} // namespace Vantle
