#include "app/installerbase.h"

#include "app/init.h"
#include "app/installerdatastandin.h"
#include "core/packagemanagercore.h"

InstallerBase::InstallerBase(int &argc, char **argv)
    : SDKApp<QApplication>(argc, argv)
{
    Vantle::init();
}

InstallerBase::~InstallerBase()
{
    m_core.reset();
}

int InstallerBase::run()
{
    // STAND-IN: the run-once check, the installer data reader, the core and
    // the wizard are built by their own subsystems. Until then the road ends
    // where the installer data is read.
    Vantle::readInstallerDataStandIn(binaryFile());
}
