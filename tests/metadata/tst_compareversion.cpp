#include "metadata/compareversion.h"

#include <QtTest>

class tst_CompareVersion : public QObject
{
    Q_OBJECT

private slots:
    void order_data()
    {
        QTest::addColumn<QString>("lhs");
        QTest::addColumn<QString>("rhs");
        // -1, 0, 1: the sign of the result.
        QTest::addColumn<int>("sign");

        QTest::newRow("identical") << "1.0" << "1.0" << 0;
        QTest::newRow("more parts is higher") << "1.0" << "1.0.0" << -1;
        QTest::newRow("more parts is higher, reversed") << "1.0.0" << "1.0" << 1;
        QTest::newRow("numeric not textual") << "1.2" << "1.10" << -1;
        QTest::newRow("leading zero") << "1.01" << "1.1" << 0;
        QTest::newRow("suffix is one more part") << "1.0" << "1.0-beta" << -1;
        QTest::newRow("equal text part ends the walk") << "1.0-beta.2" << "1.0-beta.3" << 0;
        QTest::newRow("alpha before beta") << "1.0-alpha" << "1.0-beta" << -1;
        QTest::newRow("rc after beta") << "1.0-rc" << "1.0-beta" << 1;
        QTest::newRow("text counts as 0 against number") << "1.0-beta" << "1.0.0" << 0;
        QTest::newRow("text below positive number") << "1.0-beta" << "1.0-1" << -1;
        QTest::newRow("wildcard left") << "1.x" << "1.5.3" << 0;
        QTest::newRow("wildcard right") << "1.5.3" << "1.x" << 0;
        QTest::newRow("first part decides before wildcard") << "2.x" << "1.5" << 1;
        QTest::newRow("upper X is no wildcard") << "1.X" << "1.5" << -1;
        QTest::newRow("dash and dot split alike") << "1-2" << "1.2" << 0;
        QTest::newRow("empty parts are equal text") << "1..2" << "1..3" << 0;
        QTest::newRow("empty version") << "" << "1" << -1;
        QTest::newRow("empty against empty") << "" << "" << 0;
        QTest::newRow("too long for int counts as 0") << "1.20240101123045" << "1.1" << -1;
        QTest::newRow("two too long parts compare as text") << "1.20240101123046" << "1.20240101123045" << 1;
        QTest::newRow("major decides") << "2.0" << "10.0" << -1;
        QTest::newRow("case sensitive text") << "1.0-Beta" << "1.0-beta" << -1;
    }

    void order()
    {
        QFETCH(QString, lhs);
        QFETCH(QString, rhs);
        QFETCH(int, sign);

        const int result = XoUpdater::compareVersion(lhs, rhs);
        QCOMPARE((result > 0) - (result < 0), sign);
        // The order is antisymmetric in its sign.
        const int reversed = XoUpdater::compareVersion(rhs, lhs);
        QCOMPARE((reversed > 0) - (reversed < 0), -sign);
    }

    void numericDecisionsAreExactlyOne()
    {
        QCOMPARE(XoUpdater::compareVersion(QStringLiteral("1.2"), QStringLiteral("1.10")), -1);
        QCOMPARE(XoUpdater::compareVersion(QStringLiteral("1.0.0"), QStringLiteral("1.0")), 1);
        // A text decision may have any magnitude.
        QVERIFY(XoUpdater::compareVersion(QStringLiteral("1.0-rc"), QStringLiteral("1.0-beta")) > 0);
    }
};

QTEST_GUILESS_MAIN(tst_CompareVersion)
#include "tst_compareversion.moc"
