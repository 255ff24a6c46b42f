#include "testsupport.h"

#include "server/qprocesswrapper.h"
#include "server/qsettingswrapper.h"
#include "server/remoteclient.h"
#include "server/remotefileengine.h"
#include "server/remoteserverconnection.h"
#include "server/targetfilesystem.h"
#include "foundation/environment.h"
#include "foundation/repository.h"
#include "operations/elevatedexecuteoperation.h"
#include "operations/journalformat.h"
#include "foundation/entryidentity.h"
#include "../support/programend.h"

#include "../support/smalldisk.h"

#include <QColor>
#include <QDir>
#include <QLocalServer>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtConcurrent>
#include <QtTest>

#include <atomic>

using namespace Vantle;
using namespace TestSupport;

namespace {

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Answers in place of the server and records the commands it gets: every key
// is right and every listing is the one given, whatever the server would find.
class FakeServer : public QThread
{
public:
    FakeServer(const QString &path, const QStringList &entries = QStringList())
        : m_path(path)
        , m_entries(entries)
    {
    }

    ~FakeServer() override
    {
        requestInterruption();
        wait();
        QFile::remove(m_path);
    }

    bool startListening()
    {
        start();
        m_ready.acquire();
        return m_listening;
    }

    QStringList commands() const
    {
        QMutexLocker locker(&m_lock);
        return m_commands;
    }

protected:
    void run() override
    {
        QLocalServer server;
        m_listening = server.listen(m_path);
        m_ready.release();
        QList<QLocalSocket *> sockets;
        while (m_listening && !isInterruptionRequested()) {
            server.waitForNewConnection(10);
            while (QLocalSocket *socket = server.nextPendingConnection()) {
                sockets.append(socket);
            }
            for (QLocalSocket *socket : qAsConst(sockets)) {
                socket->waitForReadyRead(10);
                QByteArray command;
                QByteArray data;
                while (receivePacket(socket, &command, &data)) {
                    {
                        QMutexLocker locker(&m_lock);
                        m_commands.append(QString::fromLatin1(command));
                    }
                    if (command == Protocol::Authorize) {
                        RemoteServerConnection::sendData(socket, true);
                    } else if (command == Protocol::QAbstractFileEngineEntryList) {
                        RemoteServerConnection::sendData(socket, m_entries);
                    }
                    socket->flush();
                }
            }
        }
    }

private:
    QString m_path;
    QStringList m_entries;
    QSemaphore m_ready;
    bool m_listening = false;
    mutable QMutex m_lock;
    QStringList m_commands;
};

// What a client of the unprivileged test user needs against a server of
// root's: the user's own socket folder, and an empty folder of root's
// (mode 0755) the user cannot write to.
struct UnprivilegedRun
{
    uid_t uid = 0;
    gid_t gid = 0;
    QString socket;
    QString folder;
};

bool prepareUnprivilegedRun(const QTemporaryDir &dir, UnprivilegedRun *run)
{
    if (!ensureTestUser(&run->uid, &run->gid)) {
        return false;
    }
    const QString userFolder = makeUserFolder(dir.path(), run->uid, run->gid);
    if (userFolder.isEmpty()) {
        return false;
    }
    run->socket = userFolder + QStringLiteral("/server.sock");
    run->folder = dir.filePath(QStringLiteral("root-owned"));
    return QDir().mkdir(run->folder) && ::chmod(QFile::encodeName(run->folder).constData(), 0755) == 0;
}

// The elevation helper's action run as the test user against a debug server
// of root's, which is stopped after; false when the server did not start.
bool runAsTestUser(const UnprivilegedRun &run, const QString &action, const QString &key, QByteArray *output)
{
    QProcess server;
    if (!startDebugServer(&server, run.socket, key)) {
        return false;
    }
    QProcess client;
    startAsUser(&client, run.uid, run.gid, QString::fromLocal8Bit(ELEVATION_HELPER), {action, run.socket, run.folder},
        key);
    TestSupport::waitForProgram(client, 60000, TestSupport::AtDeadline::Kill);
    *output = client.readAll();
    server.kill();
    server.waitForFinished(5000);
    return true;
}

// The processes of the process group, but those that only wait to be reaped.
QList<pid_t> groupMembers(pid_t group)
{
    QList<pid_t> members;
    const QStringList processes = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &name : processes) {
        bool isPid = false;
        const pid_t pid = pid_t(name.toInt(&isPid));
        if (isPid && ::getpgid(pid) == group && !processEnded(pid)) {
            members.append(pid);
        }
    }
    return members;
}

} // namespace

