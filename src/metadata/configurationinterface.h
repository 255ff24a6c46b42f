#pragma once

#include <QString>
#include <QVariant>

namespace XoUpdater {

// Key-value store of the updater application context. The base class keeps
// the values in the application's default settings, group "XoUpdater";
// subclasses replace both calls.
class ConfigurationInterface
{
public:
    virtual ~ConfigurationInterface();
    // An invalid QVariant when the key is not set.
    virtual QVariant value(const QString &key) const;
    virtual void setValue(const QString &key, const QVariant &value);
};

} // namespace XoUpdater
