// Elevated runs into a folder of root's, killed after one file-system step
// of their privileged server after another: the server alone, the server
// and the run it serves at once, or the run alone at that moment. Each road
// (an installation, an update, an addition and a removal by the package
// manager, an uninstallation) is first run once through to count its
// server's steps below the target and name each; the rows then kill after
// every k-th step of it, after each step that renames the data file (the
// run's commit) and the one that follows, the server alone after it made
// a folder for what a step keeps aside and after its first move into it,
// and, each way, after the rename of the tool's rewritten Info.plist and,
// in an update, once the new version's first file is made and once it is
// written. With VANTLE_KILL_SWEEP_EVERY_STEP set ("1", or the roads by
// name: update,remove,uninstall) the rows kill the run alone and the run
// with its server after every step of those roads. After each kill the next
// elevated start (the tool, cancelled on its first page, or the installer
// again where no tool is left) must find record, data and files in
// agreement, all of one version, and nothing kept aside, no journal and no
// passing name left behind. The unprivileged test user runs the
// installer and the tool, which start their server through "sudo -n"; a
// library that sudo preloads into the server kills at the step given.

#include "../server/testsupport.h"
#include "endtoendfixture.h"

#include <QtTest>

#include <sys/stat.h>

namespace {

using Package = EndToEndFixture::Package;

Package app(const QString &version)
{
    Package package;
    package.name = QStringLiteral("sample.app");
    package.version = version;
    package.isDefault = true;
    package.files = {{QStringLiteral("bin/sample"), "#!/bin/sh\necho sample " + version.toUtf8() + "\n"},
                     {QStringLiteral("share/doc/guide.txt"), "Guide " + version.toUtf8() + "\n"}};
    // A file only the first version has, and one only the second.
    package.files.append(version == QLatin1String("1.0")
                             ? qMakePair(QStringLiteral("share/doc/old.txt"), QByteArray("old\n"))
                             : qMakePair(QStringLiteral("share/doc/new.txt"), QByteArray("new\n")));
    package.executables = QStringList{QStringLiteral("bin/sample")};
    return package;
}

Package extras()
{
    Package package;
    package.name = QStringLiteral("sample.extras");
    package.version = QStringLiteral("1.0");
    package.files = {{QStringLiteral("share/extras/theme.txt"), "dark\n"},
                     {QStringLiteral("share/extras/more/colours.txt"), "blue\n"}};
    return package;
}

// How a row ends its run at the step: the server, the server and the run,
// or the run alone.
enum class Kill { Server, Both, Run };

const char *killName(Kill kill)
{
    switch (kill) {
    case Kill::Server:
        return "server";
    case Kill::Both:
        return "server and run";
    case Kill::Run:
        return "run";
    }
    return "";
}

// The names a run keeps aside, journals and passing names: none may be left
// once the next start has carried out what a killed run left.
bool isLeftOver(const QString &path)
{
    static const QRegularExpression leftOver(
        QStringLiteral("\\.tmpUpdate|\\.tmpUndo\\.|\\.journal$|\\.before-|\\.part$|\\.new$"));
    return leftOver.match(path).hasMatch();
}

} // namespace

class tst_ElevatedKillSweep : public QObject
{
    Q_OBJECT

    // One road: where its target starts from and the run that goes it.
    struct Road
    {
        // The pristine folder the target is copied from; empty: none.
        QString pristine;
        // Whether the installer runs (else the tool).
        bool installer = false;
        QByteArray script;
        // Its server's steps below the target, one path a step, counted by
        // a run that nobody killed.
        QStringList steps;
        // The kind of each step (rename, unlink, close, open, link, mkdir).
        QStringList kinds;
    };

private:
    EndToEndFixture m_fixture;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
    QString m_rule;
    QString m_installer;
    QMap<QString, Road> m_roads;
    int m_case = 0;

    QString place(const QString &road) const { return m_fixture.path(QStringLiteral("place-") + road); }
    QString target(const QString &road) const { return place(road) + QStringLiteral("/Sample"); }

    EndToEndFixture::Outcome runAsUser(const QString &program, const QStringList &arguments, const QByteArray &script,
                                       const QMap<QString, QString> &variables = {})
    {
        return m_fixture.runAsUser(m_uid, m_gid, program, arguments, script, variables);
    }

