#pragma once

#include "server/remoteobject.h"

#include <QSettings>
#include <QStringList>
#include <QVariant>

#include <memory>

namespace Vantle {

// The settings object that the operations and the core use instead of a
// plain QSettings: the QSettings calls they need, served by a
// Vantle::PermissionSettings owned by the wrapper or, while the remote client
// serves the settings' file (RemoteClient::servesPath, a file in root's own
// folders), by one in the privileged server (format() and scope() always
// answer locally). Each call chooses anew. A remote call whose reply cannot be
// read throws Vantle::Error. Destroying the wrapper
// writes pending changes and lets group and others read the file (see
// PermissionSettings for when). Failures of the file itself show through
// status() and isWritable(). One thread uses a wrapper at a time.
class QSettingsWrapper : public RemoteObject
{
    Q_OBJECT
    Q_DISABLE_COPY(QSettingsWrapper)

public:
    // The values of QSettings::Scope and QSettings::Format.
    enum Scope {
        UserScope = QSettings::UserScope,
        SystemScope = QSettings::SystemScope
    };
    enum Format {
        NativeFormat = QSettings::NativeFormat,
        IniFormat = QSettings::IniFormat,
        InvalidFormat = QSettings::InvalidFormat
    };

    explicit QSettingsWrapper(const QString &organization, const QString &application = QString(),
                              QObject *parent = nullptr);
    QSettingsWrapper(Scope scope, const QString &organization, const QString &application = QString(),
                     QObject *parent = nullptr);
    QSettingsWrapper(Format format, Scope scope, const QString &organization,
                     const QString &application = QString(), QObject *parent = nullptr);
    QSettingsWrapper(const QString &fileName, Format format, QObject *parent = nullptr);
    ~QSettingsWrapper() override;

    QStringList allKeys() const;
    QString applicationName() const;
    QString organizationName() const;
    QString fileName() const;

    void beginGroup(const QString &prefix);
    void endGroup();
    QString group() const;

    // The size of the array, 0 when it has none.
    int beginReadArray(const QString &prefix);
    void beginWriteArray(const QString &prefix, int size = -1);
    void setArrayIndex(int i);
    void endArray();

    QStringList childGroups() const;
    QStringList childKeys() const;

    void clear();
    bool contains(const QString &key) const;
    // Removes the key and every key below it.
    void remove(const QString &key);
    void setValue(const QString &key, const QVariant &value);
    QVariant value(const QString &key, const QVariant &defaultValue = QVariant()) const;

    // Writes pending changes and reads what others changed.
    void sync();
    QSettings::Status status() const;
    bool isWritable() const;

    bool fallbacksEnabled() const;
    void setFallbacksEnabled(bool enabled);

    Format format() const;
    Scope scope() const;

private:
    // Whether calls go to the server; connects on first use while the remote
    // client is active.
    bool createSocket() const;

    class Private;
    std::unique_ptr<Private> d;
};

} // namespace Vantle
