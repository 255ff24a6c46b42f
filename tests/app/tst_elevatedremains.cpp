// Elevated runs into a folder of root's whose privileged server is killed at
// one moment of its own (a library that sudo preloads into the server for the
// test user ends it right after one of its file-system steps), alone or together with the run it serves. The next start with the
// rights finds a folder it can act on: a lock file nobody holds does not keep
// it out, a run whose data file took its place is finished, not undone, and
// what a killed uninstallation left is finished before the installer judges
// the folder. The unprivileged test user runs the installer and the tool,
// which start their server through "sudo -n".

#include "../server/testsupport.h"
#include "endtoendfixture.h"

#include <QtTest>

#include <sys/file.h>
#include <sys/stat.h>

namespace {

using Package = EndToEndFixture::Package;

Package app()
{
    Package package;
    package.name = QStringLiteral("sample.app");
    package.version = QStringLiteral("1.0");
    package.isDefault = true;
    package.files = {{QStringLiteral("bin/sample"), "#!/bin/sh\necho sample\n"},
                     {QStringLiteral("share/doc/guide.txt"), "Guide\n"}};
    package.executables = QStringList{QStringLiteral("bin/sample")};
    return package;
}

// More small files than one batch of the privileged server holds: they
// reach it in two requests.
Package many()
{
    Package package;
    package.name = QStringLiteral("sample.many");
    package.version = QStringLiteral("1.0");
    for (int i = 0; i < 300; ++i) {
        package.files.append(qMakePair(QStringLiteral("share/many/f%1.txt").arg(i, 3, 10, QLatin1Char('0')),
                                       QByteArray("many ") + QByteArray::number(i) + '\n'));
    }
    return package;
}

Package extras()
{
    Package package;
    package.name = QStringLiteral("sample.extras");
    package.version = QStringLiteral("1.0");
    package.files = {{QStringLiteral("share/extras/theme.txt"), "dark\n"}};
    return package;
}

} // namespace

class tst_ElevatedRemains : public QObject
{
    Q_OBJECT

private:
    EndToEndFixture m_fixture;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
    QString m_rule;
    QString m_installer;
    int m_case = 0;

    // A new folder of root's, mode 0755, and the target in it.
    QString rootTarget(const QString &name)
    {
        const QString place = m_fixture.path(QStringLiteral("place-%1-%2").arg(name).arg(++m_case));
        if (!QDir().mkpath(place) || ::chmod(QFile::encodeName(place).constData(), 0755) != 0) {
            return QString();
        }
        return place + QStringLiteral("/Sample");
    }

    // Runs program as the test user with the variables added to its
    // environment, as the fixture runs it otherwise. The library named by
    // LD_PRELOAD among them reaches its privileged server too.
    EndToEndFixture::Outcome runAsUser(const QString &program, const QStringList &arguments, const QByteArray &script,
                                       const QMap<QString, QString> &variables = {})
    {
        const EndToEndFixture::Outcome outcome =
            m_fixture.runAsUser(m_uid, m_gid, program, arguments, script, variables);
        qInfo().noquote() << "exit code" << outcome.exitCode << "\n" << outcome.report();
        return outcome;
    }

    // The variables that have the privileged server end right after the
    // step given (moment, pattern), and with killRun the run it serves at
    // the same moment.
    QMap<QString, QString> killingServer(const QString &moment, const QString &pattern, int step = 1,
                                         bool killRun = false)
    {
        QMap<QString, QString> variables{{QStringLiteral("LD_PRELOAD"), QString::fromLocal8Bit(KILL_AFTER_RENAME)},
                                         {QStringLiteral("KILL_ONLY_AS_ROOT"), QStringLiteral("1")},
                                         {moment, pattern},
                                         {QStringLiteral("KILL_AT_STEP"), QString::number(step)}};
        if (killRun) {
            variables.insert(QStringLiteral("KILL_ALSO_PID_FILE"),
                             m_fixture.path(QStringLiteral("tmp/run-%1.pid").arg(++m_case)));
        }
        return variables;
    }

    EndToEndFixture::Outcome install(const QString &target, const QMap<QString, QString> &variables = {})
    {
        return runAsUser(m_installer, {QStringLiteral("TargetDir=") + target}, EndToEndFixture::controlScript({}),
                         variables);
    }

