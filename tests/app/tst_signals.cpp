// SIGTERM, SIGHUP and SIGINT, as `timeout`, a closed terminal or Ctrl-C send
// them, end a run as its Cancel button does: the step that runs is stopped
// with every process it started, the run undoes what it did, the user's
// files are back and the program ends with exit code 3. A second signal
// while the run undoes its steps does not stop that. On a page, before any
// run, a signal closes the wizard as closing its window does.

#include "endtoendfixture.h"

#include "platform/processes.h"

#include <QtTest>

#include <csignal>
#include <functional>

#include <sys/stat.h>

namespace {

const QString componentSelection = QStringLiteral("ComponentSelectionPage");

// A component whose one step starts a program that starts another and waits
// for it; both write their ids to WORK/pids. Its undo says that it started
// (WORK/undo-started), waits until the test writes to the FIFO WORK/go, and
// leaves WORK/undone. WORK is the value "SignalWork".
const QByteArray waitingScript =
    "function Component()\n{\n}\n"
    "Component.prototype.createOperations = function()\n{\n"
    "    component.createOperations();\n"
    "    var work = installer.value(\"SignalWork\");\n"
    "    component.addOperation(\"Execute\", \"/bin/sh\", \"-c\",\n"
    "        'sleep 1000 & echo $$ $! > \"$0/pids.new\" && mv \"$0/pids.new\" \"$0/pids\"; wait', work,\n"
    "        \"UNDOEXECUTE\", \"/bin/sh\", \"-c\",\n"
    "        'echo > \"$0/undo-started\"; read line < \"$0/go\"; echo > \"$0/undone\"', work);\n"
    "}\n";

const QByteArray selectWaits = "gui.currentPageWidget().selectComponent(\"Waits\");\n"
                               "    gui.clickButton(buttons.NextButton);";

const QByteArray choosePackageManager = "var mode = gui.currentPageWidget().findChild(\"PackageManagerRadioButton\");\n"
                                        "    if (mode)\n        mode.checked = true;\n"
                                        "    gui.clickButton(buttons.NextButton);";

// A process as the test saw it run: its id, and what tells it apart from a
// later process with the same id.
struct Seen
{
    int id = 0;
    QByteArray mark;

    bool stillRuns() const { return !mark.isEmpty() && Vantle::Platform::processStartMark(id) == mark; }
};

} // namespace

