#include "foundation/entryidentity.h"

#include "platform/oserror.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QSet>
#include <QVector>

#include <algorithm>
#include <iterator>
#include <vector>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Vantle {

namespace {

EntryIdentity lookedAt(int result, const struct stat &status, QString *reason)
{
    if (result == 0) {
        return EntryIdentity::fromStatus(status);
    }
    const int failure = errno;
    if (reason) {
        *reason = failure == ENOENT || failure == ENOTDIR ? QString() : osErrorText(failure);
    }
    return EntryIdentity();
}

// The name the entry at path has in its real folder: a step that wrote
// through a link to the folder and an undo that names it as its record
// does meet at one name.
QString realName(const QString &path)
{
    const QFileInfo info(QDir::cleanPath(path));
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    return (folder.isEmpty() ? info.absolutePath() : folder) + QLatin1Char('/') + info.fileName();
}

QMutex writtenMutex;

struct Rewrite
{
    EntryIdentity before;
    EntryIdentity written;
};

// The rewrites this process made at each real name: a handful per run (the
// later steps that edit a file), never the extraction's files.
QHash<QString, std::vector<Rewrite>> &rewritesHere()
{
    static QHash<QString, std::vector<Rewrite>> rewrites;
    return rewrites;
}

// The last parts of the names in rewritesHere(): a path whose last part is
// none of them was not rewritten, told without a look at its folders. The
// data file's write asks for every file of every extraction.
QSet<QString> &rewrittenFileNames()
{
    static QSet<QString> names;
    return names;
}

QString lastPart(const QString &path)
{
    const QString clean = QDir::cleanPath(path);
    return clean.mid(clean.lastIndexOf(QLatin1Char('/')) + 1);
}

qint64 wholeSeconds(qint64 ns)
{
    constexpr qint64 second = 1000000000;
    return ns / second - (ns % second < 0 ? 1 : 0);
}

// A restore that keeps times to the second only (a tar of the older
// formats, a file system of coarse times) leaves the nanoseconds zero.
bool isSameStoredTime(qint64 recordedNs, qint64 nowNs)
{
    return recordedNs == nowNs || (nowNs % 1000000000 == 0 && wholeSeconds(recordedNs) == wholeSeconds(nowNs));
}

// Whether the rewrites noted at path lead from recorded to now, each from
// the very entry the one before left.
bool isRewrittenFrom(const EntryIdentity &recorded, const QString &path, const EntryIdentity &now)
{
    const QString name = realName(path);
    const QMutexLocker locker(&writtenMutex);
    const std::vector<Rewrite> rewrites = rewritesHere().value(name);
    EntryIdentity current = now;
    // Each step back takes one rewrite: the walk ends however they chain.
    for (std::size_t steps = 0; steps < rewrites.size(); ++steps) {
        const auto from = std::find_if(rewrites.crbegin(), rewrites.crend(), [&current](const Rewrite &rewrite) {
            return rewrite.before.isValid() && judge(rewrite.written, current) == Ownership::Ours;
        });
        if (from == rewrites.crend()) {
            return false;
        }
        current = from->before;
        if (judge(recorded, current) == Ownership::Ours) {
            return true;
        }
    }
    return false;
}

} // namespace

EntryIdentity EntryIdentity::fromStatus(const struct stat &status)
{
    EntryIdentity identity;
    identity.type = S_ISREG(status.st_mode)   ? Type::File
                    : S_ISLNK(status.st_mode) ? Type::Link
                    : S_ISDIR(status.st_mode) ? Type::Folder
                                              : Type::Other;
    identity.device = quint64(status.st_dev);
    identity.inode = quint64(status.st_ino);
    if (identity.type != Type::Folder) {
        identity.size = qint64(status.st_size);
        identity.modifiedNs = qint64(status.st_mtim.tv_sec) * 1000000000 + qint64(status.st_mtim.tv_nsec);
    }
    return identity;
}

EntryIdentity EntryIdentity::of(const QString &path, QString *reason)
{
    struct stat status;
    return lookedAt(::lstat(QFile::encodeName(path).constData(), &status), status, reason);
}

EntryIdentity EntryIdentity::ofAt(int folderFd, const QByteArray &name, QString *reason)
{
    struct stat status;
    return lookedAt(::fstatat(folderFd, name.constData(), &status, AT_SYMLINK_NOFOLLOW), status, reason);
}

EntryIdentity EntryIdentity::ofDescriptor(int fd, QString *reason)
{
    struct stat status;
    return lookedAt(::fstat(fd, &status), status, reason);
}

