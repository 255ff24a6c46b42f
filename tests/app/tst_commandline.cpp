/*
 * Starts the built executable as a child process and compares its exit code, standard output and
 * standard error with exact expectations, while a few tests call the parsing code directly in the
 * test process. The first slot captures the help text and the version lines from plain runs, and
 * later slots compare against these strings, so it has to run before them. Tests that need a
 * patched executable or a missing data file work on a copy inside a temporary bundle, which lasts
 * as long as the test function's temporary folder. Slots ending in _data supply the rows that the
 * slot of the same name fetches.
 */
#include "app/commandlineoptions.h"
#include "app/commandlineparser.h"
#include "app/placeholder.h"
#include "server/protocol.h"
#include "app/startserverarguments.h"
#include "platform/processes.h"

#include "buildinfo.h"
#include "../support/programend.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

namespace {

// What one run left behind. A normal exit gives its own code in exitCode; -1 means the program was
// not seen to end, with the reason in angle brackets in err, and -2 means it ended by a crash or a
// signal.
struct Result
{
    int exitCode = -1;
    QString out;
    QString err;
};

// Gives the child an adjusted environment, so that results do not depend on the desktop session in
// which the tests run. One object serves many runs; they share its runtime folder, and each run
// has its own QProcess.
class Runner
{
public:
    Runner() { m_runtime.reset(new QTemporaryDir); }

    // Blocks until the program ends or the deadline passes, and reports failure through the Result
    // instead of failing the test itself, so the caller's comparisons have to notice it. The
    // platform defaults to offscreen, which lets a GUI application start without a display.
    Result run(const QStringList &arguments, const QString &program = QStringLiteral(VANTLE_EXECUTABLE),
               const QString &platform = QStringLiteral("offscreen")) const
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Keeps Qt's note about a missing runtime folder off standard error.
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime->path());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        // The environment starts as a copy of the test's own, so the display variables have to be
        // taken out; otherwise a child could connect to the real desktop on one machine and not on
        // another.
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        process.setProcessEnvironment(environment);
        process.start(program, arguments);
        Result result;
        // A program still running at the deadline is to be killed, so a hang turns into a failed
        // comparison and does not block the remaining tests.
        const TestSupport::ProgramEnd end = TestSupport::waitForProgram(process, 30000, TestSupport::AtDeadline::Kill);
        if (!end.ended()) {
            result.err = QStringLiteral("<%1>").arg(end.describe());
            return result;
        }
        // QProcess gives no meaningful exit code after a crash, so the exit status is asked first.
        // The value -2 cannot be mistaken for a real code, which is 0 to 255 on Unix.
        result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
        // Both streams are read after the end of the process, so the strings hold the complete
        // output. QProcess keeps the two channels apart, which lets tests check which of them a
        // message went to.
        result.out = QString::fromLocal8Bit(process.readAllStandardOutput());
        result.err = QString::fromLocal8Bit(process.readAllStandardError());
        return result;
    }

private:
    // Owns the folder named in XDG_RUNTIME_DIR; it is removed together with the Runner and so must
    // outlive every run.
    std::unique_ptr<QTemporaryDir> m_runtime;
};

// The three version lines. The build date is the executable's own, which
// can differ from this test's after an incremental build: only its form is
// fixed.
const QRegularExpression versionLinesPattern(
    QStringLiteral("^VTL Version: \"%1\"\nBuild date: \"[A-Z][a-z]{2} [ \\d]\\d \\d{4}\"\nVantle SHA1: \"%2\"\n")
        .arg(QRegularExpression::escape(QStringLiteral(VANTLE_VERSION_STR)),
             QRegularExpression::escape(QStringLiteral(VANTLE_REVISION_STR))));

