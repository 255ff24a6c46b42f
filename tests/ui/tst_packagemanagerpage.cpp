/*
 * Tests which wizard page follows component selection: the licence page, the page behind it, or
 * none. Each data row names the components, the ones that bring a licence and the mode of the
 * core. The test builds that set with a fixture, loads the licences before the wizard starts, and
 * then checks both the answer of nextId() and the page the wizard really reaches.
 */
#include "components/component.h"
#include "core/packagemanagercore.h"
#include "ui/packagemanagerpage.h"

#include "../components/componentfixture.h"

#include <QFile>
#include <QTemporaryDir>
#include <QWizard>
#include <QtTest>

using Vantle::PackageManagerCore;
using Vantle::PackageManagerPage;

class tst_PackageManagerPage : public QObject
{
    Q_OBJECT

private slots:
    void licensePageRule_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QStringList>("specs");
        // Components that bring a licence.
        QTest::addColumn<QStringList>("licensed");
        // False leaves out the ReadyForInstallation page, so skipping the licence page leaves
        // nowhere to go.
        QTest::addColumn<bool>("withPageAfterLicense");
        QTest::addColumn<int>("expected");

        // The modes travel as plain ints so that -1, which is no fixture mode, can mark the
        // uninstaller row.
        const int installer = ComponentFixture::Installer;
        const int manager = ComponentFixture::PackageManager;
        const int updater = ComponentFixture::Updater;
        const int after = PackageManagerCore::ReadyForInstallation;
        const int license = PackageManagerCore::LicenseCheck;

        QTest::newRow("no component with a licence")
            << installer << QStringList{"A checked", "B"} << QStringList{} << true << after;
        QTest::newRow("one licensed component to install")
            << installer << QStringList{"A checked", "B"} << QStringList{"A"} << true << license;
        // B is not checked itself; it is installed only because A depends on it, and its licence
        // still counts.
        QTest::newRow("licensed dependency pulled in")
            << installer << QStringList{"A checked deps=B", "B"} << QStringList{"B"} << true << license;
        QTest::newRow("licensed component not selected")
            << installer << QStringList{"A checked", "B"} << QStringList{"B"} << true << after;
        QTest::newRow("licence page last")
            << installer << QStringList{"A checked"} << QStringList{} << false << -1;
        QTest::newRow("updater of installed components")
            << updater << QStringList{"A installed update"} << QStringList{"A"} << true << after;
        QTest::newRow("package manager, installed component updated")
            << manager << QStringList{"A installed update", "B"} << QStringList{"A"} << true << after;
        QTest::newRow("package manager, new licensed component")
            << manager << QStringList{"A installed checked", "B checked"} << QStringList{"B"} << true << license;
        // The same checked and licensed A leads to the licence page in the installer row above, so
        // only the uninstaller mode makes the difference here.
        QTest::newRow("uninstaller") << -1 << QStringList{"A checked"} << QStringList{"A"} << true << after;
    }

    void licensePageRule()
    {
        QFETCH(int, mode);
        QFETCH(QStringList, specs);
        QFETCH(QStringList, licensed);
        QFETCH(bool, withPageAfterLicense);

        QTemporaryDir licenses;
        QVERIFY(licenses.isValid());
        QFile text(licenses.filePath(QStringLiteral("license.txt")));
        QVERIFY(text.open(QIODevice::WriteOnly) && text.write("terms") == 5);
        text.close();

        // The uninstaller row is built as an installer and switched over only after its components
        // and licences are in place.
        ComponentFixture fixture(mode < 0 ? ComponentFixture::Installer : ComponentFixture::Mode(mode));
        QVERIFY(fixture.build(specs));
        for (const QString &name : qAsConst(licensed)) {
            fixture[name]->loadLicenses(licenses.path() + QLatin1Char('/'),
                                        {{QStringLiteral("License"), QStringLiteral("license.txt")}});
            // Without this check, a row that expects the licence page to be skipped could pass
            // just because no licence was loaded.
            QCOMPARE(fixture[name]->licenses().size(), 1);
        }
        if (mode < 0) {
            fixture.core->setUninstaller();
        }

        QWizard wizard;
        auto *selection = new PackageManagerPage(fixture.core.get());
        wizard.setPage(PackageManagerCore::ComponentSelection, selection);
        wizard.setPage(PackageManagerCore::LicenseCheck, new PackageManagerPage(fixture.core.get()));
        if (withPageAfterLicense) {
            wizard.setPage(PackageManagerCore::ReadyForInstallation, new PackageManagerPage(fixture.core.get()));
        }
        // Pins the start page, which QWizard would otherwise take from the lowest page id.
        wizard.setStartId(PackageManagerCore::ComponentSelection);
        wizard.restart();
        QCOMPARE(wizard.currentId(), int(PackageManagerCore::ComponentSelection));

        QTEST(selection->nextId(), "expected");
        // The wizard follows the page's answer.
        wizard.next();
        QFETCH(int, expected);
        // With -1 as the next id, next() does nothing and the wizard stays on the selection page.
        QCOMPARE(wizard.currentId(), expected < 0 ? int(PackageManagerCore::ComponentSelection) : expected);
    }
};

QTEST_MAIN(tst_PackageManagerPage)

#include "tst_packagemanagerpage.moc"
