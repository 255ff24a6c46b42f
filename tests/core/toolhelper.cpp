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

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>

#include <csignal>
#include <cstdio>
#include <memory>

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
