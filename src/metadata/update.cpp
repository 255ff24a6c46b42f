#include "metadata/update.h"

namespace XoUpdater {

Update::Update(int priority, const QUrl &sourceInfoUrl, const QHash<QString, QVariant> &data)
    : m_priority(priority)
    , m_sourceInfoUrl(sourceInfoUrl)
    , m_data(data)
{
}

int Update::priority() const
{
    return m_priority;
}

QUrl Update::sourceInfoUrl() const
{
    return m_sourceInfoUrl;
}

QVariant Update::data(const QString &key, const QVariant &defaultValue) const
{
    return m_data.value(key, defaultValue);
}

} // namespace XoUpdater
