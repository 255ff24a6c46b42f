#include "../network/testserver.h"
#include "toolfixture.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QTemporaryDir>
#include <QtTest>

// An update run from start to end: a real installation from a repository
// served on 127.0.0.1, a newer version of one component put into the
// repository, the written maintenance tool started as the updater, and the
// rewritten tool started once more to remove it all. Every run is a process
// of its own, reading what the one before left on disk.
class tst_UpdateRun : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    TestServer m_server;
    QString m_served;

    QString target(const QString &name = QString()) const
    {
        const QString folder = m_dir.filePath(QStringLiteral("target"));
        return name.isEmpty() ? folder : folder + QLatin1Char('/') + name;
    }

    static bool sevenZip(const QStringList &arguments, const QString &folder)
    {
        QProcess process;
        process.setWorkingDirectory(folder);
        process.start(QStringLiteral("7z"), QStringList{QStringLiteral("a"), QStringLiteral("-bd")} + arguments);
        return process.waitForFinished(120000) && process.exitCode() == 0;
    }

    struct Package
    {
        QString name;
        QString version;
        QList<QPair<QString, QByteArray>> files;
    };

    // The served repository holding exactly these packages: each one's data
    // archive with its ".sha1", its meta archive and its entry in Updates.xml.
    bool serve(const QList<Package> &packages)
    {
        QDir(m_served).removeRecursively();
        QByteArray xml = "<Updates><ApplicationName>Product</ApplicationName><ApplicationVersion>1.0"
                         "</ApplicationVersion><Checksum>true</Checksum>";
        for (const Package &package : packages) {
            const QString folder = m_served + QLatin1Char('/') + package.name;
            const QString archive = folder + QLatin1Char('/') + package.version + QStringLiteral("data.7z");
            QTemporaryDir source;
            QTemporaryDir staging;
            for (const auto &file : package.files) {
                if (!ToolFixture::writeFile(source.filePath(file.first), file.second)) {
                    return false;
                }
            }
            if (!ToolFixture::writeFile(staging.filePath(package.name + QStringLiteral("/package.xml")), "<Package/>")
                || !QDir().mkpath(folder) || !sevenZip({archive, QStringLiteral(".")}, source.path())
                || !sevenZip({QStringLiteral("-t7z"), folder + QLatin1Char('/') + package.version
                                  + QStringLiteral("meta.7z"), package.name},
                             staging.path())
                || !ToolFixture::writeFile(archive + QStringLiteral(".sha1"),
                                           QCryptographicHash::hash(ToolFixture::readFile(archive),
                                                                    QCryptographicHash::Sha1)
                                               .toHex())) {
                return false;
            }
            xml += "<PackageUpdate><Name>" + package.name.toUtf8() + "</Name><DisplayName>" + package.name.toUtf8()
                + "</DisplayName><Version>" + package.version.toUtf8()
                + "</Version><ReleaseDate>2024-01-01</ReleaseDate>"
                  "<DownloadableArchives>data.7z</DownloadableArchives></PackageUpdate>";
        }
        return ToolFixture::writeFile(m_served + QStringLiteral("/Updates.xml"), xml + "</Updates>");
    }

    QString repository() const { return QStringLiteral("repository=http://127.0.0.1:%1/tree").arg(m_server.port()); }

    // Name and version of every package in the installed-components record.
    QStringList recorded() const
    {
        const QByteArray xml = ToolFixture::readFile(target(QStringLiteral("components.xml")));
        QStringList packages;
        QRegularExpression entry(QStringLiteral("<Name>([^<]*)</Name>.*?<Version>([^<]*)</Version>"),
                                 QRegularExpression::DotMatchesEverythingOption);
        QRegularExpressionMatchIterator it = entry.globalMatch(QString::fromUtf8(xml));
        while (it.hasNext()) {
            const QRegularExpressionMatch match = it.next();
            packages.append(match.captured(1) + QLatin1Char(' ') + match.captured(2));
        }
        packages.sort();
        return packages;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_served = m_dir.filePath(QStringLiteral("served"));
        QVERIFY(QDir().mkpath(m_served));
        qputenv("TMPDIR", QFile::encodeName(m_dir.filePath(QStringLiteral("tmp"))));
        QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("tmp"))));
        QString error;
        QVERIFY2(m_server.start(QStringLiteral("../network/testserver.py"), {"--root", m_served}, &error),
                 qPrintable(error));
    }

    // A goes from 1.0 to 2.0: its file only the old version has is gone, its
    // new files are there with the new contents, B is left alone, the record
    // says so, and the rewritten tool holds B's and A's new operations only,
    // so that removing everything afterwards leaves the target as it was.
    void updateReplacesOneComponent()
    {
        const QByteArray config = "<?xml version=\"1.0\"?>\n<Installer><Name>Product</Name><Version>1.0</Version>"
                                  "<Title>Product</Title><Publisher>Vantle</Publisher>"
                                  "<MaintenanceToolName>Tool</MaintenanceToolName>"
                                  "<RemoveTargetDir>false</RemoveTargetDir></Installer>\n";
        QString error;
        const QString installer = ToolFixture::buildInstaller(m_dir.filePath(QStringLiteral("installer")),
                                                              QStringLiteral(TOOL_HELPER), config, &error);
        QVERIFY2(!installer.isEmpty(), qPrintable(error));

        const Package b{QStringLiteral("B"), QStringLiteral("1.0"), {{"b/b.txt", "file of B\n"}}};
        QVERIFY(serve({{QStringLiteral("A"),
                        QStringLiteral("1.0"),
                        {{"a/keep.txt", "A one\n"}, {"a/old.txt", "moved in the next version\n"}}},
                       b}));
        QVERIFY(ToolFixture::writeFile(target(QStringLiteral("before.txt")), "was here first\n"));
        const QMap<QString, QByteArray> before = ToolFixture::snapshot(target());

        QString output;
        QCOMPARE(ToolFixture::run(installer,
                                  {QStringLiteral("data"), QStringLiteral("set=TargetDir=") + target(), repository(),
                                   QStringLiteral("fetch"), QStringLiteral("select=A"), QStringLiteral("select=B"),
                                   QStringLiteral("install")},
                                  &output),
                 0);
        QVERIFY2(output.contains(QLatin1String("install: true")), qPrintable(output));
        QCOMPARE(ToolFixture::readFile(target(QStringLiteral("a/old.txt"))), QByteArray("moved in the next version\n"));
        QCOMPARE(recorded(), (QStringList{"A 1.0", "B 1.0"}));
        const QByteArray bBefore = ToolFixture::readFile(target(QStringLiteral("b/b.txt")));
        // Any rewrite, rename or new copy moves the change time.
        const QDateTime bTime = QFileInfo(target(QStringLiteral("b/b.txt"))).metadataChangeTime();
        const QString tool = target(QStringLiteral("Tool.app/Contents/MacOS/Tool"));
        QVERIFY(QFileInfo(tool).isExecutable());

        QVERIFY(serve({{QStringLiteral("A"),
                        QStringLiteral("2.0"),
                        {{"a/keep.txt", "A two\n"}, {"a/renamed.txt", "moved in the next version\n"}}},
                       b}));
        QCOMPARE(ToolFixture::run(tool,
                                  {QStringLiteral("updater"), repository(), QStringLiteral("fetch"),
                                   QStringLiteral("select=A"), QStringLiteral("update"), QStringLiteral("writetool")},
                                  &output),
                 0);
        QVERIFY2(output.contains(QLatin1String("update: true")), qPrintable(output));
        QVERIFY2(!QFileInfo::exists(target(QStringLiteral("a/old.txt"))), qPrintable(output));
        QVERIFY2(ToolFixture::readFile(target(QStringLiteral("a/keep.txt"))) == "A two\n", qPrintable(output));
        QCOMPARE(ToolFixture::readFile(target(QStringLiteral("a/renamed.txt"))),
                 QByteArray("moved in the next version\n"));
        QCOMPARE(ToolFixture::readFile(target(QStringLiteral("b/b.txt"))), bBefore);
        QCOMPARE(QFileInfo(target(QStringLiteral("b/b.txt"))).metadataChangeTime(), bTime);
        QCOMPARE(recorded(), (QStringList{"A 2.0", "B 1.0"}));
        QCOMPARE(ToolFixture::readFile(target(QStringLiteral("before.txt"))), QByteArray("was here first\n"));

        QCOMPARE(ToolFixture::run(tool, {QStringLiteral("data"), QStringLiteral("uninstall")}, &output), 0);
        QVERIFY2(output.contains(QLatin1String("run: true")), qPrintable(output));
        QVERIFY2(!output.contains(QLatin1String("Corrupt_Installation_Error")), qPrintable(output));
        // The rewritten data file holds A's new operations, not its old ones.
        QVERIFY2(output.contains(QLatin1String("installer://A/2.0data.7z")), qPrintable(output));
        QVERIFY2(output.contains(QLatin1String("installer://B/1.0data.7z")), qPrintable(output));
        QVERIFY2(!output.contains(QLatin1String("installer://A/1.0data.7z")), qPrintable(output));
        // Whatever the tool removed, it removed A 2.0's files and B's: an
        // operation of A 1.0 left in the data file would not have.
        const QMap<QString, QByteArray> after = ToolFixture::snapshot(target());
        for (auto it = before.cbegin(); it != before.cend(); ++it) {
            QCOMPARE(after.value(it.key()), it.value());
        }
        for (const QString &gone : {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("Tool.app"),
                                    QStringLiteral("components.xml")}) {
            QVERIFY2(!QFileInfo::exists(target(gone)), qPrintable(gone + QLatin1Char('\n') + output));
        }
    }
};

QTEST_GUILESS_MAIN(tst_UpdateRun)
#include "tst_updaterun.moc"
