#include "components/componentvalues.h"

#include <algorithm>
#include <cstring>

namespace Vantle {

namespace {

// Values up to this length are compared with the recent ones of their key;
// longer ones (names, descriptions) hardly ever repeat.
constexpr int shortValueLength = 32;
constexpr int recentPerKey = 4;
// Keys beyond this many are stored as given: a script that makes up keys
// without end must not grow the shared table without end.
constexpr int sharedKeysLimit = 4096;

struct Recent
{
    QString values[recentPerKey];
    int next = 0;

    // The recent text equal to value, else value itself, remembered.
    QString share(const QString &value)
    {
        for (const QString &recent : values) {
            if (recent.size() == value.size() && recent == value) {
                return recent;
            }
        }
        values[next] = value;
        next = (next + 1) % recentPerKey;
        return value;
    }
};

// Per thread, so that storing takes no lock; the texts themselves may be
// shared between threads as any QString is.
QHash<QString, Recent> &sharedTexts()
{
    thread_local QHash<QString, Recent> table;
    return table;
}

bool sameKey(const QString &stored, const QChar *text, int length)
{
    return stored.size() == length &&
           (stored.constData() == text || std::memcmp(stored.constData(), text, size_t(length) * sizeof(QChar)) == 0);
}

} // namespace

int ComponentValues::indexOf(const QString &key) const
{
    const QChar *text = key.constData();
    const int length = key.size();
    for (int i = 0; i < m_size; ++i) {
        if (sameKey(m_entries[i].key, text, length)) {
            return i;
        }
    }
    return -1;
}

const QString *ComponentValues::find(const QString &key) const
{
    const int index = indexOf(key);
    return index < 0 ? nullptr : &m_entries[index].value;
}

void ComponentValues::insert(const QString &key, const QString &value)
{
    const int index = indexOf(key);
    // Empty values keep their own text: null and empty stay apart.
    const bool shareable = !value.isEmpty() && value.size() <= shortValueLength;
    if (index >= 0 && !shareable) {
        m_entries[index].value = value;
        return;
    }
    QHash<QString, Recent> &table = sharedTexts();
    auto shared = table.find(key);
    if (shared == table.end() && table.size() < sharedKeysLimit) {
        shared = table.insert(key, Recent());
    }
    const bool known = shared != table.end();
    const QString stored = known && shareable ? shared->share(value) : value;
    if (index >= 0) {
        m_entries[index].value = stored;
        return;
    }
    if (m_size == m_capacity) {
        grow(m_capacity + std::max(4, m_capacity / 2));
    }
    m_entries[m_size].key = known ? shared.key() : key;
    m_entries[m_size].value = stored;
    ++m_size;
}

void ComponentValues::reserve(int count)
{
    if (m_size + count > m_capacity) {
        grow(m_size + count);
    }
}

void ComponentValues::grow(int capacity)
{
    std::unique_ptr<Entry[]> entries(new Entry[size_t(capacity)]);
    std::move(m_entries.get(), m_entries.get() + m_size, entries.get());
    m_entries = std::move(entries);
    m_capacity = capacity;
}

QHash<QString, QString> ComponentValues::toHash() const
{
    QHash<QString, QString> hash;
    for (int i = 0; i < m_size; ++i) {
        hash.insert(m_entries[i].key, m_entries[i].value);
    }
    return hash;
}

} // namespace Vantle
