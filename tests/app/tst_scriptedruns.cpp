// Runs that nobody watches, driven by a control script given with --script:
// a click the script asked for on one page is never delivered on another
// one, where it could restart the maintenance tool; a Cancel ends the run as
// cancelled whether the script's own answers confirm it or decline it; a
// component the script asks for that no component is ends the run; so does
// a click that the finished page cannot take, with the run's outcome; a
// failing step fails the run, not cancels it; and every failure says why on
// standard error, also without --verbose.

#include "endtoendfixture.h"
#include "../support/programend.h"

#include <QtTest>

namespace {

const QString introduction = QStringLiteral("IntroductionPage");
const QString targetDirectory = QStringLiteral("TargetDirectoryPage");
const QString componentSelection = QStringLiteral("ComponentSelectionPage");
const QString readyForInstallation = QStringLiteral("ReadyForInstallationPage");
const QString performInstallation = QStringLiteral("PerformInstallationPage");
const QString finished = QStringLiteral("FinishedPage");

// On the run page, and again when the run has ended: Commit when it is
// enabled, else Next. Without --verbose the run page goes on by itself, and
// the Next asked for at the run's end comes when the wizard has moved on.
const QByteArray commitElseNext = "if (gui.isButtonEnabled(buttons.CommitButton))\n"
                                  "        gui.clickButton(buttons.CommitButton);\n"
                                  "    else\n"
                                  "        gui.clickButton(buttons.NextButton);";

const QByteArray clickingScript =
    "function Controller()\n{\n"
    "    installer.autoRejectMessageBoxes();\n"
    "    installer.installationFinished.connect(function() {\n"
    "        if (gui.currentPageWidget().objectName == \"PerformInstallationPage\") {\n"
    "            " + commitElseNext + "\n"
    "        }\n"
    "    });\n"
    "}\n"
    "Controller.prototype.IntroductionPageCallback = function()\n{\n"
    "    gui.clickButton(buttons.NextButton);\n}\n"
    "Controller.prototype.ComponentSelectionPageCallback = function()\n{\n"
    "    gui.clickButton(buttons.NextButton);\n}\n"
    "Controller.prototype.ReadyForInstallationPageCallback = function()\n{\n"
    "    gui.clickButton(buttons.CommitButton);\n}\n"
    "Controller.prototype.PerformInstallationPageCallback = function()\n{\n"
    "    " + commitElseNext + "\n}\n"
    "Controller.prototype.FinishedPageCallback = function()\n{\n"
    "    gui.clickButton(buttons.FinishButton);\n}\n";

const QByteArray choosePackageManager = "var mode = gui.currentPageWidget().findChild(\"PackageManagerRadioButton\");\n"
                                        "    if (mode)\n        mode.checked = true;\n"
                                        "    gui.clickButton(buttons.NextButton);";

// How often the server was asked for a file whose path ends with name.
int requests(const QStringList &log, const QString &name)
{
    int count = 0;
    for (const QString &line : log) {
        const QStringList fields = line.split(QLatin1Char(' '));
        if (fields.value(0) == QLatin1String("REQUEST") && fields.value(2).section(QLatin1Char('?'), 0, 0).endsWith(name)) {
            ++count;
        }
    }
    return count;
}

} // namespace

