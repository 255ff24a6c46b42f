// Native members that fail below a script's call, met by the real installer:
// a component script or the control script that catches the failure gets an
// Error with the native text and goes on; one that does not catch it ends
// there, and the failure takes the installer's own road (a component script's
// error fails the installation, which exits with 1 and leaves the target as
// it was; under a control script given on the command line, so does an error
// of a control-script callback on any page). An exception must never unwind
// through the script engine and end the process. A component script that
// starts a second run while the installation runs gets an Error and no second
// run; one that never returns is interrupted. A control script that closes
// the wizard from the first page's callback ends the run as cancelled.

#include "endtoendfixture.h"

#include <QtTest>

namespace {

// Fails in its path rule; asked by a script, the built-in rule for a file
// that is no archive hands that file to the path rule. Where the failure is
// provoked and whether it is caught come from the Key=Value pairs "FailIn"
// and "Catch"; a caught text is installed as caught.txt.
const QByteArray componentScript =
    "function Component()\n{\n}\n"
    "Component.prototype.createOperations = function()\n{\n"
    "    component.createOperations();\n"
    "    if (installer.value(\"FailIn\") == \"component\") {\n"
    "        if (installer.value(\"Catch\") == \"yes\") {\n"
    "            try {\n"
    "                component.createOperationsForArchive(\"notes.txt\");\n"
    "            } catch (e) {\n"
    "                installer.setValue(\"Caught\", (e instanceof Error) + \" \" + e.message);\n"
    "            }\n"
    "        } else {\n"
    "            component.createOperationsForArchive(\"notes.txt\");\n"
    "            installer.setValue(\"Caught\", \"went on\");\n"
    "        }\n"
    "    }\n"
    "    while (installer.value(\"FailIn\") == \"loop\") {\n"
    "    }\n"
    "    if (installer.value(\"FailIn\") == \"rerun\") {\n"
    "        if (installer.value(\"Catch\") == \"yes\") {\n"
    "            try {\n"
    "                installer.runInstaller();\n"
    "            } catch (e) {\n"
    "                installer.setValue(\"Caught\", (e instanceof Error) + \" \" + e.message);\n"
    "            }\n"
    "        } else {\n"
    "            installer.runInstaller();\n"
    "            installer.setValue(\"Caught\", \"went on\");\n"
    "        }\n"
    "    }\n"
    "    if (installer.value(\"Caught\") != \"\")\n"
    "        component.addOperation(\"AppendFile\", \"@TargetDir@/caught.txt\", installer.value(\"Caught\"));\n"
    "}\n"
    "Component.prototype.createOperationsForPath = function(path)\n{\n"
    "    throw new Error(\"cannot copy \" + path);\n"
    "}\n";

// On the selection page, after Next is queued.
const QByteArray controlCall =
    "gui.clickButton(buttons.NextButton);\n"
    "    if (installer.value(\"FailIn\") == \"control\") {\n"
    "        var docs = installer.componentByName(\"Docs\");\n"
    "        if (installer.value(\"Catch\") == \"yes\") {\n"
    "            try {\n"
    "                docs.createOperationsForArchive(\"notes.txt\");\n"
    "            } catch (e) {\n"
    "                installer.setValue(\"Caught\", (e instanceof Error) + \" \" + e.message);\n"
    "            }\n"
    "        } else {\n"
    "            docs.createOperationsForArchive(\"notes.txt\");\n"
    "            installer.setValue(\"Caught\", \"went on\");\n"
    "        }\n"
    "    }";

const QByteArray choosePackageManager =
    "var mode = gui.currentPageWidget().findChild(\"PackageManagerRadioButton\");\n"
    "    if (mode)\n        mode.checked = true;\n"
    "    gui.clickButton(buttons.NextButton);";

} // namespace

