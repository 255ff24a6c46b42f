#include "server/servedprocesses.h"

#include <QAtomicInteger>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QSet>

#include <cerrno>
#include <csignal>

#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Vantle {

namespace ServedProcesses {

namespace {

// Rounds of ending: a process may start another one while it is ended.
constexpr int MaxRounds = 50;

QMutex registryLock;
QSet<pid_t> programs;
int starting = 0;
QAtomicInteger<quint64> markerCount;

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

bool carries(pid_t pid, const QByteArray &entry, bool prefix)
{
    const QByteArray environment = readProcFile("/proc/" + QByteArray::number(pid) + "/environ");
    for (const QByteArray &variable : environment.split('\0')) {
        if (prefix ? variable.startsWith(entry) : variable == entry) {
            return true;
        }
    }
    return false;
}

// Reaps the ended processes that were left to this one, but none of the
// served programs, whose objects reap them, nor while one is starting.
void reapOrphans(const QHash<pid_t, ProcessEntry> &all)
{
    const pid_t self = ::getpid();
    QMutexLocker locker(&registryLock);
    if (starting > 0) {
        return;
    }
    for (auto it = all.cbegin(); it != all.cend(); ++it) {
        if (it.value().zombie && it.value().parent == self && !programs.contains(it.key())) {
            ::waitpid(it.key(), nullptr, WNOHANG);
        }
    }
}

// entry: the environment entry that marks what is ended, or its beginning
// with prefix; none when empty.
void end(pid_t program, const QByteArray &entry, bool prefix)
{
    const pid_t self = ::getpid();
    for (int round = 0; round < MaxRounds; ++round) {
        const QHash<pid_t, ProcessEntry> all = processes();
        QHash<pid_t, QList<pid_t>> children;
        for (auto it = all.cbegin(); it != all.cend(); ++it) {
            children[it.value().parent].append(it.key());
        }
        const QSet<pid_t> below = treeOf(self, children);
        QSet<pid_t> targets;
        if (program > 0 && below.contains(program)) {
            targets.unite(treeOf(program, children));
        }
        for (const pid_t pid : below) {
            if (pid != self && !entry.isEmpty() && !targets.contains(pid) && !all.value(pid).zombie
                && carries(pid, entry, prefix)) {
                targets.unite(treeOf(pid, children));
            }
        }
        targets.remove(self);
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

} // namespace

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
    QMutexLocker locker(&registryLock);
    ++starting;
}

Starting::~Starting()
{
    QMutexLocker locker(&registryLock);
    --starting;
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

void endDescendants(pid_t program, const QByteArray &marker)
{
    end(program, marker.isEmpty() ? QByteArray() : QByteArray(MarkerVariable) + '=' + marker, false);
}

void endAll()
{
    end(0, QByteArray(MarkerVariable) + '=' + QByteArray::number(qint64(::getpid())) + '.', true);
}

} // namespace ServedProcesses

} // namespace Vantle
