/*
 * Checks the wizard page that sums up a run before it starts: its texts, its disk space line, its
 * list of resolved components and whether the user may commit. A component fixture builds a core
 * from short text specs, ReadyWizard puts the page under test on top of that core, and
 * toReadyPage() walks to it, so the page fills itself as in a real run. The tests then read the
 * label, the details browser and the commit button. What the page depends on (product name, check
 * states, verbosity) has to be set before toReadyPage(). The verbose flag is global and is reset
 * after every test.
 */
#include "core/packagemanagercore.h"
#include "foundation/fileutils.h"
#include "foundation/utils.h"
#include "ui/packagemanagergui.h"
#include "ui/packagemanagerpage.h"
#include "ui/readyforinstallationpage.h"

#include "../components/componentfixture.h"

#include <QAbstractButton>
#include <QLabel>
#include <QTextBrowser>
#include <QtTest>

using Vantle::PackageManagerCore;
using Vantle::PackageManagerGui;
using Vantle::PackageManagerPage;
using Vantle::ReadyForInstallationPage;

namespace {

// The ready page between two plain pages.
class ReadyWizard : public PackageManagerGui
{
    Q_OBJECT

public:
    explicit ReadyWizard(PackageManagerCore *core) : PackageManagerGui(core)
    {
        // Introduction gives restart() a page to return to, and PerformInstallation gives next() a
        // page to go on to, so the tests can both enter and leave the ready page.
        setPage(PackageManagerCore::Introduction, new PackageManagerPage(core));
        ready = new ReadyForInstallationPage(core);
        setPage(PackageManagerCore::ReadyForInstallation, ready);
        setPage(PackageManagerCore::PerformInstallation, new PackageManagerPage(core));
    }

    // Goes back to the start and then one page forward, so the ready page is entered afresh
    // whatever page was current. That makes it usable a second time in the same test, as
    // everyVisitRecomputes() does from the page behind it.
    void toReadyPage()
    {
        show();
        restart();
        next();
    }

    // Both lookups go by object name and give null when the page has no such child, so a renamed
    // widget in the page has to be renamed here too.
    QLabel *label() const { return ready->findChild<QLabel *>(QStringLiteral("MessageLabel")); }
    QTextBrowser *details() const { return ready->findChild<QTextBrowser *>(QStringLiteral("TaskDetailsBrowser")); }
    QAbstractButton *commit() const { return button(QWizard::CommitButton); }
    // The details as the user reads them, line by line.
    QStringList detailLines() const
    {
        // Plain text drops the markup and leaves one line per text block; trimming then removes
        // the indentation. An empty browser gives a list with one empty string, not an empty list.
        QStringList lines = details()->toPlainText().split(QLatin1Char('\n'));
        for (QString &line : lines) {
            line = line.trimmed();
        }
        return lines;
    }

    ReadyForInstallationPage *ready = nullptr;
};

// Uses the same size formatting as the application, so the tests don't depend on its rounding or
// units. The cast needs a value below 2^63; the largest one passed here is 1536 bytes plus the
// tool, or a small component sum.
QString usage(quint64 bytes)
{
    return QStringLiteral("Installation will use %1 of disk space.").arg(Vantle::humanReadableSize(qint64(bytes)));
}

// What the run writes: the components and, beside them, the maintenance
// tool with its files.
quint64 writtenSpace(const Vantle::PackageManagerCore *core)
{
    return core->requiredDiskSpace() + core->maintenanceToolDiskSpace();
}

} // namespace

