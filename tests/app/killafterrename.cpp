// Preloaded into a run that a test kills at one moment: the moment a file is
// renamed to a name that ends with what KILL_AFTER_RENAME_TO holds, or from
// a name that ends with what KILL_AFTER_RENAME_FROM holds, a name
// that ends with what KILL_AFTER_UNLINK_OF holds is removed, or a file whose
// name ends with what KILL_AFTER_CLOSE_OF holds is closed, each a pattern as
// fnmatch(3) reads it ("?" any one character, "*" any characters). The call
// is done first, then the process ends by SIGKILL, as if killed from outside
// right after it.
//
// Or at the N-th file-system step (KILL_AT_STEP, 1 when unset) on a full path
// that ends with what KILL_AFTER_STEP_IN holds: a file made (opened with
// O_CREAT, or given a name by linkat), a folder or a link made, a rename to
// it, its removal, or its close each count one, so that a test can end a run after
// each of its steps in turn.
//
// KILL_SIGNAL names another signal than SIGKILL by its number (SIGTERM, 15,
// asks the run to end instead), sent at the first such moment only. With KILL_ONLY_AS_ROOT set, only a process
// whose effective user is root (the privileged server of a run) counts its
// steps and ends. KILL_ALSO_PID_FILE names a file: the first process below
// root to load the library (the run a test starts, before it execs) writes
// its id and start time there, and the process that ends at its moment ends
// that one first, if it still runs (as root may), so that a run and its
// server go at the same moment; with
// KILL_RUN_ONLY set as well it ends that one alone and goes on itself.
//
// KILL_ONCE_MARK names a file that the first moment makes: a moment that
// finds it there ends nothing, so that the server a run starts in place of
// the one that ended, which loads the library too, runs to its end.
//
// KILL_STEP_LOG names a file to which each counted step adds a line, its
// number, kind (rename, unlink, close, open, link, mkdir, symlink) and full
// path, so
// that a test learns how many steps a road has
// and which is which (KILL_AT_STEP=0 then ends nothing).

#include "../support/interposition.h"

#include <fnmatch.h>
#include <signal.h>
#include <stdio.h>
#include <sys/syscall.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using Interposition::fullPath;
using Interposition::next;

// The start time of process pid (field 22 of its stat, after the command
// name, which may hold blanks and parentheses); 0 when it cannot be read.
unsigned long long startTimeOf(long pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    const int fd = Interposition::realOpenAt(AT_FDCWD, path, O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) {
        return 0;
    }
    char text[1024];
    const ssize_t length = ::read(fd, text, sizeof text - 1);
    static const auto realClose = next<int (*)(int)>("close");
    realClose(fd);
    if (length <= 0) {
        return 0;
    }
    text[length] = 0;
    const char *field = std::strrchr(text, ')');
    // State is field 3; the start time the 20th after it.
    for (int blank = 0; field && blank < 20; ++blank) {
        field = std::strchr(field + 1, ' ');
    }
    return field ? std::strtoull(field + 1, nullptr, 10) : 0;
}

// Kills the run that the file names: the process that has the id and the
// start time written there, through a descriptor of the process, so that a
// run that has ended meanwhile leaves whatever process took its id alone.
void killTheRun(const char *file)
{
    FILE *stream = *file ? std::fopen(file, "r") : nullptr;
    if (!stream) {
        return;
    }
    long pid = 0;
    unsigned long long started = 0;
    const bool named = std::fscanf(stream, "%ld %llu", &pid, &started) == 2;
    std::fclose(stream);
    if (!named || pid <= 0 || pid == long(::getpid())) {
        return;
    }
    const int process = int(::syscall(SYS_pidfd_open, pid_t(pid), 0));
    if (process < 0) {
        return;
    }
    // Checked once the descriptor holds the process: the id cannot pass to
    // another one in between.
    if (startTimeOf(pid) == started) {
        ::syscall(SYS_pidfd_send_signal, process, SIGKILL, nullptr, 0);
    }
    static const auto realClose = next<int (*)(int)>("close");
    realClose(process);
}

