/*
 * Drives the closing pages of the wizard in each role and checks what they show and what their
 * buttons do. A test first makes a core with a role, a status and configuration elements, then
 * puts a small wizard around it and moves to the finished page, so the status is in place before
 * the page is entered. Button clicks are then judged by the dialog result, signal counts, the
 * core's status and captured log messages. Whether the configured program really ran is seen from
 * a file it creates in the target folder, which makeCore() remembers in a member shared by the
 * tests.
 */
#include "core/packagemanagercore.h"
#include "core/packagemanagercore_p.h"
#include "foundation/messageboxhandler.h"
#include "foundation/settings.h"
#include "ui/finishedpage.h"
#include "ui/packagemanagergui.h"
#include "ui/restartpage.h"

#include "../foundation/messagecapture.h"
#include "configuredcore.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using Vantle::FinishedPage;
using Vantle::MessageBoxHandler;
using Vantle::PackageManagerCore;
using Vantle::PackageManagerGui;
using Vantle::PackageManagerPage;
using Vantle::RestartPage;

namespace {

// Data rows carry a role as an int and the tests cast it back, so the enum needs no metatype.
enum class Role { Installer, Updater, PackageManager, Uninstaller };

// The two closing pages behind a plain first page, wired as the maintenance
// wizard wires its restart page.
class ClosingWizard : public PackageManagerGui
{
    Q_OBJECT

public:
    // The finished page is created for all roles, the restart page for the updater and the package
    // manager alone. Its id directly follows the finished page's, which
    // restartStartsOverOrCloses() relies on when it checks where Restart leads.
    explicit ClosingWizard(PackageManagerCore *core) : PackageManagerGui(core)
    {
        auto *first = new PackageManagerPage(core);
        first->setObjectName(QStringLiteral("IntroductionPage"));
        setPage(PackageManagerCore::Introduction, first);
        finished = new FinishedPage(core);
        setPage(PackageManagerCore::InstallationFinished, finished);
        if (!core->isInstaller() && !core->isUninstaller()) {
            restartPage = new RestartPage(core);
            setPage(PackageManagerCore::InstallationFinished + 1, restartPage);
            connect(restartPage, &RestartPage::restart, this, &PackageManagerGui::gotRestarted);
        }
    }

    FinishedPage *finished = nullptr;
    // Stays null for an installer or uninstaller, so test the role before using it.
    RestartPage *restartPage = nullptr;
};

} // namespace

class tst_FinishedPage : public QObject
{
    Q_OBJECT

private:
    // Builds a core ready to be shown as finished. Each call raises the counter and uses it for
    // both names, so the third call gets config3.xml and target3. A file left by the program of an
    // earlier row therefore cannot satisfy a later one. m_target is overwritten too and refers to
    // the most recent core.
    std::unique_ptr<PackageManagerCore> makeCore(Role role, int status, const QString &elements)
    {
        auto core =
            configuredCore(m_dir.filePath(QStringLiteral("config%1.xml").arg(++m_counter)), m_dir.path(), elements);
        core->setValue(QStringLiteral("ProductName"), QStringLiteral("Product"));
        m_target = m_dir.filePath(QStringLiteral("target%1").arg(m_counter));
        // The folder has to exist before the program runs, because touch does not create parent
        // folders. It also makes this a folder the installer did not create itself, which the log
        // test depends on.
        QDir().mkpath(m_target);
        core->setValue(QStringLiteral("TargetDir"), m_target);
        switch (role) {
        case Role::Updater:
            core->setUpdater();
            break;
        case Role::PackageManager:
            core->setPackageManager();
            break;
        case Role::Uninstaller:
            core->setUninstaller();
            break;
        case Role::Installer:
            break;
        }
        // The status is set directly through the private object, so a finished run can be shown
        // without performing one.
        core->d_func()->setStatus(status);
        return core;
    }

