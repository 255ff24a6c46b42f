#include "operations/globalsettingsoperation.h"

#include "operations/mkdiroperation.h"
#include "operations/settingsoperation.h"
#include "server/qsettingswrapper.h"
#include "server/remoteclient.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <memory>
#include <optional>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Vantle {

namespace {

const QString oldValueKey = QStringLiteral("oldvalue");
// Set when the perform made the settings file: its undo takes the file away
// once no key is left in it, with the folders the perform made for it.
// Records without it leave both.
const QString createdFileKey = QStringLiteral("createdfile");

// Whether the arguments name the user's own settings (user scope).
bool inUserScope(const QStringList &arguments)
{
    return arguments.size() == 4 || (arguments.size() == 5 && arguments.at(0) != QLatin1String("SystemScope"));
}

// The home of this process's user: HOME while that is a folder of the
// user's, else the one the password entry names. A HOME that names a folder
// of someone else's (root's, as sudo may leave it) is no place for the
// user's settings.
QString usersHome()
{
    const QByteArray home = qgetenv("HOME");
    struct stat status;
    if (home.startsWith('/') && ::stat(home.constData(), &status) == 0 && S_ISDIR(status.st_mode)
        && status.st_uid == ::getuid()) {
        return QFile::decodeName(home);
    }
    const struct passwd *entry = ::getpwuid(::getuid());
    return entry && entry->pw_dir ? QFile::decodeName(entry->pw_dir) : QString();
}

// Why a settings file could not be read, for the messages.
QString readStatusText(QSettings::Status status)
{
    return status == QSettings::AccessError ? QCoreApplication::translate("UpdateOperation", "access error")
                                            : QCoreApplication::translate("UpdateOperation", "format error");
}

} // namespace

GlobalSettingsOperation::GlobalSettingsOperation()
{
    setName(QStringLiteral("GlobalConfig"));
}

void GlobalSettingsOperation::backup()
{
}

QSettingsWrapper *GlobalSettingsOperation::setup(QString *key, QString *value, const QStringList &arguments)
{
    switch (arguments.size()) {
    case 3:
        *key = arguments.at(1);
        *value = arguments.at(2);
        return new QSettingsWrapper(arguments.at(0), QSettingsWrapper::NativeFormat);
    case 4:
    case 5: {
        const int first = arguments.size() - 4;
        *key = arguments.at(first + 2);
        *value = arguments.at(first + 3);
        const QString &organization = arguments.at(first);
        const QString &application = arguments.at(first + 1);
        if (!inUserScope(arguments)) {
            return new QSettingsWrapper(QSettingsWrapper::SystemScope, organization, application);
        }
        const QString home = usersHome();
        if (QFile::decodeName(qgetenv("HOME")) == home) {
            return new QSettingsWrapper(QSettingsWrapper::UserScope, organization, application);
        }
        // Where Qt puts the user's native settings, in the user's own home.
        const QString name = application.isEmpty() ? organization : organization + QLatin1Char('/') + application;
        return new QSettingsWrapper(home + QStringLiteral("/.config/") + name + QStringLiteral(".conf"),
            QSettingsWrapper::NativeFormat);
    }
    default:
        setError(InvalidArgumentsError, tr("Invalid arguments in %0: %1 arguments given, %2 expected%3.")
                                            .arg(name())
                                            .arg(arguments.size())
                                            .arg(tr("3, 4 or 5"), QString()));
        return nullptr;
    }
}

