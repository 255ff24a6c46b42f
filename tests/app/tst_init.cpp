#include "app/init.h"
#include "archive/lib7z_facade.h"
#include "foundation/logging.h"
#include "network/filedownloader.h"
#include "network/filedownloaderfactory.h"
#include "operations/updateoperationfactory.h"
#include "../support/programend.h"

#include <QProcess>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// The names the table holds after start-up: the factory's own file
// operations, then those start-up adds, in its order, with the class of
// those that are QObjects first (empty for the others).
QList<QPair<QString, QString>> expectedOperations()
{
    return {{"Copy", ""},
            {"Move", ""},
            {"Delete", ""},
            {"Mkdir", ""},
            {"Rmdir", ""},
            {"AppendFile", ""},
            {"PrependFile", ""},
            {"CreateShortcut", ""},
            {"CreateDesktopEntry", ""},
            {"CreateLocalRepository", "Vantle::CreateLocalRepositoryOperation"},
            {"Extract", "Vantle::ExtractArchiveOperation"},
            {"GlobalConfig", ""},
            {"EnvironmentVariable", ""},
            {"RegisterFileType", "Vantle::RegisterFileTypeOperation"},
            {"SelfRestart", ""},
            {"InstallIcons", "Vantle::InstallIconsOperation"},
            {"Execute", "Vantle::ElevatedExecuteOperation"},
            {"FakeStopProcessForUpdate", "Vantle::FakeStopProcessForUpdateOperation"},
            {"CreateLink", ""},
            {"SimpleMoveFile", "Vantle::SimpleMoveFileOperation"},
            {"CopyDirectory", "Vantle::CopyDirectoryOperation"},
            {"Replace", ""},
            {"LineReplace", ""},
            {"MinimumProgress", "Vantle::MinimumProgressOperation"},
            {"License", ""},
            {"ConsumeOutput", ""},
            {"Settings", ""},
            {"QtPatch", ""},
            {"ReplaceInstallNames", ""}};
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size() && file.flush();
}

} // namespace

class tst_Init : public QObject
{
    Q_OBJECT

private:
    // What init_helper prints with the plug-in at plugin, given an archive the
    // 7z command made; its standard error goes to log.
    static QString runHelper(const QTemporaryDir &dir, const QString &plugin, QByteArray *log = nullptr)
    {
        const QString made = makeArchive(dir);
        if (!made.isEmpty()) {
            return made;
        }
        QProcess helper;
        helper.start(QStringLiteral(INIT_HELPER), {plugin, dir.filePath(QStringLiteral("good.7z")),
                                                    dir.filePath(QStringLiteral("in")),
                                                    dir.filePath(QStringLiteral("new.7z"))});
        if (!TestSupport::waitForProgram(helper, 60000).succeeded()) {
            return QStringLiteral("<helper failed>");
        }
        if (log) {
            *log = helper.readAllStandardError();
        }
        return QString::fromLocal8Bit(helper.readAllStandardOutput());
    }

    // Has the 7z command pack dir's "in" folder (one file) into good.7z; empty when done, else what failed.
    static QString makeArchive(const QTemporaryDir &dir)
    {
        if (!writeFile(dir.filePath(QStringLiteral("in/a.txt")), "a")) {
            return QStringLiteral("<no source>");
        }
        QProcess sevenZip;
        sevenZip.start(QStringLiteral("7z"), {QStringLiteral("a"), QStringLiteral("-bd"),
                                               dir.filePath(QStringLiteral("good.7z")),
                                               dir.filePath(QStringLiteral("in"))});
        if (!TestSupport::waitForProgram(sevenZip, 60000).succeeded()) {
            return QStringLiteral("<7z failed>");
        }
        return QString();
    }

private slots:
    void initTestCase()
    {
        // Twice, as a second call must change nothing; the test keeps its own
        // message handler between the calls.
        const QtMessageHandler testHandler = qInstallMessageHandler(nullptr);
        Vantle::init();
        QVERIFY(qInstallMessageHandler(nullptr) == &::messageHandler);
        Vantle::init();
        QVERIFY(qInstallMessageHandler(testHandler) == &::messageHandler);
    }

