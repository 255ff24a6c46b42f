#include "operations/elevatedexecuteoperation.h"

#include "foundation/environment.h"
#include "server/qprocesswrapper.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEventLoop>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <atomic>

namespace Vantle {

namespace {

const QString undoMarker = QStringLiteral("UNDOEXECUTE");

// Takes the option key (any letter case, anywhere in an argument) out of
// arguments: the first argument that holds it, without every occurrence of
// key, is the option's value; every argument equal to that first one goes.
QString takeOption(QStringList *arguments, const QString &key)
{
    const QStringList::const_iterator found =
        std::find_if(arguments->cbegin(), arguments->cend(),
                     [&key](const QString &argument) { return argument.contains(key, Qt::CaseInsensitive); });
    if (found == arguments->cend()) {
        return QString();
    }
    const QString first = *found;
    arguments->removeAll(first);
    return QString(first).remove(key, Qt::CaseInsensitive);
}

bool isOnMainThread()
{
    const QCoreApplication *application = QCoreApplication::instance();
    return application && QThread::currentThread() == application->thread();
}

} // namespace

class ElevatedExecuteOperation::Private
{
public:
    explicit Private(ElevatedExecuteOperation *operation)
        : q(operation)
    {
    }

    bool run(const QStringList &arguments);

    ElevatedExecuteOperation *const q;
    // The process of the run in progress; null between runs.
    QProcessWrapper *process = nullptr;
    // Once a command asked for merged output, every later run merges too.
    bool showStandardError = false;
    // Set by cancelOperation() from any thread; each run starts clear, so a
    // rollback's undo after a cancelled perform still runs.
    std::atomic<bool> cancelRequested{false};

private:
    // Waits until the process ends, cancelling it when asked. False when it
    // never ran.
    bool waitForEnd(QProcessWrapper *process, const bool &ended);
};

bool ElevatedExecuteOperation::Private::run(const QStringList &arguments)
{
    cancelRequested = false;
    QStringList args = arguments;
    const QString workingDirectory = takeOption(&args, QStringLiteral("workingdirectory="));
    const QString customErrorText = takeOption(&args, QStringLiteral("errormessage="));
    if (!args.isEmpty() && args.constLast().endsWith(QLatin1String("showStandardError"))) {
        showStandardError = true;
        args.removeLast();
    }
    QList<int> allowedExitCodes{0};
    static const QRegularExpression exitCodes(QStringLiteral("^\\{((-?\\d+,)*-?\\d+)\\}$"));
    if (!args.isEmpty()) {
        const QRegularExpressionMatch match = exitCodes.match(args.constFirst());
        if (match.hasMatch()) {
            allowedExitCodes.clear();
            for (const QString &code : match.captured(1).split(QLatin1Char(','))) {
                bool ok = false;
                const int value = code.toInt(&ok);
                if (ok) {
                    allowedExitCodes.append(value);
                }
            }
            args.removeFirst();
        }
    }
    if (args.isEmpty()) {
        q->setError(InvalidArgumentsError, tr("Invalid arguments in %1: the command \"%2\" names no program.")
                                               .arg(q->name(), arguments.join(QLatin1Char(' '))));
        return false;
    }

    const QString command = args.join(QLatin1Char(' '));
    if (args.size() >= 2 && args.constLast() == QLatin1String("&")) {
        args.removeLast();
        const QString program = args.takeFirst();
        if (!QProcessWrapper::startDetached(program, args)) {
            q->setError(OperationError, tr("Execution failed: Could not start detached: \"%1\"").arg(command));
            return false;
        }
        return true;
    }

    const QString program = args.takeFirst();
    QProcessWrapper wrapper;
    process = &wrapper;
    if (!workingDirectory.isEmpty()) {
        wrapper.setWorkingDirectory(workingDirectory);
        qDebug() << "ElevatedExecuteOperation setWorkingDirectory:" << workingDirectory;
    }
    // Overrides come on top of the environment of whoever starts the program:
    // a program given only the overridden variables would lack PATH, HOME and
    // the rest, and one the server starts with root's rights must get none of
    // the user's (PATH, LD_PRELOAD, ...).
    const QStringList overrides =
        XoUpdater::Environment::instance().applyTo(QProcessEnvironment()).toStringList();
    if (!overrides.isEmpty()) {
        wrapper.setEnvironmentOverrides(overrides);
    }
    if (showStandardError) {
        wrapper.setProcessChannelMode(QProcessWrapper::MergedChannels);
    }
    connect(&wrapper, &QProcessWrapper::readyRead, q, &ElevatedExecuteOperation::readProcessOutput,
            Qt::DirectConnection);
    bool ended = false;
    connect(&wrapper, QOverload<int, QProcess::ExitStatus>::of(&QProcessWrapper::finished), &wrapper,
            [&ended] { ended = true; });

    wrapper.start(program, args, QIODevice::ReadWrite);
    // Nobody answers a program's questions: it reads the end of its input.
    wrapper.closeWriteChannel();
    qDebug().noquote() << program << "started, arguments:" << args.join(QLatin1Char(' '));

    const bool ran = waitForEnd(&wrapper, ended);
    q->readProcessOutput();
    q->setValue(QStringLiteral("ExitCode"), wrapper.exitCode());
    process = nullptr;
    if (!ran) {
        // A program that never ran has no exit code of its own (QProcess
        // reports 255 here), so that is not what went wrong.
        q->setError(OperationError,
                    tr("Execution failed: Could not start: \"%1\"(%2)").arg(command, wrapper.errorString()));
        return false;
    }

    bool success = true;
    if (wrapper.exitStatus() == QProcess::CrashExit) {
        q->setError(OperationError, tr("Execution failed(Crash): \"%1\"").arg(command));
        success = false;
    }
    if (!allowedExitCodes.contains(wrapper.exitCode())) {
        q->setError(OperationError, customErrorText.isEmpty()
                                        ? tr("Execution failed(Unexpected exit code: %1): \"%2\"")
                                              .arg(QString::number(wrapper.exitCode()), command)
                                        : customErrorText);
        const QByteArray standardError = wrapper.readAllStandardError();
        if (!standardError.isEmpty()) {
            qWarning().noquote() << QString::fromLocal8Bit(standardError);
        }
        success = false;
    }
    return success;
}

bool ElevatedExecuteOperation::Private::waitForEnd(QProcessWrapper *wrapper, const bool &ended)
{
    if (isOnMainThread()) {
        // The user interface stays alive while the program runs.
        const bool started = wrapper->waitForStarted(30000);
        QEventLoop loop;
        connect(wrapper, QOverload<int, QProcess::ExitStatus>::of(&QProcessWrapper::finished), &loop,
                &QEventLoop::quit);
        connect(q, &ElevatedExecuteOperation::cancelProcess, &loop, &QEventLoop::quit);
        bool cancelled = false;
        while (!ended && wrapper->state() != QProcess::NotRunning) {
            if (cancelRequested && !cancelled) {
                cancelled = true;
                wrapper->cancel();
                continue;
            }
            loop.exec();
        }
        return started;
    }

    // A worker runs no event loop, so a queued cancel would never arrive:
    // wait in short slices and look at the flag in between.
    bool cancelled = false;
    while (!ended) {
        if (wrapper->waitForFinished(100) || wrapper->state() == QProcess::NotRunning) {
            break;
        }
        if (cancelRequested && !cancelled) {
            cancelled = true;
            wrapper->cancel();
        }
    }
    // Ended between the last wait and the look at its state: its end is in
    // the records not fetched yet.
    if (!ended) {
        wrapper->waitForFinished(0);
    }
    return ended;
}

ElevatedExecuteOperation::ElevatedExecuteOperation(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>(this))
{
    setName(QStringLiteral("Execute"));
}

ElevatedExecuteOperation::~ElevatedExecuteOperation() = default;

void ElevatedExecuteOperation::backup()
{
}

bool ElevatedExecuteOperation::performOperation()
{
    const QStringList args = arguments();
    if (args.isEmpty()) {
        setError(InvalidArgumentsError, tr("Invalid arguments in %0: %1 arguments given, %2 expected%3.")
                                            .arg(name())
                                            .arg(0)
                                            .arg(tr("at least 1"), QString()));
        return false;
    }
    const int marker = args.indexOf(undoMarker);
    return d->run(marker < 0 ? args : QStringList(args.mid(0, marker)));
}

bool ElevatedExecuteOperation::undoOperation()
{
    const QStringList args = arguments();
    const int marker = args.indexOf(undoMarker);
    if (marker < 0 || marker == args.size() - 1) {
        return true;
    }
    return d->run(args.mid(marker + 1));
}

bool ElevatedExecuteOperation::testOperation()
{
    return true;
}

Operation *ElevatedExecuteOperation::clone() const
{
    return new ElevatedExecuteOperation;
}

void ElevatedExecuteOperation::cancelOperation()
{
    d->cancelRequested = true;
    emit cancelProcess();
}

void ElevatedExecuteOperation::readProcessOutput()
{
    QProcessWrapper *process = d->process;
    if (!process) {
        return;
    }
    if (QThread::currentThread() != process->thread()) {
        qDebug() << "The output of an Execute step can only be read on the thread of its process.";
    }
    const QByteArray output = process->readAll();
    if (output.isEmpty()) {
        return;
    }
    if (error() == OperationError) {
        qWarning().noquote() << output;
    } else {
        qDebug().noquote() << output;
    }
    emit outputTextChanged(QString::fromLocal8Bit(output.constData()));
}

} // namespace Vantle
