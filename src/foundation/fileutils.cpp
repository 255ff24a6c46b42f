/*
 * Sets mode and owner of open files, removes, copies and moves folder contents, finds free
 * temporary names, and answers questions about paths, URLs and sizes. Most failures are thrown as
 * Error; the functions that work on a descriptor return false with errno set, and removals given
 * ignoreErrors can log and go on. A threaded removal runs in a worker while an event loop in the
 * calling thread waits for it, and the worker's error text is thrown again there. Copy and move
 * call themselves for subfolders and stop at the first failure, leaving in place what was already
 * done.
 */
#include "foundation/fileutils.h"

#include "foundation/errors.h"
#include "platform/bundle.h"
#include "platform/treeremoval.h"
#include "platform/oserror.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStringList>
#include <QTemporaryFile>
#include <QThread>
#include <QUrl>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Vantle {

namespace {

// Returns only when ignoreErrors is set, so a caller in a loop then goes on with its next entry.
void fail(const QString &message, bool ignoreErrors)
{
    if (!ignoreErrors) {
        throw Error(message);
    }
    qWarning().noquote() << message;
}

class RemoveDirectoryThread : public QThread
{
public:
    explicit RemoveDirectoryThread(const std::function<void()> &removal) : QThread(nullptr), m_removal(removal)
    {
        setObjectName(QStringLiteral("RemoveDirectory"));
    }

    // Qt aborts the program when a QThread is destroyed while running, and run() uses both
    // members, so the thread has to end before they go.
    ~RemoveDirectoryThread() override { wait(); }

    QString error() const { return m_error; }

protected:
    void run() override
    {
        // An exception must not leave run(), so only its message is kept. The calling thread reads
        // it after wait(), which is why it needs no lock.
        try {
            m_removal();
        } catch (const Error &error) {
            m_error = error.message();
        }
    }

private:
    QString m_error;
    std::function<void()> m_removal;
};

const QString &temporaryNameCharacters()
{
    static const QString characters = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890");
    return characters;
}

} // namespace

namespace {

// The regular file open on fd, when path names it without a link and as its
// only name; false with errno set otherwise.
bool openFileNamedAlone(int fd, const QString &path, struct stat *opened)
{
    struct stat named;
    if (fd < 0 || ::fstat(fd, opened) != 0) {
        errno = fd < 0 ? EBADF : errno;
        return false;
    }
    // The descriptor and the name must lead to the same device and inode. lstat() looks at a link
    // itself, so a link at path does not match the file behind it. A link count other than 1 means
    // the file has a second name (or none left), and a change of mode or owner would show there
    // too.
    if (!S_ISREG(opened->st_mode) || opened->st_nlink != 1
        || ::lstat(QFile::encodeName(path).constData(), &named) != 0 || named.st_dev != opened->st_dev
        || named.st_ino != opened->st_ino) {
        errno = EPERM;
        return false;
    }
    return true;
}

} // namespace

bool setOwnFileMode(int fd, const QString &path, mode_t mode)
{
    struct stat opened;
    if (!openFileNamedAlone(fd, path, &opened)) {
        return false;
    }
    // The mask keeps the permission, set-id and sticky bits and drops the file type: 0100644
    // becomes 0644. A file that already has the mode succeeds without fchmod(), which only the
    // owner or a privileged process may call.
    return (opened.st_mode & 07777) == mode || ::fchmod(fd, mode) == 0;
}

bool makePrivateFile(int fd, const QString &path, uid_t owner, gid_t group)
{
    struct stat opened;
    if (!openFileNamedAlone(fd, path, &opened)) {
        return false;
    }
    // The mode is set before the owner: once the file belongs to another user, an unprivileged
    // process could no longer change it. If fchown() then fails, the file keeps the mode 0600.
    if ((opened.st_mode & 07777) != (S_IRUSR | S_IWUSR) && ::fchmod(fd, S_IRUSR | S_IWUSR) != 0) {
        return false;
    }
    // An id of -1 means "leave as it is", here as in fchown(). With owner 1000 on a file that 1000
    // already owns and group -1, nothing is left to change and fchown() is not called.
    const bool newOwner = owner != uid_t(-1) && owner != opened.st_uid;
    const bool newGroup = group != gid_t(-1) && group != opened.st_gid;
    return (!newOwner && !newGroup) || ::fchown(fd, owner, group) == 0;
}

