#pragma once

#include "foundation/settings.h"

#include <QHash>
#include <QString>
#include <QVariant>

namespace Vantle {

// The variable store of the package manager core: named string values laid
// over the installer configuration, and the "@Name@" substitution in texts and
// byte arrays. Main thread only.
class PackageManagerCoreData
{
public:
    // No variables and an empty configuration.
    PackageManagerCoreData() = default;

    // Sets the built-in variables (they replace entries of the same name in
    // variables) and reads the configuration from the installer data's
    // config.xml in the relaxed mode. Throws Vantle::Error when it cannot be read.
    explicit PackageManagerCoreData(const QHash<QString, QString> &variables);

    // The configuration; the core changes repositories and proxies through it.
    Settings &settings();
    const Settings &settings() const;

    // Variable names only, no configuration keys.
    QStringList keys() const;
    // A variable or a configuration value of that name exists.
    bool contains(const QString &key) const;

    // False, and nothing changes, when the variable already holds value (a
    // missing variable counts as an empty text).
    bool setValue(const QString &key, const QString &value);

    // The variable, else the configuration value, else defaultValue.
    // "TargetDir" falls back to the configuration also when the variable is
    // empty, and a leading "~/" becomes the home directory.
    QVariant value(const QString &key, const QVariant &defaultValue = QVariant()) const;

    // Replaces every "@Name@" with value(Name) in one pass from the left:
    // inserted values are not scanned again, there is no escape, "@@" and
    // unknown names vanish, an unpaired "@" stays.
    QString replaceVariables(const QString &text) const;
    // The same on bytes; names and values in the local 8-bit encoding.
    QByteArray replaceVariables(const QByteArray &bytes) const;

    // Empties the variables and the configuration.
    void clear();

private:
    Settings m_settings;
    QHash<QString, QString> m_variables;
    // Set while a configured "TargetDir" is being substituted, so that one
    // naming "@TargetDir@" resolves that name to nothing instead of recursing.
    mutable bool m_resolvingTargetDir = false;
};

} // namespace Vantle
