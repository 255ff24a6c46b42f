#include "app/serverroad.h"

#include <QCoreApplication>

#include <cstdio>

// STAND-IN: the privileged server is built by its own subsystem, which
// replaces this body with the real road (setreuid, Vantle::RemoteServer,
// event loop). Until then the road says so and fails.
int runServerRoad(QCoreApplication &app, const QString &socketName, const QString &key, int protocolMode)
{
    Q_UNUSED(app)
    Q_UNUSED(socketName)
    Q_UNUSED(key)
    Q_UNUSED(protocolMode)
    std::fputs("The privileged server is not part of this build yet.\n", stderr);
    return 1;
}