EntryIdentity EntryIdentity::withDigestOf(const QString &path, QString *reason)
{
    EntryIdentity identity = of(path, reason);
    if (identity.type == Type::File) {
        identity.digest = contentDigest(path);
        // Written between the look and the read: no digest, rather than one
        // of another content than the size and time name.
        if (of(path) != identity) {
            identity.digest.clear();
        }
    }
    return identity;
}

EntryIdentity EntryIdentity::withWrittenDigest(const QString &path, const QByteArray &written, QString *reason)
{
    if (written.isEmpty()) {
        return withDigestOf(path, reason);
    }
    EntryIdentity identity = of(path, reason);
    if (identity.type == Type::File) {
        identity.digest = written;
    }
    return identity;
}

QByteArray EntryIdentity::contentDigest(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return QByteArray();
    }
    struct stat status;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return QByteArray();
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            ::close(fd);
            return QByteArray();
        }
        if (got == 0) {
            break;
        }
        hash.addData(buffer, int(got));
    }
    ::close(fd);
    return hash.result();
}

QString EntryIdentity::toText() const
{
    const QString text =
        QStringLiteral("%1:%2:%3:%4:%5").arg(int(type)).arg(device).arg(inode).arg(size).arg(modifiedNs);
    return digest.isEmpty() ? text : text + QLatin1Char(':') + QString::fromLatin1(digest.toHex());
}

EntryIdentity EntryIdentity::fromText(const QString &text)
{
    const QVector<QStringRef> parts = text.splitRef(QLatin1Char(':'));
    if (parts.size() != 5 && parts.size() != 6) {
        return EntryIdentity();
    }
    bool ok[5] = {false, false, false, false, false};
    const int kind = parts.at(0).toInt(&ok[0]);
    EntryIdentity identity;
    identity.device = parts.at(1).toULongLong(&ok[1]);
    identity.inode = parts.at(2).toULongLong(&ok[2]);
    identity.size = parts.at(3).toLongLong(&ok[3]);
    identity.modifiedNs = parts.at(4).toLongLong(&ok[4]);
    if (!std::all_of(std::begin(ok), std::end(ok), [](bool part) { return part; }) || kind <= int(Type::None) ||
        kind > int(Type::Other)) {
        return EntryIdentity();
    }
    identity.type = Type(kind);
    if (parts.size() == 6) {
        const QByteArray hex = parts.at(5).toLatin1();
        identity.digest = QByteArray::fromHex(hex);
        // A damaged one owns no entry, as any damaged text.
        if (identity.digest.size() != 32 || identity.digest.toHex() != hex.toLower()) {
            return EntryIdentity();
        }
    }
    return identity;
}

EntryIdentity EntryIdentity::fromTextOrNumbers(const QString &text)
{
    const QVector<QStringRef> parts = text.splitRef(QLatin1Char(':'));
    if (parts.size() != 2) {
        return fromText(text);
    }
    bool deviceOk = false;
    bool inodeOk = false;
    EntryIdentity identity;
    identity.device = parts.at(0).toULongLong(&deviceOk);
    identity.inode = parts.at(1).toULongLong(&inodeOk);
    // The earlier text named regular files only, never inode 0.
    if (!deviceOk || !inodeOk || identity.inode == 0) {
        return EntryIdentity();
    }
    identity.type = Type::File;
    return identity;
}

bool EntryIdentity::operator==(const EntryIdentity &other) const
{
    return type == other.type && device == other.device && inode == other.inode && size == other.size &&
           modifiedNs == other.modifiedNs;
}

QDataStream &operator<<(QDataStream &stream, const EntryIdentity &identity)
{
    return stream << quint8(identity.type) << identity.device << identity.inode << identity.size
                  << identity.modifiedNs;
}

QDataStream &operator>>(QDataStream &stream, EntryIdentity &identity)
{
    quint8 type = 0;
    stream >> type >> identity.device >> identity.inode >> identity.size >> identity.modifiedNs;
    identity.type = type <= quint8(EntryIdentity::Type::Other) ? EntryIdentity::Type(type) : EntryIdentity::Type::None;
    return stream;
}

Ownership judge(const EntryIdentity &recorded, const EntryIdentity &now)
{
    if (!now.isValid()) {
        return Ownership::Gone;
    }
    if (!recorded.isValid() || recorded.type != now.type) {
        return Ownership::Replaced;
    }
    // A folder has nothing else to be told by: another folder at its name
    // (the user's, put in place of the run's) is no copy of it.
    const bool byNumbers = !recorded.storedForm || now.type == EntryIdentity::Type::Folder;
    if (byNumbers && (recorded.device != now.device || recorded.inode != now.inode)) {
        return Ownership::Replaced;
    }
    // A folder's own status changes with the names in it; whether those are
    // the run's is judged name by name.
    if (now.type == EntryIdentity::Type::Folder) {
        return Ownership::Ours;
    }
    const bool sameTime = recorded.storedForm ? isSameStoredTime(recorded.modifiedNs, now.modifiedNs)
                                              : recorded.modifiedNs == now.modifiedNs;
    return recorded.size == now.size && sameTime ? Ownership::Ours : Ownership::Changed;
}

