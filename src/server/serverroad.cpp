#include "server/serverroad.h"

#include "server/clientprocess.h"
#include "server/localsocketaccess.h"
#include "server/protocol.h"
#include "server/remoteserver.h"
#include "server/servedprocesses.h"
#include "platform/oserror.h"

#include <QCoreApplication>
#include <QDebug>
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
// Set when root asked the server to end by a signal: seen also when the pipe
// was too full to take the record.
volatile sig_atomic_t rootAskedToEnd = 0;

// What the handler hands to the event loop.
struct SignalRecord
{
    int signal;
    uid_t uid;
    pid_t pid;
};

void onEndingSignal(int signal, siginfo_t *info, void *)
{
    const int saved = errno;
    if (info->si_uid == 0) {
        rootAskedToEnd = 1;
    }
    const SignalRecord record{signal, info->si_uid, info->si_pid};
    // Nothing else is safe in a signal handler; the event loop does the rest.
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &record, sizeof(record));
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

// The signals whose default action would end the server, and which sudo
// passes on to the program it runs from whoever may signal sudo: any process
// of the user who called it. Only root's end the server, as "Shutdown" does,
// so that its socket file goes with it; others are told and ignored.
constexpr int EndingSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM};

// Watched from the start of the server road: a signal that comes before the
// event loop runs waits in the pipe, none ends the process by its default
// action. SIGTSTP, which sudo passes on too, would stop the server in the
// middle of a step; a server has no terminal to stop for. SIGPIPE is no
// reason to end: a write to a closed socket fails and says so.
bool watchSignals()
{
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        qWarning("Cannot watch for termination signals: %s", qPrintable(osErrorText(errno)));
        return false;
    }
    struct sigaction action = {};
    action.sa_sigaction = onEndingSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_SIGINFO;
    for (const int signal : EndingSignals) {
        ::sigaction(signal, &action, nullptr);
    }
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (const int signal : {SIGTSTP, SIGTTIN, SIGTTOU, SIGPIPE}) {
        ::sigaction(signal, &ignore, nullptr);
    }
    return true;
}

// Ends the server on root's signals, from the event loop.
void endServerOnRootsSignals(QCoreApplication &app, RemoteServer *server)
{
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, server, [server, notifier] {
        SignalRecord record;
        while (::read(signalPipe[0], &record, sizeof(record)) == ssize_t(sizeof(record))) {
            if (record.uid != 0) {
                qWarning().noquote() << QCoreApplication::translate("Vantle::RemoteServer",
                    "The privileged server ignores signal %1 from process %2 of user %3: only root's signals end "
                    "it.")
                                            .arg(record.signal)
                                            .arg(record.pid)
                                            .arg(record.uid);
            }
        }
        if (rootAskedToEnd) {
            notifier->setEnabled(false);
            server->deleteLater();
        }
    });
}

} // namespace

int runServerRoad(QCoreApplication &app, const QString &socketName, const QString &key, int protocolMode,
    qint64 clientPid, const QString &clientStartTime, int keyDescriptor)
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

    // A production server serves one process, and only while it runs. It is
    // verified before anything else happens, above all before the key is
    // taken: a server started for a process that is gone, or whose id
    // another process has now, runs nothing for anybody.
    ClientProcess client;
    if (protocolMode == Protocol::Production) {
        QString error;
        if (!client.open(clientPid, clientStartTime, &error)) {
            printError(error);
            return 1;
        }
    }

    // Before anything else: the guard is forked while this process has one
    // thread and holds no key and no socket.
    if (!ServedProcesses::startGuard()) {
        qWarning("Cannot watch over the served programs should the server end unexpectedly: %s",
                 qPrintable(osErrorText(errno)));
    }

    const bool watching = watchSignals();

    QString serverKey = key;
    if (protocolMode == Protocol::Production && serverKey.isEmpty()) {
        QString error;
        // Started by hand, the server takes the key from the verified
        // process itself, not from whatever a path in /proc names by then.
        const int taken = keyDescriptor >= 0 ? client.takeDescriptor(keyDescriptor, &error) : -1;
        if (keyDescriptor >= 0 && taken < 0) {
            printError(error);
            return 1;
        }
        const bool read = readKey(taken >= 0 ? taken : STDIN_FILENO, &serverKey, &error);
        if (taken >= 0) {
            ::close(taken);
        }
        if (!read) {
            printError(error);
            return 1;
        }
        if (keyDescriptor < 0) {
            // What root starts later inherits standard input, which held the
            // key and came from the installing user's process: it gets
            // nothing.
            const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (null >= 0) {
                ::dup2(null, STDIN_FILENO);
                ::close(null);
            }
        }
    }
    if (client.isOpen() && !client.isRunning()) {
        printError(QCoreApplication::translate("Vantle::RemoteServer",
            "The process %1 that the server is started for has ended.").arg(clientPid));
        return 1;
    }

    // What a served program starts stays below the server, whatever session
    // it makes, so that it can be ended with its client.
    if (!ServedProcesses::becomeSubreaper()) {
        qWarning("Cannot keep the served programs' processes: %s", qPrintable(osErrorText(errno)));
    }

    auto *server = new RemoteServer;
    QObject::connect(server, &QObject::destroyed, &app, &QCoreApplication::quit);
    server->init(socketName, serverKey, Protocol::Mode(protocolMode));
    if (client.isOpen()) {
        server->setClient(&client);
    } else {
        // A debug server serves the user whose private folder holds the
        // socket when root started it by hand: nobody else can reach it
        // there.
        uid_t clientUserId = invokingUserId();
        if (clientUserId == 0) {
            // Found as the server opens the folder, not by a look at its
            // path before.
            clientUserId = SocketFolderOwner;
        }
        server->setClientUserId(uint(clientUserId));
    }
    // Served before the socket exists, so that no signal leaves the socket
    // file behind.
    if (watching) {
        endServerOnRootsSignals(app, server);
    }
    if (client.isOpen()) {
        // The server ends with its client, at once: nobody else may use it,
        // and nothing is left to serve.
        auto *clientEnd = new QSocketNotifier(client.descriptor(), QSocketNotifier::Read, &app);
        QObject::connect(clientEnd, &QSocketNotifier::activated, server, [server, clientEnd] {
            clientEnd->setEnabled(false);
            server->deleteLater();
        });
    }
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
