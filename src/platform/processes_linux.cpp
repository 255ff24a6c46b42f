#include "platform/processes.h"

#include <QByteArray>
#include <QFile>

#include <algorithm>
#include <cstdlib>
#include <unordered_map>
#include <vector>

#include <cerrno>
#include <csignal>

#include <dirent.h>
#include <poll.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace Vantle {
namespace Platform {

static bool readExecutablePath(const QByteArray &processDir, QString *path)
{
    const QByteArray link = processDir + "/exe";
    QByteArray buffer(4096, Qt::Uninitialized);
    for (;;) {
        const ssize_t length = ::readlink(link.constData(), buffer.data(), size_t(buffer.size()));
        if (length < 0) {
            return false;
        }
        // readlink does not say whether it truncated; a full buffer may have.
        if (length < buffer.size()) {
            buffer.truncate(int(length));
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    // The kernel marks an executable that was removed or replaced while it runs
    // (a maintenance tool updating itself) with this suffix; the process still
    // runs the program of that path, and the run-once check must find it.
    static const QByteArray deletedSuffix(" (deleted)");
    if (buffer.endsWith(deletedSuffix) && !QFile::exists(QFile::decodeName(buffer))) {
        buffer.chop(deletedSuffix.size());
    }
    *path = QFile::decodeName(buffer);
    return true;
}

static bool readCommandName(const QByteArray &processDir, QString *name)
{
    QFile file(QFile::decodeName(processDir + "/comm"));
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    QByteArray command = file.readAll();
    if (command.endsWith('\n')) {
        command.chop(1);
    }
    if (command.isEmpty()) {
        return false;
    }
    *name = QFile::decodeName(command);
    return true;
}

QList<ProcessEntry> processTable()
{
    std::vector<int> ids;
    if (DIR *dir = ::opendir("/proc")) {
        while (const dirent *entry = ::readdir(dir)) {
            char *end = nullptr;
            const long id = std::strtol(entry->d_name, &end, 10);
            if (end != entry->d_name && *end == '\0' && id > 0) {
                ids.push_back(int(id));
            }
        }
        ::closedir(dir);
    }
    std::sort(ids.begin(), ids.end());

    QList<ProcessEntry> processes;
    processes.reserve(int(ids.size()));
    for (const int id : ids) {
        const QByteArray processDir = "/proc/" + QByteArray::number(id);
        ProcessEntry process;
        process.id = id;
        if (readExecutablePath(processDir, &process.name) || readCommandName(processDir, &process.name)) {
            processes.append(process);
        }
    }
    return processes;
}

static bool nameOf(int id, QString *name)
{
    const QByteArray processDir = "/proc/" + QByteArray::number(id);
    return readExecutablePath(processDir, name) || readCommandName(processDir, name);
}

// An ended process that its parent has not reaped yet counts as gone.
static bool hasEnded(int id)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(id));
    if (!stat.open(QIODevice::ReadOnly)) {
        return true;
    }
    const QByteArray line = stat.readAll();
    // The state follows the command name, which may hold blanks and ")".
    const int close = line.lastIndexOf(')');
    if (close < 0 || close + 2 >= line.size()) {
        return true;
    }
    const char state = line.at(close + 2);
    return state == 'Z' || state == 'X';
}

static qint64 monotonicMsecs()
{
    struct timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Waits for the end of the process behind the handle, or of id without one.
static bool waitForEnd(int pidfd, int id, int msecs)
{
    if (pidfd >= 0) {
        struct pollfd entry = {pidfd, POLLIN, 0};
        int result;
        do {
            result = ::poll(&entry, 1, msecs < 0 ? -1 : msecs);
        } while (result < 0 && errno == EINTR);
        return result > 0;
    }
    const qint64 deadline = monotonicMsecs() + msecs;
    for (;;) {
        if (hasEnded(id)) {
            return true;
        }
        if (msecs >= 0 && monotonicMsecs() >= deadline) {
            return false;
        }
        const struct timespec pause = {0, 10 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
    }
}

static bool sendSignal(int pidfd, int id, int signal)
{
    if (pidfd >= 0) {
        return ::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0) == 0 || errno == ESRCH;
    }
    return ::kill(id, signal) == 0 || errno == ESRCH;
}

bool endProcess(int id, const QString &name, int msecs)
{
    if (id <= 0) {
        return false;
    }
    // The handle pins the process: the signals cannot reach another program
    // that takes the id once this one has ended.
    int pidfd = int(::syscall(SYS_pidfd_open, id, 0));
    if (pidfd < 0 && errno == ESRCH) {
        return true;
    }
    QString current;
    if (!nameOf(id, &current) || current != name || hasEnded(id)) {
        if (pidfd >= 0) {
            ::close(pidfd);
        }
        return true;
    }
    bool gone = false;
    if (sendSignal(pidfd, id, SIGTERM)) {
        gone = waitForEnd(pidfd, id, msecs);
        if (!gone && sendSignal(pidfd, id, SIGKILL)) {
            // A killed process ends at once unless it hangs in the kernel.
            gone = waitForEnd(pidfd, id, 5000);
        }
    }
    if (pidfd >= 0) {
        ::close(pidfd);
    }
    return gone;
}

namespace {

// The parent of the process id; false when it does not run.
bool readParent(int id, int *parent)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(id));
    if (!stat.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray line = stat.readAll();
    // The state and the parent follow the command name, which may hold
    // blanks and ")".
    const int close = line.lastIndexOf(')');
    if (close < 0) {
        return false;
    }
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    if (fields.size() < 2) {
        return false;
    }
    *parent = fields.at(1).toInt();
    return true;
}

// The children of each running process, by the parent's id.
std::unordered_map<int, std::vector<int>> childrenByParent()
{
    std::unordered_map<int, std::vector<int>> result;
    DIR *dir = ::opendir("/proc");
    if (!dir) {
        return result;
    }
    while (const dirent *entry = ::readdir(dir)) {
        char *end = nullptr;
        const long id = std::strtol(entry->d_name, &end, 10);
        int parent = 0;
        if (end != entry->d_name && *end == '\0' && id > 0 && readParent(int(id), &parent)) {
            result[parent].push_back(int(id));
        }
    }
    ::closedir(dir);
    return result;
}

// A process of the tree, pinned by its handle where the system gives one.
struct TreeMember
{
    int id = 0;
    int pidfd = -1;
};

// Adds every process below the members from index `from` on, parents before
// their children.
void addDescendants(std::vector<TreeMember> *members, std::size_t from)
{
    const std::unordered_map<int, std::vector<int>> children = childrenByParent();
    for (std::size_t i = from; i < members->size(); ++i) {
        const int parent = (*members)[i].id;
        const auto found = children.find(parent);
        if (found == children.end()) {
            continue;
        }
        for (const int child : found->second) {
            const bool known = std::any_of(members->begin(), members->end(),
                                           [child](const TreeMember &member) { return member.id == child; });
            if (known) {
                continue;
            }
            TreeMember member;
            member.id = child;
            member.pidfd = int(::syscall(SYS_pidfd_open, child, 0));
            // Pinned while its parent, pinned itself, still is its parent:
            // not another program that took an ended child's id.
            int current = 0;
            if (!readParent(child, &current) || current != parent) {
                if (member.pidfd >= 0) {
                    ::close(member.pidfd);
                }
                continue;
            }
            members->push_back(member);
        }
    }
}

void signalAll(const std::vector<TreeMember> &members, int signal)
{
    for (const TreeMember &member : members) {
        // Without a handle, an id that has ended may be another program's.
        if (member.pidfd >= 0 || !hasEnded(member.id)) {
            sendSignal(member.pidfd, member.id, signal);
        }
    }
}

// Waits until every member has ended or msecs have passed; true when all
// have.
bool waitForAll(const std::vector<TreeMember> &members, int msecs)
{
    const qint64 deadline = monotonicMsecs() + msecs;
    for (const TreeMember &member : members) {
        const qint64 left = deadline - monotonicMsecs();
        if (!waitForEnd(member.pidfd, member.id, int(qMax<qint64>(0, left)))) {
            return false;
        }
    }
    return true;
}

} // namespace

void endProcessTree(int id, int msecs)
{
    if (id <= 0) {
        return;
    }
    std::vector<TreeMember> members;
    TreeMember root;
    root.id = id;
    root.pidfd = int(::syscall(SYS_pidfd_open, id, 0));
    if (root.pidfd < 0 && errno == ESRCH) {
        return;
    }
    members.push_back(root);
    // Found before any of them is signalled: a child whose parent has ended
    // is no longer below it.
    addDescendants(&members, 0);
    signalAll(members, SIGTERM);
    if (!waitForAll(members, msecs)) {
        // What the survivors started meanwhile goes with them.
        addDescendants(&members, 0);
        signalAll(members, SIGKILL);
        // A killed process ends at once unless it hangs in the kernel.
        waitForAll(members, 5000);
    }
    for (const TreeMember &member : members) {
        if (member.pidfd >= 0) {
            ::close(member.pidfd);
        }
    }
}

QByteArray processStartTime(int id)
{
    if (id <= 0) {
        return QByteArray();
    }
    QFile stat(QStringLiteral("/proc/%1/stat").arg(id));
    if (!stat.open(QIODevice::ReadOnly)) {
        return QByteArray();
    }
    const QByteArray line = stat.readAll();
    // The fields after the command name, which may hold blanks and ")":
    // the state first, the start time (clock ticks since boot) the 20th.
    const int close = line.lastIndexOf(')');
    if (close < 0) {
        return QByteArray();
    }
    const QList<QByteArray> fields = line.mid(close + 2).simplified().split(' ');
    if (fields.size() < 20 || fields.at(0) == "Z" || fields.at(0) == "X") {
        return QByteArray();
    }
    return fields.at(19);
}

QByteArray processStartMark(int id)
{
    const QByteArray start = processStartTime(id);
    if (start.isEmpty()) {
        return QByteArray();
    }
    // The ticks start again at every boot.
    QFile bootId(QStringLiteral("/proc/sys/kernel/random/boot_id"));
    if (!bootId.open(QIODevice::ReadOnly)) {
        return QByteArray();
    }
    const QByteArray boot = bootId.readAll().trimmed();
    if (boot.isEmpty()) {
        return QByteArray();
    }
    return boot + '/' + start;
}

QByteArray processIdNamespace()
{
    char link[64] = {};
    const ssize_t length = ::readlink("/proc/self/ns/pid", link, sizeof(link) - 1);
    return length > 0 ? QByteArray(link, int(length)) : QByteArray();
}

} // namespace Platform
} // namespace Vantle
