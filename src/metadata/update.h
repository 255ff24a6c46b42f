#pragma once

#include <QHash>
#include <QUrl>
#include <QVariant>

namespace XoUpdater {

// One package the update finder kept: the entry's record from Updates.xml
// with the priority and URL of the update source it came from (the source,
// not its Updates.xml).
class Update
{
public:
    Update(int priority, const QUrl &sourceInfoUrl, const QHash<QString, QVariant> &data);

    int priority() const;
    QUrl sourceInfoUrl() const;
    QVariant data(const QString &key, const QVariant &defaultValue = QVariant()) const;

private:
    int m_priority;
    QUrl m_sourceInfoUrl;
    QHash<QString, QVariant> m_data;
};

} // namespace XoUpdater
