/*
 * Checks how a ComponentModelHelper keeps item data by role and how its typed accessors work on
 * that same data. Tests write through one side, such as setData() on the flags, check state or
 * install action role, and read through the other, such as flags(), checkState() or
 * installAction(). Particular care goes to roles holding nothing or a value of another type, where
 * the accessors must still give a usable answer while data() hands back what was stored. The tests
 * build their own items, so no state passes between them and their order does not matter.
 */
#include "components/componentmodelhelper.h"

#include <QFont>
#include <QtTest>

using Vantle::ComponentModelHelper;

// Qt Test runs the private slots as test functions. A slot whose name ends in _data is not a test
// itself; it fills the rows on which the slot of the same name without the suffix is run.
class tst_ComponentModelHelper : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The item is const, so these are the values read before anything has been stored. The flags
    // value 49 is selectable (1) plus user-checkable (16) plus enabled (32), without the tristate
    // bit (64).
    void freshItem()
    {
        const ComponentModelHelper item;
        QCOMPARE(item.checkState(), Qt::Unchecked);
        QCOMPARE(int(item.flags()), 49);
        QVERIFY(item.isSelectable());
        QVERIFY(item.isCheckable());
        QVERIFY(item.isEnabled());
        QVERIFY(!item.isTristate());
        QCOMPARE(item.installAction(), ComponentModelHelper::Install);
        // Text roles start out invalid, whereas the flags role already yields its default when
        // read through data().
        QVERIFY(!item.data(Qt::DisplayRole).isValid());
        QVERIFY(!item.data(ComponentModelHelper::DisplayVersionRole).isValid());
        QCOMPARE(item.data(ComponentModelHelper::ItemFlagsRole).toInt(), 49);
        // The role numbers themselves are pinned: 255 lies one below Qt::UserRole (256) and 261
        // five above it. A change to the enum that shifts either number fails here.
        QCOMPARE(int(ComponentModelHelper::ItemFlagsRole), 255);
        QCOMPARE(int(ComponentModelHelper::UncompressedSizeRole), 261);
    }

    // Both roles address one value, so a write through either is seen through the other, in both
    // directions. The font shows that a value of a GUI type keeps its type in the store.
    void editRoleIsDisplayRole()
    {
        ComponentModelHelper item;
        item.setData(QStringLiteral("Edited"), Qt::EditRole);
        QCOMPARE(item.data(Qt::DisplayRole).toString(), QStringLiteral("Edited"));
        item.setData(QStringLiteral("Shown"), Qt::DisplayRole);
        QCOMPARE(item.data(Qt::EditRole).toString(), QStringLiteral("Shown"));
        item.setData(QFont(), Qt::FontRole);
        QCOMPARE(item.data(Qt::FontRole).userType(), int(QMetaType::QFont));
    }

    void invalidFlagsReadAsDefault()
    {
        ComponentModelHelper item;
        // setFlags() replaces the whole set instead of adding to it: ItemIsEnabled alone reads
        // back as 32, and the checkable bit of the default 49 is gone.
        item.setFlags(Qt::ItemIsEnabled);
        QCOMPARE(int(item.flags()), 32);
        QVERIFY(!item.isCheckable());
        // An invalid variant means that no flags are given, so flags() returns to 49 and does not
        // turn the empty variant into 0. isCheckable() has to follow the same fallback.
        item.setData(QVariant(), ComponentModelHelper::ItemFlagsRole);
        QCOMPARE(int(item.flags()), 49);
        QVERIFY(item.isCheckable());
    }

    // The column "off" holds what remains of the default 49 when one bit is cleared: 49 - 1 = 48
    // for selectable, 49 - 32 = 17 for enabled and 49 - 16 = 33 for checkable.
    void flagSetters_data()
    {
        QTest::addColumn<QString>("setter");
        QTest::addColumn<int>("off");

        QTest::newRow("selectable") << "selectable" << 48;
        QTest::newRow("enabled") << "enabled" << 17;
        QTest::newRow("checkable") << "checkable" << 33;
    }

    void flagSetters()
    {
        QFETCH(QString, setter);
        QFETCH(int, off);

        ComponentModelHelper item;
        // Tristate adds 64 beforehand, so a setter that rebuilt the flags from the default instead
        // of changing its own bit would lose it and fail the comparisons below.
        item.setTristate(true);
        // The final branch takes every name not matched above, so a new row needs a branch of its
        // own or it would exercise setCheckable().
        const auto set = [&](bool on) {
            if (setter == QLatin1String("selectable")) {
                item.setSelectable(on);
            } else if (setter == QLatin1String("enabled")) {
                item.setEnabled(on);
            } else {
                item.setCheckable(on);
            }
        };
        set(false);
        // For the row "selectable" this is 48 | 64 = 112; turning the bit on again must give 49 |
        // 64 = 113.
        QCOMPARE(int(item.flags()), off | 64);
        set(true);
        QCOMPARE(int(item.flags()), 49 | 64);
        item.setTristate(false);
        QCOMPARE(int(item.flags()), 49);
    }

    // setCheckable() supplies a check state only when it turns the checkable flag on and no state
    // is stored yet. The four items cover that case and the three in which the stored state must
    // be left alone.
    void setCheckableKeepsExistingState()
    {
        ComponentModelHelper fresh;
        fresh.setData(QVariant(), Qt::CheckStateRole);
        // The default flags are already checkable, so they are reduced to 32 first; otherwise
        // setCheckable(true) would change nothing and store no state.
        fresh.setFlags(Qt::ItemIsEnabled);
        fresh.setCheckable(true);
        QCOMPARE(fresh.data(Qt::CheckStateRole), QVariant(int(Qt::Unchecked)));
        QVERIFY(fresh.isCheckable());

        ComponentModelHelper checked;
        checked.setFlags(Qt::ItemIsEnabled);
        checked.setCheckState(Qt::Checked);
        checked.setCheckable(true);
        QCOMPARE(checked.checkState(), Qt::Checked);

        ComponentModelHelper alreadyCheckable;
        // Here the flags keep their default, which includes the checkable bit. The call is no
        // change, so the emptied role stays empty.
        alreadyCheckable.setData(QVariant(), Qt::CheckStateRole);
        alreadyCheckable.setCheckable(true);
        QVERIFY(!alreadyCheckable.data(Qt::CheckStateRole).isValid());

        ComponentModelHelper turnedOff;
        turnedOff.setData(QVariant(), Qt::CheckStateRole);
        turnedOff.setCheckable(false);
        QVERIFY(!turnedOff.data(Qt::CheckStateRole).isValid());
        QVERIFY(!turnedOff.isCheckable());
    }

    // checkState() reads the stored variant as a number: the text "1" becomes 1, which is
    // Qt::PartiallyChecked, while text that is no number and an empty variant both end up as
    // Qt::Unchecked.
    void checkStateConversions_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<int>("state");

        QTest::newRow("int") << QVariant(int(Qt::Checked)) << int(Qt::Checked);
        QTest::newRow("text") << QVariant(QStringLiteral("1")) << int(Qt::PartiallyChecked);
        QTest::newRow("not a number") << QVariant(QStringLiteral("yes")) << int(Qt::Unchecked);
        QTest::newRow("nothing") << QVariant() << int(Qt::Unchecked);
    }

    void checkStateConversions()
    {
        QFETCH(QVariant, stored);
        QFETCH(int, state);

        ComponentModelHelper item;
        item.setData(stored, Qt::CheckStateRole);
        QCOMPARE(int(item.checkState()), state);
    }

    void installActionTravelsInVariant()
    {
        ComponentModelHelper item;
        item.setInstallAction(ComponentModelHelper::KeepUninstalled);
        const QVariant stored = item.data(ComponentModelHelper::InstallActionRole);
        // The variant must carry the enum type itself, under its fully qualified name, and not a
        // plain int. QCOMPARE compares the characters of the two C strings, not their addresses.
        QCOMPARE(QMetaType::typeName(stored.userType()), "Vantle::ComponentModelHelper::InstallAction");
        QCOMPARE(item.installAction(), ComponentModelHelper::KeepUninstalled);

        // Reading is more lenient than writing: a plain int is accepted as an action, and text
        // that cannot be converted reads as Install.
        item.setData(int(ComponentModelHelper::Uninstall), ComponentModelHelper::InstallActionRole);
        QCOMPARE(item.installAction(), ComponentModelHelper::Uninstall);
        item.setData(QStringLiteral("nonsense"), ComponentModelHelper::InstallActionRole);
        QCOMPARE(item.installAction(), ComponentModelHelper::Install);
    }

    void installActionStoredAgainOverOtherType()
    {
        // The same action as a plain number is replaced by the action itself.
        ComponentModelHelper item;
        item.setData(int(ComponentModelHelper::Uninstall), ComponentModelHelper::InstallActionRole);
        // The action equals the number already stored, so a setter that skipped the write whenever
        // installAction() was unchanged would leave the int in place.
        item.setInstallAction(ComponentModelHelper::Uninstall);
        QVariant stored = item.data(ComponentModelHelper::InstallActionRole);
        QCOMPARE(QMetaType::typeName(stored.userType()), "Vantle::ComponentModelHelper::InstallAction");
        // Setting the same action twice and then another one shows that the repeated call does not
        // block a later change.
        item.setInstallAction(ComponentModelHelper::Uninstall);
        item.setInstallAction(ComponentModelHelper::KeepInstalled);
        QCOMPARE(item.installAction(), ComponentModelHelper::KeepInstalled);
        QCOMPARE(item.data(ComponentModelHelper::InstallActionRole).value<ComponentModelHelper::InstallAction>(),
                 ComponentModelHelper::KeepInstalled);
        item.setData(QVariant(), ComponentModelHelper::InstallActionRole);
        QCOMPARE(item.installAction(), ComponentModelHelper::Install);
        // The emptied role already reads as Install, yet setting Install must still store a
        // variant of the enum type.
        item.setInstallAction(ComponentModelHelper::Install);
        stored = item.data(ComponentModelHelper::InstallActionRole);
        QCOMPARE(QMetaType::typeName(stored.userType()), "Vantle::ComponentModelHelper::InstallAction");
    }

    // The rows switch between the type the accessor works with, other types holding numbers, and
    // an empty variant. Any special storage for these roles therefore has to be entered, left and
    // entered again on one item.
    void stateRolesReadBackAsLastGiven_data()
    {
        QTest::addColumn<int>("role");
        QTest::addColumn<QVariantList>("given");

        const QVariant action = QVariant::fromValue(ComponentModelHelper::KeepInstalled);
        QTest::newRow("check state") << int(Qt::CheckStateRole)
                                     << QVariantList{int(Qt::Checked), QStringLiteral("1"), int(Qt::Unchecked),
                                                     QVariant(), qlonglong(Qt::Checked), int(Qt::PartiallyChecked)};
        QTest::newRow("flags") << int(ComponentModelHelper::ItemFlagsRole)
                               << QVariantList{int(Qt::ItemIsEnabled), QStringLiteral("33"), int(Qt::ItemIsSelectable),
                                               QVariant(), uint(Qt::ItemIsEnabled), int(Qt::NoItemFlags)};
        QTest::newRow("install action")
            << int(ComponentModelHelper::InstallActionRole)
            << QVariantList{action, int(ComponentModelHelper::Uninstall), action, QVariant(),
                            QStringLiteral("2"), QVariant::fromValue(ComponentModelHelper::Install)};
    }

    // Whatever a state role was last given, data() gives back: the same
    // value of the same type, and nothing for nothing.
    void stateRolesReadBackAsLastGiven()
    {
        QFETCH(int, role);
        QFETCH(QVariantList, given);

        ComponentModelHelper item;
        item.setData(QStringLiteral("shown"), Qt::DisplayRole);
        for (const QVariant &value : qAsConst(given)) {
            item.setData(value, role);
            const QVariant stored = item.data(role);
            // The type is checked separately because variants of different numeric types can
            // compare equal; an int 2 and a qlonglong 2 would pass the value comparison alone.
            QCOMPARE(stored.userType(), value.userType());
            QCOMPARE(stored, value);
            // Changing a state role must not disturb what is stored under another role.
            QCOMPARE(item.data(Qt::DisplayRole), QVariant(QStringLiteral("shown")));
        }
    }
};

// The macro creates the application object before the tests run, which the QFont used above needs.
QTEST_MAIN(tst_ComponentModelHelper)

#include "tst_componentmodelhelper.moc"
