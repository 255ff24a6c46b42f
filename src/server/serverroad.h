#pragma once

#include <QString>

class QCoreApplication;

namespace Vantle {

// Runs the privileged server in app until the server ends itself or root
// sends the process SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2 or
// SIGALRM; the same signals from anyone else (sudo passes on those of the
// calling user's processes) are logged and ignored, and so are SIGTSTP and
// SIGPIPE. Returns the event loop's result.
// A production server serves the process clientPid that started at
// clientStartTime (see ClientProcess), only its connections, and ends as
// soon as that process ends; it starts nothing when no such process runs.
// With an empty key it reads its key first, one line of at most
// Protocol::MaxKeyLength bytes: from the client's descriptor keyDescriptor,
// taken from the verified process, or else from standard input. Returns 1,
// with a message on standard error, when the process is set-user-id (not
// supported), when the client is not the process named, when no key can be
// read or when the server cannot listen. The server works in "/", so that
// it holds no caller's folder.
int runServerRoad(QCoreApplication &app, const QString &socketName, const QString &key, int protocolMode,
    qint64 clientPid = 0, const QString &clientStartTime = QString(), int keyDescriptor = -1);

} // namespace Vantle
