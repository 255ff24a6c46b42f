/*
 * Runs a program either in a local QProcess or in one served over the RemoteObject connection;
 * connected() makes the choice anew at every call. A served call sends its name and arguments
 * while holding the lock for writing. The served process's signals come back as a flat list of
 * records, which pollSignals() fetches and emits again, called by the timer or by a wait. The
 * flags set from those records tell the waits what a reply alone may miss, so start() must clear
 * them first. The local process has its signals connected straight to the wrapper's.
 */
#include "server/qprocesswrapper.h"

#include "foundation/utils.h"
#include "platform/processes.h"

#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QReadWriteLock>
#include <QThread>
#include <QTimer>

#include <atomic>

namespace Vantle {

namespace {

// How often a connected wrapper fetches the served process's signals (ms).
constexpr int PollInterval = 250;
// A remote wait is made of waits this long (ms), so that the records reach
// the waiting thread meanwhile and other threads may use the wrapper.
constexpr int WaitSlice = 100;

QString command(const char *name)
{
    return QString::fromLatin1(name);
}

} // namespace

// The lock is not recursive: a method that holds it must release it before it calls another method
// of the wrapper that takes it, or the thread blocks itself.
class QProcessWrapperPrivate
{
public:
    // Both without parent: they live and die with the wrapper, in its thread.
    QTimer poll;
    // Built even when every call goes to the server; it then simply stays idle.
    QProcess process;
    // Keeps the exchanges on the wrapper's connection apart: remote calls
    // hold it for writing, the poll for reading.
    QReadWriteLock lock;
    // A cancel() from another thread than the wrapper's, carried out by the
    // wrapper's thread: the connection may be used only there.
    std::atomic<bool> cancelRequested{false};
    // What the records fetched since the last start told: the served program
    // started, and it finished.
    std::atomic<bool> sawStarted{false};
    std::atomic<bool> sawFinished{false};
};

namespace {

// The enums are registered under the names the signals use, because a connection that crosses
// threads queues copies of the arguments and finds their types by name. Such crossings do occur:
// pollSignals() emits in whichever thread waits.
void registerProcessMetaTypes()
{
    // A local static is initialised once, even when several threads construct wrappers at the same
    // time, so later calls cost nothing.
    static const bool registered = [] {
        qRegisterMetaType<QProcess::ExitStatus>("QProcess::ExitStatus");
        qRegisterMetaType<QProcess::ProcessError>("QProcess::ProcessError");
        qRegisterMetaType<QProcess::ProcessState>("QProcess::ProcessState");
        return true;
    }();
    Q_UNUSED(registered)
}

} // namespace

QProcessWrapper::QProcessWrapper(QObject *parent)
    : RemoteObject(QString::fromLatin1(Protocol::QProcess), parent)
    , d(std::make_unique<QProcessWrapperPrivate>())
{
    registerProcessMetaTypes();

    d->poll.setInterval(PollInterval);
    connect(&d->poll, &QTimer::timeout, this, &QProcessWrapper::processSignals);
    // The timer runs from the start, connected or not; until there is a connection each tick
    // returns at once in pollSignals().
    d->poll.start();

    QProcess *process = &d->process;
    connect(process, &QProcess::bytesWritten, this, &QProcessWrapper::bytesWritten);
    connect(process, &QProcess::aboutToClose, this, &QProcessWrapper::aboutToClose);
    connect(process, &QProcess::readChannelFinished, this, &QProcessWrapper::readChannelFinished);
    connect(process, &QProcess::errorOccurred, this, &QProcessWrapper::error);
    connect(process, &QProcess::readyReadStandardOutput, this, &QProcessWrapper::readyReadStandardOutput);
    connect(process, &QProcess::readyReadStandardError, this, &QProcessWrapper::readyReadStandardError);
    // The served path in pollSignals() emits the same pair in the same order, so receivers see no
    // difference between the two sides.
    connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            [this](int exitCode, QProcess::ExitStatus exitStatus) {
                emit finished(exitCode);
                emit finished(exitCode, exitStatus);
            });
    connect(process, &QProcess::readyRead, this, &QProcessWrapper::readyRead);
    connect(process, &QProcess::started, this, [this] { emit started(); });
    connect(process, &QProcess::stateChanged, this, [this](QProcess::ProcessState state) { emit stateChanged(state); });
}

QProcessWrapper::~QProcessWrapper()
{
    // QProcess's destructor kills a process that still runs; its signals
    // must not reach a wrapper that is half gone.
    d->poll.stop();
    // This removes the lambda connections as well, since they were made with the wrapper as their
    // context object.
    d->process.disconnect(this);
}

