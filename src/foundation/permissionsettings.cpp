#include "foundation/permissionsettings.h"

#include <QFile>

namespace Vantle {

PermissionSettings::PermissionSettings(const QString &organization, const QString &application, QObject *parent)
    : QSettings(organization, application, parent)
{
}

PermissionSettings::PermissionSettings(Scope scope, const QString &organization, const QString &application,
                                       QObject *parent)
    : QSettings(scope, organization, application, parent)
{
}

PermissionSettings::PermissionSettings(Format format, Scope scope, const QString &organization,
                                       const QString &application, QObject *parent)
    : QSettings(format, scope, organization, application, parent)
{
}

PermissionSettings::PermissionSettings(const QString &fileName, Format format, QObject *parent)
    : QSettings(fileName, format, parent)
{
}

PermissionSettings::~PermissionSettings()
{
    if (fileName().isEmpty()) {
        return;
    }
    sync();
    QFile file(fileName());
    // A failure leaves the file as private as it was; nothing to undo.
    file.setPermissions(file.permissions() | QFileDevice::ReadGroup | QFileDevice::ReadOther);
}

} // namespace Vantle
