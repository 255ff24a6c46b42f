/*
 * Checks the controller that joins a maintenance wizard to its core: when the settings button
 * shows, what the settings dialog changes, and how the wizard starts over. start() wires
 * controller, core, gui and an optional control script; the tests then click in the gui or emit
 * gotRestarted() and watch signal spies. The settings dialog blocks the click that opens it, so
 * its answerer must exist beforehand. Message boxes are answered by the handler set up in
 * initTestCase() and recognised by their log lines.
 */
#include "core/packagemanagercore.h"
#include "core/packagemanagercore_p.h"
#include "foundation/messageboxhandler.h"
#include "foundation/settings.h"
#include "ui/maintenancegui.h"
#include "ui/packagemanagerpage.h"
#include "ui/settingsdialog.h"
#include "ui/tabcontroller.h"

#include "../components/componentfixture.h"
#include "../foundation/messagecapture.h"
#include "dialoganswerer.h"

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkProxy>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QtTest>

using Vantle::MaintenanceGui;
using Vantle::MessageBoxHandler;
using Vantle::PackageManagerCore;
using Vantle::PackageManagerGui;
using Vantle::PackageManagerPage;
using Vantle::Settings;
using Vantle::TabController;

namespace {

// Answers the next settings dialog: edit runs on it, then OK.
DialogAnswerer *answerSettings(std::function<void(QWidget *)> edit)
{
    // The caller owns the answerer and creates it before the click that opens the dialog. It must
    // live on after the click too, since answered() is asked then.
    return new DialogAnswerer(DialogAnswerer::byType<SettingsDialog>(), [edit](QWidget *dialog) {
        edit(dialog);
        dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Ok)->click();
    });
}

// Counts captured lines, not occurrences: a line that holds the text twice adds one. Needs a live
// MessageCapture from before the lines were logged.
int count(const QString &text)
{
    int found = 0;
    const QStringList lines = MessageCapture::lines();
    for (const QString &line : lines) {
        found += line.contains(text) ? 1 : 0;
    }
    return found;
}

} // namespace

class tst_TabController : public QObject
{
    Q_OBJECT

private:
    struct Run
    {
        ComponentFixture fixture{ComponentFixture::PackageManager};
        TabController *controller = nullptr;
        QPointer<MaintenanceGui> gui;
    };

    QString writeScript(const QByteArray &content)
    {
        // The counter gives each call its own file, control1.qs, then control2.qs, so no script
        // overwrites an earlier one.
        const QString path = m_dir.filePath(QStringLiteral("control%1.qs").arg(++m_counter));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
            // QVERIFY returns without a value and so fits only void functions; a helper that
            // returns something ends the program instead.
            qFatal("cannot write %s", qPrintable(path));
        }
        return path;
    }

    // A maintenance tool's controller over a package manager core, shown.
    // The command line's pairs name the target, as the tool's INI file would.
    std::unique_ptr<TabController> start(ComponentFixture *fixture, MaintenanceGui **gui,
                                         const QString &script = QString(), bool keepTarget = true)
    {
        auto controller = std::make_unique<TabController>();
        controller->setManager(fixture->core.get());
        QHash<QString, QString> params;
        if (keepTarget) {
            params.insert(QStringLiteral("TargetDir"), fixture->core->value(QStringLiteral("TargetDir")));
        }
        controller->setManagerParams(params);
        controller->setControlScript(script);
        *gui = new MaintenanceGui(fixture->core.get());
        controller->setGui(*gui);
        // Comes after all the setters, since init() works with the manager, parameters, script and
        // gui given so far.
        if (controller->init() != 0) {
            qFatal("init() answered other than 0");
        }
        return controller;
    }

    QTemporaryDir m_dir;
    int m_counter = 0;

