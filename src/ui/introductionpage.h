#pragma once

#include "ui/packagemanagerpage.h"

#include <memory>

namespace Vantle {

// The first page of both wizards. The installer greets the user and, on
// Next, asks the core for the component tree, showing the metadata job's
// messages and progress; Next advances only when the tree was built. The
// maintenance tool also offers the three maintenance modes, switches the
// core's mode when the user picks one, and on Next fetches what that mode
// needs (a package manager falls back to the installed packages when the
// repositories cannot be reached; an uninstaller fetches nothing). A
// successful fetch is not repeated until the network settings change.
// Main thread only.
class IntroductionPage : public PackageManagerPage
{
    Q_OBJECT
    Q_DISABLE_COPY(IntroductionPage)

public:
    // Does not take ownership of core, which must outlive the page.
    explicit IntroductionPage(PackageManagerCore *core);
    ~IntroductionPage() override;

    // Replaces the welcome text.
    void setText(const QString &text);

    // Fetches, when the mode needs it; false keeps the wizard on the page.
    bool validatePage() override;
    int nextId() const override;

Q_SIGNALS:
    // The user switched the maintenance mode.
    void packageManagerCoreTypeChanged();

public Q_SLOTS:
    // The next Next fetches again.
    void onCoreNetworkSettingsChanged();
    void setMessage(const QString &msg);
    // A percentage; the bar stops being a busy indicator.
    void onProgressChanged(int progress);
    // Rich text, red while the core's status is Failure.
    void setErrorMessage(const QString &error);

protected:
    void entering() override;
    void leaving() override;

private Q_SLOTS:
    void setUpdater(bool value);
    void setUninstaller(bool value);
    void setPackageManager(bool value);

private:
    bool validRepositoriesAvailable() const;
    void showWidgets(bool show);
    void showAll();
    void hideAll();
    void showMetaInfoUpdate();
    void showMaintenanceTools();
    void setMaintenanceToolsEnabled(bool enable);
    void switchMode(bool settingsButton, void (PackageManagerCore::*setMode)());
    // Hands the reason of a fallback to the installed components to the
    // component selection page; empty when the repositories were read.
    void setRepositoryError(const QString &error);

    class Private;
    std::unique_ptr<Private> d;
};

} // namespace Vantle