// The executable copied into a bundle layout Tool.app/Contents/MacOS/Tool
// with an empty Resources folder; the copy finds the library by its run path.
QString copyIntoBundle(const QTemporaryDir &dir, const QByteArray &patchedField = QByteArray())
{
    // Any failure below returns an empty string, which callers have to check before running the
    // result. The folder belongs to dir and vanishes with it.
    const QString folder = dir.filePath(QStringLiteral("Tool.app/Contents/MacOS"));
    // Resources has to exist even though it stays empty: where the executable looks for
    // installer.dat depends on it, as the test that removes the folder shows.
    if (!QDir().mkpath(folder) || !QDir().mkpath(dir.filePath(QStringLiteral("Tool.app/Contents/Resources")))) {
        return QString();
    }
    QFile source(QStringLiteral(VANTLE_EXECUTABLE));
    if (!source.open(QIODevice::ReadOnly)) {
        return QString();
    }
    QByteArray binary = source.readAll();
    // Null, not empty, is the mark for an unchanged copy: the default argument is null, while an
    // array made by field() is not.
    if (!patchedField.isNull()) {
        const QByteArray placeholder(VANTLE_PLACEHOLDER_TEXT);
        const int at = binary.indexOf(placeholder);
        // The second search starts one byte after the first hit, so a result of 0 or more means a
        // second occurrence and an ambiguous place to patch. A field of another size is refused
        // too, because it would shift the bytes that follow it.
        if (at < 0 || binary.indexOf(placeholder, at + 1) >= 0 || patchedField.size() != VANTLE_PLACEHOLDER_SIZE) {
            return QString();
        }
        // The range replaced is the whole field, counted by its size and not by the length of the
        // placeholder's text, so no remains of the old text follow the new one and the file keeps
        // its length.
        binary.replace(at, VANTLE_PLACEHOLDER_SIZE, patchedField);
    }
    const QString target = folder + QStringLiteral("/Tool");
    QFile copy(target);
    if (!copy.open(QIODevice::WriteOnly) || copy.write(binary) != binary.size()) {
        return QString();
    }
    // Closing writes out what QFile still buffers. It also has to come before the copy is run,
    // since Linux refuses to execute a file that is open for writing.
    copy.close();
    // A newly created file has no execute permission, so without this step the copy could not be
    // started.
    copy.setPermissions(copy.permissions() | QFileDevice::ExeOwner);
    return target;
}

// Pads text with zero bytes to the full size of the placeholder field, as copyIntoBundle()
// demands. The 21 bytes of "2024-01-02 - 03:04:05" are followed by VANTLE_PLACEHOLDER_SIZE - 21
// zeros. Text longer than the field gets no padding and is then refused there because of its size.
QByteArray field(const QByteArray &text)
{
    QByteArray bytes = text;
    bytes.append(QByteArray(VANTLE_PLACEHOLDER_SIZE - text.size(), '\0'));
    return bytes;
}

} // namespace

class tst_CommandLine : public QObject
{
    Q_OBJECT

private:
    Runner m_runner;
    // The whole standard output of a --help run, set in initTestCase() and afterwards only read.
    QString m_help;
    QString m_version;

    QString versionLines() const { return m_version; }

private slots:
    // Qt Test calls this slot before the others and skips them when it fails, so they can rely on
    // both captured strings being set.
    void initTestCase()
    {
        const Result help = m_runner.run({QStringLiteral("--help")});
        QCOMPARE(help.exitCode, 0);
        QCOMPARE(help.err, QString());
        m_help = help.out;
        // Guards the reference itself: if the captured text were empty, later comparisons of one
        // empty output with another would pass.
        QVERIFY(m_help.contains(QStringLiteral("-h, --help")));

        const Result version = m_runner.run({QStringLiteral("--version")});
        QCOMPARE(version.exitCode, 0);
        const QRegularExpressionMatch match = versionLinesPattern.match(version.out);
        QVERIFY2(match.hasMatch(), qPrintable(version.out));
        // The pattern is anchored at the start only, so the match can be shorter than the output.
        // Comparing the two afterwards reveals any text behind the version lines.
        m_version = match.captured(0);
        // No creation-time line while the field holds its placeholder.
        QCOMPARE(version.out, m_version);
    }

