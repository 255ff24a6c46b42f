/*
 * Builds Tool.app in a temporary directory and checks that it is recognised as a bundle, and that
 * the paths derived from it lead from bundle to executable and back.
 */
#include "platform/bundle.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

class tst_Bundle : public QObject
{
    Q_OBJECT

private slots:
    void layout()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString bundle = dir.filePath(QStringLiteral("Tool.app"));
        // Neither the executable nor Contents/Resources is created, so the path checks below must
        // hold without them.
        QVERIFY(QDir().mkpath(bundle + QStringLiteral("/Contents/MacOS")));
        QVERIFY(Vantle::Bundle::isBundle(bundle));
        QVERIFY(!Vantle::Bundle::isBundle(dir.path()));
        QVERIFY(!Vantle::Bundle::isBundle(dir.filePath(QStringLiteral("Missing.app"))));
        QCOMPARE(Vantle::Bundle::executablePath(bundle), bundle + QStringLiteral("/Contents/MacOS/Tool"));
        QCOMPARE(Vantle::Bundle::resourcesPath(bundle), bundle + QStringLiteral("/Contents/Resources"));
        QCOMPARE(Vantle::Bundle::bundleOfExecutable(bundle + QStringLiteral("/Contents/MacOS/Tool")), bundle);
        // No Contents/MacOS surrounds this path, so an empty string is expected.
        QCOMPARE(Vantle::Bundle::bundleOfExecutable(dir.filePath(QStringLiteral("Tool"))), QString());
    }
};

QTEST_GUILESS_MAIN(tst_Bundle)
#include "tst_bundle.moc"
