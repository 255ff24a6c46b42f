#include "testsupport.h"

#include "app/startserverarguments.h"
#include "platform/processes.h"
#include "server/remoteclient.h"
#include "server/remoteobject.h"
#include "server/serverroad.h"
#include "../support/programend.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <time.h>

using namespace Vantle;
using namespace TestSupport;

namespace {

class TestObject : public RemoteObject
{
public:
    TestObject()
        : RemoteObject(QString::fromLatin1(Protocol::QAbstractFileEngine))
    {
    }
    ~TestObject() override = default;

    using RemoteObject::connectToServer;
};

pid_t serverPid(const QString &path)
{
    QLocalSocket socket;
    if (!connectRaw(&socket, path, 2000)) {
        return -1;
    }
    return peerPid(&socket);
}

// A production client whose server runs as this user, with its socket in a
// folder of the test's own, for as long as it lives.
struct UserModeClient
{
    QTemporaryDir temp;
    const EnvironmentGuard tempVariable{"TMPDIR", QFile::encodeName(temp.path())};
    const EnvironmentGuard runtimeVariable{"XDG_RUNTIME_DIR", QByteArray()};
    // The socket of the server the client started, and the process that
    // answers there: -1 when the client is not active or nothing answers.
    QString socket;
    pid_t server = -1;

    UserModeClient()
    {
        RemoteClient &client = RemoteClient::instance();
        client.init(QStringLiteral("server.sock"), QString(), Protocol::Production, Protocol::User);
        client.setActive(true);
        socket = client.socketName();
        if (client.isActive()) {
            server = serverPid(socket);
        }
    }
};

// The client, its first server let go, starts a second one at a socket of
// its own, and that one ends with the client's shutdown.
void verifySecondServer(const UserModeClient &started)
{
    RemoteClient &client = RemoteClient::instance();
    QVERIFY(client.socketName() != started.socket);
    QVERIFY(client.startServer());
    const pid_t second = serverPid(client.socketName());
    QVERIFY(second > 0 && second != started.server);
    client.setActive(false);
    client.shutdown();
    QTRY_VERIFY_WITH_TIMEOUT(processEnded(second), 10000);
}

} // namespace

class tst_remoteclient : public QObject
{
    Q_OBJECT

private slots:
    void cleanup()
    {
        RemoteClient::instance().setActive(false);
        RemoteClient::instance().shutdown();
    }

