#include "server/serverroad.h"

#include "server/localsocketaccess.h"
#include "server/protocol.h"
#include "server/remoteserver.h"

#include <QCoreApplication>

#include <cstdio>

#include <sys/auxv.h>
#include <unistd.h>

namespace Vantle {

int runServerRoad(QCoreApplication &app, const QString &socketName, const QString &key, int protocolMode)
{
    const bool setUserId = ::getauxval(AT_SECURE) != 0 || ::getuid() != ::geteuid() || ::getgid() != ::getegid();
    if (protocolMode == Protocol::Debug && setUserId) {
        std::fputs("Debug mode is not available to a set-user-id process.\n", stderr);
        return 1;
    }

    // Taken before the real user id changes: that user's client may connect.
    const uid_t clientUserId = invokingUserId();
    if (::getuid() != ::geteuid() && ::setreuid(::geteuid(), uid_t(-1)) != 0) {
        qWarning("Cannot set the real user id to the effective one.");
    }

    auto *server = new RemoteServer;
    QObject::connect(server, &QObject::destroyed, &app, &QCoreApplication::quit);
    server->setClientUserId(uint(clientUserId));
    server->init(socketName, key, Protocol::Mode(protocolMode));
    server->start();
    return app.exec();
}

} // namespace Vantle