void removeFiles(const QString &path, bool ignoreErrors)
{
    // System is listed too, so that a dangling link (which Qt files under
    // "system" entries) goes with the rest; FIFOs and sockets are neither
    // files nor links and stay.
    // Walked as it is read: a folder of many thousand files is never held as a
    // list.
    QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        const QFileInfo entry = it.fileInfo();
        // Subfolders stay, and the iterator does not descend into them. A link to a folder is
        // removed as the link, without touching the folder it leads to.
        if (!entry.isSymLink() && !entry.isFile()) {
            continue;
        }
        QFile file(entry.filePath());
        if (!file.remove()) {
            fail(QCoreApplication::translate("Vantle", "Could not remove file %1: %2")
                     .arg(entry.filePath(), file.errorString()),
                 ignoreErrors);
        }
    }
}

void removeDirectory(const QString &path, bool ignoreErrors)
{
    // Without ignoreErrors the callback throws at the first message it is given.
    Platform::removeTree(path, ignoreErrors, [ignoreErrors](const QString &message) { fail(message, ignoreErrors); });
}

void removeDirectoryThreaded(const QString &path, bool ignoreErrors)
{
    // Capturing path by reference is sound because removeThreaded() returns only after the worker
    // has ended.
    removeThreaded([&path, ignoreErrors] { removeDirectory(path, ignoreErrors); });
}

// Blocks the caller but keeps its events running, so other slots of this thread can run before the
// call returns. The removal itself runs in the worker and must not touch objects bound to the
// calling thread.
void removeThreaded(const std::function<void()> &removal)
{
    RemoveDirectoryThread thread(removal);
    QEventLoop loop;
    QObject::connect(&thread, &QThread::finished, &loop, &QEventLoop::quit);
    thread.start(QThread::InheritPriority);
    // The queued finished() reaches the loop even when the thread ends before
    // exec() runs.
    loop.exec();
    // finished() is emitted from the worker just before it ends, so the loop can quit while the
    // thread is still closing down.
    thread.wait();

    if (!thread.error().isEmpty()) {
        throw Error(thread.error());
    }
}

void removeSystemGeneratedFiles(const QString &path)
{
    // An empty path would otherwise name /.DS_Store in the root folder.
    if (path.isEmpty()) {
        return;
    }
    QFile::remove(path + QLatin1String("/.DS_Store"));
}

namespace {

void copyLink(const QString &sourcePath, const QString &targetPath)
{
    QByteArray buffer(PATH_MAX, Qt::Uninitialized);
    const ssize_t length = ::readlink(QFile::encodeName(sourcePath).constData(), buffer.data(), size_t(buffer.size()));
    // readlink() adds no terminating zero and cuts a text that is too long without an error, so a
    // result that fills the buffer counts as a failure. left() makes a copy that ends in the zero
    // symlink() needs.
    if (length < 0 || length >= buffer.size()
        || ::symlink(buffer.left(int(length)).constData(), QFile::encodeName(targetPath).constData()) != 0) {
        throw Error(QCoreApplication::translate("Vantle", "Could not copy file from %1 to %2: %3")
                        .arg(sourcePath, targetPath, osErrorText(errno)));
    }
}

} // namespace

