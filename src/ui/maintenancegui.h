#pragma once

#include "ui/packagemanagergui.h"

namespace Vantle {

// The maintenance tool's wizard for updating, managing packages and
// uninstalling, the mode chosen on its introduction page; a restart page
// leads back to the start except for an uninstallation.
class MaintenanceGui : public PackageManagerGui
{
    Q_OBJECT
    Q_DISABLE_COPY(MaintenanceGui)

public:
    // Does not take ownership of core, which must outlive the wizard.
    explicit MaintenanceGui(PackageManagerCore *core);
    ~MaintenanceGui() override;

private Q_SLOTS:
    void updateRestartPage();
};

} // namespace Vantle
