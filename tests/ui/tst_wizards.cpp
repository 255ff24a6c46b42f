/*
 * Checks when wizard pages get their widgets and what the two script engines of a core can see of
 * those pages. Each case builds a core with ComponentFixture, puts an installer or maintenance
 * wizard on it, moves the wizard by setStartId() with restart() or by clicks, and questions the
 * engines through evaluate(). The first evaluate() is what starts an engine, so any check that an
 * engine is not started has to come before it. The later cases compare the set of pages with the
 * globals that scripts find under the pages' object names.
 */
#include "components/scriptengine.h"
#include "core/packagemanagercore.h"
#include "ui/installergui.h"
#include "ui/maintenancegui.h"
#include "ui/packagemanagerpage.h"

#include "../components/componentfixture.h"

#include <QPointer>
#include <QRadioButton>
#include <QtTest>

using Vantle::InstallerGui;
using Vantle::MaintenanceGui;
using Vantle::PackageManagerCore;

namespace {

// Whether both script engines know a global of that name.
bool published(PackageManagerCore *core, const QString &name)
{
    // typeof gives "undefined" for an undeclared name where a plain reference would throw, so a
    // page that is not published yields false instead of a script error.
    const QString probe = QStringLiteral("typeof %1 !== \"undefined\"").arg(name);
    // True needs both engines; false says only that at least one of them lacks the name.
    // Evaluating also starts an engine, so this helper can't precede an isStarted() check.
    return core->controlScriptEngine()->evaluate(probe).toBool() &&
           core->componentScriptEngine()->evaluate(probe).toBool();
}

// Null when the wizard has no page with that id or the page is of another type. Callers use the
// result directly, so id has to belong to a page the wizard holds.
Vantle::PackageManagerPage *pageAt(QWizard *wizard, int id)
{
    return qobject_cast<Vantle::PackageManagerPage *>(wizard->page(id));
}

QStringList pageNames(QWizard *wizard)
{
    QStringList names;
    QList<int> ids = wizard->pageIds();
    // Ascending ids make the comparison with the expected lists independent of the order in which
    // the wizard reports its pages.
    std::sort(ids.begin(), ids.end());
    for (int id : qAsConst(ids)) {
        // The id is written in hexadecimal without a prefix: 0x8001 with the object name
        // RestartPage gives "8001 RestartPage".
        names.append(QStringLiteral("%1 %2").arg(id, 0, 16).arg(wizard->page(id)->objectName()));
    }
    return names;
}

} // namespace

