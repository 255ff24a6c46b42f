// Plays a user who races a privileged step in a folder of the user's own:
//
//   swap_helper --as UID:GID FOLDER NAME OTHER SKIP [DONE]
//
// Watches FOLDER, and each time a file named NAME, "." and more appears there
// (the name a step makes beside NAME), after the first SKIP such names, puts a
// hard link to OTHER in that name's place at once. With OTHER "-" it puts a
// new empty file of its own there instead, which it holds open, and prints
// what each such file holds when it ends, "held <hex>". Prints "ready" once it
// watches, then "swapped <name>" for each swap; ends when its standard input
// closes. With DONE it makes an empty file of the name's own in that folder
// once it is done with each name (swapped or skipped), which a step held by
// the holdnewname library waits for.
#include "../server/becomeuser.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QList>
#include <QSet>

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if ((arguments.size() != 7 && arguments.size() != 8) || arguments.at(1) != QLatin1String("--as")
        || !becomeUser(arguments.at(2))) {
        std::fprintf(stderr, "usage: swap_helper --as UID:GID FOLDER NAME OTHER SKIP [DONE]\n");
        return 2;
    }
    const QByteArray folder = QFile::encodeName(arguments.at(3));
    const QByteArray prefix = QFile::encodeName(arguments.at(4)) + '.';
    const QByteArray other = QFile::encodeName(arguments.at(5));
    int skip = arguments.at(6).toInt();
    const QByteArray done = arguments.size() > 7 ? QFile::encodeName(arguments.at(7)) : QByteArray();
    // Tells a held step that the racer is done with the name.
    const auto release = [&done](const QByteArray &name) {
        if (done.isEmpty()) {
            return;
        }
        const int fd = ::open((done + '/' + name).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) {
            std::perror("done");
            return;
        }
        ::close(fd);
    };

    const int watch = ::inotify_init1(IN_CLOEXEC);
    if (watch < 0 || ::inotify_add_watch(watch, folder.constData(), IN_CREATE) < 0) {
        std::perror("inotify");
        return 2;
    }
    std::printf("ready\n");
    std::fflush(stdout);

    const QByteArray swapName = folder + "/.swap";
    const bool ownFiles = other == "-";
    QList<int> held;
    const auto report = [&held] {
        for (const int fd : qAsConst(held)) {
            QByteArray content;
            char chunk[4096];
            ssize_t count = 0;
            while ((count = ::pread(fd, chunk, sizeof chunk, content.size())) > 0) {
                content.append(chunk, int(count));
            }
            std::printf("held %s\n", content.toHex().constData());
        }
        std::fflush(stdout);
    };
    QSet<QByteArray> seen;
    alignas(struct inotify_event) char buffer[64 * 1024];
    for (;;) {
        struct pollfd waits[2] = {{watch, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return 2;
        }
        if (waits[1].revents) {
            char byte;
            if (::read(STDIN_FILENO, &byte, 1) <= 0) {
                report();
                return 0;
            }
        }
        if (!(waits[0].revents & POLLIN)) {
            continue;
        }
        const ssize_t count = ::read(watch, buffer, sizeof buffer);
        for (ssize_t offset = 0; offset < count;) {
            const auto *event = reinterpret_cast<const struct inotify_event *>(buffer + offset);
            offset += ssize_t(sizeof(struct inotify_event) + event->len);
            const QByteArray name(event->len ? event->name : "");
            if (!name.startsWith(prefix) || seen.contains(name)) {
                continue;
            }
            seen.insert(name);
            if (skip > 0) {
                --skip;
                release(name);
                continue;
            }
            // The name now leads to the other file: what is done to the name
            // from here on is done to that file.
            const QByteArray path = folder + '/' + name;
            if (ownFiles) {
                const int fd = ::open(swapName.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
                if (fd < 0 || ::rename(swapName.constData(), path.constData()) != 0) {
                    std::perror("swap");
                    ::unlink(swapName.constData());
                    release(name);
                    continue;
                }
                held.append(fd);
            } else if (::link(other.constData(), swapName.constData()) != 0
                || ::rename(swapName.constData(), path.constData()) != 0) {
                std::perror("swap");
                ::unlink(swapName.constData());
                release(name);
                continue;
            }
            std::printf("swapped %s\n", name.constData());
            std::fflush(stdout);
            release(name);
        }
    }
}
