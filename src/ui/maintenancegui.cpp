/*
 * Fills the wizard with its pages under the core's ids; when the introduction page reports a
 * changed mode, updateRestartPage() takes the restart page out for an uninstallation or puts it
 * back, for the wizard and both script engines.
 */
#include "ui/maintenancegui.h"

#include "ui/componentselectionpage.h"
#include "ui/finishedpage.h"
#include "ui/introductionpage.h"
#include "ui/licenseagreementpage.h"
#include "ui/performinstallationpage.h"
#include "ui/readyforinstallationpage.h"
#include "ui/restartpage.h"
#include "ui/wizardpages_p.h"

namespace Vantle {

namespace {
// By default QWizard goes on to the next higher id in use, so this one puts the restart page right
// behind the finished page.
constexpr int RestartPageId = PackageManagerCore::InstallationFinished + 1;
}

MaintenanceGui::MaintenanceGui(PackageManagerCore *core) : PackageManagerGui(core)
{
    auto *introduction = new IntroductionPage(core);
    connect(introduction, &IntroductionPage::packageManagerCoreTypeChanged, this, &MaintenanceGui::updateRestartPage);
    setPage(PackageManagerCore::Introduction, introduction);
    setPage(PackageManagerCore::ComponentSelection, new ComponentSelectionPage(core));
    setPage(PackageManagerCore::LicenseCheck, new LicenseAgreementPage(core));
    setPage(PackageManagerCore::ReadyForInstallation, new ReadyForInstallationPage(core));
    setPage(PackageManagerCore::PerformInstallation, new PerformInstallationPage(core));
    setPage(PackageManagerCore::InstallationFinished, new FinishedPage(core));

    auto *restart = new RestartPage(core);
    connect(restart, &RestartPage::restart, this, &PackageManagerGui::gotRestarted);
    setPage(RestartPageId, restart);

    // Comes after setPage(): hiding an id without a page stores nothing, and a later change of
    // mode could not bring the page back.
    if (core->isUninstaller()) {
        wizardPageVisibilityChangeRequested(false, RestartPageId);
    }
    publishWizardPages(this, core);
}

MaintenanceGui::~MaintenanceGui() = default;

void MaintenanceGui::updateRestartPage()
{
    PackageManagerCore *core = packageManagerCore();
    const bool visible = !core->isUninstaller();
    // Without effect if the page is already in the wanted state; otherwise the same object is
    // stored or set again, keeping its connections.
    wizardPageVisibilityChangeRequested(visible, RestartPageId);
    // A removed page stays the wizard's child; scripts must see it only
    // while the wizard can show it.
    if (auto *restart = findChild<RestartPage *>()) {
        for (ScriptEngine *engine : {core->controlScriptEngine(), core->componentScriptEngine()}) {
            if (visible) {
                engine->addToGlobalObject(restart);
            } else {
                engine->removeFromGlobalObject(restart);
            }
        }
    }
}

} // namespace Vantle
