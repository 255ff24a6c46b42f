// One installation, two programs: the installer and the maintenance tool it
// leaves share one lock beside the tool's data file, so that neither changes
// the installation while the other shows it, in either order; the second one
// says so and ends with exit code 1. An installer never installs into a folder
// that holds an installation, whatever the folder's removal says. And a
// start of the tool reads the installation only once it has put back what a
// stopped run kept aside.

#include "endtoendfixture.h"
#include "../support/programend.h"

#include <QtTest>

namespace {

using Package = EndToEndFixture::Package;

Package core()
{
    Package result;
    result.name = QStringLiteral("Core");
    result.version = QStringLiteral("1.0");
    result.isDefault = true;
    result.files = {{QStringLiteral("share/core.txt"), "Core 1.0\n"}};
    return result;
}

} // namespace

class tst_SharedInstallation : public QObject
{
    Q_OBJECT

private:
    EndToEndFixture m_fixture;
    QString m_installer;
    int m_count = 0;

    QString script(const QByteArray &text) { return m_fixture.script(text); }

    QString newPath(const QString &name) { return m_fixture.path(QStringLiteral("%1-%2").arg(name).arg(++m_count)); }

    // Installs Core into a new folder, with the Key=Value pairs given;
    // returns it, or an empty text after a failed check.
    QString install(const QStringList &values = {})
    {
        const QString target = newPath(QStringLiteral("target"));
        const EndToEndFixture::Outcome installation = m_fixture.run(
            m_installer, QStringList{QStringLiteral("TargetDir=") + target} + values,
            script(EndToEndFixture::controlScript({})));
        if (installation.exitCode != 0) {
            qWarning().noquote() << installation.report();
            return QString();
        }
        return target;
    }

    // Starts the program and reads its output until it says marker; false
    // when it ends before, or does not say it within two minutes. What it
    // said goes to said.
    bool startUntil(QProcess *process, const QString &program, const QStringList &arguments,
                    const QString &controlScript, const QByteArray &marker, QByteArray *said)
    {
        m_fixture.prepare(process, program, arguments, controlScript);
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->start();
        if (!process->waitForStarted(30000)) {
            return false;
        }
        const QDeadlineTimer deadline(120000);
        while (!said->contains(marker) && process->state() != QProcess::NotRunning && !deadline.hasExpired()) {
            process->waitForReadyRead(100);
            *said += process->readAll();
            m_fixture.server().drain();
        }
        return said->contains(marker);
    }

    static void finish(QProcess *process, QByteArray *said)
    {
        TestSupport::waitForProgram(*process, 120000, TestSupport::AtDeadline::Kill);
        *said += process->readAll();
    }

