#pragma once

#include <QString>

class QCoreApplication;

namespace Vantle {

// Runs the privileged server in app until the server ends itself; returns the
// event loop's result, or 1 when a set-user-id process is asked for debug mode
// (whose key anyone may know).
int runServerRoad(QCoreApplication &app, const QString &socketName, const QString &key, int protocolMode);

} // namespace Vantle
