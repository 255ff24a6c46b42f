#include "server/rootsown.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <cerrno>
#include <climits>

#include <sys/stat.h>
#include <unistd.h>

namespace Vantle {

namespace RootsOwn {

namespace {

// As many links as the kernel follows in one path before it gives up.
constexpr int MaxLinks = 40;

enum class Owner { RootAlone, RootSticky, Other };

Owner ownerOf(const struct stat &status)
{
    if (!S_ISDIR(status.st_mode) || status.st_uid != 0) {
        return Owner::Other;
    }
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) == 0) {
        return Owner::RootAlone;
    }
    // Others may make entries here, but may not move or remove root's.
    return (status.st_mode & S_ISVTX) != 0 ? Owner::RootSticky : Owner::Other;
}

QList<QByteArray> partsOf(const QByteArray &path)
{
    QList<QByteArray> parts;
    for (const QByteArray &part : path.split('/')) {
        if (!part.isEmpty() && part != ".") {
            parts.append(part);
        }
    }
    return parts;
}

QByteArray readLink(const QByteArray &path)
{
    QByteArray content(PATH_MAX, '\0');
    const ssize_t size = ::readlink(path.constData(), content.data(), size_t(content.size()));
    if (size <= 0 || size >= content.size()) {
        return QByteArray();
    }
    content.truncate(int(size));
    return content;
}

struct Step
{
    QByteArray path;
    Owner owner;
};

// Walks the folders from "/" along the parts, as the kernel does, and
// answers whether the last folder reached is root's alone. links counts the
// links followed so far, for all walks of one question.
bool walk(QList<QByteArray> pending, int *links)
{
    struct stat status;
    if (::lstat("/", &status) != 0 || ownerOf(status) != Owner::RootAlone) {
        return false;
    }
    // The folders reached, "/" first: ".." goes back to the one before.
    QList<Step> reached{{QByteArrayLiteral("/"), Owner::RootAlone}};
    while (!pending.isEmpty()) {
        const QByteArray name = pending.takeFirst();
        if (name == "..") {
            if (reached.size() > 1) {
                reached.removeLast();
            }
            continue;
        }
        const Step &current = reached.last();
        const QByteArray next = current.path == "/" ? "/" + name : current.path + '/' + name;
        if (::lstat(next.constData(), &status) != 0) {
            // What is missing would be made in the current folder, and so
            // would every plain name after it. A ".." after it would lead the
            // kernel back out of folders made meanwhile, to where this walk
            // never looked.
            return errno == ENOENT && current.owner == Owner::RootAlone && !pending.contains("..");
        }
        if (status.st_uid != 0) {
            return false;
        }
        if (S_ISLNK(status.st_mode)) {
            const QByteArray content = readLink(next);
            if (content.isEmpty() || ++*links > MaxLinks) {
                return false;
            }
            if (content.startsWith('/')) {
                reached = {{QByteArrayLiteral("/"), Owner::RootAlone}};
            }
            pending = partsOf(content) + pending;
            continue;
        }
        const Owner owner = ownerOf(status);
        if (owner == Owner::Other) {
            return false;
        }
        reached.append({next, owner});
    }
    return reached.last().owner == Owner::RootAlone;
}

bool isAbsolute(const QString &path)
{
    return path.startsWith(QLatin1Char('/'));
}

bool placeOf(const QByteArray &path, int *links)
{
    const QList<QByteArray> parts = partsOf(path);
    // A step at "x/.." works on the folder that ".." reaches: it must be
    // root's alone, as every folder on the way there.
    if (parts.isEmpty() || parts.last() == "..") {
        return walk(parts, links);
    }
    if (!walk(parts.mid(0, parts.size() - 1), links)) {
        return false;
    }
    // A link there leads the step on: where it leads must be root's own too.
    struct stat status;
    if (::lstat(path.constData(), &status) != 0 || !S_ISLNK(status.st_mode)) {
        return true;
    }
    const QByteArray content = readLink(path);
    if (content.isEmpty() || ++*links > MaxLinks) {
        return false;
    }
    if (content.startsWith('/')) {
        return placeOf(content, links);
    }
    return placeOf(path.left(path.lastIndexOf('/') + 1) + content, links);
}

} // namespace

bool isRootsOwnFolder(const QString &folder)
{
    if (!isAbsolute(folder)) {
        return false;
    }
    int links = 0;
    return walk(partsOf(QFile::encodeName(folder)), &links);
}

bool isRootsOwnPlace(const QString &path)
{
    if (!isAbsolute(path)) {
        return false;
    }
    int links = 0;
    return placeOf(QFile::encodeName(path), &links);
}

bool isRootsOwnFile(const QString &path)
{
    if (!isRootsOwnPlace(path)) {
        return false;
    }
    // Every folder and link on the way is root's own, so what stat finds
    // there stays what root would run.
    struct stat status;
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 && S_ISREG(status.st_mode)
        && status.st_uid == 0 && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

} // namespace RootsOwn

} // namespace Vantle
