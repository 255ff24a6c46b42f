#include "app/init.h"
#include "app/sdkapp.h"
#include "core/packagemanagercore.h"
#include "data/binarycontent.h"
#include "data/binaryformatenginehandler.h"
#include "data/fileio.h"
#include "data/resourcecollectionmanager.h"
#include "foundation/errors.h"
#include "foundation/messageboxhandler.h"
#include "metadata/packagesinfo.h"
#include "ui/componentselectionpage.h"
#include "ui/installergui.h"
#include "ui/maintenancegui.h"
#include "ui/tabcontroller.h"

#include "../core/installerroad.h"
#include "../core/toolfixture.h"
#include "repositoryfixture.h"
#include "../support/programend.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProcessEnvironment>
#include <QRadioButton>
#include <QRegularExpression>
#include <QtTest>

#include <cstdio>
#include <memory>

// Whole runs through the wizards, each in the process that plays the role:
// the installer is a copy of this test in an installer bundle, the
// maintenance tool the copy that the installation writes into the target.
// Such a copy runs the cases of WizardRun below, told the target by the
// environment; the cases of tst_WizardRuns make the fixtures, start the
// copies and look at what they left on disk.

using Vantle::PackageManagerCore;
using Vantle::PackageManagerGui;

namespace {

const char targetVariable[] = "VANTLE_WIZARD_TARGET";

SDKApp<QApplication> *application = nullptr;

// A maintenance tool's data file read as the tool's start-up reads it: its
// stored operations, its resource collections into manager and its marker.
// Throws Vantle::Error.
QList<Vantle::OperationBlob> readDataFile(const QString &path, Vantle::ResourceCollectionManager *manager,
                                          qint64 *marker)
{
    QFile file(path);
    Vantle::openForRead(&file);
    QList<Vantle::OperationBlob> blobs;
    Vantle::BinaryContent::readBinaryContent(&file, &blobs, manager, marker, Vantle::DataFileCookie);
    return blobs;
}

// The archives that the operations stored in a maintenance tool's data file
// extract: which component versions the tool would undo.
QStringList storedArchives(const QString &dataFile)
{
    QStringList archives;
    try {
        Vantle::ResourceCollectionManager manager;
        qint64 marker = 0;
        const QList<Vantle::OperationBlob> blobs = readDataFile(dataFile, &manager, &marker);
        const QRegularExpression archive(QStringLiteral("installer://[^<\"]*"));
        for (const Vantle::OperationBlob &blob : qAsConst(blobs)) {
            QRegularExpressionMatchIterator it = archive.globalMatch(blob.xml);
            while (it.hasNext()) {
                archives.append(it.next().captured());
            }
        }
    } catch (const Vantle::Error &error) {
        archives.append(QStringLiteral("unreadable: ") + error.message());
    }
    archives.sort();
    archives.removeDuplicates();
    return archives;
}

// Clicks the button as a user can: only when it is shown and enabled.
bool clickButton(QWizard *wizard, QWizard::WizardButton which)
{
    QAbstractButton *button = wizard->button(which);
    if (!button || !button->isVisible() || !button->isEnabled()) {
        return false;
    }
    button->click();
    return true;
}

} // namespace

// The cases a copy runs, in the role its bundle gives it.
class WizardRun : public QObject
{
    Q_OBJECT

private:
    static QString target() { return qEnvironmentVariable(targetVariable); }

    // The controller as start-up sets it up (no control script, no Key=Value
    // pairs), with the wizard shown; it owns gui.
    static std::unique_ptr<Vantle::TabController> show(PackageManagerCore *core, PackageManagerGui *gui)
    {
        auto controller = std::make_unique<Vantle::TabController>();
        controller->setManager(core);
        controller->setManagerParams({});
        controller->setControlScript(QString());
        controller->setGui(gui);
        QTest::qVerify(controller->init() == 0, "controller->init() == 0", "", __FILE__, __LINE__);
        return controller;
    }

    // The wizard goes from the ready page through the run to the finished
    // page by itself: the details stay hidden.
    static void runFromReadyPage(PackageManagerGui *gui, PackageManagerCore *core)
    {
        QCOMPARE(gui->currentId(), int(PackageManagerCore::ReadyForInstallation));
        QVERIFY(clickButton(gui, QWizard::CommitButton));
        QTRY_COMPARE_WITH_TIMEOUT(gui->currentId(), int(PackageManagerCore::InstallationFinished), 60000);
        QCOMPARE(core->status(), int(PackageManagerCore::Success));
        QVERIFY(!gui->currentPage()->title().contains(QLatin1String("failed")));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(application);
        QVERIFY(!target().isEmpty());
        // A box no case expects fails the run it belongs to instead of
        // waiting for a click.
        Vantle::MessageBoxHandler::instance()->setDefaultAction(Vantle::MessageBoxHandler::Reject);
    }

