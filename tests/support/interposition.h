#pragma once

// What the libraries that tests preload into a process share, to stop or
// end it at one file-system step: the C library's own functions behind the
// ones they replace, the full path a call relative to a folder names, and
// the opens and links that give a file a name, each passed on to the C
// library and then reported to the library's namedFileMade().
//
// Include it once, in the library's only source file, which defines
// namedFileMade(). Every open goes through openat, as the C library's own
// does.

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>

namespace Interposition {

// The next definition of name after this library's: the C library's.
template <typename Function> Function next(const char *name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

// The C library's openat, for the library's own files too (which then
// count as no step).
inline int realOpenAt(int folder, const char *path, int flags, mode_t mode)
{
    static const auto real = next<int (*)(int, const char *, int, ...)>("openat");
    if (!real) {
        errno = ENOSYS;
        return -1;
    }
    return real(folder, path, flags, mode);
}

// The full path of name as a call relative to folder (a descriptor, or
// AT_FDCWD) reads it; empty when it cannot be told.
inline void fullPath(int folder, const char *name, char *out, size_t size)
{
    out[0] = 0;
    if (!name) {
        return;
    }
    if (name[0] == '/') {
        std::snprintf(out, size, "%s", name);
        return;
    }
    char base[4096] = {0};
    if (folder == AT_FDCWD) {
        if (!::getcwd(base, sizeof base)) {
            return;
        }
    } else {
        char link[64];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", folder);
        const ssize_t length = ::readlink(link, base, sizeof base - 1);
        if (length <= 0) {
            return;
        }
        base[length] = 0;
    }
    std::snprintf(out, size, "%s/%s", base, name);
}

// Whether an open with these flags makes a named file (not an unnamed one).
inline bool makesNamedFile(int flags)
{
    return (flags & O_CREAT) && (flags & O_TMPFILE) != O_TMPFILE;
}

// Whether an open with these flags takes a mode after them.
inline bool takesMode(int flags)
{
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE;
}

} // namespace Interposition

namespace {

// Defined by the library: a file was just given the name name relative to
// folder (a descriptor, or AT_FDCWD), by an open that made it ("open") or by
// linkat ("link"). The call has succeeded; what the process does next by
// that name waits for the return.
void namedFileMade(const char *kind, int folder, const char *name);

int openReporting(int folder, const char *path, int flags, mode_t mode)
{
    const int result = Interposition::realOpenAt(folder, path, flags, mode);
    if (result >= 0 && Interposition::makesNamedFile(flags)) {
        namedFileMade("open", folder, path);
    }
    return result;
}

} // namespace

// The mode of an open that makes a file, the variable argument after flags.
#define INTERPOSITION_MODE_AFTER(flags)                                                                                \
    mode_t mode = 0;                                                                                                   \
    if (Interposition::takesMode(flags)) {                                                                             \
        va_list arguments;                                                                                             \
        va_start(arguments, flags);                                                                                    \
        mode = va_arg(arguments, mode_t);                                                                              \
        va_end(arguments);                                                                                             \
    }

extern "C" __attribute__((visibility("default"))) int open(const char *path, int flags, ...)
{
    INTERPOSITION_MODE_AFTER(flags)
    return openReporting(AT_FDCWD, path, flags, mode);
}

extern "C" __attribute__((visibility("default"))) int open64(const char *path, int flags, ...)
{
    INTERPOSITION_MODE_AFTER(flags)
    return openReporting(AT_FDCWD, path, flags, mode);
}

extern "C" __attribute__((visibility("default"))) int openat(int folder, const char *path, int flags, ...)
{
    INTERPOSITION_MODE_AFTER(flags)
    return openReporting(folder, path, flags, mode);
}

extern "C" __attribute__((visibility("default"))) int openat64(int folder, const char *path, int flags, ...)
{
    INTERPOSITION_MODE_AFTER(flags)
    return openReporting(folder, path, flags, mode);
}

#undef INTERPOSITION_MODE_AFTER

extern "C" __attribute__((visibility("default"))) int linkat(int fromFolder, const char *from, int toFolder,
                                                             const char *to, int flags)
{
    static const auto real = Interposition::next<int (*)(int, const char *, int, const char *, int)>("linkat");
    if (!real) {
        errno = ENOSYS;
        return -1;
    }
    const int result = real(fromFolder, from, toFolder, to, flags);
    if (result == 0) {
        namedFileMade("link", toFolder, to);
    }
    return result;
}
