#pragma once

#include <QStringList>

#include <memory>

namespace Vantle {

// Every process argument, the program name first, each decoded from the local
// 8-bit encoding (a null entry gives a null string). Empty for argc <= 0.
QStringList parseCommandLineArgs(int argc, char *argv[]);

} // namespace Vantle

// Remembers how the process was started and, when asked to, starts the same
// program again, detached, when it is destroyed at the very end of the
// process. Created on the stack of main before the application object, so
// the new process starts only after everything the application owned is gone.
// The static calls act on the restarter created last that is still alive.
class XoSelfRestarter
{
public:
    // Records program, arguments and the current directory, and becomes the
    // current instance.
    XoSelfRestarter(int argc, char *argv[]);
    // Starts the program detached when the flag is set; a start that fails is
    // not reported.
    ~XoSelfRestarter();

    XoSelfRestarter(const XoSelfRestarter &) = delete;
    XoSelfRestarter &operator=(const XoSelfRestarter &) = delete;

    // Without a current instance: no effect, and false.
    static void setRestartOnQuit(bool restart);
    static bool restartOnQuit();

private:
    class Private;
    std::unique_ptr<Private> d;
};