class tst_Signals : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_fixture.start(&error), qPrintable(error));
        EndToEndFixture::Package waits = EndToEndFixture::oneFilePackage(QStringLiteral("Waits"), QStringLiteral("1.0"));
        waits.script = waitingScript;
        QVERIFY2(m_fixture.publish(waits, &error), qPrintable(error));
        EndToEndFixture::Package base = EndToEndFixture::oneFilePackage(QStringLiteral("Base"), QStringLiteral("1.0"));
        base.isDefault = true;
        m_installer = m_fixture.makeInstaller(QStringLiteral("installer"), m_fixture.config(), {base}, &error);
        QVERIFY2(!m_installer.isEmpty(), qPrintable(error));
    }

    void cleanup()
    {
        // A run that did not end its step leaves it running: not beyond
        // the test.
        for (const Seen &process : qAsConst(m_started)) {
            if (process.stillRuns()) {
                ::kill(process.id, SIGKILL);
            }
        }
        m_started.clear();
        if (m_run.state() != QProcess::NotRunning) {
            m_run.kill();
            m_run.waitForFinished(30000);
        }
    }

    void signalDuringAStepCancelsTheRun_data()
    {
        QTest::addColumn<bool>("tool");
        QTest::addColumn<int>("signal");
        QTest::newRow("installer, SIGTERM") << false << int(SIGTERM);
        QTest::newRow("installer, SIGHUP") << false << int(SIGHUP);
        QTest::newRow("installer, SIGINT") << false << int(SIGINT);
        QTest::newRow("maintenance tool, SIGTERM") << true << int(SIGTERM);
    }

    // The installer into the user's folder, or the maintenance tool adding
    // a component, is signalled while the step's programs run; signalled
    // again while the run undoes that step, it still undoes it whole.
    void signalDuringAStepCancelsTheRun()
    {
        QFETCH(bool, tool);
        QFETCH(int, signal);
        const QString name = QStringLiteral("%1-%2").arg(tool ? "tool" : "installer").arg(signal);
        const QString target = m_fixture.path(QStringLiteral("target-") + name);
        const QString work = m_fixture.path(QStringLiteral("work-") + name);
        QVERIFY(QDir().mkpath(work));
        QVERIFY(::mkfifo(QFile::encodeName(work + QStringLiteral("/go")).constData(), 0600) == 0);

        QString program = m_installer;
        QMap<QString, QByteArray> pages{{componentSelection, selectWaits}};
        QStringList arguments{QStringLiteral("SignalWork=") + work};
        if (tool) {
            const EndToEndFixture::Outcome installed =
                m_fixture.run(m_installer, {QStringLiteral("TargetDir=") + target},
                              m_fixture.script(EndToEndFixture::controlScript({})));
            QVERIFY2(installed.exitCode == 0, installed.report().constData());
            program = EndToEndFixture::toolExecutable(target);
            pages.insert(QStringLiteral("IntroductionPage"), choosePackageManager);
        } else {
            QVERIFY(ToolFixture::writeFile(target + QStringLiteral("/components.xml"),
                                           "<Packages><Name>the user's own list</Name></Packages>\n"));
            QVERIFY(ToolFixture::writeFile(target + QStringLiteral("/mine.txt"), "the user's\n"));
            arguments << QStringLiteral("TargetDir=") + target;
        }
        const QMap<QString, QByteArray> before = EndToEndFixture::targetState(target);

        start(program, arguments,
              EndToEndFixture::controlScript(pages, {{QStringLiteral("OverwriteTargetDirectory"),
                                                      QStringLiteral("Yes")}}));
        QVERIFY2(waitUntil([&work] { return QFile::exists(work + QStringLiteral("/pids")); }), report());
        const QList<QByteArray> ids = ToolFixture::readFile(work + QStringLiteral("/pids")).trimmed().split(' ');
        QCOMPARE(ids.size(), 2);
        for (const QByteArray &id : ids) {
            m_started.append({id.toInt(), Vantle::Platform::processStartMark(id.toInt())});
        }

        QVERIFY(::kill(pid_t(m_run.processId()), signal) == 0);
        QVERIFY2(waitUntil([&work] { return QFile::exists(work + QStringLiteral("/undo-started")); }), report());
        QVERIFY(::kill(pid_t(m_run.processId()), SIGTERM) == 0);
        QVERIFY2(waitUntil([this] { return m_err.contains("SIGTERM received: the program ends as soon as"); }),
                 report());
        {
            // The undo waits for this: it was still going when the second
            // signal came.
            QFile go(work + QStringLiteral("/go"));
            QVERIFY(go.open(QIODevice::WriteOnly));
            QVERIFY(go.write("go\n") == 3);
        }
        QVERIFY2(waitUntil([this] { return m_run.state() == QProcess::NotRunning; }), report());

        QVERIFY2(m_run.exitStatus() == QProcess::NormalExit && m_run.exitCode() == 3, report());
        QVERIFY2(QFile::exists(work + QStringLiteral("/undone")), report());
        for (const Seen &process : qAsConst(m_started)) {
            QVERIFY2(!process.stillRuns(), qPrintable(QStringLiteral("process %1 still runs").arg(process.id)));
        }
        const QMap<QString, QByteArray> after = EndToEndFixture::targetState(target);
        QVERIFY2(after == before, ToolFixture::differences(before, after) + report());
    }

    // SIGTERM comes once the installation has written the record of its
    // last component, as it goes on to write what it installed into its
    // maintenance tool's data: past its point of no return. The run says
    // that it completes, never that it undoes, and it does complete: exit
    // code 0 and a usable installation.
    void signalPastThePointOfNoReturnCompletesTheRun()
    {
        const QString target = m_fixture.path(QStringLiteral("target-past"));
        m_out.clear();
        m_err.clear();
        m_fixture.prepare(&m_run, m_installer, {QStringLiteral("TargetDir=") + target},
                          m_fixture.script(EndToEndFixture::controlScript({})));
        QProcessEnvironment environment = m_run.processEnvironment();
        environment.insert(QStringLiteral("LD_PRELOAD"), QString::fromLocal8Bit(KILL_AFTER_RENAME));
        // Renamed relative to its folder: the name alone.
        environment.insert(QStringLiteral("KILL_AFTER_RENAME_TO"), QStringLiteral("components.xml"));
        environment.insert(QStringLiteral("KILL_SIGNAL"), QString::number(SIGTERM));
        m_run.setProcessEnvironment(environment);
        m_run.start();
        QVERIFY2(m_run.waitForStarted(30000), qPrintable(m_run.errorString()));
        QVERIFY2(waitUntil([this] { return m_run.state() == QProcess::NotRunning; }), report());

        QVERIFY2(m_err.contains("SIGTERM received: the run is past its point of no return and completes"), report());
        QVERIFY2(!m_err.contains("undoes") && !m_err.contains("undone"), report());
        QVERIFY2(m_run.exitStatus() == QProcess::NormalExit && m_run.exitCode() == 0, report());
        QCOMPARE(EndToEndFixture::recorded(target).keys(), QStringList{QStringLiteral("Base")});
        QVERIFY(QFileInfo(EndToEndFixture::toolExecutable(target)).isExecutable());
        QCOMPARE(ToolFixture::readFile(target + QStringLiteral("/share/base.txt")), QByteArray("Base 1.0\n"));
    }

    // Waiting on a page, the installer closes as its window would close:
    // as cancelled, and the folder it was given stays as it was.
    void signalOnAPageClosesTheWizard()
    {
        const QString target = m_fixture.path(QStringLiteral("target-page"));
        start(m_installer, {QStringLiteral("TargetDir=") + target},
              EndToEndFixture::controlScript({{componentSelection, "print(\"waiting on the page\");"}}));
        QVERIFY2(waitUntil([this] { return m_out.contains("waiting on the page"); }), report());
        QVERIFY(::kill(pid_t(m_run.processId()), SIGTERM) == 0);
        QVERIFY2(waitUntil([this] { return m_run.state() == QProcess::NotRunning; }), report());
        QVERIFY2(m_run.exitStatus() == QProcess::NormalExit && m_run.exitCode() == 3, report());
        QVERIFY(!QFileInfo::exists(target));
    }

