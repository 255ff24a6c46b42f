/*
 * Fills the installer wizard with its pages. The constructor creates one object per step, hands
 * each the same core, and registers it under the core's page id. Other code finds a page by that
 * id, as IntroductionPage does when it passes a repository error to the component selection page.
 */
#include "ui/installergui.h"

#include "ui/componentselectionpage.h"
#include "ui/finishedpage.h"
#include "ui/introductionpage.h"
#include "ui/licenseagreementpage.h"
#include "ui/performinstallationpage.h"
#include "ui/readyforinstallationpage.h"
#include "ui/targetdirectorypage.h"
#include "ui/wizardpages_p.h"

namespace Vantle {

InstallerGui::InstallerGui(PackageManagerCore *core) : PackageManagerGui(core)
{
    setPage(PackageManagerCore::Introduction, new IntroductionPage(core));
    setPage(PackageManagerCore::TargetDirectory, new TargetDirectoryPage(core));
    setPage(PackageManagerCore::ComponentSelection, new ComponentSelectionPage(core));
    setPage(PackageManagerCore::LicenseCheck, new LicenseAgreementPage(core));
    setPage(PackageManagerCore::ReadyForInstallation, new ReadyForInstallationPage(core));
    setPage(PackageManagerCore::PerformInstallation, new PerformInstallationPage(core));
    setPage(PackageManagerCore::InstallationFinished, new FinishedPage(core));
    // Stays after the last setPage call, so the pages above are registered by the time it runs.
    publishWizardPages(this, core);
}

InstallerGui::~InstallerGui() = default;

} // namespace Vantle
