/*
 * Switches on a process-wide flag that asks for a restart on quitting. The backup saves the flag's
 * earlier state in the operation, performing checks the core, its mode and the arguments before
 * setting it, and the undo writes the saved state back.
 */
#include "operations/selfrestartoperation.h"

#include "core/packagemanagercore.h"
#include "foundation/selfrestarter.h"

namespace Vantle {

SelfRestartOperation::SelfRestartOperation()
{
    setName(QStringLiteral("SelfRestart"));
}

void SelfRestartOperation::backup()
{
    // Must run before performOperation(), which overwrites the flag.
    setValue(QStringLiteral("PreviousSelfRestart"), XoSelfRestarter::restartOnQuit());
}

bool SelfRestartOperation::performOperation()
{
    // Yields null when the value is absent or holds another type, which the next check turns into
    // an error.
    const PackageManagerCore *core = value(QStringLiteral("installer")).value<PackageManagerCore *>();
    if (!core) {
        setError(OperationError, tr("Installer object needed in '%1' operation is empty.").arg(name()));
        return false;
    }
    if (!core->isUpdater() && !core->isPackageManager()) {
        setError(OperationError, tr("Self Restart: Only valid within updater or packagemanager mode."));
        return false;
    }
    if (!arguments().isEmpty()) {
        setError(InvalidArgumentsError, tr("Self Restart: Invalid arguments"));
        return false;
    }
    XoSelfRestarter::setRestartOnQuit(true);
    if (!XoSelfRestarter::restartOnQuit()) {
        // Reporting success would promise a restart that cannot happen.
        setError(OperationError, tr("Self Restart: This process cannot restart itself."));
        return false;
    }
    return true;
}

bool SelfRestartOperation::undoOperation()
{
    // Without a stored value toBool() gives false, so the restart is then switched off.
    XoSelfRestarter::setRestartOnQuit(value(QStringLiteral("PreviousSelfRestart")).toBool());
    return true;
}

bool SelfRestartOperation::testOperation()
{
    return true;
}

Operation *SelfRestartOperation::clone() const
{
    return new SelfRestartOperation();
}

} // namespace Vantle
