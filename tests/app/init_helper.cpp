// Runs the library's start-up with the 7-Zip plug-in taken from the given path, then tries the archive
// calls and prints one line per call: "ok" or the failure's text, and last the number of operation names.
// init_helper <plug-in> <archive to read> <folder to pack> <archive to write>
#include "app/init.h"
#include "archive/lib7z_facade.h"
#include "archive/sevenzip_plugin.h"
#include "operations/updateoperationfactory.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>

namespace {

void report(const char *call, const std::function<void()> &body)
{
    try {
        body();
        std::printf("%s: ok\n", call);
    } catch (const Lib7z::SevenZipException &e) {
        std::printf("%s: %s\n", call, qPrintable(e.message()));
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 5) {
        std::fprintf(stderr, "usage: init_helper <plug-in> <archive to read> <folder to pack> <archive to write>\n");
        return 2;
    }
    Lib7z::SevenZipPlugin::setLibraryPath(args.at(1));
    Vantle::init();
    Vantle::init();

    QFile archive(args.at(2));
    if (!archive.open(QIODevice::ReadOnly)) {
        return 2;
    }
    QTemporaryDir target;
    report("extract", [&] { Lib7z::extractArchive(&archive, target.path()); });
    report("list", [&] { Lib7z::listArchive(&archive); });
    QFile created(args.at(4));
    if (!created.open(QIODevice::WriteOnly)) {
        return 2;
    }
    report("create", [&] { Lib7z::createArchive(&created, {args.at(3)}); });
    std::printf("operations: %d\n", XoUpdater::UpdateOperationFactory::instance().products().size());
    return 0;
}
