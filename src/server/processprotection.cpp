#include "server/processprotection.h"

#include "platform/oserror.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStringList>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace Vantle {
namespace ProcessProtection {

namespace {

// What atStart() found; read by keyRefusal() from any thread.
enum StartState : int { NotChecked, Clean, Traced, Undone, Unknown };
std::atomic<int> s_start{NotChecked};
std::atomic<int> s_startTracer{0};

// The TracerPid line of a status file in /proc (by default the calling
// process's main thread's): the tracer's process id, 0 for none, -1 with
// errno set when it cannot be read. No allocation: atStart() runs before
// anything is set up.
int readTracerPid(const char *status = "/proc/self/status")
{
    const int fd = ::open(status, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    char buffer[8192];
    size_t size = 0;
    while (size < sizeof(buffer) - 1) {
        const ssize_t count = ::read(fd, buffer + size, sizeof(buffer) - 1 - size);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            break;
        }
        size += size_t(count);
    }
    const int saved = errno;
    ::close(fd);
    buffer[size] = '\0';
    static const char name[] = "\nTracerPid:";
    const char *line = std::strstr(buffer, name);
    if (!line) {
        errno = size == 0 && saved != 0 ? saved : EINVAL;
        return -1;
    }
    const char *digit = line + sizeof(name) - 1;
    while (*digit == ' ' || *digit == '\t') {
        ++digit;
    }
    if (*digit < '0' || *digit > '9') {
        errno = EINVAL;
        return -1;
    }
    int pid = 0;
    for (; *digit >= '0' && *digit <= '9'; ++digit) {
        pid = pid * 10 + (*digit - '0');
    }
    return pid;
}

QString text(const char *sourceText)
{
    return QCoreApplication::translate("Vantle::ProcessProtection", sourceText);
}

} // namespace

void atStart()
{
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    // Read back at once: a tracer that was there before this call may have
    // changed its argument, and may be gone by the next look.
    const int dumpable = ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
    const int tracer = readTracerPid();
    int state = Clean;
    if (tracer > 0) {
        state = Traced;
        s_startTracer = tracer;
    } else if (dumpable != 0) {
        state = Undone;
    } else if (tracer < 0) {
        state = Unknown;
    }
    s_start = state;
}

bool isUndumpable()
{
    return ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0;
}

QString keyRefusal()
{
    const QString noKey = text("This process makes no key for the privileged server and gets no administrator rights.");
    // Once it is undumpable, no tracer of its user can attach any more: one
    // seen after that was there before.
    const bool set = ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
    const int setError = errno;
    const bool undumpable = isUndumpable();
    // A tracer may hold any thread, also one it took along when the thread
    // was made, after it left the first.
    int tracer = readTracerPid();
    int readError = errno;
    const QStringList threads = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &thread : threads) {
        if (tracer != 0) {
            break;
        }
        tracer = readTracerPid(QFile::encodeName(QStringLiteral("/proc/self/task/%1/status").arg(thread)).constData());
        if (tracer < 0 && (errno == ENOENT || errno == ESRCH)) {
            // The thread ended meanwhile.
            tracer = 0;
        }
        readError = errno;
    }
    if (tracer > 0) {
        return text("A tracer is attached to this process (process %1). ").arg(tracer) + noKey;
    }
    if (!set) {
        return text("Cannot keep other processes from reading this process's memory: %1. ")
                   .arg(osErrorText(setError))
            + noKey;
    }
    if (!undumpable) {
        return text("Something keeps this process readable for other processes. ") + noKey;
    }
    if (tracer < 0) {
        return text("Cannot tell whether a tracer is attached to this process: %1. ").arg(osErrorText(readError))
            + noKey;
    }
    switch (s_start.load()) {
    case Traced:
        return text("A tracer was attached to this process when it started (process %1). ")
                   .arg(s_startTracer.load())
            + noKey;
    case Undone:
        return text("A tracer was attached to this process when it started and kept it readable. ") + noKey;
    case Unknown:
        return text("Could not tell whether a tracer was attached to this process when it started. ") + noKey;
    default:
        return QString();
    }
}

} // namespace ProcessProtection
} // namespace Vantle
