#pragma once

#include <QMutex>
#include <QObject>
#include <QProcess>
#include <QVariantList>

namespace Vantle {

// Records the signals of a process served in the privileged server, so that
// the client can fetch them and emit them again. Each record is the record
// name (QString) followed by the signal's arguments; records are appended
// whole under the mutex. A child of the process: it dies with it.
class QProcessSignalReceiver : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(QProcessSignalReceiver)

public:
    explicit QProcessSignalReceiver(QProcess *process);
    ~QProcessSignalReceiver() override;

    // Hands over the records made so far and empties the list.
    QVariantList takeSignals();
    void clearSignals();

private slots:
    void onBytesWritten(qint64 count);
    void onAboutToClose();
    void onReadChannelFinished();
    void onError(QProcess::ProcessError error);
    void onReadyReadStandardOutput();
    void onReadyReadStandardError();
    void onFinished(int exitCode, QProcess::ExitStatus exitStatus);
    void onReadyRead();
    void onStarted();
    void onStateChanged(QProcess::ProcessState newState);

private:
    void record(const QVariantList &values);

    QMutex m_mutex;
    QVariantList m_signals;
};

} // namespace Vantle
