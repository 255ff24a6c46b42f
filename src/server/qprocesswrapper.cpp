#include "server/qprocesswrapper.h"

#include "foundation/utils.h"

#include <QDir>

namespace Vantle {

class QProcessWrapperPrivate
{
public:
    // No parent: it lives and dies with the wrapper, in the wrapper's thread.
    QProcess process;
};

namespace {

void registerProcessMetaTypes()
{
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

    QProcess *process = &d->process;
    connect(process, &QProcess::bytesWritten, this, &QProcessWrapper::bytesWritten);
    connect(process, &QProcess::aboutToClose, this, &QProcessWrapper::aboutToClose);
    connect(process, &QProcess::readChannelFinished, this, &QProcessWrapper::readChannelFinished);
    connect(process, &QProcess::errorOccurred, this, &QProcessWrapper::error);
    connect(process, &QProcess::readyReadStandardOutput, this, &QProcessWrapper::readyReadStandardOutput);
    connect(process, &QProcess::readyReadStandardError, this, &QProcessWrapper::readyReadStandardError);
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
    d->process.disconnect(this);
}

void QProcessWrapper::start(const QString &program, const QStringList &arguments, QIODevice::OpenMode mode)
{
    d->process.start(program, arguments, mode);
}

void QProcessWrapper::start(const QString &command, QIODevice::OpenMode mode)
{
    QStringList arguments = QProcess::splitCommand(command);
    const QString program = arguments.isEmpty() ? QString() : arguments.takeFirst();
    d->process.start(program, arguments, mode);
}

bool QProcessWrapper::waitForStarted(int msecs)
{
    return d->process.waitForStarted(msecs);
}

bool QProcessWrapper::waitForFinished(int msecs)
{
    return d->process.waitForFinished(msecs);
}

QProcess::ProcessState QProcessWrapper::state() const
{
    return d->process.state();
}

int QProcessWrapper::exitCode() const
{
    return d->process.exitCode();
}

QProcess::ExitStatus QProcessWrapper::exitStatus() const
{
    return d->process.exitStatus();
}

QString QProcessWrapper::errorString() const
{
    return d->process.errorString();
}

QByteArray QProcessWrapper::readAll()
{
    return d->process.readAll();
}

QByteArray QProcessWrapper::readAllStandardOutput()
{
    return d->process.readAllStandardOutput();
}

QByteArray QProcessWrapper::readAllStandardError()
{
    return d->process.readAllStandardError();
}

qint64 QProcessWrapper::write(const QByteArray &data)
{
    return d->process.write(data);
}

void QProcessWrapper::closeWriteChannel()
{
    d->process.closeWriteChannel();
}

void QProcessWrapper::terminate()
{
    d->process.terminate();
}

void QProcessWrapper::kill()
{
    d->process.kill();
}

QProcessWrapper::ProcessChannel QProcessWrapper::readChannel() const
{
    return static_cast<ProcessChannel>(d->process.readChannel());
}

void QProcessWrapper::setReadChannel(ProcessChannel channel)
{
    d->process.setReadChannel(static_cast<QProcess::ProcessChannel>(channel));
}

QProcessWrapper::ProcessChannelMode QProcessWrapper::processChannelMode() const
{
    return static_cast<ProcessChannelMode>(d->process.processChannelMode());
}

void QProcessWrapper::setProcessChannelMode(ProcessChannelMode mode)
{
    d->process.setProcessChannelMode(static_cast<QProcess::ProcessChannelMode>(mode));
}

QString QProcessWrapper::workingDirectory() const
{
    return d->process.workingDirectory();
}

void QProcessWrapper::setWorkingDirectory(const QString &dir)
{
    d->process.setWorkingDirectory(dir);
}

QStringList QProcessWrapper::environment() const
{
    return d->process.environment();
}

void QProcessWrapper::setEnvironment(const QStringList &environment)
{
    d->process.setEnvironment(environment);
}

bool QProcessWrapper::startDetached(const QString &program, const QStringList &arguments,
                                    const QString &workingDirectory, qint64 *pid)
{
    qint64 started = -1;
    const bool ok = Vantle::startDetached(program, arguments, workingDirectory, &started);
    if (pid) {
        *pid = ok ? started : -1;
    }
    return ok;
}

bool QProcessWrapper::startDetached(const QString &program, const QStringList &arguments)
{
    return startDetached(program, arguments, QDir::currentPath());
}

bool QProcessWrapper::startDetached(const QString &program)
{
    return startDetached(program, QStringList());
}

void QProcessWrapper::cancel()
{
    if (state() == QProcess::Running) {
        terminate();
    }
    if (!waitForFinished(10000)) {
        kill();
    }
}

} // namespace Vantle
