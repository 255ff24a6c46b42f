#pragma once

#include <QSettings>

#include <memory>

namespace Vantle {

class PermissionSettingsPrivate;

// Settings whose file becomes readable by its group and by all other users
// when the object is destroyed, so that settings the privileged server writes
// for the super user stay readable for the installation's own processes.
// Permissions are only ever added, and never to a file that only its owner
// could read before (it may hold credentials). A file that was there keeps
// its owner and group where the rights allow. A symbolic link or another
// non-regular file in the settings file's place is neither written nor
// changed: such an object has an empty fileName().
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

private:
    PermissionSettings(const QString &fileName, Format format, QObject *parent,
                       std::unique_ptr<PermissionSettingsPrivate> &&data);

    std::unique_ptr<PermissionSettingsPrivate> d;
};

} // namespace Vantle
