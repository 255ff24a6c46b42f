// Native members that fail below a script's call, met by the real installer:
// a component script or the control script that catches the failure gets an
// Error with the native text and goes on; one that does not catch it ends
// there, and the failure takes the installer's own road (a component script's
// error fails the installation, which exits with 1 and leaves the target as
// it was; the control script's is logged and the wizard goes on). An exception
// must never unwind through the script engine and end the process. A component
// script that starts a second run while the installation runs gets an Error
// and no second run; one that never returns is interrupted.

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

} // namespace

class tst_ScriptErrors : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_fixture.start(&error), qPrintable(error));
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
        QTest::newRow("control script does not catch") << "control" << false << 0 << text << message;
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
        QVERIFY2((outcome.out + outcome.err).contains(text), outcome.report().constData());
        if (exitCode != 0) {
            QCOMPARE(EndToEndFixture::snapshot(target), before);
        }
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
        QVERIFY2(outcome.out.contains("createOperations of the script: The script did not return within 2 seconds"),
                 outcome.report().constData());
        QCOMPARE(EndToEndFixture::snapshot(target), before);
    }

private:
    EndToEndFixture m_fixture;
    QString m_installer;
    QString m_controlScript;
};

QTEST_GUILESS_MAIN(tst_ScriptErrors)
#include "tst_scripterrors.moc"
