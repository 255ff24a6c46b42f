// Every page of an installer run, of the maintenance tool as updater, package
// manager and uninstaller, and of a failed installation, as the X server
// shows them: the real executable runs under an Xvfb that the test starts, its
// control script only says which page is up (it touches a marker file), and
// the test takes the picture from the server once the window is painted and
// settled, then moves the wizard on with the keyboard as a person would:
// Return on every page, the removal's own key where it commits one. The
// installer's and the package manager's pages are photographed once more at
// twice the scale and once on a 192-dpi desktop.
// The pictures stay in the build folder as screenshots/NN-<PageObjectName>.png.

#include "endtoendfixture.h"
#include "xdisplay.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtTest>

namespace {

// Page callbacks that tell the test which page is up. The performing page is
// reported once its run has finished, with its details shown so that the
// wizard stays on it; the licence is accepted before its page is reported,
// and the package manager unchecks the component named by "Deselect".
QByteArray markingScript()
{
    QByteArray text =
        "var shot = 0;\n"
        "function mark(page)\n{\n"
        "    shot += 1;\n"
        "    var name = (shot < 10 ? \"0\" : \"\") + shot + \"-\" + page;\n"
        "    installer.execute(\"/usr/bin/touch\", [installer.value(\"Markers\") + \"/\" + name]);\n"
        "}\n"
        "function Controller()\n{\n"
        "    installer.autoRejectMessageBoxes();\n"
        "    installer.installationFinished.connect(function() { mark(\"PerformInstallationPage\"); });\n"
        "    installer.uninstallationFinished.connect(function() { mark(\"PerformInstallationPage\"); });\n"
        "}\n"
        "Controller.prototype.IntroductionPageCallback = function()\n{\n"
        "    var updater = gui.currentPageWidget().findChild(\"UpdaterRadioButton\");\n"
        "    if (updater && installer.isUpdater())\n"
        "        updater.checked = true;\n"
        "    mark(\"IntroductionPage\");\n"
        "}\n"
        "Controller.prototype.LicenseAgreementPageCallback = function()\n{\n"
        "    gui.currentPageWidget().findChild(\"AcceptLicenseRadioButton\").checked = true;\n"
        "    mark(\"LicenseAgreementPage\");\n"
        "}\n"
        "Controller.prototype.ComponentSelectionPageCallback = function()\n{\n"
        "    if (installer.value(\"Deselect\") != \"\")\n"
        "        gui.currentPageWidget().deselectComponent(installer.value(\"Deselect\"));\n"
        "    mark(\"ComponentSelectionPage\");\n"
        "}\n"
        "Controller.prototype.PerformInstallationPageCallback = function()\n{\n"
        "    var page = gui.currentPageWidget();\n"
        "    if (!page.findChild(\"DetailsBrowser\").visible)\n"
        "        page.findChild(\"DetailsButton\").click();\n"
        "}\n";
    for (const char *page : {"TargetDirectoryPage", "ReadyForInstallationPage", "FinishedPage", "RestartPage"}) {
        text += QByteArray("Controller.prototype.") + page + "Callback = function()\n{\n    mark(\"" + page +
                "\");\n}\n";
    }
    return text;
}

} // namespace

