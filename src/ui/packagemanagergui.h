#pragma once

#include "core/packagemanagercore.h"

#include <QWizard>

#include <memory>

namespace Vantle {

class ScriptEngine;

// The wizard of every interactive run: pages ordered by the core's page ids,
// the control script's page callbacks, the button row with the optional
// Settings button, the question before cancelling, the window's size and
// style from the configuration, and the custom pages and widgets that
// component scripts request through the core. Concrete wizards add their
// pages. The script global "gui" forwards to it. Main thread only.
class PackageManagerGui : public QWizard
{
    Q_OBJECT
    Q_DISABLE_COPY(PackageManagerGui)

public:
    // Registers itself as the core's GUI object. Does not take ownership of
    // core, which must outlive the wizard.
    explicit PackageManagerGui(PackageManagerCore *core, QWidget *parent = nullptr);
    ~PackageManagerGui() override = 0;

    PackageManagerCore *packageManagerCore() const;

    // Throws Vantle::Error when the script cannot be loaded.
    void loadControlScript(const QString &scriptPath);
    // Nothing without a control script; a missing function is logged at
    // debug level, a failing one at critical level, or, when script errors
    // end the run, ends it with the error (endScriptedRunWithFailure()).
    void callControlScriptMethod(const QString &methodName);
    // Whether an error thrown by a control-script callback ends the run: for
    // a control script given on the command line, which nobody watches.
    void setScriptErrorsEndRun(bool end);
    // Whether a control script drives the wizard: nobody may be there to
    // read a page's error and quit.
    bool hasControlScript() const;
    // Ends a run that a control script drives and that cannot go on: reason
    // goes to standard error and the log, the wizard closes without asking,
    // and the application's event loop ends with exit code 1. A run that
    // goes is interrupted first and rolls back; the wizard closes when it has
    // ended. The core's status is left as the failure set it. Only once;
    // either end leaves the target directory as it was, without a log,
    // unless a run had started (PackageManagerCore::leaveTargetDirectoryAsItWas()).
    void endScriptedRunWithFailure(const QString &reason);
    // Ends a run that a control script drives and that has nothing (more) to
    // do: reason, unless empty, goes to standard output and the log, the
    // wizard closes without asking, and the application's event loop ends
    // with exit code 0.
    void endScriptedRunWithNothingToDo(const QString &reason);
    // Ends a run that a control script drives as cancelled: as
    // endScriptedRunWithFailure(), with the core's status Canceled and exit
    // code 3.
    void endScriptedRunCanceled(const QString &reason);
    // Whether one of the three ended the run, and with which exit code (when
    // exitCode is given): an end that came before the event loop ran leaves
    // the code to the caller.
    bool endedScriptedRun(int *exitCode = nullptr) const;

    // Makes every page of the wizard a global of engine under its object
    // name, whole (pages not built yet build their widgets now), in
    // ascending id order; a custom page with its widget and the widget's
    // forwarded properties. A page taken out of the wizard is not published.
    // Every script engine of the core calls it as it starts, so that its
    // first script sees the pages as they are then.
    void publishPages(ScriptEngine *engine);

    QWizardPage *pageById(int id) const;
    // The first page-base page of that object name in id order, or null with
    // a warning.
    QWizardPage *pageByObjectName(const QString &name) const;
    QWidget *currentPageWidget() const;
    // As pageByObjectName(), but a custom page answers the widget it wraps.
    QWidget *pageWidgetByObjectName(const QString &name) const;

    // Buttons 0 to 5 as the style first labelled them; empty for the rest.
    QString defaultButtonText(int wizardButton) const;
    // Always through a timer, so a script's click runs after the script.
    // A click asked for on a page is dropped when the wizard has left that
    // page by then: it was meant for that page alone (on the maintenance
    // tool's finished page a Next or Commit restarts the tool). On a
    // maintenance tool's finished
    // page Finish stands for Cancel. Under a control script, a page before
    // the run that stays where it is after a click of Next or Commit on it
    // ends the run (see PackageManagerPage::stopScriptedRun()). Under a
    // control script given on the command line (setScriptErrorsEndRun()),
    // any other click that the page cannot take (its button missing or
    // disabled, or hidden and without effect) ends the run too, naming the
    // page: before a run as a
    // failure, after one with the run's outcome (exit code 0 and a line that
    // says it is complete after a complete run). The run page does not wait
    // for clicks while its run is about to start or goes, or when it moves on
    // by itself after it.
    void clickButton(int wizardButton, int delayInMs = 0);
    bool isButtonEnabled(int wizardButton);

