#pragma once

// A file that even root cannot remove: it is marked immutable. It lies at the
// end of a chain of folders whose full path exceeds PATH_MAX, so a removal
// also has to walk deeper than any path it could name. Tests run as root,
// where permissions cannot provoke a failed removal; without root the file's
// folder is made read-only instead.

#include <QDir>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <climits>
#include <cstring>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

struct UnremovableFile
{
    QString top;    // the first folder of the chain, below the given root
    QString folder; // the deepest folder, which holds the file
    QString file;   // the file's full path (longer than PATH_MAX)
    QString reason; // the system's text for the failed removal

    // Builds the chain below root; false when the file could not be made.
    bool create(const QString &root)
    {
        const QString component = QString(100, QLatin1Char('d'));
        top = root + QLatin1Char('/') + component;
        folder = top;
        if (!QDir().mkdir(folder)) {
            return false;
        }
        while (folder.size() < PATH_MAX - 200) {
            folder += QLatin1Char('/') + component;
            if (!QDir().mkdir(folder)) {
                return false;
            }
        }
        file = folder + QLatin1Char('/') + name();
        const int dirFd = openFolder();
        if (dirFd < 0) {
            return false;
        }
        const int fd = ::openat(dirFd, name().constData(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        bool locked = false;
        if (fd >= 0) {
            if (::geteuid() == 0) {
                locked = setImmutable(fd, true);
                reason = QString::fromLocal8Bit(std::strerror(EPERM));
            } else {
                locked = ::fchmod(dirFd, 0555) == 0;
                reason = QString::fromLocal8Bit(std::strerror(EACCES));
            }
            ::close(fd);
        }
        ::close(dirFd);
        if (locked) {
            lockedFolders().append(folder);
        }
        return locked && file.size() >= PATH_MAX;
    }

    bool fileExists() const
    {
        const int dirFd = openFolder();
        if (dirFd < 0) {
            return false;
        }
        const bool exists = ::faccessat(dirFd, name().constData(), F_OK, 0) == 0;
        ::close(dirFd);
        return exists;
    }

    // Unlocks the files made below path and removes it: rm walks relative to
    // open folders and is not bound by PATH_MAX.
    static void removeTree(const QString &path)
    {
        QStringList &folders = lockedFolders();
        for (int i = folders.size() - 1; i >= 0; --i) {
            if (folders.at(i) == path || folders.at(i).startsWith(path + QLatin1Char('/'))) {
                unlock(folders.takeAt(i));
            }
        }
        QProcess::execute(QStringLiteral("rm"), {QStringLiteral("-rf"), path});
    }

private:
    static QByteArray name() { return QByteArray(250, 'f'); }

    int openFolder() const { return ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

    static QStringList &lockedFolders()
    {
        static QStringList folders;
        return folders;
    }

    static bool setImmutable(int fd, bool on)
    {
        int flags = 0;
        if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
            return false;
        }
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        return ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }

    static void unlock(const QString &folder)
    {
        const int dirFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dirFd < 0) {
            return;
        }
        if (::geteuid() == 0) {
            const int fd = ::openat(dirFd, name().constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            if (fd >= 0) {
                setImmutable(fd, false);
                ::close(fd);
            }
        } else {
            ::fchmod(dirFd, 0755);
        }
        ::close(dirFd);
    }
};
