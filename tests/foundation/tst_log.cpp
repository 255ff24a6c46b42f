#include "foundation/errors.h"
#include "foundation/logging.h"
#include "foundation/utils.h"

#include "stdoutcapture.h"
#include "../support/programend.h"

#include <QDateTime>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QtTest>

#include <cstdio>
#include <unistd.h>

namespace {

struct Run
{
    int exitCode = -1;
    QProcess::ExitStatus exitStatus = QProcess::CrashExit;
    QStringList out;
    QByteArray err;

    // Standard error's lines.
    QStringList errLines() const { return QString::fromLocal8Bit(err).split(QLatin1Char('\n'), Qt::SkipEmptyParts); }
};

Run runHelper(const QStringList &arguments)
{
    QProcess process;
    process.start(LOG_HELPER, arguments);
    Run run;
    if (!TestSupport::waitForProgram(process, 60000, TestSupport::AtDeadline::Kill).ended()) {
        return run;
    }
    run.exitCode = process.exitCode();
    run.exitStatus = process.exitStatus();
    run.out = QString::fromLocal8Bit(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    run.err = process.readAllStandardError();
    return run;
}

QString readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
}

// "[ms] rest" -> rest; a null string when the time stamp is missing.
QString withoutStamp(const QString &line)
{
    static const QRegularExpression stamp(QStringLiteral("^\\[\\d+\\] "));
    const QRegularExpressionMatch match = stamp.match(line);
    return match.hasMatch() ? line.mid(match.capturedLength()) : QString();
}

// The helper's source file as its compiler named it, which the log quotes:
// absolute, or relative where a compiler cache rewrote the paths, as it did
// for this file beside it.
const QString helperSource = QFileInfo(QStringLiteral(__FILE__)).path() + QStringLiteral("/loghelper.cpp");
// Only a build that logs source locations (a debug build) adds them to the
// log; the build that users get names none.
QString helperSuffix(int line)
{
    return Vantle::logsSourceLocations()
        ? QStringLiteral(" (%1:%2, int main(int, char**))").arg(helperSource).arg(line)
        : QString();
}
const QRegularExpression headerLine(QStringLiteral("^\\*{37} Invoked: (.+)$"));

} // namespace