// Settings and processes served by a server started by hand in debug mode,
// a second process of the test.
class tst_servedobjects : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_path = m_dir.filePath(QStringLiteral("server.sock"));
        QVERIFY(startDebugServer(&m_server, m_path, m_key));
        RemoteClient::instance().init(m_path, m_key, Protocol::Debug, Protocol::SuperUser);
    }

    void init()
    {
        RemoteClient::instance().setActive(true);
    }

    void cleanupTestCase()
    {
        RemoteClient::instance().setActive(false);
        RemoteClient::instance().shutdown();
        m_server.kill();
        m_server.waitForFinished(5000);
    }

    void settingsAreWrittenByTheServer()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("settings.ini"));
        {
            QSettingsWrapper settings(file, QSettingsWrapper::IniFormat);
            settings.setValue(QStringLiteral("top"), 1);
            settings.beginGroup(QStringLiteral("Group"));
            QCOMPARE(settings.group(), QStringLiteral("Group"));
            settings.setValue(QStringLiteral("key"), QStringLiteral("value"));
            QVERIFY(settings.contains(QStringLiteral("key")));
            settings.endGroup();
            settings.beginWriteArray(QStringLiteral("list"), 2);
            settings.setArrayIndex(1);
            settings.setValue(QStringLiteral("item"), 7);
            settings.endArray();
            QVERIFY(settings.isConnectedToServer());
            QCOMPARE(settings.beginReadArray(QStringLiteral("list")), 2);
            settings.endArray();
            QCOMPARE(settings.value(QStringLiteral("missing"), QStringLiteral("default")).toString(),
                QStringLiteral("default"));
            QCOMPARE(settings.childGroups(), QStringList({QStringLiteral("Group"), QStringLiteral("list")}));
            QCOMPARE(settings.fileName(), file);
            QCOMPARE(settings.status(), QSettings::NoError);
            QCOMPARE(settings.format(), QSettingsWrapper::IniFormat);

            // The wrapper's own settings object never saw the values.
            RemoteClient::instance().setActive(false);
            QVERIFY(!settings.contains(QStringLiteral("top")));
            RemoteClient::instance().setActive(true);
            QCOMPARE(settings.value(QStringLiteral("top")).toInt(), 1);
        }
        // Written when the served object went away with the wrapper.
        QTRY_VERIFY(QSettings(file, QSettings::IniFormat).contains(QStringLiteral("Group/key")));
        QSettings written(file, QSettings::IniFormat);
        QCOMPARE(written.value(QStringLiteral("Group/key")).toString(), QStringLiteral("value"));
        QCOMPARE(written.value(QStringLiteral("list/2/item")).toInt(), 7);
    }

    void valuesTheProgramSendsReachTheServer_data()
    {
        QTest::addColumn<QVariant>("value");
        Repository repository(QUrl(QStringLiteral("https://example.com/repository")), true);
        repository.setUsername(QStringLiteral("user"));
        QTest::newRow("text") << QVariant(QStringLiteral("text"));
        QTest::newRow("texts") << QVariant(QStringList{QStringLiteral("a"), QString(), QStringLiteral("c")});
        QTest::newRow("number") << QVariant(42);
        QTest::newRow("bytes") << QVariant(QByteArray("\0bytes", 6));
        QTest::newRow("nothing") << QVariant();
        QTest::newRow("variables") << QVariant(QVariantHash{{QStringLiteral("TargetDir"), QStringLiteral("/opt/x")}});
        QTest::newRow("repositories") << QVariant(QVariantList{QVariant::fromValue(repository)});
        QTest::newRow("nested lists")
            << QVariant(QVariantList{QVariantList{QVariantMap{{QStringLiteral("k"), QVariantList{1, 2}}}}});
        QTest::newRow("time") << QVariant(QDateTime(QDate(2024, 2, 29), QTime(12, 30), Qt::UTC));
        QTest::newRow("colour of a settings file") << QVariant(QColor(10, 20, 30));
    }

    // The server checks every value before it reads it; the values of the
    // program (and of settings files it passes on) still get through.
    void valuesTheProgramSendsReachTheServer()
    {
        QFETCH(QVariant, value);
        QMetaType::registerEqualsComparator<Repository>();
        QTemporaryDir dir;
        QSettingsWrapper settings(dir.filePath(QStringLiteral("values.ini")), QSettingsWrapper::IniFormat);
        // The server answers a missing key with the default it was sent.
        const QVariant echoed = settings.value(QStringLiteral("missing"), value);
        QVERIFY(settings.isConnectedToServer());
        QCOMPARE(echoed, value);
    }

    void processRunsInTheServerWithSignalsInOrder()
    {
        QProcessWrapper process;
        QStringList order;
        connect(&process, &QProcessWrapper::started, this, [&order] { order << QStringLiteral("started"); });
        connect(&process, QOverload<int>::of(&QProcessWrapper::finished), this,
            [&order](int code) { order << QStringLiteral("finished %1").arg(code); });
        connect(&process, QOverload<int, QProcess::ExitStatus>::of(&QProcessWrapper::finished), this,
            [&order](int code, QProcess::ExitStatus status) {
                order << QStringLiteral("finished %1 %2").arg(code).arg(int(status));
            });

        // The parent of the program is the server, not this test.
        process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("echo $PPID; exit 3")});
        QVERIFY(process.isConnectedToServer());
        QVERIFY(process.waitForStarted(10000));
        QTRY_COMPARE(process.state(), QProcess::NotRunning);
        QCOMPARE(process.readAllStandardOutput().trimmed(), QByteArray::number(m_server.processId()));
        QCOMPARE(process.exitCode(), 3);
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QTRY_COMPARE(order,
            QStringList({QStringLiteral("started"), QStringLiteral("finished 3"), QStringLiteral("finished 3 0")}));
    }

    void settersReachTheServedProcess()
    {
        QTemporaryDir dir;
        QProcessWrapper process;
        process.setWorkingDirectory(dir.path());
        process.setEnvironment({QStringLiteral("VANTLE_SERVED=yes")});
        process.setProcessChannelMode(QProcessWrapper::MergedChannels);
        QCOMPARE(process.workingDirectory(), dir.path());
        QCOMPARE(process.environment(), QStringList({QStringLiteral("VANTLE_SERVED=yes")}));
        QCOMPARE(process.processChannelMode(), QProcessWrapper::MergedChannels);
        process.start(QStringLiteral("/bin/sh -c \"pwd; echo $VANTLE_SERVED >&2; cat\""));
        QVERIFY(process.waitForStarted(10000));
        QCOMPARE(process.write("input\n"), qint64(6));
        process.closeWriteChannel();
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.readAll(), dir.path().toUtf8() + "\nyes\ninput\n");
    }

    void waitOnWorkerRelaysOutputAndIsCancelledFromMainThread()
    {
        std::atomic<bool> sawOutput{false};
        std::atomic<bool> finishedWaiting{false};
        std::atomic<QProcessWrapper *> shared{nullptr};
        QFuture<bool> waiting = QtConcurrent::run([&] {
            QProcessWrapper process;
            QObject::connect(&process, &QProcessWrapper::readyReadStandardOutput, [&] {
                if (process.readAllStandardOutput().contains("ready")) {
                    sawOutput = true;
                }
            });
            process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("echo ready; exec sleep 60")});
            shared = &process;
            const bool ended = process.waitForFinished(-1);
            finishedWaiting = true;
            // The main thread may still be inside cancel().
            while (shared.load()) {
                QThread::msleep(10);
            }
            return ended;
        });
        QTRY_VERIFY_WITH_TIMEOUT(sawOutput.load(), 10000);
        QVERIFY(!finishedWaiting.load());
        shared.load()->cancel();
        QTRY_VERIFY_WITH_TIMEOUT(finishedWaiting.load(), 15000);
        shared = nullptr;
        waiting.waitForFinished();
        QVERIFY(waiting.result());
    }

    void startDetachedInTheServer()
    {
        qint64 pid = 0;
        QVERIFY(QProcessWrapper::startDetached(QStringLiteral("/bin/sleep"), {QStringLiteral("0")},
            QStringLiteral("/"), &pid));
        QVERIFY(pid > 0);
        pid = 0;
        QVERIFY(!QProcessWrapper::startDetached(m_dir.filePath(QStringLiteral("missing")), {}, QStringLiteral("/"), &pid));
        QCOMPARE(pid, qint64(-1));
    }

    void onlyPlainPathsGetRemoteEngines_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("remote");
        QTest::addColumn<bool>("served");
        // "%D" is a folder of root's alone; what is not root's own is this
        // process's to do, through the same engine.
        QTest::newRow("plain") << QStringLiteral("%D/x") << true << true;
        QTest::newRow("in a folder others may write") << QStringLiteral("/tmp/x") << true << false;
        QTest::newRow("relative") << QStringLiteral("x") << true << false;
        QTest::newRow("upper-case scheme, a relative path") << QStringLiteral("HTTP://x") << true << false;
        QTest::newRow("installer") << QStringLiteral("installer://component/data.7z") << false << false;
        QTest::newRow("resource") << QStringLiteral(":/metadata/x") << false << false;
        QTest::newRow("empty") << QString() << false << false;
    }

    void onlyPlainPathsGetRemoteEngines()
    {
        QFETCH(QString, path);
        QFETCH(bool, remote);
        QFETCH(bool, served);
        path.replace(QLatin1String("%D"), m_dir.path());
        RemoteFileEngineHandler handler;
        std::unique_ptr<QAbstractFileEngine> engine(handler.create(path));
        QCOMPARE(bool(engine), remote);
        if (engine) {
            auto *remoteEngine = static_cast<RemoteFileEngine *>(engine.get());
            QCOMPARE(remoteEngine->servesOwnPath(), served);
            // What the name alone tells costs the server nothing; a look at
            // the disk goes to it where it serves the path.
            remoteEngine->isRelativePath();
            remoteEngine->fileName(QAbstractFileEngine::AbsoluteName);
            QVERIFY(!remoteEngine->isConnectedToServer());
            remoteEngine->fileFlags(QAbstractFileEngine::ExistsFlag);
            QCOMPARE(remoteEngine->isConnectedToServer(), served);
        }
        RemoteClient::instance().setActive(false);
        QVERIFY(!std::unique_ptr<QAbstractFileEngine>(handler.create(path)));
    }

    void filesAreServedByTheServer()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("data"));
        RemoteFileEngineHandler handler;

        QFile file(path);
        QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(file.errorString()));
        QCOMPARE(file.write("0123456789"), qint64(10));
        QVERIFY(file.flush());
        // The server holds the file open, not this process.
        bool heldByServer = false;
        const QFileInfoList descriptors =
            QDir(QStringLiteral("/proc/%1/fd").arg(m_server.processId())).entryInfoList(QDir::Files | QDir::System);
        for (const QFileInfo &descriptor : descriptors) {
            heldByServer = heldByServer || descriptor.symLinkTarget() == path;
        }
        QVERIFY(heldByServer);
        QCOMPARE(file.handle(), -1);
        file.close();

        RemoteFileEngine engine;
        engine.setFileName(path);
        // As QFile opens it.
        QVERIFY(engine.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
        QVERIFY(engine.isConnectedToServer());
        QByteArray buffer(100, 'x');
        QCOMPARE(engine.read(buffer.data(), 100), qint64(10));
        QCOMPARE(buffer, QByteArray("0123456789") + QByteArray(90, 'x'));
        QCOMPARE(engine.read(buffer.data(), 100), qint64(0));
        QVERIFY(engine.close());

        // More than one request may carry.
        QByteArray large(3 * 1024 * 1024 + 17, '\0');
        for (int i = 0; i < large.size(); ++i) {
            large[i] = char('a' + i % 26);
        }
        large[2 * 1024 * 1024 + 5] = '\n';
        QFile big(dir.filePath(QStringLiteral("big")));
        QVERIFY(big.open(QIODevice::WriteOnly));
        QCOMPARE(big.write(large), qint64(large.size()));
        big.close();
        QVERIFY(big.open(QIODevice::ReadOnly));
        QCOMPARE(big.readLine(), large.left(2 * 1024 * 1024 + 6));
        QVERIFY(big.seek(0));
        QCOMPARE(big.readAll(), large);
        big.close();

        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder")));
        QVERIFY(QFile::rename(path, dir.filePath(QStringLiteral("folder/renamed"))));
        QCOMPARE(QDir(dir.filePath(QStringLiteral("folder"))).entryList(QDir::Files), {QStringLiteral("renamed")});
        QCOMPARE(QFileInfo(dir.filePath(QStringLiteral("folder/renamed"))).size(), qint64(10));
        QVERIFY(QFile::remove(dir.filePath(QStringLiteral("folder/renamed"))));
        QVERIFY(QDir(dir.path()).rmdir(QStringLiteral("folder")));
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("folder"))));

        // One write larger than the server takes in a packet.
        QByteArray huge(Protocol::MaxPacketLength + 1024 * 1024, 'h');
        huge[Protocol::MaxPacketLength] = 'x';
        QFile hugeFile(dir.filePath(QStringLiteral("huge")));
        QVERIFY(hugeFile.open(QIODevice::WriteOnly));
        QCOMPARE(hugeFile.write(huge), qint64(huge.size()));
        hugeFile.close();
        QVERIFY(hugeFile.open(QIODevice::ReadOnly));
        QCOMPARE(hugeFile.readAll(), huge);
        hugeFile.close();
        huge.clear();
        QVERIFY(hugeFile.remove());

        QFile missing(dir.filePath(QStringLiteral("missing/file")));
        QVERIFY(!missing.open(QIODevice::ReadOnly));
        QCOMPARE(missing.error(), QFile::OpenError);
        QVERIFY(!missing.errorString().isEmpty());
    }

    // Served writes go out without waiting for each answer: one the server
    // could not carry out (a full disk) must still fail the file, at the
    // latest at its flush or close, and leave the connection in order for
    // the next file.
    void aServedWriteThatFallsShortFailsTheFile_data()
    {
        QTest::addColumn<bool>("buffered");
        QTest::addColumn<int>("chunk");
        QTest::newRow("unbuffered, one write") << false << 3 * 1024 * 1024;
        // A buffered QFile flushes before each write larger than its
        // buffer: those flushes pass while writes are under way.
        QTest::newRow("buffered, many writes") << true << 256 * 1024;
    }

    void aServedWriteThatFallsShortFailsTheFile()
    {
        QFETCH(bool, buffered);
        QFETCH(int, chunk);
        const QString disk = m_dir.filePath(QStringLiteral("smalldisk"));
        QVERIFY(QDir().mkpath(disk));
        QString error;
        if (!SmallDisk::mount(disk, QStringLiteral("size=1m,mode=0755"), &error)) {
            QSKIP(qPrintable(QStringLiteral("A small file system cannot be mounted here (mount needs root): ") + error));
        }
        const auto unmounted = qScopeGuard([&disk] { SmallDisk::unmount(disk); });
        RemoteFileEngineHandler handler;
        QFile full(disk + QStringLiteral("/full"));
        QVERIFY2(full.open(buffered ? QIODevice::WriteOnly : QIODevice::WriteOnly | QIODevice::Unbuffered),
                 qPrintable(full.errorString()));
        // Open in the server, not here.
        QCOMPARE(full.handle(), -1);
        const QByteArray data(3 * 1024 * 1024, 'f');
        qint64 written = 0;
        bool flushed = true;
        while (written < data.size()) {
            const qint64 step = full.write(data.constData() + written, qMin(qint64(chunk), data.size() - written));
            if (step <= 0) {
                break;
            }
            written += step;
            flushed = flushed && full.flush();
        }
        flushed = flushed && written == data.size() && full.flush();
        full.close();
        QVERIFY2(written != data.size() || !flushed || full.error() != QFileDevice::NoError,
                 "writes into a full disk passed as done");
        QVERIFY(!full.errorString().isEmpty());
        QVERIFY(full.remove());

        QFile next(disk + QStringLiteral("/next"));
        const QByteArray fits(512 * 1024, 'n');
        QVERIFY2(next.open(QIODevice::WriteOnly), qPrintable(next.errorString()));
        QCOMPARE(next.write(fits), qint64(fits.size()));
        QVERIFY(next.flush());
        next.close();
        QCOMPARE(next.error(), QFileDevice::NoError);
        QCOMPARE(QFileInfo(next.fileName()).size(), qint64(fits.size()));
        QVERIFY(next.remove());
    }

    // A record appended without a sync (a journal's records of entries just
    // made) is the server's write as a synced one is: whole, after what the
    // file held, never through a link at the name nor into a missing file,
    // and a failure names its reason.
    void appendWithoutSyncAppendsInTheServer()
    {
        QTemporaryDir dir;
        const QString real = QFileInfo(dir.path()).canonicalFilePath();
        const QString journal = real + QStringLiteral("/journal");
        QVERIFY(TargetFileSystem::isServed(journal));
        QString reason;
        QVERIFY2(TargetFileSystem::appendToFile(journal, "head;", true, &reason), qPrintable(reason));
        QVERIFY2(TargetFileSystem::appendWithoutSync(journal, "one;", &reason), qPrintable(reason));
        QVERIFY2(TargetFileSystem::appendWithoutSync(journal, QByteArray(3 * 1024 * 1024, 'x'), &reason),
                 qPrintable(reason));
        QVERIFY2(TargetFileSystem::appendToFile(journal, "two;", false, &reason), qPrintable(reason));
        QFile file(journal);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("head;one;") + QByteArray(3 * 1024 * 1024, 'x') + "two;");
        file.close();

        const QString other = real + QStringLiteral("/other");
        {
            QFile written(other);
            QVERIFY(written.open(QIODevice::WriteOnly));
            QCOMPARE(written.write("other"), qint64(5));
        }
        const QString link = real + QStringLiteral("/link");
        QVERIFY(QFile::link(other, link));
        reason.clear();
        QVERIFY(!TargetFileSystem::appendWithoutSync(link, "through", &reason));
        QVERIFY(!reason.isEmpty());
        QFile kept(other);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("other"));
        reason.clear();
        QVERIFY(!TargetFileSystem::appendWithoutSync(real + QStringLiteral("/missing"), "new", &reason));
        QVERIFY(!reason.isEmpty());
        QVERIFY(!QFileInfo::exists(real + QStringLiteral("/missing")));
    }

    // Many small files in one request: each made in its folder under its
    // name, with its mode and time, a regular file there replaced whole.
    void createFilesMakesABatchInTheServer()
    {
        QTemporaryDir dir;
        const QString real = QFileInfo(dir.path()).canonicalFilePath();
        QVERIFY(QDir(real).mkdir(QStringLiteral("sub")));
        const QString existing = real + QStringLiteral("/sub/old");
        {
            QFile file(existing);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write("old"), qint64(3));
        }
        // Another name of the replaced file keeps its content.
        QCOMPARE(::link(QFile::encodeName(existing).constData(),
                     QFile::encodeName(real + QStringLiteral("/other")).constData()),
            0);
        QVERIFY(TargetFileSystem::isServed(existing));

        QVector<TargetFileSystem::NewFile> files;
        for (int i = 0; i < 40; ++i) {
            TargetFileSystem::NewFile file;
            file.folder = i % 2 ? real + QStringLiteral("/sub") : real;
            file.name = QStringLiteral("f%1").arg(i);
            file.data = QByteArray::number(i).repeated(i);
            file.mode = i % 3 ? 0644 : 0755;
            file.hasTime = true;
            file.seconds = 1000000000 + i;
            file.nanoseconds = 5000;
            files.append(file);
        }
        TargetFileSystem::NewFile replacing;
        replacing.folder = real + QStringLiteral("/sub");
        replacing.name = QStringLiteral("old");
        replacing.data = "new";
        files.append(replacing);

        auto stage = TargetFileSystem::NewFileStage::Open;
        QString reason;
        QVector<EntryIdentity> made;
        QCOMPARE(TargetFileSystem::createFiles(files, &stage, &reason, &made), files.size());
        QVERIFY2(reason.isEmpty(), qPrintable(reason));
        // The answer names each file as the server left it, the replaced
        // one as the new file that took the name.
        QCOMPARE(made.size(), files.size());
        for (int i = 0; i < files.size(); ++i) {
            const QString path = files.at(i).folder + QLatin1Char('/') + files.at(i).name;
            QCOMPARE(made.at(i), EntryIdentity::of(path));
            QCOMPARE(made.at(i).size, qint64(files.at(i).data.size()));
        }
        for (int i = 0; i < 40; ++i) {
            const QString path = files.at(i).folder + QLatin1Char('/') + files.at(i).name;
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), files.at(i).data);
            struct stat status;
            QCOMPARE(::lstat(QFile::encodeName(path).constData(), &status), 0);
            QCOMPARE(uint(status.st_mode & 07777), files.at(i).mode);
            QCOMPARE(qint64(status.st_mtim.tv_sec), files.at(i).seconds);
            QCOMPARE(qint64(status.st_mtim.tv_nsec), files.at(i).nanoseconds);
        }
        QFile replaced(existing);
        QVERIFY(replaced.open(QIODevice::ReadOnly));
        QCOMPARE(replaced.readAll(), QByteArray("new"));
        QFile other(real + QStringLiteral("/other"));
        QVERIFY(other.open(QIODevice::ReadOnly));
        QCOMPARE(other.readAll(), QByteArray("old"));
        // Nothing left beside the files.
        QCOMPARE(QDir(real + QStringLiteral("/sub")).entryList(QDir::Files).size(), 21);
    }

    // Given a run's journal, the server names each file of a batch there as
    // made (one Making record a file, by the name the run knows it by, as
    // the answer names it) before the file has its name: a kill during the
    // batch leaves no file the journal does not know. A journal it cannot
    // write fails the batch's first file, which then gets no name.
    void createFilesNamesEachFileInTheJournal_data()
    {
        QTest::addColumn<bool>("writable");
        QTest::newRow("journal written") << true;
        QTest::newRow("journal that cannot be written") << false;
    }

    void createFilesNamesEachFileInTheJournal()
    {
        QFETCH(bool, writable);
        QTemporaryDir dir;
        const QString real = QFileInfo(dir.path()).canonicalFilePath();
        QVERIFY(QDir(real).mkdir(QStringLiteral("target")));
        const QString target = real + QStringLiteral("/target");
        // A regular file at a name is replaced: named before the rename.
        QVERIFY(writeFile(target + QStringLiteral("/old"), "old"));
        const QString journal = real + QStringLiteral("/run.journal");
        const QByteArray header = JournalFormat::encodeHeader(1, "start");
        if (writable) {
            QVERIFY(writeFile(journal, header));
        } else {
            QVERIFY(QDir(real).mkdir(QStringLiteral("run.journal")));
        }
        QVERIFY(TargetFileSystem::isServed(target + QStringLiteral("/f0")));

        QVector<TargetFileSystem::NewFile> files;
        QStringList named;
        for (int i = 0; i < 5; ++i) {
            TargetFileSystem::NewFile file;
            file.folder = target;
            file.name = i < 4 ? QStringLiteral("f%1").arg(i) : QStringLiteral("old");
            file.data = QByteArray::number(i).repeated(i + 1);
            file.hasTime = true;
            file.seconds = 1000000000 + i;
            // The name the run knows the file by, through a link of its own.
            file.named = real + QStringLiteral("/through/") + file.name;
            files.append(file);
            named.append(file.named);
        }
        auto stage = TargetFileSystem::NewFileStage::Open;
        QString reason;
        QVector<EntryIdentity> made;
        const int count = TargetFileSystem::createFiles(files, &stage, &reason, &made, journal);
        if (!writable) {
            QCOMPARE(count, 0);
            QVERIFY2(reason.contains(journal), qPrintable(reason));
            QVERIFY(!QFileInfo::exists(target + QStringLiteral("/f0")));
            QCOMPARE(readFile(target + QStringLiteral("/old")), QByteArray("old"));
            QCOMPARE(QDir(target).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                QStringList{QStringLiteral("old")});
            return;
        }
        QCOMPARE(count, files.size());
        QVERIFY2(reason.isEmpty(), qPrintable(reason));
        QFile read(journal);
        QVERIFY(read.open(QIODevice::ReadOnly));
        JournalFormat::Journal journalRead;
        QCOMPARE(JournalFormat::read(&read, &journalRead, &reason), JournalFormat::ReadResult::Read);
        QStringList recorded;
        QVector<EntryIdentity> identities;
        for (const JournalFormat::Record &record : qAsConst(journalRead.records)) {
            QCOMPARE(int(record.type), int(JournalFormat::RecordType::Making));
            QCOMPARE(record.paths.size(), record.identities.size());
            recorded += record.paths;
            identities += record.identities;
        }
        // Each file as the server left it at its name, the last one named
        // there by the rename.
        QCOMPARE(recorded, named);
        QCOMPARE(identities, made);
        for (int i = 0; i < files.size(); ++i) {
            const QString path = target + QLatin1Char('/') + files.at(i).name;
            QCOMPARE(readFile(path), files.at(i).data);
            QCOMPARE(identities.at(i), EntryIdentity::of(path));
        }
        QCOMPARE(QDir(target).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).size(),
            files.size());
    }

    // The batch stops at the first file that cannot be made, tells why, and
    // writes nothing through a link: not where a folder was swapped for one
    // after the client looked, nor at a file's name; nor in a folder that a
    // user other than root may change.
    void createFilesStopsAtTheFirstFailure_data()
    {
        QTest::addColumn<QString>("failing");
        QTest::addColumn<int>("stage");
        QTest::newRow("folder swapped for a link") << QStringLiteral("swapped") << 1;
        QTest::newRow("link at the name") << QStringLiteral("linked") << 1;
        QTest::newRow("folder at the name") << QStringLiteral("folder") << 1;
        QTest::newRow("folder others may change") << QStringLiteral("open") << 1;
    }

    void createFilesStopsAtTheFirstFailure()
    {
        QFETCH(QString, failing);
        QFETCH(int, stage);
        QTemporaryDir dir;
        const QString real = QFileInfo(dir.path()).canonicalFilePath();
        const QString outside = real + QStringLiteral("/outside");
        QVERIFY(QDir(real).mkdir(QStringLiteral("outside")));
        QVERIFY(QDir(real).mkdir(QStringLiteral("target")));
        const QString target = real + QStringLiteral("/target");

        TargetFileSystem::NewFile first;
        first.folder = target;
        first.name = QStringLiteral("first");
        first.data = "1";
        TargetFileSystem::NewFile bad;
        bad.folder = target;
        bad.name = QStringLiteral("bad");
        bad.data = "2";
        TargetFileSystem::NewFile last;
        last.folder = target;
        last.name = QStringLiteral("last");
        last.data = "3";
        if (failing == QLatin1String("swapped")) {
            // The folder the client found real is a link now.
            QVERIFY(QDir(target).mkdir(QStringLiteral("sub")));
            QVERIFY(QDir(target).rmdir(QStringLiteral("sub")));
            QVERIFY(QFile::link(outside, target + QStringLiteral("/sub")));
            bad.folder = target + QStringLiteral("/sub");
        } else if (failing == QLatin1String("linked")) {
            QVERIFY(QFile::link(outside + QStringLiteral("/bad"), target + QStringLiteral("/bad")));
        } else if (failing == QLatin1String("folder")) {
            QVERIFY(QDir(target).mkdir(QStringLiteral("bad")));
        } else {
            QVERIFY(QDir(target).mkdir(QStringLiteral("open")));
            QCOMPARE(::chmod(QFile::encodeName(target + QStringLiteral("/open")).constData(), 0777), 0);
            bad.folder = target + QStringLiteral("/open");
        }
        QVERIFY(TargetFileSystem::isServed(target + QStringLiteral("/first")));

        auto reached = TargetFileSystem::NewFileStage::Write;
        QString reason;
        QVector<EntryIdentity> identities;
        QCOMPARE(TargetFileSystem::createFiles({first, bad, last}, &reached, &reason, &identities), 1);
        QCOMPARE(int(reached), stage);
        // Only what was made is named.
        QCOMPARE(identities, QVector<EntryIdentity>{EntryIdentity::of(target + QStringLiteral("/first"))});
        QVERIFY(!reason.isEmpty());
        QFile made(target + QStringLiteral("/first"));
        QVERIFY(made.open(QIODevice::ReadOnly));
        QCOMPARE(made.readAll(), QByteArray("1"));
        QVERIFY(!QFileInfo::exists(target + QStringLiteral("/last")));
        QCOMPARE(QDir(outside).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
            QStringList());
        if (failing == QLatin1String("open")) {
            QCOMPARE(QDir(bad.folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                QStringList());
        }
    }

    void formatAndScopeNeverReachTheServer()
    {
        const QString path = m_dir.filePath(QStringLiteral("recording.sock"));
        FakeServer server(path);
        QVERIFY(server.startListening());
        useServer(path, QStringLiteral("{recording-key}"));

        QTemporaryDir dir;
        QStringList sent;
        {
            QSettingsWrapper settings(dir.filePath(QStringLiteral("s.ini")), QSettingsWrapper::IniFormat);
            settings.setValue(QStringLiteral("key"), 1);
            QVERIFY(settings.isConnectedToServer());
            QCOMPARE(settings.format(), QSettingsWrapper::IniFormat);
            QCOMPARE(settings.scope(), QSettingsWrapper::UserScope);
            // Commands arrive in order: once this one is there, any before it is too.
            settings.sync();
            QTRY_VERIFY(server.commands().contains(QLatin1String(Protocol::QSettingsSync)));
            sent = server.commands().filter(QStringLiteral("QSettings::"));
        }
        useServer(m_path, m_key);
        QCOMPARE(sent, QStringList({QLatin1String(Protocol::QSettingsSetValue), QLatin1String(Protocol::QSettingsSync)}));
    }

    void emptyEntriesNeverReachAnIterator_data()
    {
        QTest::addColumn<QStringList>("served");
        QTest::addColumn<QStringList>("listed");
        QTest::newRow("among names") << QStringList{"a", "", "b", ""} << QStringList{"a", "b"};
        QTest::newRow("only empty") << QStringList{""} << QStringList{};
        QTest::newRow("no entries") << QStringList{} << QStringList{};
    }

    void emptyEntriesNeverReachAnIterator()
    {
        QFETCH(QStringList, served);
        QFETCH(QStringList, listed);
        const QString path = m_dir.filePath(QStringLiteral("listing.sock"));
        FakeServer server(path, served);
        QVERIFY(server.startListening());
        useServer(path, QStringLiteral("{listing-key}"));

        QStringList names;
        bool connected = false;
        {
            RemoteFileEngine engine;
            engine.setFileName(QStringLiteral("/listed"));
            std::unique_ptr<QAbstractFileEngine::Iterator> iterator(engine.beginEntryList(QDir::AllEntries, {}));
            connected = engine.isConnectedToServer();
            while (iterator && iterator->hasNext()) {
                iterator->next();
                names.append(iterator->currentFileName());
            }
        }
        useServer(m_path, m_key);
        QVERIFY(connected);
        QCOMPARE(names, listed);
    }

    // Only a file that its name reaches directly, and that has no other name,
    // is made private (and given to the client's user).
    void makePrivateTakesOnlyTheNamedFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("made");
        QTest::newRow("plain file") << QStringLiteral("plain") << true;
        QTest::newRow("file with a second name") << QStringLiteral("hard link") << false;
        QTest::newRow("link to a file") << QStringLiteral("symbolic link") << false;
    }

    void makePrivateTakesOnlyTheNamedFile()
    {
        QFETCH(QString, kind);
        QFETCH(bool, made);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("file"));
        {
            QFile plain(file);
            QVERIFY(plain.open(QIODevice::WriteOnly));
        }
        QVERIFY(::chmod(QFile::encodeName(file).constData(), 0644) == 0);
        QString name = file;
        if (kind == QLatin1String("hard link")) {
            QVERIFY(::link(QFile::encodeName(file).constData(),
                        QFile::encodeName(dir.filePath(QStringLiteral("second"))).constData()) == 0);
        } else if (kind == QLatin1String("symbolic link")) {
            name = dir.filePath(QStringLiteral("link"));
            QVERIFY(QFile::link(file, name));
        }

        RemoteFileEngine engine;
        engine.setFileName(name);
        QVERIFY(!engine.makePrivate());
        QVERIFY(engine.isConnectedToServer());
        QVERIFY(engine.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
        QCOMPARE(engine.makePrivate(), made);
        QVERIFY(engine.close());
        struct stat info;
        QCOMPARE(::stat(QFile::encodeName(file).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, made ? 0600u : 0644u);
    }

    // A program run through the server gets the server's environment and the
    // installation's overrides, nothing else of the client's, and an input
    // that ends: "timeout" ends a wait on an open input with 124.
    void executeGetsServersEnvironmentAndNoInput()
    {
        EnvironmentGuard clientOnly("VANTLE_CLIENT_ONLY", "leaked");
        XoUpdater::Environment::instance().setTemporaryValue(QStringLiteral("VANTLE_SERVED_OVERRIDE"),
            QStringLiteral("overridden"));
        Vantle::ElevatedExecuteOperation operation;
        operation.setArguments({QStringLiteral("/bin/sh"), QStringLiteral("-c"),
            QStringLiteral("echo \"$VANTLE_SERVED_OVERRIDE|${VANTLE_CLIENT_ONLY-unset}|$(id -u)\"; "
                           "timeout 20 cat >/dev/null")});
        QSignalSpy output(&operation, SIGNAL(outputTextChanged(QString)));
        QVERIFY2(operation.performOperation(), qPrintable(operation.errorString()));
        QStringList texts;
        for (const QList<QVariant> &arguments : qAsConst(output)) {
            texts.append(arguments.first().toString());
        }
        QCOMPARE(texts.join(QString()), QStringLiteral("overridden|unset|%1\n").arg(::geteuid()));
    }

    void programsEndWithTheirClient_data()
    {
        QTest::addColumn<QString>("client");
        QTest::addColumn<QString>("ending");
        QTest::addColumn<QString>("started");
        // started: how the shell starts its sleeper, "&" in its own process
        // group, "setsid" in a session of its own, "setsid, then ends" the
        // same, and the shell ends at once.
        const QString group = QStringLiteral("&");
        const QString session = QStringLiteral("setsid");
        const QString left = QStringLiteral("setsid, then ends");
        QTest::newRow("installer killed mid-step") << QStringLiteral("installer") << QStringLiteral("client") << group;
        QTest::newRow("server ends mid-step") << QStringLiteral("installer") << QStringLiteral("server") << group;
        QTest::newRow("client hangs up in an endless wait")
            << QStringLiteral("endless wait") << QStringLiteral("client") << group;
        QTest::newRow("server ends in an endless wait")
            << QStringLiteral("endless wait") << QStringLiteral("server") << group;
        QTest::newRow("installer killed mid-step, setsid")
            << QStringLiteral("installer") << QStringLiteral("client") << session;
        QTest::newRow("client hangs up, setsid") << QStringLiteral("endless wait") << QStringLiteral("client") << session;
        QTest::newRow("server ends, setsid") << QStringLiteral("endless wait") << QStringLiteral("server") << session;
        QTest::newRow("installer done, setsid child left")
            << QStringLiteral("installer") << QStringLiteral("done") << left;
        QTest::newRow("client hangs up, setsid child left")
            << QStringLiteral("endless wait") << QStringLiteral("client") << left;
        QTest::newRow("server ends, setsid child left") << QStringLiteral("endless wait") << QStringLiteral("server") << left;
        // The shell ends at once, leaving a sleeper without the server's
        // marker in its environment.
        const QString unmarked = QStringLiteral("env -u");
        const QString emptied = QStringLiteral("env -i");
        QTest::newRow("installer done, unmarked child left")
            << QStringLiteral("installer") << QStringLiteral("done") << unmarked;
        QTest::newRow("installer done, child with no environment left")
            << QStringLiteral("installer") << QStringLiteral("done") << emptied;
        QTest::newRow("client hangs up, unmarked child left")
            << QStringLiteral("endless wait") << QStringLiteral("client") << unmarked;
        QTest::newRow("server ends, child with no environment left")
            << QStringLiteral("endless wait") << QStringLiteral("server") << emptied;
    }

    // A served program that still runs when its client goes away, or when the
    // server ends (as when its watchdog fires), is killed with all it started,
    // and so is what it left running in a session of its own.
    void programsEndWithTheirClient()
    {
        QFETCH(QString, client);
        QFETCH(QString, ending);
        QFETCH(QString, started);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("server.sock"));
        const QString key = QStringLiteral("{programs-end-key}");
        QProcess server;
        QVERIFY(startDebugServer(&server, path, key));
        const auto stopServer = qScopeGuard([&server] {
            server.kill();
            server.waitForFinished(5000);
        });

        // The shell and the program it started, once both run.
        const QString pids = dir.filePath(QStringLiteral("pids"));
        const bool leavesEnvironment = started.startsWith(QLatin1String("env"));
        const QString start = started == QLatin1String("&") ? QStringLiteral("sleep 300 &")
            : started == QLatin1String("env -u")            ? QStringLiteral("env -u VANTLE_SERVED_BY sleep 300 &")
            : started == QLatin1String("env -i")            ? QStringLiteral("env -i /bin/sleep 300 &")
                                                            : QStringLiteral("setsid sleep 300 &");
        const QString end =
            started == QLatin1String("setsid, then ends") || leavesEnvironment ? QString() : QStringLiteral("; wait");
        const QStringList program{QStringLiteral("/bin/sh"), QStringLiteral("-c"),
            QStringLiteral("%2 echo \"$$ $!\" > '%1.new' && mv '%1.new' '%1'%3").arg(pids, start, end)};
        QProcess installer;
        QLocalSocket socket;
        if (client == QLatin1String("installer")) {
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("VANTLE_HELPER_KEY"), key);
            installer.setProcessEnvironment(environment);
            installer.setProcessChannelMode(QProcess::ForwardedChannels);
            installer.start(
                QString::fromLocal8Bit(ELEVATION_HELPER), QStringList{QStringLiteral("step"), path} + program);
        } else {
            QVERIFY(connectRaw(&socket, path));
            send(&socket, Protocol::Authorize, block(key));
            QCOMPARE(readBytes(&socket, 11).toHex(), QByteArray("070000005265706c790001"));
            send(&socket, Protocol::Create, block(QString::fromLatin1(Protocol::QProcess)));
            QByteArray start;
            QDataStream stream(&start, QIODevice::WriteOnly);
            stream.setVersion(Protocol::DataStreamVersion);
            stream << program.first() << program.mid(1) << qint32(QIODevice::ReadWrite);
            send(&socket, Protocol::QProcessStart3Arg, start);
            QByteArray endless;
            QDataStream endlessStream(&endless, QIODevice::WriteOnly);
            endlessStream.setVersion(Protocol::DataStreamVersion);
            endlessStream << qint32(-1);
            send(&socket, Protocol::QProcessWaitForFinished, endless);
        }
        const auto stopInstaller = qScopeGuard([&installer] {
            installer.kill();
            installer.waitForFinished(5000);
        });

        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(pids), 30000);
        QFile file(pids);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> numbers = file.readAll().trimmed().split(' ');
        QCOMPARE(numbers.size(), 2);
        const pid_t shell = pid_t(numbers.at(0).toInt());
        const pid_t sleeper = pid_t(numbers.at(1).toInt());
        QVERIFY(shell > 0 && sleeper > 0);
        // Whatever happens below, nothing of this test runs on.
        const auto stopProgram = qScopeGuard([shell, sleeper] {
            for (const pid_t pid : {sleeper, shell}) {
                if (!processEnded(pid)) {
                    ::kill(pid, SIGKILL);
                }
            }
        });
        // An installer that is done may already have taken its sleeper along.
        if (ending != QLatin1String("done")) {
            QVERIFY(!processEnded(sleeper));
            if (started != QLatin1String("&") && !leavesEnvironment) {
                QTRY_COMPARE_WITH_TIMEOUT(::getsid(sleeper), sleeper, 10000);
            }
        }

        if (ending == QLatin1String("server")) {
            // The end a watchdog gives it: the server deletes itself.
            QCOMPARE(::kill(pid_t(server.processId()), SIGTERM), 0);
            QVERIFY(TestSupport::waitForProgram(server, 20000).ended());
        } else if (client == QLatin1String("installer") && ending == QLatin1String("done")) {
            // The step ends with its program; the installer then ends, maybe
            // already while the test waited for the program's numbers.
            QVERIFY(TestSupport::waitForProgram(installer, 30000).ended());
            QCOMPARE(installer.exitStatus(), QProcess::NormalExit);
            QCOMPARE(installer.exitCode(), 0);
        } else if (client == QLatin1String("installer")) {
            QCOMPARE(::kill(pid_t(installer.processId()), SIGKILL), 0);
            QVERIFY(TestSupport::waitForProgram(installer, 10000).ended());
        } else {
            socket.abort();
        }
        // A program that dropped the marker ends as soon as its client does.
        QTRY_VERIFY_WITH_TIMEOUT(processEnded(sleeper) && processEnded(shell) && groupMembers(shell).isEmpty(),
            leavesEnvironment ? 5000 : 20000);
        if (ending != QLatin1String("server")) {
            QCOMPARE(server.state(), QProcess::Running);
        }
    }

    // A user without rights works in a folder of root's through a server of
    // root's.
    void unprivilegedClientWorksWithServersRights()
    {
        if (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty()) {
            QSKIP("Needs root and setpriv to run a client as an unprivileged user.");
        }
        QTemporaryDir dir;
        UnprivilegedRun run;
        QVERIFY(prepareUnprivilegedRun(dir, &run));
        const QString &folder = run.folder;

        QByteArray output;
        QVERIFY(runAsTestUser(run, QStringLiteral("files"), QStringLiteral("{unprivileged-client-key}"), &output));
        QVERIFY2(output.contains("written=1\nread=0123456789\nlist=made\nrenamed=1\nlist=renamed\nremoved=1\nsettings=1\nuid=0\n"),
            output.constData());
        QCOMPARE(QDir(folder).entryList(QDir::Files), {QStringLiteral("settings.ini")});
        // Read back by another process; the server wrote it as root.
        const QString ini = QDir(folder).filePath(QStringLiteral("settings.ini"));
        QCOMPARE(QSettings(ini, QSettings::IniFormat).value(QStringLiteral("Section/key")).toString(),
            QStringLiteral("served"));
        QCOMPARE(QFileInfo(ini).ownerId(), 0u);
    }

    // A folder that does not exist yet, followed by "..", leads the kernel
    // out of root's folder once the server made it: the way is judged as
    // not root's own, and the user's own process makes nothing in a home it
    // may not enter.
    void servedMkpathNeverClimbsOutOfAMissingFolder()
    {
        if (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty()) {
            QSKIP("Needs root and setpriv to run a client as an unprivileged user.");
        }
        QTemporaryDir dir;
        UnprivilegedRun run;
        QVERIFY(prepareUnprivilegedRun(dir, &run));
        // Another user's private home, beside the folder of root's.
        const QString home = dir.filePath(QStringLiteral("otherhome"));
        QVERIFY(QDir().mkdir(home));
        QCOMPARE(::chown(QFile::encodeName(home).constData(), 65534, 65534), 0);
        QCOMPARE(::chmod(QFile::encodeName(home).constData(), 0700), 0);
        const QString path = run.folder + QStringLiteral("/missing/../../otherhome/x");

        QByteArray output;
        run.folder = path;
        QVERIFY(runAsTestUser(run, QStringLiteral("mkpath"), QStringLiteral("{mkpath-key}"), &output));
        QVERIFY2(output.contains("active=1\nmade=0\n"), output.constData());
        QCOMPARE(QDir(home).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
            QStringList());
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("root-owned/missing"))));
    }

    // An atomic save by a user without rights lands in a folder of root's
    // through the server: the temporary file, its permissions and the rename
    // all go through the server's engine.
    void unprivilegedAtomicSaveGoesThroughTheServer()
    {
        if (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty()) {
            QSKIP("Needs root and setpriv to run a client as an unprivileged user.");
        }
        QTemporaryDir dir;
        UnprivilegedRun run;
        QVERIFY(prepareUnprivilegedRun(dir, &run));
        const QString &folder = run.folder;
        const QString existing = QDir(folder).filePath(QStringLiteral("components.xml"));
        {
            QFile file(existing);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write("old"), qint64(3));
        }
        QCOMPARE(::chmod(QFile::encodeName(existing).constData(), 0640), 0);

        QByteArray output;
        QVERIFY(runAsTestUser(run, QStringLiteral("save"), QStringLiteral("{unprivileged-save-key}"), &output));
        QVERIFY2(output.contains("components.xml=1\nnew.xml=1\n"), output.constData());

        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
            (QStringList{QStringLiteral("components.xml"), QStringLiteral("new.xml")}));
        for (const QString &name : {QStringLiteral("components.xml"), QStringLiteral("new.xml")}) {
            const QString path = QDir(folder).filePath(name);
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), name.toUtf8() + " saved");
            struct stat info;
            QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
            QCOMPARE(info.st_uid, uid_t(0));
            if (name == QLatin1String("components.xml")) {
                QCOMPARE(info.st_mode & 07777, mode_t(0640));
            }
        }
    }

private:
    // Points the active client at another debug server.
    static void useServer(const QString &path, const QString &key)
    {
        RemoteClient &client = RemoteClient::instance();
        client.setActive(false);
        client.shutdown();
        client.init(path, key, Protocol::Debug, Protocol::SuperUser);
        client.setActive(true);
    }

    QTemporaryDir m_dir;
    QProcess m_server;
    QString m_path;
    const QString m_key = QStringLiteral("{served-objects-key}");
};

QTEST_GUILESS_MAIN(tst_servedobjects)

#include "tst_servedobjects.moc"
