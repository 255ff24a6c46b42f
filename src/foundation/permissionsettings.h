#pragma once

#include <QSettings>

namespace Vantle {

// Settings whose file becomes readable by its group and by all other users
// when the object is destroyed, so that settings the privileged server writes
// for the super user stay readable for the installation's own processes.
// Permissions are only ever added.
class PermissionSettings : public QSettings
{
    Q_OBJECT

public:
    explicit PermissionSettings(const QString &organization, const QString &application = QString(),
                                QObject *parent = nullptr);
    PermissionSettings(Scope scope, const QString &organization, const QString &application = QString(),
                       QObject *parent = nullptr);
    PermissionSettings(Format format, Scope scope, const QString &organization, const QString &application = QString(),
                       QObject *parent = nullptr);
    PermissionSettings(const QString &fileName, Format format, QObject *parent = nullptr);
    ~PermissionSettings() override;
};

} // namespace Vantle
