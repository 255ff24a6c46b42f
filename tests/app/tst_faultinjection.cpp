// Faults met by the real executable, each of which must leave the target as
// it was before the run (paths, modes and contents): Cancel on every page of
// an installation and of an update; in an installation a corrupt data
// archive, an "Execute" operation that fails and whose box is answered
// Cancel, and a repository server that dies in the middle of an archive
// download. A failed installation into a folder that was there leaves it
// exactly as it was, without a log. An update to a version whose data
// archive is damaged, and one whose "Execute" fails and is answered Cancel
// after the installed version was taken away, both end with the
// installation as it was: files, modes, record and the tool's data. After the cancelled and failed updates the
// maintenance tool still works: an update with it succeeds. A full disk at
// network.xml fails an installation, saying why without --verbose too, and
// only warns in an update; one at a replacement maintenance tool fails the
// update. A file of the user's named like the record of installed
// components, and an installation another installer fails over, stay as
// they were.

#include "endtoendfixture.h"
#include "metadata/packagesinfo.h"
#include "../support/programend.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QtTest>

namespace {

const QString introduction = QStringLiteral("IntroductionPage");
const QString targetDirectory = QStringLiteral("TargetDirectoryPage");
const QString componentSelection = QStringLiteral("ComponentSelectionPage");
const QString licenseAgreement = QStringLiteral("LicenseAgreementPage");
const QString readyForInstallation = QStringLiteral("ReadyForInstallationPage");
const QString performInstallation = QStringLiteral("PerformInstallationPage");

const QByteArray acceptLicense = "gui.currentPageWidget().findChild(\"AcceptLicenseRadioButton\").checked = true;\n"
                                 "    gui.clickButton(buttons.NextButton);";
const QByteArray chooseUpdater = "var updater = gui.currentPageWidget().findChild(\"UpdaterRadioButton\");\n"
                                 "    if (updater)\n        updater.checked = true;\n"
                                 "    gui.clickButton(buttons.NextButton);";

// Bytes that 7z cannot squeeze, so that the archive holding them is long.
QByteArray noise(int size, quint32 seed)
{
    QRandomGenerator generator(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &byte : bytes) {
        byte = char(generator.bounded(256));
    }
    return bytes;
}

// A control script that walks the wizard, accepting the licence, and clicks
// Cancel (the question answered Yes) on page; on the performing page once
// the run has started. Boxes other than that question are rejected.
QByteArray cancellingScript(const QString &page, bool maintenance)
{
    QMap<QString, QByteArray> pages{{licenseAgreement, acceptLicense}};
    if (maintenance) {
        pages.insert(introduction, chooseUpdater);
    }
    pages.insert(page, page == performInstallation
                           ? QByteArray("installer.installationStarted.connect(function() {\n"
                                        "        gui.clickButton(buttons.CancelButton);\n    });")
                           : QByteArray("gui.clickButton(buttons.CancelButton);"));
    return EndToEndFixture::controlScript(pages, {{QStringLiteral("cancelInstallation"), QStringLiteral("Yes")}});
}

// A control script that walks the wizard to the end, with the given answers
// to boxes.
QByteArray walkingScript(bool maintenance, const QList<QPair<QString, QString>> &answers = {})
{
    QMap<QString, QByteArray> pages{{licenseAgreement, acceptLicense}};
    if (maintenance) {
        pages.insert(introduction, chooseUpdater);
    }
    return EndToEndFixture::controlScript(pages, answers);
}

// Flips bytes in the middle of a data archive and writes the checksum of the
// damaged file, so that the download passes and the extraction fails.
bool corrupt(const QString &archive, QString *error)
{
    QByteArray bytes = ToolFixture::readFile(archive);
    if (bytes.size() < 4096) {
        *error = QStringLiteral("the archive is too short to damage its packed data");
        return false;
    }
    for (int i = bytes.size() / 2; i < bytes.size() / 2 + 64; ++i) {
        bytes[i] = char(bytes.at(i) ^ 0x5a);
    }
    const QByteArray sha1 = QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex();
    if (!ToolFixture::writeFile(archive, bytes) ||
        !ToolFixture::writeFile(archive + QStringLiteral(".sha1"),
                                sha1 + "  " + QFileInfo(archive).fileName().toUtf8() + "\n")) {
        *error = QStringLiteral("cannot rewrite ") + archive;
        return false;
    }
    return true;
}

// Replaces a data archive by a file 7-Zip refuses to open, named as before,
// and writes its checksum: an archive with encrypted headers, or a zip.
bool replaceByUnopenable(const QString &archive, const QString &kind, QString *error)
{
    const QString made = archive + (kind == QLatin1String("zip") ? QStringLiteral(".zip") : QStringLiteral(".new.7z"));
    QStringList arguments{QStringLiteral("a"), QStringLiteral("-bd")};
    arguments += kind == QLatin1String("zip") ? QStringList{QStringLiteral("-tzip")}
                                              : QStringList{QStringLiteral("-mhe=on"), QStringLiteral("-pSECRET")};
    arguments += QStringList{made, archive};
    QProcess packer;
    packer.start(QStringLiteral("7z"), arguments);
    if (!TestSupport::waitForProgram(packer, 60000).succeeded() || !QFile::remove(archive)
        || !QFile::rename(made, archive)) {
        *error = QStringLiteral("cannot replace ") + archive + QLatin1Char(' ') + QString::fromLocal8Bit(packer.readAll());
        return false;
    }
    const QByteArray sha1 =
        QCryptographicHash::hash(ToolFixture::readFile(archive), QCryptographicHash::Sha1).toHex();
    if (!ToolFixture::writeFile(archive + QStringLiteral(".sha1"),
                                sha1 + "  " + QFileInfo(archive).fileName().toUtf8() + "\n")) {
        *error = QStringLiteral("cannot rewrite the checksum of ") + archive;
        return false;
    }
    return true;
}

// The installation log grows with every maintenance run by design; all else
// in the target must stay as it was.
QMap<QString, QByteArray> targetState(const QString &target)
{
    QMap<QString, QByteArray> state = EndToEndFixture::snapshot(target);
    state.remove(QStringLiteral("InstallationLog.txt"));
    return state;
}

} // namespace

