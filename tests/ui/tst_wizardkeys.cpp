#include "core/packagemanagercore.h"
#include "ui/finishedpage.h"
#include "ui/installergui.h"
#include "ui/maintenancegui.h"
#include "ui/packagemanagerpage.h"

#include "../components/componentfixture.h"
#include "configuredcore.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QWindow>
#include <QtTest>

// The wizards driven from the keyboard as a user drives them: keys reach the
// window, which hands them to the focus widget, the default button or a
// button's mnemonic. A mnemonic clicks its button a moment later (an animated
// click), so a key that must do nothing is followed by one that does
// something later: once that has happened, the first had its chance.

using Vantle::PackageManagerCore;
using Vantle::PackageManagerGui;

namespace {

void press(QWidget *window, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QTest::keyClick(window->windowHandle(), key, modifiers);
}

// The mnemonics of the buttons the user sees.
QStringList shownMnemonics(QWizard *wizard)
{
    QStringList keys;
    for (int which = QWizard::BackButton; which <= QWizard::CustomButton3; ++which) {
        QAbstractButton *button = wizard->button(QWizard::WizardButton(which));
        if (button->isVisible() && !button->shortcut().isEmpty()) {
            keys.append(button->shortcut().toString());
        }
    }
    keys.sort();
    return keys;
}

QAbstractButton *defaultButton(QWizard *wizard)
{
    const QList<QPushButton *> buttons = wizard->findChildren<QPushButton *>();
    for (QPushButton *button : buttons) {
        if (button->isVisible() && button->isDefault()) {
            return button;
        }
    }
    return nullptr;
}

bool showAndActivate(QWidget *window)
{
    window->show();
    window->activateWindow();
    return QTest::qWaitForWindowActive(window);
}

} // namespace

