/*
 * Keeps named strings in a hash that is laid over the settings read from config.xml, and fills
 * "@Name@" references in texts and bytes from both. The constructor runs in a fixed order:
 * built-in paths, then the configuration, then values copied from it, then the two target
 * directories, which may refer to what came before. Substitution gets each name from value(), and
 * value() substitutes in turn when it has to take "TargetDir" from the configuration; the shared
 * flag m_resolvingTargetDir ends that cycle.
 */
#include "foundation/packagemanagercoredata.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QStandardPaths>

namespace Vantle {

namespace {

const QString scTargetDir = QStringLiteral("TargetDir");

} // namespace

PackageManagerCoreData::PackageManagerCoreData(const QHash<QString, QString> &variables)
    : m_variables(variables)
{
    m_variables.insert(QStringLiteral("rootDir"), QDir::rootPath());
    m_variables.insert(QStringLiteral("homeDir"), QDir::homePath());
    m_variables.insert(QStringLiteral("RootDir"), QDir::rootPath());
    m_variables.insert(QStringLiteral("HomeDir"), QDir::homePath());
    m_variables.insert(QStringLiteral("TargetConfigurationFile"), QStringLiteral("components.xml"));
    m_variables.insert(QStringLiteral("InstallerDirPath"), QCoreApplication::applicationDirPath());
    m_variables.insert(QStringLiteral("InstallerFilePath"), QCoreApplication::applicationFilePath());
    m_variables.insert(QStringLiteral("ApplicationsDir"),
                       QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation).value(0));
    // Component scripts test this value; it names the platform the installers are made for.
    m_variables.insert(QStringLiteral("os"), QStringLiteral("mac"));

    m_settings = Settings::fromFileAndPrefix(QStringLiteral(":/metadata/installer-config/config.xml"),
                                             QStringLiteral(":/metadata/installer-config/"),
                                             Settings::RelaxedParseMode);

    // These are inserted even when the configured value is empty, so they replace entries of the
    // same name passed in by the caller.
    m_variables.insert(QStringLiteral("ProductName"), m_settings.applicationName());
    m_variables.insert(QStringLiteral("ProductVersion"), m_settings.version());
    m_variables.insert(QStringLiteral("Title"), m_settings.title());
    m_variables.insert(QStringLiteral("Publisher"), m_settings.publisher());
    m_variables.insert(QStringLiteral("Url"), m_settings.url());
    m_variables.insert(QStringLiteral("StartMenuDir"), m_settings.startMenuDir());
    m_variables.insert(QStringLiteral("TargetConfigurationFile"), m_settings.configurationFileName());
    m_variables.insert(QStringLiteral("LogoPixmap"), m_settings.logo());
    m_variables.insert(QStringLiteral("WatermarkPixmap"), m_settings.watermark());
    m_variables.insert(QStringLiteral("BannerPixmap"), m_settings.banner());
    const QString description = m_settings.runProgramDescription();
    // Unlike the values above, an empty description is not inserted, so an entry passed in by the
    // caller survives.
    if (!description.isEmpty()) {
        m_variables.insert(QStringLiteral("RunProgramDescription"), description);
    }
    // Substituted now, so both may use every variable set above; the stored
    // TargetDir keeps a leading "~/" (value() expands it).
    // A configured TargetDir that names itself has no value to take there:
    // the reference stands for nothing, here as in a later lookup.
    const QString configuredTargetDir = m_settings.targetDir();
    if (configuredTargetDir.contains(QLatin1Char('@') + scTargetDir + QLatin1Char('@'))) {
        qWarning().noquote() << QStringLiteral("The configured TargetDir \"%1\" refers to itself; the reference is "
                                               "replaced by nothing.")
                                    .arg(configuredTargetDir);
    }
    // Without the flag, a lookup of a still missing "TargetDir" would take the configured text and
    // substitute it again, without end.
    m_resolvingTargetDir = true;
    const QString targetDir = replaceVariables(configuredTargetDir);
    m_resolvingTargetDir = false;
    // Must be stored before the next substitution, so that "@TargetDir@" in the configured
    // RemoveTargetDir yields the finished directory.
    m_variables.insert(scTargetDir, targetDir);
    const QString removeTargetDir = replaceVariables(m_settings.removeTargetDir());
    m_variables.insert(QStringLiteral("RemoveTargetDir"), removeTargetDir);
}

