// The maintenance tool's own update, end to end through the maker: the sample
// product is made with --maintenance-tool, installed, and made again with a
// newer product version and another executable (a copy of vantle with a
// marker at its end, which the running program reads back from its own
// file). The installed tool's next update makes that executable the
// installed tool, which then starts again by itself and goes on with the
// remaining updates; a later update and the uninstallation work from the new
// tool, also in an installation whose bundle lacked the tool's component. An
// update that fails after the executable was unpacked, or is killed at one of
// its steps, leaves a tool in place, whole and working, and the next update
// brings the new one.

#include "samplesupport.h"

#include <QDeadlineTimer>
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <memory>

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace SampleSupport;

namespace {

const QString sampleSource = QStringLiteral(VANTLE_SAMPLE_SOURCE);
const QString toolComponent = QStringLiteral("vantle.maintenancetool");

// Updates whatever is offered, and notes on every finished page the marker
// at the end of the executable that runs it.
const QByteArray updateScript = R"(
function Controller()
{
    installer.autoRejectMessageBoxes();
    installer.installationFinished.connect(function() {
        if (gui.currentPageWidget().objectName == "PerformInstallationPage"
                && gui.isButtonEnabled(buttons.CommitButton)) {
            gui.clickButton(buttons.CommitButton);
        }
    });
}
Controller.prototype.IntroductionPageCallback = function() { gui.clickButton(buttons.NextButton); }
Controller.prototype.ComponentSelectionPageCallback = function() { gui.clickButton(buttons.NextButton); }
Controller.prototype.LicenseAgreementPageCallback = function()
{
    gui.currentPageWidget().AcceptLicenseRadioButton.setChecked(true);
    gui.clickButton(buttons.NextButton);
}
Controller.prototype.ReadyForInstallationPageCallback = function() { gui.clickButton(buttons.CommitButton); }
Controller.prototype.FinishedPageCallback = function()
{
    var running = installer.execute("/bin/sh", ["-c", "tail -c 64 /proc/$PPID/exe | tail -n 1"]);
    installer.performOperation("AppendFile", [installer.value("Report"), running[0]]);
    gui.clickButton(buttons.FinishButton);
}
)";

QByteArray marker(int build)
{
    return "vantle-tool-" + QByteArray::number(build);
}

// How the restarted tools, which the test took as its children, ended.
struct Restarted
{
    QStringList endings;
    bool allEnded = true;
};

// The processes that were left to this process (it is their subreaper): a
// maintenance tool that starts itself again after its own update. Each is
// waited for, and reaped.
Restarted awaitAdoptedChildren(int msecs)
{
    Restarted restarted;
    QList<pid_t> children;
    for (const QString &task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QByteArray list = readFile(QStringLiteral("/proc/self/task/%1/children").arg(task));
        for (const QByteArray &pid : list.simplified().split(' ')) {
            if (!pid.isEmpty() && pid.toInt() > 0) {
                children.append(pid_t(pid.toInt()));
            }
        }
    }
    const QDeadlineTimer deadline(msecs);
    for (const pid_t pid : qAsConst(children)) {
        const int fd = int(::syscall(SYS_pidfd_open, pid, 0));
        if (fd >= 0) {
            struct pollfd ready = {fd, POLLIN, 0};
            int polled;
            do {
                polled = ::poll(&ready, 1, int(qMax<qint64>(deadline.remainingTime(), 0)));
            } while (polled < 0 && errno == EINTR);
            ::close(fd);
            if (polled == 0) {
                ::kill(pid, SIGKILL);
                restarted.allEnded = false;
            }
        }
        int status = 0;
        if (::waitpid(pid, &status, 0) != pid) {
            restarted.endings.append(QStringLiteral("%1: not waited for").arg(pid));
        } else if (WIFEXITED(status)) {
            restarted.endings.append(QStringLiteral("exited with %1").arg(WEXITSTATUS(status)));
        } else {
            restarted.endings.append(QStringLiteral("ended by signal %1").arg(WTERMSIG(status)));
        }
    }
    return restarted;
}

} // namespace

