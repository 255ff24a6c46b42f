#include "foundation/fileutils.h"

#include "foundation/errors.h"
#include "foundation/targetfilesystem.h"
#include "platform/bundle.h"

#include <QtCore/private/qabstractfileengine_p.h>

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

#include <climits>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace Vantle {

namespace {

QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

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
    RemoveDirectoryThread(const QString &path, bool ignoreErrors)
        : QThread(nullptr), m_path(path), m_ignoreErrors(ignoreErrors)
    {
        setObjectName(QStringLiteral("RemoveDirectory"));
    }

    ~RemoveDirectoryThread() override { wait(); }

    QString error() const { return m_error; }

protected:
    void run() override
    {
        try {
            removeDirectory(m_path, m_ignoreErrors);
        } catch (const Error &error) {
            m_error = error.message();
        }
    }

private:
    QString m_error;
    QString m_path;
    bool m_ignoreErrors;
};

// The name a path ends in, without the trailing "/" and "/." that make the
// system follow a link of that name.
QString lastNameOf(const QString &path)
{
    QString name = path;
    while (name.size() > 1) {
        if (name.endsWith(QLatin1Char('/'))) {
            name.chop(1);
        } else if (name.endsWith(QLatin1String("/."))) {
            name.chop(2);
        } else {
            break;
        }
    }
    return name.isEmpty() ? QStringLiteral("/") : name;
}

const QString &temporaryNameCharacters()
{
    static const QString characters = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890");
    return characters;
}

} // namespace

namespace {

// original: the file being rewritten in place, whose owner, group and mode
// the new content takes; null for a plain save.
bool saveThroughEngine(const QString &path, const QByteArray &data, QString *errorString,
    const struct stat *original = nullptr)
{
    const auto fail = [errorString](const QString &reason) {
        if (errorString) {
            *errorString = reason;
        }
        return false;
    };

    const QFileInfo target(path);
    if (target.isDir()) {
        return fail(QCoreApplication::translate("Vantle", "Cannot save %1: it is a folder.").arg(path));
    }
    // As QSaveFile: a file made read-only stays as it is.
    if (target.exists() && !target.isWritable()) {
        return fail(QCoreApplication::translate("Vantle", "Existing file %1 is not writable.").arg(path));
    }

    // Every step goes through the engine that QFile would get for the path,
    // so that a target needing administrator rights is written by the
    // privileged server like every other write. QSaveFile's temporary file
    // takes the local engine whatever the handlers say. The temporary file
    // lies beside the target: the rename never crosses file systems.
    const QString &characters = temporaryNameCharacters();
    std::unique_ptr<QAbstractFileEngine> engine;
    QString temporaryName;
    for (int attempt = 0; attempt < 100 && !engine; ++attempt) {
        QString random;
        for (int i = 0; i < 6; ++i) {
            random.append(characters.at(int(QRandomGenerator::system()->bounded(quint32(characters.size())))));
        }
        temporaryName = path + QLatin1Char('.') + random;
        std::unique_ptr<QAbstractFileEngine> candidate(QAbstractFileEngine::create(temporaryName));
        // NewOnly: never through a name that exists, a planted link included.
        if (candidate->open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
            engine = std::move(candidate);
        } else if (!QFileInfo(temporaryName).exists() && !QFileInfo(temporaryName).isSymLink()) {
            return fail(QCoreApplication::translate("Vantle", "Cannot create a temporary file for %1: %2")
                            .arg(path, candidate->errorString()));
        }
    }
    if (!engine) {
        return fail(QCoreApplication::translate("Vantle", "Cannot create a temporary file for %1.").arg(path));
    }

    const auto discard = [&engine](const QString &reason) {
        engine->close();
        engine->remove();
        return reason;
    };
    // The old file's permissions before any byte is written: a private file
    // never shows its new content to others.
    if (target.exists() && !engine->setPermissions(uint(target.permissions()))) {
        return fail(discard(QCoreApplication::translate("Vantle", "Cannot set the permissions of %1: %2")
                                .arg(temporaryName, engine->errorString())));
    }
    qint64 written = 0;
    while (written < data.size()) {
        const qint64 count = engine->write(data.constData() + written, data.size() - written);
        // A full disk may answer with a short count and no error.
        if (count <= 0) {
            const QString reason = engine->errorString().isEmpty()
                                       ? QCoreApplication::translate("Vantle", "the device took no more data")
                                       : engine->errorString();
            return fail(
                discard(QCoreApplication::translate("Vantle", "Cannot write %1: %2").arg(temporaryName, reason)));
        }
        written += count;
    }
    if (!engine->flush()) {
        return fail(discard(
            QCoreApplication::translate("Vantle", "Cannot write %1: %2").arg(temporaryName, engine->errorString())));
    }
    // Not every file system syncs: as QSaveFile, a refusal is no failure.
    engine->syncToDisk();
    if (!engine->close()) {
        const QString reason = engine->errorString();
        engine->remove();
        return fail(QCoreApplication::translate("Vantle", "Cannot close %1: %2")
                        .arg(temporaryName, reason.isEmpty() ? QStringLiteral("?") : reason));
    }
    if (original) {
        // The server or this process made the new file: it takes the old
        // one's owner and group, then its exact mode (a change of owner
        // clears the set-id bits, and Qt's permissions know none of them).
        QString reason;
        const QFileInfo made(temporaryName);
        const bool ownerKept = (made.ownerId() == original->st_uid && made.groupId() == original->st_gid)
            || TargetFileSystem::setOwner(temporaryName, original->st_uid, original->st_gid, &reason);
        if (!ownerKept || !TargetFileSystem::setMode(temporaryName, original->st_mode & 07777, &reason)) {
            engine->remove();
            return fail(QCoreApplication::translate("Vantle", "Cannot keep the owner and mode of %1: %2")
                            .arg(path, reason));
        }
    }
    // rename(2): the target is replaced as a whole, never copied over.
    if (!engine->renameOverwrite(path)) {
        const QString reason = engine->errorString();
        engine->remove();
        return fail(QCoreApplication::translate("Vantle", "Cannot replace %1: %2").arg(path, reason));
    }
    return true;
}

} // namespace

