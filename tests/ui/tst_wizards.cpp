#include "components/scriptengine.h"
#include "core/packagemanagercore.h"
#include "ui/installergui.h"
#include "ui/maintenancegui.h"

#include "../components/componentfixture.h"

#include <QRadioButton>
#include <QtTest>

using Vantle::InstallerGui;
using Vantle::MaintenanceGui;
using Vantle::PackageManagerCore;

namespace {

// Whether both script engines know a global of that name.
bool published(PackageManagerCore *core, const QString &name)
{
    const QString probe = QStringLiteral("typeof %1 !== \"undefined\"").arg(name);
    return core->controlScriptEngine()->evaluate(probe).toBool() &&
           core->componentScriptEngine()->evaluate(probe).toBool();
}

QStringList pageNames(QWizard *wizard)
{
    QStringList names;
    QList<int> ids = wizard->pageIds();
    std::sort(ids.begin(), ids.end());
    for (int id : qAsConst(ids)) {
        names.append(QStringLiteral("%1 %2").arg(id, 0, 16).arg(wizard->page(id)->objectName()));
    }
    return names;
}

} // namespace

class tst_Wizards : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void installerPages()
    {
        ComponentFixture fixture;
        QVERIFY(fixture.build({"A"}));
        InstallerGui wizard(fixture.core.get());
        QCOMPARE(pageNames(&wizard),
                 QStringList({"1000 IntroductionPage", "2000 TargetDirectoryPage", "3000 ComponentSelectionPage",
                              "4000 LicenseAgreementPage", "6000 ReadyForInstallationPage",
                              "7000 PerformInstallationPage", "8000 FinishedPage"}));
        for (int id : wizard.pageIds()) {
            QVERIFY(published(fixture.core.get(), wizard.page(id)->objectName()));
        }
    }

    void maintenancePages()
    {
        ComponentFixture fixture{ComponentFixture::PackageManager};
        QVERIFY(fixture.build({"A installed"}));
        MaintenanceGui wizard(fixture.core.get());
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
        core->setUninstaller();
        MaintenanceGui wizard(core);
        wizard.show();
        wizard.restart();
        QVERIFY(!wizard.pageIds().contains(0x8001));
        QVERIFY(!published(core, QStringLiteral("RestartPage")));
        QVERIFY(published(core, QStringLiteral("FinishedPage")));

        wizard.findChild<QRadioButton *>(QStringLiteral("UpdaterRadioButton"))->click();
        QVERIFY(core->isUpdater());
        QVERIFY(wizard.pageIds().contains(0x8001));
        QVERIFY(published(core, QStringLiteral("RestartPage")));

        wizard.findChild<QRadioButton *>(QStringLiteral("UninstallerRadioButton"))->click();
        QVERIFY(!wizard.pageIds().contains(0x8001));
        QVERIFY(!published(core, QStringLiteral("RestartPage")));
    }
};

QTEST_MAIN(tst_Wizards)
#include "tst_wizards.moc"
