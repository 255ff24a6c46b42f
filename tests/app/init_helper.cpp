// Runs the library's start-up with the 7-Zip plug-in taken from the given path, then tries the archive
// calls and prints one line per call: "ok" or the failure's text, and last the number of operation names.
// Its log goes to standard error.
// init_helper <plug-in> <archive to read> <folder to pack> <archive to write>
//
// With --mapped it tells which libraries the process has mapped: after the start-up, after the downloaders'
// schemes were asked for, and after an archive was listed, one line each ("plug-in" and "TLS" for the
// libraries mapped then), then "https <yes|no>" for whether the schemes held "https" and TLS works.
// init_helper --mapped <archive to read>
#include "app/init.h"
#include "archive/lib7z_facade.h"
#include "archive/sevenzip_plugin.h"
#include "foundation/logging.h"
#include "network/filedownloaderfactory.h"
#include "operations/updateoperationfactory.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSslSocket>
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

// The libraries of interest that the process has mapped now, as the kernel lists its mappings.
QString mappedLibraries()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly)) {
        return QStringLiteral("<no maps>");
    }
    const QByteArray all = maps.readAll();
    const QString pluginName = QFileInfo(Lib7z::SevenZipPlugin::libraryPath()).fileName();
    QStringList mapped;
    if (all.contains("/" + QFile::encodeName(pluginName) + "\n")) {
        mapped << QStringLiteral("plug-in");
    }
    if (all.contains("/libssl.so")) {
        mapped << QStringLiteral("TLS");
    }
    return mapped.isEmpty() ? QStringLiteral("none") : mapped.join(QLatin1Char(' '));
}

int reportMapped(const QString &archivePath)
{
    Vantle::init();
    Vantle::setLogLinesOnStandardError(true);
    std::printf("start: %s\n", qPrintable(mappedLibraries()));
    const bool https = XoUpdater::FileDownloaderFactory::supportedSchemes().contains(QStringLiteral("https"));
    std::printf("schemes: %s\n", qPrintable(mappedLibraries()));
    QFile archive(archivePath);
    if (!archive.open(QIODevice::ReadOnly)) {
        return 2;
    }
    report("list", [&] { Lib7z::listArchive(&archive); });
    std::printf("archive: %s\n", qPrintable(mappedLibraries()));
    std::printf("https %s\n", https == QSslSocket::supportsSsl() ? (https ? "yes" : "no") : "mismatch");
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 3 && args.at(1) == QLatin1String("--mapped")) {
        return reportMapped(args.at(2));
    }
    if (args.size() != 5) {
        std::fprintf(stderr, "usage: init_helper <plug-in> <archive to read> <folder to pack> <archive to write>\n");
        return 2;
    }
    Lib7z::SevenZipPlugin::setLibraryPath(args.at(1));
    Vantle::init();
    Vantle::init();
    Vantle::setLogLinesOnStandardError(true);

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
