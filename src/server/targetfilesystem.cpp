#include "server/targetfilesystem.h"

#include "foundation/errors.h"
#include "foundation/entryidentity.h"
#include "operations/journalformat.h"
#include "server/remoteclient.h"
#include "server/remoteobject.h"
#include "platform/oserror.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDataStream>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QPair>
#include <QRandomGenerator>
#include <QStringList>
#include <QThread>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace Vantle {

namespace TargetFileSystem {

namespace {

using Answer = QPair<bool, QString>;

bool failed(QString *reason, const QString &text)
{
    if (reason) {
        *reason = text;
    }
    return false;
}

bool failedWithErrno(QString *reason, int error = errno)
{
    return failed(reason, osErrorText(error));
}

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

// "." and six random characters, which make a new name beside a file.
QString randomSuffix()
{
    static const char characters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    const int count = int(sizeof(characters)) - 1;
    QString suffix(QLatin1Char('.'));
    for (int i = 0; i < 6; ++i) {
        suffix.append(QLatin1Char(characters[QRandomGenerator::system()->bounded(count)]));
    }
    return suffix;
}

// Closes the file just made at name and answers name; when the close
// fails, the name goes again and the reason is given.
QString closedNew(int fd, const QString &name, QString *reason)
{
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(native(name).constData());
        failedWithErrno(reason, error);
        return QString();
    }
    return name;
}

QString translate(const char *text)
{
    // The operations' context: their texts were these before they moved here.
    return QCoreApplication::translate("XoUpdater::UpdateOperation", text);
}

// One connection to the server per thread: a connection belongs to the thread
// that made it. Made again when the client was pointed at another server.
class RemoteFileSystem : public RemoteObject
{
public:
    RemoteFileSystem()
        : RemoteObject(QString::fromLatin1(Protocol::FileSystem))
        , m_server(RemoteClient::instance().socketName())
    {
    }
    ~RemoteFileSystem() override = default;

    QString server() const
    {
        return m_server;
    }

    template <typename T1, typename T2, typename T3>
    Answer call(const char *name, const T1 &arg1, const T2 &arg2, const T3 &arg3)
    {
        if (!connectToServer()) {
            return Answer(false, unreachableText());
        }
        return callRemoteMethod<Answer>(QString::fromLatin1(name), arg1, arg2, arg3);
    }

    using Dummy = RemoteObject::Dummy;

    // A call of one argument whose answer is no Answer; false when the
    // server cannot be reached.
    template <typename R, typename T1>
    bool callFor(const char *name, const T1 &arg1, R *result)
    {
        if (!connectToServer()) {
            return false;
        }
        *result = callRemoteMethod<R>(QString::fromLatin1(name), arg1, static_cast<Dummy *>(nullptr),
            static_cast<Dummy *>(nullptr));
        return true;
    }

private:
    const QString m_server;
};

// A connection is closed while its thread still runs Qt: a QThread's when it
// finishes. What is left when the thread itself ends (the main thread at exit,
// a thread Qt did not start) is not touched, since the thread's Qt data is
// already gone then; the process or the server drops the connection.
struct ThreadRemote
{
    ~ThreadRemote()
    {
        Q_UNUSED(connection.release());
    }
    std::unique_ptr<RemoteFileSystem> connection;
    bool closedWithThread = false;
};

thread_local ThreadRemote t_remote;

RemoteFileSystem &remote()
{
    if (!t_remote.connection || t_remote.connection->server() != RemoteClient::instance().socketName()) {
        t_remote.connection = std::make_unique<RemoteFileSystem>();
        QThread *thread = QThread::currentThread();
        const QCoreApplication *application = QCoreApplication::instance();
        if (!t_remote.closedWithThread && (!application || thread != application->thread())) {
            // Emitted in the finishing thread itself.
            QObject::connect(thread, &QThread::finished, thread, [] { t_remote.connection.reset(); },
                Qt::DirectConnection);
            t_remote.closedWithThread = true;
        }
    }
    return *t_remote.connection;
}

// Runs the served call, or answers the reason it could not be served.
template <typename T1, typename T2 = RemoteFileSystem::Dummy *, typename T3 = RemoteFileSystem::Dummy *>
Answer served(const char *name, const T1 &arg1, const T2 &arg2 = nullptr, const T3 &arg3 = nullptr)
{
    try {
        return remote().call(name, arg1, arg2, arg3);
    } catch (const Error &error) {
        // The connection broke: a later call makes a new one.
        t_remote.connection.reset();
        return Answer(false, error.message());
    }
}

bool answered(const Answer &answer, QString *reason)
{
    if (!answer.first && reason) {
        *reason = answer.second;
    }
    return answer.first;
}

// A rename the server is asked for. A server that ends right after the
// rename answers nothing, and one that ended before it does not rename: the
// outcome is looked at where it lies. The rename happened when the very
// entry that stood at from (its identity, taken before) stands at to and
// nothing stands at from; then it is no failure, and the run goes on knowing
// where the entry is. Where this process cannot look, it stays a failure.
bool servedRename(const char *command, const QString &from, const QString &to, QString *reason)
{
    const EntryIdentity moving = EntryIdentity::of(from);
    Answer answer;
    bool lost = false;
    try {
        answer = remote().call(command, from, to, static_cast<RemoteFileSystem::Dummy *>(nullptr));
    } catch (const Error &error) {
        // The connection broke: a later call makes a new one.
        t_remote.connection.reset();
        answer = Answer(false, error.message());
        lost = true;
    }
    if (answer.first || !lost || !moving.isValid()) {
        return answered(answer, reason);
    }
    QString unseen;
    const bool left = !EntryIdentity::of(from, &unseen).isValid() && unseen.isEmpty();
    if (left && judge(moving, EntryIdentity::of(to)) == Ownership::Ours) {
        qWarning().noquote() << QStringLiteral("%1 %2 was renamed to %3 all the same.").arg(answer.second, from, to);
        return true;
    }
    return answered(answer, reason);
}

QList<qint64> timesList(const struct timespec times[2])
{
    return {qint64(times[0].tv_sec), qint64(times[0].tv_nsec), qint64(times[1].tv_sec), qint64(times[1].tv_nsec)};
}

} // namespace

bool isServed(const QString &path)
{
    return RemoteClient::instance().servesPath(path);
}

bool isServed(const QString &path, const QString &other)
{
    return isServed(path) && isServed(other);
}

bool renameNoReplace(const QString &from, const QString &to, QString *reason)
{
    if (isServed(from, to)) {
        return servedRename(Protocol::FileSystemRenameNoReplace, from, to, reason);
    }
    return Local::renameNoReplace(from, to, reason);
}

bool renameReplacing(const QString &from, const QString &to, QString *reason)
{
    if (isServed(from, to)) {
        return servedRename(Protocol::FileSystemRenameReplacing, from, to, reason);
    }
    return Local::renameReplacing(from, to, reason);
}

