#include "server/serverroad.h"

#include "server/localsocketaccess.h"
#include "server/protocol.h"
#include "server/remoteserver.h"
#include "server/servedprocesses.h"
#include "platform/oserror.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace Vantle {

namespace {

// How long a production server waits for its key on standard input (ms): the
// client gives up on a server that does not answer within the same time.
constexpr int KeyTimeout = 30000;

int signalPipe[2] = {-1, -1};

void onTerminationSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    // Nothing else is safe in a signal handler; the event loop does the rest.
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

void printError(const QString &text)
{
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}

// Reads one line of at most Protocol::MaxKeyLength bytes from the descriptor,
// up to a line break or the end of input. The key never goes through the
// command line, where every local user could read it.
bool readKey(int fd, QString *key, QString *error)
{
    QByteArray bytes;
    QElapsedTimer elapsed;
    elapsed.start();
    for (;;) {
        const qint64 left = KeyTimeout - elapsed.elapsed();
        struct pollfd wait = {fd, POLLIN, 0};
        const int ready = left > 0 ? ::poll(&wait, 1, int(left)) : 0;
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            *error = QCoreApplication::translate("Vantle::RemoteServer", "No key arrived on standard input.");
            return false;
        }
        char chunk[256];
        const ssize_t count = ::read(fd, chunk, sizeof(chunk));
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            *error = QCoreApplication::translate("Vantle::RemoteServer", "Cannot read the key from standard input: %1")
                         .arg(osErrorText(errno));
            return false;
        }
        bytes.append(chunk, int(count));
        const int end = bytes.indexOf('\n');
        if (end >= 0) {
            bytes.truncate(end);
        }
        if (bytes.size() > Protocol::MaxKeyLength) {
            *error = QCoreApplication::translate("Vantle::RemoteServer", "The key is longer than %1 bytes.")
                         .arg(Protocol::MaxKeyLength);
            return false;
        }
        if (end >= 0 || count == 0) {
            break;
        }
    }
    if (bytes.endsWith('\r')) {
        bytes.chop(1);
    }
    if (bytes.isEmpty()) {
        *error = QCoreApplication::translate("Vantle::RemoteServer", "No key arrived on standard input.");
        return false;
    }
    *key = QString::fromUtf8(bytes);
    return true;
}

// SIGTERM, SIGINT and SIGHUP end the server as "Shutdown" does, so that its
// socket file goes with it.
void endServerOnSignals(QCoreApplication &app, RemoteServer *server)
{
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        qWarning("Cannot watch for termination signals: %s", qPrintable(osErrorText(errno)));
        return;
    }
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, server, [server, notifier] {
        notifier->setEnabled(false);
        server->deleteLater();
    });
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        ::sigaction(signal, &action, nullptr);
    }
}

} // namespace

int runServerRoad(QCoreApplication &app, const QString &socketName, const QString &key, int protocolMode)
{
    // A set-user-id server would give root to whoever starts the executable,
    // with whatever environment and key that person chooses.
    if (runsWithChangedIdentity()) {
        printError(QCoreApplication::translate("Vantle::RemoteServer",
            "The server does not run set-user-id: start it through sudo or pkexec."));
        return 1;
    }
    // Root must hold no user's folder open, and relative paths must not depend
    // on where the caller stood.
    if (::chdir("/") != 0) {
        printError(QCoreApplication::translate("Vantle::RemoteServer", "Cannot change to the folder /: %1")
                       .arg(osErrorText(errno)));
        return 1;
    }

    QString serverKey = key;
    if (protocolMode == Protocol::Production && serverKey.isEmpty()) {
        QString error;
        if (!readKey(STDIN_FILENO, &serverKey, &error)) {
            printError(error);
            return 1;
        }
    }

    // What a served program starts stays below the server, whatever session
    // it makes, so that it can be ended with its client.
    if (!ServedProcesses::becomeSubreaper()) {
        qWarning("Cannot keep the served programs' processes: %s", qPrintable(osErrorText(errno)));
    }

    auto *server = new RemoteServer;
    QObject::connect(server, &QObject::destroyed, &app, &QCoreApplication::quit);
    server->init(socketName, serverKey, Protocol::Mode(protocolMode));
    // Started by root without sudo or pkexec, as the client's fallback asks a
    // person to do, the server serves the user whose private folder holds the
    // socket: nobody else can reach it there.
    uid_t clientUserId = invokingUserId();
    if (clientUserId == 0) {
        socketFolderOwner(server->socketName(), &clientUserId);
    }
    server->setClientUserId(uint(clientUserId));
    // Watched before the socket exists: a signal that came between listening
    // and watching would end the server by its default action and leave the
    // socket file behind. One that comes before the event loop runs waits in
    // the pipe.
    endServerOnSignals(app, server);
    if (!server->start()) {
        printError(server->errorString());
        delete server;
        return 1;
    }
    const int result = app.exec();
    ServedProcesses::endAll();
    return result;
}

} // namespace Vantle
