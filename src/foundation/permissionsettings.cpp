#include "foundation/permissionsettings.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <exception>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Vantle {

namespace {

constexpr mode_t GroupAndOthers = S_IRWXG | S_IRWXO;

// The file behind path as it stands: a symbolic link or anything other than
// a regular file is refused (its settings would be written through to, and
// its permissions changed on, whatever it points to). A refused path becomes
// empty, which QSettings cannot write.
QString checkedPath(const QString &path, bool *ownerOnly, struct stat *existing)
{
    *ownerOnly = false;
    if (path.isEmpty()) {
        return path;
    }
    struct stat info;
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
        return path; // a new file
    }
    if (!S_ISREG(info.st_mode)) {
        qWarning().noquote() << QStringLiteral("Refusing the settings file %1: it is no regular file.").arg(path);
        return QString();
    }
    *ownerOnly = (info.st_mode & GroupAndOthers) == 0;
    *existing = info;
    return path;
}

// Whether the mode of the file at path may be widened: only a regular file
// reached without a symbolic link anywhere on its way, so a link never widens
// what it points to.
bool reachedWithoutLinks(const QString &path)
{
    const QFileInfo info(path);
    return info.canonicalFilePath() == QDir::cleanPath(info.absoluteFilePath());
}

} // namespace

class PermissionSettingsPrivate
{
public:
    // A file that only its owner could read before stays so: it may hold secrets.
    bool ownerOnly = false;
    // The file as it was before this object rewrote it (st_nlink 0: none was
    // there). QSettings writes a new file: it takes back the old one's owner,
    // group and mode.
    struct stat existing = {};
};

PermissionSettings::PermissionSettings(const QString &organization, const QString &application, QObject *parent)
    : PermissionSettings(QSettings::defaultFormat(), QSettings::UserScope, organization, application, parent)
{
}

PermissionSettings::PermissionSettings(Scope scope, const QString &organization, const QString &application,
                                       QObject *parent)
    : PermissionSettings(QSettings::defaultFormat(), scope, organization, application, parent)
{
}

// The default location lies in the user's (or the system's) own settings
// folder, which no other user controls: a link there is the owner's choice and
// is written through, but still never widened.
PermissionSettings::PermissionSettings(Format format, Scope scope, const QString &organization,
                                       const QString &application, QObject *parent)
    : QSettings(format, scope, organization, application, parent)
    , d(std::make_unique<PermissionSettingsPrivate>())
{
    struct stat info;
    if (::lstat(QFile::encodeName(fileName()).constData(), &info) == 0) {
        d->ownerOnly = !S_ISREG(info.st_mode) || (info.st_mode & GroupAndOthers) == 0;
    }
}

PermissionSettings::PermissionSettings(const QString &fileName, Format format, QObject *parent)
    : PermissionSettings(fileName, format, parent, std::make_unique<PermissionSettingsPrivate>())
{
}

PermissionSettings::PermissionSettings(const QString &fileName, Format format, QObject *parent,
                                       std::unique_ptr<PermissionSettingsPrivate> &&data)
    : QSettings(checkedPath(fileName, &data->ownerOnly, &data->existing), format, parent)
    , d(std::move(data))
{
}

PermissionSettings::~PermissionSettings()
{
    if (fileName().isEmpty()) {
        return;
    }
    // Writing merges the file as it is now, and QDataStream allocates what a
    // forged count in one of its values asks for: that must not escape a
    // destructor (and end the privileged server).
    try {
        sync();
    } catch (const std::exception &error) {
        qWarning().noquote() << QStringLiteral("Cannot write the settings file %1: %2")
                                    .arg(fileName(), QString::fromLocal8Bit(error.what()));
        return;
    }
    if (!reachedWithoutLinks(fileName())) {
        return;
    }
    // O_NOFOLLOW: a link put in the file's place meanwhile is not followed.
    const int fd = ::open(QFile::encodeName(fileName()).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    struct stat info;
    // A failure leaves the file as private as it was; nothing to undo.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        mode_t mode = info.st_mode & 07777;
        const struct stat &old = d->existing;
        if (old.st_nlink != 0 && (info.st_uid != old.st_uid || info.st_gid != old.st_gid)
            && ::fchown(fd, old.st_uid, old.st_gid) == 0) {
            mode = old.st_mode & 07777;
        }
        ::fchmod(fd, d->ownerOnly ? mode : mode | S_IRGRP | S_IROTH);
    }
    ::close(fd);
}

} // namespace Vantle
