#include "testsupport.h"

#include "server/localsocketaccess.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <sys/stat.h>

using namespace Vantle;
using namespace TestSupport;

namespace {

// A server process of the real executable on a socket in a private folder.
struct ServerProcess
{
    QTemporaryDir dir;
    QProcess process;
    QString path;
    QString key = QStringLiteral("{0b7f6c1e-key-of-this-test}");

    bool start(const QString &mode, const QString &program = QString::fromLocal8Bit(VANTLE_EXECUTABLE))
    {
        path = dir.filePath(QStringLiteral("server.sock"));
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start(program, {QStringLiteral("--startserver"), QStringLiteral("%1,%2,%3").arg(mode, path, key)});
        if (!process.waitForStarted(10000)) {
            return false;
        }
        for (int waited = 0; waited < 10000; waited += 20) {
            if (QFileInfo::exists(path)) {
                return true;
            }
            QThread::msleep(20);
        }
        return false;
    }

    ~ServerProcess()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
};

bool authorize(QLocalSocket *socket, const QString &key)
{
    send(socket, Protocol::Authorize, block(key));
    return readBytes(socket, 11) == QByteArray::fromHex("07000000 5265706c79 00 01");
}

} // namespace

class tst_remoteserver : public QObject
{
    Q_OBJECT

private slots:
    void authorizeAnswersReplyTrue()
    {
        ServerProcess server;
        QVERIFY(server.start(QStringLiteral("DEBUG")));
        QLocalSocket socket;
        QVERIFY(connectRaw(&socket, server.path));
        send(&socket, Protocol::Authorize, block(server.key));
        QCOMPARE(readBytes(&socket, 11).toHex(), QByteArray("070000005265706c790001"));
        QCOMPARE(socket.state(), QLocalSocket::ConnectedState);
    }

    void wrongKeyGetsFalseAndClose_data()
    {
        QTest::addColumn<QString>("key");
        QTest::newRow("other key") << QStringLiteral("{0b7f6c1e-key-of-this-tesT}");
        QTest::newRow("prefix") << QStringLiteral("{0b7f6c1e");
        QTest::newRow("longer") << QStringLiteral("{0b7f6c1e-key-of-this-test}x");
        QTest::newRow("empty") << QString();
    }

    void wrongKeyGetsFalseAndClose()
    {
        QFETCH(QString, key);
        ServerProcess server;
        QVERIFY(server.start(QStringLiteral("DEBUG")));
        QLocalSocket socket;
        QVERIFY(connectRaw(&socket, server.path));
        send(&socket, Protocol::Authorize, block(key));
        QCOMPARE(readBytes(&socket, 11).toHex(), QByteArray("070000005265706c790000"));
        QVERIFY(closedByPeer(&socket));
        QCOMPARE(server.process.state(), QProcess::Running);
    }

    void commandBeforeAuthorizeClosesConnection_data()
    {
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QByteArray>("data");
        QTest::newRow("Shutdown") << QByteArray(Protocol::Shutdown) << QByteArray();
        QTest::newRow("Create") << QByteArray(Protocol::Create) << block(QStringLiteral("QProcess"));
        QTest::newRow("Destroy") << QByteArray(Protocol::Destroy) << block(QStringLiteral("QProcess"));
        QTest::newRow("GetQProcessSignals") << QByteArray(Protocol::GetQProcessSignals) << QByteArray();
        QTest::newRow("object command") << QByteArray("QProcess::start") << block(QStringLiteral("/bin/true"));
        QTest::newRow("empty command") << QByteArray() << QByteArray();
    }

    void commandBeforeAuthorizeClosesConnection()
    {
        QFETCH(QByteArray, command);
        QFETCH(QByteArray, data);
        ServerProcess server;
        QVERIFY(server.start(QStringLiteral("DEBUG")));

        QLocalSocket socket;
        QVERIFY(connectRaw(&socket, server.path));
        send(&socket, command, data);
        QVERIFY(closedByPeer(&socket));
        QCOMPARE(socket.readAll(), QByteArray());

        // The server goes on serving others.
        QLocalSocket second;
        QVERIFY(connectRaw(&second, server.path));
        QVERIFY(authorize(&second, server.key));
        QCOMPARE(server.process.state(), QProcess::Running);
    }

