#include "core/packagemanagercore.h"
#include "core/packagemanagercore_p.h"
#include "data/binarycontent.h"
#include "data/fileio.h"
#include "data/resourcecollectionmanager.h"
#include "operations/updateoperation.h"
#include "operations/updateoperationfactory.h"

#include "../foundation/messagecapture.h"
#include "toolfixture.h"

#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <memory>

using Vantle::PackageManagerCore;

namespace {

QByteArray int64s(const QList<qint64> &values)
{
    QByteArray bytes;
    for (qint64 value : values) {
        for (int i = 0; i < 8; ++i) {
            bytes.append(char((quint64(value) >> (8 * i)) & 0xff));
        }
    }
    return bytes;
}

const qint64 dataCookie = qint64(Vantle::DataFileCookie);
const qint64 installerCookie = qint64(Vantle::InstallerCookie);

} // namespace

class tst_MaintenanceToolWriter : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;

    QString path(const QString &name) const { return m_dir->filePath(name); }
    QString target(const QString &name = QString()) const
    {
        return name.isEmpty() ? path(QStringLiteral("target")) : path(QStringLiteral("target/") + name);
    }
    QString tool() const { return target(QStringLiteral("Written.app/Contents/MacOS/Written")); }

    // The data block written by the core's writer into a fresh file, ended by
    // the data file's cookie.
    QByteArray writeBlock(PackageManagerCore &core, QFile *input, const QList<XoUpdater::UpdateOperation *> &ops,
                          const Vantle::BinaryLayout &layout)
    {
        QFile out(path(QStringLiteral("block.dat")));
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            return QByteArray();
        }
        core.d_func()->writeMaintenanceToolBinaryData(&out, input, ops, layout);
        Vantle::appendInt64(&out, dataCookie);
        out.close();
        return ToolFixture::readFile(out.fileName());
    }

    // An installation into DIR/target by the fixture's installer, with two
    // recorded operations of two components, that ends as a success.
    void install(const QByteArray &extraConfig = QByteArray())
    {
        const QByteArray config = "<Installer><Name>Writer App</Name><Version>1.0</Version><TargetDir>" +
                                  target().toUtf8() + "</TargetDir><MaintenanceToolName>Written</MaintenanceToolName>" +
                                  extraConfig + "</Installer>";
        QString error;
        const QString installer =
            ToolFixture::buildInstaller(m_dir->path(), QStringLiteral(TOOL_HELPER), config, &error);
        QVERIFY2(!installer.isEmpty(), qPrintable(error));
        QString output;
        QCOMPARE(ToolFixture::run(installer,
                                  {QStringLiteral("data"), QStringLiteral("record=Mkdir:") + target("b") + ":B",
                                   QStringLiteral("record=Mkdir:") + target("a") + ":A", QStringLiteral("installtool"),
                                   QStringLiteral("success")},
                                  &output),
                 0);
        QVERIFY2(QFileInfo::exists(tool()), qPrintable(output));
    }

    QJsonObject runTool(const QStringList &arguments, QString *output, int expectedExit = 0)
    {
        const QString dump = path(QStringLiteral("dump.json"));
        QFile::remove(dump);
        const int exit = ToolFixture::run(tool(), arguments + QStringList{QStringLiteral("dump=") + dump}, output);
        if (exit != expectedExit) {
            qWarning().noquote() << *output;
            return QJsonObject();
        }
        return QJsonDocument::fromJson(ToolFixture::readFile(dump)).object();
    }

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }

    void emptyBlockIsTheTrailerAlone()
    {
        PackageManagerCore core;
        QFile input(path(QStringLiteral("input")));
        const QByteArray block = writeBlock(core, &input, {}, Vantle::BinaryLayout());
        QCOMPARE(block.size(), 104);
        QCOMPARE(block, int64s({0, 0, 0, 0, 0, 24, 16, 0, 16, 0, 104, Vantle::UninstallerMarker, dataCookie}));
    }

    void passwordsStayOutOfTheData_data()
    {
        QTest::addColumn<QByteArray>("repository");
        QTest::addColumn<QByteArray>("filler");
        QTest::addColumn<QByteArray>("declaration");
        const QByteArray declaration = "<?xml version=\"1.0\"?>\n";
        const QByteArray elements = "<Url>http://127.0.0.1/repo</Url><Username>reader</Username>"
                                    "<Password>pw-Zq81xK</Password>";
        const QByteArray inUrl = "<Url>http://reader:pw-Zq81xK@127.0.0.1/repo</Url>";
        // A long configuration is stored compressed, a short one as it is.
        const QByteArray filler = "<!-- " + QByteArray("padding ").repeated(512) + "-->";
        QTest::newRow("elements") << elements << QByteArray() << declaration;
        QTest::newRow("elements, compressed") << elements << filler << declaration;
        QTest::newRow("elements, no declaration") << elements << QByteArray() << QByteArray();
        QTest::newRow("in the url") << inUrl << QByteArray() << declaration;
        QTest::newRow("in the url, compressed") << inUrl << filler << declaration;
    }

    // Asked to, the writer takes the passwords out of the configuration it
    // copies: the data holds none, compressed or not, and the rest of the
    // configuration is as it was.
    void passwordsStayOutOfTheData()
    {
        QFETCH(QByteArray, repository);
        QFETCH(QByteArray, filler);
        QFETCH(QByteArray, declaration);
        const QByteArray config = declaration + "<Installer><Name>Writer App</Name>" + filler
            + "<RemoteRepositories><Repository>" + repository
            + "<Enabled>1</Enabled></Repository></RemoteRepositories></Installer>\n";
        const QString rcc = path(QStringLiteral("meta/config.rcc"));
        QVERIFY(QDir().mkpath(path(QStringLiteral("meta"))));
        QString error;
        QVERIFY2(ToolFixture::compileResource(rcc, QStringLiteral("installer-config/config.xml"), config, &error),
                 qPrintable(error));
        // The password is there to be found in the tree when it is not compressed.
        QCOMPARE(ToolFixture::readFile(rcc).contains("pw-Zq81xK"), filler.isEmpty());
        QFile input(rcc);
        QVERIFY(input.open(QIODevice::ReadOnly));
        Vantle::BinaryLayout layout;
        layout.metaSegments.append(Range<qint64>::fromStartAndLength(0, input.size()));

        PackageManagerCore core;
        QFile out(path(QStringLiteral("block.dat")));
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        bool passwordsLeft = false;
        core.d_func()->writeMaintenanceToolBinaryData(&out, &input, {}, layout, &passwordsLeft);
        out.close();
        QVERIFY(!passwordsLeft);
        const QByteArray block = ToolFixture::readFile(out.fileName());
        QVERIFY(!block.contains("pw-Zq81xK"));

        const QString root = QStringLiteral("/written");
        QVERIFY(QResource::registerResource(reinterpret_cast<const uchar *>(block.constData()), root));
        const QByteArray written = ToolFixture::readFile(QStringLiteral(":/written/installer-config/config.xml"));
        QVERIFY(QResource::unregisterResource(reinterpret_cast<const uchar *>(block.constData()), root));
        QVERIFY2(!written.contains("pw-Zq81xK") && written.contains("<Name>Writer App</Name>")
                     && written.contains("reader") && written.contains("127.0.0.1/repo</Url>")
                     && written.contains("<Enabled>1</Enabled>") && written.contains(filler.mid(5, 40)),
                 written.constData());
        QXmlStreamReader reader(written);
        while (!reader.atEnd()) {
            reader.readNext();
        }
        QVERIFY2(!reader.hasError(), qPrintable(reader.errorString()));
    }

    void defaultResourceReplacement_data()
    {
        QTest::addColumn<bool>("asLink");
        QTest::newRow("regular file") << false;
        QTest::newRow("symbolic link") << true;
    }

    // The replacement takes the first meta resource's place and is deleted;
    // a link is never followed or deleted, and every resource is copied.
    void defaultResourceReplacement()
    {
        QFETCH(bool, asLink);
        const QByteArray segments = "11112222233333";
        QVERIFY(ToolFixture::writeFile(path(QStringLiteral("input")), "xx" + segments + "yy"));
        QVERIFY(ToolFixture::writeFile(path(QStringLiteral("replacement.real")), "0123456789"));
        const QString replacement = path(QStringLiteral("replacement"));
        if (asLink) {
            QVERIFY(QFile::link(path(QStringLiteral("replacement.real")), replacement));
        } else {
            QVERIFY(QFile::rename(path(QStringLiteral("replacement.real")), replacement));
        }

        Vantle::BinaryLayout layout;
        layout.metaSegments = {Range<qint64>::fromStartAndLength(2, 4), Range<qint64>::fromStartAndLength(6, 5),
                               Range<qint64>::fromStartAndLength(11, 5)};
        PackageManagerCore core;
        core.setValue(QStringLiteral("DefaultResourceReplacement"), replacement);
        QFile input(path(QStringLiteral("input")));
        QVERIFY(input.open(QIODevice::ReadOnly));
        MessageCapture capture;
        const QByteArray block = writeBlock(core, &input, {}, layout);

        QFile written(path(QStringLiteral("block.dat")));
        QVERIFY(written.open(QIODevice::ReadOnly));
        const Vantle::BinaryLayout read = Vantle::BinaryContent::binaryLayout(&written, Vantle::DataFileCookie);
        QCOMPARE(read.metaSegments.size(), 3);
        QStringList contents;
        for (const Range<qint64> &segment : read.metaSegments) {
            contents.append(QString::fromLatin1(block.mid(int(segment.start()), int(segment.length()))));
        }
        if (asLink) {
            QCOMPARE(contents, (QStringList{"1111", "22222", "33333"}));
            QVERIFY(QFileInfo(replacement).isSymLink());
            QVERIFY(QFileInfo::exists(path(QStringLiteral("replacement.real"))));
            QVERIFY(capture.contains(QStringLiteral("Could not replace default resource with")));
            QCOMPARE(core.value(QStringLiteral("DefaultResourceReplacement")), replacement);
        } else {
            QCOMPARE(block.left(10), QByteArray("0123456789"));
            QCOMPARE(contents, (QStringList{"0123456789", "22222", "33333"}));
            QVERIFY(!QFileInfo::exists(replacement));
            QCOMPARE(core.value(QStringLiteral("DefaultResourceReplacement")), QString());
        }
    }

    void operationIsWrittenWithoutInstallerValue()
    {
        PackageManagerCore core;
        std::unique_ptr<XoUpdater::UpdateOperation> operation(
            XoUpdater::UpdateOperationFactory::instance().createInstance(QStringLiteral("Mkdir")));
        operation->setArguments({QStringLiteral("/some/folder")});
        operation->setValue(QStringLiteral("installer"), QVariant::fromValue(static_cast<QObject *>(&core)));
        operation->setValue(QStringLiteral("component"), QStringLiteral("A"));
        QFile input(path(QStringLiteral("input")));
        writeBlock(core, &input, {operation.get()}, Vantle::BinaryLayout());

        QFile written(path(QStringLiteral("block.dat")));
        QVERIFY(written.open(QIODevice::ReadOnly));
        QList<Vantle::OperationBlob> blobs;
        Vantle::ResourceCollectionManager manager;
        qint64 marker = 0;
        Vantle::BinaryContent::readBinaryContent(&written, &blobs, &manager, &marker, Vantle::DataFileCookie);
        QCOMPARE(marker, Vantle::UninstallerMarker);
        QCOMPARE(blobs.size(), 1);
        QCOMPARE(blobs.first().name, QStringLiteral("Mkdir"));
        QVERIFY(!blobs.first().xml.contains(QLatin1String("installer")));
        QVERIFY(blobs.first().xml.contains(QLatin1String("/some/folder")));
        QVERIFY(blobs.first().xml.contains(QLatin1String("component")));
        QVERIFY(!operation->hasValue(QStringLiteral("installer")));
    }

    void stubOutsideABundleIsRefusedBeforeTheTarget()
    {
        PackageManagerCore core;
        core.setValue(QStringLiteral("TargetDir"), target());
        QVERIFY(QDir().mkpath(target()));
        QVERIFY(ToolFixture::writeFile(path(QStringLiteral("input")), "executable bytes"));
        QFile input(path(QStringLiteral("input")));
        QVERIFY(input.open(QIODevice::ReadOnly));
        try {
            core.d_func()->writeMaintenanceToolBinary(&input, input.size(), true);
            QFAIL("no error");
        } catch (const Vantle::Error &error) {
            QCOMPARE(error.message(), QStringLiteral("Maintenance tool is not a bundle"));
        }
        QCOMPARE(ToolFixture::filesBelow(target()), QStringList());

        // Without the stub the executable is written under the first free
        // name of "<tool>.new[.N]", executable for all: a link planted under
        // ".new" and the user's file at ".new.1" stay as they are, neither
        // removed nor written through.
        const QString planted = core.maintenanceToolName() + QStringLiteral(".new");
        const QString usersFile = planted + QStringLiteral(".1");
        QVERIFY(ToolFixture::writeFile(path(QStringLiteral("outside")), "outside"));
        QVERIFY(QFile::link(path(QStringLiteral("outside")), planted));
        QVERIFY(ToolFixture::writeFile(usersFile, "the user's"));
        QStringList made;
        const QString written = core.d_func()->writeMaintenanceToolBinary(&input, 10, false, &made);
        QCOMPARE(written, planted + QStringLiteral(".2"));
        QCOMPARE(made, QStringList{written});
        QCOMPARE(ToolFixture::readFile(path(QStringLiteral("outside"))), QByteArray("outside"));
        QVERIFY(QFileInfo(planted).isSymLink());
        QCOMPARE(QFileInfo(planted).symLinkTarget(), path(QStringLiteral("outside")));
        QCOMPARE(ToolFixture::readFile(usersFile), QByteArray("the user's"));
        QCOMPARE(QFileInfo(written).absolutePath(), target());
        QCOMPARE(ToolFixture::readFile(written), QByteArray("executable"));
        QCOMPARE(QFileInfo(written).permissions() & 0x777, QFileDevice::Permissions(0x755) & 0x777);
    }

    void installerWritesTheToolThatReadsItBack()
    {
        install();
        QStringList files{"InstallationLog.txt", "Written.app/Contents/Info.plist", "Written.app/Contents/MacOS/Written",
                          "Written.app/Contents/PkgInfo", "Written.app/Contents/Resources/installer.dat", "Written.dat",
                          "Written.ini", "network.xml"};
        // A folder of root's keeps the secrets apart.
        if (QFileInfo(target()).ownerId() == 0) {
            files.insert(files.indexOf(QStringLiteral("Written.ini")) + 1, QStringLiteral("Written.secrets.xml"));
        }
        QCOMPARE(ToolFixture::filesBelow(target()), files);
        QCOMPARE(ToolFixture::readFile(tool()), ToolFixture::readFile(QStringLiteral(TOOL_HELPER)));
        QCOMPARE(ToolFixture::readFile(target(QStringLiteral("Written.app/Contents/Info.plist"))),
                 ToolFixture::infoPlist(QStringLiteral("Written")).replace("see Written here", "see Inst here"));
        const QString stub = target(QStringLiteral("Written.app/Contents/Resources/installer.dat"));
        QCOMPARE(ToolFixture::readFile(stub), int64s({0, 0, 0, 32, Vantle::UninstallerMarker, installerCookie}));
        QCOMPARE(int(QFileInfo(tool()).permissions() & 0x777), 0x755);
        QCOMPARE(int(QFileInfo(stub).permissions() & 0x777), 0x644);
        QCOMPARE(int(QFileInfo(target(QStringLiteral("Written.dat"))).permissions() & 0x777), 0x644);

        QString output;
        const QJsonObject dump = runTool({QStringLiteral("data")}, &output);
        QVERIFY2(!dump.isEmpty(), qPrintable(output));
        QCOMPARE(dump.value(QStringLiteral("dataFile")).toString(), target(QStringLiteral("Written.dat")));
        QCOMPARE(qint64(dump.value(QStringLiteral("marker")).toDouble()), Vantle::UninstallerMarker);
        QCOMPARE(dump.value(QStringLiteral("name")).toString(), QStringLiteral("Writer App"));
        const QJsonArray stored = dump.value(QStringLiteral("stored")).toArray();
        QStringList made;
        for (const QJsonValue &operation : stored) {
            const QJsonArray arguments = operation.toObject().value(QStringLiteral("arguments")).toArray();
            made.append(operation.toObject().value(QStringLiteral("name")).toString() + QLatin1Char(' ')
                + QDir::cleanPath(arguments.last().toString()));
        }
        // Operations without a component first (the tool's bundle, which the
        // uninstallation and a failed run's rollback undo); the components in
        // recorded order.
        QCOMPARE(made,
            (QStringList{QStringLiteral("Mkdir ") + target(QStringLiteral("Written.app/Contents/MacOS")),
                QStringLiteral("Copy ") + target(QStringLiteral("Written.app/Contents/PkgInfo")),
                QStringLiteral("Copy ") + target(QStringLiteral("Written.app/Contents/Info.plist")),
                QStringLiteral("Mkdir ") + target(QStringLiteral("Written.app/Contents/Resources")),
                QStringLiteral("Mkdir ") + target("b"), QStringLiteral("Mkdir ") + target("a")}));
    }

    void credentialsStayWithTheOwner_data()
    {
        QTest::addColumn<QByteArray>("repository");
        QTest::addColumn<int>("dataMode");
        QTest::newRow("no credentials") << QByteArray("<Url>http://127.0.0.1:9/repo</Url>") << 0644;
        QTest::newRow("user name only") << QByteArray("<Url>http://127.0.0.1:9/repo</Url><Username>u</Username>")
                                        << 0644;
        QTest::newRow("password") << QByteArray("<Url>http://127.0.0.1:9/repo</Url><Username>u</Username>"
                                                "<Password>s3cr3t-Pa55</Password>")
                                  << 0600;
        QTest::newRow("password in the address") << QByteArray("<Url>http://u:s3cr3t-Pa55@127.0.0.1:9/repo</Url>")
                                                 << 0600;
    }

    // The data file carries the installer's configuration; with a repository
    // password in it, only its owner may read it, like the settings files the
    // tool reads the credentials from. In a folder of root's, whose tool every
    // user runs, it is for all to read and its configuration goes without
    // the password, which the secrets file keeps. The tool still reads its
    // data.
    void credentialsStayWithTheOwner()
    {
        QFETCH(QByteArray, repository);
        QFETCH(int, dataMode);
        install("<RemoteRepositories><Repository>" + repository + "</Repository></RemoteRepositories>");
        const bool shared = QFileInfo(target()).ownerId() == 0;
        QCOMPARE(int(QFileInfo(target(QStringLiteral("Written.dat"))).permissions() & 0x777),
                 dataMode == 0600 && !shared ? 0x600 : 0x644);
        for (const QString &file : ToolFixture::filesBelow(target())) {
            const QFileDevice::Permissions mode = QFileInfo(target(file)).permissions();
            if (mode & (QFileDevice::ReadGroup | QFileDevice::ReadOther)) {
                QVERIFY2(!ToolFixture::readFile(target(file)).contains("s3cr3t-Pa55"), qPrintable(file));
            }
        }
        // In a folder of root's the settings are for all to read, and the
        // secrets apart, root's alone.
        const bool roots = QFileInfo(target()).ownerId() == 0;
        QCOMPARE(int(QFileInfo(target(QStringLiteral("Written.ini"))).permissions() & 0x777), roots ? 0x644 : 0x600);
        if (roots) {
            QCOMPARE(int(QFileInfo(target(QStringLiteral("Written.secrets.xml"))).permissions() & 0x777), 0x600);
        }

        QString output;
        const QJsonObject dump = runTool({QStringLiteral("data")}, &output);
        QVERIFY2(!dump.isEmpty(), qPrintable(output));
        QCOMPARE(dump.value(QStringLiteral("name")).toString(), QStringLiteral("Writer App"));
    }

    void update_data()
    {
        QTest::addColumn<QStringList>("actions");
        QTest::addColumn<bool>("replacement");
        QTest::addColumn<bool>("restart");

        QTest::newRow("no replacement") << QStringList{"updater", "success", "hardrestart"} << false << false;
        QTest::newRow("updater, hard restart") << QStringList{"updater", "success", "hardrestart"} << true << true;
        QTest::newRow("package manager") << QStringList{"packagemanager", "success", "hardrestart"} << true << false;
        QTest::newRow("canceled") << QStringList{"updater", "cancel", "hardrestart"} << true << false;
    }

    void update()
    {
        QFETCH(QStringList, actions);
        QFETCH(bool, replacement);
        QFETCH(bool, restart);
        install();
        const QString stub = target(QStringLiteral("Written.app/Contents/Resources/installer.dat"));
        const QByteArray oldTool = ToolFixture::readFile(tool());
        const QByteArray oldStub = ToolFixture::readFile(stub);
        const QString base = path(QStringLiteral("newbase"));
        const QByteArray newTool = oldTool + "replacement";
        if (replacement) {
            QVERIFY(ToolFixture::writeFile(base, newTool));
            actions.append(QStringLiteral("basebinary=") + base);
        }
        QString output;
        const QJsonObject written = runTool(actions + QStringList{"needtowrite", "writetool"}, &output);
        QVERIFY2(!written.isEmpty(), qPrintable(output));
        QVERIFY2(output.contains(QStringLiteral("restart: %1").arg(restart ? "true" : "false")), qPrintable(output));
        QCOMPARE(ToolFixture::readFile(tool()), replacement ? newTool : oldTool);
        QCOMPARE(ToolFixture::readFile(stub), oldStub);
        QCOMPARE(QFileInfo::exists(base), false);
        QCOMPARE(written.value(QStringLiteral("status")).toInt(), restart || !actions.contains("cancel")
                                                                      ? int(PackageManagerCore::Success)
                                                                      : int(PackageManagerCore::Canceled));
        QVERIFY(QFileInfo::exists(target(QStringLiteral("Written.dat"))));
        for (const QString &file : ToolFixture::filesBelow(target())) {
            QVERIFY2(!file.endsWith(QLatin1String(".new")), qPrintable(file));
        }
    }

    void faults_data()
    {
        QTest::addColumn<QString>("broken");
        QTest::addColumn<QString>("errorText");
        QTest::newRow("INI file is a folder") << "Written.ini"
                                              << "Could not write installer configuration";
        QTest::newRow("data file without cookie") << "Written.dat"
                                                  << "Could not seek";
    }

    // A failed write keeps the old data file and executable and reports itself.
    void faults()
    {
        QFETCH(QString, broken);
        QFETCH(QString, errorText);
        install();
        QStringList actions{QStringLiteral("updater")};
        if (broken == QLatin1String("Written.ini")) {
            QVERIFY(QFile::remove(target(broken)));
            QVERIFY(QDir().mkpath(target(broken)));
        } else {
            // Read at start, then spoilt, as if changed while the tool runs.
            actions.append(QStringLiteral("junk=") + target(broken));
        }
        const QString base = path(QStringLiteral("newbase"));
        QVERIFY(ToolFixture::writeFile(base, "new executable"));
        actions << QStringLiteral("basebinary=") + base << QStringLiteral("needtowrite") << QStringLiteral("writetool");
        const QByteArray oldTool = ToolFixture::readFile(tool());

        QString output;
        const QByteArray oldData =
            broken == QLatin1String("Written.dat") ? QByteArray("junk") : ToolFixture::readFile(target("Written.dat"));
        const QJsonObject dump = runTool(actions, &output);
        QVERIFY2(!dump.isEmpty(), qPrintable(output));
        QCOMPARE(dump.value(QStringLiteral("status")).toInt(), int(PackageManagerCore::Failure));
        QVERIFY2(dump.value(QStringLiteral("error")).toString().contains(errorText), qPrintable(output));
        QVERIFY2(output.contains(QLatin1String("WriteError")), qPrintable(output));
        QCOMPARE(ToolFixture::readFile(target("Written.dat")), oldData);
        QCOMPARE(ToolFixture::readFile(tool()), oldTool);
        for (const QString &file : ToolFixture::filesBelow(target())) {
            QVERIFY2(!file.endsWith(QLatin1String(".new")), qPrintable(file));
        }
    }

    void secondPublicCallWritesNothing()
    {
        install();
        QString output;
        const QJsonObject dump =
            runTool({QStringLiteral("updater"), QStringLiteral("needtowrite"), QStringLiteral("writetool"),
                     QStringLiteral("rm=") + target(QStringLiteral("Written.dat")), QStringLiteral("writetool")},
                    &output);
        QVERIFY2(!dump.isEmpty(), qPrintable(output));
        QVERIFY(!QFileInfo::exists(target(QStringLiteral("Written.dat"))));
        QCOMPARE(dump.value(QStringLiteral("stored")).toArray().size(), 6);
    }
};

QTEST_GUILESS_MAIN(tst_MaintenanceToolWriter)

#include "tst_maintenancetoolwriter.moc"
