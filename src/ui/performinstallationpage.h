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

    bool isInterruptible() const override;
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
};

} // namespace Vantle