    // The installation of app() in target is there whole, and no journal.
    static void verifyInstalled(const QString &target, const QByteArray &report)
    {
        QVERIFY2(ToolFixture::readFile(target + QStringLiteral("/bin/sample")) == "#!/bin/sh\necho sample\n",
                 report.constData());
        QCOMPARE(ToolFixture::readFile(target + QStringLiteral("/share/doc/guide.txt")), QByteArray("Guide\n"));
        QVERIFY2(EndToEndFixture::recorded(target).contains(QStringLiteral("sample.app")), report.constData());
        QVERIFY2(QFileInfo(EndToEndFixture::toolExecutable(target)).isExecutable(), report.constData());
        const QStringList journals =
            QDir(target).entryList({QStringLiteral("*.journal")}, QDir::Files | QDir::Hidden | QDir::System);
        QCOMPARE(journals, QStringList());
    }

    // A start of the tool in target that goes no further than its first page.
    EndToEndFixture::Outcome startCancelled(const QString &target)
    {
        return runAsUser(EndToEndFixture::toolExecutable(target), {QStringLiteral("--updater")},
                         EndToEndFixture::controlScript(
                             {{QStringLiteral("IntroductionPage"), "gui.clickButton(buttons.CancelButton);"}},
                             {{QStringLiteral("cancelInstallation"), QStringLiteral("Yes")}}));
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
        QVERIFY2(m_fixture.publish(app(), &error), qPrintable(error));
        QVERIFY2(m_fixture.publish(extras(), &error), qPrintable(error));
        QVERIFY2(m_fixture.publish(many(), &error), qPrintable(error));
        // The uninstallation keeps the folder: what it removes is the
        // installation's own files, the tool's among them, one by one.
        QByteArray config = m_fixture.config();
        config.replace("</Installer>", "<RemoveTargetDir>false</RemoveTargetDir></Installer>");
        // Everything installed comes from the repository; the installer
        // carries a component of its own that nobody selects.
        Package notes;
        notes.name = QStringLiteral("Notes");
        notes.version = QStringLiteral("1.0");
        notes.files = {{QStringLiteral("share/notes.txt"), "Notes\n"}};
        m_installer = m_fixture.makeInstaller(QStringLiteral("installer"), config, {notes}, &error);
        QVERIFY2(!m_installer.isEmpty(), qPrintable(error));

        // The user may start the server of the installer and of every tool
        // the tests install, and hand it the library's variables. The
        // library itself comes from a file of root's: the loader takes
        // LD_PRELOAD out of sudo's own environment before sudo could keep
        // it. Without its variables it does nothing.
        const QString serverEnvironment = m_fixture.path(QStringLiteral("server.env"));
        QVERIFY(ToolFixture::writeFile(serverEnvironment,
                                       "LD_PRELOAD=" + QByteArray(KILL_AFTER_RENAME) + "\n"));
        QVERIFY(::chmod(QFile::encodeName(serverEnvironment).constData(), 0644) == 0);
        m_rule = QStringLiteral("/etc/sudoers.d/vantle-remains-%1").arg(QCoreApplication::applicationPid());
        const QString user = TestSupport::testUserName();
        const QByteArray rule =
            "Defaults:" + user.toUtf8() + " env_keep += \"KILL_AFTER_RENAME_TO KILL_AFTER_UNLINK_OF "
            "KILL_AFTER_STEP_IN KILL_AT_STEP KILL_ONLY_AS_ROOT KILL_ALSO_PID_FILE KILL_RUN_ONLY KILL_STEP_LOG\"\n"
            "Defaults:" + user.toUtf8() + " env_file=" + QFile::encodeName(serverEnvironment) + "\n" + user.toUtf8()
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
    }

    void cleanupTestCase()
    {
        if (!m_rule.isEmpty()) {
            QFile::remove(m_rule);
        }
    }

