#pragma once

#include "ui/packagemanagergui.h"

namespace Vantle {

// The installer's wizard: introduction, target directory, component
// selection, licences, ready, perform and finished pages.
class InstallerGui : public PackageManagerGui
{
    Q_OBJECT
    Q_DISABLE_COPY(InstallerGui)

public:
    // Does not take ownership of core, which must outlive the wizard.
    explicit InstallerGui(PackageManagerCore *core);
    ~InstallerGui() override;
};

} // namespace Vantle
