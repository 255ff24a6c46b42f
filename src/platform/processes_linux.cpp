#include "platform/processes.h"

#include <QByteArray>
#include <QFile>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include <dirent.h>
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

} // namespace Platform
} // namespace Vantle
