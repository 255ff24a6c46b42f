// Preloaded into a run that a test kills at one moment: the moment a file is
// renamed to a name that ends with what KILL_AFTER_RENAME_TO holds, or from
// a name that ends with what KILL_AFTER_RENAME_FROM holds, a name
// that ends with what KILL_AFTER_UNLINK_OF holds is removed, or a file whose
// name ends with what KILL_AFTER_CLOSE_OF holds is closed, each a pattern as
// fnmatch(3) reads it ("?" any one character, "*" any characters). The call
// is done first, then the process ends by SIGKILL, as if killed from outside
// right after it.

#include <dlfcn.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

void killIfNamed(const char *target, const char *variable = "KILL_AFTER_RENAME_TO")
{
    const char *suffix = std::getenv(variable);
    if (!suffix || !*suffix || !target) {
        return;
    }
    // "*" first: the pattern is matched against the name's end.
    char pattern[4096];
    if (std::snprintf(pattern, sizeof pattern, "*%s", suffix) >= int(sizeof pattern)) {
        return;
    }
    if (::fnmatch(pattern, target, 0) == 0) {
        ::kill(::getpid(), SIGKILL);
    }
}

template<typename Function>
Function next(const char *name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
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
    if (watched && *watched) {
        char link[64];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const ssize_t length = ::readlink(link, name, sizeof name - 1);
        name[length > 0 ? length : 0] = 0;
    }
    const int result = real(fd);
    if (result == 0 && name[0]) {
        killIfNamed(name, "KILL_AFTER_CLOSE_OF");
    }
    return result;
}