bool saveFileAtomically(const QString &path, const QByteArray &data, QString *errorString)
{
    try {
        return saveThroughEngine(path, data, errorString);
    } catch (const Error &error) {
        // A privileged server that stopped answering; the temporary file, if
        // any, is left to it.
        if (errorString) {
            *errorString = error.message();
        }
        return false;
    }
}

bool rewriteFile(const QString &path, const QByteArray &data, QString *errorString)
{
    const auto fail = [errorString](const QString &reason) {
        if (errorString) {
            *errorString = reason;
        }
        return false;
    };
    // A link stays a link: the file it leads to is the one rewritten.
    const QFileInfo info(path);
    const QString real = info.isSymLink() ? info.canonicalFilePath() : path;
    if (real.isEmpty()) {
        return fail(QCoreApplication::translate("Vantle", "Cannot rewrite %1: the link leads to no file.").arg(path));
    }
    struct stat status;
    if (::stat(QFile::encodeName(real).constData(), &status) != 0) {
        return fail(QCoreApplication::translate("Vantle", "Cannot rewrite %1: %2").arg(path, errnoText()));
    }
    if (!S_ISREG(status.st_mode)) {
        return fail(QCoreApplication::translate("Vantle", "Cannot rewrite %1: it is no file.").arg(path));
    }
    try {
        return saveThroughEngine(real, data, errorString, &status);
    } catch (const Error &error) {
        return fail(error.message());
    }
}