bool createLink(const QByteArray &linkTarget, const QString &path, QString *reason)
{
    if (isServed(path)) {
        return answered(served(Protocol::FileSystemCreateLink, path, linkTarget), reason);
    }
    return Local::createLink(linkTarget, path, reason);
}

bool makeFolder(const QString &path, uint mode, QString *reason)
{
    if (isServed(path)) {
        return answered(served(Protocol::FileSystemMakeFolder, path, quint32(mode)), reason);
    }
    return Local::makeFolder(path, mode, reason);
}

bool makePath(const QString &path, QString *reason)
{
    const QString absolute = QFileInfo(path).absoluteFilePath();
    // The levels that are missing, the highest first.
    QStringList missing;
    for (QString level = absolute; !QFileInfo(level).isDir();) {
        missing.prepend(level);
        const QString parent = QFileInfo(level).absolutePath();
        if (parent == level) {
            break;
        }
        level = parent;
    }
    for (const QString &level : qAsConst(missing)) {
        QString why;
        // Made meanwhile by someone else is as good, when it is a folder.
        if (!makeFolder(level, 0777, &why) && !QFileInfo(level).isDir()) {
            return failed(reason, why);
        }
    }
    return true;
}

bool removeFolder(const QString &path, QString *reason)
{
    if (isServed(path)) {
        return answered(served(Protocol::FileSystemRemoveFolder, path), reason);
    }
    return Local::removeFolder(path, reason);
}

bool removeEntry(const QString &path, QString *reason)
{
    if (isServed(path)) {
        return answered(served(Protocol::FileSystemRemoveEntry, path), reason);
    }
    return Local::removeEntry(path, reason);
}

bool setTimes(const QString &path, const struct timespec times[2], bool followLinks, QString *reason)
{
    if (isServed(path)) {
        return answered(served(Protocol::FileSystemSetTimes, path, timesList(times), followLinks), reason);
    }
    return Local::setTimes(path, times, followLinks, reason);
}

bool setMode(const QString &path, uint mode, QString *reason)
{
    if (isServed(path)) {
        return answered(served(Protocol::FileSystemSetMode, path, quint32(mode)), reason);
    }
    return Local::setMode(path, mode, reason);
}

QString reserveBeside(const QString &path, QString *reason)
{
    if (isServed(path)) {
        const Answer answer = served(Protocol::FileSystemReserveBeside, path);
        if (!answer.first) {
            failed(reason, answer.second);
            return QString();
        }
        return answer.second;
    }
    return Local::reserveBeside(path, reason);
}

bool makeBackupAs(const QString &path, const QString &backup, LinkCopy links, QString *reason)
{
    if (isServed(path, backup)) {
        return answered(served(Protocol::FileSystemMakeBackupAs, path, backup, qint32(links)), reason);
    }
    return Local::makeBackupAs(path, backup, links, reason);
}

QString makeBackupBeside(const QString &path, LinkCopy links, QString *reason)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString name = path + randomSuffix();
        QString why;
        if (makeBackupAs(path, name, links, &why)) {
            return name;
        }
        // Taken meanwhile: another name.
        if (!QFileInfo(name).exists() && !QFileInfo(name).isSymLink()) {
            failed(reason, why);
            return QString();
        }
    }
    failedWithErrno(reason, EEXIST);
    return QString();
}

bool copyKeepingTimes(const QString &from, const QString &to, LinkCopy links, QString *reason, QByteArray *digest)
{
    if (digest) {
        digest->clear();
    }
    if (isServed(from, to)) {
        return answered(served(Protocol::FileSystemCopyKeepingTimes, from, to, qint32(links)), reason);
    }
    return Local::copyKeepingTimes(from, to, links, reason, digest);
}

bool copyAsBackup(const QString &from, const QString &to, LinkCopy links, QString *reason)
{
    if (isServed(from, to)) {
        return answered(served(Protocol::FileSystemCopyAsBackup, from, to, qint32(links)), reason);
    }
    return Local::copyAsBackup(from, to, links, reason);
}

bool createFile(const QString &path, const QByteArray &data, uint mode, uint owner, uint group, QString *reason)
{
    if (isServed(path)) {
        const QList<quint32> attributes{quint32(mode), quint32(owner), quint32(group)};
        return answered(served(Protocol::FileSystemCreateFile, path, data, attributes), reason);
    }
    return Local::createFile(path, data, mode, owner, group, reason);
}

int createFiles(const QVector<NewFile> &files, NewFileStage *stage, QString *reason, QVector<EntryIdentity> *identities,
    const QString &journal)
{
    if (identities) {
        identities->clear();
    }
    if (files.isEmpty()) {
        return 0;
    }
    if (!isServed(files.constFirst().folder + QLatin1Char('/') + files.constFirst().name)) {
        return Local::createFiles(files, stage, reason, identities, journal);
    }
    using Made = QPair<QPair<qint32, qint32>, QPair<QString, QVector<EntryIdentity>>>;
    Made made;
    try {
        if (!remote().callFor(Protocol::FileSystemCreateFiles, writeNewFiles(files, journal), &made)) {
            *stage = NewFileStage::Open;
            *reason = RemoteObject::unreachableText();
            return 0;
        }
    } catch (const Error &error) {
        // The connection broke: a later call makes a new one.
        t_remote.connection.reset();
        *stage = NewFileStage::Open;
        *reason = error.message();
        return 0;
    }
    const int count = qBound(0, int(made.first.first), files.size());
    if (count < files.size()) {
        *stage = made.first.second == int(NewFileStage::Write) ? NewFileStage::Write : NewFileStage::Open;
        *reason = made.second.first;
    }
    if (identities) {
        *identities = made.second.second.mid(0, count);
        // Each file made has its identity: one the answer lacks is unknown.
        identities->resize(count);
    }
    return count;
}

QByteArray writeNewFiles(const QVector<NewFile> &files, const QString &journal)
{
    QByteArray block;
    QDataStream stream(&block, QIODevice::WriteOnly);
    stream.setVersion(Protocol::DataStreamVersion);
    stream << qint32(files.size());
    for (const NewFile &file : files) {
        stream << file.folder << file.name << file.data << quint32(file.mode) << file.hasTime << file.seconds
               << file.nanoseconds << file.named;
    }
    stream << journal;
    return block;
}