class tst_Log : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { Vantle::setVerbose(false); }

    void lineFormat_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("withContext");
        QTest::addColumn<QString>("expected");
        QTest::newRow("debug: one string item") << int(QtDebugMsg) << "\"word\" " << false << "word";
        QTest::newRow("debug: two string items") << int(QtDebugMsg) << "\"one\" \"two\" " << false
                                                 << "one\" \"two";
        QTest::newRow("debug: two plain items") << int(QtDebugMsg) << "one two " << false << "one two";
        QTest::newRow("debug: one quote") << int(QtDebugMsg) << "\"" << false << "";
        QTest::newRow("debug: only one blank removed") << int(QtDebugMsg) << "a  " << false << "a ";
        QTest::newRow("debug: unbalanced quote kept") << int(QtDebugMsg) << "\"abc" << false << "\"abc";
        // Where a message comes from goes to the log only (below): a person
        // at the terminal reads the message alone.
        QTest::newRow("debug: source") << int(QtDebugMsg) << "d" << true << "d";
        QTest::newRow("warning") << int(QtWarningMsg) << "w" << true << "Warning: w";
        QTest::newRow("warning: no source") << int(QtWarningMsg) << "w" << false << "Warning: w";
        QTest::newRow("critical") << int(QtCriticalMsg) << "\"c\" " << true << "Critical: c";
        QTest::newRow("info: no level word") << int(QtInfoMsg) << "i" << true << "i";
    }

    // The terminal's line as the one in the log, without where it came from:
    // warnings and errors on standard error, the rest on standard output.
    void lineFormat()
    {
        QFETCH(int, type);
        QFETCH(QString, message);
        QFETCH(bool, withContext);
        QFETCH(QString, expected);
        const QMessageLogContext context(withContext ? "source.cpp" : nullptr, withContext ? 12 : 0,
                                         withContext ? "void f(int)" : nullptr, "default");
        const bool problem = type == QtWarningMsg || type == QtCriticalMsg;
        for (bool verbose : {false, true}) {
            Vantle::setVerbose(verbose);
            StdoutCapture standardOutput;
            StdoutCapture standardError(stderr);
            messageHandler(QtMsgType(type), context, message);
            const QString other = QString::fromLocal8Bit(problem ? standardOutput.release() : standardError.release());
            const QString out = QString::fromLocal8Bit(problem ? standardError.release() : standardOutput.release());
            QCOMPARE(other, QString());
            if (type == QtDebugMsg && !verbose) {
                QCOMPARE(out, QString());
                continue;
            }
            QVERIFY2(out.endsWith(QLatin1Char('\n')) && out.count(QLatin1Char('\n')) == 1, qPrintable(out));
            QCOMPARE(withoutStamp(out.chopped(1)), expected);
        }
    }

    // A message that names its source file but no function: a build that
    // logs source locations leaves the function empty, the build that users
    // get logs the message alone.
    void warningWithoutFunctionLeavesItEmpty()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString log = dir.filePath("log.txt");
        const Run run = runHelper({"install", "file=" + log, "nofunction=w"});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out.size(), 0);
        QCOMPARE(run.errLines().size(), 1);
        QCOMPARE(withoutStamp(run.errLines().first()), QString("Warning: w"));
        const QStringList logged = readFile(log).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(logged.size(), 2);
        QCOMPARE(withoutStamp(logged.at(1)),
                 QString(Vantle::logsSourceLocations() ? "Warning: w (source.cpp:7, )" : "Warning: w"));
    }

    // Writing the log out logs a line itself (its file is served by a
    // privileged server that was lost, which says so): the process goes on
    // and ends, and the log holds what came before.
    void lineLoggedWhileTheLogIsWrittenEndsTheProcess()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString log = dir.filePath("log.txt");
        const Run run =
            runHelper({"install", "loggingopen=" + log, "file=" + log, "warning=before", "writeout", "warning=after"});
        QVERIFY2(run.exitStatus == QProcess::NormalExit && run.exitCode == 0, run.err.constData());
        const QStringList logged = readFile(log).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(logged.size(), 2);
        QVERIFY2(withoutStamp(logged.at(1)).startsWith(QLatin1String("Warning: before")), qPrintable(logged.at(1)));
    }

    // A text that reaches the terminal another way goes to the log alone.
    void logOnlyKeepsTheTerminalFree()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString log = dir.filePath("log.txt");
        const Run run = runHelper({"install", "file=" + log, "logonly=the reason", "warning=after"});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out.size(), 0);
        QCOMPARE(run.errLines().size(), 1);
        QCOMPARE(withoutStamp(run.errLines().first()), QString("Warning: after"));
        const QStringList logged = readFile(log).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(logged.size(), 3);
        QCOMPARE(withoutStamp(logged.at(1)), QString("Critical: the reason"));
    }

    void droppedMessageLeavesNoTraceAndStartsNoClock()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString log = dir.filePath("log.txt");
        const Run run = runHelper({"install", "verbose", "file=" + log,
                                   "warning=x This plugin does not support propagateSizeHints y", "sleep=300",
                                   "debug=first", "sleep=20", "debug=second"});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out.size(), 2);
        // Started by the first message shown, not by the dropped one 300 ms
        // before it (a busy machine may take a millisecond to print it).
        QCOMPARE(withoutStamp(run.out.at(0)), QString("first"));
        QVERIFY2(run.out.at(0).mid(1, run.out.at(0).indexOf(QLatin1Char(']')) - 1).toInt() < 300,
                 qPrintable(run.out.at(0)));
        QVERIFY(withoutStamp(run.out.at(1)) == "second");
        QVERIFY(!readFile(log).contains("propagateSizeHints"));
    }

    // Debug lines reach standard output only in verbose mode, the in-memory
    // log always; the log file gets one header block per run, appended.
    void inMemoryLogAndItsFile()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString log = dir.filePath("InstallationLog.txt");
        const QStringList messages{"debug=a debug line", "debugitem=an item", "info=an info line",
                                   "warning=a warning", "critical=a critical one", "error=broken"};
        const QStringList expectedLog{"a debug line",
                                      "an item",
                                      "an info line" + helperSuffix(0),
                                      "Warning: a warning" + helperSuffix(0),
                                      "Critical: a critical one" + helperSuffix(0),
                                      "create Error-Exception: \"broken\""};

        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        const Run quiet = runHelper(QStringList{"install", "file=" + log} + messages);
        QCOMPARE(quiet.exitCode, 0);
        // Each once on the terminal, without where it came from: the info
        // line on standard output, the warning and the critical one on
        // standard error.
        QCOMPARE(quiet.out.size(), 1);
        QCOMPARE(withoutStamp(quiet.out.at(0)), QString("an info line"));
        QCOMPARE(quiet.errLines().size(), 2);
        QCOMPARE(withoutStamp(quiet.errLines().at(0)), QString("Warning: a warning"));
        QCOMPARE(withoutStamp(quiet.errLines().at(1)), QString("Critical: a critical one"));
        const Run verbose = runHelper(QStringList{"install", "verbose", "file=" + log} + messages);
        QCOMPARE(verbose.exitCode, 0);
        QCOMPARE(verbose.out.size(), 4);
        QCOMPARE(verbose.errLines().size(), 2);

        const QStringList lines = readFile(log).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2 * (1 + expectedLog.size()));
        for (int block = 0; block < 2; ++block) {
            const int first = block * (1 + expectedLog.size());
            const QRegularExpressionMatch header = headerLine.match(lines.at(first));
            QVERIFY2(header.hasMatch(), qPrintable(lines.at(first)));
            const QDateTime started = QDateTime::fromString(header.captured(1), Qt::TextDate);
            QVERIFY2(started.isValid() && started >= before.addSecs(-1), qPrintable(header.captured(1)));
            for (int i = 0; i < expectedLog.size(); ++i) {
                QString line = withoutStamp(lines.at(first + 1 + i));
                // The suffix's line number depends on the helper's source.
                line.replace(QRegularExpression(QStringLiteral(":\\d+, int main")), QStringLiteral(":0, int main"));
                QCOMPARE(line, expectedLog.at(i));
            }
            if (block == 1) {
                QCOMPARE(verbose.out.at(0), lines.at(first + 1));
            }
        }
        QVERIFY(lines.at(1).startsWith("[0] "));
    }

    void logFileNeedsItsFolder()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString log = dir.filePath("missing/log.txt");
        const Run run = runHelper({"install", "file=" + log, "warning=w"});
        QCOMPARE(run.exitCode, 0);
        QVERIFY(!QFileInfo::exists(dir.filePath("missing")));
        // A folder named like the log file cannot be opened: skipped silently.
        QVERIFY(QDir().mkpath(dir.filePath("folder.txt")));
        const Run blocked = runHelper({"install", "file=" + dir.filePath("folder.txt"), "warning=w"});
        QCOMPARE(blocked.exitCode, 0);
        // Nothing but the warning itself.
        QCOMPARE(blocked.errLines().size(), 1);
        QCOMPARE(withoutStamp(blocked.errLines().first()), QString("Warning: w"));
    }

    // A disk that takes the log only in part leaves no log cut short: a
    // new one is not there, one that was keeps what it held.
    void logThatCannotBeWrittenStaysAsItWas()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString fresh = dir.filePath("fresh.txt");
        const Run first = runHelper({"install", "file=" + fresh, "warning=w", "filelimit=16"});
        QCOMPARE(first.exitCode, 0);
        QVERIFY(!QFileInfo::exists(fresh));

        const QString kept = dir.filePath("kept.txt");
        QFile file(kept);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write("an earlier run's log\n"), qint64(21));
        file.close();
        const Run second = runHelper({"install", "file=" + kept, "warning=w", "filelimit=40"});
        QCOMPARE(second.exitCode, 0);
        QCOMPARE(readFile(kept), QStringLiteral("an earlier run's log\n"));
    }

    void fatalEndsTheProcessWithOne_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("busyThreads");
        QTest::newRow("main thread") << "fatal=it broke" << 0;
        QTest::newRow("worker thread") << "fatalthread=it broke" << 0;
        QTest::newRow("main thread while others log") << "fatal=it broke" << 6;
        QTest::newRow("worker thread while others log") << "fatalthread=it broke" << 6;
    }

    // Whichever thread it comes from, and whoever else is logging, a fatal
    // message ends the process with 1 and the log file written.
    void fatalEndsTheProcessWithOne()
    {
        QFETCH(QString, action);
        QFETCH(int, busyThreads);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString log = dir.filePath("log.txt");
        QStringList arguments{"install", "file=" + log};
        if (busyThreads > 0) {
            arguments << QStringLiteral("busy=%1").arg(busyThreads);
        }
        arguments << action << "info=never";
        for (int attempt = 0; attempt < (busyThreads > 0 ? 5 : 1); ++attempt) {
            const Run run = runHelper(arguments);
            QCOMPARE(run.exitStatus, QProcess::NormalExit);
            QCOMPARE(run.exitCode, 1);
            const QStringList errors = run.errLines();
            const QStringList fatal = errors.filter(QRegularExpression(QStringLiteral("^\\[\\d+\\] Fatal: ")));
            QCOMPARE(fatal.size(), 1);
            QCOMPARE(withoutStamp(fatal.first()), QStringLiteral("Fatal: it broke"));
            // The last line on standard error and in the file (where a build
            // that logs source locations names its source): nothing logs
            // after it.
            QCOMPARE(errors.last(), fatal.first());
            QVERIFY(run.out.filter(QStringLiteral("Fatal")).isEmpty());
            const QStringList logged = readFile(log).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            QVERIFY(logged.size() >= 2);
            if (Vantle::logsSourceLocations()) {
                QVERIFY2(logged.last().startsWith(fatal.first() + QStringLiteral(" (%1:").arg(helperSource)),
                         qPrintable(logged.last()));
            } else {
                QCOMPARE(logged.last(), fatal.first());
            }
            QFile::remove(log);
        }
    }

    void threadsKeepLinesWhole()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString log = dir.filePath("log.txt");
        const int threads = 8;
        const int lines = 300;
        const Run run = runHelper({"install", "file=" + log, QStringLiteral("threads=%1:%2").arg(threads).arg(lines)});
        QCOMPARE(run.exitCode, 0);
        const QStringList logged = readFile(log).split(QLatin1Char('\n'), Qt::SkipEmptyParts).mid(1);
        const QRegularExpression onTerminal(QStringLiteral("^\\[\\d+\\] Warning: thread (\\d+) line (\\d+) x{200}$"));
        const QRegularExpression inLog(
            Vantle::logsSourceLocations()
                ? QStringLiteral("^\\[\\d+\\] Warning: thread (\\d+) line (\\d+) x{200} \\(%1:\\d+, .*\\)$")
                      .arg(QRegularExpression::escape(helperSource))
                : onTerminal.pattern());
        QCOMPARE(run.out.size(), 0);
        const QStringList terminal = run.errLines();
        for (const auto &outputAndPattern : {qMakePair(terminal, &onTerminal), qMakePair(logged, &inLog)}) {
            const QStringList &output = outputAndPattern.first;
            const QRegularExpression &pattern = *outputAndPattern.second;
            QCOMPARE(output.size(), threads * lines);
            QSet<QString> seen;
            for (const QString &line : output) {
                const QRegularExpressionMatch match = pattern.match(line);
                QVERIFY2(match.hasMatch(), qPrintable(line));
                seen.insert(match.captured(1) + QLatin1Char('/') + match.captured(2));
            }
            QCOMPARE(seen.size(), threads * lines);
        }
    }

    void filterRules_data()
    {
        QTest::addColumn<bool>("verbose");
        QTest::addColumn<bool>("rulesGiven");
        QTest::addColumn<QString>("rules");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("resources");
        QTest::addColumn<bool>("translations");
        QTest::newRow("default") << false << false << "" << "vtl.* = false" << false << false;
        QTest::newRow("rules without verbose have no effect")
            << false << true << "vtl.resources=true" << "vtl.* = false" << false << false;
        QTest::newRow("verbose: all on") << true << false << "" << "" << true << true;
        QTest::newRow("verbose with rules, empty part dropped")
            << true << true << "vtl.resources=true,,vtl.translations=false"
            << "vtl.resources=true\nvtl.translations=false" << true << false;
        QTest::newRow("verbose with empty rules") << true << true << "" << "" << true << true;
    }

    void filterRules()
    {
        QFETCH(bool, verbose);
        QFETCH(bool, rulesGiven);
        QFETCH(QString, rules);
        QFETCH(QString, expected);
        QFETCH(bool, resources);
        QFETCH(bool, translations);
        const QString filter = Vantle::loggingFilterRules(verbose, rulesGiven, rules);
        QCOMPARE(filter, expected);
        QLoggingCategory::setFilterRules(filter);
        QCOMPARE(Vantle::lcResources().isDebugEnabled(), resources);
        QCOMPARE(Vantle::lcTranslations().isDebugEnabled(), translations);
        QLoggingCategory::setFilterRules(QString());
    }

    void commaSeparator_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("parts");
        QTest::newRow("comma") << "a,b" << QStringList{"a", "b"};
        QTest::newRow("comma and blank") << "a, b" << QStringList{"a", "b"};
        QTest::newRow("blank before comma") << "a ,b" << QStringList{"a ,b"};
        QTest::newRow("two blanks after") << "a,  b" << QStringList{"a,  b"};
        QTest::newRow("non-word before") << "a),b" << QStringList{"a),b"};
    }

    void commaSeparator()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, parts);
        QCOMPARE(text.split(Vantle::commaRegExp()), parts);
    }
};

QTEST_GUILESS_MAIN(tst_Log)
#include "tst_log.moc"
