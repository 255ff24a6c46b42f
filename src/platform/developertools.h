#pragma once

#include <QString>
#include <QStringList>

namespace Vantle {
namespace Platform {

// How one run of a developer tool is started: the program and its whole
// argument list.
struct ToolCommand
{
    QString program;
    QStringList arguments;
};

// The command that runs the developer tool named tool ("otool" or
// "install_name_tool") with arguments. A "xcrun" found on PATH runs every
// tool ("xcrun" tool arguments...); without one, the LLVM ports of the tools
// run directly. With neither, the command names "xcrun" unresolved, so
// starting it fails like starting a missing program. The program is given as
// the absolute path that was found, so the lookup and the start agree.
ToolCommand developerToolCommand(const QString &tool, const QStringList &arguments);

} // namespace Platform
} // namespace Vantle
