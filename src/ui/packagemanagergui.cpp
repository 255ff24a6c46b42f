#include "ui/packagemanagergui.h"
#include "components/component.h"

#include "components/scriptengine.h"
#include "foundation/errors.h"
#include "foundation/logging.h"
#include "foundation/messageboxhandler.h"
#include "ui/dynamicinstallerpage.h"
#include "ui/packagemanagerpage.h"
#include "ui/performinstallationpage.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>

#include <algorithm>
#include <cstdio>
#include <QCoreApplication>
#include <QDebug>
#include <QEvent>
#include <QHash>
#include <QJSValue>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QGuiApplication>
#include <QScreen>
#include <QShowEvent>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

namespace Vantle {

class PackageManagerGui::Private
{
public:
    Private()
    {
        buttonNames.insert(QWizard::BackButton, QStringLiteral("QWizard::BackButton"));
        buttonNames.insert(QWizard::NextButton, QStringLiteral("QWizard::NextButton"));
        buttonNames.insert(QWizard::CommitButton, QStringLiteral("QWizard::CommitButton"));
        buttonNames.insert(QWizard::FinishButton, QStringLiteral("QWizard::FinishButton"));
        buttonNames.insert(QWizard::CancelButton, QStringLiteral("QWizard::CancelButton"));
        buttonNames.insert(QWizard::HelpButton, QStringLiteral("QWizard::HelpButton"));
        buttonNames.insert(QWizard::CustomButton1, QStringLiteral("QWizard::CustomButton1"));
        buttonNames.insert(QWizard::CustomButton2, QStringLiteral("QWizard::CustomButton2"));
        buttonNames.insert(QWizard::CustomButton3, QStringLiteral("QWizard::CustomButton3"));
        buttonNames.insert(QWizard::Stretch, QStringLiteral("QWizard::Stretch"));
    }

    QString buttonType(int wizardButton) const
    {
        return buttonNames.value(QWizard::WizardButton(wizardButton), QStringLiteral("unknown button"));
    }

    // The maintenance tool's finished page shows Cancel labelled as Finish.
    int finishMeansCancel(int wizardButton, const PackageManagerCore *core) const
    {
        if (wizardButton == QWizard::FinishButton && currentId == PackageManagerCore::InstallationFinished
            && !core->isInstaller() && !core->isUninstaller()) {
            return QWizard::CancelButton;
        }
        return wizardButton;
    }

