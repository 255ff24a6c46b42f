#pragma once

#include "ui/packagemanagerpage.h"

#include <QPointer>

QT_BEGIN_NAMESPACE
class QAbstractButton;
class QCheckBox;
class QLabel;
QT_END_NAMESPACE

namespace Vantle {

// The last page of a run: success or failure (with the reason and where the
// installation log goes), the configured final text,
// and the offer to start the configured program when the user finishes. In
// the maintenance tool (updater, package manager) Cancel carries the finish
// role while the page is current, and the commit button ("Restart") leads
// to the restart page.
class FinishedPage : public PackageManagerPage
{
    Q_OBJECT
    Q_DISABLE_COPY(FinishedPage)

public:
    explicit FinishedPage(PackageManagerCore *core);
    ~FinishedPage() override;

public Q_SLOTS:
    // Starts "RunProgram" detached with "RunProgramArguments" as a list
    // (never through a shell) when the checkbox is checked.
    void handleFinishClicked();
    // Gives Cancel its cancelling role back after the maintenance rewiring.
    void cleanupChangedConnects();

protected:
    void entering() override;
    void leaving() override;

private:
    // A failed run: its reason and the installation log, each in a line of
    // its own.
    void showFailure();

    QLabel *m_msgLabel;
    QLabel *m_reasonLabel;
    QLabel *m_logLabel;
    QCheckBox *m_runItCheckBox;
    // The wizard's button that finishes; not owned.
    QPointer<QAbstractButton> m_commitButton;
    bool m_returnButtonTaken = false;
};

} // namespace Vantle
