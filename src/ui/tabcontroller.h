#pragma once

#include "foundation/settings.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <memory>

namespace Vantle {

class PackageManagerCore;
class PackageManagerGui;

// Runs one wizard on one core for the whole interactive process: loads the
// control script once, shows the wizard, keeps the Settings button in step
// with the current page, opens the settings dialog from it, and restarts the
// wizard after a maintenance restart or changed network settings, each time
// resetting the core and writing the maintenance tool when a run left it
// pending. Main thread only.
class TabController : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(TabController)

public:
    explicit TabController(QObject *parent = nullptr);
    // Writes the maintenance tool when a run left it pending, then deletes
    // the wizard.
    ~TabController() override;

    // Takes ownership of gui.
    void setGui(PackageManagerGui *gui);
    void setControlScript(const QString &script);
    // Does not take ownership of core, which must outlive the controller.
    void setManager(PackageManagerCore *core);
    // The Key=Value pairs of the command line, given to the core's reset on
    // every restart.
    void setManagerParams(const QHash<QString, QString> &params);

public Q_SLOTS:
    // Shows the wizard from its start; the first call loads the control
    // script (throws Vantle::Error when that fails). Returns 0.
    int init();

private Q_SLOTS:
    // Resets the core (with the changed network settings, if any), writes
    // a pending maintenance tool and shows the wizard again in the next
    // turn; closes the wizard when the core cannot be reset.
    void restartWizard();
    void onSettingsButtonClicked();
    void onCurrentIdChanged(int newId);
    void onNetworkSettingsChanged(const Vantle::Settings &settings);

private:
    // Throws Vantle::Error when the core cannot read its files again.
    void resetCore();

    class Private;
    std::unique_ptr<Private> d;
};

} // namespace Vantle
