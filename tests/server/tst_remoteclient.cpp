#include "testsupport.h"

#include "server/remoteclient.h"
#include "server/remoteobject.h"
#include "server/serverroad.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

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
        server.setProcessChannelMode(QProcess::ForwardedChannels);
        server.start(QString::fromLocal8Bit(VANTLE_EXECUTABLE),
            {QStringLiteral("--startserver"), QStringLiteral("debug,%1,%2").arg(path, key)});
        QLocalSocket probe;
        QVERIFY(connectRaw(&probe, path));
        probe.close();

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
};

int main(int argc, char *argv[])
{
    // The production client starts its own executable as the server.
    if (argc == 3 && qstrcmp(argv[1], "--startserver") == 0) {
        QCoreApplication app(argc, argv);
        const QStringList parts = QString::fromLocal8Bit(argv[2]).split(QLatin1Char(','), Qt::SkipEmptyParts);
        if (parts.size() != 3 || parts.at(0) != QLatin1String(Protocol::ModeProduction)) {
            return 2;
        }
        return runServerRoad(app, parts.at(1), parts.at(2), Protocol::Production);
    }
    QCoreApplication app(argc, argv);
    tst_remoteclient test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_remoteclient.moc"