// The process named by KILL_ALSO_PID_FILE, then this one.
void endNow()
{
    if (const char *mark = std::getenv("KILL_ONCE_MARK")) {
        const int fd =
            *mark ? Interposition::realOpenAt(AT_FDCWD, mark, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644) : -1;
        if (fd < 0) {
            return;
        }
        static const auto realClose = next<int (*)(int)>("close");
        realClose(fd);
    }
    const char *runOnly = std::getenv("KILL_RUN_ONLY");
    const bool alone = runOnly && *runOnly;
    if (const char *file = std::getenv("KILL_ALSO_PID_FILE")) {
        killTheRun(file);
    }
    if (alone) {
        return;
    }
    const char *chosen = std::getenv("KILL_SIGNAL");
    const int ending = chosen && *chosen && std::atoi(chosen) > 0 ? std::atoi(chosen) : SIGKILL;
    // A signal the process lives on after comes at the first moment only.
    static std::atomic<bool> sent{false};
    if (ending != SIGKILL && sent.exchange(true)) {
        return;
    }
    ::kill(::getpid(), ending);
}

bool countsHere()
{
    const char *onlyRoot = std::getenv("KILL_ONLY_AS_ROOT");
    return !onlyRoot || !*onlyRoot || ::geteuid() == 0;
}

// The first process below root that loads the library names itself.
__attribute__((constructor)) void nameTheRun()
{
    const char *file = std::getenv("KILL_ALSO_PID_FILE");
    if (!file || !*file || ::geteuid() == 0) {
        return;
    }
    const int fd = ::open(file, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        return;
    }
    char text[64];
    const int length =
        std::snprintf(text, sizeof text, "%ld %llu\n", long(::getpid()), startTimeOf(long(::getpid())));
    if (::write(fd, text, size_t(length)) != length) {
        ::unlink(file);
    }
    ::close(fd);
}

void killIfNamed(const char *target, const char *variable = "KILL_AFTER_RENAME_TO")
{
    const char *suffix = std::getenv(variable);
    if (!suffix || !*suffix || !target || !countsHere()) {
        return;
    }
    // "*" first: the pattern is matched against the name's end.
    char pattern[4096];
    if (std::snprintf(pattern, sizeof pattern, "*%s", suffix) >= int(sizeof pattern)) {
        return;
    }
    if (::fnmatch(pattern, target, 0) == 0) {
        endNow();
    }
}

// One file-system step on the full path; the one KILL_AT_STEP names ends the
// process.
void countStep(const char *kind, const char *path)
{
    static std::atomic<int> steps{0};
    const char *suffix = std::getenv("KILL_AFTER_STEP_IN");
    if (!suffix || !*suffix || !path || !*path || !countsHere()) {
        return;
    }
    char pattern[4096];
    if (std::snprintf(pattern, sizeof pattern, "*%s", suffix) >= int(sizeof pattern) ||
        ::fnmatch(pattern, path, 0) != 0) {
        return;
    }
    const char *limit = std::getenv("KILL_AT_STEP");
    const int step = limit && *limit ? std::atoi(limit) : 1;
    const int now = ++steps;
    if (const char *log = std::getenv("KILL_STEP_LOG")) {
        // One write of the whole line, appended: the server's threads count
        // steps too.
        const int fd =
            *log ? Interposition::realOpenAt(AT_FDCWD, log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644) : -1;
        if (fd >= 0) {
            char line[4200];
            const int length = std::snprintf(line, sizeof line, "%d %s %s\n", now, kind, path);
            if (length > 0 && size_t(length) < sizeof line && ::write(fd, line, size_t(length)) != length) {
                // A step that cannot be logged is still counted.
            }
            static const auto realClose = next<int (*)(int)>("close");
            realClose(fd);
        }
    }
    if (now == step) {
        endNow();
    }
}

void countStepAt(const char *kind, int folder, const char *name)
{
    if (!std::getenv("KILL_AFTER_STEP_IN")) {
        return;
    }
    char path[4096];
    fullPath(folder, name, path, sizeof path);
    countStep(kind, path);
}

// A file made by an open, or named by linkat, is a step.
void namedFileMade(const char *kind, int folder, const char *name)
{
    countStepAt(kind, folder, name);
}

} // namespace

