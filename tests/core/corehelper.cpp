// Helper of the core tests. Run from inside a fake maintenance-tool bundle
// (DIR/Tool.app/Contents/MacOS/corehelper), so that a maintenance core finds
// its settings files in DIR, and so does the installer's configured target
// directory. Arguments: optionally as=UID:GID first (the helper drops to that
// user before anything else), the role (installer, updater, packagemanager,
// uninstaller), then actions in order:
//   set=, fetch, select=, autoaccept   as helperactions.h says
//   cancel          setCanceled
//   fail            sets the status Failure
//   succeed         sets the status Success, as a run that went well
//   write           writeMaintenanceConfigFiles
//   server=SOCKET   makes the remote client a debug client of the server
//                   started by hand at SOCKET, with the key in the
//                   environment variable VANTLE_HELPER_KEY
//   gain, drop      gainAdminRights, dropAdminRights
//   refuse          refuseAdminRights
//   repository=KIND,URL,USER,PASSWORD   adds a repository (KIND "default" or
//                   "user"), enabled
//   deletetool      deleteMaintenanceTool
//   dump=PATH       writes what the core holds as JSON to PATH
// The message handler is installed, so the core's destruction decides about
// the installation log.

#include "core/packagemanagercore.h"
#include "core/packagemanagercore_p.h"
#include "foundation/errors.h"
#include "foundation/logging.h"
#include "foundation/repository.h"
#include "server/remoteclient.h"

#include "../server/becomeuser.h"
#include "helperactions.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkProxy>

#include <cstdio>
#include <memory>

using Vantle::PackageManagerCore;

namespace {

QJsonArray repositories(const QSet<Vantle::Repository> &set)
{
    QJsonArray array;
    for (const Vantle::Repository &repository : set) {
        array.append(QJsonObject{{QStringLiteral("url"), repository.url().toString()},
                                 {QStringLiteral("default"), repository.isDefault()},
                                 {QStringLiteral("enabled"), repository.isEnabled()},
                                 {QStringLiteral("username"), repository.username()},
                                 {QStringLiteral("password"), repository.password()},
                                 {QStringLiteral("displayname"), repository.displayname()}});
    }
    return array;
}

QJsonArray repositoryUrls(const QList<Vantle::Repository> &list)
{
    QJsonArray array;
    for (const Vantle::Repository &repository : list) {
        array.append(repository.url().toString());
    }
    return array;
}

QJsonObject proxy(const QNetworkProxy &proxy)
{
    return QJsonObject{{QStringLiteral("type"), int(proxy.type())},
                       {QStringLiteral("host"), proxy.hostName()},
                       {QStringLiteral("port"), int(proxy.port())},
                       {QStringLiteral("user"), proxy.user()},
                       {QStringLiteral("password"), proxy.password()}};
}

QJsonObject state(const PackageManagerCore &core)
{
    QJsonObject variables;
    const QStringList names = core.d_func()->data.keys();
    for (const QString &name : names) {
        variables.insert(name, core.value(name));
    }
    const Vantle::Settings &settings = core.settings();
    const QJsonObject object{{QStringLiteral("variables"), variables},
                             {QStringLiteral("defaultRepositories"), repositories(settings.defaultRepositories())},
                             {QStringLiteral("userRepositories"), repositories(settings.userRepositories())},
                             {QStringLiteral("repositoryOrder"), repositoryUrls(settings.orderedRepositories())},
                             {QStringLiteral("proxyType"), int(settings.proxyType())},
                             {QStringLiteral("ftpProxy"), proxy(settings.ftpProxy())},
                             {QStringLiteral("httpProxy"), proxy(settings.httpProxy())},
                             {QStringLiteral("offlineOnly"), core.isOfflineOnly()},
                             {QStringLiteral("maintenanceToolName"), core.maintenanceToolName()},
                             {QStringLiteral("status"), core.status()}};
    return object;
}

qint64 markerOf(const QString &role)
{
    if (role == QLatin1String("installer")) {
        return PackageManagerCore::InstallerMarker;
    }
    if (role == QLatin1String("updater")) {
        return PackageManagerCore::UpdaterMarker;
    }
    if (role == QLatin1String("packagemanager")) {
        return PackageManagerCore::PackageManagerMarker;
    }
    if (role == QLatin1String("uninstaller")) {
        return PackageManagerCore::UninstallerMarker;
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    qInstallMessageHandler(messageHandler);
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    if (!arguments.isEmpty() && arguments.first().startsWith(QLatin1String("as="))) {
        if (!becomeUser(arguments.takeFirst().mid(3))) {
            return 2;
        }
    }
    const qint64 marker = markerOf(arguments.value(0));
    if (marker == 0) {
        std::fprintf(stderr, "unknown role\n");
        return 2;
    }

    try {
        auto core = std::make_unique<PackageManagerCore>(marker, QList<Vantle::OperationBlob>(), QString(),
                                                         QString(), Vantle::Protocol::Debug);
        const int code = HelperActions::runActions(core.get(), arguments.mid(1), [&](const QString &argument) {
            if (argument == QLatin1String("cancel")) {
                core->setCanceled();
            } else if (argument == QLatin1String("fail")) {
                core->d_func()->setStatus(PackageManagerCore::Failure, QStringLiteral("helper failure"));
            } else if (argument == QLatin1String("succeed")) {
                core->d_func()->setStatus(PackageManagerCore::Success);
            } else if (argument == QLatin1String("write")) {
                core->writeMaintenanceConfigFiles();
            } else if (argument.startsWith(QLatin1String("server="))) {
                Vantle::RemoteClient::instance().init(argument.mid(7), qEnvironmentVariable("VANTLE_HELPER_KEY"),
                                                      Vantle::Protocol::Debug, Vantle::Protocol::SuperUser);
            } else if (argument == QLatin1String("gain")) {
                core->gainAdminRights();
            } else if (argument == QLatin1String("drop")) {
                core->dropAdminRights();
            } else if (argument == QLatin1String("refuse")) {
                core->refuseAdminRights();
            } else if (argument.startsWith(QLatin1String("repository="))) {
                const QStringList parts = argument.mid(11).split(QLatin1Char(','));
                const bool isDefault = parts.value(0) == QLatin1String("default");
                Vantle::Repository repository(QUrl(parts.value(1)), isDefault);
                repository.setEnabled(true);
                repository.setUsername(parts.value(2));
                repository.setPassword(parts.value(3));
                Vantle::Settings &settings = core->settings();
                if (isDefault) {
                    QSet<Vantle::Repository> repositories = settings.defaultRepositories();
                    repositories.insert(repository);
                    settings.setDefaultRepositories(repositories);
                } else {
                    settings.addUserRepositories({repository});
                }
            } else if (argument == QLatin1String("deletetool")) {
                core->d_func()->deleteMaintenanceTool();
            } else if (argument.startsWith(QLatin1String("dump="))) {
                return HelperActions::dump(argument.mid(5), state(*core));
            } else {
                return HelperActions::NotShared;
            }
            return 0;
        });
        if (code != 0) {
            return code;
        }
    } catch (const Vantle::Error &error) {
        std::fprintf(stderr, "error: %s\n", qPrintable(error.message()));
        return 1;
    }
    return 0;
}
