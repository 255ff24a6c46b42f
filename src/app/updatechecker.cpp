#include "app/updatechecker.h"

#include "app/init.h"
#include "app/installerdatastandin.h"

UpdateChecker::UpdateChecker(int &argc, char **argv)
    : SDKApp<QCoreApplication>(argc, argv)
{
    Vantle::init();
}

int UpdateChecker::check()
{
    // STAND-IN: the run-once check, the installer data reader and the core
    // are built by their own subsystems. Until then the check ends where the
    // installer data is read.
    Vantle::readInstallerDataStandIn(binaryFile());
}