bool readNewFiles(const QByteArray &block, QVector<NewFile> *files, QString *journal)
{
    QDataStream stream(block);
    stream.setVersion(Protocol::DataStreamVersion);
    qint32 count = 0;
    stream >> count;
    // Each file takes more than a byte: a larger count cannot be whole.
    if (stream.status() != QDataStream::Ok || count < 0 || count > block.size()) {
        return false;
    }
    files->clear();
    files->reserve(count);
    for (qint32 i = 0; i < count; ++i) {
        NewFile file;
        quint32 mode = 0;
        stream >> file.folder >> file.name >> file.data >> mode >> file.hasTime >> file.seconds >> file.nanoseconds
            >> file.named;
        if (stream.status() != QDataStream::Ok) {
            return false;
        }
        file.mode = uint(mode);
        files->append(file);
    }
    QString named;
    stream >> named;
    if (journal) {
        *journal = named;
    }
    return stream.status() == QDataStream::Ok && stream.atEnd();
}

bool appendToFile(const QString &path, const QByteArray &data, bool createNew, QString *reason)
{
    if (isServed(path)) {
        return answered(served(Protocol::FileSystemAppendToFile, path, data, createNew), reason);
    }
    return Local::appendToFile(path, data, createNew, reason);
}

bool appendWithoutSync(const QString &path, const QByteArray &data, QString *reason)
{
    if (isServed(path)) {
        return answered(served(Protocol::FileSystemAppendWithoutSync, path, data), reason);
    }
    return Local::appendWithoutSync(path, data, reason);
}

EntryIdentity identify(const QString &path)
{
    if (isServed(path)) {
        const Answer answer = served(Protocol::FileSystemIdentify, path);
        const EntryIdentity identity = answer.first ? EntryIdentity::fromTextOrNumbers(answer.second) : EntryIdentity();
        return identity.type == EntryIdentity::Type::File ? identity : EntryIdentity();
    }
    return Local::identify(path);
}

bool writeBackInto(const QString &backup, const QString &file, const EntryIdentity &edited, QString *reason)
{
    if (isServed(file, backup)) {
        return answered(served(Protocol::FileSystemWriteBackInto, file, backup, edited.toText()), reason);
    }
    return Local::writeBackInto(backup, file, edited, reason);
}

bool syncToDisk(const QString &path, QString *reason)
{
    if (isServed(path)) {
        return answered(served(Protocol::FileSystemSyncToDisk, path), reason);
    }
    return Local::syncToDisk(path, reason);
}

namespace Local {

bool renameNoReplace(const QString &from, const QString &to, QString *reason)
{
    const QByteArray source = native(from);
    const QByteArray target = native(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    const int error = errno;
    if (error != EINVAL) {
        return failedWithErrno(reason, error);
    }
    // A file system without the flag: a name still free is taken by rename(2).
    struct stat status;
    if (::lstat(target.constData(), &status) == 0) {
        return failedWithErrno(reason, EEXIST);
    }
    if (::rename(source.constData(), target.constData()) != 0) {
        return failedWithErrno(reason);
    }
    return true;
}

bool renameReplacing(const QString &from, const QString &to, QString *reason)
{
    if (::rename(native(from).constData(), native(to).constData()) != 0) {
        return failedWithErrno(reason);
    }
    return true;
}

bool createLink(const QByteArray &linkTarget, const QString &path, QString *reason)
{
    if (linkTarget.isEmpty()) {
        return failedWithErrno(reason, ENOENT);
    }
    if (::symlink(linkTarget.constData(), native(path).constData()) != 0) {
        return failedWithErrno(reason);
    }
    return true;
}

bool makeFolder(const QString &path, uint mode, QString *reason)
{
    if (::mkdir(native(path).constData(), mode_t(mode & 07777)) != 0) {
        return failedWithErrno(reason);
    }
    return true;
}

bool removeFolder(const QString &path, QString *reason)
{
    struct stat status;
    // rmdir(2) refuses a link to a folder only when the name has no "/" at its end.
    if (::lstat(native(path).constData(), &status) == 0 && S_ISLNK(status.st_mode)) {
        return failedWithErrno(reason, ENOTDIR);
    }
    if (::rmdir(native(path).constData()) != 0) {
        return failedWithErrno(reason);
    }
    return true;
}

bool removeEntry(const QString &path, QString *reason)
{
    if (::unlink(native(path).constData()) != 0) {
        return failedWithErrno(reason);
    }
    return true;
}

bool setTimes(const QString &path, const struct timespec times[2], bool followLinks, QString *reason)
{
    if (::utimensat(AT_FDCWD, native(path).constData(), times, followLinks ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
        return failedWithErrno(reason);
    }
    return true;
}

bool setMode(const QString &path, uint mode, QString *reason)
{
    // Through a handle on the entry itself: chmod(2) would follow a link put
    // at the name.
    const int fd = ::open(native(path).constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return failedWithErrno(reason);
    }
    struct stat status;
    if (::fstat(fd, &status) != 0 || S_ISLNK(status.st_mode)) {
        const int error = S_ISLNK(status.st_mode) ? ELOOP : errno;
        ::close(fd);
        return failedWithErrno(reason, error);
    }
    // fchmod does not take a path handle; its /proc name reaches the entry.
    const QByteArray handle = "/proc/self/fd/" + QByteArray::number(fd);
    const int result = ::chmod(handle.constData(), mode_t(mode & 07777));
    const int error = errno;
    ::close(fd);
    return result == 0 || failedWithErrno(reason, error);
}

QString reserveBeside(const QString &path, QString *reason)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString name = path + randomSuffix();
        // O_EXCL: a name that exists, a planted link included, is never used.
        const int fd = ::open(native(name).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            return closedNew(fd, name, reason);
        }
        if (errno != EEXIST) {
            failedWithErrno(reason);
            return QString();
        }
    }
    failedWithErrno(reason, EEXIST);
    return QString();
}

namespace {

enum class CopyOwner { Copier, Original };

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Writes all of data; false with errno set otherwise.
bool writeAll(int fd, const QByteArray &data)
{
    for (qint64 written = 0; written < data.size();) {
        const ssize_t step = ::write(fd, data.constData() + written, size_t(data.size() - written));
        if (step < 0 && errno == EINTR) {
            continue;
        }
        if (step <= 0) {
            if (step == 0) {
                errno = ENOSPC;
            }
            return false;
        }
        written += step;
    }
    return true;
}

// Copies what is left of input to output, and adds each block written to
// hash when there is one: the digest of what the copy holds costs no second
// read of it. False with errno set on failure.
bool copyAll(int input, int output, QCryptographicHash *hash = nullptr)
{
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t count = ::read(input, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return count == 0;
        }
        if (!writeAll(output, QByteArray::fromRawData(buffer, int(count)))) {
            return false;
        }
        if (hash) {
            hash->addData(buffer, int(count));
        }
    }
}

// Whether a sync answered result with nothing lost. As QSaveFile: a file
// system that cannot sync is no failure, one that could not write is.
bool syncedBy(int result)
{
    return result == 0 || errno == EINVAL || errno == EROFS || errno == ENOTSUP;
}

// The data is on the disk.
bool synced(int fd)
{
    return syncedBy(::fdatasync(fd));
}

// The names in the folder are on the disk: a rename into it, or a file made
// in it, outlasts a power cut. A folder this side may not read cannot be
// synced; neither is that a failure.
bool folderSynced(const QByteArray &folder)
{
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return errno == EACCES;
    }
    const bool done = syncedBy(::fsync(fd));
    const int error = errno;
    ::close(fd);
    errno = error;
    return done;
}