class tst_ScriptedRuns : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_fixture.start(&error), qPrintable(error));
        QVERIFY2(m_fixture.publish(docs(QStringLiteral("1.0")), &error), qPrintable(error));
        EndToEndFixture::Package base = EndToEndFixture::oneFilePackage(QStringLiteral("Base"), QStringLiteral("1.0"));
        base.isDefault = true;
        m_installer = m_fixture.makeInstaller(QStringLiteral("installer"), m_fixture.config(), {base}, &error);
        QVERIFY2(!m_installer.isEmpty(), qPrintable(error));
    }

    void init()
    {
        // Each case publishes what it needs over what the last one left.
        QString error;
        QVERIFY2(m_fixture.publish(docs(QStringLiteral("1.0")), &error), qPrintable(error));
        QVERIFY2(m_fixture.unpublish(QStringLiteral("Extra"), &error), qPrintable(error));
        QVERIFY2(m_fixture.unpublish(QStringLiteral("Failing"), &error), qPrintable(error));
        m_fixture.setVerbose(true);
    }

    void scriptedClickStaysOnItsPage_data()
    {
        QTest::addColumn<bool>("verbose");
        QTest::addColumn<bool>("broken");
        QTest::newRow("failing update") << false << true;
        QTest::newRow("succeeding update") << false << false;
        QTest::newRow("failing update, verbose") << true << true;
        QTest::newRow("succeeding update, verbose") << true << false;
    }

    // The update runs once: a Next asked for on the run page is not clicked
    // on the finished page, where it would restart the tool, which would run
    // the update again.
    void scriptedClickStaysOnItsPage()
    {
        QFETCH(bool, verbose);
        QFETCH(bool, broken);
        const QString target = install(QStringLiteral("clicks-%1-%2").arg(verbose).arg(broken));
        QVERIFY(!target.isEmpty());
        EndToEndFixture::Package update = docs(QStringLiteral("2.0"));
        if (broken) {
            update.checksum = QByteArray(40, '0');
        }
        QString error;
        QVERIFY2(m_fixture.publish(update, &error), qPrintable(error));

        m_fixture.setVerbose(verbose);
        const int before = requests(m_fixture.server().logSoFar(), QStringLiteral("/Docs/2.0data.7z"));
        const EndToEndFixture::Outcome outcome =
            m_fixture.run(EndToEndFixture::toolExecutable(target), {QStringLiteral("--updater")},
                          m_fixture.script(QStringLiteral("clicking.qs"), clickingScript), 60000);
        const int runs = requests(m_fixture.server().logSoFar(), QStringLiteral("/Docs/2.0data.7z")) - before;
        QVERIFY2(runs == 1, (QByteArray::number(runs) + " runs\n" + outcome.report()).constData());
        QVERIFY2(broken ? outcome.exitCode == 1 : outcome.exitCode == 0, outcome.report().constData());
        QVERIFY2(!outcome.out.contains("No updates available."), outcome.report().constData());
        QCOMPARE(EndToEndFixture::recorded(target).value(QStringLiteral("Docs")),
                 broken ? QStringLiteral("1.0") : QStringLiteral("2.0"));
        QCOMPARE(ToolFixture::readFile(target + QStringLiteral("/share/docs.txt")),
                 broken ? QByteArray("Docs 1.0\n") : QByteArray("Docs 2.0\n"));
    }

    void declinedCancelEndsTheRun_data()
    {
        QTest::addColumn<bool>("tool");
        QTest::addColumn<QString>("page");
        QTest::addColumn<QByteArray>("statement");
        const QByteArray button = "gui.clickButton(buttons.CancelButton);";
        const QByteArray slot = "gui.cancelButtonClicked();";
        QTest::newRow("installer, folder page, button") << false << targetDirectory << button;
        QTest::newRow("installer, selection page, slot") << false << componentSelection << slot;
        QTest::newRow("tool, selection page, button") << true << componentSelection << button;
        QTest::newRow("tool, ready page, slot") << true << readyForInstallation << slot;
    }

    // The boxes are answered No, as the shipped sample's script has them
    // answered: the question declines the Cancel, and nobody is there to
    // click anything else. The run ends as cancelled, naming the page.
    void declinedCancelEndsTheRun()
    {
        QFETCH(bool, tool);
        QFETCH(QString, page);
        QFETCH(QByteArray, statement);
        const QString target = targetFor(tool, QStringLiteral("declined"));
        QVERIFY(!target.isEmpty());
        QString error;
        if (tool) {
            QVERIFY2(m_fixture.publish(extra(), &error), qPrintable(error));
        }
        QMap<QString, QByteArray> pages{{page, statement}};
        if (tool) {
            pages.insert(introduction, choosePackageManager);
            if (page != componentSelection) {
                pages.insert(componentSelection,
                             "gui.currentPageWidget().selectComponent(\"Extra\");\n    "
                             "gui.clickButton(buttons.NextButton);");
            }
        }
        m_fixture.setVerbose(false);
        const QMap<QString, QByteArray> before = EndToEndFixture::targetState(target);
        const EndToEndFixture::Outcome outcome = runScripted(tool, target, EndToEndFixture::controlScript(pages));
        QVERIFY2(outcome.exitCode == 3, outcome.report().constData());
        QVERIFY2(outcome.err.contains(page.toUtf8()), outcome.report().constData());
        QCOMPARE(EndToEndFixture::targetState(target), before);
    }

    void confirmedCancelStopsTheRun_data()
    {
        QTest::addColumn<bool>("tool");
        QTest::addColumn<QByteArray>("statement");
        QTest::newRow("installer, slot") << false << QByteArray("gui.cancelButtonClicked();");
        QTest::newRow("installer, button") << false << QByteArray("gui.clickButton(buttons.CancelButton);");
        QTest::newRow("tool, slot") << true << QByteArray("gui.cancelButtonClicked();");
        QTest::newRow("tool, button") << true << QByteArray("gui.clickButton(buttons.CancelButton);");
    }

    // A Cancel from the run page's callback, which runs before the run
    // starts, the question answered Yes: nothing is installed.
    void confirmedCancelStopsTheRun()
    {
        QFETCH(bool, tool);
        QFETCH(QByteArray, statement);
        const QString target = targetFor(tool, QStringLiteral("confirmed"));
        QVERIFY(!target.isEmpty());
        QString error;
        if (tool) {
            QVERIFY2(m_fixture.publish(docs(QStringLiteral("2.0")), &error), qPrintable(error));
        }
        QMap<QString, QByteArray> pages{{performInstallation, statement}};
        if (tool) {
            pages.insert(introduction, "gui.clickButton(buttons.NextButton);");
        }
        const QMap<QString, QByteArray> before = EndToEndFixture::targetState(target);
        const EndToEndFixture::Outcome outcome = runScripted(
            tool, target,
            EndToEndFixture::controlScript(pages, {{QStringLiteral("cancelInstallation"), QStringLiteral("Yes")}}),
            tool ? QStringList{QStringLiteral("--updater")} : QStringList());
        QVERIFY2(outcome.exitCode == 3, outcome.report().constData());
        QCOMPARE(EndToEndFixture::targetState(target), before);
    }

    void sameEndSameExitCode_data()
    {
        QTest::addColumn<QByteArray>("statement");
        QTest::addColumn<int>("exitCode");
        // The run is complete: what closes the wizard after it changes
        // nothing of its outcome.
        QTest::newRow("finish") << QByteArray("gui.clickButton(buttons.FinishButton);") << 0;
        QTest::newRow("cancel slot") << QByteArray("gui.cancelButtonClicked();") << 0;
        QTest::newRow("reject") << QByteArray("gui.reject();") << 0;
        QTest::newRow("reject without prompt") << QByteArray("gui.rejectWithoutPrompt();") << 0;
    }

    // The installer and the tool end a complete run with the same code,
    // however the script closes the finished page.
    void sameEndSameExitCode()
    {
        QFETCH(QByteArray, statement);
        QFETCH(int, exitCode);
        const QString target = m_fixture.path(QStringLiteral("ends-%1").arg(++m_runs));
        const QByteArray script =
            EndToEndFixture::controlScript({{finished, statement}}, {{QStringLiteral("cancelInstallation"),
                                                                      QStringLiteral("Yes")}});
        const EndToEndFixture::Outcome installed = runScripted(false, target, script);
        QVERIFY2(installed.exitCode == exitCode, installed.report().constData());
        QCOMPARE(EndToEndFixture::recorded(target).value(QStringLiteral("Docs")), QStringLiteral("1.0"));

        QString error;
        QVERIFY2(m_fixture.publish(docs(QStringLiteral("2.0")), &error), qPrintable(error));
        const EndToEndFixture::Outcome updated = runScripted(true, target, script, {QStringLiteral("--updater")});
        QVERIFY2(updated.exitCode == exitCode, updated.report().constData());
        QCOMPARE(EndToEndFixture::recorded(target).value(QStringLiteral("Docs")), QStringLiteral("2.0"));
    }

    void unusableSelectionFailsTheRun_data()
    {
        QTest::addColumn<bool>("tool");
        QTest::addColumn<QString>("component");
        QTest::addColumn<QByteArray>("reason");
        const QByteArray missing = "\"Nowhere\"";
        const QByteArray failing = "Execution failed(Unexpected exit code: 1): \"/bin/false\"";
        QTest::newRow("missing component, installer") << false << QStringLiteral("Nowhere") << missing;
        QTest::newRow("missing component, package manager") << true << QStringLiteral("Nowhere") << missing;
        QTest::newRow("failing step, installer") << false << QStringLiteral("Failing") << failing;
        QTest::newRow("failing step, package manager") << true << QStringLiteral("Failing") << failing;
    }

    // Every repository can be read, and none offers the component the
    // script selects; or a step of the component fails, and the rejecting
    // answer that nobody chose for its retry box is no cancel. Either way
    // the run fails with 1, says why on standard error, and changes nothing.
    void unusableSelectionFailsTheRun()
    {
        QFETCH(bool, tool);
        QFETCH(QString, component);
        QFETCH(QByteArray, reason);
        const QString target = targetFor(tool, component.toLower());
        QVERIFY(!target.isEmpty());
        if (component == QLatin1String("Failing")) {
            EndToEndFixture::Package failing = EndToEndFixture::oneFilePackage(component, QStringLiteral("1.0"));
            failing.script = "function Component()\n{\n}\n"
                             "Component.prototype.createOperations = function()\n{\n"
                             "    component.createOperations();\n"
                             "    component.addOperation(\"Execute\", \"/bin/false\");\n}\n";
            QString error;
            QVERIFY2(m_fixture.publish(failing, &error), qPrintable(error));
        }
        QMap<QString, QByteArray> pages{
            {componentSelection, "gui.currentPageWidget().selectComponent(\"" + component.toUtf8() + "\");\n"
                                 "    gui.clickButton(buttons.NextButton);"}};
        if (tool) {
            pages.insert(introduction, choosePackageManager);
        }
        m_fixture.setVerbose(false);
        const QMap<QString, QByteArray> before = EndToEndFixture::targetState(target);
        const EndToEndFixture::Outcome outcome = runScripted(tool, target, EndToEndFixture::controlScript(pages));
        QVERIFY2(outcome.exitCode == 1, outcome.report().constData());
        QVERIFY2(outcome.err.contains(reason), outcome.report().constData());
        QCOMPARE(EndToEndFixture::targetState(target), before);
    }

    void failureSaysWhy_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("reason");
        QTest::newRow("wrong checksum") << QStringLiteral("checksum") << 1 << QByteArray("Extra/1.0data.7z");
        // Every data archive is cut: the first one named ends the run, as a
        // failure (the box that offers a retry is rejected by nobody).
        QTest::newRow("cut download") << QStringLiteral("cut") << 1 << QByteArray("/1.0data.7z : ");
        QTest::newRow("disk space") << QStringLiteral("space") << 1 << QByteArray("Not enough disk space");
    }

    // Without --verbose the terminal shows only what a person needs: the
    // reason of a failure, on standard error.
    void failureSaysWhy()
    {
        QFETCH(QString, fault);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, reason);
        EndToEndFixture::Package broken = extra();
        if (fault == QLatin1String("checksum")) {
            broken.checksum = QByteArray(40, '0');
        } else if (fault == QLatin1String("space")) {
            broken.declaredSize = Q_INT64_C(1) << 60;
        }
        QString error;
        QVERIFY2(m_fixture.publish(broken, &error), qPrintable(error));
        QStringList arguments;
        if (fault == QLatin1String("cut")) {
            arguments << QStringLiteral("--setTempRepository")
                      << QStringLiteral("http://127.0.0.1:%1/cuttree/repo").arg(m_fixture.server().port());
        }
        const QString target = m_fixture.path(QStringLiteral("failing-%1").arg(fault));
        m_fixture.setVerbose(false);
        const QMap<QString, QByteArray> before = EndToEndFixture::targetState(target);
        const EndToEndFixture::Outcome outcome =
            m_fixture.run(m_installer, arguments + QStringList{QStringLiteral("TargetDir=") + target},
                          m_fixture.script(QStringLiteral("failing.qs"),
                                           EndToEndFixture::controlScript(
                                               {{componentSelection,
                                                 "gui.currentPageWidget().selectComponent(\"Extra\");\n"
                                                 "    gui.clickButton(buttons.NextButton);"}})),
                          60000);
        QVERIFY2(outcome.exitCode == exitCode, outcome.report().constData());
        QVERIFY2(outcome.err.contains(reason), outcome.report().constData());
        QCOMPARE(EndToEndFixture::targetState(target), before);
    }

    void finishedPageEndsAClickItCannotTake_data()
    {
        QTest::addColumn<bool>("broken");
        QTest::addColumn<QByteArray>("button");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("Cancel") << false << QByteArray("CancelButton") << 0;
        QTest::newRow("Next") << false << QByteArray("NextButton") << 0;
        QTest::newRow("failed installation, Next") << true << QByteArray("NextButton") << 1;
    }

    // The installer's finished page has no Cancel and no page after it: a
    // click of either ends the run at once, naming the page, with the run's
    // outcome; a complete one says so.
    void finishedPageEndsAClickItCannotTake()
    {
        QFETCH(bool, broken);
        QFETCH(QByteArray, button);
        QFETCH(int, exitCode);
        const QString target = m_fixture.path(QStringLiteral("untaken-%1").arg(++m_runs));
        QMap<QString, QByteArray> pages{
            {finished, "print(\"on the finished page\");\n    gui.clickButton(buttons." + button + ");"}};
        if (broken) {
            EndToEndFixture::Package damaged = extra();
            damaged.checksum = QByteArray(40, '0');
            QString error;
            QVERIFY2(m_fixture.publish(damaged, &error), qPrintable(error));
            pages.insert(componentSelection, "gui.currentPageWidget().selectComponent(\"Extra\");\n"
                                             "    gui.clickButton(buttons.NextButton);");
        }
        QProcess run;
        m_fixture.prepare(&run, m_installer, {QStringLiteral("TargetDir=") + target},
                          m_fixture.script(QStringLiteral("script-%1.qs").arg(++m_scripts),
                                           EndToEndFixture::controlScript(pages)));
        // The last lines of a run that ends at once were seen to go missing
        // from a pipe that is read while the run goes: a file keeps them.
        const QString errors = m_fixture.path(QStringLiteral("untaken-%1.err").arg(m_runs));
        run.setStandardErrorFile(errors);
        run.start();
        QVERIFY2(run.waitForStarted(30000), qPrintable(run.errorString()));
        QByteArray out;
        const QDeadlineTimer onThePage(120000);
        while (!out.contains("on the finished page") && !onThePage.hasExpired()
               && run.state() != QProcess::NotRunning) {
            run.waitForReadyRead(100);
            out += run.readAllStandardOutput();
            m_fixture.server().drain();
        }
        QVERIFY2(out.contains("on the finished page"), (out + ToolFixture::readFile(errors)).constData());
        // From the click on, the run ends within this; it asks the server for
        // nothing more.
        TestSupport::waitForProgram(run, 20000, TestSupport::AtDeadline::Kill);
        EndToEndFixture::Outcome outcome = EndToEndFixture::outcomeOf(run);
        outcome.out.prepend(out);
        outcome.err = ToolFixture::readFile(errors);
        QVERIFY2(outcome.exitCode == exitCode, outcome.report().constData());
        const QByteArray named = "The page FinishedPage cannot take the click on QWizard::" + button;
        QVERIFY2((exitCode == 0 ? outcome.out : outcome.err).contains(named), outcome.report().constData());
        if (exitCode == 0) {
            QVERIFY2(outcome.out.contains("The installation is complete."), outcome.report().constData());
        }
    }