    EndToEndFixture::Outcome runRoad(const QString &name, const QMap<QString, QString> &variables = {})
    {
        const Road &road = m_roads[name];
        if (road.installer) {
            return runAsUser(m_installer, {QStringLiteral("TargetDir=") + target(name)}, road.script, variables);
        }
        return runAsUser(EndToEndFixture::toolExecutable(target(name)), {}, road.script, variables);
    }

    // The variables that have the server count its steps below the target
    // of road and end at step (none with 0), as kill says.
    QMap<QString, QString> killing(const QString &road, int step, Kill kill, const QString &stepLog = QString())
    {
        ++m_case;
        QMap<QString, QString> variables{
            {QStringLiteral("LD_PRELOAD"), QString::fromLocal8Bit(KILL_AFTER_RENAME)},
            {QStringLiteral("KILL_ONLY_AS_ROOT"), QStringLiteral("1")},
            {QStringLiteral("KILL_AFTER_STEP_IN"), QStringLiteral("/place-%1/Sample/*").arg(road)},
            {QStringLiteral("KILL_AT_STEP"), QString::number(step)},
            {QStringLiteral("KILL_ONCE_MARK"), m_fixture.path(QStringLiteral("marks/%1").arg(m_case))}};
        if (!stepLog.isEmpty()) {
            variables.insert(QStringLiteral("KILL_STEP_LOG"), stepLog);
        }
        if (kill != Kill::Server) {
            variables.insert(QStringLiteral("KILL_ALSO_PID_FILE"), m_fixture.path(QStringLiteral("marks/run-%1.pid").arg(m_case)));
        }
        if (kill == Kill::Run) {
            variables.insert(QStringLiteral("KILL_RUN_ONLY"), QStringLiteral("1"));
        }
        return variables;
    }

    bool killed() const { return QFileInfo::exists(m_fixture.path(QStringLiteral("marks/%1").arg(m_case))); }

