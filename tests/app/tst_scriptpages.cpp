// Component scripts name the wizard's pages and their widgets as globals, in
// their constructors, in createOperations and in signal handlers, met by the
// real executable: the installer builds its component tree after its first
// page was shown, and a maintenance tool restarted after a run builds it once
// more, each time with a new component script engine that must see every
// page, whole, before its first script runs.

#include "endtoendfixture.h"

#include <QtTest>

namespace {

// Every line it writes goes to the file that the value "SeenLog" names.
const QByteArray componentScript =
    "function log(text)\n{\n"
    "    installer.performOperation(\"AppendFile\", [installer.value(\"SeenLog\"), text + \"\\n\"]);\n"
    "}\n"
    "function Component()\n{\n"
    "    log(\"constructor \" + component.name + \" \" + ComponentSelectionPage.ComponentsTreeView.objectName);\n"
    "    installer.installationFinished.connect(function() {\n"
    "        var flag = installer.value(\"FinishedPageFlag\");\n"
    "        if (flag != \"\" && component.name == \"Base\")\n"
    "            installer.performOperation(\"Execute\",\n"
    "                [\"/bin/sh\", \"-c\", \"while [ ! -e \\\"$0\\\" ]; do sleep 0.05; done\", flag]);\n"
    "        log(\"finished \" + component.name + \" \" + PerformInstallationPage.ProgressBar.objectName);\n"
    "    });\n"
    "}\n"
    "Component.prototype.createOperations = function()\n{\n"
    "    component.createOperations();\n"
    "    component.addOperation(\"AppendFile\", \"@TargetDir@/pages-\" + component.name + \".txt\",\n"
    "        LicenseAgreementPage.AcceptLicenseRadioButton.objectName + \" \" + ReadyForInstallationPage.objectName);\n"
    "}\n";

// The control script marks each pass through the wizard in the same file.
const QByteArray passMark = "installer.performOperation(\"AppendFile\", [installer.value(\"SeenLog\"), "
                            "\"pass \" + (++passes) + \"\\n\"]);\n    gui.clickButton(buttons.NextButton);";

EndToEndFixture::Package package(const QString &name, bool isDefault)
{
    EndToEndFixture::Package package;
    package.name = name;
    package.version = QStringLiteral("1.0");
    package.isDefault = isDefault;
    package.files = {{QStringLiteral("share/") + name + QStringLiteral(".txt"), name.toUtf8() + "\n"}};
    package.script = componentScript;
    return package;
}

// The lines of the log after the line "pass <pass>", up to the next pass.
QList<QByteArray> linesOfPass(const QByteArray &log, int pass)
{
    QList<QByteArray> lines;
    bool inPass = false;
    for (const QByteArray &line : log.split('\n')) {
        if (line.startsWith("pass ")) {
            inPass = line == "pass " + QByteArray::number(pass);
        } else if (inPass && !line.isEmpty()) {
            lines.append(line);
        }
    }
    return lines;
}

} // namespace

