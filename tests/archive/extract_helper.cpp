// Extracts one archive with the facade in a process of its own, so that a test can run it under another
// time zone: extract_helper <archive> <target folder>.
#include "archive/lib7z_facade.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 3) {
        std::fprintf(stderr, "usage: extract_helper <archive> <target folder>\n");
        return 2;
    }
    QFile archive(arguments.at(1));
    if (!archive.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "%s\n", qPrintable(archive.errorString()));
        return 1;
    }
    try {
        Lib7z::extractArchive(&archive, arguments.at(2));
    } catch (const Lib7z::SevenZipException &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