class tst_FaultInjection : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_fixture.start(&error), qPrintable(error));
        QVERIFY2(m_fixture.publish(core(QStringLiteral("1.0")), &error), qPrintable(error));
        m_installer = m_fixture.makeInstaller(QStringLiteral("installer"), m_fixture.config(), {docs()}, &error);
        QVERIFY2(!m_installer.isEmpty(), qPrintable(error));

        // The installation that the update faults start from.
        m_installed = m_fixture.path(QStringLiteral("installed"));
        const EndToEndFixture::Outcome outcome =
            m_fixture.run(m_installer, {QStringLiteral("TargetDir=") + m_installed}, script(walkingScript(false)));
        QVERIFY2(outcome.exitCode == 0, outcome.report().constData());
        QCOMPARE(ToolFixture::readFile(m_installed + QStringLiteral("/share/core.txt")), QByteArray("Core 1.0\n"));
        QVERIFY(QFileInfo(m_installed + QStringLiteral("/bin/core")).isExecutable());
    }

    void cancelInstallation_data()
    {
        QTest::addColumn<QString>("page");
        for (const QString &page : {introduction, targetDirectory, componentSelection, licenseAgreement,
                                    readyForInstallation, performInstallation}) {
            QTest::newRow(qPrintable(page)) << page;
        }
    }

    void cancelInstallation()
    {
        QFETCH(QString, page);
        const QString target = m_fixture.path(QStringLiteral("cancelled-") + page);
        const QMap<QString, QByteArray> before = EndToEndFixture::snapshot(target);
        const EndToEndFixture::Outcome outcome = m_fixture.run(
            m_installer, {QStringLiteral("TargetDir=") + target}, script(cancellingScript(page, false)));
        QVERIFY2(outcome.exitCode == 3, outcome.report().constData());
        const QMap<QString, QByteArray> after = EndToEndFixture::snapshot(target);
        QVERIFY2(after == before, ToolFixture::differences(before, after).constData());
    }

    void failedInstallation_data()
    {
        QTest::addColumn<QString>("component");
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QByteArray>("reason");
        QTest::newRow("corrupt archive") << QStringLiteral("Broken") << QStringLiteral("corrupt") << QByteArray();
        QTest::newRow("failing Execute answered Cancel") << QStringLiteral("Failing") << QString() << QByteArray();
        // Never installed as a copy of the undecodable file.
        QTest::newRow("archive with encrypted headers")
            << QStringLiteral("Broken") << QStringLiteral("encrypted") << QByteArray("The archive is encrypted.");
        QTest::newRow("zip named as the data archive")
            << QStringLiteral("Broken") << QStringLiteral("zip") << QByteArray("is not a 7z, xz or lzma archive");
    }

    // The fault comes after the Core component is in place, so its files
    // must go again as well.
    void failedInstallation()
    {
        QFETCH(QString, component);
        QFETCH(QString, damage);
        QFETCH(QByteArray, reason);
        QString error;
        EndToEndFixture::Package package = faulty(component, QStringLiteral("1.0"));
        QVERIFY2(m_fixture.publish(package, &error), qPrintable(error));
        const QString archive = m_fixture.path(QStringLiteral("served/repo/Broken/1.0data.7z"));
        if (damage == QLatin1String("corrupt")) {
            QVERIFY2(corrupt(archive, &error), qPrintable(error));
        } else if (!damage.isEmpty()) {
            QVERIFY2(replaceByUnopenable(archive, damage, &error), qPrintable(error));
        }
        const QString target =
            m_fixture.path(QStringLiteral("failed-") + component + (damage.isEmpty() ? QString() : QLatin1Char('-') + damage));
        const QMap<QString, QByteArray> before = EndToEndFixture::snapshot(target);
        QMap<QString, QByteArray> pages{{licenseAgreement, acceptLicense}};
        pages.insert(componentSelection, "gui.currentPageWidget().selectComponent(\"" + component.toUtf8() +
                                             "\");\n    gui.clickButton(buttons.NextButton);");
        const EndToEndFixture::Outcome outcome =
            m_fixture.run(m_installer, {QStringLiteral("TargetDir=") + target},
                          script(EndToEndFixture::controlScript(
                              pages, {{QStringLiteral("installationErrorWithRetry"), QStringLiteral("Cancel")}})));
        QVERIFY2(m_fixture.unpublish(component, &error), qPrintable(error));
        // The box answered Cancel ends the run as cancelled.
        QVERIFY2(outcome.exitCode == 3, outcome.report().constData());
        QVERIFY2(reason.isEmpty() || (outcome.out + outcome.err).contains(reason), outcome.report().constData());
        const QMap<QString, QByteArray> after = EndToEndFixture::snapshot(target);
        QVERIFY2(after == before, ToolFixture::differences(before, after).constData());
    }

    void failedInstallationIntoExistingFolder_data()
    {
        QTest::addColumn<bool>("withFiles");
        QTest::newRow("empty folder") << false;
        QTest::newRow("folder with the user's files and log") << true;
    }

    // An operation fails and every retry fails too: the installation fails
    // and rolls back, and the folder that was there before is exactly as it
    // was, without a log of the failed run written into it or added to the
    // user's own.
    void failedInstallationIntoExistingFolder()
    {
        QFETCH(bool, withFiles);
        QString error;
        QVERIFY2(m_fixture.publish(faulty(QStringLiteral("Failing"), QStringLiteral("1.0")), &error),
                 qPrintable(error));
        const QString target = m_fixture.path(withFiles ? QStringLiteral("existing-with-files")
                                                        : QStringLiteral("existing-empty"));
        QVERIFY(QDir().mkpath(target));
        if (withFiles) {
            QVERIFY(ToolFixture::writeFile(target + QStringLiteral("/mine.txt"), "the user's\n"));
            QVERIFY(ToolFixture::writeFile(target + QStringLiteral("/InstallationLog.txt"), "the user's own log\n"));
        }
        const QMap<QString, QByteArray> before = EndToEndFixture::snapshot(target);
        QMap<QString, QByteArray> pages{{licenseAgreement, acceptLicense}};
        pages.insert(componentSelection, "gui.currentPageWidget().selectComponent(\"Failing\");\n"
                                         "    gui.clickButton(buttons.NextButton);");
        const EndToEndFixture::Outcome outcome =
            m_fixture.run(m_installer, {QStringLiteral("TargetDir=") + target},
                          script(EndToEndFixture::controlScript(
                              pages, {{QStringLiteral("OverwriteTargetDirectory"), QStringLiteral("Yes")},
                                      {QStringLiteral("installationErrorWithRetry"), QStringLiteral("Retry")}})));
        QVERIFY2(m_fixture.unpublish(QStringLiteral("Failing"), &error), qPrintable(error));
        QVERIFY2(outcome.exitCode == 1, outcome.report().constData());
        const QMap<QString, QByteArray> after = EndToEndFixture::snapshot(target);
        QVERIFY2(after == before, ToolFixture::differences(before, after).constData());
    }

    void installationOverTheUsersRecord_data()
    {
        QTest::addColumn<bool>("cancel");
        QTest::newRow("failing Execute retried until it fails") << false;
        QTest::newRow("failing Execute answered Cancel") << true;
    }

    // The folder holds a file of the user's under the name of the record of
    // installed components. The run moves it aside while it writes its own
    // record there, puts it back when it fails or is cancelled, and leaves
    // it alone afterwards: the whole folder is as it was, byte for byte. The
    // only component fails before the run recorded any.
    void installationOverTheUsersRecord()
    {
        QFETCH(bool, cancel);
        QString error;
        QVERIFY2(m_fixture.publish(faulty(QStringLiteral("Failing"), QStringLiteral("1.0")), &error),
                 qPrintable(error));
        const QString target =
            m_fixture.path(cancel ? QStringLiteral("users-record-cancelled") : QStringLiteral("users-record-failed"));
        QVERIFY(ToolFixture::writeFile(target + QStringLiteral("/components.xml"),
                                       "<Packages><Name>the user's own list</Name></Packages>\n"));
        QVERIFY(ToolFixture::writeFile(target + QStringLiteral("/mine.txt"), "the user's\n"));
        const QMap<QString, QByteArray> before = EndToEndFixture::snapshot(target);
        QMap<QString, QByteArray> pages{{licenseAgreement, acceptLicense}};
        pages.insert(componentSelection, "gui.currentPageWidget().deselectAll();\n"
                                         "    gui.currentPageWidget().selectComponent(\"Failing\");\n"
                                         "    gui.clickButton(buttons.NextButton);");
        const QList<QPair<QString, QString>> answers{
            {QStringLiteral("OverwriteTargetDirectory"), QStringLiteral("Yes")},
            {QStringLiteral("installationErrorWithRetry"), cancel ? QStringLiteral("Cancel") : QStringLiteral("Retry")}};
        const EndToEndFixture::Outcome outcome = m_fixture.run(m_installer, {QStringLiteral("TargetDir=") + target},
                                                               script(EndToEndFixture::controlScript(pages, answers)));
        QVERIFY2(m_fixture.unpublish(QStringLiteral("Failing"), &error), qPrintable(error));
        QVERIFY2(outcome.exitCode == (cancel ? 3 : 1), outcome.report().constData());
        const QMap<QString, QByteArray> after = EndToEndFixture::snapshot(target);
        QVERIFY2(after == before, ToolFixture::differences(before, after) + outcome.report());
    }

    // A second installer run into an installation that keeps its folder
    // (RemoveTargetDir false) fails: the whole folder is as it was, the
    // installation's record, the tool's data and its licence file among
    // them, and the tool's next start finds record and data agreeing.
    void failedInstallationOverAnInstallation()
    {
        QString error;
        QVERIFY2(m_fixture.publish(core(QStringLiteral("1.0")), &error), qPrintable(error));
        const QString target = m_fixture.path(QStringLiteral("installed-twice"));
        const QStringList values{QStringLiteral("TargetDir=") + target, QStringLiteral("RemoveTargetDir=false")};
        const EndToEndFixture::Outcome installation = m_fixture.run(m_installer, values, script(walkingScript(false)));
        QVERIFY2(installation.exitCode == 0, installation.report().constData());
        const QByteArray record = ToolFixture::readFile(target + QStringLiteral("/components.xml"));
        const QByteArray data = ToolFixture::readFile(target + QStringLiteral("/Tool.dat"));
        QVERIFY(record.contains("<Name>Core</Name>") && !data.isEmpty());
        const QMap<QString, QByteArray> before = EndToEndFixture::snapshot(target);

        // Installed after Core again, whose files and licence the run
        // writes over the installation's before the failing step.
        EndToEndFixture::Package failing = faulty(QStringLiteral("Failing"), QStringLiteral("1.0"));
        failing.dependencies = QStringLiteral("Core");
        QVERIFY2(m_fixture.publish(failing, &error), qPrintable(error));
        QMap<QString, QByteArray> pages{{licenseAgreement, acceptLicense}};
        pages.insert(componentSelection, "gui.currentPageWidget().selectComponent(\"Failing\");\n"
                                         "    gui.clickButton(buttons.NextButton);");
        const EndToEndFixture::Outcome failed =
            m_fixture.run(m_installer, values,
                          script(EndToEndFixture::controlScript(
                              pages, {{QStringLiteral("installationErrorWithRetry"), QStringLiteral("Retry")}})));
        QVERIFY2(m_fixture.unpublish(QStringLiteral("Failing"), &error), qPrintable(error));
        QVERIFY2(failed.exitCode == 1, failed.report().constData());
        QVERIFY2(ToolFixture::readFile(target + QStringLiteral("/components.xml")) == record, failed.report());
        QVERIFY2(ToolFixture::readFile(target + QStringLiteral("/Tool.dat")) == data, failed.report());
        const QMap<QString, QByteArray> after = EndToEndFixture::snapshot(target);
        QVERIFY2(after == before, ToolFixture::differences(before, after) + failed.report());

        const EndToEndFixture::Outcome next = m_fixture.run(
            EndToEndFixture::toolExecutable(target), {QStringLiteral("--updater")},
            script(EndToEndFixture::controlScript({{introduction, "gui.clickButton(buttons.CancelButton);"}},
                                                  {{QStringLiteral("cancelInstallation"), QStringLiteral("Yes")}})));
        QVERIFY2(next.exitCode == 3, next.report().constData());
        for (const QByteArray &complaint : {QByteArray("Corrupt"), QByteArray("Orphaned operations"),
                                            QByteArray("Operations missing")}) {
            QVERIFY2(!(next.out + next.err).contains(complaint), next.report().constData());
        }
    }

    // The disk is full when network.xml is written, which holds the user's
    // proxies and repositories. An installation fails on it like on its INI
    // file, naming the file, and leaves the folder as it was; an update
    // keeps the installation's file and says so.
    void networkSettingsThatCannotBeWritten()
    {
        QString error;
        QVERIFY2(m_fixture.publish(core(QStringLiteral("1.0")), &error), qPrintable(error));
        const QString target = m_fixture.path(QStringLiteral("network-full"));
        const QMap<QString, QByteArray> missing = EndToEndFixture::snapshot(target);
        const QByteArray named = "Could not write network settings to " + target.toUtf8() + "/network.xml";

        EndToEndFixture::Outcome failed =
            runWithFullDisk(m_installer, {QStringLiteral("TargetDir=") + target}, walkingScript(false));
        QVERIFY2(failed.exitCode == 1, failed.report().constData());
        QVERIFY2(failed.out.contains("message box installationError") && failed.both().contains(named),
                 failed.report().constData());
        QMap<QString, QByteArray> after = EndToEndFixture::snapshot(target);
        QVERIFY2(after == missing, ToolFixture::differences(missing, after).constData());
        // Without "--verbose" the reason still reaches standard error.
        failed = runQuietlyWithFullDisk(m_installer, {QStringLiteral("TargetDir=") + target}, walkingScript(false),
                                        QStringLiteral("network.xml"));
        QVERIFY2(failed.exitCode == 1, failed.report().constData());
        QVERIFY2(failed.err.contains(named + ": No space left on device"), failed.report().constData());
        after = EndToEndFixture::snapshot(target);
        QVERIFY2(after == missing, ToolFixture::differences(missing, after).constData());

        const EndToEndFixture::Outcome installation =
            m_fixture.run(m_installer, {QStringLiteral("TargetDir=") + target}, script(walkingScript(false)));
        QVERIFY2(installation.exitCode == 0, installation.report().constData());
        const QByteArray network = ToolFixture::readFile(target + QStringLiteral("/network.xml"));
        QVERIFY(network.contains("<Network>"));
        QVERIFY2(m_fixture.publish(core(QStringLiteral("2.0")), &error), qPrintable(error));
        const EndToEndFixture::Outcome update =
            runWithFullDisk(EndToEndFixture::toolExecutable(target), {QStringLiteral("--updater")},
                            walkingScript(true));
        QVERIFY2(m_fixture.publish(core(QStringLiteral("1.0")), &error), qPrintable(error));
        QVERIFY2(update.exitCode == 0, update.report().constData());
        QVERIFY2(update.err.contains("Warning: " + named), update.report().constData());
        QCOMPARE(ToolFixture::readFile(target + QStringLiteral("/share/core.txt")), QByteArray("Core 2.0\n"));
        QCOMPARE(ToolFixture::readFile(target + QStringLiteral("/network.xml")), network);
        const QStringList left = QDir(target).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral("network"));
        QCOMPARE(left, QStringList{QStringLiteral("network.xml")});
    }

    // An update whose script gives the maintenance tool a replacement meets
    // a disk without room for the new tool. The update either ends with the
    // new tool and the new version, or fails, saying why, with the old
    // version and the old tool whole and the replacement kept for a later
    // run; nothing half made stays behind either way.
    void replacementToolThatCannotBeWritten()
    {
        QString error;
        QVERIFY2(m_fixture.publish(core(QStringLiteral("1.0")), &error), qPrintable(error));
        const QString target = m_fixture.path(QStringLiteral("replacement-full"));
        const EndToEndFixture::Outcome installation =
            m_fixture.run(m_installer, {QStringLiteral("TargetDir=") + target}, script(walkingScript(false)));
        QVERIFY2(installation.exitCode == 0, installation.report().constData());
        const QString tool = EndToEndFixture::toolExecutable(target);
        const QByteArray oldTool = ToolFixture::readFile(tool);
        const QMap<QString, QByteArray> before = targetState(target);

        const QString replacement = m_fixture.path(QStringLiteral("replacement-tool"));
        const QByteArray newTool = oldTool + "\nreplacement\n";
        QVERIFY(ToolFixture::writeFile(replacement, newTool));
        EndToEndFixture::Package update = core(QStringLiteral("2.0"));
        update.script = "function Component()\n{\n}\n"
                        "Component.prototype.createOperations = function()\n{\n"
                        "    component.createOperations();\n"
                        "    installer.setInstallerBaseBinary(installer.value(\"Replacement\"));\n"
                        "}\n";
        QVERIFY2(m_fixture.publish(update, &error), qPrintable(error));
        const EndToEndFixture::Outcome outcome = runQuietlyWithFullDisk(
            tool, {QStringLiteral("--updater"), QStringLiteral("Replacement=") + replacement}, walkingScript(true),
            QStringLiteral("/Tool.new"));
        QVERIFY2(m_fixture.publish(core(QStringLiteral("1.0")), &error), qPrintable(error));

        QStringList halfMade = QDir(target).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        halfMade += QDir(QFileInfo(tool).absolutePath()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        halfMade = halfMade.filter(QRegularExpression(QStringLiteral("\\.new$|\\.journal$|\\.tmpUpdate")));
        QVERIFY2(halfMade.isEmpty(), qPrintable(halfMade.join(QLatin1Char(' ')) + outcome.report()));
        if (outcome.exitCode == 0) {
            QCOMPARE(ToolFixture::readFile(tool), newTool);
            QCOMPARE(ToolFixture::readFile(target + QStringLiteral("/share/core.txt")), QByteArray("Core 2.0\n"));
            return;
        }
        QVERIFY2(outcome.exitCode == 1, outcome.report().constData());
        QVERIFY2(outcome.err.contains("No space left on device"), outcome.report().constData());
        QVERIFY2(ToolFixture::readFile(tool) == oldTool, outcome.report().constData());
        const QMap<QString, QByteArray> after = targetState(target);
        QVERIFY2(after == before, ToolFixture::differences(before, after) + outcome.report());
        QCOMPARE(ToolFixture::readFile(replacement), newTool);
    }

    // A second server serves the same repository, stalling in every file
    // after its first KiB; it is killed while the installer waits for the
    // rest of the data archive.
    void serverKilledDuringDownload()
    {
        QString error;
        EndToEndFixture::Package big;
        big.name = QStringLiteral("Big");
        big.version = QStringLiteral("1.0");
        big.files = {{QStringLiteral("share/big.bin"), noise(256 * 1024, 7)}};
        big.isDefault = true;
        // Alone in the repository, its description stays under the KiB
        // that the stalling server sends whole.
        QVERIFY2(m_fixture.unpublish(QStringLiteral("Core"), &error), qPrintable(error));
        QVERIFY2(m_fixture.publish(big, &error), qPrintable(error));
        QVERIFY(QFileInfo(m_fixture.path(QStringLiteral("served/repo/Updates.xml"))).size() < 1024);

        TestServer stalling;
        QVERIFY2(stalling.start(QStringLiteral("../network/testserver.py"),
                                {QStringLiteral("--root"), m_fixture.path(QStringLiteral("served"))}, &error),
                 qPrintable(error));
        QByteArray config = m_fixture.config();
        config.replace(m_fixture.repositoryUrl().toUtf8(),
                       QStringLiteral("http://127.0.0.1:%1/stall/repo").arg(stalling.port()).toUtf8());
        const QString installer = m_fixture.makeInstaller(QStringLiteral("stalled"), config, {docs()}, &error);
        QVERIFY2(!installer.isEmpty(), qPrintable(error));

        const QString target = m_fixture.path(QStringLiteral("killed"));
        const QMap<QString, QByteArray> before = EndToEndFixture::snapshot(target);
        QProcess process;
        m_fixture.prepare(&process, installer, {QStringLiteral("TargetDir=") + target},
                          script(walkingScript(false)));
        process.start();
        QVERIFY2(process.waitForStarted(30000), qPrintable(process.errorString()));
        QTRY_VERIFY_WITH_TIMEOUT(!stalling.log().filter(QStringLiteral("STALLED /stall/repo/Big/")).isEmpty()
                                     || process.state() == QProcess::NotRunning,
                                 60000);
        QVERIFY2(m_fixture.unpublish(QStringLiteral("Big"), &error), qPrintable(error));
        QVERIFY2(process.state() != QProcess::NotRunning, EndToEndFixture::outcomeOf(process).report().constData());
        stalling.stop();
        QTRY_VERIFY_WITH_TIMEOUT(process.state() == QProcess::NotRunning, 60000);
        const EndToEndFixture::Outcome outcome = EndToEndFixture::outcomeOf(process);
        // The download error's box, rejected by the unattended run, fails
        // the run: nobody canceled it.
        QVERIFY2(outcome.exitCode == 1, outcome.report().constData());
        const QMap<QString, QByteArray> after = EndToEndFixture::snapshot(target);
        QVERIFY2(after == before, ToolFixture::differences(before, after).constData());
    }

    // An installation of its own, so that the rows below still start from
    // Core 1.0: its maintenance tool updates Core to 2.0 from a stalling
    // server, given for this run only on the command line, and the server
    // dies while the tool waits for the rest of the data archive. The
    // target, with the record and the tool's own files, stays as it was, and
    // the next start of the tool updates from the live repository.
    void serverKilledDuringUpdateDownload()
    {
        QString error;
        QVERIFY2(m_fixture.publish(core(QStringLiteral("1.0")), &error), qPrintable(error));
        const QString target = m_fixture.path(QStringLiteral("killed-update"));
        const EndToEndFixture::Outcome installation =
            m_fixture.run(m_installer, {QStringLiteral("TargetDir=") + target}, script(walkingScript(false)));
        QVERIFY2(installation.exitCode == 0, installation.report().constData());

        // Alone in the repository, Core's description and meta archive stay
        // under the KiB that the stalling server sends whole; its data
        // archive does not.
        QVERIFY2(m_fixture.publish(core(QStringLiteral("2.0")), &error), qPrintable(error));
        QVERIFY(QFileInfo(m_fixture.path(QStringLiteral("served/repo/Updates.xml"))).size() < 1024);
        QVERIFY(QFileInfo(m_fixture.path(QStringLiteral("served/repo/Core/2.0meta.7z"))).size() < 1024);
        QVERIFY(QFileInfo(m_fixture.path(QStringLiteral("served/repo/Core/2.0data.7z"))).size() > 1024);

        TestServer stalling;
        QVERIFY2(stalling.start(QStringLiteral("../network/testserver.py"),
                                {QStringLiteral("--root"), m_fixture.path(QStringLiteral("served"))}, &error),
                 qPrintable(error));
        const QString stallingUrl = QStringLiteral("http://127.0.0.1:%1/stall/repo").arg(stalling.port());

        const QMap<QString, QByteArray> before = targetState(target);
        QProcess process;
        m_fixture.prepare(&process, EndToEndFixture::toolExecutable(target),
                          {QStringLiteral("--updater"), QStringLiteral("--setTempRepository"), stallingUrl},
                          script(walkingScript(true)));
        process.start();
        QVERIFY2(process.waitForStarted(30000), qPrintable(process.errorString()));
        QTRY_VERIFY_WITH_TIMEOUT(
            !stalling.log().filter(QStringLiteral("STALLED /stall/repo/Core/2.0data.7z")).isEmpty() ||
                process.state() == QProcess::NotRunning,
            60000);
        // Read only on failure: the output stays whole for the report below.
        if (process.state() == QProcess::NotRunning) {
            QFAIL(EndToEndFixture::outcomeOf(process).report().constData());
        }
        stalling.stop();
        QTRY_VERIFY_WITH_TIMEOUT(process.state() == QProcess::NotRunning, 60000);
        const EndToEndFixture::Outcome outcome = EndToEndFixture::outcomeOf(process);
        const QByteArray report = outcome.report() + "--- server\n" + stalling.log().join(QLatin1Char('\n')).toUtf8();
        // The download error's box, rejected by the unattended run, fails the
        // run (nobody canceled it): also when the network layer takes the
        // closed connection for the body's end.
        const bool cancelled = (outcome.out + outcome.err).contains("message box archiveDownloadError") &&
                               outcome.exitCode == 1;
        if (!cancelled) {
            // Whole: a failure's own text is cut after a KiB.
            qInfo().noquote() << report;
        }
        QVERIFY2(cancelled, report.left(900).constData());
        const QMap<QString, QByteArray> after = targetState(target);
        QVERIFY2(after == before, ToolFixture::differences(before, after).constData());
        QCOMPARE(ToolFixture::readFile(target + QStringLiteral("/share/core.txt")), QByteArray("Core 1.0\n"));

        // The next start, on the repositories the installation keeps.
        const EndToEndFixture::Outcome next = m_fixture.run(EndToEndFixture::toolExecutable(target),
                                                            {QStringLiteral("--updater")}, script(walkingScript(true)));
        QVERIFY2(next.exitCode == 0, next.report().constData());
        QVERIFY2(!next.out.contains("message box Corrupt_Installation_Error"), next.report().constData());
        QCOMPARE(ToolFixture::readFile(target + QStringLiteral("/share/core.txt")), QByteArray("Core 2.0\n"));
        QVERIFY(QFileInfo(target + QStringLiteral("/bin/core")).isExecutable());
    }

    void cancelUpdate_data()
    {
        QTest::addColumn<QString>("page");
        for (const QString &page : {introduction, componentSelection, readyForInstallation, performInstallation}) {
            QTest::newRow(qPrintable(page)) << page;
        }
    }

    // Each Cancel meets an update of Core to 2.0 in the installation made
    // by initTestCase.
    void cancelUpdate()
    {
        QFETCH(QString, page);
        QString error;
        QVERIFY2(m_fixture.publish(core(QStringLiteral("2.0")), &error), qPrintable(error));
        const QMap<QString, QByteArray> before = targetState(m_installed);
        const EndToEndFixture::Outcome outcome =
            m_fixture.run(EndToEndFixture::toolExecutable(m_installed), {QStringLiteral("--updater")},
                          script(cancellingScript(page, true)));
        QVERIFY2(outcome.exitCode == 3, outcome.report().constData());
        const QMap<QString, QByteArray> after = targetState(m_installed);
        QVERIFY2(after == before, ToolFixture::differences(before, after).constData());
        QCOMPARE(ToolFixture::readFile(m_installed + QStringLiteral("/share/core.txt")), QByteArray("Core 1.0\n"));
    }

    void failedUpdate_data()
    {
        QTest::addColumn<bool>("corruptArchive");
        QTest::newRow("corrupt archive") << true;
        QTest::newRow("failing Execute answered Cancel") << false;
    }

    // Core 1.0 meets an update to a 2.0 that fails. A damaged archive is
    // found before anything installed is touched; an "Execute" of the new
    // version fails after the old one was undone and the new one unpacked,
    // and the old one comes back. Either way the target stays as it was,
    // and the next start of the tool works.
    void failedUpdate()
    {
        QFETCH(bool, corruptArchive);
        QString error;
        EndToEndFixture::Package update = core(QStringLiteral("2.0"));
        if (!corruptArchive) {
            update.script = failingScript();
        }
        QVERIFY2(m_fixture.publish(update, &error), qPrintable(error));
        if (corruptArchive) {
            QVERIFY2(corrupt(m_fixture.path(QStringLiteral("served/repo/Core/2.0data.7z")), &error),
                     qPrintable(error));
        }
        const QMap<QString, QByteArray> before = targetState(m_installed);
        const EndToEndFixture::Outcome outcome = m_fixture.run(
            EndToEndFixture::toolExecutable(m_installed), {QStringLiteral("--updater")},
            script(walkingScript(true, {{QStringLiteral("installationErrorWithRetry"), QStringLiteral("Cancel")}})));
        const QMap<QString, QByteArray> after = targetState(m_installed);
        // This run started on what the run before it left.
        QVERIFY2(!outcome.out.contains("message box Corrupt_Installation_Error"), outcome.report().constData());
        if (corruptArchive) {
            // Failed before any box asked to retry: the run ends as failed,
            // not cancelled, naming the archive.
            QVERIFY2(outcome.exitCode == 1, outcome.report().constData());
            QVERIFY2(outcome.out.contains("2.0data.7z is damaged"), outcome.report().constData());
        } else {
            // The box answered Cancel ends the run as cancelled, after the
            // new version's files were in place.
            QVERIFY2(outcome.exitCode == 3, outcome.report().constData());
            QVERIFY2(outcome.out.contains("message box installationErrorWithRetry"), outcome.report().constData());
        }
        QVERIFY2(after == before, ToolFixture::differences(before, after).constData());
        QCOMPARE(ToolFixture::readFile(m_installed + QStringLiteral("/share/core.txt")), QByteArray("Core 1.0\n"));
        QVERIFY(QFileInfo(m_installed + QStringLiteral("/bin/core")).isExecutable());
        XoUpdater::PackagesInfo record;
        record.setFileName(m_installed + QStringLiteral("/components.xml"));
        const int entry = record.findPackageInfo(QStringLiteral("Core"));
        QVERIFY(entry >= 0);
        QCOMPARE(record.packageInfo(entry).version, QStringLiteral("1.0"));
        // The next start of the tool is updateAfterFaults.
    }

    void updateAfterFaults()
    {
        QString error;
        QVERIFY2(m_fixture.publish(core(QStringLiteral("2.0")), &error), qPrintable(error));
        const EndToEndFixture::Outcome outcome = m_fixture.run(EndToEndFixture::toolExecutable(m_installed),
                                                               {QStringLiteral("--updater")},
                                                               script(walkingScript(true)));
        QVERIFY2(outcome.exitCode == 0, outcome.report().constData());
        QCOMPARE(ToolFixture::readFile(m_installed + QStringLiteral("/share/core.txt")), QByteArray("Core 2.0\n"));
        QVERIFY(QFileInfo(m_installed + QStringLiteral("/bin/core")).isExecutable());
    }

private:
    // The component every installation has: an executable, a long file so
    // that a damaged archive fails in the middle of its packed data, and a
    // licence.
    static EndToEndFixture::Package core(const QString &version)
    {
        EndToEndFixture::Package package;
        package.name = QStringLiteral("Core");
        package.version = version;
        package.files = {{QStringLiteral("bin/core"), "#!/bin/sh\necho core " + version.toUtf8() + "\n"},
                         {QStringLiteral("share/core.txt"), "Core " + version.toUtf8() + "\n"},
                         {QStringLiteral("share/core.bin"), noise(128 * 1024, version == QLatin1String("1.0") ? 1 : 2)}};
        package.executables = QStringList{QStringLiteral("bin/core")};
        package.license = "Use it kindly.\n";
        package.isDefault = true;
        return package;
    }

    // The component that the installer itself carries.
    static EndToEndFixture::Package docs()
    {
        EndToEndFixture::Package package;
        package.name = QStringLiteral("Docs");
        package.version = QStringLiteral("1.0");
        package.files = {{QStringLiteral("share/docs.txt"), "Docs 1.0\n"}};
        package.isDefault = true;
        return package;
    }

    // A component that fails: "Broken" ships a long archive (damaged by the
    // test), "Failing" runs a program that exits with 1.
    static EndToEndFixture::Package faulty(const QString &name, const QString &version)
    {
        EndToEndFixture::Package package;
        package.name = name;
        package.version = version;
        package.files = {{QStringLiteral("share/%1.txt").arg(name.toLower()), name.toUtf8() + "\n"},
                         {QStringLiteral("share/%1.bin").arg(name.toLower()), noise(128 * 1024, 3)}};
        if (name == QLatin1String("Failing")) {
            package.script = failingScript();
        }
        return package;
    }

    static QByteArray failingScript()
    {
        return "function Component()\n{\n}\n"
               "Component.prototype.createOperations = function()\n{\n"
               "    component.createOperations();\n"
               "    component.addOperation(\"Execute\", \"/bin/false\");\n"
               "}\n";
    }

    QString script(const QByteArray &text) { return m_fixture.script(text); }

    // A run on a disk that has no room for a new file whose path contains
    // what full names.
    EndToEndFixture::Outcome runWithFullDisk(const QString &program, const QStringList &arguments,
                                             const QByteArray &controlScript,
                                             const QString &full = QStringLiteral("network.xml"))
    {
        return m_fixture.runWith(program, arguments, script(controlScript),
                                 {{QStringLiteral("LD_PRELOAD"), QString::fromLocal8Bit(FAIL_CREATE)},
                                  {QStringLiteral("FAIL_CREATE_CONTAINING"), full}});
    }

    // The same without "--verbose", as a user runs it unattended: only what
    // the run prints for itself reaches the terminal.
    EndToEndFixture::Outcome runQuietlyWithFullDisk(const QString &program, const QStringList &arguments,
                                                    const QByteArray &controlScript, const QString &full)
    {
        QProcess process;
        m_fixture.prepare(&process, program, arguments, script(controlScript));
        process.setArguments(process.arguments().filter(QRegularExpression(QStringLiteral("^(?!--verbose$)"))));
        QProcessEnvironment environment = process.processEnvironment();
        environment.insert(QStringLiteral("LD_PRELOAD"), QString::fromLocal8Bit(FAIL_CREATE));
        environment.insert(QStringLiteral("FAIL_CREATE_CONTAINING"), full);
        environment.insert(QStringLiteral("ASAN_OPTIONS"), environment.value(QStringLiteral("ASAN_OPTIONS")) +
                                                               QStringLiteral(":verify_asan_link_order=0"));
        process.setProcessEnvironment(environment);
        process.start();
        const TestSupport::ProgramEnd end =
            TestSupport::waitForProgram(process, 120000, TestSupport::AtDeadline::Kill);
        if (!end.ended()) {
            EndToEndFixture::Outcome outcome;
            outcome.err = end.describe().toUtf8() + '\n';
            return outcome;
        }
        return EndToEndFixture::outcomeOf(process);
    }

    EndToEndFixture m_fixture;
    QString m_installer;
    QString m_installed;
};

QTEST_GUILESS_MAIN(tst_FaultInjection)
#include "tst_faultinjection.moc"