    // The installer's road: its own data, the repository its configuration
    // names, the target typed in, A chosen by default and B by the user.
    void installs()
    {
        Vantle::ResourceCollectionManager manager;
        std::unique_ptr<PackageManagerCore> core = InstallerRoad::installerCore(*application, &manager);
        QVERIFY(core->isInstaller());
        auto *gui = new Vantle::InstallerGui(core.get());
        std::unique_ptr<Vantle::TabController> controller = show(core.get(), gui);

        QCOMPARE(gui->currentId(), int(PackageManagerCore::Introduction));
        QVERIFY(clickButton(gui, QWizard::NextButton));
        QTRY_COMPARE(gui->currentId(), int(PackageManagerCore::TargetDirectory));
        auto *edit = gui->findChild<QLineEdit *>(QStringLiteral("TargetDirectoryLineEdit"));
        QVERIFY(edit);
        edit->setText(target());
        QVERIFY(clickButton(gui, QWizard::NextButton));
        QCOMPARE(gui->currentId(), int(PackageManagerCore::ComponentSelection));
        auto *selection = qobject_cast<Vantle::ComponentSelectionPage *>(gui->currentPage());
        QVERIFY(selection);
        selection->selectComponent(QStringLiteral("B"));
        // No licence: the ready page follows.
        QVERIFY(clickButton(gui, QWizard::NextButton));
        runFromReadyPage(gui, core.get());
        if (QTest::currentTestFailed()) {
            return;
        }

        // The run wrote the tool itself: nothing is left for the controller.
        QVERIFY(QFileInfo(target() + QStringLiteral("/Tool.app/Contents/MacOS/Tool")).isExecutable());
        QCOMPARE(storedArchives(target() + QStringLiteral("/Tool.dat")),
                 QStringList({"installer://A/1.0data.7z", "installer://B/1.0data.7z"}));
        QVERIFY(clickButton(gui, QWizard::FinishButton));
        QVERIFY(!gui->isVisible());
        QCOMPARE(gui->result(), int(QDialog::Accepted));
        controller.reset();
    }

    void updates_data()
    {
        QTest::addColumn<bool>("restart");
        QTest::newRow("restart") << true;
        QTest::newRow("close") << false;
    }

