// Creates an archive with the facade in a process of its own, optionally as the unprivileged user
// "nobody", so that a test running as root can meet a source it cannot read, or with a limit on the size
// of the files it writes, so that the write of the archive fails part-way; "--prefix" writes a text into
// the archive file before the archive:
// create_helper [--as-nobody] [--file-size-limit <bytes>] [--prefix <text>] <archive> <source>...
#include "archive/lib7z_facade.h"

#include <QCoreApplication>
#include <QFile>

#include <csignal>
#include <cstdio>

#include <grp.h>
#include <sys/resource.h>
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
    if (arguments.size() > 2 && arguments.first() == QLatin1String("--file-size-limit")) {
        arguments.removeFirst();
        const rlim_t limit = rlim_t(arguments.takeFirst().toULongLong());
        const struct rlimit fileSize = {limit, limit};
        // A write past the limit then fails with EFBIG instead of ending the process.
        std::signal(SIGXFSZ, SIG_IGN);
        if (::setrlimit(RLIMIT_FSIZE, &fileSize) != 0) {
            std::perror("limiting the file size");
            return 2;
        }
    }
    QByteArray prefix;
    if (arguments.size() > 2 && arguments.first() == QLatin1String("--prefix")) {
        arguments.removeFirst();
        prefix = arguments.takeFirst().toUtf8();
    }
    if (arguments.size() < 2) {
        std::fprintf(stderr, "usage: create_helper [--as-nobody] [--file-size-limit <bytes>] [--prefix <text>] "
                             "<archive> <source>...\n");
        return 2;
    }
    QFile archive(arguments.takeFirst());
    if (!archive.open(QIODevice::WriteOnly) || archive.write(prefix) != prefix.size()) {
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