void copyDirectoryContents(const QString &sourceDir, const QString &targetDir)
{
    const QDir source(sourceDir);
    const QDir target(targetDir);
    if (!QDir().mkpath(targetDir)) {
        throw Error(QCoreApplication::translate("Vantle", "Could not create folder %1").arg(targetDir));
    }

    const QFileInfoList entries = source.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        const QString sourcePath = source.absoluteFilePath(entry.fileName());
        const QString targetPath = target.absoluteFilePath(entry.fileName());
        // A link to a folder is copied as the link, with the target text it
        // has: following it would copy a folder from outside the source tree
        // (or itself, endlessly).
        if (entry.isDir() && entry.isSymLink()) {
            copyLink(sourcePath, targetPath);
            continue;
        }
        if (entry.isDir()) {
            copyDirectoryContents(sourcePath, targetPath);
            continue;
        }
        QFile file(sourcePath);
        // QFile::copy() does not overwrite, so a file already at the target ends the copy with an
        // Error. A link to a file is followed and arrives as a file with its content.
        if (!file.copy(targetPath)) {
            throw Error(QCoreApplication::translate("Vantle", "Could not copy file from %1 to %2: %3")
                            .arg(sourcePath, targetPath, file.errorString()));
        }
    }
}

void moveDirectoryContents(const QString &sourceDir, const QString &targetDir)
{
    const QDir source(sourceDir);
    const QDir target(targetDir);
    if (!QDir().mkpath(targetDir)) {
        throw Error(QCoreApplication::translate("Vantle", "Could not create folder %1").arg(targetDir));
    }

    const QFileInfoList entries = source.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        const QString sourcePath = source.absoluteFilePath(entry.fileName());
        const QString targetPath = target.absoluteFilePath(entry.fileName());
        // A link to a folder moves as the link: descending into it would carry
        // away the contents of a folder outside the source tree.
        if (entry.isDir() && !entry.isSymLink()) {
            // The target may be a direct subfolder of the source: moving a into a/new lists new as
            // well, which must not be moved into itself.
            if (QDir(sourcePath) == target) {
                continue;
            }
            // Only the contents move; the emptied source folder stays behind.
            moveDirectoryContents(sourcePath, targetPath);
            continue;
        }
        QFile file(sourcePath);
        // Like the copy, this does not replace an existing target file. Across file systems
        // QFile::rename() falls back to copying and then removing the source.
        if (!file.rename(targetPath)) {
            throw Error(QCoreApplication::translate("Vantle", "Could not move file from %1 to %2: %3")
                            .arg(sourcePath, targetPath, file.errorString()));
        }
    }
}

void mkdir(const QString &path)
{
    // Cleared first so that the message cannot show an error number left by an earlier call.
    errno = 0;
    // QDir::mkdir() needs the parent folder to exist and fails when the folder is already there,
    // whereas mkpath() below creates missing parents and accepts an existing folder.
    if (!QDir().mkdir(QFileInfo(path).absoluteFilePath())) {
        throw Error(QCoreApplication::translate("Vantle", "Could not create folder %1: %2").arg(path, osErrorText(errno)));
    }
}

void mkpath(const QString &path)
{
    errno = 0;
    if (!QDir().mkpath(QFileInfo(path).absoluteFilePath())) {
        throw Error(QCoreApplication::translate("Vantle", "Could not create folder %1: %2").arg(path, osErrorText(errno)));
    }
}

QString generateTemporaryFileName(const QString &templateName)
{
    if (templateName.isEmpty()) {
        QTemporaryFile file;
        if (!file.open()) {
            throw Error(
                QCoreApplication::translate("Vantle", "Could not open temporary file: %1").arg(file.errorString()));
        }
        // The QTemporaryFile removes its file when it goes out of scope, so the caller gets a name
        // and no file.
        return file.fileName();
    }

    // Names in shared folders must not be guessable, or someone could plant a
    // link there first; hence the system generator rather than a time seed.
    const QString &characters = temporaryNameCharacters();
    QString random;
    for (int i = 0; i < 5; ++i) {
        random.append(characters.at(int(QRandomGenerator::system()->bounded(quint32(characters.size())))));
    }

    QString name;
    for (int counter = 1;; ++counter) {
        // For the template /tmp/x and the random part aB3dE the first try is /tmp/x.tmp.aB3dE.1,
        // then .2 and so on while the name is taken. The arguments go in together, so a %2 inside
        // templateName is not replaced.
        name = QStringLiteral("%1.tmp.%2.%3").arg(templateName, random, QString::number(counter));
        const QFileInfo info(name);
        // exists() follows links and is false for a dangling one, so the link has to be asked for
        // separately.
        if (!info.exists() && !info.isSymLink()) {
            break;
        }
    }

    // NewOnly: never open through a link planted after the check above.
    QFile file(name);
    // Creating the file also shows that the folder can be written to. It is removed again, and the
    // caller creates its own under the name.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        throw Error(QCoreApplication::translate("Vantle", "Could not open temporary file for template %1: %2")
                        .arg(templateName, file.errorString()));
    }
    file.close();
    file.remove();
    return name;
}

