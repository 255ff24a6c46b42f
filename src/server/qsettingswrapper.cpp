/*
 * Reads and writes settings either through a local PermissionSettings or through settings held by
 * the server. Each forwarded call first asks createSocket(), which decides by the settings file's
 * path and opens the connection with the identity kept in Private. The current group and array
 * position live on the side that served the call, so the begin and end calls have to reach the
 * same side. format() and scope() are answered locally without asking the server.
 */
#include "server/qsettingswrapper.h"

#include "foundation/permissionsettings.h"
#include "server/remoteclient.h"

namespace Vantle {

// Holds the local settings together with the values that identify them to the server, so that a
// connection can still be opened long after construction.
class QSettingsWrapper::Private
{
public:
    // Passes everything after the file name on to PermissionSettings, so each public constructor
    // selects the matching one there.
    template <typename... Args>
    explicit Private(const QString &file, Args &&...args)
        : fileName(file)
        , settings(std::forward<Args>(args)...)
    {
        // Read back from the settings rather than taken from the arguments, so all the
        // constructors fill these fields the same way, whichever arguments they were given.
        applicationName = settings.applicationName();
        organizationName = settings.organizationName();
        scope = static_cast<Scope>(settings.scope());
        format = static_cast<Format>(settings.format());
    }

    // What the server needs to open the same settings.
    QString fileName;
    QString applicationName;
    QString organizationName;
    Scope scope = UserScope;
    // This default and the one above are only placeholders: the constructor's body overwrites
    // both.
    Format format = NativeFormat;
    // Always there, also while every call goes to the server.
    PermissionSettings settings;
};

namespace {

QString command(const char *name)
{
    return QString::fromLatin1(name);
}

} // namespace

// True when the call has to go to the server. Once a connection exists the path is no longer asked
// about. The path comes from the local settings, because d->fileName is filled only by the
// constructor that takes a file. The order of the values handed to connectToServer() is part of
// the exchange: application before organization, then scope, format and file name.
bool QSettingsWrapper::createSocket() const
{
    // The file these settings live in decides, as for every other file: a
    // user's own settings stay the user's, written by this process.
    if (!isConnectedToServer() && !RemoteClient::instance().servesPath(d->settings.fileName())) {
        return false;
    }
    // The file form sends the format it was given, also when the local
    // settings refused the file (a link in its place): the server refuses it
    // the same way.
    return const_cast<QSettingsWrapper *>(this)->connectToServer({d->applicationName, d->organizationName,
        int(d->scope), int(d->format), d->fileName});
}

QSettingsWrapper::QSettingsWrapper(const QString &organization, const QString &application, QObject *parent)
    : RemoteObject(QString::fromLatin1(Protocol::QSettings), parent)
    , d(std::make_unique<Private>(QString(), organization, application))
{
}

QSettingsWrapper::QSettingsWrapper(Scope scope, const QString &organization, const QString &application,
                                   QObject *parent)
    : RemoteObject(QString::fromLatin1(Protocol::QSettings), parent)
    , d(std::make_unique<Private>(QString(), static_cast<QSettings::Scope>(scope), organization, application))
{
}

// The casts matter for more than the values: the forwarded argument types decide which
// PermissionSettings constructor is chosen.
QSettingsWrapper::QSettingsWrapper(Format format, Scope scope, const QString &organization,
                                   const QString &application, QObject *parent)
    : RemoteObject(QString::fromLatin1(Protocol::QSettings), parent)
    , d(std::make_unique<Private>(QString(), static_cast<QSettings::Format>(format), static_cast<QSettings::Scope>(scope),
                                  organization, application))
{
}

// The name is given twice: the first is kept for the server, the second opens the local settings.
QSettingsWrapper::QSettingsWrapper(const QString &fileName, Format format, QObject *parent)
    : RemoteObject(QString::fromLatin1(Protocol::QSettings), parent)
    , d(std::make_unique<Private>(fileName, fileName, static_cast<QSettings::Format>(format)))
{
    // Replaces the format that Private read back from the local settings, so createSocket() sends
    // the one the caller asked for.
    d->format = format;
}

// The private part goes first, so the file is written before the base
// class lets go of anything.
QSettingsWrapper::~QSettingsWrapper()
{
    d.reset();
}

// The pattern of the calls below: when served, the local settings are neither read nor changed, so
// the two sides must not be mixed for one piece of work.
QStringList QSettingsWrapper::allKeys() const
{
    if (createSocket()) {
        return callRemoteMethod<QStringList>(command(Protocol::QSettingsAllKeys), dummy, dummy, dummy);
    }
    return d->settings.allKeys();
}

QString QSettingsWrapper::applicationName() const
{
    if (createSocket()) {
        return callRemoteMethod<QString>(command(Protocol::QSettingsApplicationName), dummy, dummy, dummy);
    }
    return d->settings.applicationName();
}

QString QSettingsWrapper::organizationName() const
{
    if (createSocket()) {
        return callRemoteMethod<QString>(command(Protocol::QSettingsOrganizationName), dummy, dummy, dummy);
    }
    return d->settings.organizationName();
}

// createSocket() must not use this method to find the path, as the two would call each other
// without end; it asks the local settings directly.
QString QSettingsWrapper::fileName() const
{
    if (createSocket()) {
        return callRemoteMethod<QString>(command(Protocol::QSettingsFileName), dummy, dummy, dummy);
    }
    return d->settings.fileName();
}

// Changes the prefix only on the side that serves the call; the local settings do not follow a
// group opened in the server.
void QSettingsWrapper::beginGroup(const QString &prefix)
{
    if (createSocket()) {
        callRemoteMethod(command(Protocol::QSettingsBeginGroup), prefix);
        return;
    }
    d->settings.beginGroup(prefix);
}

// Closes the group on the side chosen now, which has to be the one where beginGroup() opened it.
void QSettingsWrapper::endGroup()
{
    if (createSocket()) {
        callRemoteMethod(command(Protocol::QSettingsEndGroup));
        return;
    }
    d->settings.endGroup();
}

QString QSettingsWrapper::group() const
{
    if (createSocket()) {
        return callRemoteMethod<QString>(command(Protocol::QSettingsGroup), dummy, dummy, dummy);
    }
    return d->settings.group();
}

// Returns the number of entries, the bound for the indexes then given to setArrayIndex().
// endArray() must follow, even when the count is 0.
int QSettingsWrapper::beginReadArray(const QString &prefix)
{
    if (createSocket()) {
        return callRemoteMethod<qint32>(command(Protocol::QSettingsBeginReadArray), prefix, dummy, dummy);
    }
    return d->settings.beginReadArray(prefix);
}

void QSettingsWrapper::beginWriteArray(const QString &prefix, int size)
{
    if (createSocket()) {
        callRemoteMethod(command(Protocol::QSettingsBeginWriteArray), prefix, qint32(size));
        return;
    }
    d->settings.beginWriteArray(prefix, size);
}

// Moves the position that later value() and setValue() calls work at, so it belongs between a
// begin call and endArray().
void QSettingsWrapper::setArrayIndex(int i)
{
    if (createSocket()) {
        callRemoteMethod(command(Protocol::QSettingsSetArrayIndex), qint32(i));
        return;
    }
    d->settings.setArrayIndex(i);
}

void QSettingsWrapper::endArray()
{
    if (createSocket()) {
        callRemoteMethod(command(Protocol::QSettingsEndArray));
        return;
    }
    d->settings.endArray();
}

QStringList QSettingsWrapper::childGroups() const
{
    if (createSocket()) {
        return callRemoteMethod<QStringList>(command(Protocol::QSettingsChildGroups), dummy, dummy, dummy);
    }
    return d->settings.childGroups();
}

QStringList QSettingsWrapper::childKeys() const
{
    if (createSocket()) {
        return callRemoteMethod<QStringList>(command(Protocol::QSettingsChildKeys), dummy, dummy, dummy);
    }
    return d->settings.childKeys();
}

// Empties the settings on one side only; when served, the local object is left as it is.
void QSettingsWrapper::clear()
{
    if (createSocket()) {
        callRemoteMethod(command(Protocol::QSettingsClear));
        return;
    }
    d->settings.clear();
}

bool QSettingsWrapper::contains(const QString &key) const
{
    if (createSocket()) {
        return callRemoteMethod<bool>(command(Protocol::QSettingsContains), key, dummy, dummy);
    }
    return d->settings.contains(key);
}

void QSettingsWrapper::remove(const QString &key)
{
    if (createSocket()) {
        callRemoteMethod(command(Protocol::QSettingsRemove), key);
        return;
    }
    d->settings.remove(key);
}

// The key is taken relative to the group or array entry currently open on the same side.
void QSettingsWrapper::setValue(const QString &key, const QVariant &value)
{
    if (createSocket()) {
        callRemoteMethod(command(Protocol::QSettingsSetValue), key, value);
        return;
    }
    d->settings.setValue(key, value);
}

// The default travels with the request, so one exchange is enough. The caller cannot tell a
// missing key from one that holds the same value as the default.
QVariant QSettingsWrapper::value(const QString &key, const QVariant &defaultValue) const
{
    if (createSocket()) {
        return callRemoteMethod<QVariant>(command(Protocol::QSettingsValue), key, defaultValue, dummy);
    }
    return d->settings.value(key, defaultValue);
}

// Acts on the settings that took the changes: those of the server when served, otherwise the local
// ones.
void QSettingsWrapper::sync()
{
    if (createSocket()) {
        callRemoteMethod(command(Protocol::QSettingsSync));
        return;
    }
    d->settings.sync();
}

// When served, this is the state of the server's settings; an error met by the local object does
// not show here.
QSettings::Status QSettingsWrapper::status() const
{
    if (createSocket()) {
        return static_cast<QSettings::Status>(callRemoteMethod<qint32>(command(Protocol::QSettingsStatus), dummy, dummy, dummy));
    }
    return d->settings.status();
}

// When served, the answer reflects what the server may write, not what this process may.
bool QSettingsWrapper::isWritable() const
{
    if (createSocket()) {
        return callRemoteMethod<bool>(command(Protocol::QSettingsIsWritable), dummy, dummy, dummy);
    }
    return d->settings.isWritable();
}

bool QSettingsWrapper::fallbacksEnabled() const
{
    if (createSocket()) {
        return callRemoteMethod<bool>(command(Protocol::QSettingsFallbacksEnabled), dummy, dummy, dummy);
    }
    return d->settings.fallbacksEnabled();
}

// Affects later lookups only on the side that serves this call.
void QSettingsWrapper::setFallbacksEnabled(bool enabled)
{
    if (createSocket()) {
        callRemoteMethod(command(Protocol::QSettingsSetFallbacksEnabled), enabled);
        return;
    }
    d->settings.setFallbacksEnabled(enabled);
}

// Comes from the local settings, so after the file constructor it can differ from d->format, which
// holds what the caller asked for and is what the server receives.
QSettingsWrapper::Format QSettingsWrapper::format() const
{
    return static_cast<Format>(d->settings.format());
}

// Needs no exchange: the scope sent to the server was copied from these same local settings.
QSettingsWrapper::Scope QSettingsWrapper::scope() const
{
    return static_cast<Scope>(d->settings.scope());
}

} // namespace Vantle
