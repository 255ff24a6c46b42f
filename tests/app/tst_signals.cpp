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
        m_run.stop();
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
        QVERIFY2(m_run.waitUntil([&work] { return QFile::exists(work + QStringLiteral("/pids")); }), m_run.report());
        const QList<QByteArray> ids = ToolFixture::readFile(work + QStringLiteral("/pids")).trimmed().split(' ');
        QCOMPARE(ids.size(), 2);
        for (const QByteArray &id : ids) {
            m_started.append({id.toInt(), Vantle::Platform::processStartMark(id.toInt())});
        }

        QVERIFY(::kill(pid_t(m_run.process().processId()), signal) == 0);
        QVERIFY2(m_run.waitUntil([&work] { return QFile::exists(work + QStringLiteral("/undo-started")); }),
                 m_run.report());
        QVERIFY(::kill(pid_t(m_run.process().processId()), SIGTERM) == 0);
        QVERIFY2(m_run.waitUntil([this] {
            return m_run.outcome().err.contains("SIGTERM received: the program ends as soon as");
        }),
                 m_run.report());
        {
            // The undo waits for this: it was still going when the second
            // signal came.
            QFile go(work + QStringLiteral("/go"));
            QVERIFY(go.open(QIODevice::WriteOnly));
            QVERIFY(go.write("go\n") == 3);
        }
        QVERIFY2(m_run.waitForEnd(), m_run.report());

        QVERIFY2(m_run.outcome().exitCode == 3, m_run.report());
        QVERIFY2(QFile::exists(work + QStringLiteral("/undone")), m_run.report());
        for (const Seen &process : qAsConst(m_started)) {
            QVERIFY2(!process.stillRuns(), qPrintable(QStringLiteral("process %1 still runs").arg(process.id)));
        }
        const QMap<QString, QByteArray> after = EndToEndFixture::targetState(target);
        QVERIFY2(after == before, ToolFixture::differences(before, after) + m_run.report());
    }

    // SIGTERM comes once the installation has written the record of its
    // last component, as it goes on to write what it installed into its
    // maintenance tool's data: past its point of no return. The run says
    // that it completes, never that it undoes, and it does complete: exit
    // code 0 and a usable installation.
    void signalPastThePointOfNoReturnCompletesTheRun()
    {
        const QString target = m_fixture.path(QStringLiteral("target-past"));
        m_run.prepare(m_installer, {QStringLiteral("TargetDir=") + target}, EndToEndFixture::controlScript({}));
        QProcessEnvironment environment = m_run.process().processEnvironment();
        environment.insert(QStringLiteral("LD_PRELOAD"), QString::fromLocal8Bit(KILL_AFTER_RENAME));
        // Renamed relative to its folder: the name alone.
        environment.insert(QStringLiteral("KILL_AFTER_RENAME_TO"), QStringLiteral("components.xml"));
        environment.insert(QStringLiteral("KILL_SIGNAL"), QString::number(SIGTERM));
        m_run.process().setProcessEnvironment(environment);
        QString error;
        QVERIFY2(m_run.start(&error), qPrintable(error));
        QVERIFY2(m_run.waitForEnd(), m_run.report());

        const EndToEndFixture::Outcome ended = m_run.outcome();
        QVERIFY2(ended.err.contains("SIGTERM received: the run is past its point of no return and completes"),
                 m_run.report());
        QVERIFY2(!ended.err.contains("undoes") && !ended.err.contains("undone"), m_run.report());
        QVERIFY2(ended.exitCode == 0, m_run.report());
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
        QVERIFY2(m_run.waitUntil([this] { return m_run.outcome().out.contains("waiting on the page"); }),
                 m_run.report());
        QVERIFY(::kill(pid_t(m_run.process().processId()), SIGTERM) == 0);
        QVERIFY2(m_run.waitForEnd(), m_run.report());
        QVERIFY2(m_run.outcome().exitCode == 3, m_run.report());
        QVERIFY(!QFileInfo::exists(target));
    }

private:
    void start(const QString &program, const QStringList &arguments, const QByteArray &script)
    {
        m_run.prepare(program, arguments, script);
        QString error;
        QVERIFY2(m_run.start(&error), qPrintable(error));
    }

    EndToEndFixture m_fixture;
    WatchedRun m_run{m_fixture};
    QString m_installer;
    QList<Seen> m_started;
};

QTEST_GUILESS_MAIN(tst_Signals)
#include "tst_signals.moc"