qint64 fileSize(const QFileInfo &info)
{
    if (!info.isSymLink()) {
        return info.size();
    }
    struct stat buffer;
    // For a link this gives the length of its target text, where QFileInfo::size() would give the
    // size of the file it leads to. A failed look counts as 0.
    if (::lstat(info.absoluteFilePath().toLocal8Bit().constData(), &buffer) != 0) {
        return 0;
    }
    return qint64(buffer.st_size);
}

bool isInBundle(const QString &path, QString *bundlePath)
{
    QFileInfo current(QFileInfo(path).absoluteFilePath());
    // Tries the path itself and then each parent, so the innermost bundle wins: for /a/b/c it asks
    // about /a/b/c, /a/b and /a, not the root. bundlePath is left untouched when none is found.
    while (!current.filePath().isEmpty() && !current.isRoot()) {
        if (Bundle::isBundle(current.absoluteFilePath())) {
            if (bundlePath) {
                *bundlePath = current.absoluteFilePath();
            }
            return true;
        }
        current = QFileInfo(current.path());
    }
    return false;
}

bool isLocalUrl(const QUrl &url)
{
    return url.scheme().isEmpty() || url.scheme().compare(QLatin1String("file"), Qt::CaseInsensitive) == 0;
}

QString pathFromUrl(const QUrl &url)
{
    if (isLocalUrl(url)) {
        // QUrl::toLocalFile gives nothing for a URL without scheme; a plain
        // path is local all the same.
        if (url.scheme().isEmpty()) {
            QUrl file(url);
            file.setScheme(QStringLiteral("file"));
            return file.toLocalFile();
        }
        return url.toLocalFile();
    }
    const QString text = url.toString();
    if (url.scheme() == QLatin1String("resource")) {
        // Drops the 8 letters of the scheme but keeps the colon, which gives Qt's resource path:
        // resource:/a/b becomes :/a/b. Other URLs are returned whole.
        return text.mid(8);
    }
    return text;
}

QString humanReadableSize(const qint64 &size, int precision)
{
    static const QStringList units = {
        QCoreApplication::translate("Vantle", "bytes"), QCoreApplication::translate("Vantle", "KiB"),
        QCoreApplication::translate("Vantle", "MiB"),   QCoreApplication::translate("Vantle", "GiB"),
        QCoreApplication::translate("Vantle", "TiB"),   QCoreApplication::translate("Vantle", "PiB"),
        QCoreApplication::translate("Vantle", "EiB"),   QCoreApplication::translate("Vantle", "ZiB"),
        QCoreApplication::translate("Vantle", "YiB")};
    double value = double(size);
    int unit = 0;
    // Divides until the value is below 1024 or the last unit is reached: 1536 with precision 2
    // becomes 1.50 and the unit KiB. Sizes below 1024, negative ones included, stay in bytes.
    while (value >= 1024.0 && unit + 1 < units.size()) {
        value *= 1.0 / 1024.0;
        ++unit;
    }
    return QStringLiteral("%1 %2").arg(value, 0, 'f', precision).arg(units.at(unit));
}

} // namespace Vantle