// Whether the file open on fd lies in the kernel's own view of processes
// and devices (procfs, sysfs): no installation writes there, and what a file
// there does when it is written is no file's business.
bool inKernelInterface(int fd)
{
    struct statfs fileSystem;
    return ::fstatfs(fd, &fileSystem) == 0
        && (fileSystem.f_type == PROC_SUPER_MAGIC || fileSystem.f_type == SYSFS_MAGIC);
}

// Opens the entry at path with flags (O_CLOEXEC and O_NONBLOCK added), never
// through a link at its name, and only once it is known to be a regular file
// (or, with allowFolder, a folder): opening a FIFO waits until someone else
// opens its other end, and opening a device may already act on it. The type
// is read on a handle that opens nothing (O_PATH); the same file is then
// opened through that handle, with the permission checks of an open by name.
// -1 with the reason otherwise.
int openKnownFile(const QString &path, int flags, bool allowFolder, QString *reason)
{
    const int handle = ::open(native(path).constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (handle < 0) {
        failedWithErrno(reason);
        return -1;
    }
    struct stat status;
    if (::fstat(handle, &status) != 0) {
        const int error = errno;
        ::close(handle);
        failedWithErrno(reason, error);
        return -1;
    }
    const bool folder = S_ISDIR(status.st_mode);
    if (S_ISLNK(status.st_mode) || (!S_ISREG(status.st_mode) && !(allowFolder && folder)) || inKernelInterface(handle)) {
        ::close(handle);
        if (S_ISLNK(status.st_mode)) {
            failedWithErrno(reason, ELOOP);
        } else {
            failed(reason, translate("%1 is no regular file.").arg(path));
        }
        return -1;
    }
    const QByteArray reopened = "/proc/self/fd/" + QByteArray::number(handle);
    const int fd = ::open(reopened.constData(), flags | (folder ? O_DIRECTORY : 0) | O_NONBLOCK | O_CLOEXEC);
    const int error = errno;
    ::close(handle);
    if (fd < 0) {
        failedWithErrno(reason, error);
        return -1;
    }
    return fd;
}

// Opens the name a copy goes to: a reservation (an empty file with this one
// name) or a free name, never through a link, never into a file that has
// other names or content, such as a hard link put in the reservation's place.
int openCopyTarget(const QByteArray &target)
{
    int output = ::open(target.constData(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (output < 0 && errno == ENOENT) {
        output = ::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    }
    if (output < 0) {
        return -1;
    }
    struct stat status;
    if (::fstat(output, &status) != 0 || !S_ISREG(status.st_mode) || status.st_nlink != 1 || status.st_size != 0) {
        ::close(output);
        errno = EEXIST;
        return -1;
    }
    return output;
}

// Gives the file open on fd the original's owner and group where this side
// may: root always; another user keeps the file as its own, as before.
bool takeOwner(int fd, const struct stat &copy, const struct stat &original)
{
    if (copy.st_uid == original.st_uid && copy.st_gid == original.st_gid) {
        return true;
    }
    if (::fchownat(fd, "", original.st_uid, original.st_gid, AT_EMPTY_PATH) == 0) {
        return true;
    }
    return ::geteuid() != 0 && errno == EPERM;
}

bool copyEntry(const QString &from, const QString &to, LinkCopy links, CopyOwner owner, QString *reason,
               QByteArray *digest = nullptr)
{
    if (digest) {
        digest->clear();
    }
    const QByteArray source = native(from);
    const QByteArray target = native(to);
    struct stat status;
    const int statResult =
        links == LinkCopy::AsLink ? ::lstat(source.constData(), &status) : ::stat(source.constData(), &status);
    if (statResult != 0) {
        return failed(reason, translate("Cannot open %1 for input").arg(from));
    }
    if (S_ISLNK(status.st_mode)) {
        QByteArray linkTarget(PATH_MAX, '\0');
        const ssize_t size = ::readlink(source.constData(), linkTarget.data(), size_t(linkTarget.size()));
        if (size < 0) {
            return failedWithErrno(reason);
        }
        linkTarget.truncate(int(size));
        // symlink(2) never replaces or follows what is at its path: the reservation goes first.
        struct stat reserved;
        if (::lstat(target.constData(), &reserved) == 0 && S_ISREG(reserved.st_mode) && reserved.st_size == 0) {
            ::unlink(target.constData());
        }
        if (::symlink(linkTarget.constData(), target.constData()) != 0) {
            return failedWithErrno(reason);
        }
        if (owner == CopyOwner::Original) {
            // Through a handle on the link made here: a name swapped meanwhile
            // is not given away.
            const int link = ::open(target.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
            struct stat made;
            const bool mine = link >= 0 && ::fstat(link, &made) == 0 && S_ISLNK(made.st_mode) && made.st_nlink == 1;
            const bool given = mine && takeOwner(link, made, status);
            const int error = mine ? errno : EEXIST;
            if (link >= 0) {
                ::close(link);
            }
            if (!given) {
                return failedWithErrno(reason, error);
            }
        }
        const struct timespec linkTimes[2] = {status.st_atim, status.st_mtim};
        ::utimensat(AT_FDCWD, target.constData(), linkTimes, AT_SYMLINK_NOFOLLOW);
        return true;
    }
    if (!S_ISREG(status.st_mode)) {
        return failed(reason, translate("Cannot open %1 for input").arg(from));
    }
    const int input = ::open(source.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (input < 0) {
        return failed(reason, translate("Cannot open %1 for input").arg(from));
    }
    // Into the reserved file itself, never through a link put at its name.
    const int output = openCopyTarget(target);
    if (output < 0) {
        ::close(input);
        return failed(reason, translate("Cannot create %1 for output").arg(to));
    }
    const auto fail = [&](int error) {
        ::close(input);
        ::close(output);
        return failedWithErrno(reason, error);
    };
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!copyAll(input, output, digest ? &hash : nullptr)) {
        return fail(errno);
    }
    struct stat copy;
    if (::fstat(output, &copy) != 0) {
        return fail(errno);
    }
    // The owner first: a change of owner clears the set-id bits.
    if (owner == CopyOwner::Original) {
        if (!takeOwner(output, copy, status) || ::fstat(output, &copy) != 0) {
            return fail(errno);
        }
    }
    // The set-id bits only for the file's own owner: those of another's file
    // would hand out the copier's rights.
    const bool sameOwner = copy.st_uid == status.st_uid && copy.st_gid == status.st_gid;
    const mode_t mode = status.st_mode & (sameOwner ? 07777 : 01777);
    const struct timespec times[2] = {status.st_atim, status.st_mtim};
    if (::fchmod(output, mode) != 0 || ::futimens(output, times) != 0) {
        return fail(errno);
    }
    ::close(input);
    if (::close(output) != 0) {
        return failedWithErrno(reason);
    }
    if (digest) {
        *digest = hash.result();
    }
    return true;
}

} // namespace

bool copyKeepingTimes(const QString &from, const QString &to, LinkCopy links, QString *reason, QByteArray *digest)
{
    return copyEntry(from, to, links, CopyOwner::Copier, reason, digest);
}

bool copyAsBackup(const QString &from, const QString &to, LinkCopy links, QString *reason)
{
    return copyEntry(from, to, links, CopyOwner::Original, reason);
}

namespace {

// The folder part of path as written, "." for a bare name.
QByteArray folderOf(const QByteArray &path)
{
    const int slash = path.lastIndexOf('/');
    return slash < 0 ? QByteArrayLiteral(".") : slash == 0 ? QByteArrayLiteral("/") : path.left(slash);
}

// A link of the same content as the one at source, under the free name
// backup, the original's owner where this side may give it.
bool backupLink(const QString &backup, const QByteArray &source, const struct stat &status, QString *reason)
{
    QByteArray content(PATH_MAX, '\0');
    const ssize_t size = ::readlink(source.constData(), content.data(), size_t(content.size()));
    if (size < 0 || size >= content.size()) {
        return failedWithErrno(reason, size < 0 ? errno : ENAMETOOLONG);
    }
    content.truncate(int(size));
    const QByteArray target = native(backup);
    // symlink(2) never follows or replaces what has the name.
    if (::symlink(content.constData(), target.constData()) != 0) {
        return failedWithErrno(reason);
    }
    const int link = ::open(target.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat made;
    const bool mine = link >= 0 && ::fstat(link, &made) == 0 && S_ISLNK(made.st_mode);
    const bool given = mine && takeOwner(link, made, status);
    const int error = mine ? errno : EEXIST;
    if (link >= 0) {
        ::close(link);
    }
    if (!given) {
        if (mine) {
            ::unlink(target.constData());
        }
        return failedWithErrno(reason, error);
    }
    const struct timespec times[2] = {status.st_atim, status.st_mtim};
    ::utimensat(AT_FDCWD, target.constData(), times, AT_SYMLINK_NOFOLLOW);
    return true;
}

} // namespace

bool makeBackupAs(const QString &path, const QString &backup, LinkCopy links, QString *reason)
{
    const QByteArray source = native(path);
    const QByteArray final = native(backup);
    struct stat status;
    const int statResult =
        links == LinkCopy::AsLink ? ::lstat(source.constData(), &status) : ::stat(source.constData(), &status);
    const auto cannotOpen = [&](int error) {
        return failed(reason, translate("Cannot open %1 for input").arg(path) + QLatin1String(": ")
                + osErrorText(error));
    };
    if (statResult != 0) {
        return cannotOpen(errno);
    }
    if (S_ISLNK(status.st_mode)) {
        return backupLink(backup, source, status, reason);
    }
    const int input = ::open(source.constData(),
        O_RDONLY | O_CLOEXEC | O_NONBLOCK | (links == LinkCopy::AsLink ? O_NOFOLLOW : 0));
    if (input < 0 || ::fstat(input, &status) != 0 || !S_ISREG(status.st_mode)) {
        const int error = input < 0 ? errno : EINVAL;
        if (input >= 0) {
            ::close(input);
        }
        return cannotOpen(error);
    }
    // Made without a name, so that nothing can reach it while it is written,
    // and named backup only once it is whole: a name that a journal gave it
    // before never holds a part of the file. Where the file system cannot,
    // under backup's name with ".part" added, new only, held open since and
    // linked to backup once whole; the journal's recovery clears that name.
    const QByteArray part = final + ".part";
    int output = ::open(folderOf(final).constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    const bool unnamed = output >= 0;
    if (!unnamed && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        output = ::open(part.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    }
    if (output < 0) {
        const int error = errno;
        ::close(input);
        return failed(reason, translate("Cannot create %1 for output").arg(backup) + QLatin1String(": ")
                + osErrorText(error));
    }
    // Only the copy made here goes, never what took its name since.
    const auto removeIfMade = [&output](const QByteArray &name) {
        struct stat made;
        struct stat named;
        if (::fstat(output, &made) == 0 && ::lstat(name.constData(), &named) == 0 && sameFile(made, named)) {
            ::unlink(name.constData());
        }
    };
    const auto fail = [&](int error) {
        if (!unnamed) {
            removeIfMade(part);
        }
        ::close(input);
        ::close(output);
        return failedWithErrno(reason, error);
    };
    if (!copyAll(input, output)) {
        return fail(errno);
    }
    struct stat copy;
    // The owner first: a change of owner clears the set-id bits.
    if (::fstat(output, &copy) != 0 || !takeOwner(output, copy, status) || ::fstat(output, &copy) != 0) {
        return fail(errno);
    }
    const bool sameOwner = copy.st_uid == status.st_uid && copy.st_gid == status.st_gid;
    const mode_t mode = status.st_mode & (sameOwner ? 07777 : 01777);
    const struct timespec times[2] = {status.st_atim, status.st_mtim};
    if (::fchmod(output, mode) != 0 || ::futimens(output, times) != 0 || !synced(output)) {
        return fail(errno);
    }
    // linkat(2) never replaces anything: a name taken meanwhile fails.
    const QByteArray handle = "/proc/self/fd/" + QByteArray::number(output);
    const bool linked = ::linkat(AT_FDCWD, handle.constData(), AT_FDCWD, final.constData(), AT_SYMLINK_FOLLOW) == 0;
    if (!linked) {
        return fail(errno);
    }
    if (!unnamed) {
        removeIfMade(part);
    }
    ::close(input);
    return !closedNew(output, backup, reason).isEmpty();
}

EntryIdentity identify(const QString &path)
{
    struct stat status;
    if (::stat(native(path).constData(), &status) == 0 && S_ISREG(status.st_mode)) {
        return EntryIdentity::fromStatus(status);
    }
    return EntryIdentity();
}

bool writeBackInto(const QString &backup, const QString &file, const EntryIdentity &edited, QString *reason)
{
    const QString notEdited = translate("%1 is a link to a file this step did not edit.").arg(file);
    if (edited.type != EntryIdentity::Type::File) {
        return failed(reason, notEdited);
    }
    char real[PATH_MAX];
    if (!::realpath(native(file).constData(), real)) {
        return failedWithErrno(reason);
    }
    // The file is known before it is opened for writing: never created,
    // never through a link that took a folder's place since.
    const int handle = ::open(real, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (handle < 0) {
        return failedWithErrno(reason);
    }
    struct stat status;
    if (::fstat(handle, &status) != 0 || !edited.isSameEntry(EntryIdentity::fromStatus(status))) {
        ::close(handle);
        return failed(reason, notEdited);
    }
    const QByteArray reopened = "/proc/self/fd/" + QByteArray::number(handle);
    const int output = ::open(reopened.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    const int openError = errno;
    ::close(handle);
    if (output < 0) {
        return failedWithErrno(reason, openError);
    }
    const int input = ::open(native(backup).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat saved;
    if (input < 0 || ::fstat(input, &saved) != 0 || !S_ISREG(saved.st_mode)) {
        const int error = input < 0 ? errno : EINVAL;
        if (input >= 0) {
            ::close(input);
        }
        ::close(output);
        return failedWithErrno(reason, error);
    }
    const auto fail = [&](int error) {
        ::close(input);
        ::close(output);
        return failedWithErrno(reason, error);
    };
    if (::ftruncate(output, 0) != 0) {
        return fail(errno);
    }
    if (!copyAll(input, output)) {
        return fail(errno);
    }
    if (!synced(output)) {
        return fail(errno);
    }
    ::close(input);
    if (::close(output) != 0) {
        return failedWithErrno(reason);
    }
    return true;
}

bool createFile(const QString &path, const QByteArray &data, uint mode, uint owner, uint group, QString *reason,
    const std::function<bool(int fd, QString *reason)> &beforeNaming)
{
    const QByteArray name = native(path);
    // Made without a name and given it only once whole, with its owner and
    // mode: a process killed in between leaves nothing under the name, never
    // a file that its final users cannot open (a lock file for all of an
    // installation's users, made by root). Where the file system cannot make
    // a file without a name, it is made under its name, at once with its
    // final permission bits (as far as the process's mask lets).
    int file = ::open(folderOf(name).constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    const bool unnamed = file >= 0;
    if (!unnamed && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // O_EXCL: never through a link or into a file put at the name.
        file = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode_t(mode & 0777));
    }
    if (file < 0) {
        return failedWithErrno(reason);
    }
    const auto removeMade = [&] {
        // Only the file made here goes, never what took its name since.
        struct stat made;
        struct stat named;
        if (!unnamed && ::fstat(file, &made) == 0 && ::lstat(name.constData(), &named) == 0
            && sameFile(made, named)) {
            ::unlink(name.constData());
        }
        ::close(file);
    };
    const auto fail = [&](int error) {
        removeMade();
        return failedWithErrno(reason, error);
    };
    const auto told = [&] {
        QString why;
        if (!beforeNaming || beforeNaming(file, &why)) {
            return true;
        }
        removeMade();
        if (reason) {
            *reason = why;
        }
        return false;
    };
    // Made under its name: told at once, before a byte goes in.
    if (!unnamed && !told()) {
        return false;
    }
    if (!writeAll(file, data)) {
        return fail(errno);
    }
    // The owner first: a change of owner clears the set-id bits.
    struct stat made;
    if (::fstat(file, &made) != 0) {
        return fail(errno);
    }
    struct stat wanted = made;
    wanted.st_uid = owner != uint(-1) ? uid_t(owner) : made.st_uid;
    wanted.st_gid = group != uint(-1) ? gid_t(group) : made.st_gid;
    if (!takeOwner(file, made, wanted)) {
        return fail(errno);
    }
    if (::fchmod(file, mode_t(mode & 07777)) != 0) {
        return fail(errno);
    }
    if (!synced(file)) {
        return fail(errno);
    }
    if (unnamed) {
        if (!told()) {
            return false;
        }
        // linkat(2) never replaces anything, nor follows a link at the name:
        // a name taken meanwhile fails, as O_EXCL would.
        const QByteArray handle = "/proc/self/fd/" + QByteArray::number(file);
        if (::linkat(AT_FDCWD, handle.constData(), AT_FDCWD, name.constData(), AT_SYMLINK_FOLLOW) != 0) {
            return fail(errno);
        }
    }
    if (::close(file) != 0) {
        return failedWithErrno(reason);
    }
    return true;
}

bool replaceWithOpenFile(int fd, const QString &written, const QString &target, Replacement replacement,
    QString *reason)
{
    const QFileInfo writtenInfo(written);
    const QFileInfo targetInfo(target);
    const QByteArray writtenName = native(writtenInfo.fileName());
    const QByteArray targetName = native(targetInfo.fileName());
    // Both names in one folder, reached once: the checks and the rename then
    // see the same folder, wherever it is moved meanwhile.
    if (fd < 0 || writtenInfo.path() != targetInfo.path() || writtenName.isEmpty() || targetName.isEmpty()) {
        return failedWithErrno(reason, EINVAL);
    }
    const int folder = ::open(native(targetInfo.path()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        return failedWithErrno(reason);
    }
    struct stat mine;
    const auto holdsMine = [&](const QByteArray &name) {
        struct stat named;
        return ::fstatat(folder, name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(named, mine);
    };
    // Before the rename the written name goes, but only while it is still
    // this file's: whatever took its place is not this side's to remove.
    const auto fail = [&](const QString &text) {
        if (holdsMine(writtenName)) {
            ::unlinkat(folder, writtenName.constData(), 0);
        }
        ::close(folder);
        return failed(reason, text);
    };
    if (::fstat(fd, &mine) != 0) {
        const int error = errno;
        ::close(folder);
        return failedWithErrno(reason, error);
    }
    if (!S_ISREG(mine.st_mode)) {
        ::close(folder);
        return failedWithErrno(reason, EINVAL);
    }
    if (replacement == Replacement::KeepingOwnerAndMode) {
        // The file's own owner, group and mode, read through a handle on the
        // name itself: a link is never followed, and a file with other names
        // is refused, since its owner and mode are not this name's to give.
        const int old = ::openat(folder, targetName.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        struct stat original;
        const bool known = old >= 0 && ::fstat(old, &original) == 0;
        const int error = errno;
        if (old >= 0) {
            ::close(old);
        }
        if (!known) {
            return fail(osErrorText(error));
        }
        if (!S_ISREG(original.st_mode)) {
            return fail(translate("%1 is no regular file").arg(target));
        }
        if (original.st_nlink != 1) {
            return fail(translate("%1 has other names").arg(target));
        }
        // The owner first: a change of owner clears the set-id bits.
        if ((original.st_uid != mine.st_uid || original.st_gid != mine.st_gid)
            && ::fchown(fd, original.st_uid, original.st_gid) != 0) {
            return fail(osErrorText(errno));
        }
        if (::fchmod(fd, original.st_mode & 07777) != 0) {
            return fail(osErrorText(errno));
        }
    }
    if (!synced(fd)) {
        return fail(osErrorText(errno));
    }
    // The name must still hold this file and nothing else may: a name swapped
    // for another file, or a hard link made to this one, would put a file
    // that is not this side's in target's place.
    if (::fstat(fd, &mine) != 0 || mine.st_nlink != 1 || !holdsMine(writtenName)) {
        return fail(translate("%1 was replaced meanwhile").arg(written));
    }
    if (::renameat(folder, writtenName.constData(), folder, targetName.constData()) != 0) {
        return fail(osErrorText(errno));
    }
    // The name may still have been swapped between the test and the rename.
    const bool placed = holdsMine(targetName);
    ::close(folder);
    if (!placed) {
        return failed(reason, translate("%1 was replaced meanwhile").arg(written));
    }
    // The file has taken the name: a folder that cannot be synced does not
    // make that undone.
    if (!folderSynced(native(targetInfo.path()))) {
        qWarning().noquote() << translate("Cannot sync the folder of %1: %2")
                                    .arg(target, osErrorText(errno));
    }
    return true;
}

namespace {

bool appendToFileSyncing(const QString &path, const QByteArray &data, bool createNew, bool sync, QString *reason)
{
    // A new file is a regular one; anything at the name already fails.
    const int file = createNew ? ::open(native(path).constData(),
                                     O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644)
                               : openKnownFile(path, O_WRONLY | O_APPEND, false, reason);
    if (file < 0) {
        return createNew ? failedWithErrno(reason) : false;
    }
    const auto fail = [&](int error) {
        ::close(file);
        return failedWithErrno(reason, error);
    };
    struct stat status;
    if (::fstat(file, &status) != 0) {
        return fail(errno);
    }
    if (!S_ISREG(status.st_mode)) {
        return fail(EINVAL);
    }
    // A write cut short (a full disk) is cut back off again: the file ends
    // with whole appends only, and the next one does not follow a torn one.
    const auto cutBack = [&](int error) {
        if (::ftruncate(file, status.st_size) == 0) {
            synced(file);
        }
        return fail(error);
    };
    for (qint64 written = 0; written < data.size();) {
        const ssize_t step = ::write(file, data.constData() + written, size_t(data.size() - written));
        if (step < 0 && errno == EINTR) {
            continue;
        }
        if (step <= 0) {
            return cutBack(step < 0 ? errno : ENOSPC);
        }
        written += step;
    }
    if (sync && !synced(file)) {
        return cutBack(errno);
    }
    if (::close(file) != 0) {
        return failedWithErrno(reason);
    }
    if (createNew && !folderSynced(native(QFileInfo(path).absolutePath()))) {
        return failedWithErrno(reason);
    }
    return true;
}

} // namespace

bool appendToFile(const QString &path, const QByteArray &data, bool createNew, QString *reason)
{
    return appendToFileSyncing(path, data, createNew, true, reason);
}

bool appendWithoutSync(const QString &path, const QByteArray &data, QString *reason)
{
    return appendToFileSyncing(path, data, false, false, reason);
}

namespace {

// The folder, absolute, reached from "/" one folder at a time, none through
// a link: a folder that a link took the place of is refused (ENOTDIR), and
// so is one in the kernel's own view of processes and devices. -1 with the
// reason otherwise.
int openRealFolder(const QString &folder, QString *reason)
{
    if (!folder.startsWith(QLatin1Char('/'))) {
        failedWithErrno(reason, EINVAL);
        return -1;
    }
    int fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    const QList<QByteArray> parts = native(folder).split('/');
    for (const QByteArray &part : parts) {
        if (fd < 0) {
            break;
        }
        if (part.isEmpty() || part == ".") {
            continue;
        }
        if (part == "..") {
            ::close(fd);
            failedWithErrno(reason, EINVAL);
            return -1;
        }
        const int next = ::openat(fd, part.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int error = errno;
        ::close(fd);
        fd = next;
        errno = error;
    }
    if (fd < 0) {
        // A link where a folder was: O_DIRECTORY refuses it as no folder.
        failedWithErrno(reason);
        return -1;
    }
    struct stat status;
    if (::fstat(fd, &status) != 0 || !S_ISDIR(status.st_mode)) {
        const int error = S_ISDIR(status.st_mode) ? errno : ENOTDIR;
        ::close(fd);
        failedWithErrno(reason, error);
        return -1;
    }
    if (inKernelInterface(fd)) {
        ::close(fd);
        failed(reason, translate("%1 is no regular file.").arg(folder));
        return -1;
    }
    return fd;
}

// Tells the journal of createFiles the file open on fd as it is now, the
// file named; false with the reason fails the file.
using NameAsMade = std::function<bool(int fd, QString *reason)>;

// Writes the file's content, mode and times to the new file open on fd.
bool writeNewFile(int fd, const NewFile &file)
{
    if (!writeAll(fd, file.data)) {
        return false;
    }
    if (file.mode != uint(-1) && ::fchmod(fd, mode_t(file.mode & 0777)) != 0) {
        return false;
    }
    if (file.hasTime) {
        const struct timespec times[2] = {{time_t(file.seconds), long(file.nanoseconds)},
            {time_t(file.seconds), long(file.nanoseconds)}};
        if (::futimens(fd, times) != 0) {
            return false;
        }
    }
    return true;
}

// Makes the file of createFiles whole without a name in the folder open on
// folderFd, names it in the journal and only then gives it its name:
// linkat(2) neither replaces nor follows anything at the name. 1 when it
// has its name (made gets it), 0 when it failed (stage and reason say why),
// -1 when the file system cannot make a file without a name or an entry
// has the name: the caller then goes its own road, and the file made here
// is gone with its descriptor.
int createUnnamedFile(int folderFd, const QByteArray &name, const NewFile &file, const NameAsMade &nameAsMade,
    NewFileStage *stage, QString *reason, EntryIdentity *made)
{
    const int fd = ::openat(folderFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
            return -1;
        }
        failedWithErrno(reason);
        return 0;
    }
    *stage = NewFileStage::Write;
    const auto fail = [&](int error) {
        ::close(fd);
        failedWithErrno(reason, error);
        return 0;
    };
    if (!writeNewFile(fd, file)) {
        return fail(errno);
    }
    struct stat whole;
    if (::fstat(fd, &whole) != 0) {
        return fail(errno);
    }
    if (!nameAsMade(fd, reason)) {
        ::close(fd);
        return 0;
    }
    const QByteArray handle = "/proc/self/fd/" + QByteArray::number(fd);
    if (::linkat(AT_FDCWD, handle.constData(), folderFd, name.constData(), AT_SYMLINK_FOLLOW) != 0) {
        if (errno == EEXIST) {
            // Taken since it was looked at. Named in the journal by an
            // identity that nothing at the name has: the record names
            // nothing.
            ::close(fd);
            *stage = NewFileStage::Open;
            return -1;
        }
        return fail(errno);
    }
    if (::close(fd) != 0) {
        // Only the file made here goes, never what took its name since.
        const int error = errno;
        struct stat named;
        if (::fstatat(folderFd, name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(whole, named)) {
            ::unlinkat(folderFd, name.constData(), 0);
        }
        failedWithErrno(reason, error);
        return 0;
    }
    *made = EntryIdentity::fromStatus(whole);
    return 1;
}

// Makes one file of createFiles in the folder open on folderFd; made gets
// its identity once it is whole. With nameAsMade, the journal is told each
// file before it has its name.
bool createOneFile(int folderFd, const NewFile &file, const NameAsMade &nameAsMade, NewFileStage *stage,
    QString *reason, EntryIdentity *made)
{
    *stage = NewFileStage::Open;
    const QByteArray name = native(file.name);
    if (name.isEmpty() || name.contains('/') || name == "." || name == "..") {
        return failedWithErrno(reason, EINVAL);
    }
    // A name taken already goes the road below: replaced, or refused.
    struct stat standing;
    if (nameAsMade && ::fstatat(folderFd, name.constData(), &standing, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
        const int unnamed = createUnnamedFile(folderFd, name, file, nameAsMade, stage, reason, made);
        if (unnamed >= 0) {
            return unnamed == 1;
        }
    }
    const mode_t created = 0666;
    QByteArray written = name;
    int fd = ::openat(folderFd, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, created);
    bool replacing = false;
    if (fd < 0 && errno == EEXIST) {
        // Only a regular file is replaced, never a link or what a link leads
        // to, and never in place: other names of that file keep its content.
        if (::fstatat(folderFd, name.constData(), &standing, AT_SYMLINK_NOFOLLOW) != 0) {
            return failedWithErrno(reason);
        }
        if (S_ISLNK(standing.st_mode)) {
            return failedWithErrno(reason, ELOOP);
        }
        if (!S_ISREG(standing.st_mode)) {
            return failed(reason, translate("%1 is no regular file.").arg(file.folder + QLatin1Char('/') + file.name));
        }
        replacing = true;
        for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
            written = name + native(randomSuffix());
            fd = ::openat(folderFd, written.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                created);
            if (fd < 0 && errno != EEXIST) {
                break;
            }
        }
    }
    if (fd < 0) {
        return failedWithErrno(reason);
    }
    *stage = NewFileStage::Write;
    const auto removeMade = [&] {
        // Only the file made here goes, never what took its name since.
        struct stat made;
        struct stat named;
        if (::fstat(fd, &made) == 0 && ::fstatat(folderFd, written.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0
            && sameFile(made, named)) {
            ::unlinkat(folderFd, written.constData(), 0);
        }
        ::close(fd);
        return false;
    };
    const auto fail = [&](int error) {
        removeMade();
        return failedWithErrno(reason, error);
    };
    // Made at its name, empty: named in the journal at once, and again
    // once whole, where no file could be made without a name.
    if (!replacing && nameAsMade && !nameAsMade(fd, reason)) {
        return removeMade();
    }
    if (!writeNewFile(fd, file)) {
        return fail(errno);
    }
    // As the rename and the close leave it: the file, its size and its time.
    struct stat whole;
    if (::fstat(fd, &whole) != 0) {
        return fail(errno);
    }
    *made = EntryIdentity::fromStatus(whole);
    // Before the rename that gives a replacing file its name.
    if (nameAsMade && !nameAsMade(fd, reason)) {
        return removeMade();
    }
    if (replacing) {
        // On the disk before the rename that makes it final.
        if (!synced(fd)) {
            return fail(errno);
        }
        if (::renameat(folderFd, written.constData(), folderFd, name.constData()) != 0) {
            return fail(errno);
        }
        written = name;
    }
    if (::close(fd) != 0) {
        const int error = errno;
        if (!replacing) {
            ::unlinkat(folderFd, written.constData(), 0);
        }
        return failedWithErrno(reason, error);
    }
    return true;
}

} // namespace

int createFiles(const QVector<NewFile> &files, NewFileStage *stage, QString *reason, QVector<EntryIdentity> *identities,
    const QString &journal)
{
    if (identities) {
        identities->clear();
        identities->reserve(files.size());
    }
    const NewFile *current = nullptr;
    NameAsMade nameAsMade;
    if (!journal.isEmpty()) {
        nameAsMade = [&journal, &current](int fd, QString *why) {
            JournalFormat::Record making;
            making.type = JournalFormat::RecordType::Making;
            making.paths = QStringList{current->named.isEmpty() ? current->folder + QLatin1Char('/') + current->name
                                                                : current->named};
            making.identities = QVector<EntryIdentity>{EntryIdentity::ofDescriptor(fd)};
            QString failure;
            if (!making.identities.constFirst().isValid()
                || !appendWithoutSync(journal, JournalFormat::encode(making), &failure)) {
                return failed(why, translate("Cannot write the journal %1: %2")
                                       .arg(journal, failure.isEmpty() ? osErrorText(EIO) : failure));
            }
            return true;
        };
    }
    int folderFd = -1;
    QString openFolder;
    int made = 0;
    for (const NewFile &file : files) {
        // Files come folder by folder: each folder is looked up once in a row.
        if (folderFd < 0 || file.folder != openFolder) {
            if (folderFd >= 0) {
                ::close(folderFd);
            }
            openFolder = file.folder;
            folderFd = openRealFolder(file.folder, reason);
            if (folderFd < 0) {
                *stage = NewFileStage::Open;
                break;
            }
        }
        EntryIdentity identity;
        current = &file;
        if (!createOneFile(folderFd, file, nameAsMade, stage, reason, &identity)) {
            break;
        }
        if (identities) {
            identities->append(identity);
        }
        ++made;
    }
    if (folderFd >= 0) {
        ::close(folderFd);
    }
    return made;
}

bool syncToDisk(const QString &path, QString *reason)
{
    const int fd = openKnownFile(path, O_RDONLY, true, reason);
    if (fd < 0) {
        return false;
    }
    struct stat status;
    bool done = false;
    int error = EINVAL;
    if (::fstat(fd, &status) != 0) {
        error = errno;
    } else if (S_ISDIR(status.st_mode)) {
        done = syncedBy(::fsync(fd));
        error = errno;
    } else if (S_ISREG(status.st_mode)) {
        done = synced(fd);
        error = errno;
    }
    ::close(fd);
    return done || failedWithErrno(reason, error);
}

} // namespace Local

} // namespace TargetFileSystem

} // namespace Vantle