private Q_SLOTS:
    // A reset takes the target from the configuration, which names one
    // below the home folder.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // With HOME in the temporary directory, that target lands there and not in the real home
        // folder.
        qputenv("HOME", m_dir.path().toLocal8Bit());
        QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("target"))));
        // Without an automatic answer these boxes would wait for a click and hold up the run.
        MessageBoxHandler::instance()->setAutomaticAnswer(QStringLiteral("WriteError"), QMessageBox::Ok);
        MessageBoxHandler::instance()->setAutomaticAnswer(QStringLiteral("NetworkSettingsNotSaved"),
                                                          QMessageBox::Ok);
    }

    void settingsButtonFollowsThePage()
    {
        // Declared before the controller, here and in the tests below: locals are destroyed in
        // reverse order, so the core outlives the controller that uses it.
        ComponentFixture fixture{ComponentFixture::PackageManager};
        QVERIFY(fixture.build({"A installed"}));
        MaintenanceGui *gui = nullptr;
        auto controller = start(&fixture, &gui);
        QCOMPARE(gui->currentId(), int(PackageManagerCore::Introduction));
        QVERIFY(gui->button(QWizard::CustomButton1)->isVisible());

        // "Remove all components" goes on to the ready page without a fetch.
        gui->findChild<QRadioButton *>(QStringLiteral("UninstallerRadioButton"))->click();
        gui->next();
        QCOMPARE(gui->currentId(), int(PackageManagerCore::ReadyForInstallation));
        QVERIFY(!gui->button(QWizard::CustomButton1)->isVisible());
    }

    void okWithoutChangeDoesNothing()
    {
        ComponentFixture fixture{ComponentFixture::PackageManager};
        QVERIFY(fixture.build({"A installed"}));
        MaintenanceGui *gui = nullptr;
        auto controller = start(&fixture, &gui);
        // A restart leaves the status at Unfinished, as the next test shows, so a status that is
        // still Success proves there was none.
        fixture.core->d_func()->setStatus(PackageManagerCore::Success);
        QSignalSpy pages(gui, &QWizard::currentIdChanged);
        QSignalSpy network(fixture.core.get(), &PackageManagerCore::coreNetworkSettingsChanged);

        std::unique_ptr<DialogAnswerer> answer(answerSettings([](QWidget *) {}));
        gui->button(QWizard::CustomButton1)->click();
        QVERIFY(answer->answered());
        QCOMPARE(fixture.core->status(), int(PackageManagerCore::Success));
        // A restart would change the page only in a later turn of the event loop. Without this
        // turn the count of pages would be 0 even with a restart waiting.
        QCoreApplication::processEvents();
        QCOMPARE(pages.count(), 0);
        QCOMPARE(network.count(), 0);
    }

    void changedProxyRestartsInTheNextTurn()
    {
        ComponentFixture fixture{ComponentFixture::PackageManager};
        QVERIFY(fixture.build({"A installed"}));
        // Made before start(), which logs the script line counted below.
        MessageCapture capture;
        MaintenanceGui *gui = nullptr;
        auto controller = start(&fixture, &gui, writeScript("function Controller() {}\n"));
        PackageManagerCore *core = fixture.core.get();
        QCOMPARE(count(QStringLiteral("Using control script:")), 1);
        // The spies are created after start(), so the wizard's first page is not among the
        // recorded changes.
        QSignalSpy status(core, &PackageManagerCore::statusChanged);
        QSignalSpy pages(gui, &QWizard::currentIdChanged);
        QSignalSpy network(core, &PackageManagerCore::coreNetworkSettingsChanged);

        std::unique_ptr<DialogAnswerer> answer(answerSettings([](QWidget *dialog) {
            dialog->findChild<QRadioButton *>(QStringLiteral("m_manualProxySettings"))->setChecked(true);
            dialog->findChild<QLineEdit *>(QStringLiteral("m_httpProxy"))->setText(QStringLiteral("proxy.lan"));
            dialog->findChild<QSpinBox *>(QStringLiteral("m_httpProxyPort"))->setValue(3128);
        }));
        gui->button(QWizard::CustomButton1)->click();
        QVERIFY(answer->answered());
        // Canceled is only passed through: the reset that follows within the same click sets
        // Unfinished, so the spy has to be searched for it.
        QVERIFY(status.contains({QVariant::fromValue(PackageManagerCore::Canceled)}));
        QCOMPARE(core->settings().proxyType(), Settings::ManualProxy);
        QCOMPARE(core->settings().httpProxy(),
                 QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("proxy.lan"), 3128));
        // Proxy type, host and port changed together, yet the signal comes once per dialog and not
        // once per value.
        QCOMPARE(network.count(), 1);
        // Reset, and the wizard starts over only once control is back.
        QCOMPARE(core->status(), int(PackageManagerCore::Unfinished));
        QCOMPARE(pages.count(), 0);
        QTRY_VERIFY(!pages.isEmpty());
        QCOMPARE(pages.last().at(0).toInt(), int(PackageManagerCore::Introduction));
        QCOMPARE(gui->currentId(), int(PackageManagerCore::Introduction));
        // Still one: starting over does not load the control script again.
        QCOMPARE(count(QStringLiteral("Using control script:")), 1);
    }

    // The maintenance files cannot take the changed settings (a folder where
    // the INI file goes): the box says so with the reason, and the wizard
    // starts over all the same.
    void unsavedNetworkSettingsAreShownAndTheWizardGoesOn()
    {
        ComponentFixture fixture{ComponentFixture::PackageManager};
        QVERIFY(fixture.build({"A installed"}));
        MaintenanceGui *gui = nullptr;
        auto controller = start(&fixture, &gui);
        PackageManagerCore *core = fixture.core.get();
        // The target and the INI file's name are those of the configuration
        // once the wizard has started over.
        QSignalSpy pages(gui, &QWizard::currentIdChanged);
        emit gui->gotRestarted();
        QTRY_VERIFY(!pages.isEmpty());
        // Drops the page change of this first restart, so that the wait further down can only be
        // met by the one the dialog causes.
        pages.clear();
        const QString ini =
            QDir(core->value(QStringLiteral("TargetDir"))).filePath(core->settings().maintenanceToolIniFile());
        // Makes sure that the path ends in an INI file's name before anything at that path is
        // removed.
        QVERIFY2(QFileInfo(ini).fileName().endsWith(QLatin1String(".ini")), qPrintable(ini));
        // mkpath() cannot make a folder where a file exists, so a file left there has to go first.
        QVERIFY(!QFileInfo::exists(ini) || QFile::remove(ini));
        QVERIFY(QDir().mkpath(ini + QStringLiteral("/in-the-way")));
        MessageCapture capture;

        std::unique_ptr<DialogAnswerer> answer(answerSettings([](QWidget *dialog) {
            dialog->findChild<QRadioButton *>(QStringLiteral("m_manualProxySettings"))->setChecked(true);
            dialog->findChild<QLineEdit *>(QStringLiteral("m_httpProxy"))->setText(QStringLiteral("proxy.lan"));
        }));
        gui->button(QWizard::CustomButton1)->click();
        QVERIFY(answer->answered());
        QCOMPARE(count(QStringLiteral("NetworkSettingsNotSaved")), 1);
        // The INI file's path in the log shows that the box gives the reason and not just the
        // failure.
        QVERIFY2(MessageCapture::contains(ini), qPrintable(MessageCapture::lines().join(QLatin1Char('\n'))));
        QTRY_VERIFY(!pages.isEmpty());
        QCOMPARE(gui->currentId(), int(PackageManagerCore::Introduction));
        QVERIFY(gui->isVisible());
        // The new proxy stays in force in the running core although it could not be written.
        QCOMPARE(core->settings().proxyType(), Settings::ManualProxy);
        // Clears the obstacle, so that it does not stay below the home folder that the following
        // tests share.
        QVERIFY(QDir(ini).removeRecursively());
    }

    void restartWritesOnlyAPendingTool_data()
    {
        QTest::addColumn<bool>("pending");
        QTest::newRow("pending") << true;
        QTest::newRow("nothing pending") << false;
    }

    // This process carries no installer data, so the write itself fails
    // with its box: the box shows that the restart asked for it.
    void restartWritesOnlyAPendingTool()
    {
        QFETCH(bool, pending);

        ComponentFixture fixture{ComponentFixture::PackageManager};
        QVERIFY(fixture.build({"A installed"}));
        MaintenanceGui *gui = nullptr;
        auto controller = start(&fixture, &gui);
        PackageManagerCore *core = fixture.core.get();
        // Set directly on the core's private data, so the test needs no real change that would
        // make the tool due for writing.
        core->d_func()->needToWriteMaintenanceTool = pending;
        MessageCapture capture;
        QSignalSpy pages(gui, &QWizard::currentIdChanged);
        emit gui->gotRestarted();
        // Counted with no event loop turn after the emit: the write is tried within the signal
        // itself, and the wizard starts over later. The pending row gives 1 box, the other 0.
        QCOMPARE(count(QStringLiteral("WriteError")), pending ? 1 : 0);
        QTRY_VERIFY(!pages.isEmpty());
        // Holds for both rows, so a write that failed does not keep the wizard from starting over.
        QCOMPARE(gui->currentId(), int(PackageManagerCore::Introduction));
    }
};

QTEST_MAIN(tst_TabController)
#include "tst_tabcontroller.moc"