    int currentId = -1;
    // Counts the pages entered: a scripted click belongs to the visit it was
    // asked for on.
    qint64 pageVisits = 0;
    bool modified = false;
    // While a click that a script asked for is being delivered.
    bool clickingAsScripted = false;
    bool autoSwitchPage = true;
    bool showSettingsButton = false;
    // A scripted run ended through endScriptedRun...(): once, with this
    // exit code.
    bool scriptedRunEnded = false;
    int scriptedExitCode = 0;
    // An error thrown by a control-script callback ends the run, and so does
    // a click that a page cannot take: the control script came from the
    // command line, and nobody may be there.
    bool scriptErrorsEndRun = false;
    // The program was asked to end (endOnRequest()).
    bool endRequested = false;
    // Asked before the wizard was first shown: carried out once it is.
    QString pendingEndRequest;
    bool shown = false;
    // The wizard has closed: the program ends by itself.
    bool closed = false;
    // Pages a visibility request took out; not owned by the table.
    QHash<int, QWizardPage *> hiddenPages;
    QHash<int, QString> defaultButtonTexts;
    QJSValue controlScript;
    QHash<QWizard::WizardButton, QString> buttonNames;
};

namespace {

// A line for whoever started the program, and the log.
void say(FILE *stream, const QString &text)
{
    if (text.isEmpty()) {
        return;
    }
    logOnly(QtInfoMsg, text);
    std::fprintf(stream, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stream);
}

// QWizard makes any button on request, also one its options leave out: only
// the buttons the options provide count as the wizard's.
QAbstractButton *existingButton(const QWizard *wizard, int which)
{
    bool present = false;
    switch (which) {
    case QWizard::BackButton:
    case QWizard::NextButton:
    case QWizard::CommitButton:
    case QWizard::FinishButton:
        present = true;
        break;
    case QWizard::CancelButton:
        present = !wizard->testOption(QWizard::NoCancelButton);
        break;
    case QWizard::HelpButton:
        present = wizard->testOption(QWizard::HaveHelpButton);
        break;
    case QWizard::CustomButton1:
        present = wizard->testOption(QWizard::HaveCustomButton1);
        break;
    case QWizard::CustomButton2:
        present = wizard->testOption(QWizard::HaveCustomButton2);
        break;
    case QWizard::CustomButton3:
        present = wizard->testOption(QWizard::HaveCustomButton3);
        break;
    default:
        break;
    }
    return present ? wizard->button(QWizard::WizardButton(which)) : nullptr;
}

} // namespace

PackageManagerGui::PackageManagerGui(PackageManagerCore *core, QWidget *parent)
    : QWizard(parent)
    , d(new Private)
    , m_core(core)
{
    const QString title = core->value(QStringLiteral("Title"));
    setWindowTitle(core->isInstaller() ? tr("%1 Setup").arg(title) : tr("Maintain %1").arg(title));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    const Settings &settings = core->settings();
    setPixmap(QWizard::BackgroundPixmap, QPixmap(settings.background()));
    if (!settings.wizardStyle().isEmpty()) {
        setWizardStyle(getStyle(settings.wizardStyle()));
    }
    setOption(QWizard::NoBackButtonOnStartPage);
    setOption(QWizard::NoBackButtonOnLastPage);

    connect(this, &QDialog::rejected, core, &PackageManagerCore::setCanceled);
    connect(this, &QDialog::finished, this, [this] { d->closed = true; });
    // A confirmed cancel during a run stops it; the run then rolls back.
    connect(this, &PackageManagerGui::interrupted, core, &PackageManagerCore::interrupt);
    connect(core, &PackageManagerCore::installationFinished, this, &PackageManagerGui::showFinishedPage,
            Qt::QueuedConnection);
    connect(core, &PackageManagerCore::uninstallationFinished, this, &PackageManagerGui::showFinishedPage,
            Qt::QueuedConnection);
    connect(this, &QWizard::currentIdChanged, this, &PackageManagerGui::currentPageChanged);
    connect(this, &QWizard::currentIdChanged, core, &PackageManagerCore::currentPageChanged);
    connect(button(QWizard::FinishButton), &QAbstractButton::clicked, this, &PackageManagerGui::finishButtonClicked);
    connect(button(QWizard::FinishButton), &QAbstractButton::clicked, core, &PackageManagerCore::finishButtonClicked);
    connect(this, &PackageManagerGui::languageChanged, this, &PackageManagerGui::onLanguageChanged,
            Qt::QueuedConnection);
    connect(core, &PackageManagerCore::wizardPageInsertionRequested, this,
            &PackageManagerGui::wizardPageInsertionRequested);
    connect(core, &PackageManagerCore::wizardPageRemovalRequested, this,
            &PackageManagerGui::wizardPageRemovalRequested);
    connect(core, &PackageManagerCore::wizardWidgetInsertionRequested, this,
            &PackageManagerGui::wizardWidgetInsertionRequested);
    connect(core, &PackageManagerCore::wizardWidgetRemovalRequested, this,
            &PackageManagerGui::wizardWidgetRemovalRequested);
    connect(core, &PackageManagerCore::wizardPageVisibilityChangeRequested, this,
            &PackageManagerGui::wizardPageVisibilityChangeRequested, Qt::QueuedConnection);
    connect(core, &PackageManagerCore::setAutomatedPageSwitchEnabled, this,
            &PackageManagerGui::setAutomatedPageSwitchEnabled);
    connect(core, &PackageManagerCore::setValidatorForCustomPageRequested, this,
            &PackageManagerGui::setValidatorForCustomPageRequested);
    connect(this, &QWizard::customButtonClicked, this, &PackageManagerGui::customButtonClicked);

    onLanguageChanged();

    core->setGuiObject(this);
}

PackageManagerGui::~PackageManagerGui()
{
    // First, so that no script reaches a wizard that is half gone.
    m_core->setGuiObject(nullptr);
}

PackageManagerCore *PackageManagerGui::packageManagerCore() const
{
    return m_core;
}

QWizard::WizardStyle PackageManagerGui::getStyle(const QString &name)
{
    if (name == QLatin1String("Classic")) {
        return QWizard::ClassicStyle;
    }
    if (name == QLatin1String("Modern")) {
        return QWizard::ModernStyle;
    }
    if (name == QLatin1String("Mac")) {
        return QWizard::MacStyle;
    }
    if (name == QLatin1String("Aero")) {
        return QWizard::AeroStyle;
    }
    return QWizard::ModernStyle;
}

void PackageManagerGui::loadControlScript(const QString &scriptPath)
{
    d->controlScript = m_core->controlScriptEngine()->loadInContext(QStringLiteral("Controller"), scriptPath);
    qDebug() << "Loaded control script" << scriptPath;
}

void PackageManagerGui::callControlScriptMethod(const QString &methodName)
{
    if (d->controlScript.isUndefined()) {
        return;
    }
    try {
        const QJSValue result = m_core->controlScriptEngine()->callScriptMethod(d->controlScript, methodName);
        if (result.isUndefined()) {
            qDebug() << "Control script callback" << methodName << "does not exist.";
        }
    } catch (const Error &error) {
        if (d->scriptErrorsEndRun) {
            // Nobody is there to see the error: the wizard would wait for a
            // click the script no longer gives.
            endScriptedRunWithFailure(error.message());
            return;
        }
        qCritical() << qPrintable(error.message());
    }
}

void PackageManagerGui::setScriptErrorsEndRun(bool end)
{
    d->scriptErrorsEndRun = end;
}

bool PackageManagerGui::endedScriptedRun(int *exitCode) const
{
    if (d->scriptedRunEnded && exitCode) {
        *exitCode = d->scriptedExitCode;
    }
    return d->scriptedRunEnded;
}

bool PackageManagerGui::hasControlScript() const
{
    return !d->controlScript.isUndefined();
}

void PackageManagerGui::endScriptedRunWithFailure(const QString &reason)
{
    endScriptedRun(1, reason);
}

void PackageManagerGui::endScriptedRunCanceled(const QString &reason)
{
    endScriptedRun(3, reason);
}

void PackageManagerGui::endScriptedRun(int exitCode, const QString &reason)
{
    if (d->scriptedRunEnded) {
        return;
    }
    d->scriptedRunEnded = true;
    d->scriptedExitCode = exitCode;
    m_core->leaveTargetDirectoryAsItWas();
    // A run about to start must not start after the wizard has gone.
    if (auto *perform = qobject_cast<PerformInstallationPage *>(currentPage())) {
        perform->dropPendingRun();
    }
    if (exitCode == 0) {
        say(stdout, reason);
    } else {
        reportReason(reason);
    }
    if (m_core->status() != PackageManagerCore::Running) {
        if (exitCode == 3) {
            m_core->setCanceled();
        }
    } else {
        // The run undoes what it did before the wizard goes: it ends with its
        // own rollback, and the wizard with it.
        for (const auto finished : {&PackageManagerCore::installationFinished,
                                    &PackageManagerCore::uninstallationFinished}) {
            connect(m_core, finished, this, &PackageManagerGui::closeEndedScriptedRun,
                    Qt::UniqueConnection);
        }
        m_core->interrupt();
        return;
    }
    closeEndedScriptedRun();
}

void PackageManagerGui::endScriptedRunWithNothingToDo(const QString &reason)
{
    endScriptedRun(0, reason);
}

void PackageManagerGui::closeEndedScriptedRun()
{
    // Not reject(): that is the user's cancel, which would make the run's
    // end a cancel (exit code 3) instead of what it is.
    d->closed = true;
    hide();
    // Before the event loop runs (the first page's callback comes before
    // it) there is none to end: the caller reads the exit code instead.
    if (QThread::currentThread()->loopLevel() > 0) {
        QCoreApplication::exit(d->scriptedExitCode);
    }
}

void PackageManagerGui::executeControlScript(int pageId)
{
    if (auto *page = qobject_cast<PackageManagerPage *>(QWizard::page(pageId))) {
        callControlScriptMethod(page->objectName() + QLatin1String("Callback"));
    }
}

void PackageManagerGui::currentPageChanged(int newId)
{
    if (auto *oldPage = qobject_cast<PackageManagerPage *>(page(d->currentId))) {
        oldPage->leaving();
        emit oldPage->left();
    }
    d->currentId = newId;
    ++d->pageVisits;
    // Closing the wizard cancels the core on every page but the finished
    // one, which takes the connection away while the run's end stands.
    if (newId != -1 && newId != PackageManagerCore::InstallationFinished) {
        connect(this, &QDialog::rejected, m_core, &PackageManagerCore::setCanceled, Qt::UniqueConnection);
    }
    if (auto *newPage = qobject_cast<PackageManagerPage *>(page(newId))) {
        newPage->entering();
        emit newPage->entered();
    }
    fitSubTitle();
    executeControlScript(newId);
}

void PackageManagerGui::fitSubTitle()
{
    QMetaObject::invokeMethod(
        this,
        [this] {
            QWizardPage *page = currentPage();
            if (!page || !isVisible() || page->subTitle().trimmed().isEmpty()) {
                return;
            }
            QLabel *shown = nullptr;
            const QList<QLabel *> labels = findChildren<QLabel *>();
            for (QLabel *label : labels) {
                if (label->isVisible() && label->wordWrap() && !page->isAncestorOf(label)
                    && label->text() == page->subTitle()) {
                    shown = label;
                    break;
                }
            }
            if (!shown) {
                return;
            }
            QWidget *header = shown->parentWidget();
            const auto layOutNow = [this, header] {
                for (QWidget *widget = header; widget; widget = widget->parentWidget()) {
                    if (QLayout *layout = widget->layout()) {
                        layout->activate();
                    }
                    if (widget == this) {
                        break;
                    }
                }
            };
            // The window keeps the width it has (a page that widened it
            // would leave it wider for every page after): the header gives
            // the subtitle the width the window leaves it, and as many lines
            // as it needs there, until the next page sets it up anew. At
            // once, not at the next layout request: the page is laid out in
            // the room the header leaves.
            if (shown->minimumWidth() > 0 || header->minimumWidth() > 0) {
                shown->setMinimumWidth(0);
                header->setMinimumWidth(0);
                layOutNow();
            }
            const int needed = shown->heightForWidth(shown->width());
            if (needed > shown->minimumHeight()) {
                shown->setMinimumHeight(needed);
                if (QLayout *layout = header->layout()) {
                    const int height = layout->totalMinimumSize().height();
                    header->setMinimumHeight(height);
                    header->setMaximumHeight(height);
                }
                layOutNow();
            }
        },
        Qt::QueuedConnection);
}

namespace {

// A page handed out is a page with its widgets.
QWizardPage *withContent(QWizardPage *page)
{
    if (auto *ours = qobject_cast<PackageManagerPage *>(page)) {
        ours->ensureContent();
    }
    return page;
}

} // namespace

void PackageManagerGui::publishPages(ScriptEngine *engine)
{
    QList<int> ids = pageIds();
    std::sort(ids.begin(), ids.end());
    for (int id : qAsConst(ids)) {
        QWizardPage *page = QWizard::page(id);
        if (auto *dynamicPage = qobject_cast<DynamicInstallerPage *>(page)) {
            dynamicPage->addPageAndProperties(engine);
        } else {
            // Published again also when published before: what was published
            // then may have been the page without its widgets.
            engine->addToGlobalObject(withContent(page));
        }
    }
}

QWizardPage *PackageManagerGui::pageById(int id) const
{
    return withContent(page(id));
}

QWizardPage *PackageManagerGui::pageByObjectName(const QString &name) const
{
    const QList<int> ids = pageIds();
    for (int id : ids) {
        auto *page = qobject_cast<PackageManagerPage *>(QWizard::page(id));
        if (page && page->objectName() == name) {
            return withContent(page);
        }
    }
    qWarning() << "No page found for object name" << name;
    return nullptr;
}

QWidget *PackageManagerGui::currentPageWidget() const
{
    return currentPage();
}

QWidget *PackageManagerGui::pageWidgetByObjectName(const QString &name) const
{
    QWizardPage *page = pageByObjectName(name);
    if (!page) {
        qWarning() << "No page found for object name" << name;
        return nullptr;
    }
    if (auto *dynamicPage = qobject_cast<DynamicInstallerPage *>(page)) {
        return dynamicPage->widget();
    }
    return page;
}

QString PackageManagerGui::defaultButtonText(int wizardButton) const
{
    return d->defaultButtonTexts.value(wizardButton);
}

void PackageManagerGui::clickButton(int wizardButton, int delayInMs)
{
    wizardButton = d->finishMeansCancel(wizardButton, m_core);
    QAbstractButton *button = existingButton(this, wizardButton);
    const qint64 askedOn = d->currentId == -1 ? -1 : d->pageVisits;
    if (!button) {
        qWarning() << "Button with type: " << d->buttonType(wizardButton) << "not found!";
        // Nobody else clicks: a page that waits for this one click would
        // wait for ever.
        if (d->scriptErrorsEndRun) {
            QTimer::singleShot(delayInMs, this,
                               [this, wizardButton, askedOn] { clickAsScripted(wizardButton, nullptr, askedOn); });
        }
        return;
    }
    QTimer::singleShot(delayInMs, button,
                       [this, wizardButton, button, askedOn] { clickAsScripted(wizardButton, button, askedOn); });
}

void PackageManagerGui::clickAsScripted(int wizardButton, QAbstractButton *button, qint64 askedOn)
{
    // A run that ends by itself moves the wizard on before a click asked for
    // at its end comes: that click would act on the next page, whose own
    // callback asks for what it needs. On the maintenance tool's finished
    // page a Next or Commit restarts the tool, which would run the same
    // change again.
    if (askedOn != -1 && askedOn != d->pageVisits) {
        qDebug().noquote() << "Dropped a click of" << d->buttonType(wizardButton)
                           << "that the control script asked for on a page the wizard has left.";
        return;
    }
    const bool goOn = wizardButton == QWizard::NextButton || wizardButton == QWizard::CommitButton;
    // A page before the run says itself why it does not go on (below).
    const bool pageSaysWhy = goOn && scriptedRunStaysBefore();
    if (!button || (!button->isEnabled() && !pageSaysWhy)) {
        endScriptedRunOnUntakenClick(wizardButton);
        return;
    }
    // QWizard acts on a hidden button's click too, where it can.
    const bool hidden = !button->isVisible();
    const qint64 visit = d->pageVisits;
    d->clickingAsScripted = true;
    button->click();
    d->clickingAsScripted = false;
    if (hidden && !pageSaysWhy && d->pageVisits == visit && !d->closed) {
        endScriptedRunOnUntakenClick(wizardButton);
        return;
    }
    // A page that stays when the script asks it to go on would hold the run
    // for ever: its callback, which would ask again, runs only when a page
    // is entered. Only before a run: a page after it may wait on purpose,
    // and a run may go on where the script asked (the wizard moves on by
    // itself).
    if (!goOn || d->pageVisits != visit || !scriptedRunStaysBefore()) {
        return;
    }
    if (auto *page = qobject_cast<PackageManagerPage *>(currentPage())) {
        page->stopScriptedRun(this);
    }
}

bool PackageManagerGui::scriptedRunStaysBefore() const
{
    return hasControlScript() && !d->scriptedRunEnded && isVisible()
        && d->currentId < PackageManagerCore::PerformInstallation;
}

bool PackageManagerGui::scriptedRunWaitsForClick() const
{
    if (!d->scriptErrorsEndRun || !hasControlScript() || d->scriptedRunEnded || d->endRequested || !isVisible()
        || m_core->isRunActive()) {
        return false;
    }
    // The restart page closes the wizard or starts it over by itself.
    if (d->currentId > PackageManagerCore::InstallationFinished) {
        return false;
    }
    if (auto *perform = qobject_cast<PerformInstallationPage *>(currentPage())) {
        return !perform->isInterruptible() && !d->autoSwitchPage;
    }
    return true;
}

void PackageManagerGui::endScriptedRunOnUntakenClick(int wizardButton)
{
    if (!scriptedRunWaitsForClick()) {
        qDebug().noquote() << "The page cannot take a click of" << d->buttonType(wizardButton)
                           << "that the control script asked for; it goes on by itself.";
        return;
    }
    const QString click = tr("The page %1 cannot take the click on %2 that the control script asked for.")
                              .arg(currentPage() ? currentPage()->objectName() : QString(),
                                   d->buttonType(wizardButton));
    if (d->currentId < PackageManagerCore::PerformInstallation) {
        endScriptedRunWithFailure(click + QLatin1Char(' ') + tr("The run ends here."));
        return;
    }
    // After the run: its outcome stands, and the end says what it was.
    if (m_core->status() == PackageManagerCore::Success || m_core->finishedWithSuccess()) {
        QString complete;
        if (m_core->isInstaller()) {
            complete = tr("The installation is complete.");
        } else if (m_core->isUninstaller()) {
            complete = tr("The uninstallation is complete.");
        } else {
            complete = tr("The changes to the installation are complete.");
        }
        endScriptedRunWithNothingToDo(click + QLatin1Char(' ') + complete);
    } else if (m_core->status() == PackageManagerCore::Canceled) {
        endScriptedRunCanceled(click + QLatin1Char(' ') + tr("The run was canceled."));
    } else {
        endScriptedRunWithFailure(click + QLatin1Char(' ') + tr("The run failed."));
    }
}

void PackageManagerGui::endOnRequest(const QString &signalName)
{
    // Past its point of no return a run is no longer stopped: it completes,
    // and the program ends with its outcome.
    const auto sayRunCompletes = [this, &signalName] {
        say(stderr, tr("%1 received: the run is past its point of no return and completes; the program ends then.")
                        .arg(signalName));
    };
    if (d->endRequested) {
        if (m_core->isRunPastPointOfNoReturn()) {
            sayRunCompletes();
        } else if (m_core->isRunActive()) {
            say(stderr, tr("%1 received: the program ends as soon as the run has undone what it did.")
                            .arg(signalName));
        }
        return;
    }
    if (!m_core->isRunActive()) {
        // Before the wizard is shown it cannot close yet.
        if (!d->shown) {
            d->pendingEndRequest = signalName;
            return;
        }
        // Closed already: the program ends by itself, with its outcome.
        if (d->closed) {
            return;
        }
    }
    d->endRequested = true;
    // Nobody may be there to answer: whatever waits for an answer is closed,
    // and every later box is answered as closed.
    MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::Reject);
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows) {
        auto *dialog = qobject_cast<QDialog *>(window);
        if (dialog && dialog != this && dialog->isVisible() && dialog->isModal()) {
            dialog->reject();
        }
    }

    if (m_core->isRunActive()) {
        // Closed once the run has returned: its nested event loops must not
        // end with the application's.
        for (const auto finished : {&PackageManagerCore::installationFinished,
                                    &PackageManagerCore::uninstallationFinished}) {
            connect(m_core, finished, this, &PackageManagerGui::closeAfterRequestedEnd,
                    Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection));
        }
        if (m_core->isRunPastPointOfNoReturn()) {
            sayRunCompletes();
        } else if (m_core->status() == PackageManagerCore::Running) {
            say(stderr, tr("%1 received: the run is canceled and undoes what it did.").arg(signalName));
            m_core->interrupt();
        } else {
            say(stderr, tr("%1 received: the program ends as soon as the run has undone what it did.")
                            .arg(signalName));
        }
        return;
    }
    say(stderr, tr("%1 received: the program ends.").arg(signalName));
    auto *perform = qobject_cast<PerformInstallationPage *>(currentPage());
    if (perform && perform->dropPendingRun()) {
        // About to start: it never does, and the wizard closes as cancelled.
        QDialog::reject();
        return;
    }
    if (d->currentId == PackageManagerCore::Introduction
        || d->currentId == PackageManagerCore::InstallationFinished) {
        m_core->setNeedsHardRestart(false);
    }
    if (d->currentId >= PackageManagerCore::PerformInstallation) {
        // The run has ended: its outcome is the program's.
        closeAfterRequestedEnd();
        return;
    }
    QDialog::reject();
}

