/*
 * Drives the server over raw local sockets to pin down what it answers, when it closes a
 * connection and when it ends. Many tests start their own server through ServerProcess or
 * UserServerProcess, connect, send "Authorize" with the key and then the commands under test; the
 * destructors kill a server that is still running. A second connection after a refusal shows that
 * others are still served. The program has its own main(), because a production server serves only
 * a process that runs the server's program: started with a special first argument, this binary
 * becomes that server or a helper process.
 */
#include "testsupport.h"

#include "app/startserverarguments.h"
#include "platform/processes.h"
#include "server/localsocketaccess.h"
#include "server/serverroad.h"
#include "../support/programend.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>

#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

using namespace Vantle;
using namespace TestSupport;

namespace {

// The text that names this process as the one a production server serves.
QString thisClient()
{
    // A process id can be given to a later process once this one has ended; together with the
    // start time it names one process. The text has the form "id,start time", which the callers
    // put behind the mode and the socket path.
    const qint64 pid = QCoreApplication::applicationPid();
    return QStringLiteral("%1,%2").arg(pid).arg(QString::fromLatin1(Platform::processStartTime(int(pid))));
}

// A server process on a socket in a private folder: a debug server of the
// real executable, or a production server that serves this process, which
// runs the same program for it (see main()), its key on standard input.
struct ServerProcess
{
    // Declared before process and so destroyed after it: the folder goes only when the server no
    // longer uses it.
    QTemporaryDir dir;
    QProcess process;
    QString path;
    // The server and the tests' connections both take the key from here. A debug server gets it in
    // its argument, a production server on standard input.
    QString key = QStringLiteral("{0b7f6c1e-key-of-this-test}");

    // prefix: a program with its arguments that runs the server (prlimit).
    bool start(const QString &mode, const QStringList &prefix = QStringList())
    {
        path = dir.filePath(QStringLiteral("server.sock"));
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        // The modes differ in the program as well as in the way of the key: a production server
        // accepts only a client that runs the server's own program, so it has to be this test
        // binary, while a debug server is the real executable.
        const bool production = mode == QLatin1String(Protocol::ModeProduction);
        const QStringList server = production
            ? QStringList{QCoreApplication::applicationFilePath(), QStringLiteral("--startserver"),
                QStringLiteral("%1,%2,%3").arg(mode, path, thisClient())}
            : QStringList{QString::fromLocal8Bit(VANTLE_EXECUTABLE), QStringLiteral("--startserver"),
                QStringLiteral("%1,%2,%3").arg(mode, path, key)};
        // With a prefix, the first word is the wrapping program and the server's command line
        // follows its options. prlimit replaces itself with the server, so processId() is the
        // server's id, which isListening() relies on.
        const QStringList command = prefix + server;
        process.start(command.first(), command.mid(1));
        // The newline ends the key, so standard input can stay open. If the start fails nothing is
        // written, and waitForSocket() reports the failure.
        if (production && process.waitForStarted(10000)) {
            process.write(key.toUtf8() + '\n');
        }
        return waitForSocket();
    }

    // A production server as the client starts it: the key on standard input.
    bool startWithKeyOnInput(const QByteArray &input)
    {
        path = dir.filePath(QStringLiteral("server.sock"));
        // Standard error stays with the process object, so that a test can read the server's
        // message from it.
        process.setProcessChannelMode(QProcess::ForwardedOutputChannel);
        process.start(QCoreApplication::applicationFilePath(),
            {QStringLiteral("--startserver"), QStringLiteral("PRODUCTION,%1,%2").arg(path, thisClient())});
        if (!process.waitForStarted(10000)) {
            return false;
        }
        process.write(input);
        // The end of the input ends a key that has no newline, and lets a server that got nothing
        // stop waiting for one.
        process.closeWriteChannel();
        return waitForSocket();
    }

    // The socket file stands from bind(), before listen(): a connect in
    // between is refused. The kernel's table of local sockets tells when
    // the server accepts (the flag __SO_ACCEPTCON), without connecting; the
    // server binds through a descriptor of the folder, so its socket is
    // found by the inodes of the sockets the process holds.
    static bool isListening(qint64 pid, const QString &socketPath)
    {
        // Collects the inode numbers of the sockets the process has open. A descriptor's link
        // reads, for instance, "socket:[48213]", 14 characters: mid(8, 14 - 9) leaves the five
        // digits "48213".
        QSet<QByteArray> held;
        const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
        const QStringList entries = QDir(fds).entryList(QDir::System | QDir::NoDotAndDotDot);
        for (const QString &entry : entries) {
            const QByteArray target = linkContent(fds + QLatin1Char('/') + entry);
            if (target.startsWith("socket:[")) {
                held.insert(target.mid(8, target.size() - 9));
            }
        }
        QFile table(QStringLiteral("/proc/net/unix"));
        // A process that holds no socket yet, or whose descriptors cannot be listed, counts as not
        // listening; waitForSocket() asks again.
        if (held.isEmpty() || !table.open(QIODevice::ReadOnly)) {
            return false;
        }
        // The path in the table leads through the folder's descriptor, so just its last part can
        // be compared. The slash in front keeps a socket named "myserver.sock" from matching
        // "server.sock".
        const QByteArray name = '/' + QFile::encodeName(QFileInfo(socketPath).fileName());
        const QList<QByteArray> lines = table.readAll().split('\n');
        for (const QByteArray &line : lines) {
            // The columns are Num, RefCount, Protocol, Flags, Type, St, Inode and Path, so the
            // inode is field 6 and the path field 7. A socket without a name gives seven fields
            // and is dropped by the size check; the heading is dropped because "Inode" is no
            // number the process holds.
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() < 8 || !held.contains(fields.at(6)) || !fields.at(7).endsWith(name)) {
                continue;
            }
            bool read = false;
            // The flags are hexadecimal without a prefix: a listening socket shows 00010000, in
            // which the bit 0x10000 is set, and one that is merely bound shows 00000000.
            const uint flags = fields.at(3).toUInt(&read, 16);
            if (read && (flags & 0x10000u) != 0) {
                return true;
            }
        }
        return false;
    }

    static QByteArray linkContent(const QString &link)
    {
        // readlink() writes no terminating zero, so the length it returns has to bound the text. A
        // descriptor that was closed after the listing gives -1 and so an empty result, which the
        // caller's startsWith() drops.
        char buffer[256];
        const ssize_t length = ::readlink(QFile::encodeName(link).constData(), buffer, sizeof(buffer));
        return length > 0 ? QByteArray(buffer, int(length)) : QByteArray();
    }

    bool waitForSocket()
    {
        if (!process.waitForStarted(10000)) {
            return false;
        }
        // Up to 500 rounds of 20 ms, about 10 s. waitForProgram() is both the pause between two
        // looks and the check whether the server has gone, so a server that refuses to start is
        // reported early and not after the full time.
        for (int waited = 0; waited < 10000; waited += 20) {
            if (isListening(process.processId(), path)) {
                return true;
            }
            if (TestSupport::waitForProgram(process, 20).ended()) {
                return false;
            }
        }
        return false;
    }

    ~ServerProcess()
    {
        // A test that ended the server itself leaves nothing to do here. One that failed halfway
        // leaves it running, and it must not outlive its folder.
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
};

bool authorize(QLocalSocket *socket, const QString &key)
{
    // The expected answer is one packet of 11 bytes: the length 7 in little-endian order, "Reply"
    // with its terminating zero (6 bytes), and the bool true. A refusal, a closed connection and a
    // missing answer all give false. "Authorize" may be sent again on an authorized connection;
    // tests use that to show that the connection is alive and that no earlier answer is left in
    // the stream.
    send(socket, Protocol::Authorize, block(key));
    return readBytes(socket, 11) == QByteArray::fromHex("07000000 5265706c79 00 01");
}

// Waits up to 10 s for one whole packet.
bool readPacket(QLocalSocket *socket, QByteArray *command, QByteArray *data)
{
    // Looks at what has already arrived before it waits, since waitForReadyRead() reports new
    // bytes only. Each wait has its own 10 s, so a packet that comes in pieces can take longer in
    // all.
    while (!receivePacket(socket, command, data)) {
        if (!socket->waitForReadyRead(10000)) {
            return false;
        }
    }
    return true;
}

QByteArray lengthField(qint32 length)
{
    // The length goes out in the machine's own byte order, not in the big-endian order of the
    // QDataStream blocks: on a little-endian machine 200 becomes c8 00 00 00.
    return QByteArray(reinterpret_cast<const char *>(&length), sizeof(length));
}

// A data block of the values, as the protocol writes them.
template <typename... Values>
QByteArray blockOf(const Values &...values)
{
    // The C++ type of each argument decides the bytes written, hence the casts at the calls: a
    // quint32 takes four bytes, a qint8 one. The fold writes the values from left to right into
    // one stream, with no count and no separator.
    QByteArray data;
    QDataStream stream(&data, QIODevice::WriteOnly);
    stream.setVersion(Protocol::DataStreamVersion);
    (stream << ... << values);
    return data;
}

// The head of a QVariant: its type and its null flag.
QByteArray variantHead(int type)
{
    // Lets a test write a variant by hand: five bytes of head, behind which it puts a body of its
    // choice, for example a list's count with no elements after it.
    return blockOf(quint32(type), qint8(0));
}

// What "Create" sends for a settings object on the file.
QByteArray settingsCreation(const QString &file)
{
    // malformedValuesEndOnlyTheirConnection_data() writes the same sequence by hand up to
    // QVariant(1), the number of IniFormat, and puts a forged file name behind it. A change of the
    // order here has to be made there too.
    return blockOf(QString::fromLatin1(Protocol::QSettings), QVariant(QString()), QVariant(QString()), QVariant(0),
        QVariant(int(QSettings::IniFormat)), QVariant(file));
}

// An authorized connection, retried while the server has no room for it.
bool authorizeWithin(QLocalSocket *socket, const QString &path, const QString &key, int timeout)
{
    // A connect can succeed and the server still close the connection for lack of room, so only an
    // answered "Authorize" counts. The time is checked before an attempt and not during it, so the
    // last attempt can run past the limit; callers that need the limit exactly measure it
    // themselves.
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < timeout) {
        // Drops the connection of the round before, since connecting starts from an unconnected
        // socket.
        socket->abort();
        if (connectRaw(socket, path, 1000) && authorize(socket, key)) {
            return true;
        }
        QTest::qWait(100);
    }
    return false;
}

