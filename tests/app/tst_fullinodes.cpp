// Installations and updates of the real executable on a file system that has
// room for n more files and folders, n swept from none up until the run
// succeeds: a file system out of inodes refuses every new entry at one step
// of the run after the other. Every run that fails says why and leaves the
// target as it was (paths, modes and contents): no new tool beside the old
// one, no empty folder of a bundle, nothing a step made for a moment. The
// target is a small file system mounted for each run (mount needs root).

#include "endtoendfixture.h"
#include "../support/smalldisk.h"

#include <QScopeGuard>
#include <QtTest>

#include <sys/statvfs.h>

namespace {

// A step that fails is tried again until the run gives up: the run fails
// (a rejected box would cancel it).
const QPair<QString, QString> retryUntilItFails{QStringLiteral("installationErrorWithRetry"),
                                                QStringLiteral("Retry")};

// The runs that may fail before one succeeds: far more than either needs.
const int maximumEntries = 200;

// The files and folders the file system at folder holds, its root included.
qint64 usedEntries(const QString &folder)
{
    struct statvfs info;
    if (::statvfs(QFile::encodeName(folder).constData(), &info) != 0) {
        return -1;
    }
    return qint64(info.f_files) - qint64(info.f_ffree);
}

QByteArray updaterPage()
{
    return "var updater = gui.currentPageWidget().findChild(\"UpdaterRadioButton\");\n"
           "    if (updater)\n        updater.checked = true;\n"
           "    gui.clickButton(buttons.NextButton);";
}

} // namespace

class tst_FullInodes : public QObject
{
    Q_OBJECT

private:
    EndToEndFixture m_fixture;
    QString m_installer;

    QString script(const QByteArray &text) { return m_fixture.script(text); }

    static EndToEndFixture::Package core(const QString &version)
    {
        EndToEndFixture::Package package;
        package.name = QStringLiteral("Core");
        package.version = version;
        package.files = {{QStringLiteral("bin/core"), "#!/bin/sh\necho core " + version.toUtf8() + "\n"},
                         {QStringLiteral("share/core.txt"), "Core " + version.toUtf8() + "\n"},
                         {QStringLiteral("share/doc/") + version + QStringLiteral(".txt"), version.toUtf8()}};
        package.executables = QStringList{QStringLiteral("bin/core")};
        package.license = "Use it kindly.\n";
        package.isDefault = true;
        return package;
    }

