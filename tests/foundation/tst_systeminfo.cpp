/*
 * Checks, through Qt's meta-object system, the properties that a SystemInfo object offers to
 * scripts, and compares two of their values with what QSysInfo reports on the same machine. A
 * separate test checks only the form of the installed memory figure, since its value differs
 * between machines.
 */
#include "foundation/systeminfo.h"

#include <QMetaProperty>
#include <QSysInfo>
#include <QtTest>

class tst_SystemInfo : public QObject
{
    Q_OBJECT

private slots:
    // Scripts see exactly these read-only texts, in this order.
    void scriptProperties()
    {
        Vantle::SystemInfo info;
        const QMetaObject *meta = info.metaObject();
        const QStringList expected{QStringLiteral("currentCpuArchitecture"), QStringLiteral("kernelType"),
                                   QStringLiteral("kernelVersion"),          QStringLiteral("productType"),
                                   QStringLiteral("productVersion"),         QStringLiteral("prettyProductName")};
        // propertyOffset() skips inherited properties such as objectName, so the count covers the
        // class's own. A seventh property would fail here even with the six expected ones intact.
        QCOMPARE(meta->propertyCount() - meta->propertyOffset(), expected.size());
        for (int i = 0; i < expected.size(); ++i) {
            const QMetaProperty property = meta->property(meta->propertyOffset() + i);
            QCOMPARE(QString::fromLatin1(property.name()), expected.at(i));
            QVERIFY(!property.isWritable());
            QVERIFY(property.isConstant());
            QVERIFY(property.isScriptable());
            QCOMPARE(property.type(), QVariant::String);
        }
        QCOMPARE(info.property("kernelType").toString(), QSysInfo::kernelType());
        QCOMPARE(info.property("prettyProductName").toString(), QSysInfo::prettyProductName());
        QVERIFY(!info.property("currentCpuArchitecture").toString().isEmpty());
    }

    void installedMemoryIsWholeMegabytes()
    {
        const quint64 memory = XoUpdater::installedMemory();
        QVERIFY(memory > 0);
        // 1048576 is 1024 * 1024, so a remainder of zero means whole megabytes.
        QCOMPARE(memory % 1048576, quint64(0));
    }
};

QTEST_GUILESS_MAIN(tst_SystemInfo)
#include "tst_systeminfo.moc"