    // The maintenance tool's road: its data file beside the bundle, its
    // INI file with the repository, started as updater. The update run
    // writes the tool's data before it succeeds; a restart or the close of
    // the wizard after it has nothing left to write.
    void updates()
    {
        QFETCH(bool, restart);

        const QString dataFile = application->datFile(application->binaryFile());
        QCOMPARE(dataFile, target() + QStringLiteral("/Tool.dat"));
        Vantle::ResourceCollectionManager manager;
        qint64 marker = 0;
        const QList<Vantle::OperationBlob> blobs = readDataFile(dataFile, &manager, &marker);
        application->registerMetaResources(manager.collectionByName(QByteArrayLiteral("QResources")));
        Vantle::BinaryFormatEngineHandler::instance()->registerResources(manager.collections());
        auto core =
            std::make_unique<PackageManagerCore>(marker, blobs, QString(), QString(), Vantle::Protocol::Debug);
        core->setUpdater();
        const QStringList installed{"installer://A/1.0data.7z", "installer://B/1.0data.7z"};
        QCOMPARE(storedArchives(dataFile), installed);

        auto *gui = new Vantle::MaintenanceGui(core.get());
        std::unique_ptr<Vantle::TabController> controller = show(core.get(), gui);

        QCOMPARE(gui->currentId(), int(PackageManagerCore::Introduction));
        QVERIFY(gui->findChild<QRadioButton *>(QStringLiteral("UpdaterRadioButton"))->isChecked());
        QVERIFY(clickButton(gui, QWizard::NextButton));
        QTRY_COMPARE(gui->currentId(), int(PackageManagerCore::ComponentSelection));
        QVERIFY(clickButton(gui, QWizard::NextButton));
        runFromReadyPage(gui, core.get());
        if (QTest::currentTestFailed()) {
            return;
        }
        // Written by the run itself, before it succeeded.
        const QStringList updated{"installer://A/2.0data.7z", "installer://B/1.0data.7z"};
        QCOMPARE(storedArchives(dataFile), updated);
        if (restart) {
            QCOMPARE(gui->button(QWizard::CommitButton)->text(), QStringLiteral("Restart"));
            QSignalSpy restarted(gui, &PackageManagerGui::gotRestarted);
            QVERIFY(clickButton(gui, QWizard::CommitButton));
            QTRY_COMPARE(restarted.count(), 1);
            QTRY_COMPARE(gui->currentId(), int(PackageManagerCore::Introduction));
            QVERIFY(gui->isVisible());
            QCOMPARE(storedArchives(dataFile), updated);
            // The reset core knows what the run installed: asked again, the
            // page fetches again and finds nothing newer.
            QVERIFY(clickButton(gui, QWizard::NextButton));
            QCOMPARE(gui->currentId(), int(PackageManagerCore::Introduction));
            QVERIFY(gui->currentPage()
                        ->findChild<QLabel *>(QStringLiteral("ErrorLabel"))
                        ->text()
                        .contains(QLatin1String("No updates available.")));
            QCOMPARE(gui->button(QWizard::CancelButton)->text(), QStringLiteral("Quit"));
            QVERIFY(clickButton(gui, QWizard::CancelButton));
            QVERIFY(!gui->isVisible());
            controller.reset();
        } else {
            QAbstractButton *finish = gui->button(QWizard::CancelButton);
            QCOMPARE(finish->text(), gui->defaultButtonText(QWizard::FinishButton));
            QVERIFY(clickButton(gui, QWizard::CancelButton));
            QVERIFY(!gui->isVisible());
            QCOMPARE(core->status(), int(PackageManagerCore::Success));
            controller.reset();
        }
        QCOMPARE(storedArchives(dataFile), updated);
    }
};

