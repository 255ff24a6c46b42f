/*
 * Runs the first wizard step: it lets the user choose a maintenance mode and fetches package
 * metadata when Next is pressed. A radio button that becomes checked goes through switchMode,
 * which resets the page, changes the core's mode and emits packageManagerCoreTypeChanged.
 * validatePage does the fetching, while the core's progress and message signals update the
 * widgets, and its result decides whether the wizard moves on to the page given by nextId. Two
 * flags in the private data remember which fetch has succeeded, and a change of network settings
 * clears both.
 */
#include "ui/introductionpage.h"

#include "components/component.h"
#include "core/packagemanagercore.h"
#include "foundation/repository.h"
#include "ui/componentselectionpage.h"
#include "ui/packagemanagergui.h"

#include <QBoxLayout>
#include <QDebug>
#include <QLabel>
#include <QPalette>
#include <QProgressBar>
#include <QRadioButton>
#include <QSpacerItem>
#include <QWizard>

namespace Vantle {

namespace {

// Inserts html as it is, so outside text must pass through escaped() first. The colour does not
// depend on the core's status, unlike the palette set in setErrorMessage.
QString redMarkup(const QString &html)
{
    return QLatin1String("<font color=\"red\">") + html + QLatin1String("</font>");
}

// The core's error can carry a server's or a repository's words: shown as
// text, never as markup.
QString escaped(const QString &text)
{
    // Escaping comes first so that the line breaks inserted afterwards remain markup; the other
    // way round they would be escaped too and appear as literal text.
    return text.toHtmlEscaped().replace(QLatin1Char('\n'), QLatin1String("<br/>"));
}

} // namespace

class IntroductionPage::Private
{
public:
    // Set by a successful fetch in updater mode, and dropped when the full package fetch starts or
    // the network settings change.
    bool updatesFetched = false;
    bool allPackagesFetched = false;
    QLabel *informationLabel = nullptr;
    QLabel *messageLabel = nullptr;
    QLabel *errorLabel = nullptr;
    QProgressBar *progressBar = nullptr;
    QRadioButton *packageManager = nullptr;
    QRadioButton *updater = nullptr;
    QRadioButton *uninstaller = nullptr;

