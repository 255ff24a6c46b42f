/*
 * Packs a package's record from a hash into parallel lists sorted by key, and finds values again
 * by binary search. The constructor does all the work, and data() relies on the order and the
 * positions it set up.
 */
#include "metadata/update.h"

#include <algorithm>

namespace XoUpdater {

Update::Update(int priority, const QUrl &sourceInfoUrl, const QHash<QString, QVariant> &data)
    : m_priority(priority)
    , m_sourceInfoUrl(sourceInfoUrl)
{
    using Entry = QHash<QString, QVariant>::const_iterator;
    // Iterators are sorted instead of copies of keys and values; they stay valid because data is
    // not changed here.
    QVector<Entry> entries;
    entries.reserve(data.size());
    for (auto it = data.cbegin(); it != data.cend(); ++it) {
        entries.append(it);
    }
    std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) { return a.key() < b.key(); });
    m_keys.reserve(entries.size());
    m_texts.reserve(entries.size());
    for (const Entry &entry : qAsConst(entries)) {
        if (entry.value().userType() == QMetaType::QString) {
            m_texts.append(entry.value().toString());
        } else {
            // The size before the append is this key's position. With the keys Licenses, Name and
            // Version, the license map is kept as position 0, and an empty text fills its slot so
            // that Name stays at 1.
            m_others.append(qMakePair(m_keys.size(), entry.value()));
            m_texts.append(QString());
        }
        m_keys.append(entry.key());
    }
    // Updates are made one after the other from one description at a time.
    thread_local QVector<QString> lastKeys;
    if (m_keys == lastKeys) {
        // Equal in content already; the assignment makes both share one buffer and drops the list
        // just built.
        m_keys = lastKeys;
    } else {
        lastKeys = m_keys;
    }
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
    const auto it = std::lower_bound(m_keys.cbegin(), m_keys.cend(), key);
    if (it == m_keys.cend() || *it != key) {
        return defaultValue;
    }
    const int index = int(it - m_keys.cbegin());
    for (const QPair<int, QVariant> &other : m_others) {
        if (other.first == index) {
            return other.second;
        }
    }
    return m_texts.at(index);
}

} // namespace XoUpdater