class tst_ScriptErrors : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_fixture.start(&error), qPrintable(error));
        m_installed = m_fixture.path(QStringLiteral("installed"));
        EndToEndFixture::Package extra;
        extra.name = QStringLiteral("Extra");
        extra.version = QStringLiteral("1.0");
        extra.files = {{QStringLiteral("share/extra.txt"), "Extra\n"}};
        QVERIFY2(m_fixture.publish(extra, &error), qPrintable(error));

        EndToEndFixture::Package docs;
        docs.name = QStringLiteral("Docs");
        docs.version = QStringLiteral("1.0");
        docs.files = {{QStringLiteral("share/docs.txt"), "Docs 1.0\n"}};
        docs.isDefault = true;
        docs.script = componentScript;
        m_installer = m_fixture.makeInstaller(QStringLiteral("installer"), m_fixture.config(), {docs}, &error);
        QVERIFY2(!m_installer.isEmpty(), qPrintable(error));
        m_controlScript =
            m_fixture.script(QStringLiteral("control.qs"),
                             EndToEndFixture::controlScript({{QStringLiteral("ComponentSelectionPage"), controlCall}}));
        QVERIFY(!m_controlScript.isEmpty());

        // The installation whose maintenance tool the tool's rows start.
        const EndToEndFixture::Outcome installation =
            m_fixture.run(m_installer, {QStringLiteral("TargetDir=") + m_installed}, m_controlScript);
        QVERIFY2(installation.exitCode == 0, installation.report().constData());
    }

    void failureBelowScriptCall_data()
    {
        QTest::addColumn<QString>("failIn");
        QTest::addColumn<bool>("caught");
        QTest::addColumn<int>("exitCode");
        // The failure's text, and the message of the Error the script caught.
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("message");
        const QByteArray text = "cannot copy notes.txt";
        const QByteArray message = "Error: " + text;
        const QByteArray rerun = "runInstaller() cannot start while another run is going.";
        QTest::newRow("component script catches") << "component" << true << 0 << text << message;
        QTest::newRow("component script does not catch") << "component" << false << 1 << text << message;
        QTest::newRow("control script catches") << "control" << true << 0 << text << message;
        QTest::newRow("control script does not catch") << "control" << false << 1 << text << message;
        QTest::newRow("second run caught") << "rerun" << true << 0 << rerun << rerun;
        QTest::newRow("second run not caught") << "rerun" << false << 1 << rerun << rerun;
    }

    void failureBelowScriptCall()
    {
        QFETCH(QString, failIn);
        QFETCH(bool, caught);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, message);

        const QString target = m_fixture.path(QStringLiteral("target-%1-%2").arg(failIn, caught ? "yes" : "no"));
        const QMap<QString, QByteArray> before = EndToEndFixture::snapshot(target);
        const EndToEndFixture::Outcome outcome =
            m_fixture.run(m_installer,
                          {QStringLiteral("TargetDir=") + target, QStringLiteral("FailIn=") + failIn,
                           QStringLiteral("Catch=") + (caught ? "yes" : "no")},
                          m_controlScript);
        QVERIFY2(outcome.exitCode == exitCode, outcome.report().constData());

        const QString caughtFile = target + QStringLiteral("/caught.txt");
        if (caught) {
            QCOMPARE(ToolFixture::readFile(caughtFile), "true " + message);
            QCOMPARE(ToolFixture::readFile(target + QStringLiteral("/share/docs.txt")), QByteArray("Docs 1.0\n"));
            return;
        }
        // Uncaught: the script stopped at the failure, whose text the
        // installer reports.
        QVERIFY2(!QFile::exists(caughtFile), outcome.report().constData());
        QVERIFY2((failIn == QLatin1String("control") ? outcome.err : outcome.out + outcome.err).contains(text),
                 outcome.report().constData());
        if (exitCode != 0) {
            const QMap<QString, QByteArray> after = EndToEndFixture::snapshot(target);
            QVERIFY2(after == before, ToolFixture::differences(before, after) + outcome.report());
        }
    }

    void controlScriptErrorEndsTheRun_data()
    {
        QTest::addColumn<bool>("tool");
        QTest::addColumn<QString>("page");
        QTest::addColumn<QByteArray>("statement");
        QTest::addColumn<QByteArray>("error");
        const QByteArray undefinedCall = "undefinedFunction();";
        const QByteArray undefinedError = "ReferenceError: undefinedFunction is not defined";
        const QByteArray typeError = "var nothing = null;\n    nothing.property = 1;";
        QTest::newRow("installer, introduction page") << false << "IntroductionPage" << typeError
                                                      << QByteArray("TypeError");
        QTest::newRow("installer, target directory page")
            << false << "TargetDirectoryPage" << undefinedCall << undefinedError;
        // Before the run, which the page starts once it is shown.
        QTest::newRow("installer, performing page") << false << "PerformInstallationPage" << undefinedCall
                                                     << undefinedError;
        QTest::newRow("tool, introduction page") << true << "IntroductionPage" << typeError << QByteArray("TypeError");
        QTest::newRow("tool, selection page") << true << "ComponentSelectionPage" << undefinedCall << undefinedError;
    }

    // Under a control script given on the command line, nobody sees a
    // callback's error: the run ends with it on standard error and exit code
    // 1, and the target is as it was, instead of the wizard waiting for a
    // click that never comes.
    void controlScriptErrorEndsTheRun()
    {
        QFETCH(bool, tool);
        QFETCH(QString, page);
        QFETCH(QByteArray, statement);
        QFETCH(QByteArray, error);
        QMap<QString, QByteArray> pages{{page, statement + "\n    gui.clickButton(buttons.NextButton);"}};
        if (tool && page != QLatin1String("IntroductionPage")) {
            pages.insert(QStringLiteral("IntroductionPage"), choosePackageManager);
        }
        const QString script = m_fixture.script(QStringLiteral("failing-%1.qs").arg(++m_scripts),
                                                EndToEndFixture::controlScript(pages));
        const QString target =
            tool ? m_installed : m_fixture.path(QStringLiteral("target-failing-%1").arg(m_scripts));
        const QMap<QString, QByteArray> before = stateOf(target);
        const EndToEndFixture::Outcome outcome = runScripted(tool, target, script);
        QVERIFY2(outcome.exitCode == 1, outcome.report().constData());
        QVERIFY2(outcome.err.contains(error), outcome.report().constData());
        const QMap<QString, QByteArray> after = stateOf(target);
        QVERIFY2(after == before, ToolFixture::differences(before, after) + outcome.report());
    }

    void scriptStopsOnTheFirstPage_data()
    {
        QTest::addColumn<bool>("tool");
        QTest::addColumn<QByteArray>("statement");
        for (const bool tool : {false, true}) {
            const char *program = tool ? "tool" : "installer";
            QTest::addRow("%s, rejectWithoutPrompt", program) << tool << QByteArray("gui.rejectWithoutPrompt();");
            QTest::addRow("%s, cancelButtonClicked", program) << tool << QByteArray("gui.cancelButtonClicked();");
        }
    }

    // A script that closes the wizard from the first page's callback, which
    // runs as the wizard is first shown, ends the run as cancelled.
    void scriptStopsOnTheFirstPage()
    {
        QFETCH(bool, tool);
        QFETCH(QByteArray, statement);
        const QString script =
            m_fixture.script(QStringLiteral("stopping-%1.qs").arg(++m_scripts),
                             EndToEndFixture::controlScript({{QStringLiteral("IntroductionPage"), statement}}));
        const QString target = tool ? m_installed : m_fixture.path(QStringLiteral("target-stopped-%1").arg(m_scripts));
        const QMap<QString, QByteArray> before = stateOf(target);
        const EndToEndFixture::Outcome outcome = runScripted(tool, target, script);
        QVERIFY2(outcome.exitCode == 3, outcome.report().constData());
        const QMap<QString, QByteArray> after = stateOf(target);
        QVERIFY2(after == before, ToolFixture::differences(before, after) + outcome.report());
    }

    // A component script that never returns is interrupted once it has kept
    // the installer from its events for the watchdog's time: the run fails
    // and leaves the target as it was, instead of hanging for ever.
    void endlessScriptIsInterrupted()
    {
        const QString target = m_fixture.path(QStringLiteral("target-loop"));
        const QMap<QString, QByteArray> before = EndToEndFixture::snapshot(target);
        const EndToEndFixture::Outcome outcome =
            m_fixture.run(m_installer,
                          {QStringLiteral("TargetDir=") + target, QStringLiteral("FailIn=loop"),
                           QStringLiteral("ScriptWatchdogTimeout=2")},
                          m_controlScript, 90000);
        QVERIFY2(outcome.exitCode == 1, outcome.report().constData());
        QVERIFY2(outcome.both().contains("createOperations of the script: The script did not return within 2 seconds"),
                 outcome.report().constData());
        QCOMPARE(EndToEndFixture::snapshot(target), before);
    }

private:
    // The maintenance tool installed in target, or the installer into
    // target, run under the control script.
    EndToEndFixture::Outcome runScripted(bool tool, const QString &target, const QString &script) const
    {
        return tool ? m_fixture.run(EndToEndFixture::toolExecutable(target), {}, script, 60000)
                    : m_fixture.run(m_installer, {QStringLiteral("TargetDir=") + target}, script, 60000);
    }

    // The target as a run must leave it; a maintenance tool's start adds to
    // the installation log by design.
    static QMap<QString, QByteArray> stateOf(const QString &target)
    {
        QMap<QString, QByteArray> state = EndToEndFixture::snapshot(target);
        state.remove(QStringLiteral("InstallationLog.txt"));
        return state;
    }

    EndToEndFixture m_fixture;
    QString m_installer;
    QString m_controlScript;
    QString m_installed;
    int m_scripts = 0;
};

QTEST_GUILESS_MAIN(tst_ScriptErrors)
#include "tst_scripterrors.moc"