    // Checks the order with a moving start position: each name is searched only behind the
    // previous hit, so an entry that stands too early is not found and fails with its name.
    void helpListsTheTableInOrder()
    {
        CommandLineParser commandLine;
        const QString help = commandLine.parser().helpText();
        const QStringList names{"-h, --help", "--version", "--framework-version", "-v, --verbose", "--proxy",
                                "--script <file>", "--checkupdates", "--updater", "--manage-packages",
                                "--no-force-installations", "--show-virtual-components", "--logging-rules <rules>",
                                "--create-local-repository", "--addRepository <URI,...>",
                                "--addTempRepository <URI,...>", "--setTempRepository <URI,...>",
                                "--startserver <mode,socketname,key>", "--startclient <socketname,key>",
                                "--recover-damaged-journal", "Key=Value"};
        int position = 0;
        for (const QString &name : names) {
            const int at = help.indexOf(name, position);
            QVERIFY2(at >= 0, qPrintable(name));
            // Continuing behind the name, not at its first character, keeps one piece of text from
            // counting for two entries.
            position = at + name.size();
        }
        // The logging-rules entry ends with the categories, one per line.
        const QStringList lines = help.split(QLatin1Char('\n'));
        // QStringList matches the expression against the whole line, hence the leading space
        // pattern and the trailing ".*" that takes in the description.
        const int next = lines.indexOf(QRegularExpression(QStringLiteral("^\\s*--create-local-repository.*")));
        // The three categories are read at next - 3 to next - 1, so a smaller index, or -1 for a
        // missing entry, would reach outside the list.
        QVERIFY(next >= 3);
        QCOMPARE(lines.at(next - 3).trimmed(), QString("vtl.componentChecker"));
        QCOMPARE(lines.at(next - 2).trimmed(), QString("vtl.resources"));
        QCOMPARE(lines.at(next - 1).trimmed(), QString("vtl.translations"));
    }

    void compactedShortOptions()
    {
        CommandLineParser commandLine;
        QCommandLineParser &parser = commandLine.parser();
        // "-vh" has to be read as -v and -h, not as one long option. The first element is the
        // program name and is skipped; parse() only records what it finds, whereas process() could
        // end the test program. The positional "A=B" stands in the middle to show that options
        // after it still count.
        parser.parse({"prog", "-vh", "A=B", "--updater"});
        QVERIFY(parser.isSet(CommandLineOptions::VerboseShort));
        QVERIFY(parser.isSet(CommandLineOptions::HelpShort));
        QVERIFY(parser.isSet(CommandLineOptions::Updater));
        QCOMPARE(parser.positionalArguments(), QStringList{"A=B"});
    }