private:
    static EndToEndFixture::Package docs(const QString &version)
    {
        EndToEndFixture::Package package;
        package.name = QStringLiteral("Docs");
        package.version = version;
        package.files = {{QStringLiteral("share/docs.txt"), "Docs " + version.toUtf8() + "\n"}};
        package.isDefault = true;
        return package;
    }

    static EndToEndFixture::Package extra()
    {
        EndToEndFixture::Package package;
        package.name = QStringLiteral("Extra");
        package.version = QStringLiteral("1.0");
        package.files = {{QStringLiteral("share/extra.txt"), QByteArray(4096, 'x')}};
        return package;
    }

    // The target of a run of the package manager, installed for it, or of
    // the installer, a folder not there yet; named after the case.
    QString targetFor(bool tool, const QString &name)
    {
        const QString folder = QStringLiteral("%1-%2").arg(name).arg(++m_runs);
        return tool ? install(folder) : m_fixture.path(folder);
    }

    // A new installation of the default components (Base, and Docs from the
    // repository) in DIR/name; empty when it failed.
    QString install(const QString &name)
    {
        const QString target = m_fixture.path(name);
        const EndToEndFixture::Outcome outcome =
            m_fixture.run(m_installer, {QStringLiteral("TargetDir=") + target},
                          m_fixture.script(QStringLiteral("walk.qs"), EndToEndFixture::controlScript({})));
        if (outcome.exitCode != 0 || EndToEndFixture::recorded(target).value(QStringLiteral("Docs")) != "1.0") {
            qWarning().noquote() << outcome.report();
            return QString();
        }
        return target;
    }

    EndToEndFixture::Outcome runScripted(bool tool, const QString &target, const QByteArray &script,
                                         const QStringList &arguments = {})
    {
        const QString file = m_fixture.script(QStringLiteral("script-%1.qs").arg(++m_scripts), script);
        return tool ? m_fixture.run(EndToEndFixture::toolExecutable(target), arguments, file, 60000)
                    : m_fixture.run(m_installer, arguments + QStringList{QStringLiteral("TargetDir=") + target},
                                    file, 60000);
    }

    EndToEndFixture m_fixture;
    QString m_installer;
    int m_runs = 0;
    int m_scripts = 0;
};

QTEST_GUILESS_MAIN(tst_ScriptedRuns)
#include "tst_scriptedruns.moc"
