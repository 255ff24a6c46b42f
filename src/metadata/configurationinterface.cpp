/*
 * Reads and writes single values in the default QSettings.
 */
#include "metadata/configurationinterface.h"

#include <QSettings>

namespace XoUpdater {

ConfigurationInterface::~ConfigurationInterface() = default;

QVariant ConfigurationInterface::value(const QString &key) const
{
    QSettings settings;
    settings.beginGroup(QStringLiteral("XoUpdater"));
    return settings.value(key, QVariant());
}

void ConfigurationInterface::setValue(const QString &key, const QVariant &value)
{
    QSettings settings;
    // The group must be the one value() opens, or stored values would not be found again.
    settings.beginGroup(QStringLiteral("XoUpdater"));
    settings.setValue(key, value);
}

} // namespace XoUpdater
