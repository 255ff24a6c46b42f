// Preloaded into the processes of a step that a test races: the moment the
// process gives a file a watched name (opens it with O_CREAT, or names it
// with linkat), it waits until the racer says it has dealt with that name,
// so the racer's move always comes before whatever the step does by that
// name next, on a fast machine as on a busy one.
//
// HOLD_NEW_NAME names a file of three lines: the folder, the start of the
// names watched there, and the folder where the racer makes a file of the
// same name once it is done with it. Without that file nothing is held. A
// racer that says nothing within a minute lets the step go on, saying so on
// standard error.

#include "../support/interposition.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

using Interposition::fullPath;
using Interposition::realOpenAt;

// The control file's three lines; false when there is none (or it is not
// whole).
bool readControl(char *folder, char *prefix, char *done, size_t size)
{
    const char *control = std::getenv("HOLD_NEW_NAME");
    if (!control || !*control) {
        return false;
    }
    const int fd = realOpenAt(AT_FDCWD, control, O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    char text[3 * 4096 + 3];
    ssize_t length = 0;
    ssize_t count = 0;
    while ((count = ::read(fd, text + length, sizeof text - 1 - size_t(length))) > 0) {
        length += count;
    }
    ::close(fd);
    text[length] = 0;
    char *lines[3] = {nullptr, nullptr, nullptr};
    char *rest = text;
    for (char *&line : lines) {
        char *end = std::strchr(rest, '\n');
        if (!end) {
            return false;
        }
        *end = 0;
        line = rest;
        rest = end + 1;
    }
    std::snprintf(folder, size, "%s", lines[0]);
    std::snprintf(prefix, size, "%s", lines[1]);
    std::snprintf(done, size, "%s", lines[2]);
    return *folder && *prefix && *done;
}

void holdIfWatched(int at, const char *name)
{
    if (!std::getenv("HOLD_NEW_NAME")) {
        return;
    }
    char folder[4096];
    char prefix[4096];
    char done[4096];
    if (!readControl(folder, prefix, done, sizeof folder)) {
        return;
    }
    char path[4096];
    fullPath(at, name, path, sizeof path);
    const char *slash = std::strrchr(path, '/');
    if (!slash || size_t(slash - path) != std::strlen(folder) || std::strncmp(path, folder, size_t(slash - path)) != 0
        || std::strncmp(slash + 1, prefix, std::strlen(prefix)) != 0) {
        return;
    }
    char mark[8192];
    std::snprintf(mark, sizeof mark, "%s/%s", done, slash + 1);
    struct timespec start;
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    struct stat status;
    while (::stat(mark, &status) != 0) {
        struct timespec now;
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec - start.tv_sec > 60) {
            std::fprintf(stderr, "holdnewname: no racer took %s within a minute; going on\n", path);
            return;
        }
        const struct timespec pause = {0, 1000000};
        ::nanosleep(&pause, nullptr);
    }
}

void namedFileMade(const char *, int folder, const char *name)
{
    holdIfWatched(folder, name);
}

} // namespace
