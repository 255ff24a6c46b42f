// A program that starts the way the installer does: it asks the run-once
// checker on the lock file named by its first argument, says on standard
// output whether it starts, and, when it does, keeps running until its
// standard input is closed.
#include "foundation/xorunoncechecker.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (app.arguments().size() != 2) {
        std::fputs("usage: runoncehelper <lock file>\n", stderr);
        return 2;
    }

    XoRunOnceChecker checker(app.arguments().at(1));
    const bool locked = !checker.isRunning(XoRunOnceChecker::LockFile);
    if (!locked && checker.isRunning(XoRunOnceChecker::ProcessList)) {
        std::fputs("refused\n", stdout);
        return 1;
    }
    std::fputs(locked ? "started with lock\n" : "started without lock\n", stdout);
    std::fflush(stdout);

    QFile input;
    if (input.open(stdin, QIODevice::ReadOnly)) {
        input.readAll();
    }
    return 0;
}