bool makePrivateFile(int fd, const QString &path, uid_t owner, gid_t group)
{
    struct stat opened;
    struct stat named;
    if (fd < 0 || ::fstat(fd, &opened) != 0) {
        errno = fd < 0 ? EBADF : errno;
        return false;
    }
    if (!S_ISREG(opened.st_mode) || opened.st_nlink != 1
        || ::lstat(QFile::encodeName(path).constData(), &named) != 0 || named.st_dev != opened.st_dev
        || named.st_ino != opened.st_ino) {
        errno = EPERM;
        return false;
    }
    if ((opened.st_mode & 07777) != (S_IRUSR | S_IWUSR) && ::fchmod(fd, S_IRUSR | S_IWUSR) != 0) {
        return false;
    }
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
    if (path.isEmpty()) {
        return;
    }

    // Walking a link would empty the folder it points to; only the link goes.
    const QFileInfo top(lastNameOf(path));
    if (top.isSymLink()) {
        QFile link(top.filePath());
        if (!link.remove()) {
            fail(QCoreApplication::translate("Vantle", "Could not remove file %1: %2").arg(path, link.errorString()),
                 ignoreErrors);
        }
        return;
    }

    QStringList folders;
    QDirIterator it(path, QDir::Dirs | QDir::NoSymLinks | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString folder = it.next();
        folders.prepend(folder);
        removeFiles(folder, ignoreErrors);
    }
    folders.append(path);
    removeFiles(path, ignoreErrors);

    QDir dir;
    for (const QString &folder : qAsConst(folders)) {
        errno = 0;
        if (QFileInfo::exists(path) && !dir.rmdir(folder)) {
            fail(QCoreApplication::translate("Vantle", "Could not remove folder %1: %2").arg(folder, errnoText()),
                 ignoreErrors);
        }
    }
}

void removeDirectoryThreaded(const QString &path, bool ignoreErrors)
{
    RemoveDirectoryThread thread(path, ignoreErrors);
    QEventLoop loop;
    QObject::connect(&thread, &QThread::finished, &loop, &QEventLoop::quit);
    thread.start(QThread::InheritPriority);
    // The queued finished() reaches the loop even when the thread ends before
    // exec() runs.
    loop.exec();
    thread.wait();

    if (!thread.error().isEmpty()) {
        throw Error(thread.error());
    }
}

void removeSystemGeneratedFiles(const QString &path)
{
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
    if (length < 0 || length >= buffer.size()
        || ::symlink(buffer.left(int(length)).constData(), QFile::encodeName(targetPath).constData()) != 0) {
        throw Error(QCoreApplication::translate("Vantle", "Could not copy file from %1 to %2: %3")
                        .arg(sourcePath, targetPath, errnoText()));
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
            if (QDir(sourcePath) == target) {
                continue;
            }
            moveDirectoryContents(sourcePath, targetPath);
            continue;
        }
        QFile file(sourcePath);
        if (!file.rename(targetPath)) {
            throw Error(QCoreApplication::translate("Vantle", "Could not move file from %1 to %2: %3")
                            .arg(sourcePath, targetPath, file.errorString()));
        }
    }
}

void mkdir(const QString &path)
{
    errno = 0;
    if (!QDir().mkdir(QFileInfo(path).absoluteFilePath())) {
        throw Error(QCoreApplication::translate("Vantle", "Could not create folder %1: %2").arg(path, errnoText()));
    }
}

void mkpath(const QString &path)
{
    errno = 0;
    if (!QDir().mkpath(QFileInfo(path).absoluteFilePath())) {
        throw Error(QCoreApplication::translate("Vantle", "Could not create folder %1: %2").arg(path, errnoText()));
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
        name = QStringLiteral("%1.tmp.%2.%3").arg(templateName, random, QString::number(counter));
        const QFileInfo info(name);
        if (!info.exists() && !info.isSymLink()) {
            break;
        }
    }

    // NewOnly: never open through a link planted after the check above.
    QFile file(name);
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
    if (::lstat(info.absoluteFilePath().toLocal8Bit().constData(), &buffer) != 0) {
        return 0;
    }
    return qint64(buffer.st_size);
}

bool isInBundle(const QString &path, QString *bundlePath)
{
    QFileInfo current(QFileInfo(path).absoluteFilePath());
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
    while (value >= 1024.0 && unit + 1 < units.size()) {
        value *= 1.0 / 1024.0;
        ++unit;
    }
    return QStringLiteral("%1 %2").arg(value, 0, 'f', precision).arg(units.at(unit));
}

} // namespace Vantle