class tst_Screenshots : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_display.start(&error), qPrintable(error));
        QVERIFY2(m_fixture.start(&error), qPrintable(error));
        m_shots = QStringLiteral(VANTLE_TEST_BINARY_DIR "/screenshots");
        QDir(m_shots).removeRecursively();
        QVERIFY(QDir().mkpath(m_shots));

        QVERIFY2(m_fixture.publish(core(QStringLiteral("1.0"), "The core part.\n"), &error), qPrintable(error));
        // Extra comes with the installer itself.
        m_extra.name = QStringLiteral("Extra");
        m_extra.version = QStringLiteral("1.0");
        m_extra.files = {{QStringLiteral("share/extra.txt"), "Extra 1.0\n"}};
    }

    void installerAndMaintenancePages()
    {
        QString error;
        const QString installer =
            m_fixture.makeInstaller(QStringLiteral("installer"), m_fixture.config(), {m_extra}, &error);
        QVERIFY2(!installer.isEmpty(), qPrintable(error));
        const QString script = m_fixture.script(QStringLiteral("marking.qs"), markingScript());
        QVERIFY(!script.isEmpty());
        const QString target = m_fixture.path(QStringLiteral("target"));
        const QStringList installerPages{QStringLiteral("IntroductionPage"),       QStringLiteral("TargetDirectoryPage"),
                                         QStringLiteral("ComponentSelectionPage"), QStringLiteral("LicenseAgreementPage"),
                                         QStringLiteral("ReadyForInstallationPage"),
                                         QStringLiteral("PerformInstallationPage"), QStringLiteral("FinishedPage")};

        int shot = 0;
        walkPages(m_display, installer, {QStringLiteral("TargetDir=") + target}, script, &shot, installerPages);
        if (QTest::currentTestFailed()) {
            return;
        }
        QVERIFY2(QFile::exists(target + QStringLiteral("/share/readme.txt")), "the installer installed nothing");

        // An update for the maintenance run to find.
        QVERIFY2(m_fixture.publish(core(QStringLiteral("2.0"), "The core part, second edition.\n"), &error),
                 qPrintable(error));
        const QString tool = EndToEndFixture::toolExecutable(target);
        const QStringList maintenancePages{QStringLiteral("IntroductionPage"), QStringLiteral("ComponentSelectionPage"),
                                           QStringLiteral("ReadyForInstallationPage"),
                                           QStringLiteral("PerformInstallationPage"), QStringLiteral("FinishedPage")};
        walkPages(m_display, tool, {QStringLiteral("--updater")}, script, &shot, maintenancePages);
        if (QTest::currentTestFailed()) {
            return;
        }
        QCOMPARE(ToolFixture::readFile(target + QStringLiteral("/share/readme.txt")),
                 QByteArray("The core part, second edition.\n"));

        // The package manager takes the repository's component away.
        walkPages(m_display, tool, {QStringLiteral("--manage-packages"), QStringLiteral("Deselect=Core")}, script,
                  &shot, maintenancePages);
        if (QTest::currentTestFailed()) {
            return;
        }
        QVERIFY(!QFile::exists(target + QStringLiteral("/share/readme.txt")));

        // The uninstaller, the tool's own mode, commits with its own key.
        walkPages(m_display, tool, {}, script, &shot,
                  {QStringLiteral("IntroductionPage"), QStringLiteral("ReadyForInstallationPage"),
                   QStringLiteral("PerformInstallationPage"), QStringLiteral("FinishedPage")},
                  {{QStringLiteral("ReadyForInstallationPage"), QStringLiteral("alt+u")}});
        if (QTest::currentTestFailed()) {
            return;
        }
        QVERIFY(!QFileInfo::exists(target));

        // A failure: a component whose archive does not match its checksum.
        EndToEndFixture::Package broken;
        broken.name = QStringLiteral("Broken");
        broken.version = QStringLiteral("1.0");
        broken.files = {{QStringLiteral("share/broken.txt"), "Broken\n"}};
        broken.isDefault = true;
        broken.checksum = "0000000000000000000000000000000000000000";
        QVERIFY2(m_fixture.publish(broken, &error), qPrintable(error));
        const QString failed = m_fixture.path(QStringLiteral("failed"));
        walkPages(m_display, installer, {QStringLiteral("TargetDir=") + failed}, script, &shot, installerPages, {}, 1,
                  false);
        if (QTest::currentTestFailed()) {
            return;
        }
        QVERIFY(!QFileInfo::exists(failed + QStringLiteral("/share/broken.txt")));
        QVERIFY2(m_fixture.unpublish(broken.name, &error), qPrintable(error));

        // Twice the scale, and a desktop of 192 dpi: the same pages, larger.
        for (const QString &variant : {QStringLiteral("scale"), QStringLiteral("dpi")}) {
            XDisplay display;
            const bool scaled = variant == QLatin1String("scale");
            QVERIFY2(display.start(&error, QSize(2560, 2048), scaled ? 96 : 192), qPrintable(error));
            const QString large = m_fixture.path(QStringLiteral("target-") + variant);
            walkPages(display, installer, {QStringLiteral("TargetDir=") + large}, script, &shot, installerPages, {},
                      scaled ? 2 : 1);
            if (QTest::currentTestFailed()) {
                return;
            }
            // Twice the fonts, twice the window: the texts keep their room.
            const QSize usual = m_firstPageSizes.first();
            const QSize now = m_firstPageSizes.last();
            QVERIFY2(now.width() >= 2 * usual.width() * 9 / 10 && now.height() >= 2 * usual.height() * 9 / 10,
                     qPrintable(QStringLiteral("%1x%2 against %3x%4")
                                    .arg(now.width())
                                    .arg(now.height())
                                    .arg(usual.width())
                                    .arg(usual.height())));

            // The package manager's columns, larger too.
            walkPages(display, EndToEndFixture::toolExecutable(large),
                      {QStringLiteral("--manage-packages"), QStringLiteral("Deselect=Core")}, script, &shot,
                      maintenancePages, {}, scaled ? 2 : 1);
            if (QTest::currentTestFailed()) {
                return;
            }
            QVERIFY(!QFile::exists(large + QStringLiteral("/share/readme.txt")));
        }
    }