    // The target of road as its pristine copy holds it, or none.
    bool restore(const QString &name)
    {
        const Road &road = m_roads[name];
        if (QFileInfo::exists(target(name)) && !QDir(target(name)).removeRecursively()) {
            return false;
        }
        return road.pristine.isEmpty()
               || QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), road.pristine, target(name)}) == 0;
    }

    // Installs into a new folder of root's the default components and, with
    // withExtras, sample.extras, and keeps what it made as the pristine copy
    // name.
    bool makePristine(const QString &name, bool withExtras, QString *error)
    {
        const QString folder = m_fixture.path(QStringLiteral("pristine-") + name);
        const QString made = folder + QStringLiteral("/Sample");
        if (!QDir().mkpath(folder) || ::chmod(QFile::encodeName(folder).constData(), 0755) != 0) {
            *error = QStringLiteral("cannot make ") + folder;
            return false;
        }
        QMap<QString, QByteArray> pages;
        if (withExtras) {
            pages.insert(QStringLiteral("ComponentSelectionPage"),
                         "gui.currentPageWidget().selectComponent(\"sample.extras\");\n"
                         "    gui.clickButton(buttons.NextButton);");
        }
        // Made by the user's elevated installer in place: the tool's rule
        // names its place, and the copy keeps owners and modes.
        QDir(place(name)).removeRecursively();
        if (!QDir().mkpath(place(name)) || ::chmod(QFile::encodeName(place(name)).constData(), 0755) != 0) {
            *error = QStringLiteral("cannot make ") + place(name);
            return false;
        }
        const EndToEndFixture::Outcome installed =
            runAsUser(m_installer, {QStringLiteral("TargetDir=") + target(name)},
                      EndToEndFixture::controlScript(pages));
        if (installed.exitCode != 0) {
            *error = QString::fromUtf8(installed.report());
            return false;
        }
        if (QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), target(name), made}) != 0) {
            *error = QStringLiteral("cannot copy ") + target(name);
            return false;
        }
        m_roads[name].pristine = made;
        return true;
    }

    // Root's sockets in the user's temporary folder.
    QStringList rootsSockets() const
    {
        QStringList found;
        QDirIterator it(m_fixture.path(QStringLiteral("tmp")),
                        QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            struct stat status;
            if (::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISSOCK(status.st_mode) &&
                status.st_uid == 0) {
                found.append(path);
            }
        }
        return found;
    }

    // Record, data and files of the installation in folder agree: the
    // record and the data file name the same components in the same
    // versions, each named one's files are there as that version has them,
    // and no file of a component they do not name is; nothing kept aside,
    // no journal or passing name is left.
    static void verifyAgreement(const QString &folder, const QByteArray &report)
    {
        const QMap<QString, QString> recorded = EndToEndFixture::recorded(folder);
        QString error;
        const QMap<QString, QString> stored = QFileInfo::exists(folder + QStringLiteral("/Tool.dat"))
                                                  ? EndToEndFixture::storedComponents(folder + QStringLiteral("/Tool.dat"), &error)
                                                  : QMap<QString, QString>();
        QVERIFY2(error.isEmpty(), qPrintable(error + QLatin1Char('\n') + QString::fromUtf8(report)));
        QVERIFY2(recorded == stored,
                 qPrintable(QStringLiteral("record %1, data file %2\n")
                                .arg(QStringList(recorded.keys()).join(QLatin1Char(' ')),
                                     QStringList(stored.keys()).join(QLatin1Char(' ')))
                            + QString::fromUtf8(report)));
        if (!recorded.isEmpty()) {
            QVERIFY2(QFileInfo(EndToEndFixture::toolExecutable(folder)).isExecutable(), report.constData());
        }
        const QList<Package> known{app(QStringLiteral("1.0")), app(QStringLiteral("2.0")), extras()};
        for (const Package &package : known) {
            const bool installed = recorded.value(package.name) == package.version;
            for (const auto &file : package.files) {
                const QString path = folder + QLatin1Char('/') + file.first;
                if (installed) {
                    QVERIFY2(ToolFixture::readFile(path) == file.second,
                             qPrintable(path + QStringLiteral(" is not as ") + package.name + QLatin1Char(' ')
                                        + package.version + QStringLiteral(" has it\n") + QString::fromUtf8(report)));
                } else if (!recorded.contains(package.name)) {
                    QVERIFY2(!QFileInfo::exists(path),
                             qPrintable(path + QStringLiteral(" is there, of ") + package.name
                                        + QStringLiteral(", which the record does not name\n")
                                        + QString::fromUtf8(report)));
                }
            }
        }
        const QStringList entries = EndToEndFixture::snapshot(folder).keys();
        QStringList left;
        std::copy_if(entries.cbegin(), entries.cend(), std::back_inserter(left), isLeftOver);
        QVERIFY2(left.isEmpty(), qPrintable(QStringLiteral("left: ") + left.join(QLatin1Char(' ')) + QLatin1Char('\n')
                                            + QString::fromUtf8(report)));
    }

    // The warnings and boxes of a run, for the log of a row.
    static QByteArray telling(const EndToEndFixture::Outcome &outcome)
    {
        QByteArray lines = "exit code " + QByteArray::number(outcome.exitCode) + '\n';
        for (const QByteArray &line : (outcome.out + '\n' + outcome.err).split('\n')) {
            if (line.contains("message box") || line.contains("] Warning:") || line.contains("] Critical:")) {
                lines += line + '\n';
            }
        }
        return lines;
    }

