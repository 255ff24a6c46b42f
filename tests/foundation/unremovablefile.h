#pragma once

// A file that even root cannot remove by its path: its folder's path is short
// enough to open, but folder + "/" + name exceeds PATH_MAX, so unlink() by the
// full path fails with ENAMETOOLONG. Tests run as root, where permissions
// cannot provoke a failed removal.

#include <QDir>
#include <QProcess>
#include <QString>

#include <climits>

#include <fcntl.h>
#include <unistd.h>

struct UnremovableFile
{
    QString top;    // the first folder of the chain, below the given root
    QString folder; // the deepest folder, which holds the file
    QString file;   // the file's full path (longer than PATH_MAX)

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
        const QString name = QString(250, QLatin1Char('f'));
        file = folder + QLatin1Char('/') + name;
        const int dirFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
        if (dirFd < 0) {
            return false;
        }
        const int fd = ::openat(dirFd, QFile::encodeName(name).constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ::close(dirFd);
        if (fd < 0) {
            return false;
        }
        ::close(fd);
        return file.size() >= PATH_MAX;
    }

    bool fileExists() const
    {
        const int dirFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
        if (dirFd < 0) {
            return false;
        }
        const bool exists =
            ::faccessat(dirFd, QFile::encodeName(QString(250, QLatin1Char('f'))).constData(), F_OK, 0) == 0;
        ::close(dirFd);
        return exists;
    }

    // rm walks relative to open folders and is not bound by PATH_MAX.
    static void removeTree(const QString &path)
    {
        QProcess::execute(QStringLiteral("rm"), {QStringLiteral("-rf"), path});
    }
};