private:
    // The repository's component, with an executable and a licence.
    static EndToEndFixture::Package core(const QString &version, const QByteArray &readme)
    {
        EndToEndFixture::Package package;
        package.name = QStringLiteral("Core");
        package.version = version;
        package.files = {{QStringLiteral("bin/core"), "#!/bin/sh\necho core " + version.toUtf8() + "\n"},
                         {QStringLiteral("share/readme.txt"), readme}};
        package.executables = QStringList{QStringLiteral("bin/core")};
        package.license = "Use it kindly.\n";
        package.isDefault = true;
        return package;
    }

    // Runs program under display and photographs each page it reports,
    // which must be pages in this order, leaving each with Return or the key
    // keys names for it; shot numbers the pictures on from an earlier run.
    // scale is Qt's scale factor for the program; a run that must fail ends
    // with an exit code other than 0.
    void walkPages(const XDisplay &display, const QString &program, QStringList arguments, const QString &script,
                   int *shot, const QStringList &pages, const QHash<QString, QString> &keys = {}, int scale = 1,
                   bool succeeds = true)
    {
        const QString markers = m_fixture.path(QStringLiteral("markers-%1").arg(*shot));
        QVERIFY(QDir().mkpath(markers));
        const QString log = markers + QStringLiteral(".log");
        arguments << QStringLiteral("Markers=") + markers;

        QProcess process;
        m_fixture.prepare(&process, program, arguments, script);
        QProcessEnvironment environment = display.environment(process.processEnvironment());
        if (scale != 1) {
            environment.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::number(scale));
        }
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.setStandardOutputFile(log);
        process.start();
        QVERIFY2(process.waitForStarted(30000), qPrintable(process.errorString()));
        const auto output = [&log] { return QString::fromLocal8Bit(ToolFixture::readFile(log)); };

        QStringList seen;
        for (const QString &page : pages) {
            const auto reported = [&] {
                return QDir(markers).entryList(QDir::Files, QDir::Name).size() > seen.size()
                    || process.state() == QProcess::NotRunning;
            };
            QTRY_VERIFY2_WITH_TIMEOUT(reported(), qPrintable(QStringLiteral("no page after %1; output:\n%2")
                                                                 .arg(seen.join(QLatin1Char(' ')), output())),
                                      60000);
            const QStringList now = QDir(markers).entryList(QDir::Files, QDir::Name);
            QVERIFY2(now.size() > seen.size(), qPrintable(QStringLiteral("the run ended after %1; output:\n%2")
                                                              .arg(seen.join(QLatin1Char(' ')), output())));
            const QString marker = now.at(seen.size());
            seen << marker;
            QCOMPARE(marker.section(QLatin1Char('-'), 1), page);

            // Only the wizard is up: a message box would be a second window.
            QStringList windows;
            QTRY_VERIFY2_WITH_TIMEOUT((windows = display.visibleWindows(process.processId())).size() == 1,
                                      qPrintable(QStringLiteral("%1 windows on %2; output:\n%3")
                                                     .arg(windows.size())
                                                     .arg(page, output())),
                                      30000);
            QString error;
            const QImage picture = display.settledCapture(windows.first(), &error);
            QVERIFY2(!picture.isNull(), qPrintable(error));
            QCOMPARE(picture.size(), display.windowSize(windows.first()));
            QVERIFY2(!XDisplay::isBlank(picture), qPrintable(page));
            QVERIFY2(picture.width() > 200 && picture.height() > 200, qPrintable(page));
            if (seen.size() == 1) {
                m_firstPageSizes.append(picture.size());
            }
            ++*shot;
            const QString file =
                QStringLiteral("%1/%2-%3.png").arg(m_shots).arg(*shot, 2, 10, QLatin1Char('0')).arg(page);
            QVERIFY2(picture.save(file, "PNG"), qPrintable(file));
            QVERIFY2(display.sendKey(windows.first(), keys.value(page, QStringLiteral("Return")), &error),
                     qPrintable(error));
        }
        QTRY_VERIFY2_WITH_TIMEOUT(process.state() == QProcess::NotRunning, qPrintable(QStringLiteral("the wizard stayed open; output:\n")
                                                                     + output()),
                                  60000);
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QVERIFY2((process.exitCode() == 0) == succeeds, qPrintable(output()));
        QCOMPARE(QDir(markers).entryList(QDir::Files, QDir::Name), seen);
    }

    XDisplay m_display;
    EndToEndFixture m_fixture;
    EndToEndFixture::Package m_extra;
    QString m_shots;
    // The size of the first page of each walk, in walking order.
    QList<QSize> m_firstPageSizes;
};

QTEST_GUILESS_MAIN(tst_Screenshots)
#include "tst_screenshots.moc"
