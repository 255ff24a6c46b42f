#include "app/terminationsignals.h"

#include "platform/oserror.h"

#include <QDebug>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace Vantle {

namespace {

const int watchedSignals[] = {SIGTERM, SIGHUP, SIGINT};

// Written by the handler, read by the main thread. The handler can reach
// nothing but globals.
int signalPipe[2] = {-1, -1};

void onTerminationSignal(int signal)
{
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    // Nothing else is safe in a signal handler; a full pipe already holds
    // enough requests.
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &number, 1);
    errno = saved;
}

void closePipe()
{
    for (int &fd : signalPipe) {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
}

} // namespace

TerminationSignals::TerminationSignals(QObject *parent)
    : QObject(parent)
{
    Q_ASSERT_X(signalPipe[0] < 0, "TerminationSignals", "one object per process");
    // Close-on-exec: a program a step starts must not hold the pipe.
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        qWarning().noquote() << "Cannot watch for termination signals:" << osErrorText(errno);
        return;
    }
    m_notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::readPipe);

    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    // A system call that a signal interrupts goes on: no code of the run
    // expects EINTR.
    action.sa_flags = SA_RESTART;
    for (const int signal : watchedSignals) {
        ::sigaction(signal, &action, nullptr);
    }
}

TerminationSignals::~TerminationSignals()
{
    if (!m_notifier) {
        return;
    }
    // The handler may no longer run once the pipe is gone.
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int signal : watchedSignals) {
        ::sigaction(signal, &action, nullptr);
    }
    delete m_notifier;
    m_notifier = nullptr;
    closePipe();
}

bool TerminationSignals::isWatching() const
{
    return m_notifier != nullptr;
}

QString TerminationSignals::name(int signal)
{
    switch (signal) {
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    case SIGHUP:
        return QStringLiteral("SIGHUP");
    case SIGINT:
        return QStringLiteral("SIGINT");
    default:
        return QString::number(signal);
    }
}

void TerminationSignals::readPipe()
{
    unsigned char numbers[64];
    for (;;) {
        const ssize_t count = ::read(signalPipe[0], numbers, sizeof(numbers));
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return;
        }
        for (ssize_t i = 0; i < count; ++i) {
            emit received(numbers[i]);
        }
    }
}

} // namespace Vantle