bool QProcessWrapper::connected() const
{
    // Connecting on first use changes the base object, hence the cast: even a const getter such as
    // state() may open the connection.
    return const_cast<QProcessWrapper *>(this)->connectToServer();
}

void QProcessWrapper::processSignals()
{
    // From the timer: an error must not escape into the event loop.
    try {
        pollSignals();
    } catch (const Error &error) {
        qWarning().noquote() << "Cannot fetch the signals of a served process:" << error.message();
    }
}

// Emits in the thread that calls it: the wrapper's own from the timer, the waiting one from
// waitForStarted() and waitForFinished(). The flags are therefore atomic, as one thread may set
// them while another reads them.
void QProcessWrapper::pollSignals()
{
    // Asks only whether a connection exists. connected() would open one, and a wrapper that was
    // merely created would then connect at its first tick.
    if (!isConnectedToServer()) {
        return;
    }
    QVariantList records;
    {
        // A remote call in progress keeps the records for a later tick.
        if (!d->lock.tryLockForRead()) {
            return;
        }
        try {
            records = callRemoteMethod<QVariantList>(command(Protocol::GetQProcessSignals), dummy, dummy, dummy);
        } catch (...) {
            // Released by hand here as well: a read lock left behind by a failed exchange would
            // block every later remote call, which needs the lock for writing.
            d->lock.unlock();
            throw;
        }
        // Released before emitting: a slot may call back into the wrapper.
        d->lock.unlock();
    }

    // Nothing separates the records, so each branch must take exactly the arguments the server
    // recorded, or the rest of the list is read out of step. With the started name, the finished
    // name, 3 and 0 in the list, the first pass takes one item and the second takes three,
    // emitting finished(3) and then finished(3, NormalExit).
    while (!records.isEmpty()) {
        const QString name = records.takeFirst().toString();
        // takeFirst() must not be called on an empty list. A list that ends too early yields an
        // invalid QVariant instead, which converts to 0.
        const auto next = [&records] { return records.isEmpty() ? QVariant() : records.takeFirst(); };
        if (name == QLatin1String(Protocol::QProcessSignalBytesWritten)) {
            const QVariant count = next();
            emit bytesWritten(count.toLongLong());
        } else if (name == QLatin1String(Protocol::QProcessSignalAboutToClose)) {
            emit aboutToClose();
        } else if (name == QLatin1String(Protocol::QProcessSignalReadChannelFinished)) {
            emit readChannelFinished();
        } else if (name == QLatin1String(Protocol::QProcessSignalError)) {
            emit error(static_cast<QProcess::ProcessError>(next().toInt()));
        } else if (name == QLatin1String(Protocol::QProcessSignalReadyReadStandardOutput)) {
            emit readyReadStandardOutput();
        } else if (name == QLatin1String(Protocol::QProcessSignalReadyReadStandardError)) {
            emit readyReadStandardError();
        } else if (name == QLatin1String(Protocol::QProcessSignalStarted)) {
            // Set before the signal goes out, so that a slot which calls waitForStarted() already
            // finds it true.
            d->sawStarted = true;
            emit started();
        } else if (name == QLatin1String(Protocol::QProcessSignalReadyRead)) {
            emit readyRead();
        } else if (name == QLatin1String(Protocol::QProcessSignalStateChanged)) {
            emit stateChanged(static_cast<QProcess::ProcessState>(next().toInt()));
        } else if (name == QLatin1String(Protocol::QProcessSignalFinished)) {
            // Taken in two statements to fix the order: as arguments of one call they could be
            // evaluated either way round, swapping code and status.
            const int exitCode = next().toInt();
            const auto exitStatus = static_cast<QProcess::ExitStatus>(next().toInt());
            // A program that finished must have started, so both flags are set, and again before
            // any slot runs.
            d->sawStarted = true;
            d->sawFinished = true;
            emit finished(exitCode);
            emit finished(exitCode, exitStatus);
        }
    }
}

void QProcessWrapper::start(const QString &program, const QStringList &arguments, QIODevice::OpenMode mode)
{
    if (connected()) {
        // Cleared before the call goes out. Done afterwards, it could wipe what a poll in another
        // thread had just learned about the new run.
        d->sawStarted = false;
        d->sawFinished = false;
        QWriteLocker locker(&d->lock);
        callRemoteMethod(command(Protocol::QProcessStart3Arg), program, arguments, qint32(mode));
        return;
    }
    d->process.start(program, arguments, mode);
}