class tst_ToolUpdate : public QObject
{
    Q_OBJECT

    // A new one for every test function.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_product;
    QString m_repository;
    QString m_bundle;
    QString m_target;
    QString m_tool;
    QString m_report;
    QString m_output;

    // How a run of the installed tool ended, and where its output starts.
    struct ProgramEndAndOutput
    {
        TestSupport::ProgramEnd end;
        qint64 before = 0;
    };

    QString path(const QString &name) const { return m_dir->filePath(name); }

    // A copy of the vantle executable told apart by the marker at its end.
    QString executable(int build)
    {
        const QString copy = path(QStringLiteral("vantle-%1").arg(build));
        if (!QFileInfo::exists(copy)) {
            const QByteArray bytes = readFile(QStringLiteral(VANTLE_EXECUTABLE)) + '\n' + marker(build) + '\n';
            if (!writeFile(copy, bytes) || !QFile::setPermissions(copy, QFile::permissions(copy) | QFile::ExeOwner)) {
                return QString();
            }
        }
        return copy;
    }

    // Makes the product of the given version with the executable of build
    // into made-<build>; the first one's repository is the one the
    // installations name.
    Result make(int build, const QString &version)
    {
        QString config = QString::fromUtf8(readFile(m_product + QStringLiteral("/config/config.xml")));
        config.replace(QRegularExpression(QStringLiteral("<Version>[^<]*</Version>")),
                       QStringLiteral("<Version>") + version + QStringLiteral("</Version>"));
        if (!writeFile(m_product + QStringLiteral("/config/config.xml"), config.toUtf8())) {
            return Result();
        }
        const QString made = path(QStringLiteral("made-%1").arg(build));
        return run(QStringLiteral(VANTLE_MAKESAMPLE),
                   {QStringLiteral("--maintenance-tool"), m_product, executable(build),
                    made + QStringLiteral("/Sample.app"), made + QStringLiteral("/repository")});
    }

    // Serves made-<build>'s repository in place of the one served so far.
    bool publish(int build)
    {
        const QString old = path(QStringLiteral("served-before-%1").arg(build));
        return (!QFileInfo::exists(m_repository) || QDir().rename(m_repository, old)) &&
               QDir().rename(path(QStringLiteral("made-%1/repository").arg(build)), m_repository);
    }