void PackageManagerGui::closeAfterRequestedEnd()
{
    d->closed = true;
    hide();
    // Before the event loop runs there is none to end: the caller reads the
    // core's status instead.
    if (QThread::currentThread()->loopLevel() > 0) {
        QCoreApplication::exit(0);
    }
}

bool PackageManagerGui::isButtonEnabled(int wizardButton)
{
    wizardButton = d->finishMeansCancel(wizardButton, m_core);
    if (QAbstractButton *button = existingButton(this, wizardButton)) {
        return button->isEnabled();
    }
    qWarning() << "Button with type: " << d->buttonType(wizardButton) << "not found!";
    return false;
}

void PackageManagerGui::showSettingsButton(bool show)
{
    if (d->showSettingsButton == show) {
        return;
    }
    d->showSettingsButton = show;
    setOption(QWizard::HaveCustomButton1, show);
    setButtonText(QWizard::CustomButton1, tr("Settings"));
    // Return stays with Next: a dialog's push button takes Return while it
    // has the focus, and when the dialog is shown without a default button.
    if (auto *settingsButton = qobject_cast<QPushButton *>(button(QWizard::CustomButton1))) {
        settingsButton->setAutoDefault(false);
    }
    updateButtonLayout();
}

void PackageManagerGui::setSettingsButtonEnabled(bool enable)
{
    if (QAbstractButton *button = existingButton(this, QWizard::CustomButton1)) {
        button->setEnabled(enable);
    }
}

