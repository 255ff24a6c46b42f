// Preloaded into a run that a test kills at one moment: the moment a file is
// renamed to a name that ends with what KILL_AFTER_RENAME_TO holds, a pattern
// as fnmatch(3) reads it ("?" any one character, "*" any characters). The
// rename is done first, then the process ends by SIGKILL, as if killed from
// outside right after it.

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

void killIfNamed(const char *target)
{
    const char *suffix = std::getenv("KILL_AFTER_RENAME_TO");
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
    }
    return result;
}
