#include "ui/tabcontroller.h"

#include "core/packagemanagercore.h"
#include "foundation/errors.h"
#include "foundation/messageboxhandler.h"
#include "ui/introductionpage.h"
#include "ui/packagemanagergui.h"
#include "ui/settingsdialog.h"

#include <QDebug>
#include <QNetworkProxy>
#include <QTimer>

namespace Vantle {

class TabController::Private
{
public:
    ~Private() { delete gui; }

    bool initialized = false;
    QString controlScript;
    QHash<QString, QString> params;
    Settings networkSettings;
    bool networkSettingsChanged = false;
    bool restartWaits = false;
    PackageManagerGui *gui = nullptr;
    PackageManagerCore *core = nullptr;
};

namespace {

IntroductionPage *clearedIntroductionPage(PackageManagerGui *gui)
{
    auto *page = qobject_cast<IntroductionPage *>(gui->page(PackageManagerCore::Introduction));
    if (page) {
        page->setMessage(QString());
        page->setErrorMessage(QString());
    }
    return page;
}

void showSettingsButtonFor(PackageManagerGui *gui, int id)
{
    if (auto *page = qobject_cast<PackageManagerPage *>(gui->page(id))) {
        gui->showSettingsButton(page->requestsSettingsButton());
    }
}

} // namespace

TabController::TabController(QObject *parent) : QObject(parent), d(new Private) {}

TabController::~TabController()
{
    if (d->core) {
        d->core->writeMaintenanceTool();
    }
}

void TabController::setGui(PackageManagerGui *gui)
{
    d->gui = gui;
    connect(d->gui, &PackageManagerGui::gotRestarted, this, &TabController::restartWizard);
}

void TabController::setControlScript(const QString &script)
{
    d->controlScript = script;
}

void TabController::setManager(PackageManagerCore *core)
{
    d->core = core;
    core->callAfterRunEndAnnounced(this, [this] {
        if (d->restartWaits) {
            d->restartWaits = false;
            restartWizard();
        }
    });
}

void TabController::setManagerParams(const QHash<QString, QString> &params)
{
    d->params = params;
}

int TabController::init()
{
    if (!d->initialized) {
        d->initialized = true;
        if (!d->controlScript.isEmpty()) {
            d->gui->loadControlScript(d->controlScript);
            qDebug() << "Using control script:" << d->controlScript;
        }
        connect(d->gui, &QWizard::currentIdChanged, this, &TabController::onCurrentIdChanged);
        connect(d->gui, &PackageManagerGui::settingsButtonClicked, this, &TabController::onSettingsButtonClicked);
    }

    if (IntroductionPage *page = clearedIntroductionPage(d->gui)) {
        page->onCoreNetworkSettingsChanged();
    }

    // Leaving the maintenance tool's finished page takes the Cancel button
    // away; a wizard that starts over must have it again, to quit from the
    // first page and to interrupt the next run.
    if (d->gui->testOption(QWizard::NoCancelButton)) {
        d->gui->setOption(QWizard::NoCancelButton, false);
        d->gui->updateButtonLayout();
    }
    // The first page's callback runs within restart(): a script may close
    // the wizard there, or end its run, and the wizard must not come back.
    bool closed = false;
    const QMetaObject::Connection watch = connect(d->gui, &QDialog::finished, this, [&closed] { closed = true; });
    d->gui->restart();
    disconnect(watch);
    if (closed || d->gui->endedScriptedRun()) {
        return 0;
    }
    d->gui->show();
    showSettingsButtonFor(d->gui, d->gui->currentId());
    return 0;
}

void TabController::restartWizard()
{
    // The reset deletes the components: not while a handler of the run's
    // end, which may belong to one of them, waits in an event loop.
    if (d->core->isAnnouncingRunEnd()) {
        d->restartWaits = true;
        return;
    }
    // A slot must not let an exception into the event loop: a core that
    // cannot read its maintenance files again ends the wizard instead.
    try {
        resetCore();
    } catch (const Error &error) {
        qCritical().noquote() << "Cannot restart the wizard:" << error.message();
        d->gui->rejectWithoutPrompt();
        return;
    }

    // In the next turn: the code that asked for the restart returns first.
    QTimer::singleShot(0, this, &TabController::init);
}

void TabController::resetCore()
{
    d->core->reset(d->params);
    if (d->networkSettingsChanged) {
        d->networkSettingsChanged = false;

        Settings &settings = d->core->settings();
        settings.setFtpProxy(d->networkSettings.ftpProxy());
        settings.setHttpProxy(d->networkSettings.httpProxy());
        settings.setProxyType(d->networkSettings.proxyType());
        settings.setUserRepositories(d->networkSettings.userRepositories());
        settings.setDefaultRepositories(d->networkSettings.defaultRepositories());
        settings.setTemporaryRepositories(d->networkSettings.temporaryRepositories(),
                                          d->networkSettings.hasReplacementRepos());
        // Settings that cannot be saved still hold for this run (the proxy
        // factory reads them from the core): the user is told why they will
        // be gone at the next start, and the wizard goes on.
        try {
            d->core->networkSettingsChanged();
        } catch (const Error &error) {
            MessageBoxHandler::warning(MessageBoxHandler::currentBestSuitParent(),
                                       QStringLiteral("NetworkSettingsNotSaved"), tr("Network settings not saved"),
                                       tr("The network settings apply until the maintenance tool ends, but they "
                                          "could not be saved for its next start.\n%1")
                                           .arg(error.message()));
        }
    }
    d->core->writeMaintenanceTool();
}

void TabController::onSettingsButtonClicked()
{
    SettingsDialog dialog(d->core);
    connect(&dialog, &SettingsDialog::networkSettingsChanged, this, &TabController::onNetworkSettingsChanged);
    dialog.exec();

    if (d->networkSettingsChanged) {
        d->core->setCanceled();
        clearedIntroductionPage(d->gui);
        restartWizard();
    }
}

void TabController::onCurrentIdChanged(int newId)
{
    showSettingsButtonFor(d->gui, newId);
}

void TabController::onNetworkSettingsChanged(const Settings &settings)
{
    d->networkSettings = settings;
    d->networkSettingsChanged = true;
}

} // namespace Vantle