class tst_WizardKeys : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Return then Alt+N, the keys of Next, must not remove an installation
    // from the maintenance tool's first page; Alt+U does.
    void removalHasItsOwnKeyAndIsNoDefault()
    {
        ComponentFixture fixture{ComponentFixture::PackageManager};
        QVERIFY(fixture.build({"A installed"}));
        PackageManagerCore *core = fixture.core.get();
        core->setUninstaller();
        Vantle::MaintenanceGui wizard(core);
        // The run itself is not this test's: a plain page stands in for it.
        wizard.removePage(PackageManagerCore::PerformInstallation);
        auto *perform = new Vantle::PackageManagerPage(core);
        perform->setCommitPage(true);
        wizard.setPage(PackageManagerCore::PerformInstallation, perform);
        wizard.restart();
        QVERIFY(showAndActivate(&wizard));
        QCOMPARE(wizard.currentId(), int(PackageManagerCore::Introduction));
        QVERIFY(shownMnemonics(&wizard).contains(QStringLiteral("Alt+N")));

        press(&wizard, Qt::Key_Return);
        QTRY_COMPARE(wizard.currentId(), int(PackageManagerCore::ReadyForInstallation));
        QAbstractButton *commit = wizard.button(QWizard::CommitButton);
        QVERIFY(commit->isVisible());
        QCOMPARE(commit->text(), QStringLiteral("&Uninstall"));
        QCOMPARE(commit->shortcut().toString(), QStringLiteral("Alt+U"));
        QVERIFY(!shownMnemonics(&wizard).contains(QStringLiteral("Alt+N")));
        QCOMPARE(defaultButton(&wizard), nullptr);
        QVERIFY(QApplication::focusWidget() != commit);

        press(&wizard, Qt::Key_N, Qt::AltModifier);
        press(&wizard, Qt::Key_Return);
        press(&wizard, Qt::Key_Enter);
        press(&wizard, Qt::Key_B, Qt::AltModifier);
        QTRY_COMPARE(wizard.currentId(), int(PackageManagerCore::Introduction));
        // Next is the default again once the page is left.
        QCOMPARE(defaultButton(&wizard), wizard.button(QWizard::NextButton));

        press(&wizard, Qt::Key_Return);
        QTRY_COMPARE(wizard.currentId(), int(PackageManagerCore::ReadyForInstallation));
        press(&wizard, Qt::Key_U, Qt::AltModifier);
        QTRY_COMPARE(wizard.currentId(), int(PackageManagerCore::PerformInstallation));
        // The page after the removal's commit has its default button back.
        QCOMPARE(defaultButton(&wizard), commit);
    }

    // On the installer's first page, with the Settings button shown as the
    // controller shows it after the wizard, Return goes Next.
    void returnGoesNextBesideSettings()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        auto core = configuredCore(dir.filePath(QStringLiteral("config.xml")), dir.path(),
                                   QStringLiteral("<RemoteRepositories><Repository><Url>file://%1/none</Url>"
                                                  "<Enabled>1</Enabled></Repository></RemoteRepositories>")
                                       .arg(dir.path()));
        QVERIFY(core->isInstaller());
        QVERIFY(!core->isOfflineOnly());
        Vantle::InstallerGui wizard(core.get());
        QSignalSpy settings(&wizard, &PackageManagerGui::settingsButtonClicked);
        wizard.restart();
        QVERIFY(showAndActivate(&wizard));
        auto *page = qobject_cast<Vantle::PackageManagerPage *>(wizard.currentPage());
        QVERIFY(page->requestsSettingsButton());
        wizard.showSettingsButton(true);
        QVERIFY(wizard.button(QWizard::CustomButton1)->isVisible());
        QCOMPARE(defaultButton(&wizard), wizard.button(QWizard::NextButton));

        // Next fetches from the repository, which is not there: the page
        // stays and says so.
        auto *error = wizard.currentPage()->findChild<QLabel *>(QStringLiteral("ErrorLabel"));
        press(&wizard, Qt::Key_Return);
        QTRY_VERIFY(!error->text().isEmpty());
        QCOMPARE(settings.count(), 0);

        // Also when the Settings button has the focus, on the page as it
        // starts again.
        wizard.restart();
        QVERIFY(error->text().isEmpty());
        QVERIFY(wizard.button(QWizard::NextButton)->isEnabled());
        wizard.button(QWizard::CustomButton1)->setFocus();
        QCOMPARE(defaultButton(&wizard), wizard.button(QWizard::NextButton));
        press(&wizard, Qt::Key_Return);
        QTRY_VERIFY(!error->text().isEmpty());
        QCOMPARE(settings.count(), 0);
    }

    // The maintenance tool's finished page: Return finishes, Restart needs
    // its own click or key.
    void returnFinishesTheMaintenanceTool()
    {
        ComponentFixture fixture{ComponentFixture::PackageManager};
        QVERIFY(fixture.build({"A installed"}));
        PackageManagerCore *core = fixture.core.get();
        core->setUpdater();
        Vantle::MaintenanceGui wizard(core);
        wizard.setStartId(PackageManagerCore::InstallationFinished);
        QSignalSpy restarted(&wizard, &PackageManagerGui::gotRestarted);
        QSignalSpy finished(&wizard, &PackageManagerGui::finishButtonClicked);
        wizard.restart();
        QVERIFY(showAndActivate(&wizard));
        QCOMPARE(wizard.currentId(), int(PackageManagerCore::InstallationFinished));
        QAbstractButton *finish = wizard.button(QWizard::CancelButton);
        QCOMPARE(finish->text(), wizard.defaultButtonText(QWizard::FinishButton));
        QCOMPARE(defaultButton(&wizard), finish);

        press(&wizard, Qt::Key_Return);
        QTRY_VERIFY(!wizard.isVisible());
        QCOMPARE(finished.count(), 1);
        QCOMPARE(restarted.count(), 0);
        QCOMPARE(wizard.result(), int(QDialog::Rejected));
    }
};

QTEST_MAIN(tst_WizardKeys)
#include "tst_wizardkeys.moc"