void PackageManagerGui::customButtonClicked(int which)
{
    if (which == QWizard::CustomButton1 && d->showSettingsButton) {
        emit settingsButtonClicked();
    }
}

void PackageManagerGui::updateButtonLayout()
{
    QVector<QWizard::WizardButton> row(12, QWizard::NoButton);
    if (testOption(QWizard::HaveHelpButton) && !testOption(QWizard::HelpButtonOnRight)) {
        row[0] = QWizard::HelpButton;
    }
    if (testOption(QWizard::HaveCustomButton1)) {
        row[1] = QWizard::CustomButton1;
        row[2] = QWizard::Stretch;
    } else {
        row[1] = QWizard::Stretch;
    }
    if (testOption(QWizard::HaveCustomButton2)) {
        row[3] = QWizard::CustomButton2;
    }
    if (testOption(QWizard::HaveCustomButton3)) {
        row[4] = QWizard::CustomButton3;
    }
    if (!testOption(QWizard::NoCancelButton)) {
        row[testOption(QWizard::CancelButtonOnLeft) ? 5 : 10] = QWizard::CancelButton;
    }
    row[6] = QWizard::BackButton;
    row[7] = QWizard::NextButton;
    row[8] = QWizard::CommitButton;
    row[9] = QWizard::FinishButton;
    if (testOption(QWizard::HaveHelpButton) && testOption(QWizard::HelpButtonOnRight)) {
        row[11] = QWizard::HelpButton;
    }

    setOption(QWizard::NoBackButtonOnLastPage);
    setOption(QWizard::NoBackButtonOnStartPage);
    setButtonLayout(row.toList());
}