    void debugClientUsesServerStartedByHand()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("server.sock"));
        const QString key = QStringLiteral("{debug-client-key}");
        QProcess server;
        QVERIFY(startDebugServer(&server, path, key));

        RemoteClient &client = RemoteClient::instance();
        client.init(path, key, Protocol::Debug, Protocol::SuperUser);
        QVERIFY(!client.isActive());
        client.setActive(true);
        QVERIFY(client.isActive());
        {
            TestObject object;
            QVERIFY(object.connectToServer());
            QVERIFY(object.isConnectedToServer());
        }

        // A debug client leaves the server it did not start running.
        client.shutdown();
        QVERIFY(!client.isActive());
        QCOMPARE(client.socketName(), QString());
        QCOMPARE(client.authorizationKey(), Protocol::debugServerKey());
        QVERIFY(!server.waitForFinished(1000));
        QCOMPARE(server.state(), QProcess::Running);
        server.kill();
        server.waitForFinished(5000);
    }

    // A server with every waiting place taken closes the oldest waiting
    // connection for a new one: the client that brings the key gets through.
    void clientGetsPastTakenPlaces()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("server.sock"));
        const QString key = QStringLiteral("{shed-client-key}");
        QProcess server;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("default.debug=true"));
        server.setProcessEnvironment(environment);
        server.start(QString::fromLocal8Bit(VANTLE_EXECUTABLE),
            {QStringLiteral("--startserver"), QStringLiteral("debug,%1,%2").arg(path, key)});
        QByteArray log;
        const auto shed = [&server, &log] {
            log += server.readAllStandardError();
            return log.count("closing the oldest");
        };
        // No probe: every place is taken by the connections below, in order.
        // Each begins a packet, as a client does at once: one that stays
        // silent holds no place, and is closed after its short time.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(path), 10000);
        std::vector<std::unique_ptr<QLocalSocket>> waiting;
        for (int i = 0; i <= Protocol::MaxUnauthorizedConnections; ++i) {
            waiting.push_back(std::make_unique<QLocalSocket>());
            QVERIFY(connectRaw(waiting.back().get(), path));
            waiting.back()->write(QByteArray(1, '\x20'));
            waiting.back()->flush();
        }
        QTRY_COMPARE_WITH_TIMEOUT(shed(), 1, 10000);

        RemoteClient &client = RemoteClient::instance();
        client.init(path, key, Protocol::Debug, Protocol::SuperUser);
        client.setActive(true);
        std::atomic<bool> connected{false};
        std::unique_ptr<QThread> thread(QThread::create([&connected] {
            TestObject object;
            connected = object.connectToServer();
        }));
        thread->start();
        QTRY_COMPARE_WITH_TIMEOUT(shed(), 2, 10000);
        waiting.clear();
        QVERIFY(thread->wait(30000));
        QVERIFY2(connected.load(), log.constData());
        server.kill();
        server.waitForFinished(5000);
    }

    void debugClientWithoutServerIsActiveButNotConnected()
    {
        QTemporaryDir dir;
        RemoteClient &client = RemoteClient::instance();
        client.init(dir.filePath(QStringLiteral("none.sock")), QStringLiteral("k"), Protocol::Debug, Protocol::User);
        client.setActive(true);
        QVERIFY(client.isActive());
        TestObject object;
        QVERIFY(!object.connectToServer());
    }

    void productionClientStartsKeepsAliveAndStopsServer()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("server.sock"));
        RemoteClient &client = RemoteClient::instance();
        client.init(path, QStringLiteral("{production-client-key}"), Protocol::Production, Protocol::User);
        QCOMPARE(client.socketName(), path);

        client.setActive(true);
        QVERIFY(client.isActive());
        const pid_t pid = serverPid(path);
        QVERIFY(pid > 0);
        QCOMPARE(QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget(),
            QCoreApplication::applicationFilePath());
        // Every local user may read a command line: the key went on standard input.
        QFile commandLine(QStringLiteral("/proc/%1/cmdline").arg(pid));
        QVERIFY(commandLine.open(QIODevice::ReadOnly));
        const QByteArray arguments = commandLine.readAll();
        // It names this process, the one it serves, by its id and start time.
        const QByteArray served = QByteArray::number(QCoreApplication::applicationPid()) + ','
            + Platform::processStartTime(int(QCoreApplication::applicationPid()));
        QCOMPARE(arguments.split('\0').mid(1),
            QList<QByteArray>({"--startserver", "PRODUCTION," + QFile::encodeName(path) + ',' + served, QByteArray()}));
        QCOMPARE(QFileInfo(QStringLiteral("/proc/%1/cwd").arg(pid)).symLinkTarget(), QStringLiteral("/"));

        // Activating again uses the same server.
        client.setActive(false);
        QVERIFY(!client.isActive());
        client.setActive(true);
        QVERIFY(client.isActive());
        QCOMPARE(serverPid(path), pid);

        // Only the keep-alive thread's connections reach the server meanwhile.
        QTest::qWait(36000);
        QVERIFY(!processEnded(pid));
        {
            TestObject object;
            QVERIFY(object.connectToServer());
        }

        client.shutdown();
        QVERIFY(!client.isActive());
        QTRY_VERIFY_WITH_TIMEOUT(processEnded(pid), 10000);
        QVERIFY(!QFileInfo::exists(path));
    }

    void productionClientMakesFreshSocketFolder()
    {
        uid_t uid = 0;
        gid_t gid = 0;
        if (!ensureTestUser(&uid, &gid)) {
            QSKIP("Needs root to make an unprivileged user.");
        }
        QTemporaryDir temp;
        // Another user took the folder name known in advance.
        const QString squatted = temp.filePath(QStringLiteral("vantle-%1").arg(::geteuid()));
        QVERIFY(QDir().mkdir(squatted));
        QVERIFY(::chown(QFile::encodeName(squatted).constData(), uid, gid) == 0);
        QVERIFY(::chmod(QFile::encodeName(squatted).constData(), 0777) == 0);
        RemoteClient &client = RemoteClient::instance();
        {
            const EnvironmentGuard tempVariable("TMPDIR", QFile::encodeName(temp.path()));
            const EnvironmentGuard runtimeVariable("XDG_RUNTIME_DIR", QByteArray());
            client.init(QStringLiteral("server.sock"), QStringLiteral("{fresh-folder-key}"), Protocol::Production,
                Protocol::User);
        }
        const QFileInfo folder(QFileInfo(client.socketName()).path());
        QVERIFY2(folder.path() == temp.path() && folder.fileName().startsWith(QLatin1String("vantle-"))
                && folder.filePath() != squatted,
            qPrintable(client.socketName()));
        QCOMPARE(folder.ownerId(), ::geteuid());
        QCOMPARE(folder.permissions() & 0x0077, QFileDevice::Permissions());

        client.setActive(true);
        QVERIFY(client.isActive());
        const pid_t pid = serverPid(client.socketName());
        QVERIFY(pid > 0);
        client.shutdown();
        QTRY_VERIFY_WITH_TIMEOUT(processEnded(pid), 10000);
        QVERIFY(!QFileInfo::exists(folder.filePath()));
    }

    void socketFolderFailureIsReported()
    {
        QTemporaryDir temp;
        // A file where the temporary folder should be.
        QFile notFolder(temp.filePath(QStringLiteral("file")));
        QVERIFY(notFolder.open(QIODevice::WriteOnly));
        notFolder.close();
        RemoteClient &client = RemoteClient::instance();
        {
            const EnvironmentGuard tempVariable("TMPDIR", QFile::encodeName(notFolder.fileName()));
            const EnvironmentGuard runtimeVariable("XDG_RUNTIME_DIR", QByteArray());
            client.init(QStringLiteral("server.sock"), QStringLiteral("k"), Protocol::Production, Protocol::User);
        }
        QCOMPARE(client.socketName(), QString());

        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression(QStringLiteral("^Cannot start the server: Cannot create a private folder for the "
                                              "server's socket in .*/file: Not a directory$")));
        QElapsedTimer elapsed;
        elapsed.start();
        client.setActive(true);
        QVERIFY(!client.isActive());
        // Nothing was started, so nothing was waited for.
        QVERIFY2(elapsed.elapsed() < 5000, qPrintable(QString::number(elapsed.elapsed())));
    }

    void clientWaitsForStartingServerWithoutSpinning()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("server.sock"));
        RemoteClient &client = RemoteClient::instance();
        client.init(path, QStringLiteral("{slow-server-key}"), Protocol::Production, Protocol::User);
        qputenv("VANTLE_TEST_SERVER_DELAY", "2000");
        timespec cpuBefore;
        ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpuBefore);
        QElapsedTimer wall;
        wall.start();
        client.setActive(true);
        const qint64 wallTime = wall.elapsed();
        timespec cpuAfter;
        ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpuAfter);
        qunsetenv("VANTLE_TEST_SERVER_DELAY");
        QVERIFY(client.isActive());

        const qint64 cpuTime = (cpuAfter.tv_sec - cpuBefore.tv_sec) * 1000
            + (cpuAfter.tv_nsec - cpuBefore.tv_nsec) / 1000000;
        QVERIFY2(wallTime >= 2000, qPrintable(QString::number(wallTime)));
        QVERIFY2(cpuTime * 5 < wallTime, qPrintable(QStringLiteral("%1 ms of CPU in %2 ms").arg(cpuTime).arg(wallTime)));
    }

    // A production client whose server died lets it go and starts a new one
    // the way it started the first: a new folder for the socket, a new key,
    // a new server process; one whose server still answers keeps it.
    void lostServerIsLetGoAndANewOneStarted()
    {
        const UserModeClient started;
        RemoteClient &client = RemoteClient::instance();
        QVERIFY2(started.server > 0, "the client is not active, or no server answers on its socket");
        const QString &firstSocket = started.socket;
        const QString firstKey = client.authorizationKey();
        const pid_t first = started.server;
        // Not marked as lost: nothing is let go.
        QVERIFY(!client.setAsideLostServer());

        QCOMPARE(::kill(first, SIGKILL), 0);
        QTRY_VERIFY_WITH_TIMEOUT(processEnded(first), 10000);
        {
            TestObject object;
            QVERIFY(!object.connectToServer());
        }
        QVERIFY(client.setAsideLostServer());
        QVERIFY(client.isActive());
        const QString secondSocket = client.socketName();
        QVERIFY(!secondSocket.isEmpty());
        QVERIFY(QFileInfo(secondSocket).path() != QFileInfo(firstSocket).path());
        QVERIFY(!QFileInfo::exists(QFileInfo(firstSocket).path()));
        QVERIFY(client.authorizationKey() != firstKey);

        QVERIFY(client.startServer());
        const pid_t second = serverPid(secondSocket);
        QVERIFY(second > 0 && second != first);
        {
            TestObject object;
            QVERIFY(object.connectToServer());
        }
        // Marked as lost while it answers: kept.
        client.noteServerLost();
        QVERIFY(!client.setAsideLostServer());
        QCOMPARE(client.socketName(), secondSocket);
        QCOMPARE(serverPid(secondSocket), second);

        client.setActive(false);
        client.shutdown();
        QTRY_VERIFY_WITH_TIMEOUT(processEnded(second), 10000);
        QVERIFY(!QFileInfo::exists(QFileInfo(secondSocket).path()));
    }

    void serverIsJudgedByWhetherItRuns_data()
    {
        QTest::addColumn<bool>("killed");
        QTest::newRow("killed, its socket taken by another process") << true;
        QTest::newRow("stopped, taking no work") << false;
    }

    // Whether the server is lost is judged by whether its process still
    // runs: a killed one is lost even when another process of the same
    // user answers on its socket's path; a stopped one, whose socket takes
    // connections that nobody serves, is not, and no second server starts.
    void serverIsJudgedByWhetherItRuns()
    {
        QFETCH(bool, killed);
        const UserModeClient started;
        RemoteClient &client = RemoteClient::instance();
        QVERIFY2(started.server > 0, "the client is not active, or no server answers on its socket");

        int impostor = -1;
        const auto cleanUp = qScopeGuard([&] {
            if (impostor >= 0) {
                ::close(impostor);
            }
            ::kill(started.server, SIGCONT);
        });
        if (killed) {
            QCOMPARE(::kill(started.server, SIGKILL), 0);
            QTRY_VERIFY_WITH_TIMEOUT(processEnded(started.server), 10000);
            // The folder is the user's: any process of the user may listen
            // at the path the dead server left.
            QVERIFY(::unlink(QFile::encodeName(started.socket).constData()) == 0);
            impostor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            QVERIFY(impostor >= 0);
            struct sockaddr_un address = {};
            address.sun_family = AF_UNIX;
            const QByteArray path = QFile::encodeName(started.socket);
            std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
            QVERIFY(::bind(impostor, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) == 0);
            QVERIFY(::listen(impostor, 16) == 0);
        } else {
            QCOMPARE(::kill(started.server, SIGSTOP), 0);
        }
        client.noteServerLost();
        QElapsedTimer judged;
        judged.start();
        QCOMPARE(client.setAsideLostServer(), killed);
        QVERIFY2(judged.elapsed() < 15000, qPrintable(QString::number(judged.elapsed())));
        if (!killed) {
            QCOMPARE(client.socketName(), started.socket);
            QCOMPARE(::kill(started.server, SIGCONT), 0);
            QCOMPARE(serverPid(started.socket), started.server);
            client.setActive(false);
            client.shutdown();
            QTRY_VERIFY_WITH_TIMEOUT(processEnded(started.server), 10000);
            return;
        }
        verifySecondServer(started);
    }

    // A server being killed drops its connections first, and its socket
    // takes new ones until its program has ended. One whose program ends
    // while it is judged is lost, whatever its socket took meanwhile: it is
    // let go and a new one starts.
    void serverEndingWhileJudgedIsLost()
    {
        const UserModeClient started;
        RemoteClient &client = RemoteClient::instance();
        QVERIFY2(started.server > 0, "the client is not active, or no server answers on its socket");

        std::atomic<bool> stop{false};
        std::atomic<bool> killed{false};
        std::unique_ptr<QThread> killer;
        const auto cleanUp = qScopeGuard([&] {
            stop = true;
            if (killer) {
                killer->wait(30000);
            }
            if (!killed.load()) {
                ::kill(started.server, SIGKILL);
            }
        });
        // Stopped, it serves nothing, and its socket still takes connections.
        QCOMPARE(::kill(started.server, SIGSTOP), 0);
        const pid_t judge = pid_t(::syscall(SYS_gettid));
        // Killed once the judging thread waits for something, and not before.
        killer.reset(QThread::create([&] {
            QDeadlineTimer deadline(30000);
            while (!stop.load() && !deadline.hasExpired()) {
                QFile call(QStringLiteral("/proc/self/task/%1/syscall").arg(judge));
                if (call.open(QIODevice::ReadOnly)) {
                    const QByteArray number = call.readAll().split(' ').value(0).trimmed();
                    if (number == "7" || number == "271") {
                        killed = ::kill(started.server, SIGKILL) == 0;
                        return;
                    }
                }
                QThread::yieldCurrentThread();
            }
        }));
        killer->start();
        client.noteServerLost();
        QVERIFY(client.setAsideLostServer());
        QVERIFY(killed.load());
        QVERIFY(!QFileInfo::exists(QFileInfo(started.socket).path()));
        verifySecondServer(started);
    }

    // A key sent to a server that does not take it may wait up to the
    // protocol's write time: meanwhile every other thread still asks the
    // client whether and where work goes, at once.
    void keySendHoldsUpNoOtherThread()
    {
        if (QSysInfo::currentCpuArchitecture() != QLatin1String("x86_64")) {
            QSKIP("Tells a thread that waits in poll by the system call numbers of x86-64.");
        }
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("stuck.sock"));
        // A listener of the test's own, without Qt, which would read what comes.
        const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        QVERIFY(listener >= 0);
        const auto closeListener = qScopeGuard([listener] { ::close(listener); });
        struct sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        const QByteArray encoded = QFile::encodeName(path);
        QVERIFY(size_t(encoded.size()) < sizeof(address.sun_path));
        std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
        QVERIFY(::bind(listener, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) == 0);
        QVERIFY(::listen(listener, 1) == 0);
        RemoteClient &client = RemoteClient::instance();
        client.init(path, QStringLiteral("{stuck-key}"), Protocol::Debug, Protocol::User);
        client.setActive(true);
        QLocalSocket socket;
        socket.connectToServer(path);
        QVERIFY(socket.waitForConnected(10000));
        const int peerFd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        QVERIFY(peerFd >= 0);
        const auto closePeer = qScopeGuard([peerFd] { ::close(peerFd); });
        // The peer reads nothing until the socket takes no more.
        const int fd = int(socket.socketDescriptor());
        const QByteArray filler(65536, 'x');
        qint64 filled = 0;
        for (;;) {
            const ssize_t sent = ::send(fd, filler.constData(), size_t(filler.size()), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (sent <= 0) {
                QVERIFY2(errno == EAGAIN || errno == EWOULDBLOCK, qPrintable(QString::number(errno)));
                break;
            }
            filled += sent;
        }

        std::atomic<pid_t> sender{0};
        std::atomic<bool> done{false};
        std::atomic<bool> sent{false};
        std::unique_ptr<QThread> thread(QThread::create([&] {
            sender = pid_t(::syscall(SYS_gettid));
            sent = client.sendAuthorization(&socket);
            done = true;
        }));
        thread->start();
        const auto inPoll = [&sender] {
            QFile call(QStringLiteral("/proc/self/task/%1/syscall").arg(sender.load()));
            if (sender.load() == 0 || !call.open(QIODevice::ReadOnly)) {
                return false;
            }
            const QByteArray number = call.readAll().split(' ').value(0).trimmed();
            return number == "7" || number == "271";
        };
        QTRY_VERIFY_WITH_TIMEOUT(inPoll(), 10000);
        client.isActive();
        client.servesPath(QStringLiteral("/"));
        client.socketName();
        QVERIFY(!done.load());

        // Taken now: the send ends, whole.
        qint64 drained = 0;
        char buffer[65536];
        const auto drain = [&] {
            ssize_t count;
            while ((count = ::recv(peerFd, buffer, sizeof(buffer), MSG_DONTWAIT)) > 0) {
                drained += count;
            }
            return done.load();
        };
        QTRY_VERIFY_WITH_TIMEOUT(drain(), 30000);
        QVERIFY(thread->wait(10000));
        QVERIFY(sent.load());
        drain();
        QVERIFY(drained > filled);
    }

    // A killed server never removes its socket: the client does, from its
    // own folder, when it ends, so that nothing of the server's stays in the
    // temporary folder, named nowhere.
    void killedServerLeavesNoSocket()
    {
        const UserModeClient started;
        RemoteClient &client = RemoteClient::instance();
        QVERIFY2(started.server > 0, "the client is not active, or no server answers on its socket");
        QCOMPARE(::kill(started.server, SIGKILL), 0);
        QTRY_VERIFY_WITH_TIMEOUT(processEnded(started.server), 10000);
        QVERIFY(QFileInfo::exists(started.socket));

        client.setActive(false);
        client.shutdown();
        QVERIFY(!QFileInfo::exists(started.socket));
        QVERIFY(!QFileInfo::exists(QFileInfo(started.socket).path()));
        QCOMPARE(QDir(started.temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
            QStringList());
    }

    // The server serves one process and ends as soon as that process does,
    // whenever its client kept it alive last: a killed installer leaves no
    // server that waits for its watchdog.
    void serverEndsWithItsClient()
    {
        QTemporaryDir temp;
        QProcess clientProcess;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TMPDIR"), temp.path());
        environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        clientProcess.setProcessEnvironment(environment);
        clientProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        clientProcess.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--client-until-killed")});
        QVERIFY(clientProcess.waitForStarted(10000));
        const auto stopClient = qScopeGuard([&clientProcess] {
            clientProcess.kill();
            clientProcess.waitForFinished(10000);
        });
        QByteArray output;
        const auto value = [&output](const QByteArray &name) {
            const int at = output.indexOf(name + '=');
            return at < 0 ? QByteArray() : output.mid(at + name.size() + 1, output.indexOf('\n', at) - at - name.size() - 1);
        };
        const auto lineCame = [&](const QByteArray &line) {
            while (!output.contains(line)) {
                if (clientProcess.bytesAvailable() == 0 && !clientProcess.waitForReadyRead(30000)) {
                    return false;
                }
                output += clientProcess.readAllStandardOutput();
            }
            return true;
        };
        QVERIFY2(lineCame("active=1\n"), output.constData());
        const pid_t server = pid_t(value("server-pid").toInt());
        const QString socket = QString::fromLocal8Bit(value("socket"));
        QVERIFY2(server > 0, output.constData());

        // Kept alive just now: the server's watchdog would give it 30 s more.
        clientProcess.write("touch\n");
        QVERIFY2(lineCame("touched=1\n"), output.constData());
        QElapsedTimer sinceKill;
        sinceKill.start();
        QCOMPARE(::kill(pid_t(clientProcess.processId()), SIGKILL), 0);
        QTRY_VERIFY_WITH_TIMEOUT(processEnded(server), 20000);
        QVERIFY2(sinceKill.elapsed() < 20000, qPrintable(QString::number(sinceKill.elapsed())));
        QVERIFY(!QFileInfo::exists(socket));
    }

    void acceptsServerUser_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("startAs");
        QTest::addColumn<bool>("rootAccepted");
        QTest::addColumn<bool>("selfAccepted");
        QTest::newRow("production as super user") << int(Protocol::Production) << int(Protocol::SuperUser) << true
                                                  << (::geteuid() == 0);
        QTest::newRow("production as user") << int(Protocol::Production) << int(Protocol::User)
                                            << (::geteuid() == 0) << true;
        QTest::newRow("debug") << int(Protocol::Debug) << int(Protocol::SuperUser) << true << true;
    }

    void acceptsServerUser()
    {
        QFETCH(int, mode);
        QFETCH(int, startAs);
        QFETCH(bool, rootAccepted);
        QFETCH(bool, selfAccepted);
        QTemporaryDir dir;
        RemoteClient &client = RemoteClient::instance();
        client.init(dir.filePath(QStringLiteral("none.sock")), QStringLiteral("k"), Protocol::Mode(mode),
            Protocol::StartAs(startAs));
        QCOMPARE(client.acceptsServerUser(0), rootAccepted);
        QCOMPARE(client.acceptsServerUser(::geteuid()), selfAccepted);
        QVERIFY(!client.acceptsServerUser(::geteuid() + 4242));
    }

    void keyIsNotGivenToServerOfOtherUser()
    {
        uid_t uid = 0;
        gid_t gid = 0;
        if (!ensureTestUser(&uid, &gid)) {
            QSKIP("Needs root to make an unprivileged user.");
        }
        const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"), {QStringLiteral("/usr/bin")});
        if (python.isEmpty()) {
            QSKIP("Needs python3.");
        }
        QTemporaryDir dir;
        const QString folder = makeUserFolder(dir.path(), uid, gid);
        QVERIFY(!folder.isEmpty());
        const QString path = folder + QStringLiteral("/server.sock");

        // A listener of another user in the server's place records what it gets.
        const QString listener = QStringLiteral(
            "import socket, sys\n"
            "s = socket.socket(socket.AF_UNIX)\n"
            "s.bind(sys.argv[1])\n"
            "s.listen(1)\n"
            "print('ready', flush=True)\n"
            "c, _ = s.accept()\n"
            "c.settimeout(20)\n"
            "got = b''\n"
            "try:\n"
            "    while True:\n"
            "        chunk = c.recv(4096)\n"
            "        if not chunk:\n"
            "            break\n"
            "        got += chunk\n"
            "except OSError:\n"
            "    pass\n"
            "print('received:' + got.hex(), flush=True)\n");
        QProcess other;
        other.start(QStringLiteral("setpriv"),
            {QStringLiteral("--reuid=%1").arg(uid), QStringLiteral("--regid=%1").arg(gid),
                QStringLiteral("--clear-groups"), python, QStringLiteral("-c"), listener, path});
        QTRY_VERIFY_WITH_TIMEOUT(other.canReadLine(), 10000);
        QCOMPARE(other.readLine(), QByteArray("ready\n"));

        RemoteClient &client = RemoteClient::instance();
        client.init(path, QStringLiteral("{not-for-others}"), Protocol::Debug, Protocol::SuperUser);
        client.setActive(true);
        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression(QStringLiteral("^Refused to authorize with a server of user id %1 ").arg(uid)));
        {
            TestObject object;
            QVERIFY(!object.connectToServer());
        }
        QVERIFY(TestSupport::waitForProgram(other, 20000).ended());
        QCOMPARE(other.readAllStandardOutput(), QByteArray("received:\n"));
    }

    void sharedStateIsSafeFromWorkerThreads()
    {
        QTemporaryDir dir;
        std::atomic<bool> stop{false};
        std::atomic<int> wrong{0};
        QList<QThread *> readers;
        for (int i = 0; i < 4; ++i) {
            readers.append(QThread::create([&] {
                const QString prefix = dir.path();
                while (!stop.load()) {
                    RemoteClient &client = RemoteClient::instance();
                    const QString name = client.socketName();
                    const QString key = client.authorizationKey();
                    client.isActive();
                    client.acceptsServerUser(0);
                    if (!name.isEmpty() && !name.startsWith(prefix)) {
                        ++wrong;
                    }
                    if (key.isEmpty()) {
                        ++wrong;
                    }
                }
            }));
            readers.last()->start();
        }
        RemoteClient &client = RemoteClient::instance();
        for (int round = 0; round < 2000; ++round) {
            client.init(dir.filePath(QStringLiteral("socket-%1-with-a-name-long-enough-to-be-allocated").arg(round)),
                QStringLiteral("{key-%1-with-a-long-enough-text}").arg(round), Protocol::Debug, Protocol::User);
            client.setActive(true);
            client.setActive(false);
            client.shutdown();
        }
        stop = true;
        for (QThread *reader : readers) {
            QVERIFY(reader->wait(10000));
            delete reader;
        }
        QCOMPARE(wrong.load(), 0);
    }
};

