#include "foundation/permissionsettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Vantle {

namespace {

bool isOwnerOnlyFile(const QString &path)
{
    struct stat info;
    if (path.isEmpty() || ::lstat(QFile::encodeName(path).constData(), &info) != 0) {
        return false;
    }
    return S_ISREG(info.st_mode) && (info.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

// Adds read access for group and others to the regular file at path, unless
// a symbolic link stands anywhere on the way to it. The mode is changed on
// the opened file, so a link put in its place meanwhile cannot redirect it.
void addReadAccess(const QString &path)
{
    const QFileInfo info(path);
    if (info.canonicalFilePath() != QDir::cleanPath(info.absoluteFilePath())) {
        return;
    }
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    struct stat status;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        // A failure leaves the file as private as it was; nothing to undo.
        ::fchmod(fd, (status.st_mode & 07777) | S_IRGRP | S_IROTH);
    }
    ::close(fd);
}

} // namespace

PermissionSettings::PermissionSettings(const QString &organization, const QString &application, QObject *parent)
    : QSettings(organization, application, parent)
    , m_ownerOnly(isOwnerOnlyFile(fileName()))
{
}

PermissionSettings::PermissionSettings(Scope scope, const QString &organization, const QString &application,
                                       QObject *parent)
    : QSettings(scope, organization, application, parent)
    , m_ownerOnly(isOwnerOnlyFile(fileName()))
{
}

PermissionSettings::PermissionSettings(Format format, Scope scope, const QString &organization,
                                       const QString &application, QObject *parent)
    : QSettings(format, scope, organization, application, parent)
    , m_ownerOnly(isOwnerOnlyFile(fileName()))
{
}

PermissionSettings::PermissionSettings(const QString &fileName, Format format, QObject *parent)
    : QSettings(fileName, format, parent)
    , m_ownerOnly(isOwnerOnlyFile(this->fileName()))
{
}

PermissionSettings::~PermissionSettings()
{
    if (fileName().isEmpty()) {
        return;
    }
    sync();
    if (!m_ownerOnly) {
        addReadAccess(fileName());
    }
}

} // namespace Vantle
