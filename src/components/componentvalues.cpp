#include "components/componentvalues.h"

#include <QMutex>
#include <QMutexLocker>
#include <QVector>

#include <algorithm>
#include <cstring>

namespace Vantle {

// Keys in the order they came, and the lists one key longer made from this
// one, by the key they add. A list is never changed once made.
struct ComponentValues::KeyList
{
    QVector<QString> keys;
    // Guarded by keyListMutex().
    mutable QHash<QString, std::shared_ptr<const KeyList>> extensions;
};

namespace {

// Lists longer than this, and lists made once the kept ones hold this many
// keys in all, are not kept for others to share: keys made up without end
// must not grow the kept lists without end.
constexpr int sharedKeyListLength = 64;
constexpr int sharedKeysInLists = 65536;

QMutex &keyListMutex()
{
    static QMutex mutex;
    return mutex;
}

const std::shared_ptr<const ComponentValues::KeyList> &emptyKeyList()
{
    // Never destroyed: components may outlive static destruction.
    static const auto *list = new std::shared_ptr<const ComponentValues::KeyList>(
        std::make_shared<ComponentValues::KeyList>());
    return *list;
}

// from with key after its keys.
std::shared_ptr<const ComponentValues::KeyList> extended(const ComponentValues::KeyList &from, const QString &key)
{
    static int keptKeys = 0;
    QMutexLocker locker(&keyListMutex());
    const auto found = from.extensions.constFind(key);
    if (found != from.extensions.cend()) {
        return found.value();
    }
    auto list = std::make_shared<ComponentValues::KeyList>();
    list->keys.reserve(from.keys.size() + 1);
    list->keys = from.keys;
    list->keys.append(key);
    if (list->keys.size() <= sharedKeyListLength && keptKeys + list->keys.size() <= sharedKeysInLists) {
        from.extensions.insert(key, list);
        keptKeys += list->keys.size();
    }
    return list;
}

// Values up to this length are compared with the recent ones of their key;
// longer ones (names, descriptions) hardly ever repeat.
constexpr int shortValueLength = 32;
constexpr int recentPerKey = 4;
// Keys beyond this many keep no recent values: a script that makes up keys
// without end must not grow the table without end.
constexpr int recentKeysLimit = 4096;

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
QString sharedText(const QString &key, const QString &value)
{
    // Empty values keep their own text: null and empty stay apart.
    if (value.isEmpty() || value.size() > shortValueLength) {
        return value;
    }
    thread_local QHash<QString, Recent> table;
    auto recent = table.find(key);
    if (recent == table.end()) {
        if (table.size() >= recentKeysLimit) {
            return value;
        }
        recent = table.insert(key, Recent());
    }
    return recent->share(value);
}

bool sameKey(const QString &stored, const QString &key)
{
    return stored.size() == key.size()
        && (stored.constData() == key.constData()
            || std::memcmp(stored.constData(), key.constData(), size_t(key.size()) * sizeof(QChar)) == 0);
}

} // namespace

ComponentValues::ComponentValues()
    : m_keys(emptyKeyList())
{
}

ComponentValues::~ComponentValues() = default;

int ComponentValues::size() const
{
    return m_keys->keys.size();
}

int ComponentValues::indexOf(const QString &key) const
{
    const QVector<QString> &keys = m_keys->keys;
    for (int i = 0, count = keys.size(); i < count; ++i) {
        if (sameKey(keys.at(i), key)) {
            return i;
        }
    }
    return -1;
}

const QString *ComponentValues::find(const QString &key) const
{
    const int index = indexOf(key);
    return index < 0 ? nullptr : &m_values[index];
}

void ComponentValues::insert(const QString &key, const QString &value)
{
    const QString stored = sharedText(key, value);
    const int index = indexOf(key);
    if (index >= 0) {
        m_values[index] = stored;
        return;
    }
    const int count = size();
    if (count == m_capacity) {
        grow(m_capacity + std::max(4, m_capacity / 2));
    }
    m_keys = extended(*m_keys, key);
    m_values[count] = stored;
}

void ComponentValues::reserve(int count)
{
    if (size() + count > m_capacity) {
        grow(size() + count);
    }
}

void ComponentValues::grow(int capacity)
{
    std::unique_ptr<QString[]> values(new QString[size_t(capacity)]);
    std::move(m_values.get(), m_values.get() + size(), values.get());
    m_values = std::move(values);
    m_capacity = capacity;
}

QHash<QString, QString> ComponentValues::toHash() const
{
    QHash<QString, QString> hash;
    for (int i = 0, count = size(); i < count; ++i) {
        hash.insert(m_keys->keys.at(i), m_values[i]);
    }
    return hash;
}

} // namespace Vantle
