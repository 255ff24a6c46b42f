/*
 * Takes a core through an installation or uninstallation on the page that performs it, and checks
 * when the wizard moves on by itself, when it waits for the user and which buttons are enabled.
 * Each test builds components, puts the core into a RunWizard, enters the page and lets the event
 * loop carry the run to its end. main() starts the program twice: the first process makes a copy,
 * waits for it and passes on its result, and the copy runs the tests.
 */
#include "core/packagemanagercore.h"
#include "core/packagemanagercore_p.h"
#include "core/progresscoordinator.h"
#include "foundation/messageboxhandler.h"
#include "foundation/utils.h"
#include "ui/finishedpage.h"
#include "ui/lazyplaintextedit.h"
#include "ui/packagemanagergui.h"
#include "ui/packagemanagerpage.h"
#include "ui/performinstallationpage.h"
#include <QMessageBox>

#include "../components/componentfixture.h"
#include "../operations/initoperations.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QtTest>

#include <cstdio>
#include <fstream>
#include <string>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using Vantle::FinishedPage;
using Vantle::PackageManagerCore;
using Vantle::PackageManagerGui;
using Vantle::PackageManagerPage;
using Vantle::PerformInstallationPage;

namespace {

// The page that runs the core between a plain first page and the finished
// page.
class RunWizard : public PackageManagerGui
{
    Q_OBJECT

public:
    explicit RunWizard(PackageManagerCore *core) : PackageManagerGui(core)
    {
        // setPage() hands each page to the wizard, so the perform pointer stays valid only as long
        // as the wizard lives.
        setPage(PackageManagerCore::Introduction, new PackageManagerPage(core));
        perform = new PerformInstallationPage(core);
        setPage(PackageManagerCore::PerformInstallation, perform);
        setPage(PackageManagerCore::InstallationFinished, new FinishedPage(core));
    }

    // Enters the page; the run starts 30 ms later.
    void toPerformPage()
    {
        // Control returns before the run starts, so callers can still inspect the page or click
        // the details button first.
        show();
        restart();
        next();
    }

    QPushButton *detailsButton() const { return perform->findChild<QPushButton *>(QStringLiteral("DetailsButton")); }
    LazyPlainTextEdit *details() const
    {
        return perform->findChild<LazyPlainTextEdit *>(QStringLiteral("DetailsBrowser"));
    }
    QAbstractButton *cancel() const { return button(QWizard::CancelButton); }
    QAbstractButton *commit() const { return button(QWizard::CommitButton); }

    PerformInstallationPage *perform = nullptr;
};

} // namespace

class tst_PerformInstallationPage : public QObject
{
    Q_OBJECT

private:
    static void installer(ComponentFixture *fixture)
    {
        QVERIFY(fixture->build({"A checked"}));
        // The product name shows up in the page title, where the tests look for it.
        fixture->core->setValue(QStringLiteral("ProductName"), QStringLiteral("Product"));
        QVERIFY(fixture->core->calculateComponentsToInstall());
    }

private Q_SLOTS:
    void initTestCase()
    {
        InitOperations::initKeepingTestHandler();
        // This process carries no installer data to write a maintenance
        // tool from: the run fails at its end, rolls back and reports it in
        // a box. What the page does with a run is the same either way.
        Vantle::MessageBoxHandler::instance()->setAutomaticAnswer(QStringLiteral("installationError"), QMessageBox::Ok);
    }

    // Runs after each data row too. Verbose mode opens the details, so leaving it on would keep
    // later cases from moving on by themselves.
    void cleanup() { Vantle::setVerbose(false); }

    void hiddenDetailsMoveOnWithoutAClick()
    {
        ComponentFixture fixture;
        installer(&fixture);
        RunWizard wizard(fixture.core.get());
        QSignalSpy finished(fixture.core.get(), &PackageManagerCore::installationFinished);
        wizard.toPerformPage();
        QCOMPARE(wizard.perform->buttonText(QWizard::CommitButton), QStringLiteral("&Install"));
        QVERIFY(wizard.perform->title().contains(QStringLiteral("Installing Product")));
        QVERIFY(wizard.perform->isAutoSwitching());
        // 30 ms later.
        QCOMPARE(finished.count(), 0);

        QTRY_COMPARE(wizard.currentId(), int(PackageManagerCore::InstallationFinished));
        QCOMPARE(finished.count(), 1);
        // The page moved on without ever becoming complete; it is complete only when it waits for
        // the user, as the next test shows.
        QVERIFY(!wizard.perform->isComplete());
        // The "&Install" text applies only while the page is current; leaving it brings back the
        // default text.
        QCOMPARE(wizard.perform->buttonText(QWizard::CommitButton), wizard.defaultButtonText(QWizard::CommitButton));
    }

