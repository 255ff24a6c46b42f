// Preloaded into a server that a test starts: once the server's socket
// listens, it says so on standard error and holds the server there until
// standard input ends. The test can then act in the moment between the
// socket's appearance and whatever the server does next.

#include <dlfcn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

extern "C" __attribute__((visibility("default"))) int listen(int fd, int backlog)
{
    using Listen = int (*)(int, int);
    static const auto next = reinterpret_cast<Listen>(::dlsym(RTLD_NEXT, "listen"));
    if (!next) {
        errno = ENOSYS;
        return -1;
    }
    const int result = next(fd, backlog);
    if (result != 0) {
        return result;
    }
    const int saved = errno;
    static const char note[] = "hold-after-listen: listening\n";
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, note, sizeof(note) - 1);
    char byte;
    for (;;) {
        const ssize_t count = ::read(STDIN_FILENO, &byte, 1);
        if (count == 0 || (count < 0 && errno != EINTR)) {
            break;
        }
    }
    errno = saved;
    return result;
}