    void operationTable_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("className");
        for (const auto &entry : expectedOperations()) {
            QTest::newRow(qPrintable(entry.first)) << entry.first << entry.second;
        }
    }

    // Each name creates an operation that carries it; the QObject-first ones
    // are found through the operation base with their class name.
    void operationTable()
    {
        QFETCH(QString, name);
        QFETCH(QString, className);
        std::unique_ptr<XoUpdater::UpdateOperation> operation(
            XoUpdater::UpdateOperationFactory::instance().createInstance(name));
        QVERIFY(operation);
        QCOMPARE(operation->name(), name);
        QObject *object = dynamic_cast<QObject *>(operation.get());
        if (className.isEmpty()) {
            return;
        }
        QVERIFY(object);
        QCOMPARE(QString::fromLatin1(object->metaObject()->className()), className);
        QCOMPARE(object->qt_metacast("Operation"), static_cast<void *>(operation.get()));
    }

    void tableHoldsNothingElse()
    {
        QStringList names = XoUpdater::UpdateOperationFactory::instance().products();
        QStringList expected;
        for (const auto &entry : expectedOperations()) {
            expected << entry.first;
        }
        names.sort();
        expected.sort();
        QCOMPARE(names, expected);
        for (const QString other : {"copy", "EXTRACT", "createlocalrepository", "NoSuchOperation", ""}) {
            std::unique_ptr<XoUpdater::UpdateOperation> operation(
                XoUpdater::UpdateOperationFactory::instance().createInstance(other));
            QVERIFY2(!operation, qPrintable(other));
        }
    }

    void resourceTreesAreRegistered()
    {
        QFile list(QStringLiteral(":/files-to-patch-linux-qt5"));
        QVERIFY(list.open(QIODevice::ReadOnly));
        QVERIFY(list.readAll().startsWith("bin/qmake\n"));
        QVERIFY(QFile::exists(QStringLiteral(":/installer.png")));
    }

    void newDownloadersFollowRedirects()
    {
        QVERIFY(XoUpdater::FileDownloaderFactory::followRedirects());
        std::unique_ptr<XoUpdater::FileDownloader> downloader(
            XoUpdater::FileDownloaderFactory::instance().create(QStringLiteral("http")));
        QVERIFY(downloader);
        QVERIFY(downloader->followRedirects());
    }

    void archivesWorkAfterStartUp()
    {
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath(QStringLiteral("in/a.txt")), "a"));
        QFile archive(dir.filePath(QStringLiteral("a.7z")));
        QVERIFY(archive.open(QIODevice::WriteOnly));
        Lib7z::createArchive(&archive, {dir.filePath(QStringLiteral("in"))});
        archive.close();
        QVERIFY(archive.open(QIODevice::ReadOnly));
        QCOMPARE(Lib7z::listArchive(&archive).size(), 2);
    }

    // A plug-in that cannot be loaded does not stop the start-up; every
    // archive call then fails with the same text, and the table is complete.
    void missingPluginFailsEveryArchiveCall_data()
    {
        QTest::addColumn<QString>("plugin");
        QTest::newRow("missing file") << "/nonexistent/7z.so";
        QTest::newRow("no library") << "/etc/hostname";
    }

    void missingPluginFailsEveryArchiveCall()
    {
        QFETCH(QString, plugin);
        QTemporaryDir dir;
        QByteArray log;
        QCOMPARE(runHelper(dir, plugin, &log), QStringLiteral("extract: Could not load codecs\nlist: Could not load codecs\n"
                                                              "create: Could not load codecs\noperations: 29\n"));
        QCOMPARE(QFileInfo(dir.filePath(QStringLiteral("new.7z"))).size(), 0);
        // The reason is logged once, however many calls fail.
        QCOMPARE(log.count("cannot be used"), 1);
    }

    // The start-up maps neither the 7-Zip plug-in nor the TLS libraries: a
    // start that shows its first page only would pay for loading them. They
    // come with the first call that needs them, and work then.
    void startUpLeavesPluginAndTlsUnloaded()
    {
        QTemporaryDir dir;
        QCOMPARE(makeArchive(dir), QString());
        QProcess helper;
        helper.start(QStringLiteral(INIT_HELPER),
                     {QStringLiteral("--mapped"), dir.filePath(QStringLiteral("good.7z"))});
        QVERIFY(TestSupport::waitForProgram(helper, 60000).ended());
        QCOMPARE(helper.exitCode(), 0);
        const bool tls = QSslSocket::supportsSsl();
        const QString expected = QStringLiteral("start: none\nschemes: %1\nlist: ok\narchive: plug-in%2\nhttps %3\n")
                                     .arg(tls ? QStringLiteral("TLS") : QStringLiteral("none"),
                                          tls ? QStringLiteral(" TLS") : QString(),
                                          tls ? QStringLiteral("yes") : QStringLiteral("no"));
        QCOMPARE(QString::fromLocal8Bit(helper.readAllStandardOutput()), expected);
    }

    void presentPluginWorksInAFreshProcess()
    {
        QTemporaryDir dir;
        QCOMPARE(runHelper(dir, QStringLiteral("/usr/lib/p7zip/7z.so")),
                 QStringLiteral("extract: ok\nlist: ok\ncreate: ok\noperations: 29\n"));
    }
};

QTEST_GUILESS_MAIN(tst_Init)
#include "tst_init.moc"