// In each case the wizard is declared after the fixture, so it is destroyed first, while the core
// it works on still exists.
class tst_Wizards : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A start that shows the first page builds the widgets of that page only
    // and starts no script engine; a page gets its widgets when first shown.
    void pagesAreBuiltWhenFirstShown()
    {
        ComponentFixture fixture;
        QVERIFY(fixture.build({"A"}));
        PackageManagerCore *core = fixture.core.get();
        InstallerGui wizard(core);
        wizard.show();
        QTRY_COMPARE(wizard.currentId(), int(PackageManagerCore::Introduction));
        QVERIFY(pageAt(&wizard, PackageManagerCore::Introduction)->hasContent());
        for (int id : {PackageManagerCore::ComponentSelection, PackageManagerCore::LicenseCheck,
                       PackageManagerCore::ReadyForInstallation, PackageManagerCore::PerformInstallation}) {
            QVERIFY2(!pageAt(&wizard, id)->hasContent(), qPrintable(QString::number(id, 16)));
        }
        // findChild() searches the whole tree below the wizard, so null means the licence button
        // exists on no page yet.
        QVERIFY(!wizard.findChild<QRadioButton *>(QStringLiteral("AcceptLicenseRadioButton")));
        QVERIFY(!core->controlScriptEngine()->isStarted());
        QVERIFY(!core->componentScriptEngine()->isStarted());

        // setStartId() alone doesn't change the page; restart() then goes straight to the licence
        // page, without passing the pages between.
        wizard.setStartId(PackageManagerCore::LicenseCheck);
        wizard.restart();
        QCOMPARE(wizard.currentId(), int(PackageManagerCore::LicenseCheck));
        auto *accept = wizard.currentPage()->findChild<QRadioButton *>(QStringLiteral("AcceptLicenseRadioButton"));
        QVERIFY(accept);
        QTRY_VERIFY(accept->isVisible());
        QVERIFY(!wizard.button(QWizard::NextButton)->isEnabled());
        accept->click();
        QVERIFY(wizard.button(QWizard::NextButton)->isEnabled());
        // Building and using a page on demand must not start the engine either.
        QVERIFY(!core->controlScriptEngine()->isStarted());
    }

    // Scripts see every page whole, shown or not: an engine that starts
    // after the wizard was built, and one that ran before it.
    void scriptsSeePagesNotShownYet_data()
    {
        QTest::addColumn<bool>("control");
        QTest::addColumn<bool>("startedFirst");
        QTest::newRow("control script engine") << true << false;
        QTest::newRow("component script engine") << false << false;
        // This row uses the component engine, because control is false.
        QTest::newRow("engine running before the wizard") << false << true;
    }

    void scriptsSeePagesNotShownYet()
    {
        QFETCH(bool, control);
        QFETCH(bool, startedFirst);
        ComponentFixture fixture;
        QVERIFY(fixture.build({"A"}));
        PackageManagerCore *core = fixture.core.get();
        Vantle::ScriptEngine *engine = control ? core->controlScriptEngine() : core->componentScriptEngine();
        if (startedFirst) {
            // Run before the wizard exists, this makes the engine one that is already running when
            // the pages are added. In the other rows the first script is the typeof query below.
            QCOMPARE(engine->evaluate(QStringLiteral("1 + 1")).toInt(), 2);
        }
        InstallerGui wizard(core);
        wizard.show();
        QTRY_COMPARE(wizard.currentId(), int(PackageManagerCore::Introduction));

        // "object" needs both the page and its button: a page without the button would give
        // "undefined", and a missing page would give an error.
        QCOMPARE(engine->evaluate(QStringLiteral("typeof LicenseAgreementPage.AcceptLicenseRadioButton")).toString(),
                 QStringLiteral("object"));
        QCOMPARE(engine->evaluate(QStringLiteral("PerformInstallationPage.ProgressBar.objectName")).toString(),
                 QStringLiteral("ProgressBar"));
        QCOMPARE(engine->evaluate(QStringLiteral("gui.pageById(0x4000).findChild(\"LicenseTextBrowser\") !== null"))
                     .toBool(),
                 true);
        // The wizard is still on the introduction page, so it was the script's access that had the
        // widgets built.
        QVERIFY(pageAt(&wizard, PackageManagerCore::LicenseCheck)->hasContent());
        // What a script set on a page not shown is there when it is shown.
        engine->evaluate(QStringLiteral("LicenseAgreementPage.AcceptLicenseRadioButton.checked = true"));
        // This is the first time the page is shown; it has to keep the widgets the script changed,
        // not build new ones or reset them.
        wizard.setStartId(PackageManagerCore::LicenseCheck);
        wizard.restart();
        QVERIFY(wizard.currentPage()->findChild<QRadioButton *>(QStringLiteral("AcceptLicenseRadioButton"))->isChecked());
    }

    // Building the component tree again replaces the component script
    // engine: the new one, made after the wizard, sees every page whole
    // before its first script, also pages that were shown before it was
    // made; so does the first engine when it starts after a page was shown.
    void laterComponentEnginesSeeEveryPage_data()
    {
        QTest::addColumn<bool>("rebuilt");
        QTest::addColumn<bool>("shownFirst");
        QTest::newRow("engine made after the wizard") << true << false;
        QTest::newRow("engine made after a page was shown") << true << true;
        // Without a rebuild the core keeps its first engine, which starts only after the component
        // page has been shown.
        QTest::newRow("engine started after a page was shown") << false << true;
    }

    void laterComponentEnginesSeeEveryPage()
    {
        QFETCH(bool, rebuilt);
        QFETCH(bool, shownFirst);
        ComponentFixture fixture{ComponentFixture::PackageManager};
        QVERIFY(fixture.build({"A installed"}));
        PackageManagerCore *core = fixture.core.get();
        MaintenanceGui wizard(core);
        wizard.show();
        QTRY_COMPARE(wizard.currentId(), int(PackageManagerCore::Introduction));
        if (shownFirst) {
            wizard.setStartId(PackageManagerCore::ComponentSelection);
            wizard.restart();
            QVERIFY(pageAt(&wizard, PackageManagerCore::ComponentSelection)->hasContent());
        }
        if (rebuilt) {
            // QPointer turns null when the engine is destroyed, and QTRY_VERIFY below runs the
            // event loop, so a deferred deletion is seen too.
            const QPointer<Vantle::ScriptEngine> first = core->componentScriptEngine();
            QVERIFY(core->fetchLocalPackagesTree());
            QVERIFY(core->componentScriptEngine() != first.data());
            QTRY_VERIFY(first.isNull());
        }

        // Asked for only now, since a rebuild has replaced the engine and a pointer taken earlier
        // would dangle.
        Vantle::ScriptEngine *engine = core->componentScriptEngine();
        // Makes sure that the next evaluation is this engine's first script.
        QVERIFY(!engine->isStarted());
        QCOMPARE(engine->evaluate(QStringLiteral("ComponentSelectionPage.ComponentsTreeView.objectName")).toString(),
                 QStringLiteral("ComponentsTreeView"));
        QCOMPARE(engine->evaluate(QStringLiteral("LicenseAgreementPage.AcceptLicenseRadioButton.objectName")).toString(),
                 QStringLiteral("AcceptLicenseRadioButton"));
        // The introduction page was shown in every row before this engine started.
        QCOMPARE(engine->evaluate(QStringLiteral("IntroductionPage.findChild(\"UninstallerRadioButton\").objectName"))
                     .toString(),
                 QStringLiteral("UninstallerRadioButton"));
        QCOMPARE(engine->evaluate(QStringLiteral("PerformInstallationPage.ProgressBar.objectName")).toString(),
                 QStringLiteral("ProgressBar"));
        QCOMPARE(engine->evaluate(QStringLiteral("typeof RestartPage")).toString(), QStringLiteral("object"));
        QVERIFY(pageAt(&wizard, PackageManagerCore::LicenseCheck)->hasContent());
    }

    void installerPages()
    {
        ComponentFixture fixture;
        QVERIFY(fixture.build({"A"}));
        InstallerGui wizard(fixture.core.get());
        QCOMPARE(pageNames(&wizard),
                 QStringList({"1000 IntroductionPage", "2000 TargetDirectoryPage", "3000 ComponentSelectionPage",
                              "4000 LicenseAgreementPage", "6000 ReadyForInstallationPage",
                              "7000 PerformInstallationPage", "8000 FinishedPage"}));
        // Scripts address pages by object name, so renaming a page changes what they can reach.
        for (int id : wizard.pageIds()) {
            QVERIFY(published(fixture.core.get(), wizard.page(id)->objectName()));
        }
    }

    void maintenancePages()
    {
        ComponentFixture fixture{ComponentFixture::PackageManager};
        QVERIFY(fixture.build({"A installed"}));
        MaintenanceGui wizard(fixture.core.get());
        // Unlike the installer, this wizard has no target directory page but has a restart page at
        // 8001.
        QCOMPARE(pageNames(&wizard),
                 QStringList({"1000 IntroductionPage", "3000 ComponentSelectionPage", "4000 LicenseAgreementPage",
                              "6000 ReadyForInstallationPage", "7000 PerformInstallationPage", "8000 FinishedPage",
                              "8001 RestartPage"}));
        QVERIFY(published(fixture.core.get(), QStringLiteral("RestartPage")));
    }

    void uninstallerHasNoRestartPageUntilUpdateIsChosen()
    {
        ComponentFixture fixture{ComponentFixture::PackageManager};
        QVERIFY(fixture.build({"A installed"}));
        PackageManagerCore *core = fixture.core.get();
        // Set before the wizard is made, so that it is constructed in the uninstaller role.
        core->setUninstaller();
        MaintenanceGui wizard(core);
        wizard.show();
        wizard.restart();
        QVERIFY(!wizard.pageIds().contains(0x8001));
        QVERIFY(!published(core, QStringLiteral("RestartPage")));
        // Shows that the false result for RestartPage comes from the missing page and not from
        // engines that see no pages at all.
        QVERIFY(published(core, QStringLiteral("FinishedPage")));

        wizard.findChild<QRadioButton *>(QStringLiteral("UpdaterRadioButton"))->click();
        QVERIFY(core->isUpdater());
        QVERIFY(wizard.pageIds().contains(0x8001));
        QVERIFY(published(core, QStringLiteral("RestartPage")));

        // Going back has to take away both the page and its script global.
        wizard.findChild<QRadioButton *>(QStringLiteral("UninstallerRadioButton"))->click();
        QVERIFY(!wizard.pageIds().contains(0x8001));
        QVERIFY(!published(core, QStringLiteral("RestartPage")));
    }
};

// The wizards are widgets and need the QApplication that QTEST_MAIN creates when Qt Widgets is in
// use.
QTEST_MAIN(tst_Wizards)
#include "tst_wizards.moc"