private:
    void start(const QString &program, const QStringList &arguments, const QByteArray &script)
    {
        m_out.clear();
        m_err.clear();
        m_fixture.prepare(&m_run, program, arguments, m_fixture.script(script));
        m_run.start();
        QVERIFY2(m_run.waitForStarted(30000), qPrintable(m_run.errorString()));
    }

    // Waits until done holds, or the run has ended, or two minutes have
    // passed, taking in the run's output and the server's lines meanwhile.
    bool waitUntil(const std::function<bool()> &done)
    {
        const QDeadlineTimer deadline(120000);
        while (!done() && !deadline.hasExpired()) {
            const bool ended = m_run.state() == QProcess::NotRunning;
            m_run.waitForReadyRead(100);
            m_out += m_run.readAllStandardOutput();
            m_err += m_run.readAllStandardError();
            m_fixture.server().drain();
            if (ended) {
                break;
            }
        }
        return done();
    }

    const char *report()
    {
        m_out += m_run.readAllStandardOutput();
        m_err += m_run.readAllStandardError();
        EndToEndFixture::Outcome outcome;
        outcome.exitCode = m_run.state() != QProcess::NotRunning ? -2
            : m_run.exitStatus() == QProcess::NormalExit     ? m_run.exitCode()
                                                             : -1;
        outcome.out = m_out;
        outcome.err = m_err;
        m_report = outcome.report();
        return m_report.constData();
    }

    EndToEndFixture m_fixture;
    QString m_installer;
    QProcess m_run;
    QByteArray m_out;
    QByteArray m_err;
    QByteArray m_report;
    QList<Seen> m_started;
};

QTEST_GUILESS_MAIN(tst_Signals)
#include "tst_signals.moc"
