// Creates an archive with the facade in a process of its own, optionally as the unprivileged user
// "nobody", so that a test running as root can meet a source it cannot read:
// create_helper [--as-nobody] <archive> <source>...
#include "archive/lib7z_facade.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

#include <grp.h>
#include <unistd.h>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    if (!arguments.isEmpty() && arguments.first() == QLatin1String("--as-nobody")) {
        arguments.removeFirst();
        const gid_t nobodyGroup = 65534;
        const uid_t nobody = 65534;
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobodyGroup) != 0 || ::setuid(nobody) != 0) {
            std::perror("dropping privileges");
            return 2;
        }
    }
    if (arguments.size() < 2) {
        std::fprintf(stderr, "usage: create_helper [--as-nobody] <archive> <source>...\n");
        return 2;
    }
    QFile archive(arguments.takeFirst());
    if (!archive.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "%s\n", qPrintable(archive.errorString()));
        return 2;
    }
    try {
        Lib7z::createArchive(&archive, arguments);
    } catch (const Lib7z::SevenZipException &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
