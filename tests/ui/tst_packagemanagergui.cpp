/*
 * Tests how the core, the wizard and the two script engines act on each other. TestWizard puts
 * simple pages under the installer's page ids and publishes them to both engines. The tests then
 * emit the core's request signals or evaluate script code, walk the pages with next(), and check
 * page ids, button states and values stored in the core. The core is made before the wizard that
 * uses it and outlives it. Questions to the user get automatic answers through the shared
 * MessageBoxHandler, so no box waits for input.
 */
#include "components/component.h"
#include "components/scriptengine.h"
#include "core/packagemanagercore.h"
#include "core/packagemanagercore_p.h"
#include "foundation/messageboxhandler.h"
#include "foundation/settings.h"
#include "ui/dynamicinstallerpage.h"
#include "ui/packagemanagergui.h"
#include "ui/packagemanagerpage.h"

#include "../foundation/messagecapture.h"
#include "configuredcore.h"

#include <QAbstractButton>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QStyle>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using Vantle::DynamicInstallerPage;
using Vantle::MessageBoxHandler;
using Vantle::PackageManagerCore;
using Vantle::PackageManagerGui;
using Vantle::PackageManagerPage;

namespace {

// A wizard with plain pages under the ids and object names of the real
// installer's pages, published to both script engines as the real wizards
// publish theirs.
// Stands in for the page that runs the installation.
class InterruptiblePage : public PackageManagerPage
{
    Q_OBJECT

public:
    using PackageManagerPage::PackageManagerPage;
    // Cancel on such a page interrupts a running job and leaves the wizard open; elsewhere it
    // offers to quit.
    bool isInterruptible() const override { return true; }
};

class TestWizard : public PackageManagerGui
{
    Q_OBJECT

public:
    // The page that runs the installation is left out by default, so next() goes from
    // ReadyForInstallation straight to InstallationFinished.
    enum Pages { PlainPages, WithPerformPage };

    explicit TestWizard(PackageManagerCore *core, Pages pages = PlainPages)
        : PackageManagerGui(core)
    {
        // The ids decide the order in which the wizard shows the pages, not the order of these
        // calls.
        addDefaultPage(PackageManagerCore::Introduction, QStringLiteral("IntroductionPage"));
        addDefaultPage(PackageManagerCore::TargetDirectory, QStringLiteral("TargetDirectoryPage"));
        addDefaultPage(PackageManagerCore::ComponentSelection, QStringLiteral("ComponentSelectionPage"));
        addDefaultPage(PackageManagerCore::ReadyForInstallation, QStringLiteral("ReadyForInstallationPage"));
        if (pages == WithPerformPage) {
            addDefaultPage(PackageManagerCore::PerformInstallation, QStringLiteral("PerformInstallationPage"),
                           new InterruptiblePage(core));
        }
        addDefaultPage(PackageManagerCore::InstallationFinished, QStringLiteral("FinishedPage"));
    }
    ~TestWizard() override = default;

private:
    void addDefaultPage(int id, const QString &name, PackageManagerPage *page = nullptr)
    {
        if (!page) {
            page = new PackageManagerPage(packageManagerCore());
        }
        // The name has to be set before the page is published below, because scripts address the
        // page by it, as in ReadyForInstallationPage.ExtraOption.
        page->setObjectName(name);
        page->setColoredTitle(name);
        // From here on the wizard owns the page.
        setPage(id, page);
        // The two engines have separate global objects, so a page added to one is unknown in the
        // other.
        packageManagerCore()->controlScriptEngine()->addToGlobalObject(page);
        packageManagerCore()->componentScriptEngine()->addToGlobalObject(page);
    }
};

// Returns a widget without a parent. It belongs to the caller until a page takes it in; a widget
// that is in no page at the end has to be deleted by the test. Without a title the name serves as
// window title.
QWidget *scriptWidget(const QString &name, const QString &title = QString())
{
    auto *widget = new QWidget;
    widget->setObjectName(name);
    widget->setWindowTitle(title.isEmpty() ? name : title);
    return widget;
}

} // namespace

class tst_PackageManagerGui : public QObject
{
    Q_OBJECT

private:
    // A core whose configuration holds the given extra elements.
    std::unique_ptr<PackageManagerCore> makeCore(const QString &elements = QString())
    {
        // The counter is raised for configurations and scripts alike, so no path is used twice:
        // config1.xml may be followed by control2.qs.
        return configuredCore(m_dir.filePath(QStringLiteral("config%1.xml").arg(++m_counter)), m_dir.path(), elements);
    }

