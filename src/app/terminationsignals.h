#pragma once

#include <QObject>
#include <QString>

class QSocketNotifier;

namespace Vantle {

// SIGTERM, SIGHUP and SIGINT as requests to the main thread instead of the
// end of the process: the handler only writes the signal's number into a
// pipe, which the main thread's event loop reads and reports through
// received(), also from the nested loops a run waits in. A signal that comes
// while no loop runs waits in the pipe for the next one. While an object
// lives the three signals do not end the process by themselves; the
// destructor gives them their default action back. One object per process,
// main thread only.
class TerminationSignals : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(TerminationSignals)

public:
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;

    // False, with a warning logged, when the signals cannot be watched: they
    // keep their default action then.
    bool isWatching() const;

    // "SIGTERM", "SIGHUP" or "SIGINT"; the number for any other signal.
    static QString name(int signal);

Q_SIGNALS:
    void received(int signal);

private:
    void readPipe();

    QSocketNotifier *m_notifier = nullptr;
};

} // namespace Vantle
