/*
 * Starts the core's run shortly after the page is entered and follows it through the core's
 * signals. entering() sets the texts for the mode and arms a single shot, which calls the chosen
 * core method if m_runPending is still set. The started signals switch the form's refresh on; the
 * finished signals switch it off and, when the details are open, complete the page so that the
 * user can go on. Opening or hiding the details tells the core whether it may switch pages by
 * itself.
 */
#include "ui/performinstallationpage.h"

#include "core/packagemanagercore.h"
#include "core/progresscoordinator.h"
#include "foundation/utils.h"
#include "ui/packagemanagergui.h"
#include "ui/performinstallationform.h"

#include <QAbstractButton>
#include <QTimer>

namespace Vantle {

namespace {
// Lets the wizard paint the page before the run takes the main thread.
constexpr int RunDelay = 30;
} // namespace

// The form exists from here on, but its widgets come later, in buildContent().
PerformInstallationPage::PerformInstallationPage(PackageManagerCore *core)
    : PackageManagerPage(core), m_performInstallationForm(new PerformInstallationForm(this))
{
    setPixmap(QWizard::WatermarkPixmap, QPixmap());
    setObjectName(QStringLiteral("PerformInstallationPage"));

    // These connections are made before there are widgets, which is why the slots for start and
    // finish call ensureContent() before they use the form.
    connect(core, &PackageManagerCore::installationStarted, this, &PerformInstallationPage::installationStarted);
    connect(core, &PackageManagerCore::installationFinished, this, &PerformInstallationPage::installationFinished);
    connect(core, &PackageManagerCore::uninstallationStarted, this, &PerformInstallationPage::uninstallationStarted);
    connect(core, &PackageManagerCore::uninstallationFinished, this, &PerformInstallationPage::uninstallationFinished);
    connect(core, &PackageManagerCore::titleMessageChanged, this, &PerformInstallationPage::setTitleMessage);
    connect(this, &PerformInstallationPage::setAutomatedPageSwitchEnabled, core,
            &PackageManagerCore::setAutomatedPageSwitchEnabled);

    // QWizard then shows the Commit button in place of Next, and the step past this page cannot be
    // undone with Back.
    setCommitPage(true);
}

void PerformInstallationPage::buildContent()
{
    // Has to precede the connections below: their slots write to the log that setupUi() creates.
    m_performInstallationForm->setupUi(this);

    // Details that come before the page has its widgets belong to no run it
    // shows: a run starts only after the page is entered.
    ProgressCoordinator *coordinator = ProgressCoordinator::instance();
    connect(coordinator, &ProgressCoordinator::detailTextChanged, m_performInstallationForm,
            &PerformInstallationForm::appendProgressDetails);
    connect(coordinator, &ProgressCoordinator::detailTextResetNeeded, m_performInstallationForm,
            &PerformInstallationForm::clearDetailsBrowser);
    connect(m_performInstallationForm, &PerformInstallationForm::showDetailsChanged, this,
            &PerformInstallationPage::toggleDetailsWereChanged);

    m_performInstallationForm->setDetailsWidgetVisible(true);
}

PerformInstallationPage::~PerformInstallationPage()
{
    // The form is a child of the page as well; deleting it here takes it off the page's list of
    // children, so it is not freed twice.
    delete m_performInstallationForm;
}

bool PerformInstallationPage::isInterruptible() const
{
    // The flag covers the 30 ms in which the page has been entered but the core is not running
    // yet.
    return m_runPending || packageManagerCore()->status() == PackageManagerCore::Running;
}

bool PerformInstallationPage::dropPendingRun()
{
    // Reads and clears in one go, and the timer callback uses it too. If the page is left and
    // entered again within 30 ms, two shots fire, but the second finds the flag cleared and starts
    // nothing.
    const bool pending = m_runPending;
    m_runPending = false;
    return pending;
}

bool PerformInstallationPage::isAutoSwitching() const
{
    // The answer is read from the details log, so the widgets must exist even if the page was not
    // entered yet.
    const_cast<PerformInstallationPage *>(this)->ensureContent();
    return !m_performInstallationForm->isShowingDetails();
}

void PerformInstallationPage::setTitleMessage(const QString &title)
{
    setColoredTitle(title);
}

void PerformInstallationPage::entering()
{
    ensureContent();
    setComplete(false);

    PackageManagerCore *core = packageManagerCore();
    // Not when the run was cancelled before it started, or when the scripted
    // run ended meanwhile (its callback for this page failed): the run would
    // start after the wizard has gone.
    m_runPending = true;
    // Takes the core method as a pointer to member, so the three modes share one delay and one
    // check. With the page as context object the callback is dropped if the page is destroyed
    // first.
    const auto startLater = [this, core](bool (PackageManagerCore::*run)()) {
        QTimer::singleShot(RunDelay, this, [this, core, run] {
            auto *gui = qobject_cast<PackageManagerGui *>(wizard());
            // dropPendingRun() stands first so that the flag is cleared even when the ended
            // scripted run keeps the core from starting.
            if (dropPendingRun() && (!gui || !gui->endedScriptedRun())) {
                (core->*run)();
            }
        });
    };
    if (core->isUninstaller()) {
        setButtonText(QWizard::CommitButton, tr("&Uninstall"));
        setColoredTitle(tr("Uninstalling %1").arg(productName()));
        startLater(&PackageManagerCore::runUninstaller);
    } else if (core->isPackageManager() || core->isUpdater()) {
        setButtonText(QWizard::CommitButton, tr("&Update"));
        setColoredTitle(tr("Updating components of %1").arg(productName()));
        startLater(&PackageManagerCore::runPackageUpdater);
    } else {
        setButtonText(QWizard::CommitButton, tr("&Install"));
        setColoredTitle(tr("Installing %1").arg(productName()));
        startLater(&PackageManagerCore::runInstaller);
    }

    // Still ahead of the run, although the shot is armed above: the timer fires only once control
    // is back in the event loop.
    m_performInstallationForm->enableDetails();
    // Matches the details just hidden by enableDetails(), which sends no signal itself.
    emit setAutomatedPageSwitchEnabled(true);

    if (isVerbose()) {
        // The log is known to be hidden here, so toggling opens it, and the signal this sends
        // turns the automatic switch off again.
        m_performInstallationForm->toggleDetails();
    }
}

void PerformInstallationPage::leaving()
{
    // The armed shot is not stopped; with the flag cleared it does nothing when it fires.
    m_runPending = false;
    if (auto *gui = qobject_cast<PackageManagerGui *>(wizard())) {
        setButtonText(QWizard::CommitButton, gui->defaultButtonText(QWizard::CommitButton));
    }
}

void PerformInstallationPage::installationStarted()
{
    ensureContent();
    m_performInstallationForm->startUpdateProgress();
}

void PerformInstallationPage::installationFinished()
{
    ensureContent();
    m_performInstallationForm->stopUpdateProgress();
    if (isAutoSwitching()) {
        // The page stays incomplete here, as the wizard moves on without the user.
        return;
    }
    m_performInstallationForm->scrollDetailsToTheEnd();
    // From now on the log stays open: hiding it would ask for the automatic switch after the run
    // has ended. enableDetails() frees the button on the next entry.
    m_performInstallationForm->setDetailsButtonEnabled(false);
    setComplete(true);
    if (auto *gui = qobject_cast<PackageManagerGui *>(wizard())) {
        // Nothing is left to commit, so the button reads as Next.
        setButtonText(QWizard::CommitButton, gui->defaultButtonText(QWizard::NextButton));
    }
}

void PerformInstallationPage::uninstallationStarted()
{
    ensureContent();
    m_performInstallationForm->startUpdateProgress();
    // A removal cannot be cancelled from its start on, unlike an installation, which leaves the
    // button alone.
    setCancelEnabled(false);
}

void PerformInstallationPage::uninstallationFinished()
{
    installationFinished();
    setCancelEnabled(false);
}

void PerformInstallationPage::toggleDetailsWereChanged()
{
    emit setAutomatedPageSwitchEnabled(isAutoSwitching());
}

void PerformInstallationPage::setCancelEnabled(bool enabled)
{
    QWizard *gui = wizard();
    // A page outside a wizard, or a wizard set to have no Cancel button, has nothing to switch.
    if (gui && !gui->testOption(QWizard::NoCancelButton)) {
        if (QAbstractButton *cancel = gui->button(QWizard::CancelButton)) {
            cancel->setEnabled(enabled);
        }
    }
}

} // namespace Vantle