void QProcessWrapper::start(const QString &command, QIODevice::OpenMode mode)
{
    if (connected()) {
        d->sawStarted = false;
        d->sawFinished = false;
        QWriteLocker locker(&d->lock);
        // The parameter hides the helper function command() here, so the conversion is written
        // out.
        callRemoteMethod(QString::fromLatin1(Protocol::QProcessStart2Arg), command, qint32(mode));
        return;
    }
    // For example, tool "a b" c becomes the program tool with the two arguments a b and c.
    QStringList arguments = QProcess::splitCommand(command);
    // takeFirst() needs a list that is not empty. A blank command gives an empty program name,
    // which QProcess reports as a failure to start.
    const QString program = arguments.isEmpty() ? QString() : arguments.takeFirst();
    d->process.start(program, arguments, mode);
}

// Unlike waitForFinished(), the remote wait is a single call that holds the lock throughout, so
// other remote calls wait behind it and timer ticks fetch nothing meanwhile.
bool QProcessWrapper::waitForStarted(int msecs)
{
    if (connected()) {
        bool started = false;
        {
            // The block ends the lock before pollSignals(), whose attempt to lock for reading
            // would otherwise fail and leave the records unfetched.
            QWriteLocker locker(&d->lock);
            started = callRemoteMethod<bool>(command(Protocol::QProcessWaitForStarted), qint32(msecs), dummy, dummy);
        }
        // A program so quick that it had already ended when the server came
        // to wait for its start did start: its records say so.
        if (!started && !d->sawStarted) {
            pollSignals();
        }
        return started || d->sawStarted;
    }
    return d->process.waitForStarted(msecs);
}

// Waits remotely in slices and, after each one, fetches the records, looks for a cancel request,
// checks whether the process still runs and only then checks the time.
bool QProcessWrapper::waitForFinished(int msecs)
{
    if (!connected()) {
        return d->process.waitForFinished(msecs);
    }
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        int slice = WaitSlice;
        if (msecs >= 0) {
            // What is left of the time, kept between 0 and WaitSlice. With msecs 250, after 20 ms
            // the 230 left are cut to 100; after 200 ms the slice is 50; after 260 ms the -10
            // becomes 0. A negative msecs skips this and keeps full slices.
            slice = int(qBound(qint64(0), msecs - waited.elapsed(), qint64(WaitSlice)));
        }
        bool done = false;
        {
            // Held for one slice only. Between slices other threads get their calls in, and
            // pollSignals() and state() below can take the lock themselves.
            QWriteLocker locker(&d->lock);
            done = callRemoteMethod<bool>(command(Protocol::QProcessWaitForFinished), qint32(slice), dummy, dummy);
        }
        // The records reach the waiting thread, which may run no event loop.
        pollSignals();
        // exchange() takes the request away, so the call that cancel() queued finds nothing left
        // to do. It also keeps the wait nested inside stop() from acting on the same request
        // again.
        if (!done && d->cancelRequested.exchange(false)) {
            stop();
            // stop() may have ended with kill(), which does not wait for the end. If the process
            // is still there, the loop goes on.
            done = state() == QProcess::NotRunning;
        }
        if (done) {
            return true;
        }
        // Not running (any more): no slice will ever see it finish. It may
        // have finished since the last fetch of its records, which then hold
        // its end: the waiting is over only once they are fetched.
        if (state() == QProcess::NotRunning) {
            if (!d->sawFinished) {
                pollSignals();
            }
            // False when no finished record came, for instance because the program never started.
            return d->sawFinished;
        }
        // Checked last, so even a wait of 0 ms makes one remote call and one fetch of the records.
        if (msecs >= 0 && waited.elapsed() >= msecs) {
            return false;
        }
    }
}

// The pattern of the plain calls below: the lock covers a single exchange, dummy fills the
// arguments a call does not need, and enums cross the connection as qint32.
QProcess::ProcessState QProcessWrapper::state() const
{
    if (connected()) {
        QWriteLocker locker(&d->lock);
        return static_cast<QProcess::ProcessState>(callRemoteMethod<qint32>(command(Protocol::QProcessState), dummy, dummy, dummy));
    }
    return d->process.state();
}

int QProcessWrapper::exitCode() const
{
    if (connected()) {
        QWriteLocker locker(&d->lock);
        return callRemoteMethod<qint32>(command(Protocol::QProcessExitCode), dummy, dummy, dummy);
    }
    return d->process.exitCode();
}

