#pragma once

#include <QSettings>

namespace Vantle {

// Settings whose file becomes readable by its group and by all other users
// when the object is destroyed, so that settings the privileged server writes
// for the super user stay readable for the installation's own processes.
// Permissions are only ever added, and only to a regular file reached without
// a symbolic link: a link never widens its target. A file that existed as
// readable by its owner alone when the object was made (it may hold
// credentials or values a user entered) stays so.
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
    bool m_ownerOnly = false;
};

} // namespace Vantle
