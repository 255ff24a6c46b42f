#pragma once

#include <QHash>
#include <QPair>
#include <QUrl>
#include <QVariant>
#include <QVector>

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
    // Kept for every package of every repository as long as the search's
    // result is: one block of values per package instead of a hash node per
    // value. The keys, sorted, are the values' names; packages of one
    // description mostly have the same keys and then share one list. Nearly
    // every value is a text: those that are not (licenses, a release notes
    // URL) are kept aside by their key's position.
    QVector<QString> m_keys;
    QVector<QString> m_texts;
    QVector<QPair<int, QVariant>> m_others;
};

} // namespace XoUpdater