// Changes made through the reference show in later lookups only for keys without a variable;
// copies such as "ProductName" keep their old value.
Settings &PackageManagerCoreData::settings()
{
    return m_settings;
}

const Settings &PackageManagerCoreData::settings() const
{
    return m_settings;
}

// The order is that of the hash, so it is arbitrary.
QStringList PackageManagerCoreData::keys() const
{
    return m_variables.keys();
}

bool PackageManagerCoreData::contains(const QString &key) const
{
    return m_variables.contains(key) || m_settings.containsValue(key);
}

bool PackageManagerCoreData::setValue(const QString &key, const QString &value)
{
    // A null and an empty string compare equal, so setting a missing key to "" returns false and
    // does not add the key.
    if (m_variables.value(key) == value) {
        return false;
    }
    m_variables.insert(key, value);
    return true;
}

QVariant PackageManagerCoreData::value(const QString &key, const QVariant &defaultValue) const
{
    if (key == scTargetDir) {
        QString dir = m_variables.value(scTargetDir);
        if (dir.isEmpty()) {
            if (m_resolvingTargetDir) {
                return QString();
            }
            m_resolvingTargetDir = true;
            // The result is not stored: as long as the variable is empty, each lookup substitutes
            // again with the variables of that moment. References in defaultValue are replaced
            // too.
            dir = replaceVariables(m_settings.value(scTargetDir, defaultValue).toString());
            m_resolvingTargetDir = false;
        }
        // With the home directory /Users/me, "~/App" becomes "/Users/me/App"; a lone "~" stays as
        // it is.
        if (dir.startsWith(QLatin1String("~/"))) {
            return QDir::home().absoluteFilePath(dir.mid(2));
        }
        return dir;
    }

    const auto it = m_variables.constFind(key);
    // Presence decides here, not content: an empty variable still hides the configuration value,
    // unlike "TargetDir" above.
    if (it != m_variables.cend()) {
        return it.value();
    }
    return m_settings.value(key, defaultValue);
}

QString PackageManagerCoreData::replaceVariables(const QString &text) const
{
    static const QChar at = QLatin1Char('@');
    QString result;
    int position = 0;
    while (true) {
        const int start = text.indexOf(at, position);
        if (start < 0) {
            break;
        }
        // Signs pair strictly from the left, whatever lies between them: in "me@host @os@" the
        // first pair encloses "host ", and if that name is unknown the result is "meos@".
        const int end = text.indexOf(at, start + 1);
        if (end < 0) {
            break;
        }
        result += text.midRef(position, start - position);
        result += value(text.mid(start + 1, end - start - 1)).toString();
        position = end + 1;
    }
    // A replaced pair moves position to at least 2, so 0 means that none was found.
    if (position == 0) {
        // Nothing to replace: the text itself, shared instead of copied (every
        // value of every component passes here). An empty text stays null.
        return text.isEmpty() ? QString() : text;
    }
    // The rest after the last pair, including an unpaired "@".
    result += text.midRef(position);
    return result;
}

QByteArray PackageManagerCoreData::replaceVariables(const QByteArray &bytes) const
{
    QByteArray result;
    int position = 0;
    while (true) {
        const int start = bytes.indexOf('@', position);
        if (start < 0) {
            break;
        }
        const int end = bytes.indexOf('@', start + 1);
        if (end < 0) {
            break;
        }
        // Bytes outside a pair are copied without conversion, so they need not be valid text; only
        // names and values pass through the local encoding.
        result += bytes.mid(position, start - position);
        // A NUL byte ends the name, as it ends a C string.
        const QByteArray name = bytes.mid(start + 1, end - start - 1);
        result += value(QString::fromLocal8Bit(name.constData())).toString().toLocal8Bit();
        position = end + 1;
    }
    result += bytes.mid(position);
    return result;
}

// The built-in variables go as well, and config.xml is not read again. References obtained from
// settings() stay valid, since the member is assigned and not replaced.
void PackageManagerCoreData::clear()
{
    m_variables.clear();
    m_settings = Settings();
}

} // namespace Vantle
