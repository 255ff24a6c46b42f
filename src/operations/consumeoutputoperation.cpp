/*
 * Captures a program's standard output and stores it in the core under a key. performOperation()
 * checks the arguments, the core and the executable before it starts anything, then repeats the
 * run until some output arrives or the attempts are used up. The core is written only at the very
 * end, so a step that fails leaves it untouched.
 */
#include "operations/consumeoutputoperation.h"

#include "core/packagemanagercore.h"
#include "foundation/utils.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

namespace Vantle {

namespace {

// In milliseconds, for the run and again for the wait after a kill. Three silent hangs cost 3 *
// (10000 + 500) = 31500 ms plus the waits after the kills.
constexpr int runTimeout = 10000;
constexpr int pauseAfterEmptyRun = 500;
constexpr int maximumEmptyRuns = 3;

} // namespace

ConsumeOutputOperation::ConsumeOutputOperation()
{
    setName(QStringLiteral("ConsumeOutput"));
}

void ConsumeOutputOperation::backup()
{
}

bool ConsumeOutputOperation::performOperation()
{
    const QStringList args = arguments();
    if (args.size() < 2) {
        setError(InvalidArgumentsError,
                 tr("Invalid arguments in %0: %1 arguments given, %2 expected%3.")
                     .arg(name())
                     .arg(args.size())
                     .arg(tr("at least 2"),
                          QLatin1String("(<to be saved installer key name>, <executable>, [argument1], [argument2], ...)")));
        return false;
    }
    auto *core = value(QStringLiteral("installer")).value<PackageManagerCore *>();
    if (!core) {
        setError(OperationError, tr("Needed installer object in %1 operation is empty.").arg(name()));
        return false;
    }
    const QString key = args.at(0);
    if (key.isEmpty()) {
        setError(OperationError, tr("Can not save the output of %1 to an empty installer key value.").arg(args.at(1)));
        return false;
    }
    // A bare name is resolved against the current directory, not searched for in PATH.
    const QFileInfo executable(args.at(1));
    const QString program = executable.absoluteFilePath();
    if (!executable.exists() || !executable.isExecutable()) {
        setError(OperationError, tr("File '%1' does not exist or is not an executable binary.")
                                     .arg(QDir::toNativeSeparators(program)));
        return false;
    }
    const QStringList programArguments = args.mid(2);

    QByteArray output;
    int emptyRuns = 0;
    do {
        QProcess process;
        process.start(program, programArguments, QIODevice::ReadOnly);
        // Also false when the program could not be started, which then counts as an empty run
        // rather than an error.
        if (process.waitForFinished(runTimeout)) {
            // Only a crash fails the step; a normal exit with a nonzero code is accepted.
            if (process.exitStatus() == QProcess::CrashExit) {
                qWarning().noquote() << program << programArguments << "crashed with exit code"
                                     << process.exitCode() << "standard output: " << process.readAllStandardOutput()
                                     << "error output: " << process.readAllStandardError();
                setError(OperationError,
                         tr("Running '%1' resulted in a crash.").arg(QDir::toNativeSeparators(program)));
                return false;
            }
            // Reached only by a run that finished: what a timed-out run printed so far is
            // discarded.
            output.append(process.readAllStandardOutput());
        }
        if (output.isEmpty()) {
            uiDetachedWait(pauseAfterEmptyRun);
            ++emptyRuns;
        }
        if (process.state() != QProcess::NotRunning) {
            qWarning().noquote() << program << "process is still running, need to kill it.";
            process.kill();
            // Lets the killed process end before its QProcess is destroyed at the end of this
            // pass.
            process.waitForFinished(runTimeout);
        }
    } while (output.isEmpty() && emptyRuns < maximumEmptyRuns);

    // Only a warning: the step still succeeds.
    if (output.isEmpty()) {
        qWarning().noquote() << QString::fromLatin1("Cannot get any query output from executable: '%1'").arg(program);
    }
    // The text stops at the first NUL byte, so "abc\0def" is stored as "abc"; without one
    // everything is kept, a trailing line end included.
    const int end = output.indexOf('\0');
    core->setValue(key, QString::fromLocal8Bit(end < 0 ? output : output.left(end)));
    return true;
}

bool ConsumeOutputOperation::undoOperation()
{
    return true;
}

bool ConsumeOutputOperation::testOperation()
{
    return true;
}

Operation *ConsumeOutputOperation::clone() const
{
    return new ConsumeOutputOperation();
}

} // namespace Vantle