    // The rows fix both the precedence of the options and the channel of each text: answers go to
    // standard output, complaints about conflicts to standard error.
    void informationalRoad_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("out"); // "help", "version" or literal output
        QTest::addColumn<QString>("err");
        QTest::addColumn<int>("exitCode");
        const QString version = QStringLiteral("version");
        const QString help = QStringLiteral("help");
        QTest::newRow("--version") << QStringList{"--version"} << version << "" << 0;
        QTest::newRow("--framework-version") << QStringList{"--framework-version"} << VANTLE_VERSION_STR "\n" << ""
                                             << 0;
        QTest::newRow("-h") << QStringList{"-h"} << help << "" << 0;
        // Verbose mode adds nothing here: the output has to equal that of --help exactly.
        QTest::newRow("-vh") << QStringList{"-vh"} << help << "" << 0;
        QTest::newRow("--help-all") << QStringList{"--help-all"} << help << "" << 0;
        QTest::newRow("version wins over help") << QStringList{"--help", "--version"} << version << "" << 0;
        QTest::newRow("framework version wins over help")
            << QStringList{"--framework-version", "--help"} << VANTLE_VERSION_STR "\n" << "" << 0;
        QTest::newRow("version wins over framework version")
            << QStringList{"--framework-version", "--version"} << version << "" << 0;
        // A conflict prints the help as well as the message, and the exit code 1 tells it from a
        // requested help.
        QTest::newRow("conflicting modes")
            << QStringList{"--updater", "--manage-packages"} << help
            << "The following options are mutually exclusive: updater, manage-packages.\n" << 1;
        // The message names the modes in a fixed order, not as typed: --updater comes first on the
        // command line, yet checkupdates is named first. Because help was asked for, the exit code
        // stays 0 in spite of the conflict.
        QTest::newRow("conflicting modes with help, fixed order")
            << QStringList{"--updater", "--help", "--checkupdates"} << help
            << "The following options are mutually exclusive: checkupdates, updater.\n" << 0;
        QTest::newRow("three conflicting modes")
            << QStringList{"--manage-packages", "--updater", "--checkupdates"} << help
            << "The following options are mutually exclusive: checkupdates, updater, manage-packages.\n" << 1;
        QTest::newRow("version wins over conflicting modes")
            << QStringList{"--updater", "--manage-packages", "--version"} << version << "" << 0;
        // If the server started before the conflict was noticed, this run would last until the
        // deadline instead of ending with 1.
        QTest::newRow("conflict before the server")
            << QStringList{"--startserver", "DEBUG", "--updater", "--checkupdates"} << help
            << "The following options are mutually exclusive: checkupdates, updater.\n" << 1;
    }

    void informationalRoad()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, out);
        QFETCH(QString, err);
        QFETCH(int, exitCode);
        const Result result = m_runner.run(arguments);
        // Standard error is compared first because it holds the reason when the program did not
        // end, and a failure then shows it.
        QCOMPARE(result.err, err);
        // The words "help" and "version" select a captured text; other values are the expected
        // output itself.
        if (out == QLatin1String("help")) {
            QCOMPARE(result.out, m_help);
        } else if (out == QLatin1String("version")) {
            QCOMPARE(result.out, versionLines());
        } else {
            QCOMPARE(result.out, out);
        }
        QCOMPARE(result.exitCode, exitCode);
    }

    // Every option's help text as the option table gives it.
    void helpTextsFollowTheTable_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("description");
        const QList<QPair<const char *, const char *>> table = {
            {"--version", "Displays version information."},
            {"--framework-version", "Displays the version of the Vantle."},
            {"-v, --verbose", "Verbose mode. Prints out more information."},
            {"--proxy", "Use system proxy on Windows and Linux. This option has no effect on OS X."},
            {"--script <file>", "Execute the script given as argument."},
            {"--checkupdates", "Check for updates and return an XML description."},
            {"--updater", "Start application in updater mode."},
            {"--manage-packages", "Start application in package manager mode."},
            {"--no-force-installations", "Allow deselecting components that are marked as forced."},
            {"--show-virtual-components", "Show virtual components in installer and package manager."},
            {"--logging-rules <rules>",
             "Enables logging according to passed rules. Comma separated logging rules have the following syntax: "
             "loggingCategory=true/false. Passing empty logging rules enables all logging categories. The following "
             "rules enable a single category: vtl.*=false,vtl.category=true The following logging categories are "
             "available: vtl.componentChecker vtl.resources vtl.translations"},
            {"--create-local-repository",
             "Create a local repository inside the installation directory. This option has no effect on online "
             "installers."},
            {"--addRepository <URI,...>", "Add a local or remote repository to the list of user defined repositories."},
            {"--addTempRepository <URI,...>",
             "Add a local or remote repository to the list of temporary available repositories."},
            {"--setTempRepository <URI,...>",
             "Set a local or remote repository as temporary repository, it is the only one used during fetch. Note: "
             "URI must be prefixed with the protocol, i.e. file:///, https://, http:// or ftp://."},
            {"--startserver <mode,socketname,key>",
             "Starts the application as headless process waiting for commands to execute. Mode can be DEBUG or "
             "PRODUCTION. In DEBUG mode, the option values can be omitted.Note: The server will not shutdown on his "
             "own, you need to quit the process by hand."},
            {"--startclient <socketname,key>",
             "Starts the application to debug the client-server communication. If a value is omitted, the client "
             "will use a default instead. Note: The server process is not started by the client application in that "
             "case, you need to start it on your own."},
            {"--recover-damaged-journal",
             "Carry out the damaged journal of a run that ended as far as it can be read: what it names after the "
             "damage stays as it is, named in the output, and the journal is kept beside it as .damaged."},
            {"Key=Value", "Key Value pair to be set."}};
        for (const auto &row : table) {
            QTest::newRow(row.first) << QString::fromLatin1(row.first) << QString::fromLatin1(row.second);
        }
    }

    void helpTextsFollowTheTable()
    {
        QFETCH(QString, entry);
        QFETCH(QString, description);
        // Wrapped lines read as one: the entry, then its text up to the next entry.
        const QString help = CommandLineParser().parser().helpText().simplified();
        // The spaces on both sides make the entry match as whole words, and searching from the end
        // passes over earlier mentions, for instance in another option's text.
        const int at = help.lastIndexOf(QLatin1Char(' ') + entry + QLatin1Char(' '));
        QVERIFY2(at >= 0, qPrintable(entry));
        // The 2 accounts for the space before and the space after the entry: "--proxy" has 7
        // characters, so its text begins at at + 9. Only as many characters as the expected text
        // has are compared; what follows belongs to the next entry.
        QCOMPARE(help.mid(at + entry.size() + 2, description.size()), description);
    }

    // Without a usable display the GUI road ends with 1 and Qt's reason on
    // standard error, never with a crash.
    void guiRoadWithoutDisplayExitsOne()
    {
        // No arguments select the GUI road, and the unknown platform name makes its start fail
        // even where a display exists. An abort inside Qt would appear as -2, not as 1.
        const Result result = m_runner.run({}, QStringLiteral(VANTLE_EXECUTABLE), QStringLiteral("no-such-platform"));
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(result.err.contains(QStringLiteral("Qt platform plugin")), qPrintable(result.err));
    }

    void helpEndsWithALineBreakAfterTheText()
    {
        QVERIFY(m_help.endsWith(QLatin1Char('\n')));
        QVERIFY(m_help.contains(QStringLiteral("Key Value pair to be set.")));
    }

    void creationTimeLine_data()
    {
        QTest::addColumn<QByteArray>("patch");
        QTest::addColumn<QString>("line");
        // Only a field that holds a valid time in exactly this form yields a line; the other rows
        // print the plain version lines and still succeed.
        QTest::newRow("valid time") << field("2024-01-02 - 03:04:05")
                                    << "Installer creation time: 2024-01-02 - 03:04:05\n";
        // The form is right but there is no month 13, so checking the pattern of digits alone
        // would not be enough.
        QTest::newRow("invalid month") << field("2024-13-02 - 03:04:05") << "";
        QTest::newRow("other format") << field("2024-01-02 03:04:05") << "";
        // The null array leaves the placeholder in the copy, which shows that copying by itself
        // changes nothing in the output.
        QTest::newRow("not patched") << QByteArray() << "";
    }

    void creationTimeLine()
    {
        QFETCH(QByteArray, patch);
        QFETCH(QString, line);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString program = copyIntoBundle(dir, patch);
        QVERIFY2(!program.isEmpty(), "the executable holds its placeholder field exactly once");
        const Result result = m_runner.run({QStringLiteral("--version")}, program);
        QCOMPARE(result.exitCode, 0);
        // The copy differs from the executable in the patched field only, build date included, so
        // the captured version lines hold for it too and the creation time has to follow them
        // directly.
        QCOMPARE(result.out, versionLines() + line);
    }

    // The socket name and the key are expected for invalid values too: the parser reports what it
    // could read next to valid being false. The last column is 0 for debug and 1 for production,
    // and stays 0 for an unknown or missing mode.
    void startServerArguments_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("socketName");
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("protocolMode");
        const QString debugKey = Vantle::Protocol::debugServerKey();
        // Omitted values fall back to defaults in debug mode only; "production" alone is invalid
        // and leaves the socket name empty.
        QTest::newRow("DEBUG alone") << "DEBUG" << true << "vtl_srv" << debugKey << 0;
        QTest::newRow("debug,mysocket") << "debug,mysocket" << true << "mysocket" << debugKey << 0;
        QTest::newRow("debug with all values") << "Debug,s,k" << true << "s" << "k" << 0;
        // The process it serves, by id and start time; the key comes from
        // standard input or from that process.
        QTest::newRow("PRODUCTION,s,pid,start") << "PRODUCTION,s,12,345" << true << "s" << "" << 1;
        QTest::newRow("production in lower case") << "production,s,12,345" << true << "s" << "" << 1;
        QTest::newRow("key descriptor of the client") << "PRODUCTION,s,12,345,7" << true << "s" << "" << 1;
        // Empty parts are dropped before positions count: "production,,s,12,345" is read as
        // production, s, 12, 345, so s is still the socket name.
        QTest::newRow("empty part dropped") << "production,,s,12,345" << true << "s" << "" << 1;
        // Every local user can read a command line: no key there.
        QTest::newRow("production with a key") << "PRODUCTION,s,k" << false << "s" << "" << 1;
        QTest::newRow("production without its client") << "PRODUCTION,socket" << false << "socket" << "" << 1;
        QTest::newRow("client without start time") << "PRODUCTION,s,12" << false << "s" << "" << 1;
        QTest::newRow("descriptor that is no number") << "PRODUCTION,s,12,345,x" << false << "s" << "" << 1;
        QTest::newRow("production alone") << "production" << false << "" << "" << 1;
        // The mode is wrong, but the parts behind it are still read as socket name and key.
        QTest::newRow("unknown mode") << "TEST,a,b" << false << "a" << "b" << 0;
        QTest::newRow("empty") << "" << false << "" << "" << 0;
    }

    void startServerArguments()
    {
        QFETCH(QString, value);
        QFETCH(bool, valid);
        QFETCH(QString, socketName);
        QFETCH(QString, key);
        QFETCH(int, protocolMode);
        const Vantle::StartServerArguments parsed = Vantle::parseStartServerArguments(value);
        QCOMPARE(parsed.valid, valid);
        QCOMPARE(parsed.socketName, socketName);
        QCOMPARE(parsed.key, key);
        QCOMPARE(parsed.protocolMode, protocolMode);
    }

    // A selection of the invalid values above, run through the executable to check the message,
    // the help and the exit code.
    void startServerWrongValues_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("unknown mode") << "TEST,a,b";
        QTest::newRow("production alone") << "PRODUCTION";
        QTest::newRow("production with a key") << "PRODUCTION,s,k";
    }

    void startServerWrongValues()
    {
        QFETCH(QString, value);
        // A wrong value must end the program; if it started a server all the same, the run would
        // go on to the deadline and the comparisons would fail.
        const Result result = m_runner.run({QStringLiteral("--startserver"), value});
        QCOMPARE(result.out, m_help);
        QCOMPARE(result.err, QString("Wrong argument(s) for option --startserver.\n"));
        QCOMPARE(result.exitCode, 1);
    }

    // Valid values reach the server road: the server listens on its socket
    // (under the TMPDIR given to the process) until it is stopped.
    void startServerValidValuesServe_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("socketName");
        QTest::newRow("DEBUG") << QStringList{"--startserver", "DEBUG"} << "vtl_srv";
        QTest::newRow("debug,mysocket") << QStringList{"--startserver", "debug,mysocket"} << "mysocket";
        // CLIENT stands for a process of the executable that the server serves.
        QTest::newRow("production, key on standard input") << QStringList{"--startserver", "PRODUCTION,s,CLIENT"}
                                                          << "s";
        // A single mode next to --startserver is no conflict and the server starts; two modes
        // would be reported as mutually exclusive instead.
        QTest::newRow("updater ignored") << QStringList{"--updater", "--startserver", "DEBUG"} << "vtl_srv";
    }

    void startServerValidValuesServe()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, socketName);
        // Declared before both processes and so destroyed after them: the folder with their
        // sockets stays until they are gone.
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TMPDIR"), tmp.path());
        // With this variable absent the socket is expected below TMPDIR, which gives each row a
        // fresh folder and keeps an old socket from satisfying the wait.
        environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        QProcess client;
        // QVERIFY leaves the function on failure, so the client is stopped by a guard and not by a
        // last statement. In rows that never start it, both calls do nothing.
        const auto stopClient = qScopeGuard([&client] {
            client.kill();
            client.waitForFinished(5000);
        });
        if (arguments.join(QLatin1Char(' ')).contains(QLatin1String("CLIENT"))) {
            // Any process of the executable will do: a debug server elsewhere.
            client.start(QStringLiteral(VANTLE_EXECUTABLE),
                {QStringLiteral("--startserver"), QStringLiteral("DEBUG,%1/client.sock").arg(tmp.path())});
            QVERIFY(client.waitForStarted());
            // The socket file shows that the client is up and serving, so the id and start time
            // read next belong to a running process of the executable.
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(tmp.filePath(QStringLiteral("client.sock"))), 10000);
            // The id and the start time together identify the process: with id 12 and start time
            // 345, "PRODUCTION,s,CLIENT" becomes "PRODUCTION,s,12,345".
            const QString named = QStringLiteral("%1,%2").arg(client.processId()).arg(
                QString::fromLatin1(Vantle::Platform::processStartTime(int(client.processId()))));
            arguments.replaceInStrings(QStringLiteral("CLIENT"), named);
        }
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(VANTLE_EXECUTABLE), arguments);
        QVERIFY(process.waitForStarted());
        // The production row takes its key from this line; the debug rows get the same input.
        // Closing the channel afterwards gives the server an end of input, so reading cannot wait
        // for more.
        process.write("k\n");
        process.closeWriteChannel();
        const QString socket = tmp.filePath(QStringLiteral("vantle-%1/%2").arg(::geteuid()).arg(socketName));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(socket), 10000);
        // A socket file alone could be left by a server that has already ended, so the process has
        // to be running as well.
        QCOMPARE(process.state(), QProcess::Running);
        // The server does not end by itself. If a check above fails first, the destructor of
        // QProcess kills it.
        process.terminate();
        process.waitForFinished(5000);
    }

    void errorEscapingTheRoadsEndsWithOne_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("before");
        QTest::newRow("GUI road") << QStringList{} << "";
        QTest::newRow("GUI road with a Key=Value pair") << QStringList{"TargetDir=/x"} << "";
        QTest::newRow("update check") << QStringList{"--checkupdates"} << "";
        // An unknown option is reported but does not stop the start, so its message comes before
        // the error about the data file.
        QTest::newRow("unknown option, start-up goes on") << QStringList{"--bogus"} << "Unknown option: bogus\n";
        // Unknown options share one line in the order given, and the known --proxy is not among
        // them.
        QTest::newRow("two unknown options") << QStringList{"--bogus", "--other", "--proxy"}
                                             << "Unknown option: bogus, other\n";
    }

    void errorEscapingTheRoadsEndsWithOne()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, before);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The bundle has no installer.dat, so each of these roads runs into the same error when it
        // opens the file.
        const QString program = copyIntoBundle(dir);
        QVERIFY(!program.isEmpty());
        const Result result = m_runner.run(arguments, program);
        const QString data = dir.filePath(QStringLiteral("Tool.app/Contents/Resources/installer.dat"));
        // The comparison covers all of standard error, so a second report of the same error would
        // fail the test.
        QCOMPARE(result.err,
                 before + QStringLiteral("Cannot open file %1 for reading: No such file or directory\n").arg(data));
        QCOMPARE(result.out, QString());
        QCOMPARE(result.exitCode, 1);
    }

    // Verbose mode prints the version lines first, and the message handler,
    // installed by then, shows the error's creation as a debug line.
    void verboseGuiRoad()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString program = copyIntoBundle(dir);
        QVERIFY(!program.isEmpty());
        const Result result = m_runner.run({QStringLiteral("--verbose")}, program);
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(result.out.startsWith(versionLines()), qPrintable(result.out));
        const QString data = dir.filePath(QStringLiteral("Tool.app/Contents/Resources/installer.dat"));
        // The version lines are cut off by length, which is sound only after the check that the
        // output starts with them.
        const QString rest = result.out.mid(versionLines().size());
        // The number in brackets varies between runs, so only its form is checked. The path is
        // escaped because its dots would otherwise match any character.
        QVERIFY2(QRegularExpression(QStringLiteral("^\\[\\d+\\] create Error-Exception: \"Cannot open file %1 for "
                                                   "reading: No such file or directory\"\n$")
                                        .arg(QRegularExpression::escape(data)))
                     .match(rest)
                     .hasMatch(),
                 qPrintable(rest));
    }

    void dataFileInTheLevelAboveWithoutResources()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString program = copyIntoBundle(dir);
        QVERIFY(!program.isEmpty());
        // Has to follow the copying, which creates the folder. Without it the file is looked for
        // in Contents itself, as the expected path below shows.
        QVERIFY(QDir(dir.filePath(QStringLiteral("Tool.app/Contents/Resources"))).removeRecursively());
        const Result result = m_runner.run({}, program);
        QCOMPARE(result.err, QStringLiteral("Cannot open file %1 for reading: No such file or directory\n")
                                 .arg(dir.filePath(QStringLiteral("Tool.app/Contents/installer.dat"))));
        QCOMPARE(result.exitCode, 1);
    }
};

// The test process gets a QCoreApplication and needs no display itself; GUI start-up happens in
// the child processes only.
QTEST_GUILESS_MAIN(tst_CommandLine)
#include "tst_commandline.moc"