int main(int argc, char *argv[])
{
    // The production client starts its own executable as the server.
    if (argc == 3 && qstrcmp(argv[1], "--startserver") == 0) {
        QCoreApplication app(argc, argv);
        const StartServerArguments server = parseStartServerArguments(QString::fromLocal8Bit(argv[2]));
        if (!server.valid || server.protocolMode != Protocol::Production || server.keyDescriptor >= 0) {
            return 2;
        }
        // A server that takes its time to come up, for the client's wait.
        QThread::msleep(qEnvironmentVariableIntValue("VANTLE_TEST_SERVER_DELAY"));
        return runServerRoad(app, server.socketName, QString(), server.protocolMode, server.clientPid,
            server.clientStartTime);
    }
    // A client to kill: it starts its server, reports it, makes a new
    // connection on "touch" and waits for its end.
    if (argc == 2 && qstrcmp(argv[1], "--client-until-killed") == 0) {
        QCoreApplication app(argc, argv);
        RemoteClient &client = RemoteClient::instance();
        client.init(QStringLiteral("server.sock"), QString(), Protocol::Production, Protocol::User);
        client.setActive(true);
        std::printf("server-pid=%d\nsocket=%s\nactive=%d\n", int(serverPid(client.socketName())),
            QFile::encodeName(client.socketName()).constData(), client.isActive() ? 1 : 0);
        std::fflush(stdout);
        char line[64];
        while (std::fgets(line, sizeof(line), stdin)) {
            TestObject object;
            std::printf("touched=%d\n", object.connectToServer() ? 1 : 0);
            std::fflush(stdout);
        }
        client.shutdown();
        return 0;
    }
    QCoreApplication app(argc, argv);
    tst_remoteclient test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_remoteclient.moc"