QProcess::ExitStatus QProcessWrapper::exitStatus() const
{
    if (connected()) {
        QWriteLocker locker(&d->lock);
        return static_cast<QProcess::ExitStatus>(callRemoteMethod<qint32>(command(Protocol::QProcessExitStatus), dummy, dummy, dummy));
    }
    return d->process.exitStatus();
}

QString QProcessWrapper::errorString() const
{
    if (connected()) {
        QWriteLocker locker(&d->lock);
        return callRemoteMethod<QString>(command(Protocol::QProcessErrorString), dummy, dummy, dummy);
    }
    return d->process.errorString();
}

QByteArray QProcessWrapper::readAll()
{
    if (connected()) {
        QWriteLocker locker(&d->lock);
        return callRemoteMethod<QByteArray>(command(Protocol::QProcessReadAll), dummy, dummy, dummy);
    }
    return d->process.readAll();
}

QByteArray QProcessWrapper::readAllStandardOutput()
{
    if (connected()) {
        QWriteLocker locker(&d->lock);
        return callRemoteMethod<QByteArray>(command(Protocol::QProcessReadAllStandardOutput), dummy, dummy, dummy);
    }
    return d->process.readAllStandardOutput();
}

QByteArray QProcessWrapper::readAllStandardError()
{
    if (connected()) {
        QWriteLocker locker(&d->lock);
        return callRemoteMethod<QByteArray>(command(Protocol::QProcessReadAllStandardError), dummy, dummy, dummy);
    }
    return d->process.readAllStandardError();
}

// A served call returns the count the server reports, not a count of bytes sent over the
// connection.
qint64 QProcessWrapper::write(const QByteArray &data)
{
    if (connected()) {
        QWriteLocker locker(&d->lock);
        return callRemoteMethod<qint64>(command(Protocol::QProcessWrite), data, dummy, dummy);
    }
    return d->process.write(data);
}

void QProcessWrapper::closeWriteChannel()
{
    if (connected()) {
        QWriteLocker locker(&d->lock);
        callRemoteMethod(command(Protocol::QProcessCloseWriteChannel));
        return;
    }
    d->process.closeWriteChannel();
}

// Only a request, which the program may ignore; stop() therefore waits afterwards and falls back
// on kill().
void QProcessWrapper::terminate()
{
    if (connected()) {
        QWriteLocker locker(&d->lock);
        callRemoteMethod(command(Protocol::QProcessTerminate));
        return;
    }
    d->process.terminate();
}

void QProcessWrapper::kill()
{
    if (connected()) {
        QWriteLocker locker(&d->lock);
        callRemoteMethod(command(Protocol::QProcessKill));
        return;
    }
    d->process.kill();
}

QProcessWrapper::ProcessChannel QProcessWrapper::readChannel() const
{
    if (connected()) {
        QWriteLocker locker(&d->lock);
        return static_cast<ProcessChannel>(callRemoteMethod<qint32>(command(Protocol::QProcessReadChannel), dummy, dummy, dummy));
    }
    // The casts in both directions keep the value, because the wrapper's enumerators are defined
    // from those of QProcess.
    return static_cast<ProcessChannel>(d->process.readChannel());
}

// Decides which output readAll() takes its bytes from, on the side that serves the process.
void QProcessWrapper::setReadChannel(ProcessChannel channel)
{
    if (connected()) {
        QWriteLocker locker(&d->lock);
        callRemoteMethod(command(Protocol::QProcessSetReadChannel), qint32(channel));
        return;
    }
    d->process.setReadChannel(static_cast<QProcess::ProcessChannel>(channel));
}

QProcessWrapper::ProcessChannelMode QProcessWrapper::processChannelMode() const
{
    if (connected()) {
        QWriteLocker locker(&d->lock);
        return static_cast<ProcessChannelMode>(callRemoteMethod<qint32>(command(Protocol::QProcessProcessChannelMode), dummy, dummy, dummy));
    }
    return static_cast<ProcessChannelMode>(d->process.processChannelMode());
}

void QProcessWrapper::setProcessChannelMode(ProcessChannelMode mode)
{
    if (connected()) {
        QWriteLocker locker(&d->lock);
        callRemoteMethod(command(Protocol::QProcessSetProcessChannelMode), qint32(mode));
        return;
    }
    d->process.setProcessChannelMode(static_cast<QProcess::ProcessChannelMode>(mode));
}

QString QProcessWrapper::workingDirectory() const
{
    if (connected()) {
        QWriteLocker locker(&d->lock);
        return callRemoteMethod<QString>(command(Protocol::QProcessWorkingDirectory), dummy, dummy, dummy);
    }
    return d->process.workingDirectory();
}

