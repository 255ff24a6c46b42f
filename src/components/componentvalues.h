#pragma once

#include <QHash>
#include <QString>
#include <QVector>

#include <memory>

namespace Vantle {

// The values of one component by key. A component holds a score of values,
// is read far more often than written, and trees hold tens of thousands of
// components: one block of values per component, in the order the keys
// came, walked by a look-up, instead of a hash with a node per value. The
// list of keys is shared: components whose keys came in the same order (all
// of one repository, mostly) hold one list of them, made once for the
// thread that stores them. A short value equal to one stored a moment ago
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
    int size() const { return m_keys.size(); }
    QHash<QString, QString> toHash() const;

private:
    int indexOf(const QString &key) const;
    void grow(int capacity);

    // The keys, the value of each at the same position in m_values.
    QVector<QString> m_keys;
    std::unique_ptr<QString[]> m_values;
    int m_capacity = 0;
};

} // namespace Vantle