class tst_WizardRuns : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    RepositoryFixture m_repository;
    QString m_installer;
    int m_targets = 0;

    QString newTarget() { return m_dir.filePath(QStringLiteral("target%1").arg(++m_targets)); }

    // The repository (of "My App", as the configuration names the product)
    // holds A at version and B at 1.0.
    bool publish(const QString &version)
    {
        m_repository.forgetPackages(QStringLiteral("repo"));
        QHash<QString, QByteArray> a{{QStringLiteral("a/keep.txt"), "A " + version.toUtf8() + "\n"}};
        a.insert(version == QLatin1String("1.0") ? QStringLiteral("a/old.txt") : QStringLiteral("a/new.txt"),
                 "only in " + version.toUtf8() + "\n");
        return m_repository.addPackageWithData(QStringLiteral("repo"), QStringLiteral("A"), version, a,
                                               "<Default>true</Default>") &&
               m_repository.addPackageWithData(QStringLiteral("repo"), QStringLiteral("B"), QStringLiteral("1.0"),
                                                {{QStringLiteral("b/b.txt"), "B\n"}});
    }

    // Runs a copy with the cases named (a WizardRun function and data tag)
    // for target; false with its output when a case failed.
    static bool runCopy(const QString &program, const QString &cases, const QString &target, QString *output)
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(targetVariable), target);
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, {cases});
        const TestSupport::ProgramEnd end = TestSupport::waitForProgram(process, 300000, TestSupport::AtDeadline::Kill);
        *output = QString::fromLocal8Bit(process.readAll());
        if (end.succeeded()) {
            return true;
        }
        // Whole: a failure message would cut it short.
        std::fprintf(stderr, "%s\n", qPrintable(*output));
        return false;
    }

    // The installed-components record as the maintenance tool reads it.
    static QString recorded(const QString &target)
    {
        XoUpdater::PackagesInfo packages;
        packages.setFileName(target + QStringLiteral("/components.xml"));
        QStringList entries;
        const QVector<XoUpdater::PackageInfo> infos = packages.packageInfos();
        for (const XoUpdater::PackageInfo &info : infos) {
            entries.append(info.name + QLatin1Char(' ') + info.version);
        }
        entries.sort();
        return entries.join(QLatin1String(", "));
    }

    void install(const QString &target)
    {
        QVERIFY(publish(QStringLiteral("1.0")));
        QString output;
        QVERIFY2(runCopy(m_installer, QStringLiteral("installs"), target, &output), "the installer failed");
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QString error;
        QVERIFY2(m_repository.start(&error), qPrintable(error));
        // The fetched metadata and the downloaded archives land here.
        QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("tmp"))));
        qputenv("TMPDIR", QFile::encodeName(m_dir.filePath(QStringLiteral("tmp"))));

        const QByteArray config = "<?xml version=\"1.0\"?>\n<Installer><Name>My App</Name><Version>1.0</Version>"
                                  "<Title>Product</Title><Publisher>Vantle</Publisher>"
                                  "<MaintenanceToolName>Tool</MaintenanceToolName><RemoteRepositories><Repository>"
                                  "<Url>" +
                                  m_repository.url(QStringLiteral("repo")).toUtf8() +
                                  "</Url><Enabled>1</Enabled></Repository></RemoteRepositories></Installer>\n";
        m_installer = ToolFixture::buildInstaller(m_dir.filePath(QStringLiteral("installer")),
                                                  QCoreApplication::applicationFilePath(), config, &error);
        QVERIFY2(!m_installer.isEmpty(), qPrintable(error));
    }

    // The installer wizard installs both components' files, records them and
    // writes the maintenance tool with its files.
    void installerWizardInstalls()
    {
        const QString target = newTarget();
        install(target);
        QCOMPARE(ToolFixture::readFile(target + QStringLiteral("/a/keep.txt")), QByteArray("A 1.0\n"));
        QCOMPARE(ToolFixture::readFile(target + QStringLiteral("/a/old.txt")), QByteArray("only in 1.0\n"));
        QCOMPARE(ToolFixture::readFile(target + QStringLiteral("/b/b.txt")), QByteArray("B\n"));
        QCOMPARE(recorded(target), QStringLiteral("A 1.0, B 1.0"));
        for (const char *file : {"Tool.app/Contents/Resources/installer.dat", "Tool.app/Contents/Info.plist",
                                 "Tool.dat", "Tool.ini", "network.xml"}) {
            QVERIFY2(QFileInfo(target + QLatin1Char('/') + QLatin1String(file)).isFile(), file);
        }
    }

    void maintenanceWizardUpdates_data()
    {
        QTest::addColumn<QString>("end");
        QTest::newRow("restarted") << "restart";
        QTest::newRow("closed") << "close";
    }

    // The maintenance tool's wizard takes A from 1.0 to 2.0: the new files
    // replace the old, B stays, and the record says so.
    void maintenanceWizardUpdates()
    {
        QFETCH(QString, end);
        const QString target = newTarget();
        install(target);
        if (QTest::currentTestFailed()) {
            return;
        }
        const QByteArray b = ToolFixture::readFile(target + QStringLiteral("/b/b.txt"));
        const QDateTime bTime = QFileInfo(target + QStringLiteral("/b/b.txt")).metadataChangeTime();

        QVERIFY(publish(QStringLiteral("2.0")));
        QString output;
        QVERIFY2(runCopy(target + QStringLiteral("/Tool.app/Contents/MacOS/Tool"), QStringLiteral("updates:") + end,
                         target, &output),
                 "the maintenance tool failed");
        QCOMPARE(ToolFixture::readFile(target + QStringLiteral("/a/keep.txt")), QByteArray("A 2.0\n"));
        QCOMPARE(ToolFixture::readFile(target + QStringLiteral("/a/new.txt")), QByteArray("only in 2.0\n"));
        QVERIFY(!QFileInfo::exists(target + QStringLiteral("/a/old.txt")));
        QCOMPARE(ToolFixture::readFile(target + QStringLiteral("/b/b.txt")), b);
        QCOMPARE(QFileInfo(target + QStringLiteral("/b/b.txt")).metadataChangeTime(), bTime);
        QCOMPARE(recorded(target), QStringLiteral("A 2.0, B 1.0"));
        QCOMPARE(storedArchives(target + QStringLiteral("/Tool.dat")),
                 QStringList({"installer://A/2.0data.7z", "installer://B/1.0data.7z"}));
    }
};

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet(targetVariable)) {
        SDKApp<QApplication> app(argc, argv);
        app.setAttribute(Qt::AA_Use96Dpi, true);
        application = &app;
        Vantle::init();
        WizardRun run;
        return QTest::qExec(&run, argc, argv);
    }
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    tst_WizardRuns test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_wizardruns.moc"