void PackageManagerGui::setReturnButton(int which)
{
    // QWizard makes Next, Commit or Finish the default button on every
    // button update; a push button in a dialog also becomes the default while
    // it has the focus, unless it is no auto-default button.
    setOption(QWizard::NoDefaultButton, true);
    QPushButton *target = nullptr;
    for (int button = QWizard::BackButton; button <= QWizard::CustomButton3; ++button) {
        if (auto *push = qobject_cast<QPushButton *>(existingButton(this, button))) {
            push->setDefault(false);
            push->setAutoDefault(false);
            if (button == which && !push->isHidden() && push->isEnabled()) {
                target = push;
            }
        }
    }
    if (target) {
        target->setAutoDefault(true);
        target->setDefault(true);
        target->setFocus(Qt::OtherFocusReason);
        return;
    }
    for (int button : {QWizard::BackButton, QWizard::CancelButton}) {
        QAbstractButton *candidate = existingButton(this, button);
        if (candidate && !candidate->isHidden() && candidate->isEnabled()) {
            candidate->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
}

void PackageManagerGui::restoreReturnButton()
{
    for (int button = QWizard::BackButton; button <= QWizard::CustomButton3; ++button) {
        if (auto *push = qobject_cast<QPushButton *>(existingButton(this, button))) {
            push->setDefault(false);
            // The Settings button never takes Return from Next.
            push->setAutoDefault(button != QWizard::CustomButton1);
        }
    }
    setOption(QWizard::NoDefaultButton, false);
    // The button states of the current page again, its default among them.
    if (QWizardPage *page = currentPage()) {
        emit page->completeChanged();
    }
}

void PackageManagerGui::cancelButtonClicked()
{
    if (d->currentId == PackageManagerCore::Introduction || d->currentId == PackageManagerCore::InstallationFinished) {
        m_core->setNeedsHardRestart(false);
        QDialog::reject();
        return;
    }

    QString question;
    bool interrupt = false;
    auto *page = qobject_cast<PackageManagerPage *>(currentPage());
    const int status = m_core->status();
    if (page && page->isInterruptible() && status != PackageManagerCore::Canceled
        && status != PackageManagerCore::Failure) {
        interrupt = true;
        question = m_core->isUninstaller() ? tr("Do you want to cancel the uninstallation process?")
                                           : tr("Do you want to cancel the installation process?");
    } else if (m_core->isInstaller()) {
        question = tr("Do you want to quit the installer application?");
    } else if (m_core->isUninstaller()) {
        question = tr("Do you want to quit the uninstaller application?");
    } else {
        question = tr("Do you want to quit the maintenance application?");
    }

    const QString identifier = QStringLiteral("cancelInstallation");
    const QMessageBox::StandardButton answer = MessageBoxHandler::question(
        MessageBoxHandler::currentBestSuitParent(), identifier, tr("Question"), question,
        QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes) {
        // The script's own answer declined, and nobody else is there: a page
        // before the run would wait for ever for a click that its callback,
        // which has run, does not give again.
        const bool askedByScript = d->clickingAsScripted || ScriptEngine::running();
        if (askedByScript && MessageBoxHandler::instance()->isAutomatic(identifier) && scriptedRunStaysBefore()) {
            endScriptedRunCanceled(tr("The control script asked to cancel on the page %1 and its own answer "
                                      "declined: the run ends as canceled.")
                                       .arg(currentPage() ? currentPage()->objectName() : QString()));
        }
        return;
    }
    auto *perform = qobject_cast<PerformInstallationPage *>(page);
    if (interrupt && perform && perform->dropPendingRun()) {
        // Asked before the run started: nothing to interrupt, and no run
        // may start after the answer. The wizard closes as cancelled.
        QDialog::reject();
        return;
    }
    if (interrupt) {
        emit interrupted();
    } else {
        QDialog::reject();
    }
}

void PackageManagerGui::reject()
{
    cancelButtonClicked();
}

void PackageManagerGui::rejectWithoutPrompt()
{
    QDialog::reject();
}

void PackageManagerGui::showFinishedPage()
{
    qDebug() << "SHOW FINISHED PAGE";
    if (d->autoSwitchPage) {
        next();
    } else if (QAbstractButton *cancel = existingButton(this, QWizard::CancelButton)) {
        cancel->setEnabled(false);
    }
}

void PackageManagerGui::setModified(bool value)
{
    d->modified = value;
}

void PackageManagerGui::setAutomatedPageSwitchEnabled(bool request)
{
    d->autoSwitchPage = request;
}

bool PackageManagerGui::event(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange) {
        emit languageChanged();
    }
    return QWizard::event(event);
}

void PackageManagerGui::showEvent(QShowEvent *event)
{
    if (!event->spontaneous()) {
        const QList<int> ids = pageIds();
        for (int id : ids) {
            QWizardPage *p = page(id);
            if (p->subTitle().isEmpty()
                && (wizardStyle() == QWizard::ClassicStyle || wizardStyle() == QWizard::ModernStyle)) {
                // Keeps the header's height the same on every page.
                p->setSubTitle(QLatin1String(" "));
            }
        }
        // Room for the texts on a desktop of more than the usual 96 dpi:
        // its fonts are larger, in the window's own pixels too, and the
        // headers' subtitles would be cut off in a window of the usual size.
        // Within the screen; a few dots more than 96 change nothing.
        const qreal scale = logicalDpiX() / 96.0;
        if (scale >= 1.2) {
            QSize room = (QSizeF(size()) * scale).toSize();
            if (const QScreen *screen = QGuiApplication::primaryScreen()) {
                room = room.boundedTo(screen->availableSize()).expandedTo(size());
            }
            resize(room);
        }
        setMinimumSize(size());
        const Settings &settings = m_core->settings();
        if (minimumWidth() < settings.wizardDefaultWidth()) {
            resize(settings.wizardDefaultWidth(), height());
        }
        if (minimumHeight() < settings.wizardDefaultHeight()) {
            resize(width(), settings.wizardDefaultHeight());
        }
    }
    QWizard::showEvent(event);
    QMetaObject::invokeMethod(this, &PackageManagerGui::dependsOnLocalInstallerBinary, Qt::QueuedConnection);
    d->shown = true;
    if (!d->pendingEndRequest.isEmpty()) {
        const QString signalName = d->pendingEndRequest;
        d->pendingEndRequest.clear();
        QMetaObject::invokeMethod(this, [this, signalName] { endOnRequest(signalName); }, Qt::QueuedConnection);
    }
}

void PackageManagerGui::dependsOnLocalInstallerBinary()
{
    if (m_core->settings().dependsOnLocalInstallerBinary() && !m_core->localInstallerBinaryUsed()) {
        MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
                                    QStringLiteral("Installer_Needs_To_Be_Local_Error"), tr("Error"),
                                    tr("It is not possible to install from network location.\n"
                                       "Please copy the installer to a local drive"),
                                    QMessageBox::Ok);
        QDialog::reject();
    }
}

