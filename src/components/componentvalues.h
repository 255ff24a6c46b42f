#pragma once

#include <QHash>
#include <QString>

#include <memory>

namespace Vantle {

// The values of one component by key. A component holds a score of values,
// is read far more often than written, and trees hold tens of thousands of
// components: one block of values per component, in the order the keys came,
// walked by a look-up, instead of a hash with a node per value. The keys are
// held in a key list that every component whose keys came in the same order
// shares (all of one repository, mostly): a list one key longer is made once,
// from the list it extends, which keeps it. A short value equal to one stored
// a moment ago under the same key, by this or another component, shares that
// one's text: flags, versions, dates and sizes repeat from package to package.
class ComponentValues
{
public:
    ComponentValues();
    ~ComponentValues();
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
    int size() const;
    QHash<QString, QString> toHash() const;
    // Whether other holds its keys in the same list: both got the same keys
    // in the same order.
    bool sharesKeysWith(const ComponentValues &other) const { return m_keys == other.m_keys; }

    struct KeyList;

private:
    int indexOf(const QString &key) const;
    void grow(int capacity);

    std::shared_ptr<const KeyList> m_keys;
    // The value of each key, at the key's place in the list.
    std::unique_ptr<QString[]> m_values;
    int m_capacity = 0;
};

} // namespace Vantle