    // The installer and its server are killed right after the server made
    // the installation's lock file, before the run wrote anything else. The
    // next elevated installer takes that lock, which nobody holds, and
    // installs.
    void installerKilledOnceItsLockIsMade()
    {
        const QString target = rootTarget(QStringLiteral("lock"));
        QVERIFY(!target.isEmpty());
        const QString lock = target + QStringLiteral("/Tool.dat.lock");
        const EndToEndFixture::Outcome killed =
            install(target, killingServer(QStringLiteral("KILL_AFTER_STEP_IN"), QStringLiteral("/Sample/Tool.dat.lock"),
                                          1, true));
        QVERIFY2(killed.exitCode == -1 && !killed.err.startsWith("did not finish"), killed.report().constData());
        QVERIFY2(QFileInfo::exists(lock), killed.report().constData());

        const EndToEndFixture::Outcome again = install(target);
        QVERIFY2(again.exitCode == 0, again.report().constData());
        QVERIFY2(again.complaint().isEmpty(), again.report().constData());
        verifyInstalled(target, again.report());
    }

    void lockNobodyHoldsIsNotInUse_data()
    {
        QTest::addColumn<bool>("held");
        QTest::newRow("root's own lock file, held by nobody") << false;
        QTest::newRow("root's own lock file, held by a process of root's") << true;
    }

