#include "server/qsettingswrapper.h"

#include "foundation/permissionsettings.h"

namespace Vantle {

class QSettingsWrapper::Private
{
public:
    template <typename... Args>
    explicit Private(Args &&...args)
        : settings(std::forward<Args>(args)...)
    {
    }

    PermissionSettings settings;
};

QSettingsWrapper::QSettingsWrapper(const QString &organization, const QString &application, QObject *parent)
    : RemoteObject(QString::fromLatin1(Protocol::QSettings), parent)
    , d(std::make_unique<Private>(organization, application))
{
}

QSettingsWrapper::QSettingsWrapper(Scope scope, const QString &organization, const QString &application,
                                   QObject *parent)
    : RemoteObject(QString::fromLatin1(Protocol::QSettings), parent)
    , d(std::make_unique<Private>(static_cast<QSettings::Scope>(scope), organization, application))
{
}

QSettingsWrapper::QSettingsWrapper(Format format, Scope scope, const QString &organization,
                                   const QString &application, QObject *parent)
    : RemoteObject(QString::fromLatin1(Protocol::QSettings), parent)
    , d(std::make_unique<Private>(static_cast<QSettings::Format>(format), static_cast<QSettings::Scope>(scope),
                                  organization, application))
{
}

QSettingsWrapper::QSettingsWrapper(const QString &fileName, Format format, QObject *parent)
    : RemoteObject(QString::fromLatin1(Protocol::QSettings), parent)
    , d(std::make_unique<Private>(fileName, static_cast<QSettings::Format>(format)))
{
}

// The private part goes first, so the file is written before the base
// class lets go of anything.
QSettingsWrapper::~QSettingsWrapper()
{
    d.reset();
}

QStringList QSettingsWrapper::allKeys() const
{
    return d->settings.allKeys();
}

QString QSettingsWrapper::applicationName() const
{
    return d->settings.applicationName();
}

QString QSettingsWrapper::organizationName() const
{
    return d->settings.organizationName();
}

QString QSettingsWrapper::fileName() const
{
    return d->settings.fileName();
}

void QSettingsWrapper::beginGroup(const QString &prefix)
{
    d->settings.beginGroup(prefix);
}

void QSettingsWrapper::endGroup()
{
    d->settings.endGroup();
}

QString QSettingsWrapper::group() const
{
    return d->settings.group();
}

int QSettingsWrapper::beginReadArray(const QString &prefix)
{
    return d->settings.beginReadArray(prefix);
}

void QSettingsWrapper::beginWriteArray(const QString &prefix, int size)
{
    d->settings.beginWriteArray(prefix, size);
}

void QSettingsWrapper::setArrayIndex(int i)
{
    d->settings.setArrayIndex(i);
}

void QSettingsWrapper::endArray()
{
    d->settings.endArray();
}

QStringList QSettingsWrapper::childGroups() const
{
    return d->settings.childGroups();
}

QStringList QSettingsWrapper::childKeys() const
{
    return d->settings.childKeys();
}

void QSettingsWrapper::clear()
{
    d->settings.clear();
}

bool QSettingsWrapper::contains(const QString &key) const
{
    return d->settings.contains(key);
}

void QSettingsWrapper::remove(const QString &key)
{
    d->settings.remove(key);
}

void QSettingsWrapper::setValue(const QString &key, const QVariant &value)
{
    d->settings.setValue(key, value);
}

QVariant QSettingsWrapper::value(const QString &key, const QVariant &defaultValue) const
{
    return d->settings.value(key, defaultValue);
}

void QSettingsWrapper::sync()
{
    d->settings.sync();
}

QSettings::Status QSettingsWrapper::status() const
{
    return d->settings.status();
}

bool QSettingsWrapper::isWritable() const
{
    return d->settings.isWritable();
}

bool QSettingsWrapper::fallbacksEnabled() const
{
    return d->settings.fallbacksEnabled();
}

void QSettingsWrapper::setFallbacksEnabled(bool enabled)
{
    d->settings.setFallbacksEnabled(enabled);
}

QSettingsWrapper::Format QSettingsWrapper::format() const
{
    return static_cast<Format>(d->settings.format());
}

QSettingsWrapper::Scope QSettingsWrapper::scope() const
{
    return static_cast<Scope>(d->settings.scope());
}

} // namespace Vantle