// Whether a process has the FIFO open for reading: opening it for writing
// then succeeds at once (and lets that reader go on).
bool writerFor(const QString &fifo)
{
    // With O_NONBLOCK, opening a FIFO for writing fails with ENXIO while nobody has it open for
    // reading, so this does not block. The tests also run it as a cleanup: a server stuck in
    // opening the FIFO for reading is released by it.
    const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}

// What runs a python3 script as the unprivileged test user, or in missing
// why the test is skipped.
struct UserPython
{
    uid_t uid = 0;
    gid_t gid = 0;
    QString setpriv;
    QString python;
    // Null when everything was found. Otherwise it points to a literal, as QSKIP() takes it, and
    // the members above may be unset.
    const char *missing = nullptr;

    // setpriv's arguments that run python3 with its arguments as the user,
    // with setpriv's own options added.
    QStringList arguments(const QStringList &options, const QStringList &pythonArguments) const
    {
        // The order matters: setpriv reads its own options first, and the first word that is none,
        // here the path of python3, begins the command it runs. Clearing the groups keeps the
        // groups of the calling root process from giving the user more access than it has.
        return QStringList{QStringLiteral("--reuid=%1").arg(uid), QStringLiteral("--regid=%1").arg(gid),
                   QStringLiteral("--clear-groups")}
            + options + QStringList(python) + pythonArguments;
    }
};

UserPython findUserPython()
{
    UserPython found;
    // Making the user needs root, so it is tried first; without a user the two programs are of no
    // use and are not looked for.
    if (!ensureTestUser(&found.uid, &found.gid)) {
        found.missing = "Needs root to make an unprivileged user.";
        return found;
    }
    found.setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    found.python = QStandardPaths::findExecutable(QStringLiteral("python3"), {QStringLiteral("/usr/bin")});
    if (found.setpriv.isEmpty() || found.python.isEmpty()) {
        found.missing = "Needs setpriv and python3.";
    }
    return found;
}

// A debug server as sudo starts it for the test user, with its socket in a
// folder that user reaches; killed with the object.
struct UserServerProcess
{
    // Filled when the object is made. A test has to look at user.missing and skip before it calls
    // start(), which needs a valid user.
    const UserPython user = findUserPython();
    QTemporaryDir dir;
    QProcess process;
    QString path;

    bool start(const QString &key)
    {
        // QTemporaryDir makes its folder with mode 0700 for the user that runs the tests, so the
        // socket goes into a folder made for the test user. An empty name means that it could not
        // be made.
        const QString folder = makeUserFolder(dir.path(), user.uid, user.gid);
        if (folder.isEmpty()) {
            return false;
        }
        path = folder + QStringLiteral("/server.sock");
        return startServerForUser(&process, path, key, user.uid);
    }