    // The program runs without a shell: the semicolon is part of the name.
    static QString runProgram()
    {
        return QStringLiteral("<RunProgram>/usr/bin/touch</RunProgram><RunProgramArguments>"
                              "<Argument>@TargetDir@/ran; touch shell</Argument>"
                              "</RunProgramArguments>");
    }

    // Needs a wizard whose core already has its final status. A failed comparison here returns
    // from this helper alone, and the calling test carries on.
    static void toFinishedPage(ClosingWizard *wizard)
    {
        wizard->show();
        // Goes back to the first page whatever show() did, so the single next() starts from a
        // known place.
        wizard->restart();
        wizard->next();
        QCOMPARE(wizard->currentId(), int(PackageManagerCore::InstallationFinished));
    }

    QTemporaryDir m_dir;
    QString m_target;
    int m_counter = 0;

private Q_SLOTS:
    void installerFinish_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("elements");
        QTest::addColumn<bool>("uncheck");
        QTest::addColumn<bool>("checkboxShown");
        QTest::addColumn<QString>("checkboxText");
        QTest::addColumn<bool>("started");

        QTest::newRow("success") << 0 << runProgram() << false << true << "Run Product now." << true;
        QTest::newRow("unchecked") << 0 << runProgram() << true << true << "Run Product now." << false;
        // The %1 in a configured description is replaced by the product name, giving "Open Product
        // at once".
        QTest::newRow("own description") << 0
                                         << runProgram() +
                                                "<RunProgramDescription>Open %1 at once</RunProgramDescription>"
                                         << false << true << "Open Product at once" << true;
        QTest::newRow("description without a place for the name")
            << 0 << runProgram() + "<RunProgramDescription>Open it</RunProgramDescription>" << false << true
            << "Open it" << true;
        QTest::newRow("failure") << 1 << runProgram() << false << false << "" << false;
        // 3 is the value of PackageManagerCore::Canceled, which the test compares the status with.
        QTest::newRow("canceled") << 3 << runProgram() << false << false << "" << false;
        QTest::newRow("no program") << 0 << "" << false << false << "" << false;
        // The check box depends on the configured entry, not on what it expands to: it is shown
        // and checked, yet finishing starts nothing.
        QTest::newRow("program expanding to nothing")
            << 0 << "<RunProgram>@Nothing@</RunProgram>" << false << true << "Run Product now." << false;
    }

    void installerFinish()
    {
        QFETCH(int, status);
        QFETCH(QString, elements);
        QFETCH(bool, uncheck);
        QFETCH(bool, checkboxShown);
        QFETCH(QString, checkboxText);
        QFETCH(bool, started);

        // Declared before the core and the wizard, so it outlives both and is still there while
        // they are torn down.
        MessageCapture capture;
        auto core = makeCore(Role::Installer, status, elements);
        ClosingWizard wizard(core.get());
        toFinishedPage(&wizard);

        auto *checkbox = wizard.finished->findChild<QCheckBox *>(QStringLiteral("RunItCheckBox"));
        QCOMPARE(checkbox->isVisible(), checkboxShown);
        if (checkboxShown) {
            // The program is opted out of, not in: without a click by the user the box is checked.
            QVERIFY(checkbox->isChecked());
            QCOMPARE(checkbox->text(), checkboxText);
        }
        // A run the user cancelled is not called a failure.
        const QString failed = QStringLiteral("The Product Wizard failed.");
        const QString canceled = QStringLiteral("The Product Wizard was canceled.");
        // The three titles exclude each other: 0 gives the completing title, 3 the canceled one,
        // and 1 the failed one.
        QCOMPARE(wizard.finished->title().contains(failed), status != 0 && status != PackageManagerCore::Canceled);
        QCOMPARE(wizard.finished->title().contains(canceled), status == PackageManagerCore::Canceled);
        QVERIFY(wizard.finished->title().contains(QStringLiteral("Completing the Product Wizard")) == (status == 0));
        QVERIFY(wizard.testOption(QWizard::NoCancelButton));
        QVERIFY(wizard.button(QWizard::FinishButton)->isVisible());
        if (uncheck) {
            checkbox->setChecked(false);
        }

        // The spy must exist before the click, since the signal is emitted during it.
        QSignalSpy finishClicked(core.get(), &PackageManagerCore::finishButtonClicked);
        wizard.button(QWizard::FinishButton)->click();
        QCOMPARE(finishClicked.count(), 1);
        QCOMPARE(wizard.result(), int(QDialog::Accepted));
        // Logged right before the start: its absence means nothing started.
        QCOMPARE(MessageCapture::contains(QStringLiteral("starting")), started);
        if (started) {
            // The program is a separate process, so its file may appear after click() has
            // returned; the check is repeated until it does or time runs out. A shell would have
            // split the argument and created a plain "ran" instead.
            QTRY_VERIFY(QFile::exists(m_target + QStringLiteral("/ran; touch shell")));
            QVERIFY(!QFile::exists(m_target + QStringLiteral("/ran")));
        }
    }

    void failedRunShowsItsReasonAndLog_data()
    {
        QTest::addColumn<int>("role");
        QTest::addColumn<bool>("log");
        QTest::newRow("package manager") << int(Role::PackageManager) << true;
        QTest::newRow("updater") << int(Role::Updater) << true;
        // Removal writes no log; an installation only into a folder it made.
        QTest::newRow("uninstaller") << int(Role::Uninstaller) << false;
        QTest::newRow("installer in a folder it did not make") << int(Role::Installer) << false;
    }

    // The box that said why a run failed is gone when the page shows: the
    // page says it on a line of its own, and where the log goes. A long path
    // in the reason is shortened in the middle and does not widen the wizard.
    void failedRunShowsItsReasonAndLog()
    {
        QFETCH(int, role);
        QFETCH(bool, log);
        // The reason is not known to makeCore(), so the status is set a second time below, still
        // before the wizard reaches its finished page.
        auto core = makeCore(Role(role), PackageManagerCore::Failure, QString());
        // About 450 characters, far wider than the wizard, so the label has to shorten it.
        const QString path = QStringLiteral("/opt/") + QStringLiteral("very-long-folder-name/").repeated(20)
            + QStringLiteral("file.txt");
        const QString reason = QStringLiteral("Cannot write %1: No space left on device.").arg(path);
        core->d_func()->setStatus(PackageManagerCore::Failure, reason);
        ClosingWizard wizard(core.get());
        wizard.show();
        // The width is read once the window is really on screen; before that the layout may still
        // change it and the comparison at the end would mean nothing.
        QVERIFY(QTest::qWaitForWindowExposed(&wizard));
        const int width = wizard.width();
        wizard.next();
        QCOMPARE(wizard.currentId(), int(PackageManagerCore::InstallationFinished));

        auto *reasonLabel = wizard.finished->findChild<QLabel *>(QStringLiteral("FailureReasonLabel"));
        QVERIFY(reasonLabel);
        QVERIFY(reasonLabel->isVisible());
        QVERIFY2(reasonLabel->text().startsWith(QStringLiteral("Cannot write /opt/very-long")) &&
                     reasonLabel->text().contains(QChar(0x2026)) &&
                     reasonLabel->text().endsWith(QStringLiteral("file.txt: No space left on device.")),
                 qPrintable(reasonLabel->text()));
        // The tool tip keeps the full text, so nothing of the reason is lost by the shortening.
        QCOMPARE(reasonLabel->toolTip(), reason);

        auto *logLabel = wizard.finished->findChild<QLabel *>(QStringLiteral("InstallationLogLabel"));
        QVERIFY(logLabel);
        QCOMPARE(logLabel->isVisible(), log);
        if (log) {
            // The path may be shortened in the middle as well; all of it is
            // the label's tool tip.
            const QString path = QDir::toNativeSeparators(m_target + QStringLiteral("/InstallationLog.txt"));
            QVERIFY2(logLabel->text().startsWith(QStringLiteral("The installation log is written to /")) &&
                         logLabel->text().endsWith(QStringLiteral("/InstallationLog.txt when the wizard closes.")),
                     qPrintable(logLabel->text()));
            QCOMPARE(logLabel->toolTip(), path);
        }
        // Layout requests are posted events. Handling them first lets a label that is too wide
        // actually stretch the window before the width is compared.
        QApplication::processEvents();
        QCOMPARE(wizard.width(), width);

        // Leaving for a successful run, the texts go.
        core->d_func()->setStatus(PackageManagerCore::Success);
        // The same page object is entered a second time, so the labels still hold the texts of the
        // failure unless entering the page updates them.
        wizard.restart();
        wizard.next();
        QVERIFY(!reasonLabel->isVisible());
        QVERIFY(!logLabel->isVisible());
    }

    // A run that the user gave up after a failure (a download answered
    // with Cancel) is canceled, and its page still says why; a plain cancel
    // has no reason to show.
    void canceledRunShowsTheReasonItHas_data()
    {
        QTest::addColumn<QString>("reason");
        QTest::newRow("given up after a failure")
            << QStringLiteral("Could not download archive: Error transferring http://127.0.0.1/A/1.0data.7z - server "
                              "replied: Not Found");
        QTest::newRow("canceled") << QString();
    }

    void canceledRunShowsTheReasonItHas()
    {
        QFETCH(QString, reason);
        auto core = makeCore(Role::PackageManager, PackageManagerCore::Canceled, QString());
        // Status and reason are set together. In the second row the reason is a null string, and
        // the label must stay hidden although the status is the same.
        core->d_func()->setStatus(PackageManagerCore::Canceled, reason);
        ClosingWizard wizard(core.get());
        wizard.show();
        QVERIFY(QTest::qWaitForWindowExposed(&wizard));
        wizard.next();
        QCOMPARE(wizard.currentId(), int(PackageManagerCore::InstallationFinished));
        QVERIFY(wizard.finished->title().contains(QStringLiteral("The Product Wizard was canceled.")));
        auto *reasonLabel = wizard.finished->findChild<QLabel *>(QStringLiteral("FailureReasonLabel"));
        QVERIFY(reasonLabel);
        QCOMPARE(reasonLabel->isVisible(), !reason.isEmpty());
        if (!reason.isEmpty()) {
            // Compared with the tool tip because the visible text may be shortened.
            QCOMPARE(reasonLabel->toolTip(), reason);
        }
    }

    void finishedTextOnSuccessOnly_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");

        QTest::newRow("success") << 0 << "All done.";
        // The button the user sees, as the style labels it.
        QTest::newRow("failure") << 1 << "Click Finish to exit the Product Wizard.";
    }

    // FinishedText is set in both rows, but after a failure the page keeps its standard message,
    // so a failed run is not greeted with the configured words.
    void finishedTextOnSuccessOnly()
    {
        QFETCH(int, status);
        QFETCH(QString, message);

        auto core = makeCore(Role::Installer, status, QString());
        core->setValue(QStringLiteral("FinishedText"), QStringLiteral("All done."));
        ClosingWizard wizard(core.get());
        toFinishedPage(&wizard);
        QCOMPARE(wizard.finished->findChild<QLabel *>(QStringLiteral("MessageLabel"))->text(), message);
        QCOMPARE(wizard.button(QWizard::FinishButton)->text().remove(QLatin1Char('&')), QStringLiteral("Finish"));
    }

    // The message names the finish button by its text in the wizard's
    // style; the maintenance tool's Cancel button carries that text.
    void messageNamesTheButtonShown_data()
    {
        QTest::addColumn<int>("role");
        QTest::addColumn<int>("style");
        QTest::addColumn<QString>("message");
        QTest::newRow("installer, classic") << int(Role::Installer) << int(QWizard::ClassicStyle)
                                            << "Click Finish to exit the Product Wizard.";
        QTest::newRow("installer, mac") << int(Role::Installer) << int(QWizard::MacStyle)
                                        << "Click Done to exit the Product Wizard.";
        QTest::newRow("updater, modern") << int(Role::Updater) << int(QWizard::ModernStyle)
                                         << "Click Finish to exit the Product Wizard.";
    }

    void messageNamesTheButtonShown()
    {
        QFETCH(int, role);
        QFETCH(int, style);
        QFETCH(QString, message);

        auto core = makeCore(Role(role), PackageManagerCore::Success, QString());
        ClosingWizard wizard(core.get());
        // The style decides the button texts, Finish or Done, so it is set before the page
        // composes its message.
        wizard.setWizardStyle(QWizard::WizardStyle(style));
        // The texts of the style as the wizard keeps them.
        QEvent change(QEvent::LanguageChange);
        // sendEvent() delivers at once and does not take ownership, which is why the event can
        // live on the stack.
        QCoreApplication::sendEvent(&wizard, &change);
        // Waits until the wizard's stored default matches the text now on the button. Moving to
        // the finished page sooner could build the message from the previous style's text.
        QTRY_COMPARE(wizard.defaultButtonText(QWizard::FinishButton), wizard.buttonText(QWizard::FinishButton));
        toFinishedPage(&wizard);
        QCOMPARE(wizard.finished->findChild<QLabel *>(QStringLiteral("MessageLabel"))->text(), message);
        // An installer is closed by the real finish button. In the updater the cancel button
        // stands in for it, so that is the button whose text the message must contain.
        QAbstractButton *finish =
            wizard.button(role == int(Role::Installer) ? QWizard::FinishButton : QWizard::CancelButton);
        QVERIFY(finish->isVisible());
        QVERIFY(message.contains(finish->text().remove(QLatin1Char('&'))));
    }

    void uninstallerHasNoCancelAndStartsNothing()
    {
        MessageCapture capture;
        // The program is configured and the run succeeded, so nothing but the role keeps the check
        // box hidden and the program from starting.
        auto core = makeCore(Role::Uninstaller, PackageManagerCore::Success, runProgram());
        ClosingWizard wizard(core.get());
        toFinishedPage(&wizard);
        QVERIFY(wizard.testOption(QWizard::NoCancelButton));
        QVERIFY(!wizard.finished->findChild<QCheckBox *>(QStringLiteral("RunItCheckBox"))->isVisible());
        wizard.button(QWizard::FinishButton)->click();
        QCOMPARE(wizard.result(), int(QDialog::Accepted));
        QVERIFY(!MessageCapture::contains(QStringLiteral("starting")));
    }

    void maintenanceFinishClosesWithoutCancelling_data()
    {
        QTest::addColumn<int>("role");
        QTest::newRow("updater") << int(Role::Updater);
        QTest::newRow("package manager") << int(Role::PackageManager);
    }

    void maintenanceFinishClosesWithoutCancelling()
    {
        QFETCH(int, role);

        MessageCapture capture;
        auto core = makeCore(Role(role), PackageManagerCore::Success, runProgram());
        ClosingWizard wizard(core.get());
        toFinishedPage(&wizard);

        QAbstractButton *cancel = wizard.button(QWizard::CancelButton);
        QVERIFY(!wizard.testOption(QWizard::NoCancelButton));
        QVERIFY(cancel->isVisible());
        QVERIFY(cancel->isEnabled());
        // On this page the cancel button is relabelled as Finish, and the commit button as
        // Restart.
        QCOMPARE(cancel->text(), wizard.defaultButtonText(QWizard::FinishButton));
        QCOMPARE(wizard.button(QWizard::CommitButton)->text(), QStringLiteral("Restart"));

        QSignalSpy wizardFinish(&wizard, &PackageManagerGui::finishButtonClicked);
        QSignalSpy coreFinish(core.get(), &PackageManagerCore::finishButtonClicked);
        // Set beforehand so that the check after the click proves that finishing clears the
        // request.
        core->setNeedsHardRestart(true);
        cancel->click();
        // The click still goes through the cancel button, so the dialog result is Rejected
        // although the run counts as finished: both finish signals are emitted once and the status
        // stays Success. Code that reads the dialog result alone would mistake this for a cancel.
        QCOMPARE(wizard.result(), int(QDialog::Rejected));
        QVERIFY(!wizard.isVisible());
        QCOMPARE(wizardFinish.count(), 1);
        QCOMPARE(coreFinish.count(), 1);
        QCOMPARE(core->status(), int(PackageManagerCore::Success));
        QVERIFY(!core->needsHardRestart());
        QTRY_VERIFY(QFile::exists(m_target + QStringLiteral("/ran; touch shell")));
    }

    void restartStartsOverOrCloses_data()
    {
        QTest::addColumn<bool>("hardRestart");
        QTest::newRow("start over") << false;
        QTest::newRow("hard restart") << true;
    }

    void restartStartsOverOrCloses()
    {
        QFETCH(bool, hardRestart);

        MessageCapture capture;
        auto core = makeCore(Role::Updater, PackageManagerCore::Success, runProgram());
        ClosingWizard wizard(core.get());
        toFinishedPage(&wizard);
        // The flag picks the branch taken by the commit button, so it must be set before the
        // click.
        core->setNeedsHardRestart(hardRestart);
        QSignalSpy restarted(&wizard, &PackageManagerGui::gotRestarted);

        wizard.button(QWizard::CommitButton)->click();
        // Leaving the finished page gives the button its usual text back, in both rows.
        QCOMPARE(wizard.button(QWizard::CommitButton)->text(), wizard.defaultButtonText(QWizard::CommitButton));
        // Restart does not start the configured program, unlike closing with the relabelled cancel
        // button.
        QVERIFY(!MessageCapture::contains(QStringLiteral("starting")));
        if (hardRestart) {
            // A hard restart closes the dialog as accepted and never shows the restart page, so
            // gotRestarted is not emitted.
            QCOMPARE(wizard.result(), int(QDialog::Accepted));
            QVERIFY(!wizard.isVisible());
            QCOMPARE(restarted.count(), 0);
            return;
        }
        QCOMPARE(wizard.currentId(), PackageManagerCore::InstallationFinished + 1);
        // The restart page leads back to the introduction instead of ending the wizard.
        QCOMPARE(wizard.restartPage->nextId(), int(PackageManagerCore::Introduction));
        QVERIFY(!wizard.button(QWizard::FinishButton)->isVisible());
        // Queued: the page change is over before anyone restarts.
        QCOMPARE(restarted.count(), 0);
        QTRY_COMPARE(restarted.count(), 1);

        // Cancel cancels again.
        QSignalSpy coreFinish(core.get(), &PackageManagerCore::finishButtonClicked);
        // Answers the cancel question in advance; otherwise the message box would wait for a user.
        MessageBoxHandler::instance()->setAutomaticAnswer(QStringLiteral("cancelInstallation"), QMessageBox::Yes);
        wizard.reject();
        // Away from the finished page, rejecting is a real cancel again: the status changes to
        // Canceled and no finish signal is sent, the opposite of
        // maintenanceFinishClosesWithoutCancelling().
        QCOMPARE(core->status(), int(PackageManagerCore::Canceled));
        QCOMPARE(coreFinish.count(), 0);
    }
};

// The tests show widgets, so they need a full QApplication and a usable display platform.
QTEST_MAIN(tst_FinishedPage)
#include "tst_finishedpage.moc"