Ownership judgePath(const EntryIdentity &recorded, const QString &path, QString *why)
{
    QString reason;
    const EntryIdentity now = EntryIdentity::of(path, &reason);
    Ownership ownership = reason.isEmpty() ? judge(recorded, now) : Ownership::Unknown;
    // Size and time agree: only now is the content worth a read.
    if (ownership == Ownership::Ours && !recorded.digest.isEmpty() && now.type == EntryIdentity::Type::File) {
        // One this process cannot read is judged as one without a digest.
        const QByteArray digest = EntryIdentity::contentDigest(path);
        if (!digest.isEmpty() && digest != recorded.digest) {
            ownership = Ownership::Changed;
        }
    }
    if ((ownership == Ownership::Changed || ownership == Ownership::Replaced) && recorded.isValid() &&
        isRewrittenFrom(recorded, path, now)) {
        ownership = Ownership::Ours;
    }
    if (why) {
        *why = ownership == Ownership::Unknown ? reason : ownershipText(ownership);
    }
    return ownership;
}

void noteWritten(const QString &path, const EntryIdentity &before, const EntryIdentity &written)
{
    if (!before.isValid() || !written.isValid() || path.isEmpty()) {
        return;
    }
    const QString name = realName(path);
    const QMutexLocker locker(&writtenMutex);
    rewritesHere()[name].push_back(Rewrite{before, written});
    rewrittenFileNames().insert(lastPart(name));
}

void forgetRewrites()
{
    const QMutexLocker locker(&writtenMutex);
    rewritesHere().clear();
    rewrittenFileNames().clear();
}

void noteMovedBack(const EntryIdentity &taken, const QString &path)
{
    const EntryIdentity now = EntryIdentity::of(path);
    if (taken.isValid() && now.isValid() && judge(taken, now) != Ownership::Ours) {
        noteWritten(path, taken, now);
    }
}

EntryIdentity rewrittenEntry(const EntryIdentity &recorded, const QString &path)
{
    if (!recorded.isValid() || path.isEmpty()) {
        return recorded;
    }
    {
        const QMutexLocker locker(&writtenMutex);
        const QSet<QString> &names = rewrittenFileNames();
        if (names.isEmpty() || !names.contains(lastPart(path))) {
            return recorded;
        }
    }
    // What stands there now, when the rewrites lead to it from recorded:
    // walked back from the entry itself, a chain an earlier run of this
    // process left at the name cannot lead astray.
    const EntryIdentity now = EntryIdentity::of(path);
    if (now.isValid() && judge(recorded, now) != Ownership::Ours && isRewrittenFrom(recorded, path, now)) {
        return now;
    }
    const QString name = realName(path);
    std::vector<Rewrite> rewrites;
    {
        const QMutexLocker locker(&writtenMutex);
        rewrites = rewritesHere().value(name);
    }
    // The user changed it since, or it is gone: in the order they were made: each takes the entry the one before
    // left, so one pass follows the chain. A rewrite of the recorded entry
    // itself starts the chain again: an earlier run of this process may
    // have left an entry of the same numbers there (a reused inode, a copy
    // keeping its source's time), and the walk must not stay on its chain.
    EntryIdentity current = recorded;
    for (const Rewrite &rewrite : rewrites) {
        if (judge(current, rewrite.before) == Ownership::Ours || judge(recorded, rewrite.before) == Ownership::Ours) {
            current = rewrite.written;
        }
    }
    return current;
}

bool isStillOurs(const EntryIdentity &recorded, const QString &path, QString *why)
{
    return judgePath(recorded, path, why) == Ownership::Ours;
}

QString ownershipText(Ownership ownership)
{
    switch (ownership) {
    case Ownership::Ours:
    case Ownership::Gone:
        return QString();
    case Ownership::Changed:
        return QCoreApplication::translate("Vantle::EntryIdentity", "it was changed after the run wrote it");
    case Ownership::Replaced:
        return QCoreApplication::translate("Vantle::EntryIdentity", "another entry stands at its name");
    case Ownership::Unknown:
        return QCoreApplication::translate("Vantle::EntryIdentity", "it cannot be looked at");
    }
    return QString();
}

} // namespace Vantle
