#include "core/packagemanagercore.h"

#include "../foundation/resourcefixture.h"
#include "../foundation/unremovablefile.h"
#include "../support/programend.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <memory>

using Vantle::PackageManagerCore;

class tst_MaintenanceToolRemoval : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    ResourceFixture m_config;

    QString path(const QString &name) const { return m_dir->filePath(name); }

    bool writeFile(const QString &name, const QByteArray &content = QByteArray("x"))
    {
        QDir().mkpath(QFileInfo(path(name)).absolutePath());
        QFile file(path(name));
        return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
    }

    // Runs a copy of the helper placed at executable, relative to the test's
    // folder; its log and error lines come back in output.
    int runHelper(const QString &executable, const QStringList &arguments, QString *output)
    {
        const QString helper = path(executable);
        if (!QDir().mkpath(QFileInfo(helper).absolutePath()) || !QFile::copy(QStringLiteral(CORE_HELPER), helper)) {
            *output = QStringLiteral("cannot place the helper");
            return -1;
        }
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(helper, arguments);
        const TestSupport::ProgramEnd end = TestSupport::waitForProgram(process, 30000, TestSupport::AtDeadline::Kill);
        if (end.kind != TestSupport::ProgramEnd::Kind::Exited) {
            *output = QStringLiteral("helper: ") + end.describe();
            return -1;
        }
        *output = QString::fromLocal8Bit(process.readAll());
        return process.exitCode();
    }

    void writeInstallation()
    {
        QVERIFY(writeFile(QStringLiteral("Tool.app/Contents/Info.plist")));
        QVERIFY(writeFile(QStringLiteral("Tool.app/Contents/Resources/installer.dat")));
        QVERIFY(writeFile(QStringLiteral("Tool.app/Contents/Frameworks/lib/libx.so")));
        QVERIFY(writeFile(QStringLiteral("components.xml"), "<Packages/>"));
        QVERIFY(writeFile(QStringLiteral("record.xml"), "<Packages/>"));
        QVERIFY(writeFile(QStringLiteral("Tool.dat")));
        QVERIFY(writeFile(QStringLiteral("maintenancetool.ini"), "[General]\n"));
        QVERIFY(writeFile(QStringLiteral("network.xml"), "<Network/>"));
    }

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }

    void cleanup() { m_config.release(); }

    void removesToolBundleAndRecord_data()
    {
        QTest::addColumn<QStringList>("settings");
        QTest::addColumn<QString>("record");
        QTest::addColumn<QString>("kept");

        QTest::newRow("default record") << QStringList{} << "components.xml"
                                        << "record.xml";
        QTest::newRow("configured record") << QStringList{"set=TargetConfigurationFile=record.xml"} << "record.xml"
                                           << "components.xml";
    }

    void removesToolBundleAndRecord()
    {
        QFETCH(QStringList, settings);
        QFETCH(QString, record);
        QFETCH(QString, kept);

        writeInstallation();
        QString errorOutput;
        QCOMPARE(
            runHelper(QStringLiteral("Tool.app/Contents/MacOS/Tool"),
                      QStringList{QStringLiteral("uninstaller")} + settings + QStringList{QStringLiteral("deletetool")},
                      &errorOutput),
            0);
        QVERIFY2(!QFileInfo::exists(path(QStringLiteral("Tool.app"))), qPrintable(errorOutput));
        QVERIFY(!QFileInfo::exists(path(record)));
        for (const QString &name :
             {kept, QStringLiteral("Tool.dat"), QStringLiteral("maintenancetool.ini"), QStringLiteral("network.xml")}) {
            QVERIFY2(QFileInfo::exists(path(name)), qPrintable(name));
        }
    }

    void outsideABundleTheRecordBesideTheExecutableGoes()
    {
        QVERIFY(writeFile(QStringLiteral("bin/components.xml"), "<Packages/>"));
        QVERIFY(writeFile(QStringLiteral("components.xml"), "<Packages/>"));
        QString errorOutput;
        QCOMPARE(runHelper(QStringLiteral("bin/corehelper"),
                           {QStringLiteral("uninstaller"), QStringLiteral("deletetool")}, &errorOutput),
                 0);
        QVERIFY2(!QFileInfo::exists(path(QStringLiteral("bin/corehelper"))), qPrintable(errorOutput));
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("bin/components.xml"))));
        QVERIFY(QFileInfo::exists(path(QStringLiteral("bin"))));
        QVERIFY(QFileInfo::exists(path(QStringLiteral("components.xml"))));
    }

    void unremovableBundleKeepsTheRecord()
    {
        writeInstallation();
        UnremovableFile unremovable;
        QVERIFY(unremovable.create(path(QStringLiteral("Tool.app/Contents/Resources"))));
        const auto removeTree = qScopeGuard([&unremovable] { UnremovableFile::removeTree(unremovable.top); });

        QString errorOutput;
        QCOMPARE(runHelper(QStringLiteral("Tool.app/Contents/MacOS/Tool"),
                           {QStringLiteral("uninstaller"), QStringLiteral("deletetool")}, &errorOutput),
                 1);
        QVERIFY2(errorOutput.contains(QLatin1String("error: Could not remove file")), qPrintable(errorOutput));
        QVERIFY2(errorOutput.contains(QLatin1String("Could not remove the maintenance tool")), qPrintable(errorOutput));
        QVERIFY(unremovable.fileExists());
        QVERIFY(QFileInfo::exists(path(QStringLiteral("components.xml"))));
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("Tool.app/Contents/MacOS/Tool"))));
    }

    void toolNameInsideABundle()
    {
        QString errorOutput;
        const QString dump = path(QStringLiteral("dump.json"));
        QCOMPARE(runHelper(QStringLiteral("Tool.app/Contents/MacOS/Tool"),
                           {QStringLiteral("uninstaller"), QStringLiteral("dump=") + dump}, &errorOutput),
                 0);
        QFile file(dump);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString name =
            QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("maintenanceToolName")).toString();
        QCOMPARE(QDir::cleanPath(name), QDir::cleanPath(m_dir->path()) +
                                            QStringLiteral("/maintenancetool.app/Contents/MacOS/maintenancetool"));
    }

    void toolNameOutsideABundle()
    {
        // A "%2" in the target folder's name is text, not a place holder.
        const QByteArray config = "<Installer><Name>App</Name><Version>1.0</Version>"
                                  "<MaintenanceToolName>Uninstall</MaintenanceToolName><TargetDir>" +
                                  m_dir->path().toUtf8() + "/app%2</TargetDir></Installer>";
        QString error;
        QVERIFY2(
            m_config.add(config, QStringLiteral("config.xml"), QStringLiteral("/metadata/installer-config"), &error),
            qPrintable(error));
        PackageManagerCore core(PackageManagerCore::InstallerMarker, {}, QString(), QString(), Vantle::Protocol::Debug);
        QCOMPARE(core.maintenanceToolName(), m_dir->path() + QStringLiteral("/app%2/Uninstall"));
    }
};

QTEST_GUILESS_MAIN(tst_MaintenanceToolRemoval)

#include "tst_maintenancetoolremoval.moc"
