#pragma once

#include <QHash>
#include <QString>

#include <memory>

namespace Vantle {

// The values of one component by key. A component holds a score of values,
// is read far more often than written, and trees hold tens of thousands of
// components: one block of key and value pairs per component, in the order
// the keys came, walked by a look-up, instead of a hash with a node per value.
// The key texts are shared by all components (one copy of each for the
// thread that stores it), and a short value equal to one stored a moment ago
// under the same key, by this or another component, shares that one's text:
// flags, versions, dates and sizes repeat from package to package.
class ComponentValues
{
public:
    ComponentValues() = default;
    ComponentValues(const ComponentValues &) = delete;
    ComponentValues &operator=(const ComponentValues &) = delete;

    // The value stored under key, null when there is none; valid until the
    // next insert().
    const QString *find(const QString &key) const;
    QString value(const QString &key, const QString &defaultValue = QString()) const
    {
        const QString *found = find(key);
        return found ? *found : defaultValue;
    }
    // Replaces the value under key, or adds key after all others.
    void insert(const QString &key, const QString &value);
    // Room for count more values, so that values stored together take one
    // block of the right size instead of a block per growth.
    void reserve(int count);
    int size() const { return m_size; }
    QHash<QString, QString> toHash() const;

private:
    struct Entry
    {
        QString key;
        QString value;
    };
    int indexOf(const QString &key) const;
    void grow(int capacity);

    std::unique_ptr<Entry[]> m_entries;
    int m_size = 0;
    int m_capacity = 0;
};

} // namespace Vantle