    void longPacketRefusedBeforeAuthorization()
    {
        ServerProcess server;
        QVERIFY(server.start(QStringLiteral("DEBUG")));

        // Only the announced length is sent: the server must not wait for the body.
        QLocalSocket socket;
        QVERIFY(connectRaw(&socket, server.path));
        const qint32 length = 1 << 20;
        socket.write(reinterpret_cast<const char *>(&length), sizeof(length));
        socket.flush();
        QVERIFY(closedByPeer(&socket));

        // An authorized connection takes a long packet and goes on.
        QLocalSocket authorized;
        QVERIFY(connectRaw(&authorized, server.path));
        QVERIFY(authorize(&authorized, server.key));
        send(&authorized, "NoSuchCommand", QByteArray(100000, 'x'));
        QVERIFY(authorize(&authorized, server.key));
    }

    void shutdownEndsServerAndItsConnections()
    {
        ServerProcess server;
        QVERIFY(server.start(QStringLiteral("DEBUG")));
        QLocalSocket idle;
        QVERIFY(connectRaw(&idle, server.path));
        QVERIFY(authorize(&idle, server.key));

        QLocalSocket socket;
        QVERIFY(connectRaw(&socket, server.path));
        QVERIFY(authorize(&socket, server.key));
        send(&socket, Protocol::Shutdown);
        QCOMPARE(readBytes(&socket, 11).toHex(), QByteArray("070000005265706c790001"));

        QVERIFY(closedByPeer(&idle));
        QVERIFY(server.process.waitForFinished(10000));
        QCOMPARE(server.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(server.process.exitCode(), 0);
        QVERIFY(!QFileInfo::exists(server.path));
    }

    void destroyEndsConnection()
    {
        ServerProcess server;
        QVERIFY(server.start(QStringLiteral("DEBUG")));
        QLocalSocket socket;
        QVERIFY(connectRaw(&socket, server.path));
        QVERIFY(authorize(&socket, server.key));
        send(&socket, Protocol::Destroy, block(QStringLiteral("RemoteClientPrivate")));
        QVERIFY(closedByPeer(&socket));
        QCOMPARE(server.process.state(), QProcess::Running);
    }

    void otherUserIsRefused()
    {
        uid_t uid = 0;
        gid_t gid = 0;
        if (!ensureTestUser(&uid, &gid)) {
            QSKIP("Needs root to make an unprivileged user.");
        }
        const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
        const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"), {QStringLiteral("/usr/bin")});
        if (setpriv.isEmpty() || python.isEmpty()) {
            QSKIP("Needs setpriv and python3.");
        }
        ServerProcess server;
        QVERIFY(server.start(QStringLiteral("DEBUG")));

        // Another user who can still pass the folder's permissions, so that
        // only the server's own check of the peer stands in the way.
        const QString client = QStringLiteral(
            "import socket, struct, sys\n"
            "s = socket.socket(socket.AF_UNIX)\n"
            "s.connect(sys.argv[1])\n"
            "key = sys.argv[2].encode('utf-16-be')\n"
            "body = b'Authorize\\0' + struct.pack('>I', len(key)) + key\n"
            "answer = b''\n"
            "try:\n"
            "    s.sendall(struct.pack('=i', len(body)) + body)\n"
            "    s.settimeout(10)\n"
            "    answer = s.recv(100)\n"
            "except OSError:\n"
            "    pass\n"
            "print('answer:' + answer.hex())\n");
        QProcess other;
        other.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        other.start(setpriv,
            {QStringLiteral("--reuid=%1").arg(uid), QStringLiteral("--regid=%1").arg(gid), QStringLiteral("--clear-groups"),
                QStringLiteral("--inh-caps=+dac_override"), QStringLiteral("--ambient-caps=+dac_override"), python,
                QStringLiteral("-c"), client, server.path, server.key});
        QVERIFY(other.waitForFinished(20000));
        QCOMPARE(other.readAllStandardOutput().trimmed(), QByteArray("answer:"));
        QCOMPARE(other.exitCode(), 0);

        QLocalSocket socket;
        QVERIFY(connectRaw(&socket, server.path));
        QVERIFY(authorize(&socket, server.key));
    }

    void openFolderIsRefused()
    {
        ServerProcess server;
        QVERIFY(QFile::setPermissions(server.dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                | QFileDevice::ExeOwner | QFileDevice::ExeOther));
        server.path = server.dir.filePath(QStringLiteral("server.sock"));
        server.process.start(QString::fromLocal8Bit(VANTLE_EXECUTABLE),
            {QStringLiteral("--startserver"), QStringLiteral("DEBUG,%1,%2").arg(server.path, server.key)});
        QVERIFY(server.process.waitForStarted(10000));
        // A loaded machine may take more than a moment to start the process.
        QByteArray errors;
        QTRY_VERIFY_WITH_TIMEOUT((errors += server.process.readAllStandardError()).contains("open to other users"), 20000);
        QCOMPARE(server.process.state(), QProcess::Running);
        QVERIFY(!QFileInfo::exists(server.path));
    }

    void debugModeRefusedWhenSetUserId()
    {
        uid_t uid = 0;
        gid_t gid = 0;
        if (!ensureTestUser(&uid, &gid)) {
            QSKIP("Needs root to make an unprivileged user.");
        }
        ServerProcess server;
        // The server runs as the test user, so that user must reach the folder.
        QVERIFY(::chmod(QFile::encodeName(server.dir.path()).constData(), 0711) == 0);
        const QString folder = server.dir.filePath(QStringLiteral("user"));
        QVERIFY(QDir().mkdir(folder));
        QVERIFY(::chown(QFile::encodeName(folder).constData(), uid, gid) == 0);
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0700) == 0);
        const QString program = server.dir.filePath(QStringLiteral("vantle"));
        QVERIFY(QFile::copy(QString::fromLocal8Bit(VANTLE_EXECUTABLE), program));
        QVERIFY(::chown(QFile::encodeName(program).constData(), uid, gid) == 0);
        QVERIFY(::chmod(QFile::encodeName(program).constData(), 04755) == 0);

