#include "testsupport.h"

#include "server/adminauthorization.h"
#include "../support/programend.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <signal.h>
#include <sys/stat.h>

using namespace Vantle;
using namespace TestSupport;

class tst_adminauthorization : public QObject
{
    Q_OBJECT

    uid_t m_uid = 0;
    gid_t m_gid = 0;
    QString m_rule;
    QString m_log;
    // The helpers' temporary folder, the test user's in one of the test's:
    // what they leave in it (Qt's runtime folder of a user without
    // XDG_RUNTIME_DIR, the sockets' folders of a killed one) goes with it.
    QTemporaryDir m_temp;
    QString m_userTemp;

    QProcessEnvironment helperEnvironment(const QString &key) const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TMPDIR"), m_userTemp);
        // No desktop session: the sudo road is the one under test.
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        environment.insert(QStringLiteral("VANTLE_HELPER_KEY"), key);
        return environment;
    }

    // Runs the helper as the test user, or with the given setpriv options.
    QByteArray runHelper(const QStringList &arguments, const QStringList &identity = QStringList(),
        const QString &key = QString(), int timeout = 60000)
    {
        QProcess helper;
        helper.setProcessEnvironment(helperEnvironment(key));
        helper.setProcessChannelMode(QProcess::MergedChannels);
        const QStringList who = identity.isEmpty()
            ? QStringList{QStringLiteral("--reuid=%1").arg(m_uid), QStringLiteral("--regid=%1").arg(m_gid),
                QStringLiteral("--clear-groups")}
            : identity;
        helper.start(QStringLiteral("setpriv"), who + QStringList(QStringLiteral(ELEVATION_HELPER)) + arguments);
        TestSupport::waitForProgram(helper, timeout, TestSupport::AtDeadline::Kill);
        return helper.readAll();
    }

    // A folder for the test user's sockets that only that user can enter.
    QString userFolder(QTemporaryDir &dir)
    {
        return makeUserFolder(dir.path(), m_uid, m_gid);
    }

    void writeRule(const QString &command)
    {
        QFile rule(m_rule);
        QVERIFY(rule.open(QIODevice::WriteOnly));
        // sudo's own log, to see what it records of the command.
        rule.write(QStringLiteral("Defaults:%1 logfile=%2\n%1 ALL=(root) NOPASSWD: %3\n")
                       .arg(testUserName(), m_log, command)
                       .toUtf8());
        rule.close();
        QVERIFY(rule.setPermissions(QFileDevice::ReadOwner | QFileDevice::ReadGroup));
        QCOMPARE(QProcess::execute(QStringLiteral("visudo"), {QStringLiteral("-c"), QStringLiteral("-q"),
                     QStringLiteral("-f"), m_rule}),
            0);
    }

    // Rules left by test processes that crashed.
    static void removeStaleRules()
    {
        const QStringList rules = QDir(QStringLiteral("/etc/sudoers.d"))
                                      .entryList({QStringLiteral("vantle-test-*")}, QDir::Files);
        for (const QString &rule : rules) {
            bool ok = false;
            const int pid = rule.mid(int(qstrlen("vantle-test-"))).toInt(&ok);
            if (ok && pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH) {
                QFile::remove(QStringLiteral("/etc/sudoers.d/") + rule);
            }
        }
    }