    QString writeScript(const QByteArray &content)
    {
        const QString path = m_dir.filePath(QStringLiteral("control%1.qs").arg(++m_counter));
        QFile file(path);
        // A short write counts as failure too. QVERIFY cannot be used here, because it returns
        // without a value, so the whole test program stops.
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
            qFatal("cannot write %s", qPrintable(path));
        }
        return path;
    }

    QTemporaryDir m_dir;
    int m_counter = 0;

private Q_SLOTS:
    void callbacksFollowPageOrder()
    {
        auto core = makeCore(QStringLiteral("<WizardStyle>Modern</WizardStyle>"));
        TestWizard wizard(core.get());
        // The script and the lambdas below append to the same core value, "calls", so one string
        // shows the order of callbacks and signals together. The component selection's callback
        // throws before it records anything, and ReadyForInstallationPage has no callback.
        wizard.loadControlScript(writeScript(
            "function record(text) { installer.setValue(\"calls\", installer.value(\"calls\") + text + \";\"); }\n"
            "function Controller() {}\n"
            "Controller.prototype.IntroductionPageCallback = function() { record(\"callback Introduction\"); };\n"
            "Controller.prototype.TargetDirectoryPageCallback = function() { record(\"callback Target\"); };\n"
            "Controller.prototype.ComponentSelectionPageCallback = function() { throw new Error(\"broken\"); };\n"
            "Controller.prototype.FinishedPageCallback = function() { record(\"callback Finished\"); };\n"));
        const QList<int> ids = wizard.pageIds();
        for (int id : ids) {
            auto *page = qobject_cast<PackageManagerPage *>(wizard.page(id));
            const QString name = page->objectName();
            PackageManagerCore *c = core.get();
            // The lambdas copy the name, which ends with this pass of the loop, and the core's
            // pointer, which stays valid for as long as the connection, since the core is its
            // context.
            connect(page, &PackageManagerPage::entered, c, [c, name] {
                c->setValue(QStringLiteral("calls"), c->value(QStringLiteral("calls")) + QStringLiteral("entered ")
                                                          + name + QLatin1Char(';'));
            });
            connect(page, &PackageManagerPage::left, c, [c, name] {
                c->setValue(QStringLiteral("calls"), c->value(QStringLiteral("calls")) + QStringLiteral("left ")
                                                          + name + QLatin1Char(';'));
            });
        }
        // Made before show(), so that the change to the first page is counted too.
        QSignalSpy pageChanges(core.get(), &PackageManagerCore::currentPageChanged);

        wizard.show();
        wizard.next();
        {
            // A failing callback is logged, and the page change completes.
            QTest::ignoreMessage(QtCriticalMsg, "Error: broken");
            // ignoreMessage() also makes the test fail when the message does not come, so this
            // proves that the error is logged.
            wizard.next();
        }
        wizard.next();
        wizard.next();

        QCOMPARE(wizard.currentId(), int(PackageManagerCore::InstallationFinished));
        // For each step the old page is left before the new one is entered, and the callback runs
        // after entered(). The page whose callback threw is still entered and left like the
        // others.
        QCOMPARE(core->value(QStringLiteral("calls")),
                 QStringLiteral("entered IntroductionPage;callback Introduction;"
                                "left IntroductionPage;entered TargetDirectoryPage;callback Target;"
                                "left TargetDirectoryPage;entered ComponentSelectionPage;"
                                "left ComponentSelectionPage;entered ReadyForInstallationPage;"
                                "left ReadyForInstallationPage;entered FinishedPage;callback Finished;"));
        // One for show() and one for each of the four next() calls.
        QCOMPARE(pageChanges.count(), 5);
        QCOMPARE(pageChanges.last().first().toInt(), int(PackageManagerCore::InstallationFinished));
    }

    void scriptClickRunsAfterTheScript()
    {
        auto core = makeCore();
        TestWizard wizard(core.get());
        wizard.show();
        QCOMPARE(wizard.currentId(), int(PackageManagerCore::Introduction));

        // The second expression is evaluated right after the click and still sees the
        // introduction. The click takes effect once the event loop runs, so a script is never
        // moved to another page halfway through.
        const QJSValue during = core->controlScriptEngine()->evaluate(
            QStringLiteral("gui.clickButton(buttons.NextButton); gui.currentPageWidget().objectName"));
        QCOMPARE(during.toString(), QStringLiteral("IntroductionPage"));
        QTRY_COMPARE(wizard.currentId(), int(PackageManagerCore::TargetDirectory));
        QCOMPARE(core->componentScriptEngine()->evaluate(QStringLiteral("gui.currentPageWidget().objectName")).toString(),
                 QStringLiteral("TargetDirectoryPage"));
        QCOMPARE(core->componentScriptEngine()
                     ->evaluate(QStringLiteral("gui.pageById(Vantle.TargetDirectory).findChild !== undefined"))
                     .toBool(),
                 true);
    }

    void customPagesGetFreeIdsBelowTheirPage()
    {
        auto core = makeCore();
        TestWizard wizard(core.get());
        QWidget *first = scriptWidget(QStringLiteral("FirstPage"));
        QWidget *second = scriptWidget(QStringLiteral("SecondPage"));
        // The tests emit the core's signals directly, so no script has to load a widget first.
        emit core->wizardPageInsertionRequested(first, PackageManagerCore::ComponentSelection);
        emit core->wizardPageInsertionRequested(second, PackageManagerCore::ComponentSelection);

        // A custom page gets the highest free id below the page it is meant for: the first one
        // 0x2fff, the second 0x2ffe.
        auto *firstPage = qobject_cast<DynamicInstallerPage *>(wizard.page(0x2fff));
        auto *secondPage = qobject_cast<DynamicInstallerPage *>(wizard.page(0x2ffe));
        QVERIFY(firstPage && secondPage);
        QCOMPARE(firstPage->objectName(), QStringLiteral("DynamicFirstPage"));
        QCOMPARE(secondPage->widget(), second);
        QCOMPARE(wizard.pageByObjectName(QStringLiteral("DynamicSecondPage")), secondPage);
        // For a custom page this gives the widget inside it, and for a default page the page
        // itself.
        QCOMPARE(wizard.pageWidgetByObjectName(QStringLiteral("DynamicSecondPage")), second);
        QCOMPARE(wizard.pageWidgetByObjectName(QStringLiteral("TargetDirectoryPage")),
                 wizard.page(PackageManagerCore::TargetDirectory));

        wizard.show();
        wizard.next();
        wizard.next();
        // Pages are shown by ascending id, so of two pages inserted for the same place the later
        // one comes first.
        QCOMPARE(wizard.currentId(), 0x2ffe);
        wizard.next();
        QCOMPARE(wizard.currentId(), 0x2fff);
        wizard.next();
        QCOMPARE(wizard.currentId(), int(PackageManagerCore::ComponentSelection));

        for (Vantle::ScriptEngine *engine : {core->controlScriptEngine(), core->componentScriptEngine()}) {
            // The widget is a property of its page's script object under its own name, in both
            // engines.
            QCOMPARE(engine->evaluate(QStringLiteral("DynamicFirstPage.FirstPage.objectName")).toString(),
                     QStringLiteral("FirstPage"));
        }

        // A second insertion for the same widget replaces its page.
        emit core->wizardPageInsertionRequested(first, PackageManagerCore::ComponentSelection);
        QVERIFY(wizard.page(0x2fff) != firstPage);
        QCOMPARE(qobject_cast<DynamicInstallerPage *>(wizard.page(0x2fff))->widget(), first);

        // Removal goes by the widget and not by the page id, and it frees 0x2fff again.
        emit core->wizardPageRemovalRequested(first);
        QVERIFY(!wizard.pageIds().contains(0x2fff));
        for (Vantle::ScriptEngine *engine : {core->controlScriptEngine(), core->componentScriptEngine()}) {
            // The two typeof results are joined. The page's global is gone and gives "undefined";
            // the widget's own global is still there and gives "object".
            QCOMPARE(engine->evaluate(QStringLiteral("typeof DynamicFirstPage + typeof FirstPage")).toString(),
                     QStringLiteral("undefinedobject"));
        }

        QTest::ignoreMessage(QtWarningMsg, "No page found for object name \"DynamicFirstPage\"");
        QVERIFY(!wizard.pageByObjectName(QStringLiteral("DynamicFirstPage")));
    }

    void scriptPropertiesDriveCustomPage()
    {
        auto core = makeCore();
        TestWizard wizard(core.get());
        // Name and title differ here, so the check of the page title shows that it comes from the
        // widget's window title.
        QWidget *widget = scriptWidget(QStringLiteral("MyPage"), QStringLiteral("My title"));
        emit core->wizardPageInsertionRequested(widget, PackageManagerCore::TargetDirectory);
        auto *page = qobject_cast<DynamicInstallerPage *>(wizard.page(0x1fff));
        QVERIFY(page);
        QVERIFY(page->title().contains(QStringLiteral("My title")));

        wizard.show();
        wizard.next();
        QCOMPARE(wizard.currentId(), 0x1fff);
        QAbstractButton *next = wizard.button(QWizard::NextButton);
        QVERIFY(next->isEnabled());

        Vantle::ScriptEngine *engine = core->controlScriptEngine();
        // The script sets the property on its widget, and the page around it takes the value over.
        // No event loop runs before the check, so Next has to follow at once.
        engine->evaluate(QStringLiteral("MyPage.complete = false"));
        QVERIFY(!next->isEnabled());
        QCOMPARE(engine->evaluate(QStringLiteral("DynamicMyPage.complete")).toBool(), false);
        // Set from the other engine: both work on the same widget, not on copies.
        core->componentScriptEngine()->evaluate(QStringLiteral("MyPage.complete = true"));
        QVERIFY(next->isEnabled());

        engine->evaluate(QStringLiteral("MyPage.final = true"));
        QVERIFY(page->isFinalPage());
        QVERIFY(wizard.button(QWizard::FinishButton)->isVisible());

        engine->evaluate(QStringLiteral("MyPage.windowTitle = \"Changed\""));
        // No title colour is configured, so the page takes the text colour of the style's standard
        // palette.
        QCOMPARE(page->title(), QStringLiteral("<font color=\"%1\">Changed</font>")
                                    .arg(page->style()->standardPalette().color(QPalette::Current, QPalette::Text).name()));
    }

    void componentValidatorGuardsCustomPage()
    {
        auto core = makeCore();
        TestWizard wizard(core.get());
        auto *component = new Vantle::Component(core.get());
        component->setValue(QStringLiteral("Name"), QStringLiteral("A"));
        core->appendRootComponent(component);
        // The component's value "Answer" steers the validator: unset gives false, "throw" raises
        // an error, and "yes" gives true.
        const QString script = writeScript("function Component() {}\n"
                                           "Component.prototype.check = function() {\n"
                                           "    var answer = component.value('Answer');\n"
                                           "    if (answer == 'throw')\n"
                                           "        throw new Error('refused');\n"
                                           "    return answer == 'yes';\n"
                                           "};\n");
        component->loadComponentScript(script);
        // Two custom pages, so that a validator set on the wrong one would show.
        emit core->wizardPageInsertionRequested(scriptWidget(QStringLiteral("MyPage")),
                                                PackageManagerCore::TargetDirectory);
        emit core->wizardPageInsertionRequested(scriptWidget(QStringLiteral("OtherPage")),
                                                PackageManagerCore::ComponentSelection);
        auto *page = qobject_cast<PackageManagerPage *>(wizard.page(0x1fff));
        auto *other = qobject_cast<PackageManagerPage *>(wizard.page(0x2fff));
        QVERIFY(page && other);

        // The name is the widget's; the page carries the "Dynamic" prefix.
        core->setValidatorForCustomPage(component, QStringLiteral("MyPage"), QStringLiteral("check"));
        QCOMPARE(page->validatePageComponent(), component);
        QVERIFY(!other->validatePageComponent());
        // A name that matches no page must not give the validator to some other page.
        core->setValidatorForCustomPage(component, QStringLiteral("NoSuchPage"), QStringLiteral("check"));
        QVERIFY(!other->validatePageComponent());

        wizard.show();
        wizard.next();
        QCOMPARE(wizard.currentId(), 0x1fff);
        // "Answer" is not set yet, so check() returns false and the wizard stays where it is.
        wizard.next();
        QCOMPARE(wizard.currentId(), 0x1fff);

        component->setValue(QStringLiteral("Answer"), QStringLiteral("throw"));
        // An error in the validator counts as a refusal and is logged; the page does not let the
        // user pass.
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("validator.*check.*refused")));
        wizard.next();
        QCOMPARE(wizard.currentId(), 0x1fff);

        component->setValue(QStringLiteral("Answer"), QStringLiteral("yes"));
        wizard.next();
        QCOMPARE(wizard.currentId(), int(PackageManagerCore::TargetDirectory));
    }

    void widgetNameIsNoProgram()
    {
        auto core = makeCore();
        TestWizard wizard(core.get());
        // Pasted into script source, this name would end a call early and set the value
        // "injected". The value staying unset shows that the name is handled as plain data.
        const QString name = QStringLiteral("a,{});installer.setValue(\"injected\",\"yes\");(b");
        // Each ignoreMessage() call stands for one message, and two warnings are expected.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("is no script identifier")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("is no script identifier")));
        emit core->wizardPageInsertionRequested(scriptWidget(name), PackageManagerCore::TargetDirectory);
        // The page itself is still made. What the warnings report is that the name cannot serve as
        // an identifier in scripts.
        QVERIFY(wizard.page(0x1fff));
        QCOMPARE(core->value(QStringLiteral("injected")), QString());
    }

    void widgetsJoinAndLeavePages()
    {
        auto core = makeCore();
        TestWizard wizard(core.get());
        QWidget *item = scriptWidget(QStringLiteral("ExtraOption"));
        emit core->wizardWidgetInsertionRequested(item, PackageManagerCore::ReadyForInstallation);
        // Being in the page makes the widget its child, so it would be deleted along with it.
        QCOMPARE(item->parentWidget(), wizard.page(PackageManagerCore::ReadyForInstallation));
        QCOMPARE(core->controlScriptEngine()
                     ->evaluate(QStringLiteral("ReadyForInstallationPage.ExtraOption.objectName"))
                     .toString(),
                 QStringLiteral("ExtraOption"));

        emit core->wizardWidgetRemovalRequested(item);
        // Removal hands the widget back without a parent, so the test has to delete it.
        QVERIFY(!item->parent());
        delete item;

        QWidget *orphan = scriptWidget(QStringLiteral("Orphan"));
        // TestWizard has no page with this id. The request is then dropped, and the widget stays
        // with the test.
        emit core->wizardWidgetInsertionRequested(orphan, PackageManagerCore::StartMenuSelection);
        QVERIFY(!orphan->parent());
        delete orphan;
    }

    void cancelAsksOnlyAwayFromFirstAndLastPage()
    {
        auto core = makeCore();
        TestWizard wizard(core.get());
        wizard.show();
        core->setNeedsHardRestart(true);
        // The answer is tied to the question's identifier, so it applies to this question however
        // its text is worded.
        MessageBoxHandler::instance()->setAutomaticAnswer(QStringLiteral("cancelInstallation"), QMessageBox::No);

        {
            // Collects the messages logged in this block. The question is logged with its
            // identifier and text, which is how the test knows it was asked.
            MessageCapture capture;
            wizard.next();
            wizard.reject();
            QVERIFY(capture.contains(QStringLiteral("cancelInstallation")));
            QVERIFY(capture.contains(QStringLiteral("Do you want to quit the installer application?")));
        }
        // After "No" the wizard stays open and the core's status is as before.
        QVERIFY(wizard.isVisible());
        QCOMPARE(core->status(), int(PackageManagerCore::Unfinished));

        MessageBoxHandler::instance()->setAutomaticAnswer(QStringLiteral("cancelInstallation"), QMessageBox::Yes);
        // Scripts reach the same cancel path as the button, with the same question.
        core->controlScriptEngine()->evaluate(QStringLiteral("gui.cancelButtonClicked()"));
        QVERIFY(!wizard.isVisible());
        QCOMPARE(core->status(), int(PackageManagerCore::Canceled));
        // Cancelling after the question keeps a requested restart, while cancelling on the first
        // page, below, drops it.
        QVERIFY(core->needsHardRestart());

        auto fresh = makeCore();
        fresh->setNeedsHardRestart(true);
        TestWizard first(fresh.get());
        first.show();
        {
            MessageCapture capture;
            first.button(QWizard::CancelButton)->click();
            QVERIFY(!capture.contains(QStringLiteral("cancelInstallation")));
        }
        QVERIFY(!first.isVisible());
        QVERIFY(!fresh->needsHardRestart());
        QCOMPARE(fresh->status(), int(PackageManagerCore::Canceled));
    }

    void maintenanceQuestion()
    {
        auto core = makeCore();
        // The kind of application is set before the wizard is built, and it decides the wording of
        // the question.
        core->setPackageManager();
        TestWizard wizard(core.get());
        wizard.show();
        wizard.next();
        MessageBoxHandler::instance()->setAutomaticAnswer(QStringLiteral("cancelInstallation"), QMessageBox::No);
        MessageCapture capture;
        wizard.cancelButtonClicked();
        QVERIFY(capture.contains(QStringLiteral("Do you want to quit the maintenance application?")));
        QVERIFY(wizard.isVisible());
    }

    void cancelOnRunningPageInterrupts_data()
    {
        // The first two columns set up the core; the other two say which question Cancel asks and
        // whether "Yes" interrupts a run or quits.
        QTest::addColumn<bool>("uninstaller");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("question");
        QTest::addColumn<bool>("interrupts");

        QTest::newRow("installing") << false << int(PackageManagerCore::Running)
                                    << "Do you want to cancel the installation process?" << true;
        QTest::newRow("uninstalling") << true << int(PackageManagerCore::Running)
                                      << "Do you want to cancel the uninstallation process?" << true;
        // On the same page, but with nothing running: a run that failed or was canceled has
        // nothing to stop, so the question is about quitting.
        QTest::newRow("failed") << false << int(PackageManagerCore::Failure)
                                << "Do you want to quit the installer application?" << false;
        QTest::newRow("uninstall canceled") << true << int(PackageManagerCore::Canceled)
                                            << "Do you want to quit the uninstaller application?" << false;
    }

    void cancelOnRunningPageInterrupts()
    {
        QFETCH(bool, uninstaller);
        QFETCH(int, status);
        QFETCH(QString, question);
        QFETCH(bool, interrupts);

        auto core = makeCore();
        if (uninstaller) {
            core->setUninstaller();
        }
        TestWizard wizard(core.get(), TestWizard::WithPerformPage);
        QSignalSpy interrupted(&wizard, &PackageManagerGui::interrupted);
        wizard.show();
        // Ends only if the wizard has this page, hence WithPerformPage above.
        while (wizard.currentId() != PackageManagerCore::PerformInstallation) {
            wizard.next();
        }
        // Sets the status through the core's private object, so no installation has to be started.
        core->d_func()->setStatus(status);
        MessageBoxHandler::instance()->setAutomaticAnswer(QStringLiteral("cancelInstallation"), QMessageBox::Yes);

        MessageCapture capture;
        wizard.cancelButtonClicked();
        QVERIFY(capture.contains(question));
        // The two outcomes exclude each other: an interrupt leaves the wizard open, and quitting
        // closes it without the signal.
        QCOMPARE(interrupted.count(), interrupts ? 1 : 0);
        QCOMPARE(wizard.isVisible(), interrupts);
        if (interrupts) {
            // The core stops the run it is in.
            QCOMPARE(core->status(), int(PackageManagerCore::Canceled));
        }
    }

    void finishedRunMovesOnUnlessSwitchingIsOff()
    {
        auto core = makeCore();
        TestWizard wizard(core.get(), TestWizard::WithPerformPage);
        wizard.show();
        while (wizard.currentId() != PackageManagerCore::PerformInstallation) {
            wizard.next();
        }
        emit core->setAutomatedPageSwitchEnabled(false);
        emit core->installationFinished();
        // Cancel being disabled is the sign that the wizard has handled the end of the run.
        // Without waiting for it, the next check could pass simply because nothing had happened
        // yet.
        QTRY_VERIFY(!wizard.button(QWizard::CancelButton)->isEnabled());
        QCOMPARE(wizard.currentId(), int(PackageManagerCore::PerformInstallation));

        emit core->setAutomatedPageSwitchEnabled(true);
        // The end of an uninstallation moves the wizard on in the same way as that of an
        // installation.
        emit core->uninstallationFinished();
        QTRY_COMPARE(wizard.currentId(), int(PackageManagerCore::InstallationFinished));
    }

    void languageChangeReachesScripts()
    {
        auto core = makeCore();
        TestWizard wizard(core.get());
        // A var at the top level becomes a global of the engine, so the later evaluate() can read
        // the counter.
        core->controlScriptEngine()->evaluate(
            QStringLiteral("var changes = 0; gui.languageChanged.connect(function() { changes++; });"));
        QEvent change(QEvent::LanguageChange);
        // sendEvent() delivers the event before it returns, so the count can be checked at once.
        QCoreApplication::sendEvent(&wizard, &change);
        QCOMPARE(core->controlScriptEngine()->evaluate(QStringLiteral("changes")).toInt(), 1);
    }

    void hiddenDefaultPageComesBack()
    {
        auto core = makeCore();
        TestWizard wizard(core.get());
        // Kept to check below that the very same page comes back and not a new one.
        QWizardPage *target = wizard.page(PackageManagerCore::TargetDirectory);

        emit core->wizardPageVisibilityChangeRequested(false, PackageManagerCore::TargetDirectory);
        // The page is taken out from the event loop and not during the signal, so the test has to
        // wait for it.
        QTRY_VERIFY(!wizard.page(PackageManagerCore::TargetDirectory));
        wizard.show();
        wizard.next();
        QCOMPARE(wizard.currentId(), int(PackageManagerCore::ComponentSelection));

        emit core->wizardPageVisibilityChangeRequested(true, PackageManagerCore::TargetDirectory);
        QTRY_COMPARE(wizard.page(PackageManagerCore::TargetDirectory), target);

        // Never hidden: nothing to bring back.
        emit core->wizardPageVisibilityChangeRequested(true, 0x8001);
        // Gives a delayed insertion the chance to happen, so that the missing page means
        // something.
        QCoreApplication::processEvents();
        QVERIFY(!wizard.page(0x8001));
    }

    void scriptConnectionSurvivesNewWizard()
    {
        auto core = makeCore();
        // Held by pointer so that it can be destroyed while the core and its engines live on.
        auto wizard = std::make_unique<TestWizard>(core.get());
        Vantle::ScriptEngine *engine = core->controlScriptEngine();
        // The script connects to gui, which stays the same object when the wizard behind it
        // changes.
        engine->evaluate(QStringLiteral("gui.finishButtonClicked.connect(function() {"
                                        " installer.setValue(\"finished\", installer.value(\"finished\") + \"x\"); });"));
        wizard.reset();
        // Without a wizard gui still answers: false for a button and undefined for a page.
        QCOMPARE(engine->evaluate(QStringLiteral("gui.isButtonEnabled(buttons.NextButton)")).toBool(), false);
        QVERIFY(engine->evaluate(QStringLiteral("gui.currentPageWidget()")).isUndefined());

        TestWizard second(core.get());
        second.show();
        while (second.currentId() != PackageManagerCore::InstallationFinished) {
            second.next();
        }
        second.button(QWizard::FinishButton)->click();
        // Exactly one "x": the connection was neither lost with the first wizard nor made twice by
        // the second.
        QCOMPARE(core->value(QStringLiteral("finished")), QStringLiteral("x"));
    }

    void finishOnMaintenanceFinishedPageIsCancel_data()
    {
        QTest::addColumn<bool>("updater");
        QTest::newRow("installer") << false;
        QTest::newRow("updater") << true;
    }

    void finishOnMaintenanceFinishedPageIsCancel()
    {
        QFETCH(bool, updater);

        auto core = makeCore();
        if (updater) {
            // Has to come before the wizard is built, which then treats Finish on its last page as
            // Cancel.
            core->setUpdater();
        }
        TestWizard wizard(core.get());
        QSignalSpy finished(&wizard, &PackageManagerGui::finishButtonClicked);
        QSignalSpy rejected(&wizard, &QDialog::rejected);
        wizard.show();
        while (wizard.currentId() != PackageManagerCore::InstallationFinished) {
            wizard.next();
        }
        wizard.clickButton(QWizard::FinishButton);
        // Retried because clickButton() may take effect only once the event loop runs.
        QTRY_VERIFY(!wizard.isVisible());
        // Exactly one of the two signals comes: finishButtonClicked() for an installer, rejected()
        // for an updater.
        QCOMPARE(finished.count(), updater ? 0 : 1);
        QCOMPARE(rejected.count(), updater ? 1 : 0);
    }

    void buttonQueries()
    {
        auto core = makeCore();
        TestWizard wizard(core.get());
        QCOMPARE(wizard.defaultButtonText(QWizard::NextButton), wizard.buttonText(QWizard::NextButton));
        QVERIFY(!wizard.defaultButtonText(QWizard::CancelButton).isEmpty());

        // The wizard has no Help button. Asking for one gives a warning and counts as disabled.
        QTest::ignoreMessage(QtWarningMsg, "Button with type:  \"QWizard::HelpButton\" not found!");
        QVERIFY(!wizard.isButtonEnabled(QWizard::HelpButton));
        QTest::ignoreMessage(QtWarningMsg, "Button with type:  \"unknown button\" not found!");
        // 42 is no button number at all; the call gives a warning and does nothing else.
        wizard.clickButton(42);

        QSignalSpy settings(&wizard, &PackageManagerGui::settingsButtonClicked);
        core->controlScriptEngine()->evaluate(
            QStringLiteral("var settingsClicks = 0; gui.settingsButtonClicked.connect(function() { settingsClicks++; });"
                           "gui.showSettingsButton(true);"));
        // CustomButton1 serves as the settings button. It has no default text of its own.
        QCOMPARE(wizard.defaultButtonText(QWizard::CustomButton1), QString());
        QVERIFY(wizard.isButtonEnabled(QWizard::CustomButton1));
        wizard.setSettingsButtonEnabled(false);
        QVERIFY(!wizard.isButtonEnabled(QWizard::CustomButton1));
        wizard.setSettingsButtonEnabled(true);
        // One real click reaches both the C++ signal and the script's connection through gui, each
        // of them once.
        wizard.button(QWizard::CustomButton1)->click();
        QCOMPARE(settings.count(), 1);
        QCOMPARE(core->controlScriptEngine()->evaluate(QStringLiteral("settingsClicks")).toInt(), 1);
    }

    void titleColourAndSettingsButtonInTheWindow()
    {
        auto core = makeCore(QStringLiteral("<WizardStyle>Modern</WizardStyle><TitleColor>#ff0000</TitleColor>"));
        TestWizard wizard(core.get());
        QCOMPARE(wizard.page(PackageManagerCore::TargetDirectory)->title(),
                 QStringLiteral("<font color=\"#ff0000\">TargetDirectoryPage</font>"));
        wizard.resize(700, 500);
        wizard.show();
        // To a page that has one before it, so that Back is in the button row to compare with.
        wizard.next();
        wizard.showSettingsButton(true);
        QCoreApplication::processEvents();

        const QString path = m_dir.filePath(QStringLiteral("wizard.png"));
        // The title is markup, so only the drawn window can show whether the colour is applied or
        // the tags are printed as text.
        QVERIFY(wizard.grab().save(path));
        const QImage image(path);
        QVERIFY(!image.isNull());
        int red = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                // Clearly red pixels: (255, 0, 0) counts, while a smoothed letter edge such as
                // (255, 128, 128) does not, because its green is not below 80.
                if (pixel.red() > 200 && pixel.green() < 80 && pixel.blue() < 80) {
                    ++red;
                }
            }
        }
        QVERIFY2(red > 20, qPrintable(QString::number(red)));

        QAbstractButton *settings = wizard.button(QWizard::CustomButton1);
        QAbstractButton *back = wizard.button(QWizard::BackButton);
        QVERIFY(settings->isVisible() && back->isVisible());
        QCOMPARE(settings->text(), QStringLiteral("Settings"));
        // The positions are taken relative to the window, so they can be compared whatever the
        // buttons' parents are. Settings has to be to the left of Back.
        QVERIFY(settings->mapTo(&wizard, QPoint()).x() < back->mapTo(&wizard, QPoint()).x());
    }

    void styleAndFirstShowSize_data()
    {
        QTest::addColumn<QString>("style");
        QTest::addColumn<int>("expected");

        // The names are matched by case: "Aero" gives the Aero style, and the unknown "aero" falls
        // back to Modern.
        QTest::newRow("aero") << "aero" << int(QWizard::ModernStyle);
        QTest::newRow("Aero") << "Aero" << int(QWizard::AeroStyle);
        QTest::newRow("Classic") << "Classic" << int(QWizard::ClassicStyle);
        QTest::newRow("Mac") << "Mac" << int(QWizard::MacStyle);
        // The default style depends on the platform, so it is asked from a plain QWizard at run
        // time.
        QTest::newRow("unset") << "" << int(QWizard().wizardStyle());
    }

    void styleAndFirstShowSize()
    {
        QFETCH(QString, style);
        QFETCH(int, expected);

        const QString element = style.isEmpty() ? QString() : QStringLiteral("<WizardStyle>%1</WizardStyle>").arg(style);
        auto core = makeCore(element + QStringLiteral("<WizardDefaultWidth>800</WizardDefaultWidth>"));
        TestWizard wizard(core.get());
        QCOMPARE(int(wizard.wizardStyle()), expected);

        // The size before the first show becomes the minimum, and the configured width then
        // applies on top. So 600 turns into a window 800 wide that can be narrowed to 600, and the
        // resize to 500 further down stops there.
        wizard.resize(600, 450);
        wizard.show();
        // An empty subtitle would change the header's height from page to page.
        const bool headed = expected == QWizard::ClassicStyle || expected == QWizard::ModernStyle;
        QCOMPARE(wizard.page(PackageManagerCore::TargetDirectory)->subTitle(),
                 headed ? QStringLiteral(" ") : QString());
        QCOMPARE(wizard.width(), 800);
        QCOMPARE(wizard.minimumWidth(), 600);
        wizard.resize(500, 450);
        QVERIFY(wizard.width() >= 600);
    }

    void completeMovesFocusFromCancelToNext()
    {
        auto core = makeCore();
        TestWizard wizard(core.get());
        wizard.show();
        // A widget has keyboard focus only in an active window, so the focus checks need this.
        QVERIFY(QTest::qWaitForWindowActive(&wizard));
        auto *page = qobject_cast<PackageManagerPage *>(wizard.currentPage());
        page->setComplete(false);
        QVERIFY(!wizard.button(QWizard::NextButton)->isEnabled());
        // Next is disabled at this point and cannot take the focus, so Cancel holds it. Enter
        // would go on cancelling if the focus stayed there after the page is complete.
        wizard.button(QWizard::CancelButton)->setFocus();
        QTRY_VERIFY(wizard.button(QWizard::CancelButton)->hasFocus());
        page->setComplete(true);
        QVERIFY(wizard.button(QWizard::NextButton)->isEnabled());
        // Checked without waiting: setComplete() moves the focus before it returns.
        QVERIFY(wizard.button(QWizard::NextButton)->hasFocus());
    }
};

// The classes with Q_OBJECT are declared in this source file, so the output of moc has to be
// included after them.
QTEST_MAIN(tst_PackageManagerGui)

#include "tst_packagemanagergui.moc"
