/*
 * Starts a program detached by forking twice and reports whether its exec succeeded. The input is
 * written into a pipe before the first fork, and the program later reads it as its standard input.
 * A status pipe carries an errno back from either child, and its closing without data means
 * success. When the caller wants a process descriptor, two more pipes keep the middle process
 * waiting until the descriptor has been taken. The pipes are all close-on-exec, so the program
 * inherits none of them but its input.
 */
#include "platform/detachedprocess.h"
#include "platform/oserror.h"

#include <QCoreApplication>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <vector>

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Vantle {
namespace Platform {

namespace {

// Repeats until everything is written, since one write may take only a part: after 1000 of 4096
// bytes it goes on at byte 1000 with 3096 left. An interrupted write is tried again; a size of 0
// succeeds without a write.
bool writeAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        data += written;
        size -= size_t(written);
    }
    return true;
}

} // namespace

bool startDetachedWithInput(const QString &program, const QStringList &arguments, const QString &workingDirectory,
                            const QByteArray &input, QString *error, int *processFd)
{
    if (processFd) {
        *processFd = -1;
    }
    // error must not be null: it is written on each failure without a check.
    const auto fail = [error](const QString &text) {
        *error = text;
        return false;
    };
    // Checked before any pipe is made, so nothing has to be closed here.
    if (input.size() > 4096) {
        return fail(QCoreApplication::translate("Vantle::Platform", "The input for %1 is too long.").arg(program));
    }

    // Everything the child needs is made before fork: after it, in a process
    // with threads, only async-signal-safe calls are allowed.
    std::vector<QByteArray> storage;
    storage.push_back(QFile::encodeName(program));
    for (const QString &argument : arguments) {
        storage.push_back(argument.toLocal8Bit());
    }
    std::vector<char *> argv;
    // argv points into the storage, which must therefore stay unchanged until the exec; the null
    // pointer added last ends the list for execv.
    for (QByteArray &value : storage) {
        argv.push_back(value.data());
    }
    argv.push_back(nullptr);
    const QByteArray folder = QFile::encodeName(workingDirectory);

    int inputPipe[2];
    int statusPipe[2];
    // The middle process tells the program's id on idPipe and waits until
    // releasePipe closes: while it lives, the program cannot have been
    // reaped, so its id names it when the descriptor is taken.
    int idPipe[2] = {-1, -1};
    int releasePipe[2] = {-1, -1};
    const auto closeAll = [](std::initializer_list<int> fds) {
        for (const int fd : fds) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    };
    if (::pipe2(inputPipe, O_CLOEXEC) != 0) {
        return fail(osErrorText(errno));
    }
    if (::pipe2(statusPipe, O_CLOEXEC) != 0) {
        const int saved = errno;
        closeAll({inputPipe[0], inputPipe[1]});
        return fail(osErrorText(saved));
    }
    if (processFd && (::pipe2(idPipe, O_CLOEXEC) != 0 || ::pipe2(releasePipe, O_CLOEXEC) != 0)) {
        const int saved = errno;
        closeAll({inputPipe[0], inputPipe[1], statusPipe[0], statusPipe[1], idPipe[0], idPipe[1]});
        return fail(osErrorText(saved));
    }
    // The whole input fits into the pipe, so the writer never waits for a
    // reader that might not come.
    const bool written = writeAll(inputPipe[1], input.constData(), size_t(input.size()));
    ::close(inputPipe[1]);
    if (!written) {
        const int saved = errno;
        closeAll({inputPipe[0], statusPipe[0], statusPipe[1], idPipe[0], idPipe[1], releasePipe[0], releasePipe[1]});
        return fail(osErrorText(saved));
    }

    // The middle process opens the new session, starts the program and exits. The program is
    // thereby no child of the caller, which has only the middle process to reap.
    const pid_t middle = ::fork();
    if (middle == 0) {
        ::setsid();
        const pid_t child = ::fork();
        if (child == 0) {
            int failure = 0;
            // dup2 clears close-on-exec on the copy, but does nothing when both descriptors are
            // the same. That happens when the caller runs with its standard input closed and the
            // pipe got descriptor 0; the flag is then cleared by hand, or the exec would close the
            // input.
            const bool inputReady = inputPipe[0] == STDIN_FILENO ? ::fcntl(STDIN_FILENO, F_SETFD, 0) == 0
                                                                 : ::dup2(inputPipe[0], STDIN_FILENO) >= 0;
            // The folder changes before the exec, so a relative program path is resolved from the
            // new folder; execv does not search PATH.
            if (!inputReady || (!folder.isEmpty() && ::chdir(folder.constData()) != 0)) {
                failure = errno;
            } else {
                ::execv(argv[0], argv.data());
                // Reached only when execv failed, as a successful one does not return.
                failure = errno;
            }
            [[maybe_unused]] const ssize_t reported = ::write(statusPipe[1], &failure, sizeof(failure));
            ::_exit(127);
        }
        if (child < 0) {
            const int failure = errno;
            [[maybe_unused]] const ssize_t reported = ::write(statusPipe[1], &failure, sizeof(failure));
        } else if (idPipe[1] >= 0) {
            [[maybe_unused]] const ssize_t told = ::write(idPipe[1], &child, sizeof(child));
            ::close(idPipe[1]);
            ::close(releasePipe[1]);
            char released = 0;
            // Nothing is ever written to this pipe: the read ends with 0 once the caller closes
            // its end, or has died.
            while (::read(releasePipe[0], &released, 1) < 0 && errno == EINTR) {
            }
        }
        ::_exit(0);
    }
    const int forkError = errno;
    // The caller must give up its copies of the write ends, or its reads of the id and status
    // pipes below would never see their end.
    closeAll({inputPipe[0], statusPipe[1], idPipe[1], releasePipe[0]});
    if (middle < 0) {
        closeAll({statusPipe[0], idPipe[0], releasePipe[1]});
        return fail(osErrorText(forkError));
    }
    // This must come before waitpid: the middle process exits only after releasePipe is closed, so
    // waiting for it first would block both.
    if (processFd) {
        pid_t child = 0;
        ssize_t got = 0;
        do {
            got = ::read(idPipe[0], &child, sizeof(child));
        } while (got < 0 && errno == EINTR);
        // When the second fork failed, the read ends without an id and the descriptor stays -1. A
        // failing pidfd_open also gives -1, and the start still counts as a success.
        if (got == ssize_t(sizeof(child)) && child > 0) {
            *processFd = int(::syscall(SYS_pidfd_open, child, 0));
        }
        closeAll({idPipe[0], releasePipe[1]});
    }
    while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
    }

    // The status pipe closes on a successful exec; a failure writes its errno.
    int failure = 0;
    // Blocks until the exec is decided. For a missing program the child sends ENOENT and got
    // equals the size of an int; after a successful exec got is 0.
    ssize_t got = 0;
    do {
        got = ::read(statusPipe[0], &failure, sizeof(failure));
    } while (got < 0 && errno == EINTR);
    ::close(statusPipe[0]);
    if (got == ssize_t(sizeof(failure))) {
        if (processFd && *processFd >= 0) {
            ::close(*processFd);
            *processFd = -1;
        }
        return fail(QCoreApplication::translate("Vantle::Platform", "Cannot start %1: %2")
                        .arg(program, osErrorText(failure)));
    }
    return true;
}

} // namespace Platform
} // namespace Vantle
