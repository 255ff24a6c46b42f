#include "../network/testserver.h"
#include "toolfixture.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

// Installations run headless by a helper process started from a fixture
// installer bundle, from repositories the test makes with 7z: one a folder
// (file:), one served on 127.0.0.1.
class tst_Installation : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    TestServer m_server;
    QString m_installer;
    QString m_files;
    QString m_served;

    static QByteArray config()
    {
        return "<?xml version=\"1.0\"?>\n<Installer><Name>Product</Name><Version>1.0</Version>"
               "<Title>Product</Title><Publisher>Vantle</Publisher>"
               "<MaintenanceToolName>Tool</MaintenanceToolName></Installer>\n";
    }

    // NAME/1.0ENTRY in repository, packed from the files (relative path,
    // content), with its ".sha1" unless checksum is empty ("-": the right one).
    static bool makeArchive(const QString &repository, const QString &name, const QString &entry,
                            const QList<QPair<QString, QByteArray>> &files, const QByteArray &checksum = "-",
                            const QStringList &options = {})
    {
        QTemporaryDir source;
        for (const auto &file : files) {
            if (!ToolFixture::writeFile(source.filePath(file.first), file.second)) {
                return false;
            }
        }
        const QString archive = QStringLiteral("%1/%2/1.0%3").arg(repository, name, entry);
        QDir().mkpath(QFileInfo(archive).absolutePath());
        QFile::remove(archive);
        if (!ToolFixture::sevenZip(QStringList{QStringLiteral("a"), QStringLiteral("-bd")} + options +
                                       QStringList{archive, "."},
                                   source.path())) {
            return false;
        }
        if (checksum.isEmpty()) {
            return true;
        }
        const QByteArray sum = checksum == "-"
            ? QCryptographicHash::hash(ToolFixture::readFile(archive), QCryptographicHash::Sha1).toHex()
            : checksum;
        return ToolFixture::writeFile(archive + QStringLiteral(".sha1"), sum + "  1.0" + entry.toUtf8() + "\n");
    }

    // Updates.xml asking for checksums, and a meta archive per package:
    // (name, dependencies).
    static bool describeRepository(const QString &folder, const QList<QPair<QString, QString>> &packages)
    {
        QByteArray xml = "<Updates><ApplicationName>Product</ApplicationName><ApplicationVersion>1.0"
                         "</ApplicationVersion><Checksum>true</Checksum>";
        for (const auto &package : packages) {
            xml += "<PackageUpdate><Name>" + package.first.toUtf8() + "</Name><DisplayName>" + package.first.toUtf8()
                + "</DisplayName><Version>1.0</Version><ReleaseDate>2024-01-01</ReleaseDate><Dependencies>"
                + package.second.toUtf8() + "</Dependencies><DownloadableArchives>data.7z</DownloadableArchives>"
                  "</PackageUpdate>";
            QTemporaryDir staging;
            if (!ToolFixture::writeFile(staging.filePath(package.first + QStringLiteral("/package.xml")),
                                        "<Package/>") ||
                !ToolFixture::sevenZip({QStringLiteral("a"), QStringLiteral("-t7z"),
                                        QStringLiteral("%1/%2/1.0meta.7z").arg(folder, package.first), package.first},
                                       staging.path())) {
                return false;
            }
        }
        return ToolFixture::writeFile(folder + QStringLiteral("/Updates.xml"), xml + "</Updates>");
    }

    QString httpRepository(const QString &kind = QStringLiteral("tree")) const
    {
        return QStringLiteral("http://127.0.0.1:%1/%2").arg(m_server.port()).arg(kind);
    }

    // The actions that fetch the tree from the repositories and select the components.
    static QStringList fetchAndSelect(const QString &target, const QStringList &repositories,
                                      const QStringList &selection)
    {
        QStringList actions{QStringLiteral("set=TargetDir=") + target};
        for (const QString &repository : repositories) {
            actions << QStringLiteral("repository=") + repository;
        }
        actions << QStringLiteral("fetch");
        for (const QString &name : selection) {
            actions << QStringLiteral("select=") + name;
        }
        return actions;
    }

    QString fileRepository() const { return QUrl::fromLocalFile(m_files).toString(); }

    // Runs the helper with the actions, then reads its dump.
    QJsonObject install(const QStringList &actions, QString *output)
    {
        const QString dump = m_dir.filePath(QStringLiteral("dump.json"));
        QFile::remove(dump);
        // Nobody is there to close the error box of a failed run.
        const QStringList all = QStringList{QStringLiteral("answer=installationError=%1").arg(int(QMessageBox::Ok))}
            + actions + QStringList{QStringLiteral("dump=") + dump};
        const int code = ToolFixture::run(m_installer, all, output);
        if (code != 0) {
            output->prepend(QStringLiteral("exit code %1\n").arg(code));
            return QJsonObject();
        }
        return QJsonDocument::fromJson(ToolFixture::readFile(dump)).object();
    }

    static int boxes(const QJsonObject &dump, const QString &identifier)
    {
        return int(dump.value(QStringLiteral("boxes")).toArray().toVariantList().count(identifier));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QString error;
        m_installer = ToolFixture::buildInstaller(m_dir.filePath(QStringLiteral("installer")),
                                                  QStringLiteral(INSTALL_HELPER), config(), &error);
        QVERIFY2(!m_installer.isEmpty(), qPrintable(error));

        m_files = m_dir.filePath(QStringLiteral("files"));
        m_served = m_dir.filePath(QStringLiteral("served"));
        // Both components' archives are called "data.7z".
        QVERIFY(makeArchive(m_files, QStringLiteral("A"), QStringLiteral("data.7z"),
                            {{"a/a.txt", "file of A\n"}, {"shared/readme.txt", "from A\n"}}));
        QVERIFY(makeArchive(m_served, QStringLiteral("B"), QStringLiteral("data.7z"), {{"b/b.txt", "file of B\n"}}));
        QVERIFY(makeArchive(m_served, QStringLiteral("Bad"), QStringLiteral("data.7z"), {{"bad/b.txt", "B\n"}},
                            QByteArray(40, '0')));

        // A broken archive whose checksum matches: the packed data is
        // damaged, its headers are not, so it is recognised and fails while
        // it is extracted.
        QByteArray noise(200000, Qt::Uninitialized);
        QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
        QVERIFY(makeArchive(m_served, QStringLiteral("Corrupt"), QStringLiteral("data.7z"),
                            {{"corrupt/noise.bin", noise}}, QByteArray(), {QStringLiteral("-mx=0")}));
        const QString corrupt = m_served + QStringLiteral("/Corrupt/1.0data.7z");
        QByteArray bytes = ToolFixture::readFile(corrupt);
        for (int i = 1000; i < 2000; ++i) {
            bytes[i] = char(~bytes.at(i));
        }
        QVERIFY(ToolFixture::writeFile(corrupt, bytes));
        QVERIFY(ToolFixture::writeFile(corrupt + QStringLiteral(".sha1"),
                                       QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex()));

        // Slow enough to decode that the interrupt comes while it is
        // extracted on a busy machine too: LZMA codes every byte of random
        // data (LZMA2 and a stored archive would copy them at memory speed).
        QByteArray large(24 * 1024 * 1024, Qt::Uninitialized);
        QRandomGenerator(9).fillRange(reinterpret_cast<quint32 *>(large.data()), large.size() / 4);
        QVERIFY(makeArchive(m_files, QStringLiteral("Large"), QStringLiteral("data.7z"),
                            {{"large/one.bin", large}, {"large/two.bin", large.left(4 * 1024 * 1024)}}, "-",
                            {QStringLiteral("-m0=LZMA"), QStringLiteral("-mx=1")}));

        QVERIFY(describeRepository(m_files, {{"A", ""}, {"Large", ""}}));
        // Corrupt after A: its failure rolls back A's extraction.
        QVERIFY(describeRepository(m_served, {{"B", "A"}, {"Bad", "A"}, {"Corrupt", "A"}}));
        // The metadata's folders, where the archives are downloaded to, land here.
        qputenv("TMPDIR", QFile::encodeName(m_dir.filePath(QStringLiteral("tmp"))));
        QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("tmp"))));

        QVERIFY2(m_server.start(QStringLiteral("../network/testserver.py"), {"--root", m_served}, &error), qPrintable(error));
    }

    void installsFromFileAndHttpRepositories_data()
    {
        QTest::addColumn<QString>("action");
        QTest::newRow("runInstaller") << "install";
        QTest::newRow("run") << "run";
    }

    // Two dependent components from a folder and from http: the files, the
    // record, the maintenance tool and 100 %.
    void installsFromFileAndHttpRepositories()
    {
        QFETCH(QString, action);
        QTemporaryDir work;
        const QString target = work.filePath(QStringLiteral("target"));
        // Replaced by A's file: the user's file is kept beside it, named.
        QVERIFY(ToolFixture::writeFile(target + QStringLiteral("/shared/readme.txt"), "the user's\n"));
        QString output;
        const QJsonObject dump =
            install(fetchAndSelect(target, {fileRepository(), httpRepository()}, {"B"}) << action, &output);
        QVERIFY2(!dump.isEmpty(), qPrintable(output));
        QVERIFY2(output.contains(QLatin1String("result: true")), qPrintable(output));
        QCOMPARE(dump.value(QStringLiteral("status")).toInt(), 0);
        QCOMPARE(dump.value(QStringLiteral("percent")).toInt(), 100);
        QCOMPARE(dump.value(QStringLiteral("label")).toString(), QStringLiteral("Installation finished!"));
        QCOMPARE(ToolFixture::readFile(target + QStringLiteral("/a/a.txt")), QByteArray("file of A\n"));
        QCOMPARE(ToolFixture::readFile(target + QStringLiteral("/b/b.txt")), QByteArray("file of B\n"));
        QCOMPARE(ToolFixture::readFile(target + QStringLiteral("/shared/readme.txt")), QByteArray("from A\n"));
        QCOMPARE(QDir(target + QStringLiteral("/shared")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 (QStringList{QStringLiteral("readme.txt"), QStringLiteral("readme.txt.user-changed")}));
        QCOMPARE(ToolFixture::readFile(target + QStringLiteral("/shared/readme.txt.user-changed")),
                 QByteArray("the user's\n"));
        const QByteArray record = ToolFixture::readFile(target + QStringLiteral("/components.xml"));
        QVERIFY2(record.indexOf("<Name>A</Name>") > 0 && record.indexOf("<Name>A</Name>") < record.indexOf("<Name>B</Name>"),
                 record.constData());
        QVERIFY(QFileInfo(target + QStringLiteral("/Tool.app/Contents/MacOS/Tool")).isExecutable());
        QVERIFY(QFile::exists(target + QStringLiteral("/Tool.dat")));
        QCOMPARE(boxes(dump, QStringLiteral("installationError")), 0);
        // The served archive was checked against its ".sha1", asked for first.
        // The server's lines reach this process through its event loop.
        QTRY_VERIFY(!m_server.log().filter(QStringLiteral(" /tree/B/1.0data.7z ")).isEmpty());
        const QStringList log = m_server.log();
        const int sum = log.indexOf(QRegularExpression(QStringLiteral(".* /tree/B/1.0data.7z.sha1 .*")));
        const int archive = log.lastIndexOf(QRegularExpression(QStringLiteral(".* /tree/B/1.0data.7z .*")));
        QVERIFY2(sum >= 0 && archive > sum, qPrintable(log.join(QLatin1Char('\n'))));
    }

    void failuresRollBack_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("retryBoxes");
        QTest::addColumn<int>("errorBoxes");
        QTest::addColumn<QString>("error");
        const QString retry = QStringLiteral("answer=installationErrorWithRetry=%1");
        // Not a passing fault: one box says it, naming the file once.
        QTest::newRow("wrong checksum") << "Bad" << QStringList() << 1 << 0 << 1
                                        << "/Bad/1.0data.7z does not match the repository's checksum.";
        QTest::newRow("failing operation, cancel")
            << "Corrupt" << QStringList{retry.arg(int(QMessageBox::Cancel))} << 3 << 1 << 0 << "";
        QTest::newRow("failing operation, accepted automatically")
            << "Corrupt" << QStringList{QStringLiteral("autoaccept")} << 1 << 3 << 1 << "";
    }

    // A run that fails or is cancelled leaves the target as it found it, a
    // file that was there first included, and one that A's archive replaced
    // comes back with its bytes: the other component's files, the record and
    // the maintenance tool are gone, and no log of the run is left there.
    // Only a failure is reported in a box.
    void failuresRollBack()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, answers);
        QFETCH(int, status);
        QFETCH(int, retryBoxes);
        QFETCH(int, errorBoxes);
        QFETCH(QString, error);
        QTemporaryDir work;
        const QString target = work.filePath(QStringLiteral("target"));
        QVERIFY(ToolFixture::writeFile(target + QStringLiteral("/before.txt"), "was here first\n"));
        QVERIFY(ToolFixture::writeFile(target + QStringLiteral("/shared/readme.txt"), "the user's\n"));
        const QMap<QString, QByteArray> before = ToolFixture::snapshot(target);

        QString output;
        const QJsonObject dump = install(fetchAndSelect(target, {fileRepository(), httpRepository()}, {"A", name})
                                             + answers + QStringList{QStringLiteral("install")},
                                         &output);
        QVERIFY2(!dump.isEmpty(), qPrintable(output));
        QVERIFY2(output.contains(QLatin1String("result: false")), qPrintable(output));
        QCOMPARE(dump.value(QStringLiteral("status")).toInt(), status);
        QCOMPARE(dump.value(QStringLiteral("label")).toString(), QStringLiteral("Installation aborted!"));
        QCOMPARE(boxes(dump, QStringLiteral("installationErrorWithRetry")), retryBoxes);
        QCOMPARE(boxes(dump, QStringLiteral("installationError")), errorBoxes);
        const QString shown = dump.value(QStringLiteral("error")).toString();
        QVERIFY2(shown.contains(error), qPrintable(shown));
        QCOMPARE(dump.value(QStringLiteral("boxes")).toArray().size(), retryBoxes + errorBoxes);
        if (name == QLatin1String("Bad")) {
            QVERIFY2(shown.count(QStringLiteral("Bad/1.0data.7z")) == 1 && !shown.contains(QLatin1String("temporary")),
                     qPrintable(shown));
        }
        QCOMPARE(ToolFixture::snapshot(target), before);
    }

    void ignoredOperationIsRecorded()
    {
        QTemporaryDir work;
        const QString target = work.filePath(QStringLiteral("target"));
        QString output;
        const QJsonObject dump =
            install(fetchAndSelect(target, {fileRepository(), httpRepository()}, {"Corrupt"})
                        << QStringLiteral("answer=installationErrorWithRetry=%1").arg(int(QMessageBox::Ignore))
                        << QStringLiteral("install"),
                    &output);
        QVERIFY2(output.contains(QLatin1String("result: true")), qPrintable(output));
        QCOMPARE(boxes(dump, QStringLiteral("installationErrorWithRetry")), 1);
        QVERIFY(ToolFixture::readFile(target + QStringLiteral("/components.xml")).contains("<Name>Corrupt</Name>"));
        // The failed extraction is stored for the uninstallation to undo.
        QVERIFY(ToolFixture::readFile(target + QStringLiteral("/Tool.dat")).contains("Extract"));
    }

    void interruptions_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("repositories");
        QTest::addColumn<QString>("interrupt");
        QTest::newRow("slow download") << "B" << QStringList{fileRepository(), httpRepository(QStringLiteral("slow"))}
                                       << "interruptondownload";
        QTest::newRow("large extraction") << "Large" << QStringList{fileRepository()} << "interruptatpercent=50";
    }

    // The user's interrupt: Canceled, no box, and nothing left behind.
    void interruptions()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, repositories);
        QFETCH(QString, interrupt);
        QTemporaryDir work;
        const QString target = work.filePath(QStringLiteral("target"));
        QVERIFY(ToolFixture::writeFile(target + QStringLiteral("/before.txt"), "was here first\n"));
        const QMap<QString, QByteArray> before = ToolFixture::snapshot(target);
        QString output;
        const QJsonObject dump =
            install(fetchAndSelect(target, repositories, {name}) << interrupt << QStringLiteral("install"), &output);
        QVERIFY2(!dump.isEmpty(), qPrintable(output));
        QCOMPARE(dump.value(QStringLiteral("status")).toInt(), 3);
        QVERIFY(dump.value(QStringLiteral("boxes")).toArray().isEmpty());
        QCOMPARE(dump.value(QStringLiteral("label")).toString(), QStringLiteral("Installation aborted!"));
        QCOMPARE(ToolFixture::snapshot(target), before);
    }
};

QTEST_GUILESS_MAIN(tst_Installation)
#include "tst_installation.moc"
