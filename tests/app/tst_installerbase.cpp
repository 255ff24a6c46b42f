#include "app/translations.h"
#include "foundation/xolockfile.h"

#include "../core/toolfixture.h"
#include "../server/testsupport.h"
#include "../support/programend.h"

#include <QRegularExpression>
#include <QResource>
#include <QScopeGuard>
#include <QTranslator>
#include <QtTest>

#include <sys/stat.h>

namespace {

// What a run of the installer printed, each channel apart.
struct Outcome
{
    int exitCode = -1;
    QString out;
    QString err;
};

Outcome finish(QProcess &process)
{
    Outcome outcome;
    const TestSupport::ProgramEnd end = TestSupport::waitForProgram(process, 60000, TestSupport::AtDeadline::Kill);
    if (end.kind != TestSupport::ProgramEnd::Kind::Exited) {
        outcome.err = end.describe() + QStringLiteral(": ") + QString::fromLocal8Bit(process.readAllStandardError());
        outcome.out = QString::fromLocal8Bit(process.readAllStandardOutput());
        return outcome;
    }
    outcome.exitCode = process.exitCode();
    outcome.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    outcome.err = QString::fromLocal8Bit(process.readAllStandardError());
    return outcome;
}

QByteArray config(const QString &targetDir, const QByteArray &extra = QByteArray())
{
    return "<?xml version=\"1.0\"?>\n<Installer><Name>Inst</Name><Version>1.0</Version><Title>Inst</Title>"
           "<Publisher>Tests</Publisher><TargetDir>" + targetDir.toUtf8() + "</TargetDir>" + extra +
           "</Installer>\n";
}

// A control script that prints what the test asks of the core (in verbose
// mode) and cancels the wizard on its first page.
QByteArray printingScript(const QByteArray &statements)
{
    return "function Controller() {\n" + statements +
           "}\n"
           "Controller.prototype.IntroductionPageCallback = function() {\n"
           "    console.log(\"first page shown\");\n"
           "    gui.clickButton(buttons.CancelButton);\n"
           "}\n";
}

// Whether text holds the line that the control script printed.
bool printed(const QString &text, const QString &line)
{
    return text.contains(QLatin1Char(' ') + line + QLatin1Char('\n'));
}

} // namespace

