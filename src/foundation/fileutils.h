#pragma once

#include <QString>

#include <functional>

#include <sys/types.h>

class QFileInfo;
class QUrl;

namespace Vantle {

// File-system helpers shared by the installer, its operations and its
// downloaders. Unless a function says otherwise, a failure throws
// Vantle::Error with a translated text naming the path and the reason.
// Whatever a removal deleted before an error stays deleted.

// Removes the folder tree at path. Symbolic links met on the way, and a path
// that is itself a link, are removed as links; what they point to is never
// touched. Entries other than files, folders and links (FIFOs, sockets) stay,
// so their folders are reported as not removable. With ignoreErrors every
// failure is logged as a warning and the walk goes on. An empty path does
// nothing; a missing one is no error.
void removeDirectory(const QString &path, bool ignoreErrors = false);

// Makes the regular file open on fd, which path must name without a symbolic
// link and as its only name, readable and writable by its owner only, and
// gives it to owner and group (uid_t(-1) and gid_t(-1) keep them). Refuses
// any other file, so that a name swapped for a link or a hard link never hands
// out a file elsewhere. False with errno set on failure; never throws.
bool makePrivateFile(int fd, const QString &path, uid_t owner = uid_t(-1), gid_t group = gid_t(-1));

// Gives the regular file open on fd, which path must name without a link and
// as its only name, the permission bits mode; owner and group stay. False
// with errno set on failure; never throws.
bool setOwnFileMode(int fd, const QString &path, mode_t mode);

// Removes the files and symbolic links directly inside path, hidden ones too.
void removeFiles(const QString &path, bool ignoreErrors = false);

// removeDirectory on a thread of its own named "RemoveDirectory"; the calling
// thread keeps processing events until it ends, then rethrows its error.
void removeDirectoryThreaded(const QString &path, bool ignoreErrors = false);
// As removeDirectoryThreaded, for a removal done by removal, which reports a
// failure as Vantle::Error.
void removeThreaded(const std::function<void()> &removal);

// Removes the Finder's ".DS_Store" from the folder path, if there is one.
void removeSystemGeneratedFiles(const QString &path);

// Copies the visible contents of source into target, creating target and its
// sub-folders. Hidden entries stay behind. An existing target file is an error.
void copyDirectoryContents(const QString &sourceDir, const QString &targetDir);

// Moves the visible contents of source into target, as copyDirectoryContents.
// A target folder inside source is skipped, symbolic links are moved as links,
// and the emptied source folders stay.
void moveDirectoryContents(const QString &sourceDir, const QString &targetDir);

// Create the folder (mkdir: only its last level; mkpath: with its parents).
void mkdir(const QString &path);
void mkpath(const QString &path);

// A file name that did not exist when the call returned. With an empty
// template it is one of QTemporaryFile's; otherwise
// "<template>.tmp.<5 random characters>.<counter>". The file is created to
// prove the name usable and removed again.
QString generateTemporaryFileName(const QString &templateName = QString());

// The size of the entry; for a symbolic link the size of the link itself.
qint64 fileSize(const QFileInfo &info);

// True when path is an application bundle or lies inside one; the bundle's
// absolute path goes to bundlePath when that is not null.
bool isInBundle(const QString &path, QString *bundlePath = nullptr);

// True for a URL without scheme or with the scheme "file" in any case.
bool isLocalUrl(const QUrl &url);

// A local URL gives its file path, a "resource" URL the Qt resource path
// (":/..."), any other URL its text.
QString pathFromUrl(const QUrl &url);

// "1.50 KiB": the size in the largest binary unit that keeps it at least 1.
QString humanReadableSize(const qint64 &size, int precision = 2);

} // namespace Vantle