extern "C" __attribute__((visibility("default"))) int rename(const char *from, const char *to)
{
    static const auto real = next<int (*)(const char *, const char *)>("rename");
    if (!real) {
        errno = ENOSYS;
        return -1;
    }
    const int result = real(from, to);
    if (result == 0) {
        killIfNamed(to);
        killIfNamed(from, "KILL_AFTER_RENAME_FROM");
        countStepAt("rename", AT_FDCWD, to);
    }
    return result;
}

extern "C" __attribute__((visibility("default"))) int renameat(int fromFolder, const char *from, int toFolder,
                                                                 const char *to)
{
    static const auto real = next<int (*)(int, const char *, int, const char *)>("renameat");
    if (!real) {
        errno = ENOSYS;
        return -1;
    }
    const int result = real(fromFolder, from, toFolder, to);
    if (result == 0) {
        killIfNamed(to);
        killIfNamed(from, "KILL_AFTER_RENAME_FROM");
        countStepAt("rename", toFolder, to);
    }
    return result;
}

extern "C" __attribute__((visibility("default"))) int renameat2(int fromFolder, const char *from, int toFolder,
                                                                  const char *to, unsigned int flags)
{
    static const auto real = next<int (*)(int, const char *, int, const char *, unsigned int)>("renameat2");
    if (!real) {
        errno = ENOSYS;
        return -1;
    }
    const int result = real(fromFolder, from, toFolder, to, flags);
    if (result == 0) {
        killIfNamed(to);
        killIfNamed(from, "KILL_AFTER_RENAME_FROM");
        countStepAt("rename", toFolder, to);
    }
    return result;
}

extern "C" __attribute__((visibility("default"))) int unlink(const char *path)
{
    static const auto real = next<int (*)(const char *)>("unlink");
    if (!real) {
        errno = ENOSYS;
        return -1;
    }
    const int result = real(path);
    if (result == 0) {
        killIfNamed(path, "KILL_AFTER_UNLINK_OF");
        countStepAt("unlink", AT_FDCWD, path);
    }
    return result;
}

extern "C" __attribute__((visibility("default"))) int unlinkat(int folder, const char *path, int flags)
{
    static const auto real = next<int (*)(int, const char *, int)>("unlinkat");
    if (!real) {
        errno = ENOSYS;
        return -1;
    }
    const int result = real(folder, path, flags);
    if (result == 0) {
        killIfNamed(path, "KILL_AFTER_UNLINK_OF");
        countStepAt("unlink", folder, path);
    }
    return result;
}

extern "C" __attribute__((visibility("default"))) int close(int fd)
{
    static const auto real = next<int (*)(int)>("close");
    if (!real) {
        errno = ENOSYS;
        return -1;
    }
    // The name the descriptor has, read while it is still open.
    char name[4096] = {0};
    const char *watched = std::getenv("KILL_AFTER_CLOSE_OF");
    if ((watched && *watched) || std::getenv("KILL_AFTER_STEP_IN")) {
        char link[64];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const ssize_t length = ::readlink(link, name, sizeof name - 1);
        name[length > 0 ? length : 0] = 0;
    }
    const int result = real(fd);
    if (result == 0 && name[0]) {
        killIfNamed(name, "KILL_AFTER_CLOSE_OF");
        countStep("close", name);
    }
    return result;
}

extern "C" __attribute__((visibility("default"))) int mkdir(const char *path, mode_t mode)
{
    static const auto real = next<int (*)(const char *, mode_t)>("mkdir");
    if (!real) {
        errno = ENOSYS;
        return -1;
    }
    const int result = real(path, mode);
    if (result == 0) {
        countStepAt("mkdir", AT_FDCWD, path);
    }
    return result;
}

extern "C" __attribute__((visibility("default"))) int symlink(const char *target, const char *path)
{
    static const auto real = next<int (*)(const char *, const char *)>("symlink");
    if (!real) {
        errno = ENOSYS;
        return -1;
    }
    const int result = real(target, path);
    if (result == 0) {
        countStepAt("symlink", AT_FDCWD, path);
    }
    return result;
}