    // The installation's own state: the record and the tool's data.
    static QMap<QString, QByteArray> installationState(const QString &target)
    {
        QMap<QString, QByteArray> state = EndToEndFixture::snapshot(target);
        // It grows with each run that may write it.
        state.remove(QStringLiteral("InstallationLog.txt"));
        return state;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_fixture.start(&error), qPrintable(error));
        QVERIFY2(m_fixture.publish(core(), &error), qPrintable(error));
        m_installer = m_fixture.makeRepositoryInstaller(QStringLiteral("installer"), &error);
        QVERIFY2(!m_installer.isEmpty(), qPrintable(error));
    }

    // The tool waits on its first page. An installer (its control script
    // points it at the tool's folder once it is past the folder's page)
    // ends before it writes anything there: another run goes. Once the tool
    // has ended, its folder holds what the installation held, and no lock.
    void openToolKeepsAnInstallerOut()
    {
        const QString target = install({QStringLiteral("RemoveTargetDir=false")});
        QVERIFY(!target.isEmpty());
        const QMap<QString, QByteArray> before = installationState(target);
        PageGate gate(newPath(QStringLiteral("gate")));
        QVERIFY(gate.isOpen());

        QProcess tool;
        QByteArray toolSaid;
        const QString holding = script(EndToEndFixture::controlScript(
            {{QStringLiteral("IntroductionPage"),
              gate.hold("first page shown") + "\n    gui.clickButton(buttons.CancelButton);"}},
            {{QStringLiteral("cancelInstallation"), QStringLiteral("Yes")}}));
        const bool shown = startUntil(&tool, EndToEndFixture::toolExecutable(target), {QStringLiteral("--updater")},
                                      holding, "first page shown", &toolSaid);
        QVERIFY2(shown, toolSaid.constData());

        const QString elsewhere = newPath(QStringLiteral("elsewhere"));
        const EndToEndFixture::Outcome installer = m_fixture.run(
            m_installer, {QStringLiteral("TargetDir=") + elsewhere},
            script(EndToEndFixture::controlScript(
                {{QStringLiteral("ReadyForInstallationPage"),
                  "installer.setValue(\"TargetDir\", \"" + target.toUtf8() +
                      "\");\n    gui.clickButton(buttons.NextButton);"}})));
        QVERIFY(gate.release());
        finish(&tool, &toolSaid);

        QVERIFY2(installer.exitCode == 1, installer.report().constData());
        QVERIFY2(installer.err.contains("Another run of the installation in " + QFile::encodeName(target)),
                 installer.report().constData());
        QVERIFY2(tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 3, toolSaid.constData());
        const QMap<QString, QByteArray> after = installationState(target);
        QVERIFY2(after == before, ToolFixture::differences(before, after) + installer.report());
        QVERIFY(!QFileInfo::exists(elsewhere));
    }

    // The installer has installed and shows its last page. The tool it left
    // does not start: another run goes. Then the installer is killed; the
    // lock its process held goes with it, and the next start of the tool
    // goes on to its first page (where it is cancelled).
    void openInstallerKeepsTheToolOut()
    {
        const QString target = newPath(QStringLiteral("target"));
        PageGate gate(newPath(QStringLiteral("gate")));
        QVERIFY(gate.isOpen());
        QProcess installer;
        QByteArray installerSaid;
        const bool finished = startUntil(
            &installer, m_installer, {QStringLiteral("TargetDir=") + target},
            script(EndToEndFixture::controlScript(
                {{QStringLiteral("FinishedPage"), gate.hold("last page shown")}})),
            "last page shown", &installerSaid);
        QVERIFY2(finished, installerSaid.constData());
        const QString tool = EndToEndFixture::toolExecutable(target);
        QVERIFY(QFileInfo::exists(tool));

        const QString cancelFirstPage = script(EndToEndFixture::controlScript(
            {{QStringLiteral("IntroductionPage"), "gui.clickButton(buttons.CancelButton);"}},
            {{QStringLiteral("cancelInstallation"), QStringLiteral("Yes")}}));
        const EndToEndFixture::Outcome refused = m_fixture.run(tool, {QStringLiteral("--updater")}, cancelFirstPage);
        QVERIFY2(refused.exitCode == 1, refused.report().constData());
        QVERIFY2((refused.out + refused.err).contains("Another run of the installation in " +
                                                        QFile::encodeName(target)),
                 refused.report().constData());

        installer.kill();
        QVERIFY(TestSupport::waitForProgram(installer, 30000).ended());
        // The gate's reader, a child of the killed installer, ends too.
        QVERIFY(gate.release());
        const EndToEndFixture::Outcome next = m_fixture.run(tool, {QStringLiteral("--updater")}, cancelFirstPage);
        QVERIFY2(next.exitCode == 3, next.report().constData());
        QVERIFY2(!(next.out + next.err).contains("Another run"), next.report().constData());
    }

    void installingTwiceIntoOneFolder_data()
    {
        QTest::addColumn<QString>("removeTargetDir");
        QTest::addColumn<QByteArray>("readyPage");
        QTest::newRow("folder kept by the uninstallation") << QStringLiteral("false") << QByteArray();
        QTest::newRow("folder removed by the uninstallation") << QStringLiteral("true") << QByteArray();
        // Past the folder's page, which saw a new folder: the run itself
        // refuses.
        QTest::newRow("folder named by the control script later")
            << QStringLiteral("false") << QByteArray("installer.setValue(\"TargetDir\", \"@Installed@\");\n    "
                                                     "gui.clickButton(buttons.NextButton);");
    }

    // A second installation into the folder of a first one ends with exit
    // code 1 and the reason, before it changes anything there; the log
    // included.
    void installingTwiceIntoOneFolder()
    {
        QFETCH(QString, removeTargetDir);
        QFETCH(QByteArray, readyPage);
        const QString removal = QStringLiteral("RemoveTargetDir=") + removeTargetDir;
        const QString target = install({removal});
        QVERIFY(!target.isEmpty());
        const QMap<QString, QByteArray> before = EndToEndFixture::snapshot(target);

        QMap<QString, QByteArray> pages;
        QString folder = target;
        if (!readyPage.isEmpty()) {
            folder = newPath(QStringLiteral("elsewhere"));
            pages.insert(QStringLiteral("ReadyForInstallationPage"), readyPage.replace("@Installed@", target.toUtf8()));
        }
        const EndToEndFixture::Outcome second =
            m_fixture.run(m_installer, {QStringLiteral("TargetDir=") + folder, removal},
                          script(EndToEndFixture::controlScript(
                              pages, {{QStringLiteral("OverwriteTargetDirectory"), QStringLiteral("Yes")}})));
        QVERIFY2(second.exitCode == 1, second.report().constData());
        QVERIFY2(second.err.contains("The folder you selected already exists and contains an installation."),
                 second.report().constData());
        const QMap<QString, QByteArray> after = EndToEndFixture::snapshot(target);
        QVERIFY2(after == before, ToolFixture::differences(before, after) + second.report());
    }

    // A run of the tool was killed once it had moved the record of
    // installed components aside. The next start puts it back before it
    // reads it: it finds the installation whole, not corrupt.
    void startReadsTheRecordItPutBack()
    {
        const QString target = install();
        QVERIFY(!target.isEmpty());
        const QByteArray record = ToolFixture::readFile(target + QStringLiteral("/components.xml"));
        QVERIFY(!record.isEmpty());
        QProcess stopped;
        stopped.start(QStringLiteral(JOURNAL_HELPER),
                      {target + QStringLiteral("/Tool.dat.journal"), QStringLiteral("begin"),
                       QStringLiteral("aside=") + target + QStringLiteral("/components.xml")});
        QVERIFY(TestSupport::waitForProgram(stopped, 30000).ended());
        const QByteArray steps = stopped.readAllStandardOutput();
        QVERIFY2(stopped.exitCode() == 0 && steps.contains("aside 1 "), steps.constData());
        QVERIFY(!QFileInfo::exists(target + QStringLiteral("/components.xml")));

        const EndToEndFixture::Outcome next = m_fixture.run(
            EndToEndFixture::toolExecutable(target), {QStringLiteral("--updater")},
            script(EndToEndFixture::controlScript(
                {{QStringLiteral("IntroductionPage"), "gui.clickButton(buttons.CancelButton);"}},
                {{QStringLiteral("cancelInstallation"), QStringLiteral("Yes")}})));
        QVERIFY2(next.exitCode == 3, next.report().constData());
        for (const QByteArray &complaint : {QByteArray("Corrupt_Installation_Error"),
                                            QByteArray("Orphaned operations")}) {
            QVERIFY2(!(next.out + next.err).contains(complaint), next.report().constData());
        }
        QCOMPARE(ToolFixture::readFile(target + QStringLiteral("/components.xml")), record);
    }

    // Another process of the user put a link at the lock's name, in the
    // installation's own folder. The tool cannot take the lock there, and
    // so does not start: it says why, and the installation, the link and
    // the file the link leads to stay as they are.
    void toolStopsWhenItCannotLock()
    {
        const QString target = install();
        QVERIFY(!target.isEmpty());
        const QString led = newPath(QStringLiteral("led-to"));
        QVERIFY(ToolFixture::writeFile(led, "not a lock\n"));
        QVERIFY(QFile::link(led, target + QStringLiteral("/Tool.dat.lock")));
        const QMap<QString, QByteArray> before = installationState(target);

        const EndToEndFixture::Outcome started = m_fixture.run(
            EndToEndFixture::toolExecutable(target), {QStringLiteral("--updater")},
            script(EndToEndFixture::controlScript(
                {{QStringLiteral("IntroductionPage"), "gui.clickButton(buttons.CancelButton);"}},
                {{QStringLiteral("cancelInstallation"), QStringLiteral("Yes")}})));
        QVERIFY2(started.exitCode == 1, started.report().constData());
        QVERIFY2((started.out + started.err).contains("Cannot lock the installation in " + QFile::encodeName(target)),
                 started.report().constData());
        QCOMPARE(ToolFixture::readFile(led), QByteArray("not a lock\n"));
        const QMap<QString, QByteArray> after = installationState(target);
        QVERIFY2(after == before, ToolFixture::differences(before, after) + started.report());
    }
};

QTEST_GUILESS_MAIN(tst_SharedInstallation)
#include "tst_sharedinstallation.moc"
