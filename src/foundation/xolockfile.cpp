#include "foundation/xolockfile.h"
#include "platform/oserror.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

class XoLockFilePrivate
{
public:
    QString errorString;
    QString path;
    int descriptor = -1;
    bool locked = false;
    bool busy = false;
    bool readOnly = false;
    bool removeOnUnlock = false;
    XoLockFile::Options options;
};

// Whether the locked file holds what a lock file holds: nothing, or an
// owner's process id in decimal.
static bool holdsLockContent(int descriptor)
{
    struct stat status;
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        return false;
    }
    char content[32];
    ssize_t size;
    do {
        size = ::pread(descriptor, content, sizeof content, 0);
    } while (size < 0 && errno == EINTR);
    // No process id is that long.
    if (size < 0 || size_t(size) >= sizeof content) {
        return false;
    }
    for (ssize_t i = 0; i < size; ++i) {
        if (content[i] < '0' || content[i] > '9') {
            return false;
        }
    }
    return true;
}

static bool writeAll(int descriptor, const QByteArray &data)
{
    const char *next = data.constData();
    qint64 left = data.size();
    while (left > 0) {
        const ssize_t written = ::write(descriptor, next, size_t(left));
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        next += written;
        left -= written;
    }
    return true;
}

XoLockFile::XoLockFile(const QString &path, Options options) : d(new XoLockFilePrivate)
{
    d->path = path;
    d->options = options;
}

XoLockFile::~XoLockFile() = default;

bool XoLockFile::lock()
{
    if (d->locked) {
        return true;
    }
    d->errorString.clear();
    d->busy = false;

    const QByteArray path = QFile::encodeName(d->path);
    int descriptor = -1;
    bool readOnly = false;
    for (;;) {
        // Close-on-exec: a program started by the owner (a restarted tool, an
        // installed program) must not keep the lock after the owner ends. No
        // symbolic links: the file is written to, possibly with more rights
        // than whoever placed a link there.
        descriptor = ::open(path.constData(), O_RDWR | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW, 0600);
        readOnly = false;
        if (descriptor < 0 && d->options.testFlag(ReadOnlyWhereNotWritable)
            && (errno == EACCES || errno == EPERM || errno == EROFS)) {
            // A lock needs no write access: a file that someone with more
            // rights made for everybody is locked as it is.
            const int openError = errno;
            descriptor = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
            struct stat opened;
            if (descriptor >= 0 && (::fstat(descriptor, &opened) != 0 || !S_ISREG(opened.st_mode))) {
                ::close(descriptor);
                descriptor = -1;
            }
            if (descriptor < 0) {
                errno = openError;
            }
            readOnly = true;
        }
        if (descriptor < 0) {
            d->errorString = tr("Could not create lock file '%1': %2").arg(d->path, Vantle::osErrorText(errno));
            return false;
        }

        if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(descriptor);
            d->busy = error == EWOULDBLOCK;
            d->errorString = tr("Could not obtain the lock for file '%1': %2").arg(d->path, Vantle::osErrorText(error));
            return false;
        }

        // An owner deletes the file as it lets go. If that happened between
        // our open and our lock, we hold a file nobody else can find while the
        // next comer locks a new one under the same name: try again on that.
        struct stat held;
        struct stat named;
        if (::fstat(descriptor, &held) == 0 && ::lstat(path.constData(), &named) == 0 && held.st_dev == named.st_dev
            && held.st_ino == named.st_ino) {
            break;
        }
        ::close(descriptor);
    }

    // A file of somebody's that only has the lock's name is not emptied.
    if (!holdsLockContent(descriptor)) {
        ::flock(descriptor, LOCK_UN);
        ::close(descriptor);
        d->errorString = tr("'%1' is no lock file: it holds something other than a process id.").arg(d->path);
        return false;
    }

    // Written only once the lock is ours, so that a refused instance cannot
    // overwrite the owner's id; emptied first, so that a longer id left by an
    // owner that crashed does not trail behind ours.
    const QByteArray pid = QByteArray::number(QCoreApplication::applicationPid());
    if (!readOnly && (::ftruncate(descriptor, 0) != 0 || !writeAll(descriptor, pid))) {
        const int error = errno;
        ::flock(descriptor, LOCK_UN);
        ::close(descriptor);
        d->errorString = tr("Could not write PID to lock file '%1': %2").arg(d->path, Vantle::osErrorText(error));
        return false;
    }

    d->descriptor = descriptor;
    d->locked = true;
    d->readOnly = readOnly;
    return true;
}

bool XoLockFile::unlock()
{
    d->errorString.clear();
    if (!d->locked) {
        return true;
    }
    // Deleted while still locked: whoever opened the file before sees, once
    // it has the lock, that the name no longer leads to it. Only while the
    // name still leads to the file held: once it went (with the folder it was
    // in), the name may already be the lock of the next comer. A file that
    // others may read was made for them (lock() makes its own for its owner
    // alone): it stays for the next one, also when its maker holds it.
    const QByteArray path = QFile::encodeName(d->path);
    struct stat held;
    struct stat named;
    if (!d->readOnly && ::fstat(d->descriptor, &held) == 0
        && ((held.st_mode & 0077) == 0 || (d->removeOnUnlock && held.st_uid == ::geteuid()))
        && ::lstat(path.constData(), &named) == 0 && held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
        ::unlink(path.constData());
    }
    d->removeOnUnlock = false;
    if (::flock(d->descriptor, LOCK_UN | LOCK_NB) != 0) {
        d->errorString = tr("Could not release the lock for file '%1': %2").arg(d->path, Vantle::osErrorText(errno));
        return false;
    }
    ::close(d->descriptor);
    d->descriptor = -1;
    d->locked = false;
    d->readOnly = false;
    return true;
}

void XoLockFile::removeOnUnlock()
{
    d->removeOnUnlock = d->locked;
}

bool XoLockFile::isHeldElsewhere() const
{
    return d->busy;
}

QString XoLockFile::errorString() const
{
    return d->errorString;
}