    // Runs the installed tool. Its output goes to a file, which a tool that
    // starts itself again keeps writing after the run (a pipe closed by then
    // would end it). Its temporary folder is the test's: a tool the test
    // kills leaves its socket's folder there, not in the machine's.
    ProgramEndAndOutput runTool(const QStringList &arguments, const QMap<QString, QString> &values = {})
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // A folder that cannot be made fails the run, which says so.
        const QString temp = path(QStringLiteral("tmp"));
        QDir().mkpath(temp);
        environment.insert(QStringLiteral("TMPDIR"), temp);
        for (auto it = values.cbegin(); it != values.cend(); ++it) {
            environment.insert(it.key(), it.value());
        }
        process.setProcessEnvironment(environment);
        const qint64 before = QFileInfo(m_output).size();
        process.setStandardOutputFile(m_output, QIODevice::Append);
        process.setStandardErrorFile(m_output, QIODevice::Append);
        process.start(m_tool, arguments);
        ProgramEndAndOutput result;
        result.end = TestSupport::waitForProgram(process, scriptedRunWait, TestSupport::AtDeadline::Kill);
        result.before = before;
        return result;
    }

    QByteArray outputSince(qint64 offset) const { return readFile(m_output).mid(int(offset)); }

    QStringList reported() const
    {
        return QString::fromUtf8(readFile(m_report)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // What the writer and the tool's component leave below the target
    // while they work, and must not leave after a run.
    QStringList leftovers() const
    {
        QStringList found;
        const QStringList candidates{m_target + QStringLiteral("/.vantle.maintenancetool.executable"),
                                     m_tool + QStringLiteral(".new"),
                                     m_target + QStringLiteral("/SampleMaintenanceTool.dat.new")};
        for (const QString &candidate : candidates) {
            // With the passing names "<file>.new.N" a write takes where
            // "<file>.new" is taken.
            const QFileInfo info(candidate);
            const QRegularExpression name(QRegularExpression::anchoredPattern(
                QRegularExpression::escape(info.fileName()) + QStringLiteral("(\\.[0-9]+)?")));
            const QStringList there = QDir(info.path()).entryList(
                QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
            for (const QString &entry : there) {
                if (name.match(entry).hasMatch()) {
                    found.append(info.path() + QLatin1Char('/') + entry);
                }
            }
        }
        return found;
    }

    // The installed tool is the executable of build, and starts.
    void checkToolIs(int build)
    {
        QVERIFY2(readFile(m_tool).endsWith('\n' + marker(build) + '\n'), qPrintable(m_tool));
        QCOMPARE(readFile(m_tool), readFile(executable(build)));
        QVERIFY(QFileInfo(m_tool).isExecutable());
        const Result version = run(m_tool, {QStringLiteral("--version")});
        QVERIFY2(version.exitCode == 0, qPrintable(version.output));
        QVERIFY2(version.output.contains(QStringLiteral("Version")), qPrintable(version.output));
    }

    // Product 1.0.0 with the executable of build 1, installed; without the
    // tool's component, the bundle of a maker run without --maintenance-tool.
    void install(bool withTool = true)
    {
        QVERIFY(m_dir->isValid());
        m_product = path(QStringLiteral("product"));
        QVERIFY(copyFolder(sampleSource, m_product));
        m_repository = path(QStringLiteral("repository"));
        m_target = path(QStringLiteral("installed"));
        m_tool = m_target + QStringLiteral("/SampleMaintenanceTool.app/Contents/MacOS/SampleMaintenanceTool");
        m_report = path(QStringLiteral("report.txt"));
        m_output = path(QStringLiteral("output.txt"));
        QVERIFY(writeFile(path(QStringLiteral("update.qs")), updateScript));

        const QString version = QStringLiteral("1.0.0");
        QVERIFY(readFile(m_product + QStringLiteral("/config/config.xml")).contains("<Version>1.0.0</Version>"));
        m_bundle = path(QStringLiteral("made-1/Sample.app"));
        const QStringList option = withTool ? QStringList{QStringLiteral("--maintenance-tool")} : QStringList();
        const Result made = run(QStringLiteral(VANTLE_MAKESAMPLE),
                                option + QStringList{m_product, executable(1), m_bundle, m_repository});
        QVERIFY2(made.exitCode == 0, qPrintable(made.output));

        const Result installed = run(m_bundle + QStringLiteral("/Contents/MacOS/Sample"),
                                     {QStringLiteral("--script"), sampleSource + QStringLiteral("/unattended.qs"),
                                      QStringLiteral("TargetDir=") + m_target},
                                     scriptedRunWait);
        QVERIFY2(installed.exitCode == 0, qPrintable(installed.output));
        QStringList expected{"sample.app 1.0.0", "sample.docs 1.0.0", "sample.examples 1.0.0"};
        if (withTool) {
            expected.append(toolComponent + QStringLiteral(" ") + version);
        }
        QCOMPARE(recorded(m_target), expected);
        checkToolIs(1);
        QVERIFY2(leftovers().isEmpty(), qPrintable(leftovers().join(QLatin1Char(' '))));
    }

    QStringList updateArguments() const
    {
        return {QStringLiteral("--updater"), QStringLiteral("--script"), path(QStringLiteral("update.qs")),
                QStringLiteral("Report=") + m_report};
    }

    // An unattended update from the installed tool, and the tool that it
    // started again, if any, waited for.
    void update(int expectedExit, QStringList *restartedEndings)
    {
        const ProgramEndAndOutput updated = runTool(updateArguments());
        const Restarted restarted = awaitAdoptedChildren(scriptedRunWait);
        const QByteArray output = outputSince(updated.before);
        QVERIFY2(updated.end.exitedWith(expectedExit), qPrintable(updated.end.describe() + '\n' + output));
        QVERIFY2(restarted.allEnded, output.constData());
        *restartedEndings = restarted.endings;
    }

private slots:
    void initTestCase()
    {
        // A tool that starts itself again leaves its new process to the
        // nearest subreaper: this test, which then waits for its end.
        QVERIFY(::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0);
    }

    void init() { m_dir.reset(new QTemporaryDir); }

    // The version raised and a new executable: the next update makes the
    // executable the installed tool, which starts again and updates the
    // rest; a later update brings the next executable, and the tool of that
    // one removes the installation.
    void newerExecutableBecomesTheInstalledTool()
    {
        install();
        if (QTest::currentTestFailed()) {
            return;
        }
        Result made = make(2, QStringLiteral("1.0.1"));
        QVERIFY2(made.exitCode == 0, qPrintable(made.output));
        QVERIFY(publish(2));

        QStringList restarted;
        update(0, &restarted);
        if (QTest::currentTestFailed()) {
            return;
        }
        // The old tool updated itself alone (its update is essential), the
        // new one started in its place and took the documentation's update.
        QCOMPARE(restarted, QStringList{QStringLiteral("exited with 0")});
        QCOMPARE(reported(), (QStringList{QString::fromLatin1(marker(1)), QString::fromLatin1(marker(2))}));
        checkToolIs(2);
        QCOMPARE(recorded(m_target), (QStringList{"sample.app 1.0.0", "sample.docs 1.1.0", "sample.examples 1.0.0",
                                                  toolComponent + QStringLiteral(" 1.0.1")}));
        QVERIFY2(leftovers().isEmpty(), qPrintable(leftovers().join(QLatin1Char(' '))));

        made = make(3, QStringLiteral("1.0.2"));
        QVERIFY2(made.exitCode == 0, qPrintable(made.output));
        QVERIFY(publish(3));
        update(0, &restarted);
        if (QTest::currentTestFailed()) {
            return;
        }
        // The new tool finds nothing more to update and ends on its
        // component page.
        QCOMPARE(restarted, QStringList{QStringLiteral("exited with 0")});
        QCOMPARE(reported(), (QStringList{QString::fromLatin1(marker(1)), QString::fromLatin1(marker(2)),
                                          QString::fromLatin1(marker(2))}));
        checkToolIs(3);
        QCOMPARE(recorded(m_target), (QStringList{"sample.app 1.0.0", "sample.docs 1.1.0", "sample.examples 1.0.0",
                                                  toolComponent + QStringLiteral(" 1.0.2")}));
        QVERIFY2(leftovers().isEmpty(), qPrintable(leftovers().join(QLatin1Char(' '))));

        const ProgramEndAndOutput removed =
            runTool({QStringLiteral("--script"), sampleSource + QStringLiteral("/unattended.qs")});
        QVERIFY2(removed.end.succeeded(), qPrintable(removed.end.describe() + '\n' + outputSince(removed.before)));
        QCOMPARE(awaitAdoptedChildren(scriptedRunWait).endings, QStringList());
        QVERIFY2(!QFileInfo::exists(m_target), qPrintable(filesBelow(m_target).keys().join(QLatin1Char('\n'))));
    }

    // An installation whose bundle was made without the tool's component is
    // offered it all the same (it is essential), and takes the new tool.
    void installationWithoutTheComponentTakesTheTool()
    {
        install(false);
        if (QTest::currentTestFailed()) {
            return;
        }
        const Result made = make(2, QStringLiteral("1.0.1"));
        QVERIFY2(made.exitCode == 0, qPrintable(made.output));
        QVERIFY(publish(2));
        QStringList restarted;
        update(0, &restarted);
        if (QTest::currentTestFailed()) {
            return;
        }
        QCOMPARE(restarted, QStringList{QStringLiteral("exited with 0")});
        QCOMPARE(reported(), (QStringList{QString::fromLatin1(marker(1)), QString::fromLatin1(marker(2))}));
        checkToolIs(2);
        QCOMPARE(recorded(m_target), (QStringList{"sample.app 1.0.0", "sample.docs 1.1.0", "sample.examples 1.0.0",
                                                  toolComponent + QStringLiteral(" 1.0.1")}));
        QVERIFY2(leftovers().isEmpty(), qPrintable(leftovers().join(QLatin1Char(' '))));
    }

    // The update fails after the new executable was unpacked (the name the
    // new tool is written under is taken by a folder): the run is undone,
    // the old tool stays, whole, and starts; once the name is free, the
    // next update brings the new tool.
    void failedUpdateKeepsTheOldTool()
    {
        install();
        if (QTest::currentTestFailed()) {
            return;
        }
        const Result made = make(2, QStringLiteral("1.0.1"));
        QVERIFY2(made.exitCode == 0, qPrintable(made.output));
        QVERIFY(publish(2));
        // A folder at every name the new executable may pass through.
        QStringList blocking;
        for (int i = 0; i < 100; ++i) {
            blocking.append(m_tool + QStringLiteral(".new") + (i == 0 ? QString() : QStringLiteral(".%1").arg(i)));
            QVERIFY(QDir().mkpath(blocking.last()));
        }
        blocking.sort();

        QStringList restarted;
        update(1, &restarted);
        if (QTest::currentTestFailed()) {
            return;
        }
        QCOMPARE(restarted, QStringList());
        checkToolIs(1);
        QCOMPARE(recorded(m_target), (QStringList{"sample.app 1.0.0", "sample.docs 1.0.0", "sample.examples 1.0.0",
                                                  toolComponent + QStringLiteral(" 1.0.0")}));
        QStringList left = leftovers();
        left.sort();
        QCOMPARE(left, blocking);
        QCOMPARE(reported(), QStringList{QString::fromLatin1(marker(1))});

        for (const QString &folder : qAsConst(blocking)) {
            QVERIFY(QDir().rmdir(folder));
        }
        update(0, &restarted);
        if (QTest::currentTestFailed()) {
            return;
        }
        QCOMPARE(restarted, QStringList{QStringLiteral("exited with 0")});
        checkToolIs(2);
        QCOMPARE(recorded(m_target), (QStringList{"sample.app 1.0.0", "sample.docs 1.1.0", "sample.examples 1.0.0",
                                                  toolComponent + QStringLiteral(" 1.0.1")}));
        QVERIFY2(leftovers().isEmpty(), qPrintable(leftovers().join(QLatin1Char(' '))));
    }

    void killedUpdateLeavesAToolThatStarts_data()
    {
        QTest::addColumn<QString>("moment");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<int>("toolAfterKill");
        // Before the run's commit: the new executable is written in full.
        QTest::newRow("new tool written")
            << QStringLiteral("KILL_AFTER_CLOSE_OF") << QStringLiteral("*/MacOS/SampleMaintenanceTool.new") << 1;
        // The commit: the data file took its place, the tool not yet.
        QTest::newRow("data file in place")
            << QStringLiteral("KILL_AFTER_RENAME_TO") << QStringLiteral("*/SampleMaintenanceTool.dat") << 1;
        QTest::newRow("new tool in place")
            << QStringLiteral("KILL_AFTER_RENAME_TO") << QStringLiteral("*/MacOS/SampleMaintenanceTool") << 2;
    }

    // The update that brings a new executable is killed at one of its
    // steps: the tool in place is the old one or the new one, whole, and
    // starts; its next update (which first finishes or undoes the killed
    // run) brings the new tool and the rest.
    void killedUpdateLeavesAToolThatStarts()
    {
        QFETCH(QString, moment);
        QFETCH(QString, pattern);
        QFETCH(int, toolAfterKill);
        install();
        if (QTest::currentTestFailed()) {
            return;
        }
        const Result made = make(2, QStringLiteral("1.0.1"));
        QVERIFY2(made.exitCode == 0, qPrintable(made.output));
        QVERIFY(publish(2));

        const ProgramEndAndOutput killed =
            runTool(updateArguments(),
                    {{QStringLiteral("LD_PRELOAD"), QString::fromLocal8Bit(KILL_AFTER_RENAME)}, {moment, pattern}});
        QVERIFY2(killed.end.kind == TestSupport::ProgramEnd::Kind::Crashed && killed.end.exitCode == SIGKILL,
                 qPrintable(killed.end.describe() + '\n' + outputSince(killed.before)));
        QCOMPARE(awaitAdoptedChildren(scriptedRunWait).endings, QStringList());
        checkToolIs(toolAfterKill);

        QStringList restarted;
        update(0, &restarted);
        if (QTest::currentTestFailed()) {
            return;
        }
        checkToolIs(2);
        // A run that committed before its kill leaves nothing to update but
        // the documentation, which the new tool takes at once; otherwise
        // the tool's own update comes first, and the documentation after the
        // restart.
        QCOMPARE(restarted.size(), toolAfterKill == 2 || moment == QLatin1String("KILL_AFTER_RENAME_TO") ? 0 : 1);
        if (!restarted.isEmpty()) {
            QCOMPARE(restarted, QStringList{QStringLiteral("exited with 0")});
        }
        QCOMPARE(recorded(m_target), (QStringList{"sample.app 1.0.0", "sample.docs 1.1.0", "sample.examples 1.0.0",
                                                  toolComponent + QStringLiteral(" 1.0.1")}));
        QVERIFY2(leftovers().isEmpty(), qPrintable(leftovers().join(QLatin1Char(' '))));
    }

    // The component depends on the executable and the version alone: made
    // again with another package's newer release, its archives are the same
    // bytes, dated with the executable's build day. An executable whose
    // --version names no build day cannot be dated, and is refused.
    void toolComponentIsTheSameForTheSameExecutable()
    {
        QVERIFY(m_dir->isValid());
        m_product = path(QStringLiteral("product"));
        QVERIFY(copyFolder(sampleSource, m_product));
        Result made = make(1, QStringLiteral("1.0.0"));
        QVERIFY2(made.exitCode == 0, qPrintable(made.output));
        const QString update = m_product + QStringLiteral("/updates/sample.docs/package.xml");
        QString description = QString::fromUtf8(readFile(update));
        description.replace(QRegularExpression(QStringLiteral("<ReleaseDate>[^<]*</ReleaseDate>")),
                            QStringLiteral("<ReleaseDate>2099-01-01</ReleaseDate>"));
        QVERIFY(writeFile(update, description.toUtf8()));
        QVERIFY(QDir().rename(path(QStringLiteral("made-1")), path(QStringLiteral("first"))));
        made = make(1, QStringLiteral("1.0.0"));
        QVERIFY2(made.exitCode == 0, qPrintable(made.output));

        const QString component = QStringLiteral("/repository/") + toolComponent;
        const QMap<QString, QByteArray> first = filesBelow(path(QStringLiteral("first")) + component);
        QCOMPARE(first.keys(), (QStringList{"1.0.0data.7z", "1.0.0data.7z.sha1", "1.0.0meta.7z"}));
        QVERIFY(first == filesBelow(path(QStringLiteral("made-1")) + component));
        const QByteArray updates = readFile(path(QStringLiteral("made-1/repository/Updates.xml")));
        QVERIFY(updates.contains("<ReleaseDate>2099-01-01</ReleaseDate>"));
        const Result version = run(QStringLiteral(VANTLE_EXECUTABLE), {QStringLiteral("--version")});
        QVERIFY2(version.exitCode == 0, qPrintable(version.output));
        const QRegularExpressionMatch built =
            QRegularExpression(QStringLiteral("Build date: \"(\\w+ +\\d+ \\d+)\"")).match(version.output);
        QVERIFY2(built.hasMatch(), qPrintable(version.output));
        const QDate day = QLocale::c().toDate(built.captured(1).simplified(), QStringLiteral("MMM d yyyy"));
        QVERIFY(day.isValid());
        const int entry = updates.indexOf("<Name>" + toolComponent.toUtf8() + "</Name>");
        QVERIFY(entry >= 0);
        QVERIFY2(updates.mid(entry, updates.indexOf("</PackageUpdate>", entry) - entry)
                     .contains("<ReleaseDate>" + day.toString(Qt::ISODate).toUtf8() + "</ReleaseDate>"),
                 updates.constData());

        const QString silent = path(QStringLiteral("silent"));
        QVERIFY(writeFile(silent, "#!/bin/sh\nexit 0\n"));
        QVERIFY(QFile::setPermissions(silent, QFile::permissions(silent) | QFile::ExeOwner));
        const Result refused = run(QStringLiteral(VANTLE_MAKESAMPLE),
                                   {QStringLiteral("--maintenance-tool"), m_product, silent,
                                    path(QStringLiteral("refused/Sample.app")), path(QStringLiteral("refused/repo"))});
        QVERIFY2(refused.exitCode == 1, qPrintable(refused.output));
        QVERIFY2(refused.errors.contains(QStringLiteral("names no build date")), qPrintable(refused.errors));
    }

    // The maker refuses what cannot carry the tool: a product version the
    // tool would compare wrongly, and a component of the product that has
    // the tool's component's name.
    void productThatCannotCarryTheToolIsRefused_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("component");
        QTest::addColumn<QString>("named");
        QTest::newRow("version with words") << QStringLiteral("1.0 beta") << QString() << QStringLiteral("1.0 beta");
        QTest::newRow("component of that name") << QStringLiteral("1.0.0") << toolComponent << toolComponent;
    }

    void productThatCannotCarryTheToolIsRefused()
    {
        QFETCH(QString, version);
        QFETCH(QString, component);
        QFETCH(QString, named);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString product = dir.filePath(QStringLiteral("product"));
        QVERIFY(copyFolder(sampleSource, product));
        QByteArray config = readFile(product + QStringLiteral("/config/config.xml"));
        config.replace("<Version>1.0.0</Version>", "<Version>" + version.toUtf8() + "</Version>");
        QVERIFY(writeFile(product + QStringLiteral("/config/config.xml"), config));
        if (!component.isEmpty()) {
            QVERIFY(writeFile(product + QStringLiteral("/packages/") + component + QStringLiteral("/package.xml"),
                              "<Package><Name>" + component.toUtf8() +
                                  "</Name><Version>1.0.0</Version>"
                                  "<ReleaseDate>2026-01-01</ReleaseDate></Package>"));
        }
        const QString bundle = dir.filePath(QStringLiteral("Sample.app"));
        const Result refused = makeSample(product, bundle, dir.filePath(QStringLiteral("repository")),
                                          {QStringLiteral("--maintenance-tool")});
        QVERIFY2(refused.exitCode == 1, qPrintable(refused.output));
        QVERIFY2(refused.errors.contains(named), qPrintable(refused.errors));
        QVERIFY(!QFileInfo::exists(bundle));
    }
};

QTEST_GUILESS_MAIN(tst_ToolUpdate)

#include "tst_toolupdate.moc"