private slots:
    void initTestCase()
    {
        if (::geteuid() != 0) {
            QSKIP("Needs root to make an unprivileged user and a sudo rule.");
        }
        if (QStandardPaths::findExecutable(QStringLiteral("sudo")).isEmpty()
            || QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty()) {
            QSKIP("Needs sudo and setpriv.");
        }
        QVERIFY(ensureTestUser(&m_uid, &m_gid));
        QVERIFY(m_temp.isValid());
        m_userTemp = makeUserFolder(m_temp.path(), m_uid, m_gid);
        QVERIFY(!m_userTemp.isEmpty());
        removeStaleRules();
        // Files in sudoers.d whose names hold a dot are ignored by sudo.
        m_rule = QStringLiteral("/etc/sudoers.d/vantle-test-%1").arg(QCoreApplication::applicationPid());
        m_log = QDir::temp().filePath(QStringLiteral("vantle-sudo-%1.log").arg(QCoreApplication::applicationPid()));
    }

    // Runs after every test function, also after a failed one.
    void cleanup()
    {
        QFile::remove(m_rule);
        QFile::remove(m_log);
    }

    void cleanupTestCase()
    {
        cleanup();
    }

    void hasAdminRightsFollowsEffectiveUser_data()
    {
        QTest::addColumn<QString>("identity");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("root") << QStringLiteral("--reuid=0") << QByteArray("1");
        QTest::newRow("real user only") << QStringLiteral("--ruid=%1") << QByteArray("1");
        QTest::newRow("effective user") << QStringLiteral("--reuid=%1") << QByteArray("0");
    }

    void hasAdminRightsFollowsEffectiveUser()
    {
        QFETCH(QString, identity);
        QFETCH(QByteArray, expected);
        const QString option = identity.contains(QLatin1String("%1")) ? identity.arg(m_uid) : identity;
        QCOMPARE(runHelper({QStringLiteral("hasadminrights")}, {option}).trimmed(), expected);
    }

    void executeFailsWithoutRule()
    {
        const QByteArray output = runHelper({QStringLiteral("execute"), QStringLiteral("/bin/true")});
        QVERIFY2(output.contains("execute=0"), output.constData());
    }

    // A refused elevation reaches a script as an error it can catch, with
    // the text native callers get thrown, and the process goes on.
    void refusedElevationIsAScriptError()
    {
        QTemporaryDir dir;
        const QString folder = userFolder(dir);
        QVERIFY(!folder.isEmpty());
        const QByteArray output = runHelper(
            {QStringLiteral("scriptelevation"), folder + QStringLiteral("/server.sock")}, QStringList(),
            QStringLiteral("{script-test-key}"));
        // With what was tried and why it failed.
        QVERIFY2(output.contains("script=caught Error: Error while elevating access rights. The privileged server "),
                 output.constData());
        QVERIFY2(output.contains("ended\n"), output.constData());
    }

    void executeStartsServerAsRoot()
    {
        QTemporaryDir dir;
        const QString folder = userFolder(dir);
        QVERIFY(!folder.isEmpty());
        writeRule(QStringLiteral(ELEVATION_HELPER " --startserver *"));

        const QString key = QStringLiteral("{elevation-test-key}");
        const QByteArray output =
            runHelper({QStringLiteral("client"), folder + QStringLiteral("/server.sock")}, QStringList(), key);
        QVERIFY2(output.contains("active=1\n"), output.constData());
        QVERIFY2(output.contains("server-uid=0\n"), output.constData());
        QVERIFY2(output.contains("shutdown\n"), output.constData());
        QVERIFY2(!output.contains(key.toUtf8()), output.constData());
        // The key reached the server on its standard input: no command line
        // of a running process, not sudo's nor the server's, held it.
        QVERIFY2(output.contains("key-on-command-lines=0\n"), output.constData());
        QFile log(m_log);
        QVERIFY2(log.open(QIODevice::ReadOnly), qPrintable(log.errorString()));
        const QByteArray logged = log.readAll();
        // sudo folds its lines, so the parts are looked for one by one.
        QVERIFY2(logged.contains("--startserver") && logged.contains("PRODUCTION,"), logged.constData());
        QVERIFY2(!logged.contains(key.toUtf8()), logged.constData());

        const int start = output.indexOf("server-pid=") + int(qstrlen("server-pid="));
        const pid_t pid = output.mid(start, output.indexOf('\n', start) - start).toInt();
        QVERIFY(pid > 0);
        QTRY_VERIFY_WITH_TIMEOUT(processEnded(pid), 10000);
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/server.sock")));
    }

    // The box that offers the command shows it whole as soon as it opens,
    // wrapped inside its window and selectable, and both a copy of the box
    // and a copy of the command alone give it whole: a shortened command
    // cannot be run.
    void fallbackBoxShowsTheWholeCommand()
    {
        QTemporaryDir dir;
        const QString folder = userFolder(dir);
        QVERIFY(!folder.isEmpty());
        const QString key = QStringLiteral("{fallback-box-key}");
        // Far narrower than the command, which has three long words, and
        // as wide as QMessageBox makes a box of a long text at least.
        const QByteArray output = runHelper({QStringLiteral("fallbackbox"), folder + QStringLiteral("/server.sock"),
                                                QStringLiteral("440")},
            QStringList(), key);
        QVERIFY2(output.contains("window-active=1\n"), output.constData());
        QVERIFY2(output.contains("active=0\n"), output.constData());
        QVERIFY2(!output.contains(key.toUtf8()), output.constData());

        const auto value = [&output](const QByteArray &name) {
            const QByteArray start = '\n' + name + '=';
            const int at = output.indexOf(start);
            if (at < 0) {
                return QString();
            }
            const int from = at + start.size();
            return QString::fromUtf8(output.mid(from, output.indexOf('\n', from) - from));
        };
        // The command as the log has it whole, after the sentences.
        const QByteArray before("run the following command as root, then click OK.\\n\\n");
        const int logged = output.indexOf(before);
        QVERIFY2(logged >= 0, output.constData());
        int end = output.indexOf('\n', logged);
        if (output.at(end - 1) == '"') {
            --end;
        }
        const QString command = QString::fromUtf8(output.mid(logged + before.size(), end - logged - before.size()));
        QVERIFY2(command.contains(QStringLiteral(" --startserver 'PRODUCTION,")), qPrintable(command));

        const QString ellipsis(QChar(0x2026));
        QVERIFY2(!value("box-text").contains(ellipsis), qPrintable(value("box-text")));
        QVERIFY2(value("box-details").isEmpty(), qPrintable(value("box-details")));
        QCOMPARE(value("field-text"), command);
        QCOMPARE(value("field-selectable"), QStringLiteral("1"));
        QVERIFY2(value("field-lines").toInt() > 1, qPrintable(value("field-lines")));
        QCOMPARE(value("field-scrolls"), QStringLiteral("0"));
        QCOMPARE(value("field-copy"), command);
        QVERIFY2(value("box-width").toInt() <= value("window-width").toInt(),
            qPrintable(value("box-width") + QStringLiteral(" > ") + value("window-width")));
        QVERIFY2(value("box-copy").contains(QStringLiteral("\\n\\n") + command + QStringLiteral("\\n")),
            qPrintable(value("box-copy")));
    }

    // Any process may call itself after a polkit agent: pkexec is taken
    // only when polkit itself knows an agent for the session. Here there is
    // none (no system bus), so the fake agent of the user's and a DISPLAY
    // change nothing: pkexec, which would get the key, is never run.
    void pkexecNeedsAnAgentPolkitKnows()
    {
        QTemporaryDir dir;
        const QString folder = userFolder(dir);
        QVERIFY(!folder.isEmpty());
        const QString bin = dir.filePath(QStringLiteral("bin"));
        QVERIFY(QDir().mkdir(bin));
        QVERIFY(::chmod(QFile::encodeName(bin).constData(), 0755) == 0);
        const QString ran = folder + QStringLiteral("/pkexec-ran");
        QFile pkexec(bin + QStringLiteral("/pkexec"));
        QVERIFY(pkexec.open(QIODevice::WriteOnly));
        pkexec.write("#!/bin/sh\ncat > '" + QFile::encodeName(ran) + "'\n");
        pkexec.close();
        QVERIFY(pkexec.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
            | QFileDevice::ReadOther | QFileDevice::ExeOther | QFileDevice::ReadGroup | QFileDevice::ExeGroup));
        const QString agentProgram = bin + QStringLiteral("/polkit-gnome-authentication-agent-1");
        QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), agentProgram));
        QProcess agent;
        agent.start(QStringLiteral("setpriv"),
            {QStringLiteral("--reuid=%1").arg(m_uid), QStringLiteral("--regid=%1").arg(m_gid),
                QStringLiteral("--clear-groups"), agentProgram, QStringLiteral("120")});
        QVERIFY(agent.waitForStarted(10000));
        const auto stopAgent = qScopeGuard([&agent] {
            agent.kill();
            agent.waitForFinished(10000);
        });
        QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(QStringLiteral("/proc/%1/exe").arg(agent.processId())).symLinkTarget(),
            agentProgram, 10000);

        QProcess helper;
        QProcessEnvironment environment = helperEnvironment(QStringLiteral("{agent-test-key}"));
        environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":0"));
        environment.insert(QStringLiteral("PATH"), bin + QLatin1Char(':') + environment.value(QStringLiteral("PATH")));
        helper.setProcessEnvironment(environment);
        helper.setProcessChannelMode(QProcess::MergedChannels);
        helper.start(QStringLiteral("setpriv"),
            {QStringLiteral("--reuid=%1").arg(m_uid), QStringLiteral("--regid=%1").arg(m_gid),
                QStringLiteral("--clear-groups"), QStringLiteral(ELEVATION_HELPER), QStringLiteral("execute"),
                QStringLiteral("/bin/true")});
        QVERIFY(TestSupport::waitForProgram(helper, 60000).ended());
        const QByteArray output = helper.readAll();
        QVERIFY2(output.contains("execute=0"), output.constData());
        QFile got(ran);
        QVERIFY2(!got.exists(), got.open(QIODevice::ReadOnly) ? got.readAll().constData() : "pkexec ran");
    }

    // The installer killed while the box offers the command to start the
    // server by hand; a process of the user takes its id (set here through
    // ns_last_pid, as the finding did by forking) and holds a key of its
    // own on the descriptor the command names. The administrator runs the
    // command as shown: root runs nothing for that process and serves
    // nobody.
    void handStartedServerServesNoProcessThatTookTheId()
    {
        QTemporaryDir dir;
        const QString folder = userFolder(dir);
        QVERIFY(!folder.isEmpty());
        QProcess installer;
        installer.setProcessEnvironment(helperEnvironment(QStringLiteral("{installer-key}")));
        installer.setProcessChannelMode(QProcess::MergedChannels);
        installer.start(QStringLiteral("setpriv"),
            {QStringLiteral("--reuid=%1").arg(m_uid), QStringLiteral("--regid=%1").arg(m_gid),
                QStringLiteral("--clear-groups"), QStringLiteral(ELEVATION_HELPER), QStringLiteral("client"),
                folder + QStringLiteral("/server.sock")});
        QByteArray output;
        const QByteArray before("run the following command as root, then click OK.\\n\\n");
        const auto boxLogged = [&] {
            output += installer.readAll();
            const int at = output.indexOf(before);
            return at >= 0 && output.indexOf('\n', at) > at;
        };
        QTRY_VERIFY_WITH_TIMEOUT(boxLogged(), 20000);
        const int start = output.indexOf(before);
        int end = output.indexOf('\n', start);
        if (output.at(end - 1) == '"') {
            --end;
        }
        const QByteArray command = output.mid(start + before.size(), end - start - before.size());
        const pid_t pid = pid_t(installer.processId());
        // The descriptor that holds the key, as the command names it.
        int descriptor = -1;
        const QRegularExpression throughProc(QStringLiteral("/proc/(\\d+)/fd/(\\d+)"));
        const QRegularExpression named(QStringLiteral("PRODUCTION,[^,]+,(\\d+),\\d+,(\\d+)'"));
        for (const QRegularExpression &form : {throughProc, named}) {
            const QRegularExpressionMatch match = form.match(QString::fromLocal8Bit(command));
            if (match.hasMatch()) {
                QCOMPARE(match.captured(1).toInt(), int(pid));
                descriptor = match.captured(2).toInt();
            }
        }
        QVERIFY2(descriptor >= 0 && descriptor < 100, command.constData());

        QCOMPARE(::kill(pid, SIGKILL), 0);
        QVERIFY(TestSupport::waitForProgram(installer, 10000).ended());

        // The intruder: the test user's process with the installer's id and
        // a key of its own on that descriptor, waiting for a line before it
        // uses the server.
        int keyPipe[2];
        int goPipe[2];
        int outPipe[2];
        QVERIFY(::pipe2(keyPipe, O_CLOEXEC) == 0 && ::pipe2(goPipe, O_CLOEXEC) == 0
            && ::pipe2(outPipe, O_CLOEXEC) == 0);
        const QByteArray intruderKey("{intruder-key}\n");
        QCOMPARE(::write(keyPipe[1], intruderKey.constData(), size_t(intruderKey.size())),
            ssize_t(intruderKey.size()));
        ::close(keyPipe[1]);
        // Out of the way of the descriptors the child sets.
        const int keyEnd = ::fcntl(keyPipe[0], F_DUPFD_CLOEXEC, 100);
        const int goEnd = ::fcntl(goPipe[0], F_DUPFD_CLOEXEC, 100);
        const int outEnd = ::fcntl(outPipe[1], F_DUPFD_CLOEXEC, 100);
        ::close(keyPipe[0]);
        ::close(goPipe[0]);
        ::close(outPipe[1]);
        const QByteArray program(ELEVATION_HELPER);
        const QByteArray socketArgument = QFile::encodeName(folder + QStringLiteral("/server.sock"));
        char *const argv[] = {const_cast<char *>(program.constData()), const_cast<char *>("intruder"),
            const_cast<char *>(socketArgument.constData()), nullptr};
        QList<QByteArray> environmentList{"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "VANTLE_HELPER_KEY={intruder-key}"};
        std::vector<char *> envp;
        for (QByteArray &entry : environmentList) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);
        pid_t intruder = -1;
        for (int attempt = 0; attempt < 200 && intruder != pid; ++attempt) {
            QFile lastPid(QStringLiteral("/proc/sys/kernel/ns_last_pid"));
            QVERIFY2(lastPid.open(QIODevice::WriteOnly), qPrintable(lastPid.errorString()));
            lastPid.write(QByteArray::number(pid - 1));
            lastPid.close();
            const pid_t child = ::fork();
            if (child == 0) {
                if (::dup2(keyEnd, descriptor) < 0 || ::dup2(goEnd, 0) < 0 || ::dup2(outEnd, 1) < 0
                    || ::dup2(outEnd, 2) < 0 || ::setgroups(0, nullptr) != 0 || ::setgid(m_gid) != 0
                    || ::setuid(m_uid) != 0) {
                    ::_exit(126);
                }
                ::execve(program.constData(), argv, envp.data());
                ::_exit(127);
            }
            QVERIFY(child > 0);
            if (child != pid) {
                ::kill(child, SIGKILL);
                ::waitpid(child, nullptr, 0);
            }
            intruder = child;
        }
        ::close(keyEnd);
        ::close(goEnd);
        ::close(outEnd);
        QCOMPARE(intruder, pid);
        const auto stopIntruder = qScopeGuard([intruder, goPipe] {
            ::close(goPipe[1]);
            ::kill(intruder, SIGKILL);
            ::waitpid(intruder, nullptr, 0);
        });

        // The administrator runs the command as shown.
        QProcess byHand;
        byHand.setProcessChannelMode(QProcess::MergedChannels);
        byHand.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QString::fromLocal8Bit(command)});
        QVERIFY(byHand.waitForStarted(10000));
        const auto stopByHand = qScopeGuard([&byHand] {
            byHand.kill();
            byHand.waitForFinished(10000);
        });
        const QString socket = folder + QStringLiteral("/server.sock");
        QTRY_VERIFY_WITH_TIMEOUT(byHand.state() == QProcess::NotRunning || QFileInfo::exists(socket), 20000);

        QCOMPARE(::write(goPipe[1], "go\n", 3), ssize_t(3));
        QByteArray told;
        char buffer[4096];
        QDeadlineTimer deadline(60000);
        for (;;) {
            struct pollfd wait = {outPipe[0], POLLIN, 0};
            if (::poll(&wait, 1, int(deadline.remainingTime())) <= 0) {
                break;
            }
            const ssize_t count = ::read(outPipe[0], buffer, sizeof(buffer));
            if (count <= 0) {
                break;
            }
            told.append(buffer, int(count));
        }
        ::close(outPipe[0]);
        QVERIFY2(told.contains("uid="), told.constData());
        QVERIFY2(!told.contains("uid=0\n"), told.constData());

        QVERIFY(TestSupport::waitForProgram(byHand, 10000).ended());
        const QByteArray said = byHand.readAll();
        QVERIFY2(byHand.exitCode() != 0, said.constData());
        QVERIFY2(said.contains("is not the one the server is started for"), said.constData());
        QVERIFY(!QFileInfo::exists(socket));
    }

    void stolenKey_data()
    {
        QTest::addColumn<bool>("fromMemory");
        // The test hands the installer's key to another process of the user.
        QTest::newRow("a copy handed over") << false;
        // A tracer that left before main() kept the installer readable; a
        // third process reads the key from its memory.
        QTest::newRow("read from the installer's memory") << true;
    }

    // A process of the installing user that holds the key of the running
    // server, however it got it, has nothing run as root.
    void stolenKey()
    {
        QFETCH(bool, fromMemory);
        QTemporaryDir dir;
        const QString folder = userFolder(dir);
        QVERIFY(!folder.isEmpty());
        writeRule(QStringLiteral(ELEVATION_HELPER " --startserver *"));
        const QString socket = folder + QStringLiteral("/server.sock");
        const QString key = fromMemory ? QString() : QStringLiteral("{handed-over-key}");

        QProcess installer;
        QProcessEnvironment environment = helperEnvironment(key);
        if (fromMemory) {
            environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(KEEP_READABLE));
            environment.insert(QStringLiteral("ASAN_OPTIONS"),
                environment.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":verify_asan_link_order=0"));
        }
        installer.setProcessEnvironment(environment);
        installer.setProcessChannelMode(QProcess::MergedChannels);
        installer.start(QStringLiteral("setpriv"),
            {QStringLiteral("--reuid=%1").arg(m_uid), QStringLiteral("--regid=%1").arg(m_gid),
                QStringLiteral("--clear-groups"), QStringLiteral(ELEVATION_HELPER), QStringLiteral("hold"), socket});
        const auto stopInstaller = qScopeGuard([&installer] {
            installer.kill();
            installer.waitForFinished(10000);
        });
        QByteArray output;
        const auto active = [&] {
            output += installer.readAll();
            return output.contains("active=");
        };
        QTRY_VERIFY_WITH_TIMEOUT(active(), 60000);
        QVERIFY2(output.contains("active=1\n"), output.constData());

        QProcess intruder;
        intruder.setProcessEnvironment(helperEnvironment(key));
        intruder.setProcessChannelMode(QProcess::MergedChannels);
        const QStringList who{QStringLiteral("--reuid=%1").arg(m_uid), QStringLiteral("--regid=%1").arg(m_gid),
            QStringLiteral("--clear-groups"), QStringLiteral(ELEVATION_HELPER)};
        if (fromMemory) {
            intruder.start(QStringLiteral("setpriv"),
                who + QStringList{QStringLiteral("thief"), QString::number(installer.processId()), socket});
        } else {
            intruder.start(QStringLiteral("setpriv"), who + QStringList{QStringLiteral("intruder"), socket});
            intruder.write("go\n");
        }
        QVERIFY(TestSupport::waitForProgram(intruder, 60000).ended());
        const QByteArray told = intruder.readAll();
        if (fromMemory) {
            // The installer was readable, and the key was there to take.
            QVERIFY2(told.contains("candidates=") && !told.contains("candidates=0\n"), told.constData());
        }
        QVERIFY2(told.contains("uid="), told.constData());
        QVERIFY2(!told.contains("uid=0\n"), told.constData());

        // The installer itself is still served.
        installer.write("done\n");
        QVERIFY(TestSupport::waitForProgram(installer, 30000).ended());
        output += installer.readAll();
        QVERIFY2(output.contains("shutdown\n"), output.constData());
    }

    void pkexecWhenPolkitKnowsAnAgent_data()
    {
        QTest::addColumn<bool>("agent");
        QTest::newRow("an agent for the session") << true;
        QTest::newRow("no agent") << false;
    }

    // The question whether polkit knows an agent goes to polkit itself, on
    // the system bus (here a private one, with logind and polkit played by
    // a helper): pkexec, which gets the key, runs exactly when it does.
    void pkexecWhenPolkitKnowsAnAgent()
    {
        QFETCH(bool, agent);
        const QString dbusDaemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (dbusDaemon.isEmpty()) {
            QSKIP("Needs dbus-daemon for a bus of the test's own.");
        }
        QTemporaryDir dir;
        const QString folder = userFolder(dir);
        QVERIFY(!folder.isEmpty());
        const QString busFolder = dir.filePath(QStringLiteral("bus"));
        QVERIFY(QDir().mkdir(busFolder));
        QVERIFY(::chmod(QFile::encodeName(busFolder).constData(), 0755) == 0);
        QFile config(dir.filePath(QStringLiteral("bus.conf")));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                     " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                     "<busconfig>\n  <type>session</type>\n  <listen>unix:path="
            + QFile::encodeName(busFolder)
            + "/socket</listen>\n  <auth>EXTERNAL</auth>\n  <policy context=\"default\">\n"
              "    <allow user=\"*\"/>\n    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
              "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n  </policy>\n</busconfig>\n");
        config.close();
        QProcess daemon;
        daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        daemon.start(dbusDaemon, {QStringLiteral("--nofork"), QStringLiteral("--print-address"),
                                     QStringLiteral("--config-file=") + config.fileName()});
        const auto stopDaemon = qScopeGuard([&daemon] {
            daemon.kill();
            daemon.waitForFinished(10000);
        });
        QByteArray address;
        while (!address.contains('\n')) {
            QVERIFY2(daemon.waitForReadyRead(20000), address.constData());
            address += daemon.readAllStandardOutput();
        }
        address = address.trimmed();
        QProcess polkit;
        polkit.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        polkit.start(QStringLiteral(FAKE_POLKIT),
            {QString::fromLatin1(address), agent ? QStringLiteral("agent") : QStringLiteral("none")});
        const auto stopPolkit = qScopeGuard([&polkit] {
            polkit.closeWriteChannel();
            TestSupport::waitForProgram(polkit, 10000, TestSupport::AtDeadline::Kill);
        });
        QByteArray asked;
        while (!asked.contains("ready\n")) {
            QVERIFY2(polkit.waitForReadyRead(20000), asked.constData());
            asked += polkit.readAllStandardOutput();
        }

        const QString bin = dir.filePath(QStringLiteral("bin"));
        QVERIFY(QDir().mkdir(bin));
        QVERIFY(::chmod(QFile::encodeName(bin).constData(), 0755) == 0);
        const QString ran = folder + QStringLiteral("/pkexec-ran");
        QFile pkexec(bin + QStringLiteral("/pkexec"));
        QVERIFY(pkexec.open(QIODevice::WriteOnly));
        pkexec.write("#!/bin/sh\necho \"$@\" > '" + QFile::encodeName(ran) + "'\n");
        pkexec.close();
        QVERIFY(::chmod(QFile::encodeName(pkexec.fileName()).constData(), 0755) == 0);

        QProcess helper;
        QProcessEnvironment environment = helperEnvironment(QStringLiteral("{bus-test-key}"));
        environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), QString::fromLatin1(address));
        environment.insert(QStringLiteral("PATH"), bin + QLatin1Char(':') + environment.value(QStringLiteral("PATH")));
        helper.setProcessEnvironment(environment);
        helper.setProcessChannelMode(QProcess::MergedChannels);
        helper.start(QStringLiteral("setpriv"),
            {QStringLiteral("--reuid=%1").arg(m_uid), QStringLiteral("--regid=%1").arg(m_gid),
                QStringLiteral("--clear-groups"), QStringLiteral(ELEVATION_HELPER), QStringLiteral("execute"),
                QStringLiteral("/bin/true")});
        QVERIFY(TestSupport::waitForProgram(helper, 60000).ended());
        const QByteArray output = helper.readAll();
        const auto askedFor = [&asked, &polkit](const QByteArray &call) {
            asked += polkit.readAllStandardOutput();
            return asked.contains(call + '\n');
        };
        QTRY_VERIFY2_WITH_TIMEOUT(askedFor("GetSessionByPID") && askedFor("RegisterAuthenticationAgent"),
            (asked + output).constData(), 20000);
        if (agent) {
            QVERIFY2(output.contains("execute=1"), output.constData());
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(ran).size() > 0, 20000);
            QFile got(ran);
            QVERIFY(got.open(QIODevice::ReadOnly));
            QCOMPARE(got.readAll(), QByteArray("/bin/true\n"));
        } else {
            QVERIFY2(output.contains("execute=0"), output.constData());
            // The probe that polkit took is withdrawn again.
            QTRY_VERIFY_WITH_TIMEOUT(askedFor("UnregisterAuthenticationAgent"), 20000);
            QVERIFY(!QFileInfo::exists(ran));
        }
    }

    void installerOthersMayChangeIsNeverRunByRoot_data()
    {
        QTest::addColumn<QString>("place");
        QTest::addColumn<bool>("rootsFile");
        QTest::addColumn<mode_t>("mode");
        QTest::addColumn<bool>("rule");
        // As downloaded: the user's own file in the user's own folder.
        QTest::newRow("the user's file") << QStringLiteral("user") << false << mode_t(0755) << false;
        QTest::newRow("the user's file, a sudo rule") << QStringLiteral("user") << false << mode_t(0755) << true;
        // root's file, but the user may put another in its place.
        QTest::newRow("root's file in the user's folder")
            << QStringLiteral("user") << true << mode_t(0755) << true;
        // In root's folder, but the user's group may write the file.
        QTest::newRow("root's file the group may write")
            << QStringLiteral("root") << true << mode_t(0775) << true;
    }

    // The installer lies where another user may change it, and a sudo rule
    // even lets that user run it as root. It offers no road to root: no sudo
    // start, and a box with no command, which says where the installer must
    // be. Another process of the user then replaces the file while the box
    // is up: whatever the box offered, root runs nothing of the user's.
    void installerOthersMayChangeIsNeverRunByRoot()
    {
        QFETCH(QString, place);
        QFETCH(bool, rootsFile);
        QFETCH(mode_t, mode);
        QFETCH(bool, rule);
        QTemporaryDir dir;
        const QString folder = userFolder(dir);
        QVERIFY(!folder.isEmpty());
        QString bin = folder;
        if (place == QLatin1String("root")) {
            bin = dir.filePath(QStringLiteral("bin"));
            QVERIFY(QDir().mkdir(bin));
            QVERIFY(::chmod(QFile::encodeName(bin).constData(), 0755) == 0);
        }
        const QString installer = bin + QStringLiteral("/installer");
        QVERIFY(QFile::copy(QStringLiteral(ELEVATION_HELPER), installer));
        const QByteArray installerPath = QFile::encodeName(installer);
        QVERIFY(::chmod(installerPath.constData(), mode) == 0);
        QVERIFY(::chown(installerPath.constData(), rootsFile ? 0 : m_uid, rootsFile ? (mode & 020 ? m_gid : 0) : m_gid)
            == 0);
        if (rule) {
            writeRule(installer + QStringLiteral(" --startserver *"));
        }
        const QString marker = folder + QStringLiteral("/ran-as");

        QProcess client;
        client.setProcessEnvironment(helperEnvironment(QStringLiteral("{others-may-change-key}")));
        client.setProcessChannelMode(QProcess::MergedChannels);
        client.start(QStringLiteral("setpriv"),
            {QStringLiteral("--reuid=%1").arg(m_uid), QStringLiteral("--regid=%1").arg(m_gid),
                QStringLiteral("--clear-groups"), installer, QStringLiteral("client"),
                folder + QStringLiteral("/server.sock")});
        const auto stopClient = qScopeGuard([&client] {
            client.kill();
            client.waitForFinished(10000);
        });
        QByteArray output;
        const auto boxOrEnd = [&] {
            output += client.readAll();
            const int at = output.indexOf("message box AuthorizationError");
            return (at >= 0 && output.indexOf('\n', at) > at) || client.state() == QProcess::NotRunning;
        };
        QTRY_VERIFY_WITH_TIMEOUT(boxOrEnd(), 60000);

        // A process of the user's puts its own program at the path.
        const QByteArray program = "#!/bin/sh\nid -u > '" + QFile::encodeName(marker) + "'\n";
        QProcess replace;
        replace.setProcessChannelMode(QProcess::ForwardedChannels);
        replace.start(QStringLiteral("setpriv"),
            {QStringLiteral("--reuid=%1").arg(m_uid), QStringLiteral("--regid=%1").arg(m_gid),
                QStringLiteral("--clear-groups"), QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                place == QLatin1String("root")
                    ? QStringLiteral("cat > \"$1\"")
                    : QStringLiteral("cat > \"$1.new\" && chmod 755 \"$1.new\" && mv -f \"$1.new\" \"$1\""),
                QStringLiteral("replace"), installer});
        QVERIFY(replace.waitForStarted(10000));
        replace.write(program);
        replace.closeWriteChannel();
        QVERIFY(TestSupport::waitForProgram(replace, 10000).ended());

        // The administrator runs what the box offers, if anything.
        const QByteArray before("then click OK.\\n\\n");
        const int offered = output.indexOf(before);
        if (offered >= 0) {
            int end = output.indexOf('\n', offered);
            if (output.at(end - 1) == '"') {
                --end;
            }
            const QByteArray command = output.mid(offered + before.size(), end - offered - before.size());
            QProcess byHand;
            byHand.setProcessChannelMode(QProcess::ForwardedChannels);
            byHand.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QString::fromLocal8Bit(command)});
            QVERIFY(TestSupport::waitForProgram(byHand, 20000, TestSupport::AtDeadline::Kill).ended());
        }
        QVERIFY(TestSupport::waitForProgram(client, 60000, TestSupport::AtDeadline::Kill).ended());
        output += client.readAll();
        QFile ran(marker);
        QVERIFY2(!ran.exists(), ran.open(QIODevice::ReadOnly) ? ran.readAll().constData() : "ran");

        QVERIFY2(offered < 0, output.constData());
        QVERIFY2(output.contains("active=0\n"), output.constData());
        QVERIFY2(!output.contains("--startserver"), output.constData());
        QVERIFY2(output.contains("Root must first put the installer where only root can change it"),
            output.constData());
        QVERIFY2(output.contains(installerPath), output.constData());
        // sudo was not even asked to run it.
        QFile log(m_log);
        const QByteArray logged = log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
        QVERIFY2(!logged.contains("--startserver"), logged.constData());
    }

    void refusedElevationOffersCommandThatWorks()
    {
        QTemporaryDir dir;
        const QString folder = userFolder(dir);
        QVERIFY(!folder.isEmpty());
        const QString key = QStringLiteral("{fallback-test-key}");

        // Without a rule the client falls back to the box, whose default
        // answer then waits for a server started by hand.
        QProcess helper;
        helper.setProcessEnvironment(helperEnvironment(key));
        helper.setProcessChannelMode(QProcess::MergedChannels);
        helper.start(QStringLiteral("setpriv"),
            {QStringLiteral("--reuid=%1").arg(m_uid), QStringLiteral("--regid=%1").arg(m_gid),
                QStringLiteral("--clear-groups"), QStringLiteral(ELEVATION_HELPER), QStringLiteral("client"),
                folder + QStringLiteral("/server.sock")});
        QByteArray output;
        // The command stands on its own after the sentences that say what to
        // do with it: the box's text is logged as one quoted item, its line
        // breaks written as \n, and ends the line.
        const QByteArray before("Either abort the installation or use the fallback solution: run the following "
                                "command as root, then click OK.\\n\\n");
        const auto boxLogged = [&] {
            output += helper.readAll();
            const int at = output.indexOf(before);
            return at >= 0 && output.indexOf('\n', at) > at;
        };
        QTRY_VERIFY_WITH_TIMEOUT(boxLogged(), 20000);
        QVERIFY2(output.contains("AuthorizationError"), output.constData());
        QVERIFY2(output.contains("continuing the installation.\\nEither abort"), output.constData());
        QVERIFY2(!output.contains(key.toUtf8()), output.constData());

        // The command, copied from the box as a user would, runs the server.
        const int start = output.indexOf(before);
        int end = output.indexOf('\n', start);
        if (output.at(end - 1) == '"') {
            --end;
        }
        const QByteArray command = output.mid(start + before.size(), end - start - before.size());
        QVERIFY2(command.contains(" --startserver 'PRODUCTION,"), command.constData());
        QProcess byHand;
        byHand.setProcessChannelMode(QProcess::ForwardedChannels);
        byHand.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QString::fromLocal8Bit(command)});

        QVERIFY2(TestSupport::waitForProgram(helper, 40000).ended(), output.constData());
        output += helper.readAll();
        QVERIFY2(output.contains("active=1\n"), output.constData());
        QVERIFY2(output.contains("server-uid=0\n"), output.constData());
        QVERIFY2(!output.contains(key.toUtf8()), output.constData());
        QVERIFY(TestSupport::waitForProgram(byHand, 10000).ended());
        QCOMPARE(byHand.exitCode(), 0);
        // The key file lived only while the client waited.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::System | QDir::Hidden), QStringList());
    }
};

QTEST_GUILESS_MAIN(tst_adminauthorization)
#include "tst_adminauthorization.moc"
