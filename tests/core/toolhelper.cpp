// Helper of the maintenance tool tests: reads its installer data the way the
// application road does (a maintenance tool's data file through its stub,
// else the bundle's own "installer.dat"), registers the meta resources under
// ":/metadata" and builds a core for the data's marker. Arguments: the role
// (data, updater, packagemanager), then actions in order:
//   record=NAME:ARG1,ARG2:COMPONENT  adds a performed operation (not run)
//   perform=NAME:ARG1,ARG2:COMPONENT[:KEY=VALUE;KEY=VALUE]
//                    backs up and performs an operation with these values,
//                    then adds it to the performed operations
//   package=NAME:VERSION[:DEPENDENCY,DEPENDENCY]
//                    enters a package in the installed-components record
//   set=, repository=, fetch, select=, autoaccept   as helperactions.h says
//                    (fetch: the components, or for the updater the updates)
//   install          runInstaller(); prints "install: true|false"
//   update           runPackageUpdater(); prints "update: true|false"
//   cancelondetail   cancels the run at the first detail text, as a user
//                    would while an extraction is undone
//   interruptondetail=TEXT  interrupts the run, as the wizard's cancel does, at
//                    the first detail text that holds TEXT
//   killondetail=TEXT  ends the process with SIGKILL at the first detail text
//                    that holds TEXT, as a kill in the middle of a run would
//   fillondetail=TEXT:LEAVE  at the first detail text that holds TEXT, fills the
//                    file system that holds the target folder's parent (a
//                    file "filler" there) until LEAVE bytes are free: a
//                    number, "tool" for this executable in whole pages, or
//                    "tool+N" for that and N bytes more
//   fillontitle=TEXT:LEAVE  the same at the first title that holds TEXT
//   blockondetail=TEXT:PATH  at the first detail text that holds TEXT, puts an
//                    entry at PATH, as another program of the user's would,
//                    in the way of what the run puts there: a folder that
//                    holds a file when PATH ends in "/", else a file
//   uninstall        runUninstaller(); prints "run: true|false", "label: " with
//                    the progress label it left and "percent: " with the bar's
//   installtool      the installation's write with stored and performed operations
//   needtowrite      marks the tool as to be written, as an update run does
//   writetool        the wizard's entry
//   basebinary=PATH  setInstallerBaseBinary
//   success, cancel, hardrestart
//   rm=PATH          removes a file
//   junk=PATH        overwrites a file with "junk"
//   dump=PATH        what the process holds, as JSON
// Prints "restart: true|false" at the end and clears the request, so that no
// test starts the tool again.

#include "app/init.h"
#include "app/sdkapp.h"
#include "core/packagemanagercore.h"
#include "core/packagemanagercore_p.h"
#include "core/progresscoordinator.h"
#include "data/binarycontent.h"
#include "data/resourcecollectionmanager.h"
#include "foundation/errors.h"
#include "foundation/selfrestarter.h"
#include "foundation/utils.h"
#include "metadata/packagesinfo.h"
#include "operations/updateoperation.h"
#include "operations/updateoperationfactory.h"

#include "helperactions.h"
#include "installerroad.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

#include <csignal>
#include <cstdio>
#include <memory>

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

using Vantle::PackageManagerCore;

namespace {

// NAME:ARG1,ARG2:COMPONENT[:KEY=VALUE;KEY=VALUE], null for an unknown name.
XoUpdater::UpdateOperation *operationFrom(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char(':'));
    XoUpdater::UpdateOperation *operation =
        XoUpdater::UpdateOperationFactory::instance().createInstance(parts.value(0));
    if (!operation) {
        return nullptr;
    }
    operation->setArguments(parts.value(1).split(QLatin1Char(','), Qt::SkipEmptyParts));
    if (!parts.value(2).isEmpty()) {
        operation->setValue(QStringLiteral("component"), parts.value(2));
    }
    const QStringList values = parts.value(3).split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QString &value : values) {
        operation->setValue(value.section(QLatin1Char('='), 0, 0), value.section(QLatin1Char('='), 1));
    }
    return operation;
}

