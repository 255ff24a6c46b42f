#pragma once

#include <QString>

class QCoreApplication;

namespace Vantle {

// Runs the privileged server in app until the server ends itself or root
// sends the process SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2 or
// SIGALRM; the same signals from anyone else (sudo passes on those of the
// calling user's processes) are logged and ignored, and so are SIGTSTP and
// SIGPIPE. Returns the event loop's result.
// A production server with an empty key reads its key from standard input
// first: one line of at most Protocol::MaxKeyLength bytes. Returns 1, with a
// message on standard error, when the process is set-user-id (not supported),
// when no key can be read or when the server cannot listen. The server works
// in "/", so that it holds no caller's folder.
int runServerRoad(QCoreApplication &app, const QString &socketName, const QString &key, int protocolMode);

} // namespace Vantle
