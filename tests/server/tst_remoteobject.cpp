/*
 * Checks the client side of remote calls against a real debug server that is started once and
 * serves all tests. A test sets up the shared RemoteClient instance with the server's path and a
 * key, switches it on, and then drives a TestObject: connect, send setters, read getters. The
 * client is one instance for the whole process, so cleanup() switches it off and shuts it down
 * after each test. The tests pin down when a connection counts as usable, which answer a getter
 * takes, and which failures arrive as an Error.
 */
#include "testsupport.h"

#include "server/remoteclient.h"
#include "server/remoteobject.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

using namespace Vantle;
using namespace TestSupport;

namespace {

// Makes connectToServer() and dummy public, which the tests use directly. The type name given to
// the base makes this a remote QProcess, to match the "QProcess::" commands sent below.
class TestObject : public RemoteObject
{
public:
    TestObject()
        : RemoteObject(QString::fromLatin1(Protocol::QProcess))
    {
    }
    ~TestObject() override = default;

    using RemoteObject::connectToServer;
    using RemoteObject::dummy;
};

} // namespace

class tst_remoteobject : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Runs from initTestCase() to cleanupTestCase(); a test that ended this process would make the
    // ones after it fail.
    QProcess m_server;
    QString m_path;
    const QString m_key = QStringLiteral("{remote-object-test-key}");

private slots:
    void initTestCase()
    {
        m_path = m_dir.filePath(QStringLiteral("server.sock"));
        m_server.setProcessChannelMode(QProcess::ForwardedChannels);
        m_server.start(QString::fromLocal8Bit(VANTLE_EXECUTABLE),
            {QStringLiteral("--startserver"), QStringLiteral("DEBUG,%1,%2").arg(m_path, m_key)});
        // This connection is made just to learn that the server accepts; without it the first test
        // could meet a server that is not listening yet.
        QLocalSocket probe;
        QVERIFY(connectRaw(&probe, m_path));
    }

    void cleanupTestCase()
    {
        m_server.kill();
        m_server.waitForFinished(5000);
    }

    void cleanup()
    {
        RemoteClient::instance().setActive(false);
        RemoteClient::instance().shutdown();
    }

    void inactiveClientSendsNothing()
    {
        RemoteClient::instance().init(m_path, m_key, Protocol::Debug, Protocol::SuperUser);
        TestObject object;
        QVERIFY(!object.connectToServer());
        QVERIFY(!object.isConnectedToServer());

        RemoteClient::instance().setActive(true);
        QVERIFY(object.connectToServer());
        // With the client off, connectToServer() and isConnectedToServer() both answer false
        // although the socket is still open. Switching it on again makes the same connection count
        // once more, without a new connectToServer().
        RemoteClient::instance().setActive(false);
        // The connection stays, but no call goes to the server.
        QVERIFY(!object.connectToServer());
        QVERIFY(!object.isConnectedToServer());
        RemoteClient::instance().setActive(true);
        QVERIFY(object.isConnectedToServer());
    }

    void wrongKeyDoesNotConnect()
    {
        RemoteClient::instance().init(m_path, QStringLiteral("wrong"), Protocol::Debug, Protocol::SuperUser);
        RemoteClient::instance().setActive(true);
        TestObject object;
        QVERIFY(!object.connectToServer());
        QVERIFY(!object.isConnectedToServer());
    }

    void getterReadsFirstReplyAfterSetters()
    {
        RemoteClient::instance().init(m_path, m_key, Protocol::Debug, Protocol::SuperUser);
        RemoteClient::instance().setActive(true);
        TestObject object;
        QVERIFY(object.connectToServer({QStringLiteral("app"), 2}));
        // On an open connection a further call returns true, also with other arguments than the
        // first.
        QVERIFY(object.connectToServer());
        // Setters get no reply, so the getter's answer is the first to come.
        object.callRemoteMethod(QStringLiteral("QProcess::setProgram"), QStringLiteral("/bin/true"));
        object.callRemoteMethod(QStringLiteral("QProcess::kill"));
        object.callRemoteMethod(QStringLiteral("QProcess::setArguments"), QStringList{QStringLiteral("a")},
            QIODevice::ReadOnly);
        // "Authorize" serves as a getter here because it is answered with a bool. The call takes
        // the first answer in the stream, so true shows that the three calls before it left none
        // there.
        QCOMPARE(object.callRemoteMethod<bool>(QString::fromLatin1(Protocol::Authorize), m_key, object.dummy,
                     object.dummy),
            true);
    }

    void getterThrowsWhenConnectionEnds()
    {
        RemoteClient::instance().init(m_path, m_key, Protocol::Debug, Protocol::SuperUser);
        RemoteClient::instance().setActive(true);
        TestObject object;
        QVERIFY(object.connectToServer());
        // "Destroy" ends the connection on the server without an answer.
        try {
            object.callRemoteMethod<bool>(QString::fromLatin1(Protocol::Destroy), QStringLiteral("QProcess"),
                object.dummy, object.dummy);
            QFAIL("no exception");
        } catch (const Error &error) {
            QVERIFY2(error.message().startsWith(
                         QStringLiteral("Could not read all data after sending command: Destroy.")),
                qPrintable(error.message()));
        }
        // The next connect finds the broken socket and starts afresh.
        QVERIFY(object.connectToServer());
        QVERIFY(object.isConnectedToServer());
    }

    void getterOfUnknownCommandThrows()
    {
        RemoteClient::instance().init(m_path, m_key, Protocol::Debug, Protocol::SuperUser);
        RemoteClient::instance().setActive(true);
        TestObject object;
        QVERIFY(object.connectToServer());
        // The answer to a setter the server does not know is not taken as a
        // later getter's value.
        object.callRemoteMethod(QStringLiteral("QProcess::noSuchSetter"), 7);
        QCOMPARE(object.callRemoteMethod<bool>(QString::fromLatin1(Protocol::Authorize), m_key, object.dummy,
                     object.dummy),
            true);
        try {
            object.callRemoteMethod<QString>(QStringLiteral("QProcess::noSuchGetter"), object.dummy, object.dummy,
                object.dummy);
            QFAIL("no exception");
        } catch (const Error &error) {
            QCOMPARE(error.message(), QStringLiteral("The server does not know the command QProcess::noSuchGetter."));
        }
        // An unknown command is a failure of the call and not of the connection, which stays
        // usable, unlike in getterThrowsWhenConnectionEnds().
        QVERIFY(object.isConnectedToServer());
    }
};

QTEST_GUILESS_MAIN(tst_remoteobject)
#include "tst_remoteobject.moc"