// See fillondetail above.
void fillDisk(PackageManagerCore *core, const QString &leave)
{
    const QString folder = QFileInfo(core->value(QStringLiteral("TargetDir"))).absolutePath();
    const qint64 page = 4096;
    qint64 kept = 0;
    QString bytes = leave;
    if (bytes.startsWith(QLatin1String("tool"))) {
        kept = (QFileInfo(QCoreApplication::applicationFilePath()).size() + page - 1) / page * page;
        bytes = bytes.mid(5);
    }
    kept += bytes.toLongLong();
    struct statvfs info;
    if (::statvfs(QFile::encodeName(folder).constData(), &info) != 0) {
        std::fprintf(stderr, "cannot look at %s\n", qPrintable(folder));
        return;
    }
    qint64 left = (qint64(info.f_bavail) * qint64(info.f_frsize) - kept) / page * page;
    const int fd = ::open(QFile::encodeName(folder + QStringLiteral("/filler")).constData(),
                          O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const QByteArray block(64 * 1024, 'f');
    while (fd >= 0 && left > 0) {
        const ssize_t written = ::write(fd, block.constData(), size_t(qMin<qint64>(left, block.size())));
        if (written <= 0) {
            break;
        }
        left -= written;
    }
    if (fd >= 0) {
        ::close(fd);
    }
    std::fprintf(stdout, "filled %s, %lld bytes short\n", qPrintable(folder), left);
    std::fflush(stdout);
}

QJsonArray operationsOf(const QList<XoUpdater::UpdateOperation *> &operations)
{
    QJsonArray array;
    for (const XoUpdater::UpdateOperation *operation : operations) {
        array.append(QJsonObject{{QStringLiteral("name"), operation->name()},
                                 {QStringLiteral("arguments"), QJsonArray::fromStringList(operation->arguments())}});
    }
    return array;
}

} // namespace