    // The widgets that showWidgets switches as one group. The welcome text and the error label are
    // left out, so they stay in place whichever of the others are shown.
    QList<QWidget *> fetchWidgets() const
    {
        return {informationLabel, progressBar, packageManager, updater, uninstaller};
    }
};

IntroductionPage::IntroductionPage(PackageManagerCore *core) : PackageManagerPage(core), d(new Private)
{
    setObjectName(QStringLiteral("IntroductionPage"));
    setColoredTitle(tr("Setup - %1").arg(productName()));

    auto *layout = new QVBoxLayout(this);

    d->messageLabel = new QLabel(tr("Welcome to the %1 Setup Wizard.").arg(productName()), this);
    d->messageLabel->setWordWrap(true);
    d->messageLabel->setObjectName(QStringLiteral("MessageLabel"));
    layout->addWidget(d->messageLabel);

    // One parent for the three radio buttons keeps them exclusive.
    auto *widget = new QWidget(this);
    auto *boxLayout = new QVBoxLayout(widget);

    d->packageManager = new QRadioButton(tr("Add or remove components"), widget);
    d->packageManager->setObjectName(QStringLiteral("PackageManagerRadioButton"));
    // Checked before the signal is connected: otherwise the initial state would run switchMode,
    // and with it entering(), which uses labels that are created further down.
    d->packageManager->setChecked(core->isPackageManager());
    boxLayout->addWidget(d->packageManager);
    connect(d->packageManager, &QAbstractButton::toggled, this, &IntroductionPage::setPackageManager);

    d->updater = new QRadioButton(tr("Update components"), widget);
    d->updater->setObjectName(QStringLiteral("UpdaterRadioButton"));
    d->updater->setChecked(core->isUpdater());
    boxLayout->addWidget(d->updater);
    connect(d->updater, &QAbstractButton::toggled, this, &IntroductionPage::setUpdater);

    d->uninstaller = new QRadioButton(tr("Remove all components"), widget);
    d->uninstaller->setObjectName(QStringLiteral("UninstallerRadioButton"));
    d->uninstaller->setChecked(core->isUninstaller());
    boxLayout->addWidget(d->uninstaller);
    connect(d->uninstaller, &QAbstractButton::toggled, this, &IntroductionPage::setUninstaller);
    // Forwards false as well as true, whereas setUninstaller ignores false, so picking another
    // mode also takes complete uninstallation back.
    connect(d->uninstaller, &QAbstractButton::toggled, core, &PackageManagerCore::setCompleteUninstallation);

    boxLayout->addItem(new QSpacerItem(1, 1, QSizePolicy::Minimum, QSizePolicy::Expanding));

    d->informationLabel = new QLabel(tr("Retrieving information from remote installation sources..."), widget);
    d->informationLabel->setWordWrap(true);
    d->informationLabel->setObjectName(QStringLiteral("InformationLabel"));
    boxLayout->addWidget(d->informationLabel);

    d->progressBar = new QProgressBar(widget);
    // A range of 0 to 0 makes the bar a busy indicator until onProgressChanged gives it a real
    // scale.
    d->progressBar->setRange(0, 0);
    d->progressBar->setObjectName(QStringLiteral("InformationProgressBar"));
    boxLayout->addWidget(d->progressBar);

    boxLayout->addItem(new QSpacerItem(1, 1, QSizePolicy::Minimum, QSizePolicy::Expanding));

    d->errorLabel = new QLabel(widget);
    d->errorLabel->setWordWrap(true);
    // Every text here is markup; the core's words are escaped into it.
    d->errorLabel->setTextFormat(Qt::RichText);
    d->errorLabel->setObjectName(QStringLiteral("ErrorLabel"));
    boxLayout->addWidget(d->errorLabel);

    layout->addWidget(widget);
    layout->addItem(new QSpacerItem(20, 20, QSizePolicy::Minimum, QSizePolicy::Expanding));

    // The uninstaller button was checked before its signals were connected, so the core is told
    // the initial state here.
    core->setCompleteUninstallation(core->isUninstaller());

    connect(core, &PackageManagerCore::metaJobProgress, this, &IntroductionPage::onProgressChanged);
    connect(core, &PackageManagerCore::metaJobInfoMessage, this, &IntroductionPage::setMessage);
    connect(core, &PackageManagerCore::coreNetworkSettingsChanged, this,
            &IntroductionPage::onCoreNetworkSettingsChanged);
}

IntroductionPage::~IntroductionPage() = default;

void IntroductionPage::setText(const QString &text)
{
    d->messageLabel->setText(text);
}

void IntroductionPage::onCoreNetworkSettingsChanged()
{
    d->updatesFetched = false;
    d->allPackagesFetched = false;
}

void IntroductionPage::setMessage(const QString &msg)
{
    d->informationLabel->setText(msg);
}

void IntroductionPage::onProgressChanged(int progress)
{
    d->progressBar->setRange(0, 100);
    d->progressBar->setValue(progress);
}

void IntroductionPage::setErrorMessage(const QString &error)
{
    // Starts from a fresh palette each time, so a message set outside the Failure status loses the
    // red of an earlier one.
    QPalette palette;
    if (packageManagerCore()->status() == PackageManagerCore::Failure) {
        palette.setColor(QPalette::WindowText, Qt::red);
    }
    d->errorLabel->setText(error);
    d->errorLabel->setPalette(palette);
}

// Returns the page to its idle state. switchMode calls it too, so changing the mode also clears
// the previous mode's error and makes the page complete again.
void IntroductionPage::entering()
{
    setComplete(true);
    showWidgets(false);
    setMessage(QString());
    setErrorMessage(QString());
    setButtonText(QWizard::CancelButton, tr("Quit"));

    d->progressBar->setValue(0);
    d->progressBar->setRange(0, 0);

    PackageManagerCore *core = packageManagerCore();
    if (core->isUninstaller() || core->isUpdater() || core->isPackageManager()) {
        showMaintenanceTools();
        setMaintenanceToolsEnabled(true);
    }
    setRequestsSettingsButton(!core->isOfflineOnly() && !core->isUninstaller());
}

// Takes back what entering() changed outside the page's own widgets: Cancel read "Quit" here and
// gets the wizard's default text again.
void IntroductionPage::leaving()
{
    d->progressBar->setValue(0);
    d->progressBar->setRange(0, 0);
    if (auto *gui = qobject_cast<PackageManagerGui *>(wizard())) {
        setButtonText(QWizard::CancelButton, gui->defaultButtonText(QWizard::CancelButton));
    }
}

// Fetches what the current mode needs and returns whether the page is complete. The flags make a
// repeated call skip a fetch that already succeeded.
bool IntroductionPage::validatePage()
{
    PackageManagerCore *core = packageManagerCore();
    if (core->isUninstaller()) {
        return true;
    }

    // From here on the page counts as incomplete, and only a branch that finds something to
    // continue with sets it back. Errors therefore need no reset of their own.
    setComplete(false);
    if (!validRepositoriesAvailable()) {
        setErrorMessage(
            redMarkup(tr("At least one valid and enabled repository required for this action to succeed.")));
        return isComplete();
    }

    auto *gui = qobject_cast<PackageManagerGui *>(wizard());
    if (gui) {
        // Enabled again near the end of the method. The early returns come before this call, so
        // they cannot leave the button disabled.
        gui->setSettingsButtonEnabled(false);
    }

    const bool maintenance = core->isUpdater() || core->isPackageManager();
    if (maintenance) {
        showAll();
        // A click on a radio button would run switchMode and change the mode that the branches
        // below still ask the core about.
        setMaintenanceToolsEnabled(false);
    } else {
        showMetaInfoUpdate();
    }

    if (core->isUpdater()) {
        if (!d->updatesFetched) {
            d->updatesFetched = core->fetchRemotePackagesTree();
            if (!d->updatesFetched) {
                setErrorMessage(escaped(core->error()));
            }
        }
        if (d->updatesFetched) {
            // A fetch can succeed and still give no root components. The page then stays
            // incomplete while updatesFetched is true, so calling validatePage again comes
            // straight here without another fetch.
            if (!core->components(PackageManagerCore::RootComponents).isEmpty()) {
                setComplete(true);
            } else {
                // A repository that could not be read may hold updates.
                QString message = QStringLiteral("<b>%1</b>").arg(tr("No updates available."));
                const QString unreadable = core->unreadableRepositoriesText();
                if (!unreadable.isEmpty()) {
                    message += QLatin1String("<br/>") + redMarkup(escaped(unreadable));
                }
                setErrorMessage(message);
            }
        }
    } else {
        bool localPackagesTreeFetched = false;
        if (!d->allPackagesFetched) {
            // The package manager fetches every package's metadata again
            // after the updater's, which held only what the updates need:
            // the updater's list is then made again from the new metadata.
            d->updatesFetched = false;
            d->allPackagesFetched = core->fetchRemotePackagesTree();
            if (!d->allPackagesFetched) {
                const QString remoteError = core->error();
                QString error = escaped(remoteError);
                // Only the package manager may continue with local packages, and not when the
                // status is ForceUpdate. In the remaining cases the remote error stands and the
                // page stays incomplete.
                if (core->isPackageManager() && core->status() != PackageManagerCore::ForceUpdate) {
                    localPackagesTreeFetched = core->fetchLocalPackagesTree();
                    if (localPackagesTreeFetched) {
                        error = redMarkup(error + tr(" Only local package management available."));
                        // This page is left at once: the next page and the
                        // log say it where it is read.
                        qWarning().noquote() << remoteError + tr(" Only local package management available.");
                        setRepositoryError(remoteError);
                    }
                }
                setErrorMessage(error);
            } else {
                // Clears the reason left by an earlier fallback, since the repositories have now
                // been read.
                setRepositoryError(QString());
            }
        }
        // Either tree is enough to continue. After a local fallback allPackagesFetched is still
        // false, so the next validatePage tries the repositories again.
        if (localPackagesTreeFetched || d->allPackagesFetched) {
            setComplete(true);
        }
    }

    if (maintenance) {
        showMaintenanceTools();
        setMaintenanceToolsEnabled(true);
    } else {
        hideAll();
    }
    if (gui) {
        gui->setSettingsButtonEnabled(true);
    }
    // A control script cannot read the page's error nor quit on it: the run
    // would wait for ever.
    const bool fetchFailed = core->isUpdater() ? !d->updatesFetched : !isComplete();
    // For the updater an incomplete page is no proof of failure, because a good fetch without
    // updates leaves it incomplete too; that case belongs to the second branch. A package manager
    // that fell back to local packages is complete and does not count as failed.
    if (fetchFailed && gui && gui->hasControlScript()) {
        gui->endScriptedRunWithFailure(core->error());
    } else if (core->isUpdater() && !isComplete() && gui && gui->hasControlScript()) {
        // Nothing to update: the script's Next would wait for ever too.
        QString message = tr("No updates available.");
        // Joined with a space and left unescaped, unlike the label's version above, because this
        // message is built as plain text.
        const QString unreadable = core->unreadableRepositoriesText();
        if (!unreadable.isEmpty()) {
            message += QLatin1Char(' ') + unreadable;
        }
        gui->endScriptedRunWithNothingToDo(message);
    }
    return isComplete();
}

// The uninstaller goes straight to the ready page, and the other two maintenance modes skip ahead
// to component selection. The installer keeps the base class's order.
int IntroductionPage::nextId() const
{
    PackageManagerCore *core = packageManagerCore();
    if (core->isUninstaller()) {
        return PackageManagerCore::ReadyForInstallation;
    }
    if (core->isUpdater() || core->isPackageManager()) {
        return PackageManagerCore::ComponentSelection;
    }
    return PackageManagerPage::nextId();
}

// Exclusive radio buttons emit toggled for the one switched off as well as the one switched on.
// Reacting only to true makes one click cause one mode switch; the two slots below follow the same
// rule.
void IntroductionPage::setUpdater(bool value)
{
    if (value) {
        switchMode(true, &PackageManagerCore::setUpdater);
    }
}

void IntroductionPage::setUninstaller(bool value)
{
    if (value) {
        switchMode(false, &PackageManagerCore::setUninstaller);
    }
}

void IntroductionPage::setPackageManager(bool value)
{
    if (value) {
        switchMode(true, &PackageManagerCore::setPackageManager);
    }
}

void IntroductionPage::switchMode(bool settingsButton, void (PackageManagerCore::*setMode)())
{
    // Runs while the core still reports the old mode, so the settings button is then set from the
    // argument rather than from the core. The signal comes last, when the new mode is in force.
    entering();
    if (auto *gui = qobject_cast<PackageManagerGui *>(wizard())) {
        gui->showSettingsButton(settingsButton);
    }
    (packageManagerCore()->*setMode)();
    emit packageManagerCoreTypeChanged();
}

// An offline installer and an uninstaller need no repository and pass at once. Otherwise one
// repository that is both enabled and valid is enough, and an empty set gives false.
bool IntroductionPage::validRepositoriesAvailable() const
{
    const PackageManagerCore *core = packageManagerCore();
    if ((core->isInstaller() && core->isOfflineOnly()) || core->isUninstaller()) {
        return true;
    }
    const QSet<Repository> repositories = core->settings().repositories();
    for (const Repository &repository : repositories) {
        if (repository.isEnabled() && repository.isValid()) {
            return true;
        }
    }
    return false;
}

// Does nothing when the page is not in a wizard yet or the wizard has no ComponentSelectionPage
// under that id.
void IntroductionPage::setRepositoryError(const QString &error)
{
    QWizard *gui = wizard();
    auto *page = gui ? qobject_cast<ComponentSelectionPage *>(gui->page(PackageManagerCore::ComponentSelection))
                     : nullptr;
    if (page) {
        page->setRepositoryError(error);
    }
}

void IntroductionPage::showWidgets(bool show)
{
    const QList<QWidget *> widgets = d->fetchWidgets();
    for (QWidget *widget : widgets) {
        widget->setVisible(show);
    }
}

void IntroductionPage::showAll()
{
    showWidgets(true);
}

void IntroductionPage::hideAll()
{
    showWidgets(false);
}

// The installer's view during a fetch: message and bar, without the mode buttons. Hiding the whole
// group first means the result does not depend on what was shown before.
void IntroductionPage::showMetaInfoUpdate()
{
    showWidgets(false);
    d->informationLabel->setVisible(true);
    d->progressBar->setVisible(true);
}

void IntroductionPage::showMaintenanceTools()
{
    showWidgets(true);
    d->informationLabel->setVisible(false);
    d->progressBar->setVisible(false);
}

void IntroductionPage::setMaintenanceToolsEnabled(bool enable)
{
    d->packageManager->setEnabled(enable);
    d->updater->setEnabled(enable);
    d->uninstaller->setEnabled(enable);
}

} // namespace Vantle
