/*
 * Checks ComponentValues, a map from string keys to string values that saves memory by sharing
 * between objects. Objects whose keys were inserted in the same order can use one key list, and
 * equal short values under the same key can use one text buffer. The tests insert through
 * insert(), read back through find(), value() and toHash(), and use sharesKeysWith() or buffer
 * addresses to see the sharing. Above all, they require that sharing does not show in the results:
 * a change to one object must leave the values of the others as they were.
 */
#include "components/componentvalues.h"

#include <QtTest>

#include <memory>
#include <vector>

using Vantle::ComponentValues;

class tst_ComponentValues : public QObject
{
    Q_OBJECT

private slots:
    void valuesByKey()
    {
        ComponentValues values;
        QCOMPARE(values.size(), 0);
        QVERIFY(!values.find(QStringLiteral("Name")));
        // A missing key gives a null pointer from find() and the caller's default from value().
        QCOMPARE(values.value(QStringLiteral("Name"), QStringLiteral("none")), QStringLiteral("none"));

        values.insert(QStringLiteral("Name"), QStringLiteral("A"));
        values.insert(QStringLiteral("Version"), QStringLiteral("1.0"));
        // A second insert under "Name" replaces "A" with "B" in place, so the size stays at 2 and
        // not 3.
        values.insert(QStringLiteral("Name"), QStringLiteral("B"));
        QCOMPARE(values.size(), 2);
        QCOMPARE(values.value(QStringLiteral("Name")), QStringLiteral("B"));
        QCOMPARE(values.value(QStringLiteral("Version")), QStringLiteral("1.0"));
        // A key made at run time finds what a literal stored.
        const QString key = QStringLiteral("Ver") + QStringLiteral("sion");
        QCOMPARE(*values.find(key), QStringLiteral("1.0"));
        const QHash<QString, QString> expected{{"Name", "B"}, {"Version", "1.0"}};
        QCOMPARE(values.toHash(), expected);
    }

    // A stored null string still counts as an entry: find() returns a pointer to it, and value()
    // returns the null string instead of the default.
    void nullAndEmptyStayApart()
    {
        ComponentValues values;
        values.insert(QStringLiteral("Empty"), QLatin1String(""));
        values.insert(QStringLiteral("Null"), QString());
        QVERIFY(values.find(QStringLiteral("Empty")));
        // isNull() is needed to tell the two apart, since QString's equality operator treats null
        // and empty strings as equal.
        QVERIFY(!values.find(QStringLiteral("Empty"))->isNull());
        QVERIFY(values.find(QStringLiteral("Null"))->isNull());
        QCOMPARE(values.value(QStringLiteral("Null"), QStringLiteral("default")), QString());
    }

    void keyListsAreSharedByOrder()
    {
        // Components whose keys came in the same order share one list; one
        // that took another order or another key has its own, and every one
        // keeps its own values.
        const QStringList keys = {"Name", "DisplayName", "Version", "Default"};
        // The objects are held by pointer, so growing the vector does not move or copy a
        // ComponentValues.
        std::vector<std::unique_ptr<ComponentValues>> components;
        for (int i = 0; i < 3; ++i) {
            components.push_back(std::make_unique<ComponentValues>());
            for (const QString &key : keys) {
                // The number makes the values differ per component, for example "Version0" and
                // "Version1". Values that leaked through the shared key list would be noticed
                // below.
                components.back()->insert(key, key + QString::number(i));
            }
        }
        ComponentValues reversed;
        for (auto it = keys.crbegin(); it != keys.crend(); ++it) {
            reversed.insert(*it, *it);
        }
        ComponentValues longer;
        for (const QString &key : keys) {
            longer.insert(key, key);
        }
        // Up to here the keys came in the same order as in the components. One key more is enough
        // to need another list, and adding it must not lengthen theirs.
        longer.insert(QStringLiteral("Script"), QStringLiteral("installscript.qs"));

        QVERIFY(components[0]->sharesKeysWith(*components[1]));
        QVERIFY(components[1]->sharesKeysWith(*components[2]));
        QVERIFY(!reversed.sharesKeysWith(*components[0]));
        QVERIFY(!longer.sharesKeysWith(*components[0]));
        for (int i = 0; i < 3; ++i) {
            for (const QString &key : keys) {
                QCOMPARE(components[size_t(i)]->value(key), key + QString::number(i));
            }
        }
        QCOMPARE(reversed.value(QStringLiteral("Version")), QStringLiteral("Version"));
        QCOMPARE(longer.value(QStringLiteral("Script")), QStringLiteral("installscript.qs"));
        // Replacing a value keeps the list.
        components[0]->insert(QStringLiteral("Version"), QStringLiteral("2.0"));
        QVERIFY(components[0]->sharesKeysWith(*components[1]));
        // The replacement went into the first component alone; the second still has "Version1"
        // although both use the same keys.
        QCOMPARE(components[1]->value(QStringLiteral("Version")), QStringLiteral("Version1"));
    }

    void manyKeysOnOneComponent()
    {
        // Longer than any list kept for sharing, and grown step by step.
        ComponentValues values;
        // The reserved 3 is a hint and not a limit: 300 keys follow, so the storage has to grow
        // repeatedly without losing earlier entries.
        values.reserve(3);
        for (int i = 0; i < 300; ++i) {
            values.insert(QStringLiteral("key%1").arg(i), QString::number(i));
        }
        QCOMPARE(values.size(), 300);
        for (int i = 0; i < 300; ++i) {
            QCOMPARE(values.value(QStringLiteral("key%1").arg(i)), QString::number(i));
        }
        // A second object with the same 300 keys in the same order must not overwrite the first
        // one's values, whether or not the two share any keys.
        ComponentValues other;
        for (int i = 0; i < 300; ++i) {
            other.insert(QStringLiteral("key%1").arg(i), QStringLiteral("other"));
        }
        QCOMPARE(values.value(QStringLiteral("key299")), QStringLiteral("299"));
        QCOMPARE(other.value(QStringLiteral("key299")), QStringLiteral("other"));
    }

    void shortValuesShareTheirText()
    {
        // The same short value under the same key is one text; a long one is
        // kept as given.
        ComponentValues first;
        ComponentValues second;
        // Joining the parts at run time gives the two strings separate buffers. If the addresses
        // match afterwards, insert() has brought them together.
        first.insert(QStringLiteral("Version"), QStringLiteral("1.") + QStringLiteral("0"));
        second.insert(QStringLiteral("Version"), QStringLiteral("1.") + QStringLiteral("0"));
        QCOMPARE(first.find(QStringLiteral("Version"))->constData(),
                 second.find(QStringLiteral("Version"))->constData());
        const QString longText(100, QLatin1Char('x'));
        // This constructor copies the characters, so the two long strings enter with different
        // buffers. Passing longText itself twice would share one buffer through QString's implicit
        // sharing and defeat the check. The test fixes only that 3 characters are shared and 100
        // are not, not where the limit lies.
        first.insert(QStringLiteral("Description"), QString(longText.constData(), longText.size()));
        second.insert(QStringLiteral("Description"), QString(longText.constData(), longText.size()));
        QVERIFY(first.find(QStringLiteral("Description"))->constData()
                != second.find(QStringLiteral("Description"))->constData());
        QCOMPARE(*first.find(QStringLiteral("Description")), longText);
    }
};

QTEST_MAIN(tst_ComponentValues)

#include "tst_componentvalues.moc"