void PackageManagerGui::onLanguageChanged()
{
    d->defaultButtonTexts.clear();
    for (int i = QWizard::BackButton; i <= QWizard::HelpButton; ++i) {
        d->defaultButtonTexts.insert(i, buttonText(QWizard::WizardButton(i)));
    }
}

void PackageManagerGui::wizardPageInsertionRequested(QWidget *widget, PackageManagerCore::WizardPage page)
{
    wizardPageRemovalRequested(widget);

    int pageId = int(page) - 1;
    while (QWizard::page(pageId)) {
        --pageId;
    }
    setPage(pageId, new DynamicInstallerPage(widget, m_core));
}

void PackageManagerGui::wizardPageRemovalRequested(QWidget *widget)
{
    const QList<int> ids = pageIds();
    for (int id : ids) {
        auto *dynamicPage = qobject_cast<DynamicInstallerPage *>(page(id));
        if (!dynamicPage || dynamicPage->widget() != widget) {
            continue;
        }
        removePage(id);
        // The page is kept, but must no longer follow the widget, which a
        // later insertion wraps in a new page.
        widget->removeEventFilter(dynamicPage);
        d->hiddenPages.remove(id);
        m_core->controlScriptEngine()->removeFromGlobalObject(dynamicPage);
        m_core->componentScriptEngine()->removeFromGlobalObject(dynamicPage);
    }
}

