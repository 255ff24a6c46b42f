#include "server/servedprocesses.h"

#include <QAtomicInteger>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QSet>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Vantle {

namespace ServedProcesses {

namespace {

// Rounds of ending: a process may start another one while it is ended.
constexpr int MaxRounds = 50;

// Held while a program starts and while processes are ended: a program
// between its fork and its registration belongs to no connection yet.
QMutex startLock;
QMutex registryLock;
QSet<pid_t> programs;
QSet<QByteArray> liveMarkers;
// Until a program was started nothing runs below the server, and a closing
// connection need not look.
QAtomicInt anyStarted;
QAtomicInteger<quint64> markerCount;
// The guard, which no ending of served processes takes along.
QAtomicInt guardPid;

struct ProcessEntry
{
    pid_t parent = 0;
    bool zombie = false;
};

// Reads a whole small file of /proc; empty when it cannot be read.
QByteArray readProcFile(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return QByteArray();
    }
    QByteArray content;
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            break;
        }
        content.append(buffer, int(count));
    }
    ::close(fd);
    return content;
}

QHash<pid_t, ProcessEntry> processes()
{
    QHash<pid_t, ProcessEntry> all;
    DIR *proc = ::opendir("/proc");
    if (!proc) {
        return all;
    }
    while (const struct dirent *entry = ::readdir(proc)) {
        bool isNumber = false;
        const pid_t pid = pid_t(QByteArray(entry->d_name).toInt(&isNumber));
        if (!isNumber || pid <= 0) {
            continue;
        }
        // "pid (name) state parent ...": the name may hold anything, so the
        // fields are counted from its last parenthesis.
        const QByteArray stat = readProcFile("/proc/" + QByteArray::number(pid) + "/stat");
        const int end = stat.lastIndexOf(')');
        if (end < 0) {
            continue;
        }
        const QList<QByteArray> fields = stat.mid(end + 2).split(' ');
        if (fields.size() < 2) {
            continue;
        }
        all.insert(pid, {pid_t(fields.at(1).toInt()), fields.at(0) == "Z"});
    }
    ::closedir(proc);
    return all;
}

// The process with everything below it.
QSet<pid_t> treeOf(pid_t root, const QHash<pid_t, QList<pid_t>> &children)
{
    QSet<pid_t> tree{root};
    QList<pid_t> pending{root};
    while (!pending.isEmpty()) {
        for (const pid_t child : children.value(pending.takeLast())) {
            if (!tree.contains(child)) {
                tree.insert(child);
                pending.append(child);
            }
        }
    }
    return tree;
}

// Whether the process's environment holds one of the entries.
bool carriesAny(pid_t pid, const QSet<QByteArray> &entries)
{
    const QByteArray environment = readProcFile("/proc/" + QByteArray::number(pid) + "/environ");
    for (const QByteArray &variable : environment.split('\0')) {
        if (entries.contains(variable)) {
            return true;
        }
    }
    return false;
}

// Reaps the ended processes that were left to this one, but none of the
// served programs, whose objects reap them. Called with startLock held, so
// that no new program is among them.
void reapOrphans(const QHash<pid_t, ProcessEntry> &all)
{
    const pid_t self = ::getpid();
    QMutexLocker locker(&registryLock);
    for (auto it = all.cbegin(); it != all.cend(); ++it) {
        if (it.value().zombie && it.value().parent == self && !programs.contains(it.key())) {
            ::waitpid(it.key(), nullptr, WNOHANG);
        }
    }
}

enum class Targets { Program, UnownedBelowServer, AllBelowServer };

// Ends what targets names until none of it is left.
void end(Targets which, pid_t program)
{
    const pid_t self = ::getpid();
    for (int round = 0; round < MaxRounds; ++round) {
        const QMutexLocker starting(&startLock);
        const QHash<pid_t, ProcessEntry> all = processes();
        QHash<pid_t, QList<pid_t>> children;
        for (auto it = all.cbegin(); it != all.cend(); ++it) {
            children[it.value().parent].append(it.key());
        }
        const QSet<pid_t> below = treeOf(self, children);
        QSet<pid_t> targets;
        if (which == Targets::Program) {
            if (program > 0 && program != self && below.contains(program)) {
                targets = treeOf(program, children);
            }
        } else {
            targets = below;
            if (which == Targets::UnownedBelowServer) {
                // What a living connection owns: what its programs started,
                // and what carries its marker, with all they started.
                QSet<pid_t> owned;
                QSet<QByteArray> entries;
                {
                    QMutexLocker locker(&registryLock);
                    for (const pid_t pid : qAsConst(programs)) {
                        if (below.contains(pid)) {
                            owned.unite(treeOf(pid, children));
                        }
                    }
                    for (const QByteArray &marker : qAsConst(liveMarkers)) {
                        entries.insert(QByteArray(MarkerVariable) + '=' + marker);
                    }
                }
                if (!entries.isEmpty()) {
                    for (const pid_t pid : below) {
                        if (pid != self && !owned.contains(pid) && !all.value(pid).zombie && carriesAny(pid, entries)) {
                            owned.unite(treeOf(pid, children));
                        }
                    }
                }
                targets.subtract(owned);
            }
        }
        targets.remove(self);
        targets.remove(pid_t(guardPid.loadAcquire()));
        bool ending = false;
        for (const pid_t pid : qAsConst(targets)) {
            if (!all.value(pid).zombie) {
                ::kill(pid, SIGKILL);
                ending = true;
            }
        }
        reapOrphans(all);
        if (!ending) {
            return;
        }
    }
}