bool GlobalSettingsOperation::performOperation()
{
    // The user's own settings are the user's business: read, written and
    // their folder made with the user's rights alone, never the server's.
    std::optional<RemoteClient::AsUser> asUser;
    if (inUserScope(arguments())) {
        asUser.emplace();
    }
    QString key;
    QString text;
    const std::unique_ptr<QSettingsWrapper> settings(setup(&key, &text, arguments()));
    if (!settings) {
        return false;
    }
    const QString file = settings->fileName();
    const QString refusal = Vantle::settingsLockInTheWay(file);
    if (!refusal.isEmpty()) {
        setError(OperationError, refusal);
        return false;
    }
    if (!file.isEmpty() && !QFileInfo::exists(file)) {
        // The folders a new account lacks (~/.config/<organisation>) are
        // made as Mkdir makes them, for the undo to take away again; before
        // the check for writing, which makes them otherwise.
        QString why;
        if (!XoUpdater::makeFoldersFor(this, QFileInfo(file).absolutePath(), &why)) {
            setError(OperationError, tr("Settings are not writable"));
            return false;
        }
        setValue(createdFileKey, true);
    }
    if (!settings->isWritable()) {
        setError(OperationError, tr("Settings are not writable"));
        return false;
    }
    // Writing a file the settings could not read whole would drop what they
    // did not understand: the file is left as it is and the step fails.
    const QSettings::Status read = file.isEmpty() ? QSettings::NoError : Vantle::settingsReadStatus(file, *settings);
    if (read != QSettings::NoError) {
        setError(OperationError, tr("Could not read the settings file %1: %2. It is left as it is.")
                                     .arg(file, readStatusText(read)));
        return false;
    }
    SettingsFileWrite write;
    QString reason;
    if (!file.isEmpty() && !write.prepare(file, &reason)) {
        setError(OperationError, tr("Failed to write settings") + QLatin1String(": ") + reason);
        return false;
    }
    const QVariant oldValue = settings->value(key);
    settings->setValue(key, text);
    settings->sync();
    if (settings->status() != QSettings::NoError) {
        write.failed();
        setError(OperationError, tr("Failed to write settings"));
        return false;
    }
    if (!file.isEmpty()) {
        write.written();
    }
    setValue(oldValueKey, oldValue);
    return true;
}

bool GlobalSettingsOperation::undoOperation()
{
    std::optional<RemoteClient::AsUser> asUser;
    if (inUserScope(arguments())) {
        asUser.emplace();
    }
    QString key;
    QString text;
    const std::unique_ptr<QSettingsWrapper> settings(setup(&key, &text, arguments()));
    if (!settings) {
        return false;
    }
    const QVariant oldValue = value(oldValueKey);
    // A file the user since made unreadable to the settings (a line of their
    // own) is not rewritten: that would drop their line. It stays as it is,
    // the key with it, and the output names it.
    const QString file = settings->fileName();
    const QSettings::Status read = file.isEmpty() ? QSettings::NoError : Vantle::settingsReadStatus(file, *settings);
    if (read != QSettings::NoError) {
        qWarning().noquote() << tr("Could not update the settings file %1: %2.").arg(file, readStatusText(read));
        return true;
    }
    if (settings->value(key) != QVariant(text)) {
        return true;
    }
    // Refused, the step stays installed, for a later undo to take back.
    const QString refusal = Vantle::settingsLockInTheWay(settings->fileName());
    if (!refusal.isEmpty()) {
        setError(OperationError, refusal);
        return false;
    }
    SettingsFileWrite write;
    QString reason;
    if (!settings->fileName().isEmpty() && !write.prepare(settings->fileName(), &reason)) {
        setError(OperationError, tr("Failed to write settings") + QLatin1String(": ") + reason);
        return false;
    }
    if (oldValue.isNull()) {
        settings->remove(key);
    } else {
        settings->setValue(key, oldValue);
    }
    // A rollback that could not put the old value back must say so, or the
    // store keeps the installer's value while the user is told it is gone.
    settings->sync();
    if (settings->status() != QSettings::NoError) {
        write.failed();
        setError(OperationError, tr("Failed to write settings"));
        return false;
    }
    if (!settings->fileName().isEmpty()) {
        write.written();
    }
    if (value(createdFileKey).toBool() && settings->allKeys().isEmpty()) {
        removeCreatedFile(settings->fileName());
    }
    return true;
}

// The settings file the perform made, now without a key, and the folders it
// made for it where nothing else is in them; what stays is named.
void GlobalSettingsOperation::removeCreatedFile(const QString &file)
{
    QFile settingsFile(file);
    if (settingsFile.exists() && !settingsFile.remove()) {
        qWarning().noquote() << tr("Could not remove the settings file %1: %2").arg(file, settingsFile.errorString());
        return;
    }
    XoUpdater::undoMadeFolders(this, QFileInfo(file).absolutePath());
}

bool GlobalSettingsOperation::testOperation()
{
    return true;
}

Operation *GlobalSettingsOperation::clone() const
{
    return new GlobalSettingsOperation();
}

} // namespace Vantle
