/*
 * Ends a pass through the wizard by closing it or by asking for a new one. On the second path
 * entering() hides the Finish button and queues restart(), whose receiver does the actual return.
 */
#include "ui/restartpage.h"

#include "core/packagemanagercore.h"

#include <QAbstractButton>
#include <QWizard>

namespace Vantle {

RestartPage::RestartPage(PackageManagerCore *core) : PackageManagerPage(core)
{
    setObjectName(QStringLiteral("RestartPage"));
    setColoredTitle(tr("Completing the %1 Setup Wizard").arg(productName()));
    setFinalPage(false);
}

RestartPage::~RestartPage() = default;

int RestartPage::nextId() const
{
    // A real page id; with -1 QWizard would take this page for the last one.
    return PackageManagerCore::Introduction;
}

void RestartPage::entering()
{
    if (packageManagerCore()->needsHardRestart()) {
        if (QWizard *wizard = this->wizard()) {
            wizard->accept();
        }
        // No restart() on this path, as the wizard is closing.
        return;
    }
    if (QWizard *wizard = this->wizard()) {
        if (QAbstractButton *finish = wizard->button(QWizard::FinishButton)) {
            finish->setVisible(false);
        }
    }
    QMetaObject::invokeMethod(this, &RestartPage::restart, Qt::QueuedConnection);
}

void RestartPage::leaving() {}

} // namespace Vantle