// The guard's work once the server ended: ends, in rounds, every process
// whose environment holds the server's marker prefix, until none is left.
// Plain system calls on buffers of its own, no allocation: the guard was
// forked from the server, whose other threads may have held a lock of the
// allocator's at that moment.
[[noreturn]] void sweepAfter(pid_t server)
{
    char prefix[64];
    const int prefixLength = std::snprintf(prefix, sizeof(prefix), "%s=%d.", MarkerVariable, int(server));
    for (int round = 0; round < MaxRounds; ++round) {
        bool ending = false;
        const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (proc < 0) {
            break;
        }
        alignas(8) static char entries[32768];
        long length = 0;
        while ((length = ::syscall(SYS_getdents64, proc, entries, sizeof(entries))) > 0) {
            for (long offset = 0; offset < length;) {
                const auto *entry = reinterpret_cast<const struct dirent64 *>(entries + offset);
                offset += entry->d_reclen;
                char *end = nullptr;
                const long pid = std::strtol(entry->d_name, &end, 10);
                if (pid <= 0 || *end != '\0' || pid == ::getpid()) {
                    continue;
                }
                char path[64];
                std::snprintf(path, sizeof(path), "/proc/%ld/environ", pid);
                const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
                if (fd < 0) {
                    continue;
                }
                // Variables are read one by one, split at NUL, over a window
                // that holds the marker's whole entry.
                static char buffer[65536];
                ssize_t size = 0;
                for (;;) {
                    const ssize_t count = ::read(fd, buffer + size, sizeof(buffer) - 1 - size_t(size));
                    if (count < 0 && errno == EINTR) {
                        continue;
                    }
                    if (count <= 0) {
                        break;
                    }
                    size += count;
                    if (size_t(size) >= sizeof(buffer) - 1) {
                        break;
                    }
                }
                ::close(fd);
                buffer[size] = '\0';
                bool marked = false;
                for (ssize_t at = 0; at < size && !marked; at += ssize_t(std::strlen(buffer + at)) + 1) {
                    marked = std::strncmp(buffer + at, prefix, size_t(prefixLength)) == 0;
                }
                if (marked && ::kill(pid_t(pid), SIGKILL) == 0) {
                    ending = true;
                }
            }
        }
        ::close(proc);
        if (!ending) {
            break;
        }
    }
    ::_exit(0);
}

} // namespace

bool startGuard()
{
    const pid_t server = ::getpid();
    const int serverFd = int(::syscall(SYS_pidfd_open, server, 0));
    if (serverFd < 0) {
        return false;
    }
    const pid_t guard = ::fork();
    if (guard < 0) {
        const int saved = errno;
        ::close(serverFd);
        errno = saved;
        return false;
    }
    if (guard > 0) {
        ::close(serverFd);
        guardPid.storeRelease(int(guard));
        return true;
    }
    // The guard keeps no descriptor of the server's: neither the key's pipe
    // nor the installer's output, nor anything opened later.
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    for (int fd = 0; fd < 3; ++fd) {
        if (null >= 0) {
            ::dup2(null, fd);
        }
    }
    ::syscall(SYS_close_range, 3u, ~0u, 0u);
    const int watched = int(::syscall(SYS_pidfd_open, server, 0));
    // Signals the server watches would write into a pipe the guard no
    // longer has: their default actions hold here. Only root may signal it.
    for (int signal = 1; signal < NSIG; ++signal) {
        if (signal != SIGKILL && signal != SIGSTOP) {
            ::signal(signal, SIG_DFL);
        }
    }
    ::signal(SIGPIPE, SIG_IGN);
    ::prctl(PR_SET_NAME, "vantle-guard", 0, 0, 0);
    // Waits as long as the server lives, which its watchdog bounds.
    if (watched >= 0) {
        struct pollfd wait = {watched, POLLIN, 0};
        while (::poll(&wait, 1, -1) < 0 && errno == EINTR) {
        }
    }
    sweepAfter(server);
}

bool becomeSubreaper()
{
    return ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0;
}

QByteArray newMarker()
{
    return QByteArray::number(qint64(::getpid())) + '.' + QByteArray::number(markerCount.fetchAndAddRelaxed(1) + 1);
}

Starting::Starting()
{
    startLock.lock();
    anyStarted.storeRelease(1);
}

Starting::~Starting()
{
    startLock.unlock();
}

void openConnection(const QByteArray &marker)
{
    QMutexLocker locker(&registryLock);
    liveMarkers.insert(marker);
}

void closeConnection(const QByteArray &marker)
{
    {
        QMutexLocker locker(&registryLock);
        liveMarkers.remove(marker);
    }
    if (anyStarted.loadAcquire()) {
        end(Targets::UnownedBelowServer, 0);
    }
}

void registerProgram(pid_t pid)
{
    QMutexLocker locker(&registryLock);
    programs.insert(pid);
}

void unregisterProgram(pid_t pid)
{
    QMutexLocker locker(&registryLock);
    programs.remove(pid);
}

void endProgram(pid_t program)
{
    end(Targets::Program, program);
}

void endAll()
{
    end(Targets::AllBelowServer, 0);
}

} // namespace ServedProcesses

} // namespace Vantle