    ~UserServerProcess()
    {
        process.kill();
        process.waitForFinished(5000);
    }
};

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
        // The answer is compared as hexadecimal text instead of through authorize(), so that a
        // failure shows the bytes that came. The connection must stay open afterwards, unlike
        // after a wrong key.
        send(&socket, Protocol::Authorize, block(server.key));
        QCOMPARE(readBytes(&socket, 11).toHex(), QByteArray("070000005265706c790001"));
        QCOMPARE(socket.state(), QLocalSocket::ConnectedState);
    }

    void wrongKeyGetsFalseAndClose_data()
    {
        QTest::addColumn<QString>("key");
        // The first three rows are near misses: the last letter in the other case, a true prefix,
        // and the key with one character more. They would pass a comparison that ignores case or
        // stops at the shorter of the two texts.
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
        // The refusal is a whole packet with false as its last byte, and the close comes after it.
        // Reading the answer first shows that it does not get lost with the connection.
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
        // Whatever the command, a connection that has not brought the key gets no answer, not even
        // "UnknownCommand", just the close.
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
        // 1 << 20 is 1048576, far above the 4096 bytes that packetLengthLimits() shows to be the
        // most before authorization.
        const qint32 length = 1 << 20;
        socket.write(reinterpret_cast<const char *>(&length), sizeof(length));
        socket.flush();
        QVERIFY(closedByPeer(&socket));

        // An authorized connection takes a long packet and goes on.
        QLocalSocket authorized;
        QVERIFY(connectRaw(&authorized, server.path));
        QVERIFY(authorize(&authorized, server.key));
        // 100000 bytes would be refused before authorization; here the body is taken in whole. The
        // "Authorize" at the end would fail if a part of the body were left in the stream and read
        // as the next packet's length.
        send(&authorized, "NoSuchCommand", QByteArray(100000, 'x'));
        QByteArray command;
        QByteArray data;
        QVERIFY(readPacket(&authorized, &command, &data));
        QCOMPARE(command, QByteArray(Protocol::UnknownCommand));
        QVERIFY(authorize(&authorized, server.key));
    }

    void shutdownEndsServerAndItsConnections()
    {
        ServerProcess server;
        QVERIFY(server.start(QStringLiteral("DEBUG")));
        // An authorized connection that does nothing: it must neither keep the server alive nor
        // stay open when the server goes.
        QLocalSocket idle;
        QVERIFY(connectRaw(&idle, server.path));
        QVERIFY(authorize(&idle, server.key));

        QLocalSocket socket;
        QVERIFY(connectRaw(&socket, server.path));
        QVERIFY(authorize(&socket, server.key));
        send(&socket, Protocol::Shutdown);
        QCOMPARE(readBytes(&socket, 11).toHex(), QByteArray("070000005265706c790001"));

        QVERIFY(closedByPeer(&idle));
        QVERIFY(TestSupport::waitForProgram(server.process, 10000).ended());
        // A normal exit with code 0 tells an orderly end from a crash, and the missing file shows
        // that the server took its socket away itself.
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
        // No "Create" came before on this connection, and "Destroy" ends it all the same, while
        // the server goes on.
        send(&socket, Protocol::Destroy, block(QStringLiteral("RemoteClientPrivate")));
        QVERIFY(closedByPeer(&socket));
        QCOMPARE(server.process.state(), QProcess::Running);
    }

    void otherUserIsRefused()
    {
        const UserPython user = findUserPython();
        if (user.missing) {
            QSKIP(user.missing);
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
        // The capability is made inheritable and ambient so that it survives the change of user
        // and the start of python3. Without it the connect would already fail at the server's
        // folder, and the check of the peer would not be reached.
        other.start(user.setpriv,
            user.arguments({QStringLiteral("--inh-caps=+dac_override"), QStringLiteral("--ambient-caps=+dac_override")},
                {QStringLiteral("-c"), client, server.path, server.key}));
        QVERIFY(TestSupport::waitForProgram(other, 20000).ended());
        // The bare "answer:" says that the script connected but received no byte: connect() stands
        // outside the script's try block, so a failed connect would have ended it before this line
        // was printed.
        QCOMPARE(other.readAllStandardOutput().trimmed(), QByteArray("answer:"));
        QCOMPARE(other.exitCode(), 0);

        // The same key works for the server's own user, so the refusal above was not due to the
        // key.
        QLocalSocket socket;
        QVERIFY(connectRaw(&socket, server.path));
        QVERIFY(authorize(&socket, server.key));
    }

    void productionServerRefusesAnyOtherProcess_data()
    {
        QTest::addColumn<QString>("client");
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("this process's id, another start time")
            << QStringLiteral("start+1") << QByteArray("is not the one the server is started for");
        QTest::newRow("a process that ended") << QStringLiteral("ended") << QByteArray("");
        QTest::newRow("a process of another program") << QStringLiteral("other program")
                                                        << QByteArray("does not run the server's program");
    }

    // A production server starts only for the process it names, by its id
    // and its start time, running the server's own program: for any other
    // it takes no key, makes no socket and ends.
    void productionServerRefusesAnyOtherProcess()
    {
        QFETCH(QString, client);
        QFETCH(QByteArray, message);
        QProcess other;
        QString named;
        const qint64 pid = QCoreApplication::applicationPid();
        const QByteArray start = Platform::processStartTime(int(pid));
        if (client == QLatin1String("start+1")) {
            // The right process id with a start time one higher: the pair names no process, and
            // the id alone must not be enough.
            named = QStringLiteral("%1,%2").arg(pid).arg(start.toULongLong() + 1);
        } else if (client == QLatin1String("ended")) {
            other.start(QStringLiteral("sleep"), {QStringLiteral("60")});
            QVERIFY(other.waitForStarted(10000));
            // Read while the process still runs, because its start time can no longer be looked up
            // once it has gone.
            named = QStringLiteral("%1,%2").arg(other.processId()).arg(QString::fromLatin1(
                Platform::processStartTime(int(other.processId()))));
            other.kill();
            QVERIFY(TestSupport::waitForProgram(other, 10000).ended());
        } else {
            other.start(QStringLiteral("sleep"), {QStringLiteral("60")});
            QVERIFY(other.waitForStarted(10000));
            // A forked child shows its parent's program until it executes its own, and the parent
            // here runs the one program the server accepts. The case holds only once the link
            // names sleep.
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(QStringLiteral("/proc/%1/exe").arg(other.processId()))
                                         .symLinkTarget()
                                         .endsWith(QLatin1String("/sleep")),
                10000);
            named = QStringLiteral("%1,%2").arg(other.processId()).arg(QString::fromLatin1(
                Platform::processStartTime(int(other.processId()))));
        }
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("server.sock"));
        QProcess server;
        server.start(QCoreApplication::applicationFilePath(),
            {QStringLiteral("--startserver"), QStringLiteral("PRODUCTION,%1,%2").arg(path, named)});
        QVERIFY(server.waitForStarted(10000));
        server.write("{0b7f6c1e-key-of-this-test}\n");
        QVERIFY(TestSupport::waitForProgram(server, 20000).ended());
        other.kill();
        other.waitForFinished(10000);
        const QByteArray errors = server.readAllStandardError();
        QCOMPARE(server.exitCode(), 1);
        QVERIFY2(errors.contains(message), errors.constData());
        // QDir::System makes the listing include sockets, which it otherwise leaves out; only with
        // it does the empty list show that none was made.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System), QStringList());
    }

    // Whoever else holds the key, handed over or stolen, is refused: the
    // server serves only the connections of the process it was started for.
    void productionServerRefusesTheKeyFromAnotherProcess()
    {
        ServerProcess server;
        QVERIFY(server.start(QStringLiteral("PRODUCTION")));
        QProcess other;
        other.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Runs this same binary in its --authorize role (see main()), so the program is the
        // accepted one and the difference lies in the process alone.
        other.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--authorize"), server.path, server.key});
        QVERIFY(TestSupport::waitForProgram(other, 30000).ended());
        // Connecting works because the kernel completes it before the server looks at the peer;
        // the refusal shows in the missing answer to "Authorize".
        QCOMPARE(other.readAllStandardOutput(), QByteArray("connected=1\nauthorized=0\n"));
        // The process it serves gets in with the same key.
        QLocalSocket socket;
        QVERIFY(connectRaw(&socket, server.path));
        QVERIFY(authorize(&socket, server.key));
    }

    void serverThatCannotListenExits_data()
    {
        QTest::addColumn<QString>("problem");
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("folder open to others") << QStringLiteral("open folder") << QByteArray("open to other users");
        QTest::newRow("name taken") << QStringLiteral("taken") << QByteArray("Cannot listen on");
    }

    void serverThatCannotListenExits()
    {
        QFETCH(QString, problem);
        QFETCH(QByteArray, message);
        ServerProcess server;
        // The path is set by hand and the process started below without start(), which would wait
        // for a listening socket and forward the error message that this test has to read.
        server.path = server.dir.filePath(QStringLiteral("server.sock"));
        if (problem == QLatin1String("open folder")) {
            // This is mode 0701: others may pass through the folder but not list it, and the
            // server has to refuse even that.
            QVERIFY(QFile::setPermissions(server.dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                    | QFileDevice::ExeOwner | QFileDevice::ExeOther));
        } else {
            QFile taken(server.path);
            QVERIFY(taken.open(QIODevice::WriteOnly));
        }
        server.process.start(QString::fromLocal8Bit(VANTLE_EXECUTABLE),
            {QStringLiteral("--startserver"), QStringLiteral("DEBUG,%1,%2").arg(server.path, server.key)});
        QVERIFY(TestSupport::waitForProgram(server.process, 20000).ended());
        QCOMPARE(server.process.exitCode(), 1);
        const QByteArray errors = server.process.readAllStandardError();
        QVERIFY2(errors.contains(message), errors.constData());
        // The file in the way must still be there as a plain file, since the server must not
        // replace what it did not make.
        QCOMPARE(QFileInfo(server.path).isFile(), problem == QLatin1String("taken"));
    }

    void setUserIdServerRefused_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("debug") << QStringLiteral("DEBUG,%1/debug.sock");
        // %1 becomes the test user's folder, and "1,1" stands where a client's process id and
        // start time belong. The refusal has to come from the set-user-id check, which the message
        // compared in the test confirms.
        QTest::newRow("production") << QStringLiteral("PRODUCTION,%1/server.sock,1,1");
    }

    // Every local user could start a set-user-id server with a key and an
    // environment of their choosing.
    void setUserIdServerRefused()
    {
        QFETCH(QString, value);
        uid_t uid = 0;
        gid_t gid = 0;
        if (!ensureTestUser(&uid, &gid)) {
            QSKIP("Needs root to make an unprivileged user.");
        }
        QTemporaryDir dir;
        // The server runs as the test user, so that user must reach the folder.
        const QString folder = makeUserFolder(dir.path(), uid, gid);
        QVERIFY(!folder.isEmpty());
        const QString program = dir.filePath(QStringLiteral("vantle"));
        // Works on a copy, as the real executable must keep its owner and mode for the other
        // tests.
        QVERIFY(QFile::copy(QString::fromLocal8Bit(VANTLE_EXECUTABLE), program));
        // The owner is set before the mode: changing the owner clears the set-user-id bit, so the
        // other order would leave an ordinary program. With 04755 the program runs with the test
        // user's rights for whoever starts it.
        QVERIFY(::chown(QFile::encodeName(program).constData(), uid, gid) == 0);
        QVERIFY(::chmod(QFile::encodeName(program).constData(), 04755) == 0);

        QProcess server;
        server.start(program, {QStringLiteral("--startserver"), value.arg(folder)});
        QVERIFY(TestSupport::waitForProgram(server, 10000).ended());
        QCOMPARE(server.exitCode(), 1);
        QVERIFY(server.readAllStandardError().contains("set-user-id"));
        QCOMPARE(QDir(folder).entryList(QDir::System | QDir::Files), QStringList());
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
        // 0x0077 covers the read, write and execute bits of group and others in
        // QFileDevice::Permissions, one hexadecimal digit for each of the two. Nothing may be left
        // of them, as with mode 0700.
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
        const EnvironmentGuard tempVariable("TMPDIR", QFile::encodeName(temp.path()));
        // socketPath() prefers XDG_RUNTIME_DIR to TMPDIR, as runtimeFolderHoldsSockets() shows, so
        // the value of the calling session must not be in effect here.
        const EnvironmentGuard runtimeVariable("XDG_RUNTIME_DIR", QByteArray());
        const QString folder = temp.filePath(QStringLiteral("vantle-%1").arg(::geteuid()));
        // The name follows from the user id, so another user can make the folder first. The empty
        // path is the expected outcome: the foreign folder is not used, and no other place is
        // chosen silently.
        QVERIFY(QDir().mkdir(folder));
        QVERIFY(::chown(QFile::encodeName(folder).constData(), uid, gid) == 0);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("is not a folder of this user")));
        QCOMPARE(socketPath(QStringLiteral("x.sock")), QString());
    }

    void productionServerEndsAfterWatchdog_data()
    {
        QTest::addColumn<bool>("keyless");
        QTest::newRow("no client") << false;
        QTest::newRow("connections without the key keep coming") << true;
    }

    // Only a client that brings the key keeps the server: connections
    // without it, however many, do not.
    void productionServerEndsAfterWatchdog()
    {
        QFETCH(bool, keyless);
        ServerProcess server;
        QElapsedTimer elapsed;
        elapsed.start();
        QVERIFY(server.start(QStringLiteral("PRODUCTION")));
        QLocalSocket visitor;
        QTimer visits;
        // Each time-out drops the last connection and opens a new one, so about once a second the
        // server sees a client that sends nothing. The visitor as context object ends the calls
        // when it is destroyed.
        connect(&visits, &QTimer::timeout, &visitor, [&] {
            visitor.abort();
            visitor.connectToServer(server.path);
        });
        if (keyless) {
            visits.start(1000);
        }
        // The visits come while the test waits.
        QTRY_COMPARE_WITH_TIMEOUT(server.process.state(), QProcess::NotRunning, 45000);
        // The lower bound shows that the server gave a client nearly 30 s to come, with half a
        // second of slack for timers. The 45 s above show that visits without the key do not
        // prolong that time with every connect.
        QVERIFY2(elapsed.elapsed() >= 29500, qPrintable(QString::number(elapsed.elapsed())));
        QCOMPARE(server.process.exitCode(), 0);
        QVERIFY(!QFileInfo::exists(server.path));
    }

    void packetLengthLimits_data()
    {
        QTest::addColumn<bool>("authorizeFirst");
        QTest::addColumn<qint32>("length");
        QTest::addColumn<bool>("accepted");
        // 4096 accepted and 4097 refused fix the limit before authorization at exactly 4096. A
        // length of zero could not even hold the zero byte that ends a command's name.
        QTest::newRow("4096 before authorization") << false << 4096 << true;
        QTest::newRow("4097 before authorization") << false << 4097 << false;
        QTest::newRow("negative before authorization") << false << -1 << false;
        QTest::newRow("zero before authorization") << false << 0 << false;
        QTest::newRow("zero after authorization") << true << 0 << false;
        QTest::newRow("negative after authorization") << true << qint32(INT_MIN) << false;
        QTest::newRow("64 MiB and one after authorization") << true << Protocol::MaxPacketLength + 1 << false;
    }

    void packetLengthLimits()
    {
        QFETCH(bool, authorizeFirst);
        QFETCH(qint32, length);
        QFETCH(bool, accepted);
        ServerProcess server;
        QVERIFY(server.start(QStringLiteral("DEBUG")));
        QLocalSocket socket;
        QVERIFY(connectRaw(&socket, server.path));
        if (authorizeFirst) {
            QVERIFY(authorize(&socket, server.key));
        }

        if (accepted) {
            // An "Authorize" padded to the length: the key is read, the rest ignored.
            QByteArray body = QByteArray(Protocol::Authorize) + '\0' + block(server.key);
            // Fills the packet up so that the length field is true: body.size() bytes are there
            // and length - body.size() are added, which makes exactly 4096 for the accepted row.
            body += QByteArray(length - body.size(), 'x');
            socket.write(lengthField(length) + body);
            socket.flush();
            QCOMPARE(readBytes(&socket, 11).toHex(), QByteArray("070000005265706c790001"));
            QCOMPARE(socket.state(), QLocalSocket::ConnectedState);
        } else {
            // Only the length is sent: the server must not wait for a body.
            socket.write(lengthField(length));
            socket.flush();
            QVERIFY(closedByPeer(&socket));
            QCOMPARE(socket.readAll(), QByteArray());
        }

        QLocalSocket other;
        QVERIFY(connectRaw(&other, server.path));
        QVERIFY(authorize(&other, server.key));
    }

    void unknownCommandIsAnswered_data()
    {
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QByteArray>("value");
        // An empty list in its stream form is just its count of zero. That is what a connection
        // without a process gets when it asks for signals, so a client that polls is answered in
        // this case too.
        QVariantList none;
        QByteArray noSignals;
        QDataStream stream(&noSignals, QIODevice::WriteOnly);
        stream.setVersion(Protocol::DataStreamVersion);
        stream << none;
        QTest::newRow("no such command") << QByteArray("NoSuchCommand") << QByteArray(Protocol::UnknownCommand)
                                         << block(QStringLiteral("NoSuchCommand"));
        QTest::newRow("object command without object")
            << QByteArray("QProcess::readAll") << QByteArray(Protocol::UnknownCommand)
            << block(QStringLiteral("QProcess::readAll"));
        QTest::newRow("signals without process")
            << QByteArray(Protocol::GetQProcessSignals) << QByteArray(Protocol::Reply) << noSignals;
    }

    // A getter waits for its answer without time-out.
    void unknownCommandIsAnswered()
    {
        QFETCH(QByteArray, command);
        QFETCH(QByteArray, answer);
        QFETCH(QByteArray, value);
        ServerProcess server;
        QVERIFY(server.start(QStringLiteral("DEBUG")));
        QLocalSocket socket;
        QVERIFY(connectRaw(&socket, server.path));
        QVERIFY(authorize(&socket, server.key));
        send(&socket, command, block(QStringLiteral("argument")));
        QByteArray received;
        QByteArray data;
        QVERIFY(readPacket(&socket, &received, &data));
        QCOMPARE(received, answer);
        QCOMPARE(data, value);
        QVERIFY(authorize(&socket, server.key));
    }

    void outOfRangeValuesLeaveServerRunning_data()
    {
        QTest::addColumn<QString>("type");
        // An empty setter means that the value goes straight to the getter as its argument.
        // Otherwise the setter passes it on first, and the getter, sent without an argument, has
        // to cope with it.
        QTest::addColumn<QByteArray>("setter");
        QTest::addColumn<qint32>("value");
        QTest::addColumn<QByteArray>("getter");
        const QString process = QString::fromLatin1(Protocol::QProcess);
        const QString engine = QString::fromLatin1(Protocol::QAbstractFileEngine);
        QTest::newRow("read channel -1") << process << QByteArray(Protocol::QProcessSetReadChannel) << -1
                                         << QByteArray(Protocol::QProcessReadAll);
        QTest::newRow("read channel 7") << process << QByteArray(Protocol::QProcessSetReadChannel) << 7
                                        << QByteArray(Protocol::QProcessReadAll);
        QTest::newRow("channel mode 99") << process << QByteArray(Protocol::QProcessSetProcessChannelMode) << 99
                                         << QByteArray(Protocol::QProcessProcessChannelMode);
        QTest::newRow("file name kind 99") << engine << QByteArray() << 99
                                           << QByteArray(Protocol::QAbstractFileEngineFileName);
        QTest::newRow("file time -5") << engine << QByteArray() << -5
                                      << QByteArray(Protocol::QAbstractFileEngineFileTime);
        QTest::newRow("owner 42") << engine << QByteArray() << 42 << QByteArray(Protocol::QAbstractFileEngineOwner);
        QTest::newRow("open mode -1") << engine << QByteArray() << -1 << QByteArray(Protocol::QAbstractFileEngineOpen);
    }

    // An authorized client is trusted with the server's rights, not with its
    // life: a value no enumerator has gets an answer, and the server goes on.
    void outOfRangeValuesLeaveServerRunning()
    {
        QFETCH(QString, type);
        QFETCH(QByteArray, setter);
        QFETCH(qint32, value);
        QFETCH(QByteArray, getter);
        ServerProcess server;
        QVERIFY(server.start(QStringLiteral("DEBUG")));
        QLocalSocket socket;
        QVERIFY(connectRaw(&socket, server.path));
        QVERIFY(authorize(&socket, server.key));
        send(&socket, Protocol::Create, block(type));
        if (type == QLatin1String(Protocol::QAbstractFileEngine)) {
            send(&socket, Protocol::QAbstractFileEngineSetFileName, block(server.path + QStringLiteral(".file")));
        }
        QByteArray number;
        QDataStream stream(&number, QIODevice::WriteOnly);
        stream.setVersion(Protocol::DataStreamVersion);
        stream << value;
        if (!setter.isEmpty()) {
            send(&socket, setter, number);
        }
        // Neither "Create" nor the setters are answered, so the first packet to arrive belongs to
        // the getter. Its value is left open; what counts is that an answer comes and that the
        // server lives on.
        send(&socket, getter, setter.isEmpty() ? number : QByteArray());
        QByteArray received;
        QByteArray data;
        QVERIFY2(readPacket(&socket, &received, &data), qPrintable(socket.errorString()));
        QCOMPARE(received, QByteArray(Protocol::Reply));
        QVERIFY(authorize(&socket, server.key));
        QCOMPARE(server.process.state(), QProcess::Running);
    }

    // The row with nested lists takes 9 bytes for a level (type 4, null flag 1, count 4), so
    // 200000 levels make about 1.8 MB. That stays below the 64 MiB limit, so the packet is not
    // already refused for its length.
    void malformedValuesEndOnlyTheirConnection_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QByteArray>("data");
        // This count announces 268435457 elements, and none follow. A reader that believes it
        // would allocate for all of them; one that compares it with the bytes left in the packet
        // can refuse at once.
        const quint32 huge = 0x10000001;
        const QByteArray hugeStringList = variantHead(QMetaType::QStringList) + blockOf(huge);
        const QString none;

        QTest::newRow("settings named by a string list of 0x10000001")
            << none << QByteArray(Protocol::Create)
            << blockOf(QString::fromLatin1(Protocol::QSettings)) + hugeStringList;
        QTest::newRow("settings file named by a string list of 0x10000001")
            << none << QByteArray(Protocol::Create)
            << blockOf(QString::fromLatin1(Protocol::QSettings), QVariant(QString()), QVariant(QString()), QVariant(0),
                   QVariant(1))
                + hugeStringList;
        QTest::newRow("settings value: a list of 0x10000001 values")
            << QString::fromLatin1(Protocol::QSettings) << QByteArray(Protocol::QSettingsSetValue)
            << blockOf(QStringLiteral("key")) + variantHead(QMetaType::QVariantList) + blockOf(huge);
        QTest::newRow("settings value: a map of 0x10000001 entries")
            << QString::fromLatin1(Protocol::QSettings) << QByteArray(Protocol::QSettingsSetValue)
            << blockOf(QStringLiteral("key")) + variantHead(QMetaType::QVariantMap) + blockOf(huge);
        QTest::newRow("settings default: a text of 0x7ffffffe bytes")
            << QString::fromLatin1(Protocol::QSettings) << QByteArray(Protocol::QSettingsValue)
            << blockOf(QStringLiteral("key")) + variantHead(QMetaType::QString) + blockOf(quint32(0x7ffffffe));
        // Qt's reader follows nested values until the thread's stack runs out.
        QTest::newRow("settings value: lists nested 200000 deep")
            << QString::fromLatin1(Protocol::QSettings) << QByteArray(Protocol::QSettingsSetValue)
            << blockOf(QStringLiteral("key"))
                + (variantHead(QMetaType::QVariantList) + blockOf(quint32(1))).repeated(200000)
                + variantHead(QMetaType::UnknownType);
        // A bitmap needs a window system: without one, making it aborts.
        QImage image(4, 4, QImage::Format_Mono);
        // An image needs no window system. Its bytes are put behind the head of a bitmap, where
        // the content of the bitmap belongs.
        image.fill(1);
        QTest::newRow("settings value: a bitmap")
            << QString::fromLatin1(Protocol::QSettings) << QByteArray(Protocol::QSettingsSetValue)
            << blockOf(QStringLiteral("key")) + variantHead(QMetaType::QBitmap) + blockOf(image);
        QTest::newRow("program arguments: 0x10000001")
            << QString::fromLatin1(Protocol::QProcess) << QByteArray(Protocol::QProcessStart3Arg)
            << blockOf(QStringLiteral("/bin/true"), huge);
        QTest::newRow("program environment: 0x10000001")
            << QString::fromLatin1(Protocol::QProcess) << QByteArray(Protocol::QProcessSetEnvironment) << blockOf(huge);
        QTest::newRow("name filters: 0x10000001")
            << QString::fromLatin1(Protocol::QAbstractFileEngine) << QByteArray(Protocol::QAbstractFileEngineEntryList)
            << blockOf(qint32(QDir::AllEntries), huge);
        QTest::newRow("file written: 0x7ffffffe bytes")
            << QString::fromLatin1(Protocol::QAbstractFileEngine) << QByteArray(Protocol::QAbstractFileEngineWrite)
            << blockOf(quint32(0x7ffffffe));
        QTest::newRow("times: 0x10000001")
            << none << QByteArray(Protocol::FileSystemSetTimes) << blockOf(QStringLiteral("/nonexistent"), huge);
    }

    // An authorized client is trusted with the server's rights, not with its
    // life: a value that counts more than its packet holds, or that the server
    // cannot make, ends that client's connection and nothing else.
    void malformedValuesEndOnlyTheirConnection()
    {
        QFETCH(QString, type);
        QFETCH(QByteArray, command);
        QFETCH(QByteArray, data);
        ServerProcess server;
        QVERIFY(server.start(QStringLiteral("DEBUG")));
        QLocalSocket socket;
        QVERIFY(connectRaw(&socket, server.path));
        QVERIFY(authorize(&socket, server.key));
        // Rows with a type need their object first: a command for an object that was not created
        // is answered with "UnknownCommand", as unknownCommandIsAnswered() shows, and its data
        // would not be read as a value. A settings object takes the values for its constructor
        // along.
        if (type == QLatin1String(Protocol::QSettings)) {
            send(&socket, Protocol::Create, settingsCreation(server.dir.filePath(QStringLiteral("settings.ini"))));
        } else if (!type.isEmpty()) {
            send(&socket, Protocol::Create, block(type));
        }
        // The row that writes needs an open file, so the engine gets a name and is opened; the row
        // with the name filters goes through the same steps.
        if (type == QLatin1String(Protocol::QAbstractFileEngine)) {
            send(&socket, Protocol::QAbstractFileEngineSetFileName, block(server.dir.filePath(QStringLiteral("file"))));
            send(&socket, Protocol::QAbstractFileEngineOpen, blockOf(qint32(QIODevice::WriteOnly)));
        }
        send(&socket, command, data);
        QVERIFY(closedByPeer(&socket));

        QLocalSocket second;
        QVERIFY(connectRaw(&second, server.path));
        QVERIFY(authorize(&second, server.key));
        QCOMPARE(server.process.state(), QProcess::Running);
        // The socket file must still be there as well: the end of one connection must not set off
        // what the server does at its own end.
        QVERIFY(QFileInfo::exists(server.path));
    }

    // Writing a settings file merges what it holds, and QDataStream allocates
    // what a value there counts: that failure ends the connection only.
    void malformedSettingsFileEndsOnlyItsConnection()
    {
        ServerProcess server;
        QVERIFY(server.start(QStringLiteral("DEBUG")));
        const QString file = server.dir.filePath(QStringLiteral("forged.ini"));
        {
            // The inner block closes the file and so writes out its buffer before the server gets
            // to read it.
            QFile forged(file);
            QVERIFY(forged.open(QIODevice::WriteOnly));
            // A string list of 0x10000001 texts, in the form settings files hold.
            QVERIFY(forged.write("[General]\nforged=@Variant(\\0\\0\\0\\v\\x10\\0\\0\\x1)\n") > 0);
        }
        QLocalSocket socket;
        QVERIFY(connectRaw(&socket, server.path));
        QVERIFY(authorize(&socket, server.key));
        send(&socket, Protocol::Create, settingsCreation(file));
        // The settings object keeps the change in memory and writes its file at the latest when it
        // is destroyed, which the next command brings about. Only then are the entries of the file
        // merged in, the forged one among them.
        send(&socket, Protocol::QSettingsSetValue, blockOf(QStringLiteral("added"), QVariant(1)));
        send(&socket, Protocol::Destroy, block(QString::fromLatin1(Protocol::QSettings)));
        QVERIFY(closedByPeer(&socket));

        QLocalSocket second;
        QVERIFY(connectRaw(&second, server.path));
        QVERIFY(authorize(&second, server.key));
        QCOMPARE(server.process.state(), QProcess::Running);
    }

    void zoneNamedDateOpensNothing()
    {
        ServerProcess server;
        QVERIFY(server.start(QStringLiteral("DEBUG")));
        const QString fifo = server.dir.filePath(QStringLiteral("zone"));
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        // Runs on every way out of the test, also after a failed check: a server that did open the
        // FIFO waits in open() until a writer comes, and this provides one.
        const auto unblock = qScopeGuard([&fifo] { writerFor(fifo); });

        QLocalSocket socket;
        QVERIFY(connectRaw(&socket, server.path));
        QVERIFY(authorize(&socket, server.key));
        send(&socket, Protocol::Create, settingsCreation(server.dir.filePath(QStringLiteral("settings.ini"))));
        // A date in the time zone whose name climbs out of the zone folder to
        // the FIFO, which would hold the connection forever.
        const QString zone = QStringLiteral("../../../../..") + fifo;
        // Written value by value, as QDataStream stores a date and time in a variant: type, null
        // flag, Julian day, milliseconds of the day, time specification and the zone's name. The
        // steps up lead to the root folder, where further ones stay, so the FIFO's absolute path
        // can follow directly.
        send(&socket, Protocol::QSettingsSetValue,
            blockOf(QStringLiteral("when"), quint32(QMetaType::QDateTime), qint8(0), qint64(2460000), quint32(0),
                qint8(Qt::TimeZone), zone));
        QVERIFY(closedByPeer(&socket));
        // writerFor() succeeds only while something has the FIFO open for reading or waits to, so
        // a failure here means that no part of the server hangs in opening it.
        QVERIFY2(!writerFor(fifo), "the server opened the FIFO");

        QLocalSocket second;
        QVERIFY(connectRaw(&second, server.path));
        QVERIFY(authorize(&second, server.key));
        send(&second, Protocol::Shutdown);
        QCOMPARE(readBytes(&second, 11).toHex(), QByteArray("070000005265706c790001"));
        QVERIFY(TestSupport::waitForProgram(server.process, 10000).ended());
        QCOMPARE(server.process.exitCode(), 0);
    }

    // A FIFO never holds a request: the served file engine refuses to open
    // it, at once, and the server ends on "Shutdown".
    void fileEngineRefusesFifo()
    {
        ServerProcess server;
        QVERIFY(server.start(QStringLiteral("DEBUG")));
        const QString fifo = server.dir.filePath(QStringLiteral("fifo"));
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        const auto unblock = qScopeGuard([&fifo] { writerFor(fifo); });

        QLocalSocket socket;
        QVERIFY(connectRaw(&socket, server.path));
        QVERIFY(authorize(&socket, server.key));
        send(&socket, Protocol::Create, block(QString::fromLatin1(Protocol::QAbstractFileEngine)));
        send(&socket, Protocol::QAbstractFileEngineSetFileName, block(fifo));
        send(&socket, Protocol::QAbstractFileEngineOpen, blockOf(qint32(QIODevice::ReadOnly)));
        QByteArray command;
        QByteArray data;
        // Unlike a malformed value, the refused open is answered: the client learns of it through
        // false and keeps its connection, on which "Shutdown" is sent below.
        QVERIFY(readPacket(&socket, &command, &data));
        QCOMPARE(command, QByteArray(Protocol::Reply));
        QCOMPARE(data, blockOf(false));
        QVERIFY(!writerFor(fifo));

        send(&socket, Protocol::Shutdown);
        QCOMPARE(readBytes(&socket, 11).toHex(), QByteArray("070000005265706c790001"));
        QVERIFY(TestSupport::waitForProgram(server.process, 10000).ended());
    }

    void fileSystemCallsRefuseFifo_data()
    {
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QByteArray>("arguments");
        // The path is not part of these bytes: the FIFO is made in the test itself, which puts its
        // name in front of them as the first value.
        QTest::newRow("appendToFile") << QByteArray(Protocol::FileSystemAppendToFile)
                                      << blockOf(QByteArray("appended"), false);
        QTest::newRow("appendWithoutSync") << QByteArray(Protocol::FileSystemAppendWithoutSync)
                                           << blockOf(QByteArray("appended"));
        QTest::newRow("syncToDisk") << QByteArray(Protocol::FileSystemSyncToDisk) << QByteArray();
    }

    // A FIFO in a folder of root's: the call answers false at once, without
    // opening it (no reader waits for a writer), and the server still ends
    // on "Shutdown" in time.
    void fileSystemCallsRefuseFifo()
    {
        QFETCH(QByteArray, command);
        QFETCH(QByteArray, arguments);
        ServerProcess server;
        QVERIFY(server.start(QStringLiteral("DEBUG")));
        const QString fifo = server.dir.filePath(QStringLiteral("fifo"));
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        // Lets a server stuck in open(2) go on whatever happens.
        const auto unblock = qScopeGuard([&fifo] {
            // O_RDWR opens both ends of the FIFO at once, so a server that waits for a reader goes
            // on as well as one that waits for a writer. writerFor() would release only the
            // latter, and the appending calls write.
            const int fd = ::open(QFile::encodeName(fifo).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                ::close(fd);
            }
        });

        QLocalSocket socket;
        QVERIFY(connectRaw(&socket, server.path));
        QVERIFY(authorize(&socket, server.key));
        QElapsedTimer elapsed;
        elapsed.start();
        send(&socket, command, blockOf(fifo) + arguments);
        QByteArray reply;
        QByteArray data;
        while (!receivePacket(&socket, &reply, &data) && elapsed.elapsed() < 1000) {
            // The second is a limit for the whole answer, so the time left is worked out anew in
            // each round. The minimum of 1 ms matters because the clock may pass 1000 after the
            // loop's check, and -1 would make waitForReadyRead() wait without limit.
            socket.waitForReadyRead(int(qMax(qint64(1), 1000 - elapsed.elapsed())));
        }
        QVERIFY2(reply == Protocol::Reply, "no answer within 1 s");
        QDataStream stream(data);
        stream.setVersion(Protocol::DataStreamVersion);
        // The answer is a pair: whether the call worked, and a text if it did not. Both are
        // checked, since false without a text would leave the caller with nothing to report.
        QPair<bool, QString> answer;
        stream >> answer;
        QVERIFY(!answer.first);
        QVERIFY(!answer.second.isEmpty());

        QLocalSocket other;
        QVERIFY(connectRaw(&other, server.path));
        QVERIFY(authorize(&other, server.key));
        // "Shutdown" comes from a second connection and is timed anew, so it shows that the whole
        // server is free and not just the connection that named the FIFO.
        elapsed.restart();
        send(&other, Protocol::Shutdown);
        QCOMPARE(readBytes(&other, 11).toHex(), QByteArray("070000005265706c790001"));
        QVERIFY(TestSupport::waitForProgram(server.process, 5000).ended());
        QVERIFY(elapsed.elapsed() < 5000);
    }

    void fileEngineRefusesKernelFiles_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("mode");
        QTest::newRow("procfs, read") << QStringLiteral("/proc/self/status") << int(QIODevice::ReadOnly);
        QTest::newRow("procfs, write") << QStringLiteral("/proc/self/comm") << int(QIODevice::WriteOnly);
        QTest::newRow("sysfs, read") << QStringLiteral("/sys/kernel/uevent_seqnum") << int(QIODevice::ReadOnly);
    }

    // Files of the kernel's view of processes and devices are no files an
    // installation reads or writes with root's rights.
    void fileEngineRefusesKernelFiles()
    {
        QFETCH(QString, file);
        QFETCH(int, mode);
        // Kernels differ in which of these files they offer, and a missing file could not be
        // opened anyway, so the false would prove nothing.
        if (!QFileInfo::exists(file)) {
            QSKIP("The file is not there on this system.");
        }
        ServerProcess server;
        QVERIFY(server.start(QStringLiteral("DEBUG")));
        QLocalSocket socket;
        QVERIFY(connectRaw(&socket, server.path));
        QVERIFY(authorize(&socket, server.key));
        send(&socket, Protocol::Create, block(QString::fromLatin1(Protocol::QAbstractFileEngine)));
        send(&socket, Protocol::QAbstractFileEngineSetFileName, block(file));
        send(&socket, Protocol::QAbstractFileEngineOpen, blockOf(qint32(mode)));
        QByteArray command;
        QByteArray data;
        QVERIFY(readPacket(&socket, &command, &data));
        QCOMPARE(command, QByteArray(Protocol::Reply));
        // A process may normally open its own /proc/self/status, so the false comes from the
        // engine's own look at the file and not from the file's permissions.
        QCOMPARE(data, blockOf(false));
    }

    // The installing user's own process holds 40 connections without the
    // key: a client that brings the key is served all the same, at once.
    void keyBringerIsServedAmongKeylessConnections()
    {
        UserServerProcess server;
        if (server.user.missing) {
            QSKIP(server.user.missing);
        }
        const QString key = QStringLiteral("{keyless-flood-key}");
        QVERIFY(server.start(key));

        // Ready once the server took all of them: those beyond its room
        // are closed.
        const QString flood = QStringLiteral(
            "import socket, select, sys\n"
            "held = []\n"
            "for i in range(40):\n"
            "    s = socket.socket(socket.AF_UNIX)\n"
            "    s.connect(sys.argv[1])\n"
            "    held.append(s)\n"
            "closed = set()\n"
            "while len(closed) < 40 - %1:\n"
            "    ready, _, _ = select.select([s for s in held if s not in closed], [], [], 60)\n"
            "    if not ready:\n"
            "        break\n"
            "    for s in ready:\n"
            "        if s.recv(1) == b'':\n"
            "            closed.add(s)\n"
            "print('ready %d' % len(closed), flush=True)\n"
            "sys.stdin.read()\n")
                                  .arg(Protocol::MaxUnauthorizedConnections);
        // The script counts the connections the server closes, prints "ready" with the count once
        // it reaches 40 less the cap, and then blocks on its standard input. That keeps the
        // process and its remaining sockets in place until the test closes the channel.
        QProcess attacker;
        attacker.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        attacker.start(server.user.setpriv, server.user.arguments({}, {QStringLiteral("-c"), flood, server.path}));
        QVERIFY(attacker.waitForStarted(10000));
        // The macro runs the event loop, which brings in the script's output. The second condition
        // ends the wait early if the script has failed, and the check of the line below then
        // reports it.
        QTRY_VERIFY_WITH_TIMEOUT(attacker.canReadLine() || attacker.state() == QProcess::NotRunning, 60000);
        // Those beyond the server's room go at once, the silent rest after
        // their short time: at least as many as exceed the room.
        const QByteArray ready = attacker.readLine().trimmed();
        // mid(6) skips "ready ", so from "ready 30" the number 30 is compared with 40 less the
        // cap. A failed conversion gives 0 and does not pass as long as the cap is below 40.
        QVERIFY2(ready.startsWith("ready ")
                && ready.mid(6).toInt() >= 40 - Protocol::MaxUnauthorizedConnections,
            ready.constData());

        QLocalSocket client;
        client.connectToServer(server.path);
        QVERIFY(client.waitForConnected(10000));
        QVERIFY(authorize(&client, key));
        // The script must still run here, so the client was not let in merely because the other
        // process had ended and taken its connections along.
        QCOMPARE(attacker.state(), QProcess::Running);
        attacker.closeWriteChannel();
        QVERIFY(TestSupport::waitForProgram(attacker, 10000).ended());
    }

    // Eight processes of the installing user connect and close again without
    // pause: a client that brings the key gets through within ten seconds of
    // trying, and "Shutdown" ends the server within five.
    void keyHolderAndShutdownGetThroughChurn()
    {
        UserServerProcess server;
        if (server.user.missing) {
            QSKIP(server.user.missing);
        }
        const QString key = QStringLiteral("{churn-key}");
        QVERIFY(server.start(key));

        const QString churn = QStringLiteral(
            "import socket, sys, time\n"
            "end = time.time() + 120\n"
            "print('churning', flush=True)\n"
            "while time.time() < end:\n"
            "    s = socket.socket(socket.AF_UNIX)\n"
            "    s.settimeout(0.5)\n"
            "    try:\n"
            "        s.connect(sys.argv[1])\n"
            "    except OSError:\n"
            "        pass\n"
            "    s.close()\n");
        std::vector<std::unique_ptr<QProcess>> churners;
        const auto stopChurn = qScopeGuard([&churners] {
            for (const auto &churner : churners) {
                churner->kill();
                churner->waitForFinished(5000);
            }
        });
        for (int i = 0; i < 8; ++i) {
            churners.push_back(std::make_unique<QProcess>());
            churners.back()->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            churners.back()->start(
                server.user.setpriv, server.user.arguments({}, {QStringLiteral("-c"), churn, server.path}));
        }
        // Waits until each script has printed its line, so that the times measured below are taken
        // with all eight at work from the start.
        for (const auto &churner : churners) {
            QTRY_VERIFY_WITH_TIMEOUT(churner->canReadLine() || churner->state() == QProcess::NotRunning, 30000);
            QCOMPARE(churner->readLine(), QByteArray("churning\n"));
        }

        QElapsedTimer elapsed;
        elapsed.start();
        QLocalSocket client;
        // An attempt may be turned away while the server is busy with the others, so retrying is
        // part of what a client does here. The time is checked again afterwards, because the last
        // attempt can run past the limit given.
        QVERIFY(authorizeWithin(&client, server.path, key, 10000));
        QVERIFY(elapsed.elapsed() < 10000);

        elapsed.restart();
        send(&client, Protocol::Shutdown);
        QCOMPARE(readBytes(&client, 11).toHex(), QByteArray("070000005265706c790001"));
        QVERIFY(TestSupport::waitForProgram(server.process, 5000).ended());
        QVERIFY(elapsed.elapsed() < 5000);
        // Had one of the scripts ended early, the times would not have been taken under the
        // intended load.
        for (const auto &churner : churners) {
            QCOMPARE(churner->state(), QProcess::Running);
        }
    }

    void unauthorizedConnectionsAreBounded_data()
    {
        QTest::addColumn<QStringList>("prefix");
        QTest::newRow("plenty of descriptors") << QStringList();
        // So few that accepting runs out of them long before 200 connections.
        QTest::newRow("few descriptors") << QStringList{QStringLiteral("prlimit"), QStringLiteral("--nofile=40:40")};
    }

    void unauthorizedConnectionsAreBounded()
    {
        QFETCH(QStringList, prefix);
        if (!prefix.isEmpty() && QStandardPaths::findExecutable(prefix.first()).isEmpty()) {
            QSKIP("Needs prlimit.");
        }
        ServerProcess server;
        QVERIFY(server.start(QStringLiteral("DEBUG"), prefix));

        // A client that sends an "Authorize" one byte at a time, too slowly.
        QLocalSocket slow;
        QVERIFY(connectRaw(&slow, server.path));
        // The length announces 200 bytes, of which only the command's name and its zero are ever
        // sent: 4 + 10 = 14 bytes, one every 500 ms, so 7 s in all. The packet never becomes
        // whole, and just the server's own time limit can end this connection.
        const QByteArray slowPacket = lengthField(200) + QByteArray(Protocol::Authorize) + '\0';
        int sent = 0;
        QTimer drip;
        connect(&drip, &QTimer::timeout, &slow, [&] {
            if (sent < slowPacket.size() && slow.state() == QLocalSocket::ConnectedState) {
                slow.write(slowPacket.mid(sent++, 1));
                slow.flush();
            }
        });
        drip.start(500);

        std::vector<std::unique_ptr<QLocalSocket>> idle;
        // Nothing waits for these connects one by one, as some of them are meant to fail. Their
        // states change while the event loop runs, and openCount() looks at them then.
        for (int i = 0; i < 200; ++i) {
            idle.push_back(std::make_unique<QLocalSocket>());
            idle.back()->connectToServer(server.path);
        }
        const auto openCount = [&idle] {
            int open = 0;
            for (const auto &socket : idle) {
                // A socket that is still connecting counts as open too, so a low count cannot come
                // from connections the server has not got to yet.
                open += socket->state() != QLocalSocket::UnconnectedState ? 1 : 0;
            }
            return open;
        };
        // With few descriptors, accepting stalls before the server has gone through all 200, and
        // the connections still waiting would be counted as open. The cap is therefore checked
        // only without a prefix.
        if (prefix.isEmpty()) {
            // Beyond the cap, connections are closed as they are accepted.
            QTRY_VERIFY_WITH_TIMEOUT(openCount() <= Protocol::MaxUnauthorizedConnections, 8000);
        }

        // The waiting ones are closed after their time, and a real client
        // gets through.
        QElapsedTimer elapsed;
        elapsed.start();
        QLocalSocket client;
        // The 40 s leave room for the silent connections to reach their time limit and give up
        // their places, which the client may have to wait for.
        QVERIFY(authorizeWithin(&client, server.path, server.key, 40000));
        QTRY_COMPARE_WITH_TIMEOUT(slow.state(), QLocalSocket::UnconnectedState, 15000);
        // The client's own connection is not among the idle ones, so the count can reach zero
        // while it stays open: "Shutdown" is sent on it below, long after the silent connections
        // were closed.
        QTRY_COMPARE_WITH_TIMEOUT(openCount(), 0, 20000);
        QCOMPARE(server.process.state(), QProcess::Running);

        send(&client, Protocol::Shutdown);
        QCOMPARE(readBytes(&client, 11).toHex(), QByteArray("070000005265706c790001"));
        QVERIFY(TestSupport::waitForProgram(server.process, 10000).ended());
        QCOMPARE(server.process.exitCode(), 0);
    }

    void terminationSignalRemovesSocket_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
        // sudo passes these on too; from root they end the server as well.
        QTest::newRow("SIGQUIT") << int(SIGQUIT);
        QTest::newRow("SIGUSR1") << int(SIGUSR1);
        QTest::newRow("SIGUSR2") << int(SIGUSR2);
        QTest::newRow("SIGALRM") << int(SIGALRM);
    }

    // Root's signals end the server as "Shutdown" does.
    void terminationSignalRemovesSocket()
    {
        QFETCH(int, signal);
        ServerProcess server;
        QVERIFY(server.start(QStringLiteral("PRODUCTION")));
        QLocalSocket socket;
        QVERIFY(connectRaw(&socket, server.path));
        QVERIFY(authorize(&socket, server.key));
        // Sent while an authorized client is connected, so the signal has to end open connections
        // as well; the last check looks at that side.
        QCOMPARE(::kill(pid_t(server.process.processId()), signal), 0);
        QVERIFY(TestSupport::waitForProgram(server.process, 10000).ended());
        // A signal with its default action would show as CrashExit and leave the socket file
        // behind. NormalExit means that the server noticed the signal and ended by its own means.
        QCOMPARE(server.process.exitStatus(), QProcess::NormalExit);
        QVERIFY(!QFileInfo::exists(server.path));
        QVERIFY(closedByPeer(&socket));
    }

    void terminationSignalRightAfterListening_data() { terminationSignalRemovesSocket_data(); }

    // A signal that comes as soon as the socket listens, before the server
    // has done anything else, still ends it as "Shutdown" does: the socket
    // file goes with it. The preloaded library holds the server right after
    // listen() until its standard input ends.
    void terminationSignalRightAfterListening()
    {
        QFETCH(int, signal);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("server.sock"));
        QProcess server;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LD_PRELOAD"), QString::fromLocal8Bit(HOLD_AFTER_LISTEN));
        // A sanitized build would otherwise refuse a library loaded before its runtime.
        environment.insert(QStringLiteral("ASAN_OPTIONS"),
            environment.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":verify_asan_link_order=0"));
        server.setProcessEnvironment(environment);
        // waitForReadyRead() reports on the current read channel only, and the library's line
        // comes on standard error.
        server.setReadChannel(QProcess::StandardError);
        server.start(QCoreApplication::applicationFilePath(),
            {QStringLiteral("--startserver"), QStringLiteral("PRODUCTION,%1,%2").arg(path, thisClient())});
        QVERIFY(server.waitForStarted(10000));
        // The newline ends the key while the channel stays open. Closing it here would release the
        // server before the signal is sent.
        server.write("{0b7f6c1e-key-of-this-test}\n");
        QByteArray errors;
        // The line may come in pieces or behind other messages, so the text is collected until it
        // holds the whole line; what was collected is shown if the test fails.
        while (!errors.contains("hold-after-listen: listening\n")) {
            QVERIFY2(server.waitForReadyRead(10000), errors.constData());
            errors += server.readAllStandardError();
        }
        QVERIFY(QFileInfo::exists(path));

        // The order makes the moment under test: the signal is sent while the server is held, and
        // only then does the closed channel let it go on. The other way round, the server could be
        // far past listen() when the signal comes.
        QCOMPARE(::kill(pid_t(server.processId()), signal), 0);
        server.closeWriteChannel();
        QVERIFY(TestSupport::waitForProgram(server, 10000).ended());
        errors += server.readAllStandardError();
        QVERIFY2(server.exitStatus() == QProcess::NormalExit, errors.constData());
        QCOMPARE(server.exitCode(), 0);
        QVERIFY(!QFileInfo::exists(path));
    }

    void shutdownDoesNotWaitForClientThatDoesNotRead()
    {
        ServerProcess server;
        QVERIFY(server.start(QStringLiteral("DEBUG")));

        // A client that asks for a large answer and never reads it.
        const int stuck = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        QVERIFY(stuck >= 0);
        // A bare descriptor is used instead of a QLocalSocket, which would read the answer into
        // its own buffer whenever events are handled, so that the server would not find its client
        // stuck.
        struct sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(server.path);
        // The struct was filled with zeros, which also ends the copied path. The path has to be
        // shorter than sun_path, which holds 108 bytes on Linux.
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        QCOMPARE(::connect(stuck, reinterpret_cast<const sockaddr *>(&address), sizeof(address)), 0);
        // The answer to an unknown command holds the command's name, twice its
        // size in UTF-16: far more than the socket buffers hold.
        const QByteArray name(4 * 1024 * 1024, 'n');
        // The length counts what follows it: the name, one zero and the block. The second packet
        // has no block, so its length is 4194304 + 1.
        QByteArray packets = lengthField(qint32(qstrlen(Protocol::Authorize) + 1 + block(server.key).size()))
            + Protocol::Authorize + '\0' + block(server.key);
        packets += lengthField(name.size() + 1) + name + '\0';
        // A blocking write returns only when the kernel has taken all bytes. The socket's buffer
        // is far smaller than this packet, so by then the server has read most of it.
        QCOMPARE(::write(stuck, packets.constData(), size_t(packets.size())), ssize_t(packets.size()));
        struct pollfd answer = {stuck, POLLIN, 0};
        QCOMPARE(::poll(&answer, 1, 10000), 1);

        QLocalSocket socket;
        QVERIFY(connectRaw(&socket, server.path));
        QVERIFY(authorize(&socket, server.key));
        send(&socket, Protocol::Shutdown);
        QCOMPARE(readBytes(&socket, 11).toHex(), QByteArray("070000005265706c790001"));
        // The stuck client is still connected and reads nothing. A server that
        // waited for it would give up only after its write time-out (30 s):
        // this bound lies well below that, and far above a prompt end.
        QVERIFY(TestSupport::waitForProgram(server.process, 20000).ended());
        QCOMPARE(server.process.exitCode(), 0);
        ::close(stuck);
    }

    void serverWorksInRootFolder()
    {
        ServerProcess server;
        // A process inherits its starter's working folder. Starting it in the socket's folder
        // makes sure that the "/" found below is a change the server made itself.
        server.process.setWorkingDirectory(server.dir.path());
        QVERIFY(server.start(QStringLiteral("DEBUG")));
        QCOMPARE(QFileInfo(QStringLiteral("/proc/%1/cwd").arg(server.process.processId())).symLinkTarget(),
            QStringLiteral("/"));
    }

    void productionKeyOnStandardInput_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QByteArray>("error");
        // The longest key that is allowed; the row "one byte too long" adds one more "k".
        // Characters and bytes are the same number here, as "k" takes one byte in UTF-8.
        const QString longest(Protocol::MaxKeyLength, QLatin1Char('k'));
        QTest::newRow("line") << QByteArray("{input-key}\n") << QStringLiteral("{input-key}") << QByteArray();
        QTest::newRow("until the end") << QByteArray("{input-key}") << QStringLiteral("{input-key}") << QByteArray();
        QTest::newRow("longest key") << longest.toUtf8() + '\n' << longest << QByteArray();
        QTest::newRow("one byte too long") << longest.toUtf8() + "k\n" << QString() << QByteArray("longer than 1024");
        QTest::newRow("empty") << QByteArray("\n") << QString() << QByteArray("No key");
        QTest::newRow("nothing") << QByteArray() << QString() << QByteArray("No key");
    }

    void productionKeyOnStandardInput()
    {
        QFETCH(QByteArray, input);
        QFETCH(QString, key);
        QFETCH(QByteArray, error);
        ServerProcess server;
        // In the rows with an error this returns false early, since waitForSocket() notices that
        // the process has ended.
        const bool listening = server.startWithKeyOnInput(input);
        if (!error.isEmpty()) {
            QVERIFY(!listening);
            QVERIFY(TestSupport::waitForProgram(server.process, 10000).ended());
            QCOMPARE(server.process.exitCode(), 1);
            const QByteArray errors = server.process.readAllStandardError();
            QVERIFY2(errors.contains(error), errors.constData());
            QVERIFY(!QFileInfo::exists(server.path));
            return;
        }
        QVERIFY(listening);
        QLocalSocket socket;
        QVERIFY(connectRaw(&socket, server.path));
        QVERIFY(authorize(&socket, key));
        // Other local users can normally read this file for any process, so a key given as an
        // argument would be open to them.
        QFile commandLine(QStringLiteral("/proc/%1/cmdline").arg(server.process.processId()));
        QVERIFY(commandLine.open(QIODevice::ReadOnly));
        QVERIFY(!commandLine.readAll().contains(key.toUtf8()));
    }

    // The user's process that a production server serves swaps the folder
    // named for the socket with a link to a folder only root may enter, as
    // fast as it can, while root starts one server after another: no server
    // ever makes anything in root's folder, whichever of the two it met.
    void socketFolderSwappedForALinkLeadsNowhere()
    {
        uid_t uid = 0;
        gid_t gid = 0;
        if (!ensureTestUser(&uid, &gid)) {
            QSKIP("Needs root to make an unprivileged user.");
        }
        QTemporaryDir temp;
        // QTemporaryDir makes the folder with mode 0700, and the process that swaps the names runs
        // as the test user, who has to pass through it.
        QVERIFY(::chmod(QFile::encodeName(temp.path()).constData(), 0755) == 0);
        const QString play = temp.filePath(QStringLiteral("play"));
        const QString sockets = play + QStringLiteral("/sockets");
        const QString link = play + QStringLiteral("/link");
        const QString rootOnly = temp.filePath(QStringLiteral("root-only"));
        QVERIFY(::mkdir(QFile::encodeName(play).constData(), 0755) == 0);
        // As the owner of play, the test user may rename what lies in it. The two names that get
        // swapped are sockets, a private folder of the user, and link, which leads to the folder
        // of root.
        QVERIFY(::chown(QFile::encodeName(play).constData(), uid, gid) == 0);
        QVERIFY(::mkdir(QFile::encodeName(sockets).constData(), 0700) == 0);
        QVERIFY(::chown(QFile::encodeName(sockets).constData(), uid, gid) == 0);
        QVERIFY(::mkdir(QFile::encodeName(rootOnly).constData(), 0700) == 0);
        QVERIFY(::symlink(QFile::encodeName(rootOnly).constData(), QFile::encodeName(link).constData()) == 0);
        QVERIFY(::lchown(QFile::encodeName(link).constData(), uid, gid) == 0);
        // The user's folder, wherever its name is at the moment.
        const int usersFolder = ::open(QFile::encodeName(sockets).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        QVERIFY(usersFolder >= 0);
        // The descriptor stays with the folder itself, so fstatat() relative to it finds a socket
        // there whichever of the two names the folder has at that moment. O_PATH is enough, as the
        // folder is not read.
        const auto closeFolder = qScopeGuard([usersFolder] { ::close(usersFolder); });

        QProcess flipper;
        flipper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        flipper.start(QStringLiteral("setpriv"),
            {QStringLiteral("--reuid=%1").arg(uid), QStringLiteral("--regid=%1").arg(gid),
                QStringLiteral("--clear-groups"), QCoreApplication::applicationFilePath(), QStringLiteral("--flip"),
                sockets, link});
        const auto stopFlipper = qScopeGuard([&flipper] {
            flipper.kill();
            flipper.waitForFinished(10000);
        });
        QVERIFY(flipper.waitForReadyRead(20000));
        QCOMPARE(flipper.readLine(), QByteArray("flipping\n"));
        const qint64 pid = flipper.processId();
        const QString client = QStringLiteral("%1,%2").arg(pid).arg(QString::fromLatin1(Platform::processStartTime(int(pid))));

        int listened = 0;
        int refused = 0;
        for (int attempt = 0; attempt < 200; ++attempt) {
            const QByteArray name = "s" + QByteArray::number(attempt) + ".sock";
            QProcess server;
            server.setProcessChannelMode(QProcess::ForwardedOutputChannel);
            server.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--startserver"),
                    QStringLiteral("PRODUCTION,%1/%2,%3").arg(sockets, QString::fromLatin1(name), client)});
            QVERIFY(server.waitForStarted(10000));
            server.write("{flipped-folder-key}\n");
            server.closeWriteChannel();
            const QByteArray inRoots = QFile::encodeName(rootOnly) + '/' + name;
            struct stat status;
            // Looks in both folders, so that a socket made in root's ends the wait as well and is
            // then caught by the check of that folder, instead of passing for a server that has
            // not got that far.
            const auto made = [&] {
                return ::fstatat(usersFolder, name.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0
                    || ::lstat(inRoots.constData(), &status) == 0;
            };
            QDeadlineTimer deadline(20000);
            // The body is empty because the condition does all the work: it looks for the file,
            // gives the server up to 5 ms to end, and stops after 20 s.
            while (!made() && !TestSupport::waitForProgram(server, 5).ended() && !deadline.hasExpired()) {
            }
            // A server that met the link has to end with the reason. One that met the folder is
            // alive and has made its socket; SIGTERM then ends it the way that removes the file,
            // which the last check of the round looks for.
            if (server.state() == QProcess::NotRunning) {
                ++refused;
                QVERIFY(server.readAllStandardError().contains("is open to other users or is not a folder"));
            } else {
                QVERIFY(made());
                ++listened;
                ::kill(pid_t(server.processId()), SIGTERM);
                QVERIFY(TestSupport::waitForProgram(server, 10000, TestSupport::AtDeadline::Kill).ended());
            }
            const QStringList inside =
                QDir(rootOnly).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
            QVERIFY2(inside.isEmpty(), qPrintable(QStringLiteral("attempt %1: %2").arg(attempt).arg(inside.join(' '))));
            // What a server made, it removed from the folder it made it in.
            QVERIFY2(::fstatat(usersFolder, name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0, name.constData());
        }
        // Both roads were taken.
        QVERIFY2(listened > 0 && refused > 0, qPrintable(QStringLiteral("%1 %2").arg(listened).arg(refused)));
    }

    void runtimeFolderHoldsSockets_data()
    {
        QTest::addColumn<QString>("owner");
        QTest::addColumn<bool>("used");
        // The three rows have three outcomes for socketPath(): the socket goes into the runtime
        // folder; a foreign runtime folder is passed over for TMPDIR; a foreign "vantle" folder
        // inside an own runtime folder gives an empty path and no fallback.
        QTest::newRow("own private folder") << QStringLiteral("self") << true;
        QTest::newRow("folder of another user") << QStringLiteral("other") << false;
        QTest::newRow("its socket folder made by another user") << QStringLiteral("other inside") << false;
    }

    void runtimeFolderHoldsSockets()
    {
        QFETCH(QString, owner);
        QFETCH(bool, used);
        uid_t uid = 0;
        gid_t gid = 0;
        if (owner != QLatin1String("self") && !ensureTestUser(&uid, &gid)) {
            QSKIP("Needs root to make an unprivileged user.");
        }
        QTemporaryDir runtime;
        QTemporaryDir temp;
        const QByteArray runtimePath = QFile::encodeName(runtime.path());
        QVERIFY(::chmod(runtimePath.constData(), 0700) == 0);
        if (owner == QLatin1String("other")) {
            QVERIFY(::chown(runtimePath.constData(), uid, gid) == 0);
        } else if (owner == QLatin1String("other inside")) {
            const QByteArray inside = runtimePath + "/vantle";
            QVERIFY(::mkdir(inside.constData(), 0700) == 0);
            QVERIFY(::chown(inside.constData(), uid, gid) == 0);
        }
        if (owner == QLatin1String("other")) {
            // Both calls below look at the runtime folder, so its warning comes twice. In the
            // third row only socketPath() uses the "vantle" folder, so there one is expected. An
            // announced message that does not come fails the test.
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("is not a private folder")));
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("is not a private folder")));
        } else if (owner == QLatin1String("other inside")) {
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("is not a folder of this user")));
        }
        QString path;
        QString fresh;
        QString error;
        {
            // Both calls are made while the guards live, so they see the two folders of this test
            // and not those of the calling session.
            const EnvironmentGuard runtimeVariable("XDG_RUNTIME_DIR", runtimePath);
            const EnvironmentGuard tempVariable("TMPDIR", QFile::encodeName(temp.path()));
            path = socketPath(QStringLiteral("x.sock"));
            fresh = makeSocketFolder(&error);
        }

        if (owner == QLatin1String("other inside")) {
            QCOMPARE(path, QString());
        } else {
            QCOMPARE(path, used ? runtime.filePath(QStringLiteral("vantle/x.sock"))
                                : temp.filePath(QStringLiteral("vantle-%1/x.sock").arg(::geteuid())));
        }
        // A fresh folder never depends on what others made before.
        QVERIFY2(!fresh.isEmpty(), qPrintable(error));
        // Only a foreign runtime folder sends the fresh folder to TMPDIR. A foreign "vantle" does
        // no harm, because the fresh folder is made beside it, directly in the runtime folder.
        QCOMPARE(QFileInfo(fresh).path(), owner == QLatin1String("other") ? temp.path() : runtime.path());
        QCOMPARE(QFileInfo(fresh).ownerId(), ::geteuid());
        QCOMPARE(QFileInfo(fresh).permissions() & 0x0077, QFileDevice::Permissions());
    }
};

