/*
 * Captures the command line and directory at construction and launches the program again from the
 * destructor if the flag is set by then. The static calls reach that flag through an atomic
 * pointer to the current instance.
 */
#include "foundation/selfrestarter.h"

#include <QDir>
#include <QProcess>

#include <atomic>

namespace Vantle {

QStringList parseCommandLineArgs(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments.append(argv[i] ? QString::fromLocal8Bit(argv[i]) : QString());
    }
    return arguments;
}

} // namespace Vantle

class XoSelfRestarter::Private
{
public:
    QString program;
    QStringList arguments;
    QString workingDirectory;
    bool restart = false;
};

namespace {
// Not an owner: the constructor stores the instance and its destructor takes it out.
std::atomic<XoSelfRestarter *> g_current{nullptr};
}

XoSelfRestarter::XoSelfRestarter(int argc, char *argv[])
    : d(new Private)
{
    QStringList arguments = Vantle::parseCommandLineArgs(argc, argv);
    // takeFirst() needs a non-empty list; without arguments the program stays empty.
    if (!arguments.isEmpty()) {
        d->program = arguments.takeFirst();
    }
    d->arguments = arguments;
    // Taken now, since the current directory may change before the restart.
    d->workingDirectory = QDir::currentPath();
    g_current.store(this);
}

XoSelfRestarter::~XoSelfRestarter()
{
    if (d->restart) {
        QProcess::startDetached(d->program, d->arguments, d->workingDirectory);
    }
    // Only the current instance clears the pointer, so an older restarter
    // that dies later does not unset a newer one.
    XoSelfRestarter *self = this;
    // On a mismatch this call writes the found pointer into its first argument, hence the local
    // copy.
    g_current.compare_exchange_strong(self, nullptr);
}

void XoSelfRestarter::setRestartOnQuit(bool restart)
{
    if (XoSelfRestarter *current = g_current.load()) {
        current->d->restart = restart;
    }
}

bool XoSelfRestarter::restartOnQuit()
{
    const XoSelfRestarter *current = g_current.load();
    return current && current->d->restart;
}