class tst_ScriptPages : public QObject
{
    Q_OBJECT

private:
    EndToEndFixture m_fixture;
    QString m_installer;
    QString m_target;

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_fixture.start(&error), qPrintable(error));
        const QList<EndToEndFixture::Package> packages{package(QStringLiteral("Base"), true),
                                                       package(QStringLiteral("Extra"), false)};
        for (const EndToEndFixture::Package &published : packages) {
            QVERIFY2(m_fixture.publish(published, &error), qPrintable(error));
        }
        m_installer = m_fixture.makeInstaller(QStringLiteral("installer"), m_fixture.config(), packages, &error);
        QVERIFY2(!m_installer.isEmpty(), qPrintable(error));
        m_target = m_fixture.path(QStringLiteral("installed"));
    }

    // The installer's tree is built when its first page is left.
    void installerScriptsSeeThePages()
    {
        const QString seen = m_fixture.path(QStringLiteral("seen-installer.txt"));
        const QString script = m_fixture.script(
            QStringLiteral("install.qs"),
            "var passes = 0;\n" + EndToEndFixture::controlScript({{QStringLiteral("IntroductionPage"), passMark}}));
        const EndToEndFixture::Outcome outcome = m_fixture.run(
            m_installer, {QStringLiteral("TargetDir=") + m_target, QStringLiteral("SeenLog=") + seen}, script);
        QVERIFY2(outcome.exitCode == 0, outcome.report().constData());

        QCOMPARE(ToolFixture::readFile(m_target + QStringLiteral("/pages-Base.txt")),
                 QByteArray("AcceptLicenseRadioButton ReadyForInstallationPage"));
        const QList<QByteArray> lines = linesOfPass(ToolFixture::readFile(seen), 1);
        QVERIFY2(lines.contains("constructor Base ComponentsTreeView"), ToolFixture::readFile(seen).constData());
        QVERIFY2(lines.contains("constructor Extra ComponentsTreeView"), ToolFixture::readFile(seen).constData());
        QVERIFY2(lines.contains("finished Base ProgressBar"), ToolFixture::readFile(seen).constData());
    }

    // The maintenance tool adds Extra, restarts, and builds its tree again
    // with a new engine; on its second pass the selection changes nothing
    // and the scripted run ends, without saying that nothing changed. Base's handler of the run's end waits in
    // an operation until the wizard has gone on to its last page and asked
    // for the restart: the handler still goes on with its component, and
    // the restart waits until every handler has returned.
    void restartedToolScriptsSeeThePages()
    {
        const QString tool = EndToEndFixture::toolExecutable(m_target);
        QVERIFY(QFileInfo(tool).isExecutable());
        const QString seen = m_fixture.path(QStringLiteral("seen-tool.txt"));
        const QString script = m_fixture.script(
            QStringLiteral("manage.qs"),
            "var passes = 0;\n" +
                EndToEndFixture::controlScript(
                    {{QStringLiteral("IntroductionPage"), passMark},
                     {QStringLiteral("ComponentSelectionPage"),
                      "if (passes == 1)\n"
                      "        gui.currentPageWidget().selectComponent(\"Extra\");\n"
                      "    gui.clickButton(buttons.NextButton);"},
                     // Restart.
                     {QStringLiteral("FinishedPage"),
                      "installer.performOperation(\"AppendFile\", [installer.value(\"FinishedPageFlag\"), \"\"]);\n"
                      "    gui.clickButton(buttons.CommitButton);"}}));
        const QString flag = m_fixture.path(QStringLiteral("finished-page-reached"));
        const EndToEndFixture::Outcome outcome =
            m_fixture.run(tool,
                          {QStringLiteral("--manage-packages"), QStringLiteral("SeenLog=") + seen,
                           QStringLiteral("FinishedPageFlag=") + flag},
                          script);
        QVERIFY2(outcome.exitCode == 0, outcome.report().constData());
        // It did change the installation.
        QVERIFY2(!outcome.out.contains("No components to add or remove."), outcome.report().constData());

        const QMap<QString, QString> expected{{QStringLiteral("Base"), QStringLiteral("1.0")},
                                              {QStringLiteral("Extra"), QStringLiteral("1.0")}};
        QCOMPARE(EndToEndFixture::recorded(m_target), expected);
        QCOMPARE(ToolFixture::readFile(m_target + QStringLiteral("/pages-Extra.txt")),
                 QByteArray("AcceptLicenseRadioButton ReadyForInstallationPage"));
        const QByteArray log = ToolFixture::readFile(seen);
        const QList<QByteArray> first = linesOfPass(log, 1);
        QVERIFY2(first.contains("constructor Extra ComponentsTreeView"), log.constData());
        QVERIFY2(first.contains("finished Extra ProgressBar"), log.constData());
        QVERIFY2(first.contains("finished Base ProgressBar"), log.constData());
        const QList<QByteArray> second = linesOfPass(log, 2);
        QVERIFY2(second.contains("constructor Base ComponentsTreeView"), log.constData());
        QVERIFY2(second.contains("constructor Extra ComponentsTreeView"), log.constData());
    }
};

QTEST_GUILESS_MAIN(tst_ScriptPages)
#include "tst_scriptpages.moc"
