#include "components/componentvalues.h"

#include <QSet>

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

// The key lists made so far, each found by the list it extends and the key
// it adds: components that get the same keys in the same order end up with
// one list. A list is known by the address of its data, which stays its own
// as long as the table holds the list; a list the table does not hold (a
// long one, or one made once the table was full) belongs to one component
// alone, grows in place and is never looked up by its address, which a
// later list may get. Per thread, as above.
struct KeyListStep
{
    const void *from;
    QString key;
    bool operator==(const KeyListStep &other) const { return from == other.from && key == other.key; }
};

uint qHash(const KeyListStep &step, uint seed = 0)
{
    return ::qHash(step.key, seed) ^ ::qHash(quintptr(step.from), seed);
}

// Lists longer than this, and lists beyond this many keys in all, are made
// for their component alone: keys made up without end must not grow the
// table without end.
constexpr int sharedKeyListLength = 64;
constexpr int sharedKeysInLists = 65536;

struct KeyLists
{
    QHash<KeyListStep, QVector<QString>> made;
    QSet<const void *> held;
    int keys = 0;
};

// Adds key after the others of keys.
void appendKey(QVector<QString> &keys, const QString &key)
{
    thread_local KeyLists lists;
    const void *from = keys.isEmpty() ? nullptr : keys.constData();
    if (from && !lists.held.contains(from)) {
        // The component's own list.
        keys.append(key);
        return;
    }
    const KeyListStep step{from, key};
    const auto it = lists.made.constFind(step);
    if (it != lists.made.cend()) {
        keys = *it;
        return;
    }
    QVector<QString> extended;
    extended.reserve(keys.size() + 1);
    for (const QString &each : qAsConst(keys)) {
        extended.append(each);
    }
    extended.append(key);
    if (extended.size() <= sharedKeyListLength && lists.keys + extended.size() <= sharedKeysInLists) {
        lists.made.insert(step, extended);
        lists.held.insert(extended.constData());
        lists.keys += extended.size();
    }
    keys = extended;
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
    const QString *keys = m_keys.constData();
    for (int i = 0, size = m_keys.size(); i < size; ++i) {
        if (sameKey(keys[i], text, length)) {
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
    const int index = indexOf(key);
    // Empty values keep their own text: null and empty stay apart.
    const bool shareable = !value.isEmpty() && value.size() <= shortValueLength;
    if (index >= 0 && !shareable) {
        m_values[index] = value;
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
        m_values[index] = stored;
        return;
    }
    const int size = m_keys.size();
    if (size == m_capacity) {
        grow(m_capacity + std::max(4, m_capacity / 2));
    }
    appendKey(m_keys, known ? shared.key() : key);
    m_values[size] = stored;
}

void ComponentValues::reserve(int count)
{
    if (m_keys.size() + count > m_capacity) {
        grow(m_keys.size() + count);
    }
}

void ComponentValues::grow(int capacity)
{
    std::unique_ptr<QString[]> values(new QString[size_t(capacity)]);
    std::move(m_values.get(), m_values.get() + m_keys.size(), values.get());
    m_values = std::move(values);
    m_capacity = capacity;
}

QHash<QString, QString> ComponentValues::toHash() const
{
    QHash<QString, QString> hash;
    for (int i = 0, size = m_keys.size(); i < size; ++i) {
        hash.insert(m_keys.at(i), m_values[i]);
    }
    return hash;
}

} // namespace Vantle