    void showSettingsButton(bool show);
    void setSettingsButtonEnabled(bool enable);
    void updateButtonLayout();

    // Return presses which (QWizard::NoButton: no button at all) while the
    // current page wants it so: no other button takes Return, not even with
    // the focus, and the focus goes to which, else to Back, else to Cancel.
    // Holds until restoreReturnButton(), which gives Return back to QWizard.
    void setReturnButton(int which);
    void restoreReturnButton();

    // QWizard's header keeps two lines for a page's subtitle, at the window's
    // width: a longer one would lose its end. Once the current page is laid
    // out, the header takes as many lines as its subtitle needs at the
    // window's width; the window keeps its size.
    void fitSubTitle();

    // "Classic", "Modern", "Mac" and "Aero", exactly; anything else Modern.
    static QWizard::WizardStyle getStyle(const QString &name);

Q_SIGNALS:
    void interrupted();
    void languageChanged();
    void finishButtonClicked();
    void gotRestarted();
    void settingsButtonClicked();

public Q_SLOTS:
    // The program was asked to end (a termination signal, named by
    // signalName), which nobody may be there to confirm: a run that goes is
    // interrupted as a confirmed Cancel does, rolls back, and the wizard
    // closes once it has ended, so that the exit code is the run's (3 when
    // cancelled); a run about to start does not start; otherwise the wizard
    // closes as closing its window does, without asking. Dialogs that wait
    // for an answer are closed and later boxes answered without a person. A
    // later request while the run ends only says so on standard error: it
    // must not stop the rollback.
    void endOnRequest(const QString &signalName);
    void cancelButtonClicked();
    // Escape, closing the window and Cancel ask before closing.
    void reject() override;
    void rejectWithoutPrompt();
    void showFinishedPage();
    void setModified(bool value);

protected Q_SLOTS:
    void wizardPageInsertionRequested(QWidget *widget, Vantle::PackageManagerCore::WizardPage page);
    void wizardPageRemovalRequested(QWidget *widget);
    void wizardWidgetInsertionRequested(QWidget *widget, Vantle::PackageManagerCore::WizardPage page);
    void wizardWidgetRemovalRequested(QWidget *widget);
    void wizardPageVisibilityChangeRequested(bool visible, int page);
    void setAutomatedPageSwitchEnabled(bool request);
    // Gives the component the validator's name and makes the page added
    // under that name ("Dynamic" + name) ask it.
    void setValidatorForCustomPageRequested(Vantle::Component *component, const QString &name,
                                            const QString &callbackName);

protected:
    bool event(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private Q_SLOTS:
    void onLanguageChanged();
    void customButtonClicked(int which);
    void dependsOnLocalInstallerBinary();
    void currentPageChanged(int newId);

private:
    void executeControlScript(int pageId);
    void endScriptedRun(int exitCode, const QString &reason);
    void closeEndedScriptedRun();
    // The click a script asked for while the wizard showed the page it
    // entered as its visit askedOn (-1: before any page was shown).
    void clickAsScripted(int wizardButton, QAbstractButton *button, qint64 askedOn);
    // Whether, under a control script, the current page comes before the
    // run: a request the page refuses would hold the run there for ever.
    bool scriptedRunStaysBefore() const;
    // Whether, under a control script given on the command line, the current
    // page waits for a click: not the run page while its run is about to
    // start or goes or when it moves on by itself, nor the restart page.
    bool scriptedRunWaitsForClick() const;
    // Ends a scripted run on a click that the current page cannot take,
    // when it waits for one (scriptedRunWaitsForClick()).
    void endScriptedRunOnUntakenClick(int wizardButton);
    // Closes the wizard once the run ended that a request to end interrupted
    // or waited for.
    void closeAfterRequestedEnd();

    class Private;
    std::unique_ptr<Private> d;
    PackageManagerCore *const m_core;
};

} // namespace Vantle