// The binary plays four parts. Each of the three helper parts asks for its own first argument and
// an exact number of arguments, so other calls, such as those with QtTest's options, reach the
// end, where the tests run.
int main(int argc, char *argv[])
{
    // The production servers of the tests serve this process, so they run
    // its program: the server road of the library, as the executable has it.
    if (argc == 3 && qstrcmp(argv[1], "--startserver") == 0) {
        QCoreApplication app(argc, argv);
        const StartServerArguments server = parseStartServerArguments(QString::fromLocal8Bit(argv[2]));
        // Only production servers run from this binary; debug servers run from the real
        // executable. The code 2 differs from the 1 that the tests expect of a server that
        // refuses, so a wrong argument is not taken for a refusal.
        if (!server.valid || server.protocolMode != Protocol::Production) {
            return 2;
        }
        return runServerRoad(app, server.socketName, server.key, server.protocolMode, server.clientPid,
            server.clientStartTime, server.keyDescriptor);
    }
    // The user's process that swaps the two names, without end.
    if (argc == 4 && qstrcmp(argv[1], "--flip") == 0) {
        std::printf("flipping\n");
        // Standard output is a pipe here and therefore fully buffered. As the loop below does not
        // end, the line would never reach the waiting test without the flush.
        std::fflush(stdout);
        // RENAME_EXCHANGE swaps both names in one atomic step, so a server finds either the folder
        // or the link under the name it was given, and no gap between them. Nothing but system
        // calls is used, hence no application object.
        for (;;) {
            ::renameat2(AT_FDCWD, argv[2], AT_FDCWD, argv[3], RENAME_EXCHANGE);
        }
    }
    // Another process with the key: whether it gets in.
    if (argc == 4 && qstrcmp(argv[1], "--authorize") == 0) {
        QCoreApplication app(argc, argv);
        QLocalSocket socket;
        // The two results are printed apart, because the test expects a connect that works and an
        // authorization that does not; without a connection no key is sent and the second is 0.
        const bool connected = connectRaw(&socket, QString::fromLocal8Bit(argv[2]));
        std::printf("connected=%d\nauthorized=%d\n", connected ? 1 : 0,
            connected && authorize(&socket, QString::fromLocal8Bit(argv[3])) ? 1 : 0);
        return 0;
    }
    QCoreApplication app(argc, argv);
    tst_remoteserver test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_remoteserver.moc"