    // A failed run must say why, naming what in the target it could not
    // make, on standard error, and leave the target as it was.
    static void checkFailedRun(const EndToEndFixture::Outcome &outcome, const QString &target, int entries,
                               const QMap<QString, QByteArray> &before, const QMap<QString, QByteArray> &after)
    {
        const QByteArray context = "with room for " + QByteArray::number(entries) + " entries\n";
        QVERIFY2(outcome.exitCode == 1, context + outcome.report());
        QVERIFY2(outcome.err.contains(target.toUtf8() + '/'), context + outcome.report());
        QVERIFY2(after == before, context + ToolFixture::differences(before, after) + outcome.report());
    }

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_fixture.start(&error), qPrintable(error));
        const QString probe = m_fixture.path(QStringLiteral("probe"));
        QVERIFY(QDir().mkpath(probe));
        if (!SmallDisk::mount(probe, QStringLiteral("size=1m,nr_inodes=4"), &error)) {
            QSKIP(qPrintable(QStringLiteral("A small file system cannot be mounted here (mount needs root): ") + error));
        }
        QVERIFY(SmallDisk::unmount(probe));
        QVERIFY2(m_fixture.publish(core(QStringLiteral("1.0")), &error), qPrintable(error));
        EndToEndFixture::Package notes;
        notes.name = QStringLiteral("Notes");
        notes.version = QStringLiteral("1.0");
        notes.files = {{QStringLiteral("share/notes.txt"), "Notes\n"}};
        notes.isDefault = true;
        m_installer = m_fixture.makeInstaller(QStringLiteral("installer"), m_fixture.config(), {notes}, &error);
        QVERIFY2(!m_installer.isEmpty(), qPrintable(error));
    }

    // Into an empty folder, the file system's root.
    void installation()
    {
        const QString target = m_fixture.path(QStringLiteral("installed"));
        QVERIFY(QDir().mkpath(target));
        const QString walk = script(EndToEndFixture::controlScript(
            {{QStringLiteral("LicenseAgreementPage"),
              "gui.currentPageWidget().AcceptLicenseRadioButton.checked = true;\n"
              "    gui.clickButton(buttons.NextButton);"}},
            {retryUntilItFails}));
        bool installed = false;
        for (int entries = 0; entries <= maximumEntries && !installed; ++entries) {
            QString error;
            QVERIFY2(SmallDisk::mount(target, QStringLiteral("size=256m,mode=0755,nr_inodes=%1").arg(entries + 1), &error),
                     qPrintable(error));
            const auto unmounted = qScopeGuard([&target] { SmallDisk::unmount(target); });
            const QMap<QString, QByteArray> before = EndToEndFixture::snapshot(target);
            const EndToEndFixture::Outcome outcome =
                m_fixture.run(m_installer, {QStringLiteral("TargetDir=") + target}, walk);
            if (outcome.exitCode == 0) {
                installed = true;
                QCOMPARE(ToolFixture::readFile(target + QStringLiteral("/share/core.txt")), QByteArray("Core 1.0\n"));
                QVERIFY(QFileInfo::exists(EndToEndFixture::toolExecutable(target)));
                continue;
            }
            checkFailedRun(outcome, target, entries, before, EndToEndFixture::snapshot(target));
            if (QTest::currentTestFailed()) {
                return;
            }
        }
        QVERIFY2(installed, "no installation succeeded");
    }

    // An update of Core to 2.0, which adds a file, with room for n entries
    // more than the installation takes.
    void update()
    {
        const QString target = m_fixture.path(QStringLiteral("updated"));
        const QString pristine = m_fixture.path(QStringLiteral("pristine"));
        QVERIFY(QDir().mkpath(target));
        QString error;
        QVERIFY2(m_fixture.publish(core(QStringLiteral("1.0")), &error), qPrintable(error));
        const QByteArray acceptLicense = "gui.currentPageWidget().AcceptLicenseRadioButton.checked = true;\n"
                                         "    gui.clickButton(buttons.NextButton);";
        {
            QVERIFY2(SmallDisk::mount(target, QStringLiteral("size=256m,mode=0755"), &error), qPrintable(error));
            const auto unmounted = qScopeGuard([&target] { SmallDisk::unmount(target); });
            const EndToEndFixture::Outcome installation =
                m_fixture.run(m_installer, {QStringLiteral("TargetDir=") + target},
                              script(EndToEndFixture::controlScript({{QStringLiteral("LicenseAgreementPage"),
                                                                      acceptLicense}})));
            QVERIFY2(installation.exitCode == 0, installation.report().constData());
            QVERIFY(QDir().mkpath(pristine));
            QCOMPARE(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), target + QStringLiteral("/."),
                                                              pristine}),
                     0);
        }
        QVERIFY2(m_fixture.publish(core(QStringLiteral("2.0")), &error), qPrintable(error));
        const QString walk = script(EndToEndFixture::controlScript(
            {{QStringLiteral("IntroductionPage"), updaterPage()},
             {QStringLiteral("LicenseAgreementPage"), acceptLicense}},
            {retryUntilItFails}));
        bool updated = false;
        for (int entries = 0; entries <= maximumEntries && !updated; ++entries) {
            QVERIFY2(SmallDisk::mount(target, QStringLiteral("size=256m,mode=0755"), &error), qPrintable(error));
            const auto unmounted = qScopeGuard([&target] { SmallDisk::unmount(target); });
            QCOMPARE(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), pristine + QStringLiteral("/."),
                                                              target}),
                     0);
            const qint64 used = usedEntries(target);
            QVERIFY(used > 0);
            QVERIFY2(SmallDisk::mount(target, QStringLiteral("remount,nr_inodes=%1").arg(used + entries), &error),
                     qPrintable(error));
            QMap<QString, QByteArray> before = EndToEndFixture::snapshot(target);
            // The log grows with every run by design.
            before.remove(QStringLiteral("InstallationLog.txt"));
            const EndToEndFixture::Outcome outcome =
                m_fixture.run(EndToEndFixture::toolExecutable(target), {QStringLiteral("--updater")}, walk);
            if (outcome.exitCode == 0) {
                updated = true;
                QCOMPARE(ToolFixture::readFile(target + QStringLiteral("/share/core.txt")), QByteArray("Core 2.0\n"));
                continue;
            }
            QMap<QString, QByteArray> after = EndToEndFixture::snapshot(target);
            after.remove(QStringLiteral("InstallationLog.txt"));
            checkFailedRun(outcome, target, entries, before, after);
            if (QTest::currentTestFailed()) {
                return;
            }
        }
        QVERIFY2(updated, "no update succeeded");
    }
};

QTEST_GUILESS_MAIN(tst_FullInodes)
#include "tst_fullinodes.moc"
