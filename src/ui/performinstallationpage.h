#pragma once

#include "ui/packagemanagerpage.h"

namespace Vantle {

class PerformInstallationForm;

// The page where the work happens: 30 ms after it is entered it starts the
// core's run for the current mode, shows its progress, and either lets the
// wizard move on by itself when the run ends or, while the user reads the
// details, waits for the user. The only page that can be interrupted.
class PerformInstallationPage : public PackageManagerPage
{
    Q_OBJECT
    Q_DISABLE_COPY(PerformInstallationPage)

public:
    explicit PerformInstallationPage(PackageManagerCore *core);
    ~PerformInstallationPage() override;

    // While its run is about to start or goes: after the run there is
    // nothing left to interrupt.
    bool isInterruptible() const override;
    // Keeps the run that the page was about to start from starting; false
    // when none was pending.
    bool dropPendingRun();
    // True while the details are hidden: the wizard moves on by itself.
    bool isAutoSwitching() const;

public Q_SLOTS:
    void setTitleMessage(const QString &title);

Q_SIGNALS:
    void setAutomatedPageSwitchEnabled(bool request);

protected:
    void buildContent() override;
    void entering() override;
    void leaving() override;

private Q_SLOTS:
    void installationStarted();
    void installationFinished();
    void uninstallationStarted();
    void uninstallationFinished();
    void toggleDetailsWereChanged();

private:
    void setCancelEnabled(bool enabled);

    PerformInstallationForm *m_performInstallationForm;
    bool m_runPending = false;
};

} // namespace Vantle