        QProcess debug;
        debug.start(program, {QStringLiteral("--startserver"), QStringLiteral("DEBUG,%1/debug.sock").arg(folder)});
        QVERIFY(debug.waitForFinished(10000));
        QCOMPARE(debug.exitCode(), 1);
        QVERIFY(debug.readAllStandardError().contains("set-user-id"));

        // Production is allowed, and the real user id becomes the effective one.
        server.path = folder + QStringLiteral("/server.sock");
        server.process.start(program,
            {QStringLiteral("--startserver"), QStringLiteral("PRODUCTION,%1,%2").arg(server.path, server.key)});
        QLocalSocket socket;
        QVERIFY(connectRaw(&socket, server.path));
        QFile status(QStringLiteral("/proc/%1/status").arg(server.process.processId()));
        QVERIFY(status.open(QIODevice::ReadOnly));
        const QByteArray uidLine = QByteArray("Uid:\t") + QByteArray::number(uid) + '\t' + QByteArray::number(uid);
        QVERIFY2(status.readAll().contains(uidLine), uidLine.constData());
        QVERIFY(authorize(&socket, server.key));
        send(&socket, Protocol::Shutdown);
        QVERIFY(server.process.waitForFinished(10000));
    }

    void relativeNameGoesIntoPrivateFolder()
    {
        QTemporaryDir temp;
        QProcess server;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TMPDIR"), temp.path());
        server.setProcessEnvironment(environment);
        server.start(QString::fromLocal8Bit(VANTLE_EXECUTABLE),
            {QStringLiteral("--startserver"), QStringLiteral("DEBUG,relative.sock,k")});
        const QString folder = temp.filePath(QStringLiteral("vantle-%1").arg(::geteuid()));
        QLocalSocket socket;
        QVERIFY(connectRaw(&socket, folder + QStringLiteral("/relative.sock")));
        QVERIFY(authorize(&socket, QStringLiteral("k")));
        QCOMPARE(QFileInfo(folder).permissions() & 0x0077, QFileDevice::Permissions());
        server.kill();
        server.waitForFinished(5000);
    }

    void foreignSocketFolderIsNotUsed()
    {
        uid_t uid = 0;
        gid_t gid = 0;
        if (!ensureTestUser(&uid, &gid)) {
            QSKIP("Needs root to make an unprivileged user.");
        }
        QTemporaryDir temp;
        const QByteArray previous = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(temp.path()));
        const QString folder = temp.filePath(QStringLiteral("vantle-%1").arg(::geteuid()));
        QVERIFY(QDir().mkdir(folder));
        QVERIFY(::chown(QFile::encodeName(folder).constData(), uid, gid) == 0);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("is not a folder of this user")));
        const QString path = socketPath(QStringLiteral("x.sock"));
        qputenv("TMPDIR", previous);
        QCOMPARE(path, QString());
    }

    void productionServerEndsAfterWatchdog()
    {
        ServerProcess server;
        QElapsedTimer elapsed;
        elapsed.start();
        QVERIFY(server.start(QStringLiteral("PRODUCTION")));
        QVERIFY(server.process.waitForFinished(45000));
        QVERIFY2(elapsed.elapsed() >= 29500, qPrintable(QString::number(elapsed.elapsed())));
        QCOMPARE(server.process.exitCode(), 0);
        QVERIFY(!QFileInfo::exists(server.path));
    }
};

QTEST_GUILESS_MAIN(tst_remoteserver)
#include "tst_remoteserver.moc"
