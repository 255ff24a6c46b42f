#pragma once

#include "ui/packagemanagerpage.h"

QT_BEGIN_NAMESPACE
class QLabel;
class QTextBrowser;
QT_END_NAMESPACE

namespace Vantle {

// The commit page before the work starts: what is about to happen (install,
// update or remove), the resolved components grouped by why they are there,
// and whether the temporary and the target volume have room. The user can go
// on only when the components resolve and no disk-space rule fails.
class ReadyForInstallationPage : public PackageManagerPage
{
    Q_OBJECT
    Q_DISABLE_COPY(ReadyForInstallationPage)

public:
    explicit ReadyForInstallationPage(PackageManagerCore *core);
    ~ReadyForInstallationPage() override;

protected:
    void buildContent() override;
    void entering() override;
    void leaving() override;
    // Names why the page does not go on: components that do not resolve, or
    // the disk-space rule that fails.
    void stopScriptedRun(PackageManagerGui *gui) override;

private:
    bool calculateComponents(QString *displayString);
    void checkDiskSpace();

    QLabel *m_msgLabel = nullptr;
    QTextBrowser *m_taskDetailsBrowser = nullptr;
    bool m_returnButtonTaken = false;
    // Why the page does not let the run start; empty when it does.
    QString m_refusal;
};

} // namespace Vantle