int main(int argc, char *argv[])
{
    XoSelfRestarter restarter(argc, argv);
    SDKApp<QCoreApplication> app(argc, argv);
    Vantle::init();
    Vantle::setVerbose(true);
    const QStringList arguments = app.arguments().mid(1);
    const QString role = arguments.value(0);

    int result = 0;
    try {
        QString dataPath = app.datFile(app.binaryFile());
        const quint64 cookie = dataPath.isEmpty() ? Vantle::InstallerCookie : Vantle::DataFileCookie;
        if (dataPath.isEmpty()) {
            dataPath = app.binaryFile();
        }
        QList<Vantle::OperationBlob> blobs;
        Vantle::ResourceCollectionManager manager;
        qint64 marker = InstallerRoad::readData(app, dataPath, cookie, &blobs, &manager);
        if (role == QLatin1String("updater")) {
            marker = PackageManagerCore::UpdaterMarker;
        } else if (role == QLatin1String("packagemanager")) {
            marker = PackageManagerCore::PackageManagerMarker;
        }

        auto core = std::make_unique<PackageManagerCore>(marker, blobs, QString(), QString(), Vantle::Protocol::Debug);
        Vantle::PackageManagerCorePrivate *d = core->d_func();
        const int code = HelperActions::runActions(core.get(), arguments.mid(1), [&](const QString &argument) {
            const QString value = argument.section(QLatin1Char('='), 1);
            if (argument.startsWith(QLatin1String("record="))) {
                d->performedOperations.append(operationFrom(value));
            } else if (argument.startsWith(QLatin1String("perform="))) {
                XoUpdater::UpdateOperation *operation = operationFrom(value);
                operation->backup();
                if (!operation->performOperation()) {
                    std::fprintf(stderr, "cannot perform %s: %s\n", qPrintable(value),
                                 qPrintable(operation->errorString()));
                    delete operation;
                    return 3;
                }
                d->performedOperations.append(operation);
            } else if (argument.startsWith(QLatin1String("package="))) {
                XoUpdater::PackagesInfo *packages = d->updaterApplication.packagesInfo();
                packages->installPackage(value.section(QLatin1Char(':'), 0, 0), value.section(QLatin1Char(':'), 1, 1),
                                         QString(), QString(),
                                         value.section(QLatin1Char(':'), 2).split(QLatin1Char(','),
                                                                                  Qt::SkipEmptyParts));
                if (!packages->writeToDisk()) {
                    return 3;
                }
            } else if (argument == QLatin1String("install") || argument == QLatin1String("update")) {
                const bool ok = argument == QLatin1String("install") ? core->runInstaller() : core->runPackageUpdater();
                std::fprintf(stdout, "%s: %s\nerror: %s\n", qPrintable(argument), ok ? "true" : "false",
                             qPrintable(core->error()));
            } else if (argument == QLatin1String("cancelondetail")) {
                PackageManagerCore *canceled = core.get();
                QObject::connect(Vantle::ProgressCoordinator::instance(),
                                 &Vantle::ProgressCoordinator::detailTextChanged, canceled,
                                 [canceled] { canceled->setCanceled(); });
            } else if (argument.startsWith(QLatin1String("interruptondetail="))) {
                PackageManagerCore *interrupted = core.get();
                QObject::connect(Vantle::ProgressCoordinator::instance(),
                                 &Vantle::ProgressCoordinator::detailTextChanged, interrupted,
                                 [interrupted, value](const QString &text) {
                                     if (text.contains(value) && interrupted->status() == PackageManagerCore::Running) {
                                         interrupted->interrupt();
                                     }
                                 });
            } else if (argument.startsWith(QLatin1String("killondetail="))) {
                QObject::connect(Vantle::ProgressCoordinator::instance(),
                                 &Vantle::ProgressCoordinator::detailTextChanged, core.get(),
                                 [value](const QString &text) {
                                     if (text.contains(value)) {
                                         std::raise(SIGKILL);
                                     }
                                 });
            } else if (argument.startsWith(QLatin1String("fillondetail=")) ||
                       argument.startsWith(QLatin1String("fillontitle="))) {
                PackageManagerCore *filled = core.get();
                const QString text = value.section(QLatin1Char(':'), 0, 0);
                const QString leave = value.section(QLatin1Char(':'), 1);
                const auto done = std::make_shared<bool>(false);
                const auto fill = [filled, text, leave, done](const QString &shown) {
                    if (!*done && shown.contains(text)) {
                        *done = true;
                        fillDisk(filled, leave);
                    }
                };
                if (argument.startsWith(QLatin1String("fillondetail="))) {
                    QObject::connect(Vantle::ProgressCoordinator::instance(),
                                     &Vantle::ProgressCoordinator::detailTextChanged, filled, fill);
                } else {
                    QObject::connect(filled, &PackageManagerCore::titleMessageChanged, filled, fill);
                }
            } else if (argument.startsWith(QLatin1String("blockondetail="))) {
                const QString text = value.section(QLatin1Char(':'), 0, 0);
                const QString path = value.section(QLatin1Char(':'), 1);
                const auto done = std::make_shared<bool>(false);
                QObject::connect(Vantle::ProgressCoordinator::instance(),
                                 &Vantle::ProgressCoordinator::detailTextChanged, core.get(),
                                 [text, path, done](const QString &shown) {
                                     if (*done || !shown.contains(text)) {
                                         return;
                                     }
                                     *done = true;
                                     const bool folder = path.endsWith(QLatin1Char('/'));
                                     QFile file(folder ? path + QStringLiteral("in-the-way") : path);
                                     if ((folder && !QDir().mkpath(path)) || !file.open(QIODevice::WriteOnly) ||
                                         file.write("in the way\n") <= 0 || !file.flush()) {
                                         std::fprintf(stderr, "cannot put anything at %s\n", qPrintable(path));
                                     }
                                 });
            } else if (argument == QLatin1String("uninstall")) {
                const bool ok = core->runUninstaller();
                std::fprintf(stdout, "run: %s\nlabel: %s\npercent: %d\n", ok ? "true" : "false",
                             qPrintable(Vantle::ProgressCoordinator::instance()->labelText()),
                             Vantle::ProgressCoordinator::instance()->progressInPercentage());
            } else if (argument == QLatin1String("installtool")) {
                d->writeMaintenanceTool(d->storedOperations + d->performedOperations);
            } else if (argument == QLatin1String("needtowrite")) {
                d->needToWriteMaintenanceTool = true;
            } else if (argument == QLatin1String("writetool")) {
                core->writeMaintenanceTool();
            } else if (argument.startsWith(QLatin1String("basebinary="))) {
                core->setInstallerBaseBinary(value);
            } else if (argument == QLatin1String("success")) {
                d->setStatus(PackageManagerCore::Success);
            } else if (argument == QLatin1String("cancel")) {
                core->setCanceled();
            } else if (argument == QLatin1String("hardrestart")) {
                core->setNeedsHardRestart(true);
            } else if (argument.startsWith(QLatin1String("rm="))) {
                QFile::remove(value);
            } else if (argument.startsWith(QLatin1String("junk="))) {
                QFile file(value);
                if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write("junk") != 4) {
                    return 3;
                }
            } else if (argument.startsWith(QLatin1String("dump="))) {
                const QJsonObject object{{QStringLiteral("marker"), double(marker)},
                                         {QStringLiteral("dataFile"), dataPath},
                                         {QStringLiteral("status"), core->status()},
                                         {QStringLiteral("error"), core->error()},
                                         {QStringLiteral("name"), core->value(QStringLiteral("ProductName"))},
                                         {QStringLiteral("stored"), operationsOf(d->storedOperations)},
                                         {QStringLiteral("performed"), operationsOf(d->performedOperations)}};
                return HelperActions::dump(value, object);
            } else {
                return HelperActions::NotShared;
            }
            return 0;
        });
        if (code != 0) {
            return code;
        }
    } catch (const Vantle::Error &error) {
        std::fprintf(stdout, "error: %s\n", qPrintable(error.message()));
        result = 1;
    }
    std::fprintf(stdout, "restart: %s\n", XoSelfRestarter::restartOnQuit() ? "true" : "false");
    std::fflush(stdout);
    XoSelfRestarter::setRestartOnQuit(false);
    return result;
}
