// Helper of tst_selfrestarter: records how it was started and, on its first
// run only, asks its self-restarter for a restart as told by its mode.
//   restarthelper <record file> <mode> <folder to change into> [arguments...]
// Modes: "restart" sets the flag; "toggle" sets and clears it.

#include "foundation/selfrestarter.h"

#include <QDir>
#include <QFile>
#include <QTextStream>

int main(int argc, char *argv[])
{
    const QStringList arguments = Vantle::parseCommandLineArgs(argc, argv);
    if (arguments.size() < 4) {
        return 2;
    }
    QFile record(arguments.at(1));
    const bool firstRun = !record.exists();
    if (!record.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        return 3;
    }
    {
        QTextStream out(&record);
        out << QDir::currentPath() << '\t' << arguments.mid(1).join(QLatin1Char('|')) << '\n';
    }
    record.close();
    if (!firstRun) {
        return 0;
    }

    XoSelfRestarter restarter(argc, argv);
    // The restart must use the folder that was current at creation.
    QDir::setCurrent(arguments.at(3));
    XoSelfRestarter::setRestartOnQuit(true);
    if (arguments.at(2) == QLatin1String("toggle")) {
        XoSelfRestarter::setRestartOnQuit(false);
    }
    return XoSelfRestarter::restartOnQuit() == (arguments.at(2) == QLatin1String("restart")) ? 0 : 4;
}