private slots:
    void initTestCase()
    {
        if (!TestSupport::canElevateAsUser()) {
            QSKIP("Needs root, sudo and setpriv to run as an unprivileged user.");
        }
        QVERIFY(TestSupport::ensureTestUser(&m_uid, &m_gid));
        QString error;
        QVERIFY2(m_fixture.startForUser(m_uid, m_gid, &error), qPrintable(error));
        // The run names itself there (KILL_ALSO_PID_FILE), as the user.
        QVERIFY(QDir().mkpath(m_fixture.path(QStringLiteral("marks"))));
        QVERIFY(::chown(QFile::encodeName(m_fixture.path(QStringLiteral("marks"))).constData(), m_uid, m_gid) == 0);
        QVERIFY2(m_fixture.publish(app(QStringLiteral("1.0")), &error), qPrintable(error));
        QVERIFY2(m_fixture.publish(extras(), &error), qPrintable(error));
        Package notes;
        notes.name = QStringLiteral("Notes");
        notes.version = QStringLiteral("1.0");
        notes.files = {{QStringLiteral("share/notes.txt"), "Notes\n"}};
        m_installer = m_fixture.makeInstaller(QStringLiteral("installer"), m_fixture.config(), {notes}, &error);
        QVERIFY2(!m_installer.isEmpty(), qPrintable(error));

        // The user may start the server of the installer and of every tool
        // installed in a place of the test's, and hand it the library's
        // variables; the library comes from a file of root's (see
        // tst_elevatedremains).
        const QString serverEnvironment = m_fixture.path(QStringLiteral("server.env"));
        QVERIFY(ToolFixture::writeFile(serverEnvironment, "LD_PRELOAD=" + QByteArray(KILL_AFTER_RENAME) + "\n"));
        QVERIFY(::chmod(QFile::encodeName(serverEnvironment).constData(), 0644) == 0);
        m_rule = QStringLiteral("/etc/sudoers.d/vantle-killsweep-%1").arg(QCoreApplication::applicationPid());
        const QByteArray user = TestSupport::testUserName().toUtf8();
        const QByteArray rule =
            "Defaults:" + user + " env_keep += \"KILL_AFTER_STEP_IN KILL_AT_STEP KILL_ONLY_AS_ROOT "
            "KILL_ALSO_PID_FILE KILL_RUN_ONLY KILL_ONCE_MARK KILL_STEP_LOG\"\n"
            "Defaults:" + user + " env_file=" + QFile::encodeName(serverEnvironment) + "\n" + user
            + " ALL=(root) NOPASSWD: " + QFile::encodeName(m_installer) + " --startserver *, "
            + QFile::encodeName(m_fixture.path(QStringLiteral("place-*/Sample/Tool.app/Contents/MacOS/Tool")))
            + " --startserver *\n";
        QFile file(m_rule);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(rule) == rule.size());
        file.close();
        QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::ReadGroup));
        QCOMPARE(QProcess::execute(QStringLiteral("visudo"),
                                   {QStringLiteral("-c"), QStringLiteral("-q"), QStringLiteral("-f"), m_rule}),
                 0);

        const auto toolPage = [](const QByteArray &button, const QByteArray &selection = QByteArray()) {
            QMap<QString, QByteArray> pages{
                {QStringLiteral("IntroductionPage"),
                 "gui.findChild(gui.currentPageWidget(), \"" + button + "\").checked = true;\n"
                 "    gui.clickButton(buttons.NextButton);"}};
            if (!selection.isEmpty()) {
                pages.insert(QStringLiteral("ComponentSelectionPage"),
                             selection + "\n    gui.clickButton(buttons.NextButton);");
            }
            return EndToEndFixture::controlScript(pages);
        };
        m_roads[QStringLiteral("install")].installer = true;
        m_roads[QStringLiteral("install")].script = EndToEndFixture::controlScript({});
        m_roads[QStringLiteral("update")].script = toolPage("UpdaterRadioButton");
        m_roads[QStringLiteral("add")].script =
            toolPage("PackageManagerRadioButton", "gui.currentPageWidget().selectComponent(\"sample.extras\");");
        m_roads[QStringLiteral("remove")].script =
            toolPage("PackageManagerRadioButton", "gui.currentPageWidget().deselectComponent(\"sample.extras\");");
        m_roads[QStringLiteral("uninstall")].script = toolPage("UninstallerRadioButton");
        for (const QString &road : {QStringLiteral("update"), QStringLiteral("add")}) {
            QVERIFY2(makePristine(road, false, &error), qPrintable(error));
        }
        for (const QString &road : {QStringLiteral("remove"), QStringLiteral("uninstall")}) {
            QVERIFY2(makePristine(road, true, &error), qPrintable(error));
        }
        QVERIFY(QDir().mkpath(place(QStringLiteral("install"))));
        QVERIFY(::chmod(QFile::encodeName(place(QStringLiteral("install"))).constData(), 0755) == 0);
        // What the update road updates to; the installation installs it too.
        QVERIFY2(m_fixture.publish(app(QStringLiteral("2.0")), &error), qPrintable(error));

        // Each road once through, its server's steps counted.
        for (auto it = m_roads.begin(); it != m_roads.end(); ++it) {
            QVERIFY(restore(it.key()));
            const QString log = m_fixture.path(QStringLiteral("steps-") + it.key());
            const EndToEndFixture::Outcome outcome = runRoad(it.key(), killing(it.key(), 0, Kill::Server, log));
            QVERIFY2(outcome.exitCode == 0, outcome.report().constData());
            for (const QByteArray &line : ToolFixture::readFile(log).split('\n')) {
                const int blank = line.indexOf(' ');
                const int second = line.indexOf(' ', blank + 1);
                if (blank > 0 && second > blank) {
                    it->kinds.append(QString::fromUtf8(line.mid(blank + 1, second - blank - 1)));
                    it->steps.append(QString::fromUtf8(line.mid(second + 1)));
                }
            }
            qInfo().noquote() << it.key() << "has" << it->steps.size() << "server steps below its target";
            QVERIFY(!it->steps.isEmpty());
        }
    }

    void cleanupTestCase()
    {
        if (!m_rule.isEmpty()) {
            QFile::remove(m_rule);
        }
    }

    void killedRunEndsInOneVersion_data()
    {
        QTest::addColumn<QString>("road");
        QTest::addColumn<int>("step");
        QTest::addColumn<int>("how");
        // A road's steps are sampled, to keep the sweep within a couple of
        // minutes: two spread over it (every k-th step, k half the road),
        // the first step at a kept-aside name, each of the run's commits
        // (a rename of the new data file to its name) and the step after
        // it, and its last step; the ways of killing take turns along the
        // road.
        const int spreadRows = 2;
        QStringList everyStep = qEnvironmentVariable("VANTLE_KILL_SWEEP_EVERY_STEP").split(QLatin1Char(','), Qt::SkipEmptyParts);
        if (everyStep == QStringList{QStringLiteral("1")}) {
            everyStep = QStringList{QStringLiteral("update"), QStringLiteral("remove"), QStringLiteral("uninstall")};
        }
        for (auto it = m_roads.cbegin(); it != m_roads.cend(); ++it) {
            const QStringList &steps = it->steps;
            const bool uninstall = it.key() == QLatin1String("uninstall");
            QList<int> commits;
            for (int i = 0; i < steps.size(); ++i) {
                if (it->kinds.at(i) == QLatin1String("rename") &&
                    steps.at(i).endsWith(QLatin1String("/Sample/Tool.dat"))) {
                    commits.append(i + 1);
                }
            }
            const int every = qMax(1, int(steps.size()) / spreadRows);
            QSet<int> chosen;
            for (int step = 1; step <= steps.size(); step += every) {
                chosen.insert(step);
            }
            chosen.insert(int(steps.size()));
            const auto kept = std::find_if(steps.cbegin(), steps.cend(), [](const QString &path) {
                return path.contains(QLatin1String(".tmpUpdate")) || path.contains(QLatin1String(".tmpUndo."));
            });
            if (kept != steps.cend()) {
                chosen.insert(int(kept - steps.cbegin()) + 1);
            }
            for (int commit : qAsConst(commits)) {
                chosen.insert(commit);
                chosen.insert(qMin(commit + 1, int(steps.size())));
            }
            // Rows of one way of killing: before an uninstallation's
            // commit its server alone, after the last removal of a
            // component's file and as the new data file is written; and the
            // run alone as it goes on after the tool's Info.plist was
            // rewritten in place of its copy (at the next folder it makes).
            QMap<int, Kill> fixed;
            if (uninstall && !commits.isEmpty()) {
                for (int i = 0; i + 1 < commits.first(); ++i) {
                    if (steps.at(i).endsWith(QLatin1String("/Sample/Tool.dat.new"))) {
                        fixed.insert(i + 1, Kill::Server);
                        break;
                    }
                    if (it->kinds.at(i) == QLatin1String("unlink") &&
                        steps.at(i + 1).contains(QLatin1String(".journal"))) {
                        fixed.insert(i + 1, Kill::Server);
                    }
                }
            }
            // And, as an uninstallation takes away the tool's files past its
            // commit, the run with its server just before the data file
            // goes, the run alone just after it, and the run with its
            // server at the step after that: whatever of the tool's is
            // left, the next start must know it for an uninstallation to
            // finish, not for files that bar the folder.
            for (int i = steps.size() - 1; uninstall && i > 0; --i) {
                if (it->kinds.at(i) == QLatin1String("unlink") && steps.at(i).endsWith(QLatin1String("/Sample/Tool.dat"))) {
                    fixed.insert(i, Kill::Both);
                    fixed.insert(i + 1, Kill::Run);
                    if (i + 2 <= steps.size()) {
                        fixed.insert(i + 2, Kill::Both);
                    }
                    break;
                }
            }
            // And the server alone right after it made a folder that holds
            // what a step keeps aside, and right after its first move into
            // one, before it could say so: the run goes on with a new
            // server, which must take both for done.
            for (int i = 0; i < steps.size(); ++i) {
                const bool holder = steps.at(i).contains(QLatin1String("/.tmpUndo."));
                if (holder && it->kinds.at(i) == QLatin1String("mkdir")) {
                    fixed.insert(i + 1, Kill::Server);
                    const int moved = int(it->kinds.indexOf(QStringLiteral("rename"), i + 1));
                    if (moved > 0 && steps.at(moved).startsWith(steps.at(i) + QLatin1Char('/'))) {
                        fixed.insert(moved + 1, Kill::Server);
                    }
                }
            }
            // And, in an update, each way of killing once the new
            // version's first file exists, made and then written whole, long
            // before the commit: the server alone leaves the run to roll
            // back with a new one, which must tell the new file from the old
            // one it kept aside.
            QList<QPair<int, Kill>> rows;
            for (int i = 0; it.key() == QLatin1String("update") && i < steps.size(); ++i) {
                const QString &path = steps.at(i);
                // Made at its name, or made whole without one and named.
                const bool creates = it->kinds.at(i) == QLatin1String("open") || it->kinds.at(i) == QLatin1String("link");
                if (!creates || path.contains(QLatin1String("/Sample/Tool"))
                    || path.contains(QLatin1String("/Sample/components.xml"))
                    || path.contains(QLatin1String("/Sample/InstallationLog"))) {
                    continue;
                }
                const int closed = int(steps.indexOf(path, i + 1));
                for (int made : {i + 1, closed + 1}) {
                    if (made > 0) {
                        for (Kill kill : {Kill::Server, Kill::Both, Kill::Run}) {
                            rows.append(qMakePair(made, kill));
                        }
                    }
                }
                break;
            }
            // And each way of killing right after the rewritten Info.plist
            // took the place of its copy, before the run names it anywhere
            // but in the record it made ahead of the rename.
            for (int i = 0; i < steps.size(); ++i) {
                if (!uninstall && it->kinds.at(i) == QLatin1String("rename") &&
                    steps.at(i).endsWith(QLatin1String("/Tool.app/Contents/Info.plist"))) {
                    const int made = int(it->kinds.indexOf(QStringLiteral("mkdir"), i + 1));
                    if (made > 0) {
                        fixed.insert(made + 1, Kill::Run);
                    }
                    for (Kill kill : {Kill::Server, Kill::Both, Kill::Run}) {
                        rows.append(qMakePair(i + 1, kill));
                    }
                }
            }
            // With VANTLE_KILL_SWEEP_EVERY_STEP set, an update, a removal
            // and an uninstallation (or those of them it names, separated by
            // commas) are killed after every step, the run alone and the run
            // with its server: too long a sweep for every run of the suite.
            if (everyStep.contains(it.key())) {
                for (int step = 1; step <= steps.size(); ++step) {
                    for (Kill kill : {Kill::Both, Kill::Run}) {
                        if (!rows.contains(qMakePair(step, kill))) {
                            rows.append(qMakePair(step, kill));
                        }
                    }
                }
            }
            QList<int> ordered = chosen.values() + fixed.keys();
            std::sort(ordered.begin(), ordered.end());
            ordered.erase(std::unique(ordered.begin(), ordered.end()), ordered.end());
            int turn = 0;
            for (int step : qAsConst(ordered)) {
                const Kill kill = fixed.contains(step) ? fixed.value(step) : Kill(turn++ % 3);
                if (!rows.contains(qMakePair(step, kill))) {
                    rows.append(qMakePair(step, kill));
                }
            }
            std::stable_sort(rows.begin(), rows.end(),
                             [](const QPair<int, Kill> &a, const QPair<int, Kill> &b) { return a.first < b.first; });
            for (const auto &row : qAsConst(rows)) {
                const int step = row.first;
                const QString path = steps.at(step - 1);
                QTest::addRow("%s, %s killed after step %d (%s %s)", qPrintable(it.key()), killName(row.second), step,
                              qPrintable(it->kinds.at(step - 1)),
                              qPrintable(path.mid(path.indexOf(QLatin1String("/Sample/")) + 1)))
                    << it.key() << step << int(row.second);
            }
        }
    }

    void killedRunEndsInOneVersion()
    {
        QFETCH(QString, road);
        QFETCH(int, step);
        QFETCH(int, how);
        const Kill kill = Kill(how);
        QVERIFY(restore(road));
        const QStringList socketsBefore = rootsSockets();

        const EndToEndFixture::Outcome run = runRoad(road, killing(road, step, kill));
        qInfo().noquote() << "killed run:\n" << telling(run) << "left:"
                          << QStringList(EndToEndFixture::snapshot(target(road)).keys()).join(QLatin1Char(' '));
        if (!killed()) {
            // Whole, line by line: a failure's message is cut short, and
            // what the server printed before it went comes last.
            for (const QByteArray &line : run.report().split('\n')) {
                qInfo().noquote() << line;
            }
        }
        QVERIFY2(killed(), ("not killed: " + run.report()).constData());
        if (kill == Kill::Server) {
            // It goes on with a new server, to its end.
            QVERIFY2(run.exitCode == 0 || run.exitCode == 1, run.report().constData());
        } else {
            QVERIFY2(!run.err.startsWith("did not finish"), run.report().constData());
        }

        // The next elevated start: the tool where one is left, else the
        // installer, which finishes what is left and installs.
        const QString folder = target(road);
        const QString tool = EndToEndFixture::toolExecutable(folder);
        EndToEndFixture::Outcome next;
        const auto told = qScopeGuard([&next, this, &road] {
            qInfo().noquote() << "next start:\n" << telling(next) << "left:"
                              << QStringList(EndToEndFixture::snapshot(target(road)).keys()).join(QLatin1Char(' '));
        });
        if (QFileInfo::exists(tool)) {
            next = runAsUser(tool, {QStringLiteral("--updater")},
                             EndToEndFixture::controlScript(
                                 {{QStringLiteral("IntroductionPage"), "gui.clickButton(buttons.CancelButton);"}},
                                 {{QStringLiteral("cancelInstallation"), QStringLiteral("Yes")}}));
            QVERIFY2(next.exitCode == 3, (run.report() + "\n=== next start\n" + next.report()).constData());
        } else if (road != QLatin1String("uninstall") || QFileInfo::exists(folder)) {
            next = runAsUser(m_installer, {QStringLiteral("TargetDir=") + folder}, EndToEndFixture::controlScript({}));
            // Past its commit the killed run is finished, and the installer
            // then declines to install over what it finished.
            const bool finished = next.exitCode == 1 && (next.out + next.err).contains("contains an installation") &&
                                  QFileInfo(tool).isExecutable();
            QVERIFY2(next.exitCode == 0 || finished,
                     (run.report() + "\n=== next start\n" + next.report()).constData());
        }
        const QByteArray report = run.report() + "\n=== next start\n" + next.report();
        QVERIFY2(next.complaint().isEmpty(), next.report().constData());
        verifyAgreement(folder, report);
        // A server killed with its run at once has nobody left to remove its
        // socket, root's, in the run's temporary folder: the README says so,
        // and it is not looked at here.
        if (QTest::currentTestFailed() || kill == Kill::Both) {
            return;
        }
        QStringList socketsLeft = rootsSockets();
        for (const QString &socket : socketsBefore) {
            socketsLeft.removeAll(socket);
        }
        QVERIFY2(socketsLeft.isEmpty(), qPrintable(QStringLiteral("root's sockets left: ") +
                                                   socketsLeft.join(QLatin1Char(' ')) + QLatin1Char('\n') +
                                                   QString::fromUtf8(report)));
    }

    void killedAfterALargeFileIsWholeKnowsIt_data()
    {
        QTest::addColumn<bool>("replaced");
        QTest::addColumn<bool>("justMade");
        QTest::newRow("left as the run wrote it") << false << false;
        QTest::newRow("another file put in its place") << true << false;
        QTest::newRow("killed once it exists, left as made") << false << true;
        QTest::newRow("killed once it exists, another file put in its place") << true << true;
    }

    // An elevated installation writes a file too large for a batch through
    // its server's file engine, and the run and its server are killed at the
    // server's next step below the target after that file is closed (not on
    // the journal: the small files of the same archive, made after it),
    // long before the archive is whole. The next start removes that file
    // as the run left it, and leaves a file put in its place by another,
    // named: the journal knew the file from the moment it was made. With
    // justMade, the kill comes at the step that gives the file its name,
    // empty, before a byte of it is written.
    void killedAfterALargeFileIsWholeKnowsIt()
    {
        QFETCH(bool, replaced);
        QFETCH(bool, justMade);
        const QString road = QStringLiteral("large");
        // Past the size of a batch's file, and more than a single write.
        QByteArray payload;
        for (int i = 0; payload.size() < 600 * 1024; ++i) {
            payload += "line " + QByteArray::number(i) + " of the payload\n";
        }
        Package large;
        large.name = QStringLiteral("sample.large");
        large.version = QStringLiteral("1.0");
        large.files = {{QStringLiteral("share/large/payload.bin"), payload},
                       {QStringLiteral("share/large/after.txt"), "after\n"},
                       {QStringLiteral("share/large/notes.txt"), "notes\n"}};
        QString error;
        QVERIFY2(m_fixture.publish(large, &error), qPrintable(error));
        const QByteArray script = EndToEndFixture::controlScript(
            {{QStringLiteral("ComponentSelectionPage"),
              "gui.currentPageWidget().selectComponent(\"sample.large\");\n    gui.clickButton(buttons.NextButton);"}});
        QDir(place(road)).removeRecursively();
        QVERIFY(QDir().mkpath(place(road)));
        QVERIFY(::chmod(QFile::encodeName(place(road)).constData(), 0755) == 0);
        const QString folder = target(road);
        const QString file = folder + QStringLiteral("/share/large/payload.bin");

        // Once through, its server's steps counted.
        const QString log = m_fixture.path(QStringLiteral("steps-large-%1").arg(m_case + 1));
        const EndToEndFixture::Outcome counted =
            runAsUser(m_installer, {QStringLiteral("TargetDir=") + folder}, script, killing(road, 0, Kill::Server, log));
        QVERIFY2(counted.exitCode == 0, counted.report().constData());
        QCOMPARE(ToolFixture::readFile(file), payload);
        const QList<QByteArray> lines = ToolFixture::readFile(log).split('\n');
        int closed = -1;
        int step = 0;
        for (const QByteArray &line : lines) {
            const QList<QByteArray> parts = line.split(' ');
            if (parts.size() < 3) {
                continue;
            }
            const QByteArray path = line.mid(parts.at(0).size() + parts.at(1).size() + 2);
            if (justMade && (parts.at(1) == "open" || parts.at(1) == "link") && path == QFile::encodeName(file)) {
                closed = parts.at(0).toInt() - 1;
                step = parts.at(0).toInt();
                break;
            }
            if (closed < 0 && parts.at(1) == "close" && path == QFile::encodeName(file)) {
                closed = parts.at(0).toInt();
            } else if (closed > 0 && !path.endsWith(".journal") && path != QFile::encodeName(file)) {
                step = parts.at(0).toInt();
                break;
            }
        }
        QVERIFY2(closed > 0 && step > closed, ToolFixture::readFile(log).constData());
        QVERIFY(QDir(folder).removeRecursively());

        const EndToEndFixture::Outcome run =
            runAsUser(m_installer, {QStringLiteral("TargetDir=") + folder}, script, killing(road, step, Kill::Both));
        QVERIFY2(killed(), ("not killed: " + run.report()).constData());
        QVERIFY2(ToolFixture::readFile(file) == (justMade ? QByteArray() : payload) && QFileInfo::exists(file),
                 run.report().constData());
        const QByteArray another = "another's\n";
        if (replaced) {
            QVERIFY(ToolFixture::putInPlace(file, another));
        }

        // The next start, cancelled as soon as its installation starts.
        const EndToEndFixture::Outcome next = runAsUser(
            m_installer, {QStringLiteral("TargetDir=") + folder},
            EndToEndFixture::controlScript({{QStringLiteral("PerformInstallationPage"),
                                             "installer.installationStarted.connect(function() {\n"
                                             "        gui.clickButton(buttons.CancelButton);\n    });"}},
                                           {{QStringLiteral("OverwriteTargetDirectory"), QStringLiteral("Yes")},
                                            {QStringLiteral("cancelInstallation"), QStringLiteral("Yes")}}));
        const QByteArray report = run.report() + "\n=== next start\n" + next.report();
        QVERIFY2(next.exitCode == 3, report.constData());
        if (replaced) {
            QVERIFY2(ToolFixture::readFile(file) == another, report.constData());
            QVERIFY2(next.err.contains(QFile::encodeName(file)), report.constData());
        } else {
            QVERIFY2(!QFileInfo::exists(file), report.constData());
        }
    }
};

QTEST_GUILESS_MAIN(tst_ElevatedKillSweep)
#include "tst_elevatedkillsweep.moc"