    // A lock file of root's for root alone, as a run of root's own leaves
    // it, lies in a folder without an installation. Held by nobody, it does
    // not keep the elevated installer out; held by a process, it does: that
    // run goes.
    void lockNobodyHoldsIsNotInUse()
    {
        QFETCH(bool, held);
        const QString target = rootTarget(QStringLiteral("stale"));
        QVERIFY(!target.isEmpty());
        QVERIFY(QDir().mkpath(target));
        QVERIFY(::chmod(QFile::encodeName(target).constData(), 0755) == 0);
        const QByteArray lock = QFile::encodeName(target + QStringLiteral("/Tool.dat.lock"));
        const int fd = ::open(lock.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        QVERIFY(fd >= 0);
        const auto closed = qScopeGuard([fd] { ::close(fd); });
        QVERIFY(::write(fd, "1", 1) == 1);
        if (held) {
            QCOMPARE(::flock(fd, LOCK_EX | LOCK_NB), 0);
        }

        const EndToEndFixture::Outcome outcome = install(target);
        if (held) {
            QVERIFY2(outcome.exitCode == 1, outcome.report().constData());
            QVERIFY2((outcome.out + outcome.err).contains("Another run of the installation in "),
                     outcome.report().constData());
            QVERIFY(!QFileInfo::exists(EndToEndFixture::toolExecutable(target)));
        } else {
            QVERIFY2(outcome.exitCode == 0, outcome.report().constData());
            QVERIFY2(outcome.complaint().isEmpty(), outcome.report().constData());
            verifyInstalled(target, outcome.report());
        }
    }

    // A package manager run of the tool adds a component; its server is
    // killed right after it renamed the new data file into place, the run's
    // commit. The run is finished, never undone: the next start finds the
    // component installed, record and data naming the same components.
    void addKilledAfterItsCommitIsFinished()
    {
        const QString target = rootTarget(QStringLiteral("add"));
        QVERIFY(!target.isEmpty());
        const EndToEndFixture::Outcome installed = install(target);
        QVERIFY2(installed.exitCode == 0, installed.report().constData());

        const QByteArray addExtras = EndToEndFixture::controlScript(
            {{QStringLiteral("IntroductionPage"),
              "gui.findChild(gui.currentPageWidget(), \"PackageManagerRadioButton\").checked = true;\n"
              "    gui.clickButton(buttons.NextButton);"},
             {QStringLiteral("ComponentSelectionPage"),
              "gui.currentPageWidget().selectComponent(\"sample.extras\");\n"
              "    gui.clickButton(buttons.NextButton);"}});
        const EndToEndFixture::Outcome added =
            runAsUser(EndToEndFixture::toolExecutable(target), {}, addExtras,
                      killingServer(QStringLiteral("KILL_AFTER_RENAME_TO"), QStringLiteral("/Sample/Tool.dat")));
        QVERIFY2(added.exitCode == 0, added.report().constData());
        QVERIFY2(added.complaint().isEmpty(), added.report().constData());

        const EndToEndFixture::Outcome next = startCancelled(target);
        QVERIFY2(next.exitCode == 3, next.report().constData());
        QVERIFY2(next.complaint().isEmpty(), next.report().constData());
        const QMap<QString, QString> both{{QStringLiteral("sample.app"), QStringLiteral("1.0")},
                                          {QStringLiteral("sample.extras"), QStringLiteral("1.0")}};
        QCOMPARE(EndToEndFixture::recorded(target), both);
        QString error;
        QCOMPARE(EndToEndFixture::storedComponents(target + QStringLiteral("/Tool.dat"), &error), both);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(ToolFixture::readFile(target + QStringLiteral("/share/extras/theme.txt")), QByteArray("dark\n"));
        verifyInstalled(target, next.report());
    }

    void killedUninstallationIsFinishedByTheInstaller_data()
    {
        QTest::addColumn<int>("step");
        // Each step of the server below the tool's bundle in turn: the
        // bundle holds four files (the executable, Info.plist, PkgInfo and
        // the data stub), each removed by one step, and nothing else.
        for (int step = 1; step <= 4; ++step) {
            QTest::addRow("tool and server killed after step %d in the bundle", step) << step;
        }
    }

    // An elevated uninstallation is killed, the tool and its server at once,
    // right after the server's step given below the tool's bundle. The
    // elevated installer, started on the folder, finishes what the
    // uninstallation left and installs into it: the folder then holds what
    // a first installation leaves there.
    void killedUninstallationIsFinishedByTheInstaller()
    {
        QFETCH(int, step);
        const QString target = rootTarget(QStringLiteral("removal"));
        QVERIFY(!target.isEmpty());
        const EndToEndFixture::Outcome installed = install(target);
        QVERIFY2(installed.exitCode == 0, installed.report().constData());
        QStringList entries = EndToEndFixture::snapshot(target).keys();

        const QByteArray uninstall = EndToEndFixture::controlScript(
            {{QStringLiteral("IntroductionPage"),
              "gui.findChild(gui.currentPageWidget(), \"UninstallerRadioButton\").checked = true;\n"
              "    gui.clickButton(buttons.NextButton);"}});
        const EndToEndFixture::Outcome killed =
            runAsUser(EndToEndFixture::toolExecutable(target), {}, uninstall,
                      killingServer(QStringLiteral("KILL_AFTER_STEP_IN"), QStringLiteral("/Sample/Tool.app/*"), step,
                                    true));
        QVERIFY2(killed.exitCode == -1 && !killed.err.startsWith("did not finish"), killed.report().constData());
        QVERIFY2(!QFileInfo::exists(EndToEndFixture::toolExecutable(target)), killed.report().constData());
        QVERIFY2(QFileInfo::exists(target + QStringLiteral("/Tool.dat")), killed.report().constData());

        const EndToEndFixture::Outcome again = install(target);
        QVERIFY2(again.exitCode == 0, again.report().constData());
        QVERIFY2(again.complaint().isEmpty(), again.report().constData());
        verifyInstalled(target, again.report());
        QStringList now = EndToEndFixture::snapshot(target).keys();
        QCOMPARE(now, entries);
    }

    void killedAfterABatchKeepsTheUsersEdit_data()
    {
        QTest::addColumn<bool>("withServer");
        QTest::addColumn<bool>("firstFile");
        QTest::newRow("installer killed after the first batch") << false << false;
        QTest::newRow("installer and server killed after the first batch") << true << false;
        QTest::newRow("installer killed once the first file exists") << false << true;
        QTest::newRow("installer and server killed once the first file exists") << true << true;
    }

    // An installation of many small files into a folder of root's, which
    // its server makes a batch at a time, is killed right after the first
    // batch, just before the server makes the first file of the next one,
    // or (firstFile) at the step that gives the batch's first file its name,
    // long before the batch is done. Root then edits that file, the first
    // of the batch. The next installer leaves the edit as it is and keeps
    // no file of the run's as another's: each file was named in the journal
    // as the run's before it had its name.
    void killedAfterABatchKeepsTheUsersEdit()
    {
        QFETCH(bool, withServer);
        QFETCH(bool, firstFile);
        const QByteArray selectMany = EndToEndFixture::controlScript(
            {{QStringLiteral("ComponentSelectionPage"),
              "gui.currentPageWidget().selectComponent(\"sample.many\");\n"
              "    gui.clickButton(buttons.NextButton);"}});
        // The server's steps below the target, counted by a run nobody kills.
        const QString counted = rootTarget(QStringLiteral("counted"));
        QVERIFY(!counted.isEmpty());
        const QString log = m_fixture.path(QStringLiteral("tmp/steps-%1.log").arg(m_case));
        const EndToEndFixture::Outcome whole =
            runAsUser(m_installer, {QStringLiteral("TargetDir=") + counted}, selectMany,
                      {{QStringLiteral("LD_PRELOAD"), QString::fromLocal8Bit(KILL_AFTER_RENAME)},
                       {QStringLiteral("KILL_ONLY_AS_ROOT"), QStringLiteral("1")},
                       {QStringLiteral("KILL_AFTER_STEP_IN"), QStringLiteral("/Sample/*")},
                       {QStringLiteral("KILL_AT_STEP"), QStringLiteral("0")},
                       {QStringLiteral("KILL_STEP_LOG"), log}});
        QVERIFY2(whole.exitCode == 0, whole.report().constData());
        // The step that gives the first file its name (made at its name, or
        // named by linkat), or the step before the server makes the first
        // file of the second batch; and the first file.
        int made = 0;
        int before = 0;
        QString edited;
        const QList<QByteArray> lines = ToolFixture::readFile(log).split('\n');
        for (int i = 0; i < lines.size() && before == 0; ++i) {
            const QList<QByteArray> fields = lines.at(i).split(' ');
            if (fields.size() < 3 || (fields.at(1) != "open" && fields.at(1) != "link")
                || !fields.at(2).contains("/Sample/share/many/f")) {
                continue;
            }
            if (edited.isEmpty()) {
                edited = QString::fromUtf8(fields.at(2).mid(fields.at(2).indexOf("/Sample/") + 8));
                if (firstFile) {
                    before = fields.at(0).toInt();
                }
            }
            if (++made == 257) {
                before = fields.at(0).toInt() - 1;
            }
        }
        QVERIFY2(before > 0 && !edited.isEmpty(), ToolFixture::readFile(log).constData());

        const QString target = rootTarget(QStringLiteral("batch"));
        QVERIFY(!target.isEmpty());
        const EndToEndFixture::Outcome killed =
            runAsUser(m_installer, {QStringLiteral("TargetDir=") + target}, selectMany,
                      killingServer(QStringLiteral("KILL_AFTER_STEP_IN"), QStringLiteral("/Sample/*"), before,
                                    true)
                          .unite(withServer ? QMap<QString, QString>()
                                            : QMap<QString, QString>{{QStringLiteral("KILL_RUN_ONLY"),
                                                                      QStringLiteral("1")}}));
        QVERIFY2(killed.exitCode == -1 && !killed.err.startsWith("did not finish"), killed.report().constData());
        const QString path = target + QLatin1Char('/') + edited;
        // Once the first file exists, it is empty or whole.
        const QByteArray first = ToolFixture::readFile(path);
        QVERIFY2(first.startsWith("many ") || (firstFile && first.isEmpty() && QFileInfo::exists(path)),
                 killed.report().constData());
        QVERIFY(ToolFixture::appendTo(path, "root's line\n"));

        const EndToEndFixture::Outcome again =
            runAsUser(m_installer, {QStringLiteral("TargetDir=") + target}, selectMany);
        QVERIFY2(again.exitCode == 0, again.report().constData());
        // The edit stays, at its name or kept beside the new file.
        const QByteArray expected = first + "root's line\n";
        const QByteArray atName = ToolFixture::readFile(path);
        const QByteArray beside = ToolFixture::readFile(path + QStringLiteral(".user-changed"));
        QVERIFY2(atName == expected || beside == expected,
                 (atName + "|" + beside + "\n" + killed.report() + "\n=== next start\n" + again.report()).constData());
        // Only the edit is kept as another's: the run's own files, the
        // batch's others, were known as the run's and went.
        QStringList keptAsOthers = EndToEndFixture::snapshot(target).keys().filter(QStringLiteral(".user-changed"));
        keptAsOthers.removeAll(edited + QStringLiteral(".user-changed"));
        QVERIFY2(keptAsOthers.isEmpty(), qPrintable(keptAsOthers.join(QLatin1Char(' ')) + QLatin1Char('\n')
                                                    + QString::fromUtf8(killed.report() + "\n=== next start\n"
                                                                        + again.report())));
        verifyInstalled(target, again.report());
    }
};

QTEST_GUILESS_MAIN(tst_ElevatedRemains)
#include "tst_elevatedremains.moc"