class tst_InstallerBase : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_installer;

    QString path(const QString &name) const { return m_dir->filePath(name); }
    QString lockFile() const
    {
        return QFileInfo(m_installer).absolutePath() + QStringLiteral("/lockmyApp1234865.lock");
    }

    QString writeScript(const QByteArray &content)
    {
        static int count = 0;
        const QString file = path(QStringLiteral("script%1.qs").arg(++count));
        return ToolFixture::writeFile(file, content) ? file : QString();
    }

    Outcome run(const QStringList &arguments)
    {
        QProcess process;
        process.start(m_installer, arguments);
        return finish(process);
    }

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        QString error;
        m_installer = ToolFixture::buildInstaller(m_dir->path(), QStringLiteral(VANTLE_EXECUTABLE),
                                                  config(path(QStringLiteral("target"))), &error);
        QVERIFY2(!m_installer.isEmpty(), qPrintable(error));
    }

    void cleanup()
    {
        m_dir.reset();
    }

    // Failures of the options end the run on standard error with 1, after
    // the run-once lock was taken and released.
    void optionFailures_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");

        QTest::newRow("missing script") << QStringList{QStringLiteral("--script"), QStringLiteral("/no/such.qs")}
                                        << "Script file does not exist.";
        QTest::newRow("updater") << QStringList{QStringLiteral("--updater")}
                                 << "Cannot start installer binary as updater.";
        QTest::newRow("package manager") << QStringList{QStringLiteral("--manage-packages")}
                                         << "Cannot start installer binary as package manager.";
        for (const char *option : {"addRepository", "addTempRepository", "setTempRepository"}) {
            QTest::newRow(option) << QStringList{QStringLiteral("--") + QLatin1String(option), QStringLiteral(",,")}
                                  << QStringLiteral("Empty repository list for option '%1'.").arg(QLatin1String(option));
        }
    }

    void optionFailures()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        const Outcome outcome = run(arguments);
        QCOMPARE(outcome.exitCode, 1);
        QVERIFY2(outcome.err.contains(message), qPrintable(outcome.err));
        QVERIFY(!QFileInfo::exists(lockFile()));
        // Nobody holds it: the lock can be taken at once.
        XoLockFile lock(lockFile());
        QVERIFY2(lock.lock(), qPrintable(lock.errorString()));
        QVERIFY(lock.unlock());
    }

    // The positional Key=Value arguments reach the core as values, in order;
    // only the first "=" splits, so a value (a path) may hold more.
    void keyValuePairs()
    {
        const QString script = writeScript(printingScript(
            "    var keys = [\"a\", \"\", \"k\", \"same\", \"plain\", \"a=b=c\", \"TargetDir\"];\n"
            "    for (var i = 0; i < keys.length; ++i)\n"
            "        console.log(\"value \" + keys[i] + \"=\" + (installer.containsValue(keys[i])\n"
            "            ? \"[\" + installer.value(keys[i]) + \"]\" : \"unset\"));\n"
            "    console.log(\"text k=[\" + installer.value(\"k\") + \"]\");\n"));
        QVERIFY(!script.isEmpty());
        const Outcome outcome = run({QStringLiteral("--verbose"), QStringLiteral("--script"), script,
                                     QStringLiteral("a=b=c"), QStringLiteral("=x"), QStringLiteral("k="),
                                     QStringLiteral("plain"), QStringLiteral("same=1"), QStringLiteral("same=2"),
                                     QStringLiteral("TargetDir=/x/a=b")});
        QVERIFY2(printed(outcome.out, QStringLiteral("first page shown")), qPrintable(outcome.out + outcome.err));
        for (const QString &line : {QStringLiteral("value a=[b=c]"), QStringLiteral("value =[x]"),
                                    QStringLiteral("value TargetDir=[/x/a=b]"),
                                    QStringLiteral("text k=[]"), QStringLiteral("value same=[2]"),
                                    QStringLiteral("value plain=unset"), QStringLiteral("value a=b=c=unset")}) {
            QVERIFY2(printed(outcome.out, line), qPrintable(line + QLatin1Char('\n') + outcome.out));
        }
    }

    // A wizard closed by the user ends with 3, and nothing is installed.
    void cancelledWizard()
    {
        const QString file = writeScript(printingScript(QByteArray()));
        QVERIFY(!file.isEmpty());
        const Outcome outcome = run({QStringLiteral("--verbose"), QStringLiteral("--script"), file});
        QVERIFY2(printed(outcome.out, QStringLiteral("first page shown")), qPrintable(outcome.out + outcome.err));
        QCOMPARE(outcome.exitCode, 3);
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("target"))));
        QVERIFY(!QFileInfo::exists(lockFile()));
    }

    // The repository options hand their lists to the core; the log names
    // each entry without its password, and the command line without it.
    void repositoryLists()
    {
        const QString script = writeScript(printingScript(
            "    console.log(\"user repositories: \" + installer.values(\"UserRepositories\").length);\n"));
        QVERIFY(!script.isEmpty());
        const Outcome outcome =
            run({QStringLiteral("--verbose"), QStringLiteral("--script"), script, QStringLiteral("--addRepository"),
                 QStringLiteral("http://ulla:s3cr%40t@127.0.0.1:9/one,,file:///tmp/two"),
                 QStringLiteral("--addTempRepository=https://tom:pa@ss@127.0.0.1:9/three")});
        QVERIFY2(printed(outcome.out, QStringLiteral("first page shown")), qPrintable(outcome.out + outcome.err));
        QCOMPARE(outcome.out.count(QStringLiteral("Adding custom repository:")), 3);
        QVERIFY2(outcome.out.contains(QStringLiteral("Adding custom repository: http://ulla@127.0.0.1:9/one\n")),
                 qPrintable(outcome.out));
        QVERIFY(outcome.out.contains(QStringLiteral("Adding custom repository: file:///tmp/two\n")));
        QVERIFY(outcome.out.contains(QStringLiteral("Adding custom repository: https://tom@127.0.0.1:9/three\n")));
        QVERIFY2(outcome.out.contains(QStringLiteral("Arguments: ")), qPrintable(outcome.out));
        QVERIFY(outcome.out.contains(QStringLiteral("--addTempRepository=https://tom@127.0.0.1:9/three")));
        QVERIFY(!outcome.out.contains(QStringLiteral("s3cr")));
        QVERIFY(!outcome.out.contains(QStringLiteral("pa@ss")));
    }

    // The logging rules apply only in verbose mode, one rule per non-empty
    // part.
    void loggingRules_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("resourceTree");
        QTest::addColumn<bool>("language");

        QTest::newRow("verbose") << QStringList{QStringLiteral("--verbose")} << true << true;
        QTest::newRow("verbose with two rules")
            << QStringList{QStringLiteral("--verbose"), QStringLiteral("--logging-rules"),
                           QStringLiteral("vtl.resources=true,,vtl.translations=false")}
            << true << false;
        QTest::newRow("rules without verbose")
            << QStringList{QStringLiteral("--logging-rules"), QStringLiteral("vtl.resources=true")} << false << false;
    }

    void loggingRules()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, resourceTree);
        QFETCH(bool, language);
        // The script option fails after the resource tree was dumped.
        const Outcome outcome = run(arguments + QStringList{QStringLiteral("--script"), QStringLiteral("/no/such.qs")});
        QCOMPARE(outcome.exitCode, 1);
        QVERIFY2(outcome.err.contains(QStringLiteral("Script file does not exist.")), qPrintable(outcome.err));
        QCOMPARE(outcome.out.contains(QStringLiteral("Resource tree:")), resourceTree);
        QCOMPARE(outcome.out.contains(QStringLiteral("    :/metadata/installer-config/config.xml")), resourceTree);
        QVERIFY(!outcome.out.contains(QStringLiteral(":/qt-project.org")));
        QCOMPARE(outcome.out.contains(QStringLiteral("Language:")), language);
    }

    // A lock file nobody holds, or one held by a process of another
    // program, does not stop the start-up.
    void lockWithoutRunningInstance_data()
    {
        QTest::addColumn<bool>("held");
        QTest::newRow("stale file") << false;
        QTest::newRow("held by another program") << true;
    }

    void lockWithoutRunningInstance()
    {
        QFETCH(bool, held);
        XoLockFile lock(lockFile());
        if (held) {
            QVERIFY2(lock.lock(), qPrintable(lock.errorString()));
        } else {
            // Left behind by a crashed instance.
            QVERIFY(ToolFixture::writeFile(lockFile(), "999999999"));
        }
        const Outcome outcome = run({QStringLiteral("--script"), QStringLiteral("/no/such.qs")});
        QCOMPARE(outcome.exitCode, 1);
        QVERIFY2(outcome.err.contains(QStringLiteral("Script file does not exist.")), qPrintable(outcome.err));
        if (held) {
            QVERIFY(lock.unlock());
        }
    }

    // A second instance shows "AlreadyRunning" (closed here through the X
    // server) and ends with 1 before it reads its data, while the first
    // holds the lock for its whole wizard.
    void secondInstance()
    {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
        QVERIFY2(!xvfb.isEmpty() && !xdotool.isEmpty(), "Xvfb and xdotool are needed (scripts/packages.txt)");

        const QString script = writeScript("function Controller() {}\n"
                                           "Controller.prototype.IntroductionPageCallback = function() {\n"
                                           "    console.log(\"first page shown\");\n"
                                           "}\n");
        // The first instance is killed at the end: the folder its client
        // made for the privileged server's socket stays in its temporary
        // folder, which is the test's.
        QTemporaryDir firstTemp;
        QVERIFY(firstTemp.isValid());
        QProcessEnvironment firstEnvironment = QProcessEnvironment::systemEnvironment();
        firstEnvironment.insert(QStringLiteral("TMPDIR"), firstTemp.path());
        QProcess first;
        first.setProcessEnvironment(firstEnvironment);
        first.start(m_installer, {QStringLiteral("--verbose"), QStringLiteral("--script"), script});
        const auto stopFirst = qScopeGuard([&first] {
            first.kill();
            first.waitForFinished(10000);
        });
        QString firstOutput;
        connect(&first, &QProcess::readyReadStandardOutput, this,
                [&] { firstOutput += QString::fromLocal8Bit(first.readAllStandardOutput()); });
        QTRY_VERIFY_WITH_TIMEOUT(printed(firstOutput, QStringLiteral("first page shown")), 60000);
        XoLockFile lock(lockFile());
        QVERIFY(!lock.lock());

        // The second instance would fail on this data if it read it; the
        // first keeps reading its own open file.
        const QString data = m_dir->path() + QStringLiteral("/Inst.app/Contents/Resources/installer.dat");
        QVERIFY(ToolFixture::writeFile(data + QStringLiteral(".broken"), "no installer data here"));
        QVERIFY(::rename(QFile::encodeName(data + QStringLiteral(".broken")).constData(),
                         QFile::encodeName(data).constData()) == 0);

        QProcess server;
        server.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                            QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                            QStringLiteral("800x600x24")});
        const auto stopServer = qScopeGuard([&server] {
            server.terminate();
            TestSupport::waitForProgram(server, 10000, TestSupport::AtDeadline::Kill);
        });
        QByteArray displayNumber;
        connect(&server, &QProcess::readyReadStandardOutput, this,
                [&] { displayNumber += server.readAllStandardOutput(); });
        QTRY_VERIFY_WITH_TIMEOUT(displayNumber.contains('\n'), 30000);
        const QString display = QLatin1Char(':') + QString::fromLatin1(displayNumber.trimmed());
        const TestSupport::EnvironmentGuard displayGuard("DISPLAY", display.toLatin1());

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), display);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        QProcess second;
        second.setProcessEnvironment(environment);
        second.start(m_installer, {QStringLiteral("--verbose")});
        QVERIFY(second.waitForStarted(30000));

        // The box waits for an answer: find it by its title, then answer it
        // with the keyboard until the process has gone.
        QProcess search;
        search.start(xdotool, {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                               QStringLiteral("--name"),
                               QStringLiteral("^Waiting for Inst$")});
        QVERIFY(TestSupport::waitForProgram(search, 60000).ended());
        const QString window = QString::fromLatin1(search.readAllStandardOutput()).split(QLatin1Char('\n')).value(0);
        QVERIFY2(!window.isEmpty(), search.readAllStandardError().constData());
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                if (second.state() == QProcess::NotRunning) {
                    return true;
                }
                // Once the box is gone the window no longer exists: xdotool's
                // complaint about it says nothing.
                QProcess answer;
                answer.setStandardErrorFile(QProcess::nullDevice());
                answer.start(xdotool, {QStringLiteral("windowfocus"), window, QStringLiteral("key"),
                                       QStringLiteral("Return")});
                TestSupport::waitForProgram(answer, 10000);
                return TestSupport::waitForProgram(second, 1000).ended();
            }(),
            30000);
        const Outcome outcome = finish(second);
        QCOMPARE(outcome.exitCode, 1);
        // No error: standard error holds warnings at most (the lock that
        // another instance holds).
        static const QRegularExpression warning(QStringLiteral("^\\[\\d+\\] Warning: "));
        for (const QString &line : outcome.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            QVERIFY2(warning.match(line).hasMatch(), qPrintable(outcome.err));
        }
        // It stopped before the command line was even logged.
        QVERIFY2(!outcome.out.contains(QStringLiteral("Arguments:")), qPrintable(outcome.out));
        QCOMPARE(first.state(), QProcess::Running);

        // Driven by a control script, which cannot answer a box shown before
        // it is loaded, the instance answers it itself and ends with 1.
        QProcessEnvironment offscreen = QProcessEnvironment::systemEnvironment();
        offscreen.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        QProcess scripted;
        scripted.setProcessEnvironment(offscreen);
        scripted.start(m_installer, {QStringLiteral("--verbose"), QStringLiteral("--script"), script});
        const Outcome unattended = finish(scripted);
        QCOMPARE(unattended.exitCode, 1);
        QVERIFY2(unattended.out.contains(QStringLiteral("message box AlreadyRunning")), qPrintable(unattended.out));
        QVERIFY2(unattended.err.contains(QStringLiteral("Another Inst instance is already running")),
                 qPrintable(unattended.err));
        QCOMPARE(first.state(), QProcess::Running);
    }

    // The debug client reaches a server started by hand, with the key given
    // or the debug key of the environment; the key is not logged.
    void startClient_data()
    {
        QTest::addColumn<bool>("keyOnCommandLine");
        QTest::newRow("key given") << true;
        QTest::newRow("key from the environment") << false;
    }

    void startClient()
    {
        QFETCH(bool, keyOnCommandLine);
        uid_t uid = 0;
        gid_t gid = 0;
        if (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty()) {
            QSKIP("Needs root and setpriv to run the installer as an unprivileged user.");
        }
        QVERIFY(TestSupport::ensureTestUser(&uid, &gid));
        const QString userFolder = TestSupport::makeUserFolder(m_dir->path(), uid, gid);
        QVERIFY(!userFolder.isEmpty());
        // The user runs the bundle and takes its lock beside the executable.
        QVERIFY(::chmod(QFile::encodeName(m_dir->path() + QStringLiteral("/Inst.app")).constData(), 0755) == 0);
        const QByteArray macos = QFile::encodeName(QFileInfo(m_installer).absolutePath());
        QVERIFY(::chown(macos.constData(), uid, gid) == 0);

        const QString socket = userFolder + QStringLiteral("/server.sock");
        const QString key = QStringLiteral("{installer-client-key}");
        QProcess server;
        QVERIFY(TestSupport::startDebugServer(&server, socket, key));
        const auto stopServer = qScopeGuard([&server] {
            server.kill();
            server.waitForFinished(5000);
        });

        const QString script = userFolder + QStringLiteral("/client.qs");
        QVERIFY(ToolFixture::writeFile(script, printingScript(
                                                   "    installer.gainAdminRights();\n"
                                                   "    var result = installer.execute(\"/usr/bin/id\", [\"-u\"]);\n"
                                                   "    console.log(\"served as \" + (result.length ? result[0].trim() "
                                                   ": \"nobody\"));\n"
                                                   "    installer.dropAdminRights();\n")));
        QVERIFY(::chown(QFile::encodeName(script).constData(), uid, gid) == 0);

        const TestSupport::EnvironmentGuard debugKey("VANTLE_DEBUG_SERVER_KEY",
                                                     keyOnCommandLine ? QByteArray() : key.toUtf8());
        // Without XDG_RUNTIME_DIR, Qt makes the user's runtime folder in
        // the temporary folder: the user's own in the test's.
        const TestSupport::EnvironmentGuard userTemp("TMPDIR", QFile::encodeName(userFolder));
        QProcess client;
        TestSupport::startAsUser(&client, uid, gid, m_installer,
                                 {QStringLiteral("--verbose"), QStringLiteral("--script"), script,
                                  QStringLiteral("--startclient"),
                                  keyOnCommandLine ? socket + QLatin1Char(',') + key : socket});
        const Outcome outcome = finish(client);
        QVERIFY2(printed(outcome.out, QStringLiteral("served as 0")), qPrintable(outcome.out + outcome.err));
        QVERIFY(!outcome.out.contains(QStringLiteral("installer-client-key")));
        QVERIFY2(outcome.out.contains(QStringLiteral("--startclient, ") + socket +
                                      (keyOnCommandLine ? QStringLiteral(",****") : QString())),
                 qPrintable(outcome.out));
    }

    // A set-user-id installer lets no caller choose the server of its
    // privileged work: --startclient is refused, the rest of the start-up
    // goes on.
    void setUserIdRefusesClient_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        QTest::newRow("client") << QStringList{QStringLiteral("--startclient"), QStringLiteral("sock,key")}
                                << "The debug client does not run set-user-id.";
        QTest::newRow("no client") << QStringList() << "Script file does not exist.";
    }

    void setUserIdRefusesClient()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        uid_t uid = 0;
        gid_t gid = 0;
        if (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty()) {
            QSKIP("Needs root and setpriv to start a set-user-id installer as an unprivileged user.");
        }
        QVERIFY(TestSupport::ensureTestUser(&uid, &gid));
        // Opens the test's folder for passing through.
        QVERIFY(!TestSupport::makeUserFolder(m_dir->path(), uid, gid).isEmpty());
        QVERIFY(::chmod(QFile::encodeName(m_dir->path() + QStringLiteral("/Inst.app")).constData(), 0755) == 0);
        QVERIFY(::chmod(QFile::encodeName(m_installer).constData(), 04755) == 0);

        QProcess process;
        TestSupport::startAsUser(&process, uid, gid, m_installer,
                                 arguments + QStringList{QStringLiteral("--script"), QStringLiteral("/no/such.qs")});
        const Outcome outcome = finish(process);
        // Merged channels: the message is in the output.
        QCOMPARE(outcome.exitCode, 1);
        QVERIFY2(outcome.out.contains(message), qPrintable(outcome.out));
    }

    // The translation walk over ":/translations" with tiny translations.
    void translationWalk_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("configured");
        QTest::addColumn<QStringList>("uiLanguages");
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<QString>("hello");

        const QStringList all{QStringLiteral("qt_fr.qm"), QStringLiteral("fr.qm"), QStringLiteral("en.qm")};
        const QStringList frenchThenEnglish{QStringLiteral("fr-FR"), QStringLiteral("en-US")};
        QTest::newRow("no French Qt translation: English")
            << QStringList{QStringLiteral("fr.qm"), QStringLiteral("en.qm")} << QStringList() << frenchThenEnglish
            << QStringList{QStringLiteral("en.qm")} << "Hello (en)";
        QTest::newRow("French Qt translation: French")
            << all << QStringList() << frenchThenEnglish
            << QStringList{QStringLiteral("qt_fr.qm"), QStringLiteral("fr.qm")} << "Bonjour";
        QTest::newRow("French Qt translation alone") << QStringList{QStringLiteral("qt_fr.qm"), QStringLiteral("en.qm")}
                                                     << QStringList() << frenchThenEnglish
                                                     << QStringList{QStringLiteral("qt_fr.qm")} << "Hello";
        QTest::newRow("English first") << all << QStringList()
                                       << QStringList{QStringLiteral("en-GB"), QStringLiteral("fr-FR")}
                                       << QStringList{QStringLiteral("en.qm")} << "Hello (en)";
        QTest::newRow("English without files") << QStringList() << QStringList()
                                               << QStringList{QStringLiteral("en-GB"), QStringLiteral("fr-FR")}
                                               << QStringList() << "Hello";
        QTest::newRow("German: nothing") << all << QStringList() << QStringList{QStringLiteral("de-DE")}
                                         << QStringList() << "Hello";
        QTest::newRow("configured names") << all << QStringList{QStringLiteral("fr"), QStringLiteral("missing")}
                                          << QStringList{QStringLiteral("en-US")}
                                          << QStringList{QStringLiteral("fr.qm")} << "Bonjour";
    }

    void translationWalk()
    {
        QFETCH(QStringList, files);
        QFETCH(QStringList, configured);
        QFETCH(QStringList, uiLanguages);
        QFETCH(QStringList, installed);
        QFETCH(QString, hello);

        // Each file is a tiny translation made by lrelease; its text names it.
        QByteArray qrc = "<RCC><qresource prefix=\"/translations\">";
        for (const QString &file : files) {
            const QString base = QFileInfo(file).completeBaseName();
            const QByteArray translation =
                base == QLatin1String("en") ? "Hello (en)" : base == QLatin1String("fr") ? "Bonjour" : "Salut (qt)";
            const QByteArray context = base.startsWith(QLatin1String("qt_")) ? "QtContext" : "Greeting";
            const QString ts = path(base + QStringLiteral(".ts"));
            QVERIFY(ToolFixture::writeFile(
                ts, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE TS>\n<TS version=\"2.1\" language=\"" +
                        base.toUtf8() + "\"><context><name>" + context +
                        "</name><message><source>Hello</source><translation>" + translation +
                        "</translation></message></context></TS>\n"));
            QProcess lrelease;
            lrelease.start(QStringLiteral(VANTLE_LRELEASE), {QStringLiteral("-silent"), ts, QStringLiteral("-qm"),
                                                             path(file)});
            QVERIFY(TestSupport::waitForProgram(lrelease, 30000).ended());
            QCOMPARE(lrelease.exitCode(), 0);
            qrc += "<file>" + file.toUtf8() + "</file>";
        }
        qrc += "</qresource></RCC>\n";
        const QString rcc = path(QStringLiteral("translations.rcc"));
        if (!files.isEmpty()) {
            QVERIFY(ToolFixture::writeFile(path(QStringLiteral("translations.qrc")), qrc));
            QProcess compiler;
            compiler.setWorkingDirectory(m_dir->path());
            compiler.start(QStringLiteral(VANTLE_RCC), {QStringLiteral("-binary"), QStringLiteral("translations.qrc"),
                                                        QStringLiteral("-o"), rcc});
            QVERIFY(TestSupport::waitForProgram(compiler, 30000).ended());
            QCOMPARE(compiler.exitCode(), 0);
            QVERIFY(QResource::registerResource(rcc));
        }
        const auto unregister = qScopeGuard([&] {
            if (!files.isEmpty()) {
                QResource::unregisterResource(rcc);
            }
        });

        const QList<QTranslator *> translators =
            Vantle::installTranslations(configured, uiLanguages, QStringLiteral(":/translations"));
        const auto remove = qScopeGuard([&translators] {
            for (QTranslator *translator : translators) {
                QCoreApplication::removeTranslator(translator);
                delete translator;
            }
        });
        QStringList names;
        for (const QTranslator *translator : translators) {
            names.append(QFileInfo(translator->filePath()).fileName());
            QCOMPARE(translator->parent(), QCoreApplication::instance());
        }
        QCOMPARE(names, installed);
        QCOMPARE(QCoreApplication::translate("Greeting", "Hello"), hello);
    }
};

QTEST_MAIN(tst_InstallerBase)

#include "tst_installerbase.moc"
