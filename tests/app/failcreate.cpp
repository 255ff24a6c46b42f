// Preloaded into a run whose disk is full for chosen files: making a new file
// whose path contains what FAIL_CREATE_CONTAINING holds fails with ENOSPC, as
// on a full disk, whether it is made at its name or made without one and
// given it by linkat(2). Opening a file that is there already works as ever.

#include <dlfcn.h>
#include <fcntl.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

bool refused(const char *path, int flags)
{
    const char *part = std::getenv("FAIL_CREATE_CONTAINING");
    return (flags & O_CREAT) && part && *part && path && std::strstr(path, part);
}

template<typename Function>
Function next(const char *name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

// The mode is passed on only where the flags say there is one.
mode_t modeOf(int flags, va_list arguments)
{
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? mode_t(va_arg(arguments, int)) : 0;
}

// The real function called name, given leading (the folder of the *at
// forms) before path, flags and mode; ENOSPC when path is refused.
template<typename... Leading>
int openUnlessRefused(const char *name, const char *path, int flags, mode_t mode, Leading... leading)
{
    if (refused(path, flags)) {
        errno = ENOSPC;
        return -1;
    }
    const auto real = next<int (*)(Leading..., const char *, int, ...)>(name);
    if (!real) {
        errno = ENOSYS;
        return -1;
    }
    return real(leading..., path, flags, mode);
}

} // namespace

extern "C" __attribute__((visibility("default"))) int open(const char *path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    return openUnlessRefused("open", path, flags, mode);
}

extern "C" __attribute__((visibility("default"))) int open64(const char *path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    return openUnlessRefused("open64", path, flags, mode);
}

extern "C" __attribute__((visibility("default"))) int openat(int folder, const char *path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    return openUnlessRefused("openat", path, flags, mode, folder);
}

extern "C" __attribute__((visibility("default"))) int openat64(int folder, const char *path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    return openUnlessRefused("openat64", path, flags, mode, folder);
}

extern "C" __attribute__((visibility("default"))) int linkat(int fromFolder, const char *from, int toFolder,
                                                               const char *to, int flags)
{
    if (refused(to, O_CREAT)) {
        errno = ENOSPC;
        return -1;
    }
    const auto real = next<int (*)(int, const char *, int, const char *, int)>("linkat");
    if (!real) {
        errno = ENOSYS;
        return -1;
    }
    return real(fromFolder, from, toFolder, to, flags);
}