void PackageManagerGui::wizardWidgetInsertionRequested(QWidget *widget, PackageManagerCore::WizardPage page)
{
    QWizardPage *target = withContent(QWizard::page(page));
    if (!target) {
        return;
    }
    if (!target->layout()) {
        new QVBoxLayout(target);
    }
    target->layout()->addWidget(widget);
    m_core->controlScriptEngine()->addToGlobalObject(target);
    m_core->componentScriptEngine()->addToGlobalObject(target);
}

void PackageManagerGui::wizardWidgetRemovalRequested(QWidget *widget)
{
    widget->setParent(nullptr);
    m_core->controlScriptEngine()->removeFromGlobalObject(widget);
    m_core->componentScriptEngine()->removeFromGlobalObject(widget);
}

void PackageManagerGui::setValidatorForCustomPageRequested(Component *component, const QString &name,
                                                           const QString &callbackName)
{
    if (!component) {
        return;
    }
    component->setValidatorCallbackName(callbackName);
    const QString pageName = QLatin1String("Dynamic") + name;
    QList<int> ids = pageIds();
    std::sort(ids.begin(), ids.end());
    for (const int id : qAsConst(ids)) {
        auto *candidate = qobject_cast<PackageManagerPage *>(page(id));
        if (candidate && candidate->objectName() == pageName) {
            candidate->setValidatePageComponent(component);
            return;
        }
    }
}

void PackageManagerGui::wizardPageVisibilityChangeRequested(bool visible, int page)
{
    if (visible && !QWizard::page(page)) {
        if (QWizardPage *hidden = d->hiddenPages.value(page)) {
            setPage(page, hidden);
        }
    } else if (!visible && QWizard::page(page)) {
        d->hiddenPages.insert(page, QWizard::page(page));
        removePage(page);
    }
}

} // namespace Vantle