void QProcessWrapper::setWorkingDirectory(const QString &dir)
{
    if (connected()) {
        QWriteLocker locker(&d->lock);
        callRemoteMethod(command(Protocol::QProcessSetWorkingDirectory), dir);
        return;
    }
    d->process.setWorkingDirectory(dir);
}

QStringList QProcessWrapper::environment() const
{
    if (connected()) {
        QWriteLocker locker(&d->lock);
        return callRemoteMethod<QStringList>(command(Protocol::QProcessEnvironment), dummy, dummy, dummy);
    }
    return d->process.environment();
}

void QProcessWrapper::setEnvironment(const QStringList &environment)
{
    if (connected()) {
        QWriteLocker locker(&d->lock);
        callRemoteMethod(command(Protocol::QProcessSetEnvironment), environment);
        return;
    }
    d->process.setEnvironment(environment);
}

// When served, only the overrides are sent, and the server supplies the environment beneath them.
// The local branch builds the whole environment here, which replaces one given earlier to
// setEnvironment().
void QProcessWrapper::setEnvironmentOverrides(const QStringList &overrides)
{
    if (connected()) {
        QWriteLocker locker(&d->lock);
        callRemoteMethod(command(Protocol::QProcessSetEnvironmentOverrides), overrides);
        return;
    }
    ::QProcessEnvironment environment = ::QProcessEnvironment::systemEnvironment();
    for (const QString &entry : overrides) {
        // The first equals sign divides the entry, so A=b=c sets A to b=c and A= sets an empty
        // value. Entries without a sign (-1) or without a name (0) are skipped.
        const int separator = entry.indexOf(QLatin1Char('='));
        if (separator > 0) {
            environment.insert(entry.left(separator), entry.mid(separator + 1));
        }
    }
    d->process.setProcessEnvironment(environment);
}

bool QProcessWrapper::startDetached(const QString &program, const QStringList &arguments,
                                    const QString &workingDirectory, qint64 *pid)
{
    {
        // A static method has no connection of its own, so a temporary wrapper provides one. Its
        // lock is not needed, as no other thread knows the object.
        QProcessWrapper remote;
        if (remote.connected()) {
            const auto reply = remote.callRemoteMethod<QPair<bool, qint64>>(
                command(Protocol::QProcessStartDetached), program, arguments, workingDirectory);
            if (pid) {
                *pid = reply.first ? reply.second : -1;
            }
            return reply.first;
        }
    }
    qint64 started = -1;
    // Qualified, because the plain name would find the static members of this class instead of the
    // function in the namespace.
    const bool ok = Vantle::startDetached(program, arguments, workingDirectory, &started);
    if (pid) {
        *pid = ok ? started : -1;
    }
    return ok;
}

bool QProcessWrapper::startDetached(const QString &program, const QStringList &arguments)
{
    // The folder is resolved in this process, so a served program also starts in the caller's
    // current folder and not in the server's.
    return startDetached(program, arguments, QDir::currentPath());
}

bool QProcessWrapper::startDetached(const QString &program)
{
    return startDetached(program, QStringList());
}

void QProcessWrapper::cancel()
{
    if (QThread::currentThread() != thread() && isConnectedToServer()) {
        // Set before the call is queued. Either a running waitForFinished() or the queued call
        // takes the request, whichever comes first, and the other finds it gone.
        d->cancelRequested = true;
        // Nobody may be waiting in the wrapper's thread: its event loop then
        // carries the request out.
        QMetaObject::invokeMethod(this, [this] {
            if (d->cancelRequested.exchange(false)) {
                stop();
            }
        }, Qt::QueuedConnection);
        return;
    }
    stop();
}

// Must be called without the lock held, since the remote branch goes through state(), terminate(),
// waitForFinished() and kill(), and each of them takes it.
void QProcessWrapper::stop()
{
    if (!connected()) {
        // What the program started ends with it, as the server ends what its
        // programs start.
        if (d->process.state() == QProcess::Running) {
            Platform::endProcessTree(int(d->process.processId()), 10000);
        }
        // Needed even after the whole tree was ended: here QProcess notices the exit and updates
        // its state. It also returns false when nothing was running, and kill() then has no
        // process to act on.
        if (!d->process.waitForFinished(10000)) {
            d->process.kill();
        }
        return;
    }
    // A process that is still starting is not asked to terminate; it gets the same ten seconds and
    // is then killed.
    if (state() == QProcess::Running) {
        terminate();
    }
    if (!waitForFinished(10000)) {
        kill();
    }
}

} // namespace Vantle
