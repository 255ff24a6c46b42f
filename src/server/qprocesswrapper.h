#pragma once

#include "server/remoteobject.h"

#include <QIODevice>
#include <QProcess>
#include <QStringList>

#include <memory>

namespace Vantle {

class QProcessWrapperPrivate;

// The process object that the core and the operations use instead of a plain
// QProcess: the QProcess calls they need, with its signals re-emitted under
// the same signatures. While the remote client is active every call is served
// by a QProcess in the privileged server, whose signals are fetched every
// 250 ms in the thread that created the wrapper and during waitForFinished in
// the waiting thread; a remote call whose reply cannot be read throws
// Vantle::Error. Otherwise a QProcess owned by the wrapper serves it, in the
// thread that created the wrapper; its signals are delivered while that thread
// waits in one of the wait calls or runs an event loop. Remote calls may come
// from several threads (cancel() from another one); local ones from one.
class QProcessWrapper : public RemoteObject
{
    Q_OBJECT
    Q_DISABLE_COPY(QProcessWrapper)

public:
    // The values of QProcess::ProcessChannel and QProcess::ProcessChannelMode.
    enum ProcessChannel {
        StandardOutput = QProcess::StandardOutput,
        StandardError = QProcess::StandardError
    };
    enum ProcessChannelMode {
        SeparateChannels = QProcess::SeparateChannels,
        MergedChannels = QProcess::MergedChannels,
        ForwardedChannels = QProcess::ForwardedChannels,
        ForwardedOutputChannel = QProcess::ForwardedOutputChannel,
        ForwardedErrorChannel = QProcess::ForwardedErrorChannel
    };

    explicit QProcessWrapper(QObject *parent = nullptr);
    // A process that still runs is killed.
    ~QProcessWrapper() override;

    // The program is started as it is named, with arguments as a list: no
    // shell sees them.
    void start(const QString &program, const QStringList &arguments, QIODevice::OpenMode mode = QIODevice::ReadWrite);
    // The command line is split by QProcess's own rules (quotes group
    // blanks); no shell sees it either.
    void start(const QString &command, QIODevice::OpenMode mode = QIODevice::ReadWrite);

    // msecs -1 waits without limit. False on time-out, on an error, and when
    // no process runs.
    bool waitForStarted(int msecs = 30000);
    bool waitForFinished(int msecs = 30000);

    QProcess::ProcessState state() const;
    int exitCode() const;
    QProcess::ExitStatus exitStatus() const;
    QString errorString() const;

    // All bytes available on the current read channel.
    QByteArray readAll();
    QByteArray readAllStandardOutput();
    QByteArray readAllStandardError();
    // The count of bytes taken for the program's input, -1 on failure.
    qint64 write(const QByteArray &data);
    void closeWriteChannel();

    void terminate();
    void kill();

    ProcessChannel readChannel() const;
    void setReadChannel(ProcessChannel channel);
    ProcessChannelMode processChannelMode() const;
    void setProcessChannelMode(ProcessChannelMode mode);

    QString workingDirectory() const;
    void setWorkingDirectory(const QString &dir);
    // NAME=VALUE strings; empty while the program is to inherit this
    // process's environment.
    QStringList environment() const;
    void setEnvironment(const QStringList &environment);
    // NAME=VALUE pairs put over the environment of the process that starts
    // the program: the server's own when served (nothing of this process's
    // environment then reaches a program run with the server's rights), this
    // process's otherwise.
    void setEnvironmentOverrides(const QStringList &overrides);

    // Starts program detached in workingDirectory; pid, when not null,
    // receives its process id, or -1 when it did not start.
    static bool startDetached(const QString &program, const QStringList &arguments,
                              const QString &workingDirectory, qint64 *pid = nullptr);
    // The same in the current folder.
    static bool startDetached(const QString &program, const QStringList &arguments);
    // The whole string names the program, blanks included; no arguments.
    static bool startDetached(const QString &program);

signals:
    void bytesWritten(qint64 count);
    void aboutToClose();
    void readChannelFinished();
    void error(QProcess::ProcessError error);
    void readyReadStandardOutput();
    void readyReadStandardError();
    // Emitted right before the two-argument form, with the same exit code.
    void finished(int exitCode);
    void finished(int exitCode, QProcess::ExitStatus exitStatus);
    void readyRead();
    void started();
    void stateChanged(QProcess::ProcessState newState);

public slots:
    // Stops the process: a running one is asked to terminate and given up to
    // ten seconds to end, then it is killed; so is, for a process that runs
    // here, every process below it. Blocks for up to that time.
    // Called from another thread than the wrapper's while the process runs
    // in the server, it returns at once; the wrapper's thread stops the
    // process, within a moment when it waits in waitForFinished.
    void cancel();

private slots:
    // The poll timer's tick: fetches and re-emits the served process's
    // signals. Never throws.
    void processSignals();

private:
    // Whether calls go to the server; connects on first use while the remote
    // client is active.
    bool connected() const;
    void stop();
    // Throws Vantle::Error when the exchange fails.
    void pollSignals();

    std::unique_ptr<QProcessWrapperPrivate> d;
};

} // namespace Vantle