class tst_ReadyForInstallationPage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // QtTest calls this after each test function and each data row, also after a failed one.
    // Without it the verbose flag set in removalsAreListedFirst() would keep the details visible
    // where later tests expect them hidden.
    void cleanup() { Vantle::setVerbose(false); }

    void textsPerMode_data()
    {
        // The mode travels as an int because a column type has to be known to Qt's metatype
        // system; textsPerMode() casts it back.
        QTest::addColumn<int>("mode");
        QTest::addColumn<QStringList>("components");
        QTest::addColumn<QString>("commitText");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("message");

        QTest::newRow("installer") << int(ComponentFixture::Installer) << QStringList{"A checked"} << "&Install"
                                   << "Ready to Install"
                                   << "Setup is now ready to begin installing Product on your computer.";
        QTest::newRow("package manager") << int(ComponentFixture::PackageManager)
                                         << QStringList{"A installed", "B checked"} << "U&pdate"
                                         << "Ready to Update Packages"
                                         << "Setup is now ready to begin updating your installation.";
        QTest::newRow("updater") << int(ComponentFixture::Updater) << QStringList{"A installed update"} << "U&pdate"
                                 << "Ready to Update Packages"
                                 << "Setup is now ready to begin updating your installation.";
    }

    void textsPerMode()
    {
        QFETCH(int, mode);
        QFETCH(QStringList, components);
        QFETCH(QString, commitText);
        QFETCH(QString, title);
        QFETCH(QString, message);

        // The fixture is declared before the wizard, so it is destroyed after it and the core
        // outlives the pages that point to it.
        ComponentFixture fixture{ComponentFixture::Mode(mode)};
        QVERIFY(fixture.build(components));
        fixture.core->setValue(QStringLiteral("ProductName"), QStringLiteral("Product"));
        ReadyWizard wizard(fixture.core.get());
        wizard.toReadyPage();

        // Asked of the page, not of the wizard: the commit text is an override that belongs to
        // this page alone.
        QCOMPARE(wizard.ready->buttonText(QWizard::CommitButton), commitText);
        QVERIFY(wizard.commit()->isEnabled());
        QVERIFY(wizard.ready->title().contains(title));
        // The label is the mode's message, a space and the usage sentence. Checking the start and
        // the end separately covers both parts and lets a failure print the whole label.
        QVERIFY2(wizard.label()->text().startsWith(message + QLatin1Char(' ')), qPrintable(wizard.label()->text()));
        QVERIFY(wizard.label()->text().endsWith(usage(writtenSpace(fixture.core.get()))));
        QVERIFY(wizard.details()->isHidden());
        QVERIFY(wizard.ready->isComplete());
    }

    void uninstallerIsCompleteAtOnce()
    {
        ComponentFixture fixture{ComponentFixture::PackageManager};
        // The dependency can't be resolved. The page must be complete all the same, because
        // removing everything needs no resolution.
        QVERIFY(fixture.build({"A installed deps=Missing"}));
        fixture.core->setValue(QStringLiteral("ProductName"), QStringLiteral("Product"));
        fixture.core->setUninstaller();
        // Connected before the page is entered, so a calculation started on entry would be
        // counted; the expected count is zero.
        QSignalSpy calculating(fixture.core.get(), &PackageManagerCore::aboutCalculateComponentsToInstall);
        ReadyWizard wizard(fixture.core.get());
        wizard.toReadyPage();

        QCOMPARE(wizard.ready->buttonText(QWizard::CommitButton), QStringLiteral("&Uninstall"));
        QVERIFY(wizard.commit()->isEnabled());
        QVERIFY(wizard.ready->title().contains(QStringLiteral("Ready to Uninstall")));
        // The label shows the directory as an absolute path with the platform's separators, so the
        // expected text is converted the same way.
        const QString target =
            QDir::toNativeSeparators(QDir(fixture.core->value(QStringLiteral("TargetDir"))).absolutePath());
        QCOMPARE(wizard.label()->text(),
                 QStringLiteral("Setup is now ready to begin removing Product from your computer.<br><font "
                                "color=\"red\">The program directory %1 will be deleted completely</font>, "
                                "including all content in that directory!")
                     .arg(target));
        QVERIFY(wizard.details()->isHidden());
        QCOMPARE(calculating.count(), 0);
    }

    void resolutionGroupedByReason()
    {
        ComponentFixture fixture;
        // A and D need nothing and come first, under one heading. C needs the unchecked B, so B is
        // listed as added for C and then C itself; E pulls in the next component the same way. The
        // name x<b>y</b> would come back as "xy" if the page inserted it as HTML.
        QVERIFY(fixture.build(
            {"A checked", "B", "C deps=B checked", "D checked", "x<b>y</b>", "E deps=x<b>y</b> checked"}));
        ReadyWizard wizard(fixture.core.get());
        wizard.toReadyPage();

        QVERIFY(wizard.ready->isComplete());
        // Names and headings are text, never markup.
        // Consecutive components share a heading; a reason that comes back
        // after another one opens a new heading.
        QCOMPARE(wizard.detailLines(), QStringList({"Selected components without dependencies:", "A", "D",
                                                    "Components added as dependency for 'C':", "B",
                                                    "Components that have resolved dependencies:", "C",
                                                    "Components added as dependency for 'E':", "x<b>y</b>",
                                                    "Components that have resolved dependencies:", "E"}));
    }

    void removalsAreListedFirst()
    {
        ComponentFixture fixture{ComponentFixture::PackageManager};
        QVERIFY(fixture.build({"A installed", "B installed", "C checked"}));
        // A is installed and unchecked, so it is to be removed. B is installed and stays checked,
        // so it must appear neither as a removal nor as an installation.
        fixture[QStringLiteral("A")]->setCheckState(Qt::Unchecked);
        fixture[QStringLiteral("B")]->setCheckState(Qt::Checked);
        ReadyWizard wizard(fixture.core.get());
        Vantle::setVerbose(true);
        wizard.toReadyPage();

        // Verbose runs show the details also when everything resolved.
        QVERIFY(!wizard.details()->isHidden());
        const QStringList lines = wizard.detailLines();
        // Only the first two lines are pinned: the removals come before whatever the resolution
        // adds. The contains() checks compare whole lines, so a letter B inside a heading does not
        // count.
        QCOMPARE(lines.mid(0, 2), QStringList({"Components about to be removed.", "A"}));
        QVERIFY(!lines.contains(QStringLiteral("B")));
        QVERIFY(lines.contains(QStringLiteral("C")));
    }

    void unresolvableDependencies()
    {
        ComponentFixture fixture;
        // The angle brackets are part of the name and must survive into the error text unchanged.
        QVERIFY(fixture.build({"A deps=<Missing> checked"}));
        fixture.core->setValue(QStringLiteral("ProductName"), QStringLiteral("Product"));
        ReadyWizard wizard(fixture.core.get());
        wizard.toReadyPage();

        QVERIFY(!wizard.ready->isComplete());
        QVERIFY(!wizard.commit()->isEnabled());
        QVERIFY(!wizard.details()->isHidden());
        QCOMPARE(wizard.detailLines(), QStringList({"Cannot resolve all dependencies.",
                                                    "Cannot find missing dependency '<Missing>' for 'A'."}));
        // Plain text loses the colour, so the red of the error is looked up in the HTML.
        QVERIFY(wizard.details()->toHtml().contains(QStringLiteral("color:#ff0000")));
        QCOMPARE(wizard.label()->text(),
                 QStringLiteral("Setup is now ready to begin installing Product on your computer. ") +
                     usage(writtenSpace(fixture.core.get())));
    }

    void diskSpaceOnTheRealVolumes_data()
    {
        // The size is a string because it is pasted into the component spec; the test converts it
        // to a number only for the expected usage.
        QTest::addColumn<QString>("size");
        QTest::addColumn<bool>("complete");
        QTest::addColumn<QString>("text");

        // The margin would add a tenth: the usage names the plain sum of the
        // components and the maintenance tool (empty text below).
        QTest::newRow("small") << "1536" << true << QString();
        // 2^60 bytes, more than the volume is expected to have free, yet still within a signed
        // 64-bit size. Only the start of the message is given, as the test uses contains().
        QTest::newRow("an exbibyte") << "1152921504606846976" << false << "Not enough disk space to store";
    }

    void diskSpaceOnTheRealVolumes()
    {
        QFETCH(QString, size);
        QFETCH(bool, complete);
        QFETCH(QString, text);

        ComponentFixture fixture;
        QVERIFY(fixture.build({QStringLiteral("A checked UncompressedSize=%1").arg(size)}));
        ReadyWizard wizard(fixture.core.get());
        wizard.toReadyPage();
        QCOMPARE(wizard.ready->isComplete(), complete);
        QCOMPARE(wizard.commit()->isEnabled(), complete);
        // An empty text stands for the usage sentence, which can't be written in the table because
        // the tool's size is known only from the core. For the small row it is 1536 plus that
        // size.
        if (text.isEmpty()) {
            text = usage(size.toULongLong() + fixture.core->maintenanceToolDiskSpace());
        }
        QVERIFY2(wizard.label()->text().contains(text), qPrintable(wizard.label()->text()));
    }

    void everyVisitRecomputes()
    {
        ComponentFixture fixture;
        QVERIFY(fixture.build({"A checked", "B"}));
        ReadyWizard wizard(fixture.core.get());
        wizard.toReadyPage();
        QCOMPARE(wizard.detailLines(), QStringList({"Selected components without dependencies:", "A"}));

        // Going on must also undo the page's own commit text, so the default is back until the
        // next visit.
        wizard.next();
        QCOMPARE(wizard.currentId(), int(PackageManagerCore::PerformInstallation));
        QCOMPARE(wizard.ready->buttonText(QWizard::CommitButton), wizard.defaultButtonText(QWizard::CommitButton));

        // The new check state alone is not enough: the core is told that its earlier calculation
        // is out of date before the page is entered again. The second visit then lists A and B
        // under one heading, with nothing left over from the first.
        fixture[QStringLiteral("B")]->setCheckState(Qt::Checked);
        fixture.core->componentsToInstallNeedsRecalculation();
        wizard.toReadyPage();
        QCOMPARE(wizard.detailLines(), QStringList({"Selected components without dependencies:", "A", "B"}));
        QCOMPARE(wizard.ready->buttonText(QWizard::CommitButton), QStringLiteral("&Install"));
    }
};

// Supplies main() with a QApplication, which the widgets need. The moc file is included below
// because the Q_OBJECT classes live in this source file.
QTEST_MAIN(tst_ReadyForInstallationPage)
#include "tst_readyforinstallationpage.moc"