    void shownDetailsWaitForTheUser_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("shown") << "show";
        QTest::newRow("verbose") << "verbose";
        QTest::newRow("shown and hidden again") << "show and hide";
    }

    void shownDetailsWaitForTheUser()
    {
        QFETCH(QString, how);

        ComponentFixture fixture;
        installer(&fixture);
        RunWizard wizard(fixture.core.get());
        // Set after the page is constructed but before it is entered, so the page has to take the
        // setting into account later than its constructor.
        Vantle::setVerbose(how == QLatin1String("verbose"));
        QSignalSpy finished(fixture.core.get(), &PackageManagerCore::installationFinished);
        wizard.toPerformPage();
        // The row's text selects the steps: "show" clicks once, "show and hide" passes both
        // conditions and clicks twice, and "verbose" passes neither, so its details open without a
        // click.
        if (how.startsWith(QLatin1String("show"))) {
            wizard.detailsButton()->click();
        }
        if (how.endsWith(QLatin1String("hide"))) {
            wizard.detailsButton()->click();
            // Hiding the details again before the run ends restores the automatic switch.
            QTRY_COMPARE(wizard.currentId(), int(PackageManagerCore::InstallationFinished));
            return;
        }
        QVERIFY(!wizard.details()->isHidden());
        QVERIFY(!wizard.perform->isAutoSwitching());

        QTRY_COMPARE(finished.count(), 1);
        // The wizard's own answer to the end of the run disables Cancel.
        QTRY_VERIFY(!wizard.cancel()->isEnabled());
        // The run is over but the page stays current. It is now complete, which enables the commit
        // button, and that button carries the Next text and takes the user on.
        QCOMPARE(wizard.currentId(), int(PackageManagerCore::PerformInstallation));
        QVERIFY(wizard.perform->isComplete());
        QVERIFY(wizard.commit()->isEnabled());
        QCOMPARE(wizard.commit()->text(), wizard.defaultButtonText(QWizard::NextButton));
        QVERIFY(!wizard.detailsButton()->isEnabled());
        QVERIFY(wizard.details()->textCursor().atEnd());

        wizard.commit()->click();
        QCOMPARE(wizard.currentId(), int(PackageManagerCore::InstallationFinished));
    }

    void uninstallationCannotBeCancelled()
    {
        ComponentFixture fixture{ComponentFixture::PackageManager};
        QVERIFY(fixture.build({"A installed"}));
        PackageManagerCore *core = fixture.core.get();
        // The core is built as a package manager with A installed, so that there is something to
        // remove, and only then becomes an uninstaller.
        core->setUninstaller();
        core->setValue(QStringLiteral("ProductName"), QStringLiteral("Product"));
        RunWizard wizard(core);
        // Starts as true so that the test also fails if the start signal never arrives.
        bool cancelEnabledWhenStarted = true;
        // Samples the button at the moment the run starts. Cancel is still enabled on entering the
        // page, as checked below, and must be disabled by then.
        connect(core, &PackageManagerCore::uninstallationStarted, this,
                [&] { cancelEnabledWhenStarted = wizard.cancel()->isEnabled(); });
        QSignalSpy finished(core, &PackageManagerCore::uninstallationFinished);
        wizard.toPerformPage();

        QCOMPARE(wizard.perform->buttonText(QWizard::CommitButton), QStringLiteral("&Uninstall"));
        QVERIFY(wizard.perform->title().contains(QStringLiteral("Uninstalling Product")));
        QVERIFY(wizard.cancel()->isEnabled());
        QVERIFY(!wizard.perform->isComplete());
        QTRY_COMPARE(finished.count(), 1);
        QVERIFY(!cancelEnabledWhenStarted);
        QTRY_COMPARE(wizard.currentId(), int(PackageManagerCore::InstallationFinished));
    }
};

// An uninstallation run removes the program that runs it, as the maintenance
// tool removes itself: the cases run in a copy of this test, never in the
// built file.
int main(int argc, char **argv)
{
    // The variable marks the copy, which inherits it through fork() and execv(). Without it the
    // copy would make another copy of itself, and so on without end.
    if (!qEnvironmentVariableIsSet("VANTLE_TEST_RUNS_A_COPY")) {
        // mkdtemp() writes the generated name over the X characters, so this has to be a writable
        // array.
        char folder[] = "/tmp/tst_performinstallationpage-XXXXXX";
        if (!::mkdtemp(folder)) {
            std::perror("mkdtemp");
            return 1;
        }
        const std::string copy = std::string(folder) + "/tst_performinstallationpage";
        // On Linux this link leads to the running executable, whatever argv[0] or the working
        // directory says.
        std::ifstream in("/proc/self/exe", std::ios::binary);
        std::ofstream out(copy, std::ios::binary);
        out << in.rdbuf();
        // Closing flushes the last bytes, so that the check below sees a failed write. It also
        // matters for execv(), since Linux refuses to run a file that is still open for writing.
        out.close();
        if (!in || !out || ::chmod(copy.c_str(), 0700) != 0) {
            std::perror("copying the test");
            return 1;
        }
        ::setenv("VANTLE_TEST_RUNS_A_COPY", "1", 1);
        const pid_t child = ::fork();
        if (child == 0) {
            // The copy sees its own path as the program name; the other arguments pass through
            // unchanged, so test selection and output options still work.
            argv[0] = const_cast<char *>(copy.c_str());
            ::execv(copy.c_str(), argv);
            // Reached only if execv() failed. _exit() then ends the child at once, so it does not
            // go on into the parent's code below.
            std::perror("execv");
            ::_exit(127);
        }
        int status = 0;
        // A failed fork() gives -1, which skips waitpid() but still reaches the removal of the
        // copy and its folder. Waiting comes first because the child runs from that folder.
        const bool waited = child > 0 && ::waitpid(child, &status, 0) == child;
        ::unlink(copy.c_str());
        ::rmdir(folder);
        if (!waited) {
            return 1;
        }
        // Passes on the exit code of the tests. A child killed by a signal gives 128 plus the
        // signal number, as shells report it: signal 11 becomes 139.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // Only the copy gets here. These lines do the work of QTEST_MAIN, which cannot be used because
    // it would define main() itself.
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    tst_PerformInstallationPage test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_performinstallationpage.moc"
