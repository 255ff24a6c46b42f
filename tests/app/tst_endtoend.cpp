// The product as its users meet it: the real executable installs from an http
// repository under a control script, its maintenance tool updates, adds and
// removes components and uninstalls, and the update check reports what the
// repository offers. Each step starts from where the one before left the
// installation, so the functions run in their order.

#include "endtoendfixture.h"

#include <QDomDocument>
#include <QTcpServer>
#include <QtTest>

#include <algorithm>

namespace {

using Package = EndToEndFixture::Package;

// The version goes into the contents of both files, so a later read tells which version is on
// disk: app("2.0") gives a bin/sample that echoes "sample 2.0" and an about.txt of "Sample 2.0".
// Changing these texts also changes the sizes that checkUpdatesFindsTwo() expects.
Package app(const QString &version)
{
    Package package;
    package.name = QStringLiteral("sample.app");
    package.version = version;
    package.isDefault = true;
    package.files = {{QStringLiteral("bin/sample"), "#!/bin/sh\necho sample " + version.toUtf8() + "\n"},
                     {QStringLiteral("share/sample/about.txt"), "Sample " + version.toUtf8() + "\n"}};
    package.executables = QStringList{QStringLiteral("bin/sample")};
    package.license = "Use it kindly.\n";
    return package;
}

// The dependency points from the docs to the app, so managesPackages() can remove the docs and
// keep the app. The file lists of the two versions differ on purpose: 1.0 has the guide and the
// notes, 2.0 the guide alone.
Package docs(const QString &version)
{
    Package package;
    package.name = QStringLiteral("sample.docs");
    package.version = version;
    package.isDefault = true;
    package.dependencies = QStringLiteral("sample.app");
    package.files = {{QStringLiteral("share/doc/sample/guide.txt"), "Guide " + version.toUtf8() + "\n"}};
    // Only the first version has release notes: the update must remove them.
    if (version == QLatin1String("1.0")) {
        package.files.append({QStringLiteral("share/doc/sample/notes-1.0.txt"), "What is new in 1.0\n"});
    }
    return package;
}

// isDefault is left unset here, unlike in app() and docs(), so an installation with the default
// choices leaves this package out until managesPackages() selects it.
Package extras()
{
    Package package;
    package.name = QStringLiteral("sample.extras");
    package.version = QStringLiteral("1.0");
    package.files = {{QStringLiteral("share/sample/extras/theme.txt"), "dark\n"}};
    return package;
}

} // namespace

// QtTest runs the private slots in the order of their declaration. Those from installs() to
// uninstalls() share the one installation in m_target and must keep their order. The ones after
// that each install, or try to, into a folder of their own, and need only the fixture and the
// installer from initTestCase(). The helpers in the plain private section are not run as tests.
class tst_EndToEnd : public QObject
{
    Q_OBJECT

private:
    // Holds the repository and the scratch folder for the whole class, so a package published in
    // one test is still offered in the next unless it is unpublished.
    EndToEndFixture m_fixture;
    // Built once in initTestCase() and run again by the later tests, each with its own TargetDir
    // argument.
    QString m_installer;
    // The folder the installation goes into, and its state before.
    QString m_place;
    // Lies inside m_place and is not created by the tests: the installer has to make it, and the
    // removal has to take it away again.
    QString m_target;
    // What EndToEndFixture::snapshot() gives for m_place. installs() checks that these entries are
    // still there among the new ones, uninstalls() that nothing else is left.
    QMap<QString, QByteArray> m_before;

    // The tool sits inside an application bundle below the target, so this path is valid only once
    // initTestCase() has set m_target and installs() has run.
    QString tool() const { return m_target + QStringLiteral("/Tool.app/Contents/MacOS/Tool"); }

    // The name is relative to the target, with no leading slash.
    QByteArray read(const QString &name) const { return ToolFixture::readFile(m_target + QLatin1Char('/') + name); }

    // The maintenance tool's update check; the updates it printed as
    // name -> "version, size" when it exits with 0.
    EndToEndFixture::Outcome checkUpdates(QMap<QString, QString> *updates)
    {
        // The outcome is returned on each path, so the caller can check the exit code and show the
        // report. The map is filled only when the run exits with 0 and prints a well-formed
        // document with the root element "updates". Otherwise it stays as the caller passed it,
        // and a comparison with the expected updates then fails.
        const EndToEndFixture::Outcome outcome = m_fixture.run(tool(), {QStringLiteral("--checkupdates")});
        if (outcome.exitCode != 0) {
            return outcome;
        }
        QDomDocument document;
        if (!document.setContent(outcome.out)) {
            return outcome;
        }
        const QDomElement root = document.documentElement();
        if (root.tagName() != QLatin1String("updates")) {
            return outcome;
        }
        for (QDomElement update = root.firstChildElement(); !update.isNull(); update = update.nextSiblingElement()) {
            // Child elements with other names are skipped. An update of sample.docs to 2.0 with a
            // size of 10 becomes "sample.docs" -> "2.0, 10"; a second element of the same name
            // would replace the first, as QMap::insert does.
            if (update.tagName() == QLatin1String("update")) {
                updates->insert(update.attribute(QStringLiteral("name")),
                                update.attribute(QStringLiteral("version")) + QStringLiteral(", ") +
                                    update.attribute(QStringLiteral("size")));
            }
        }
        return outcome;
    }

    // A failing QVERIFY2 returns from this helper only, not from the test that called it. A caller
    // with more to do must therefore look at QTest::currentTestFailed() afterwards, as
    // checkUpdatesFindsTwo() does.
    void verifyNoUpdates()
    {
        QMap<QString, QString> updates;
        const EndToEndFixture::Outcome outcome = checkUpdates(&updates);
        QVERIFY2(outcome.exitCode == 1, outcome.report().constData());
        // With no updates the message goes to standard error and standard output stays empty, so a
        // program that reads the XML from there gets nothing to parse.
        QVERIFY2(outcome.out.isEmpty(), outcome.report().constData());
        QVERIFY2(outcome.err.contains("There are currently no updates available."), outcome.report().constData());
    }

private slots:
    void initTestCase()
    {
        QString error;
        // The fixture has to be started before anything is published or built with it.
        QVERIFY2(m_fixture.start(&error), qPrintable(error));
        // The same list is published and built into the installer. sample.extras is in both,
        // though the installer's default choice does not take it.
        const QList<Package> packages{app(QStringLiteral("1.0")), docs(QStringLiteral("1.0")), extras()};
        for (const Package &package : packages) {
            QVERIFY2(m_fixture.publish(package, &error), qPrintable(error));
        }
        // The installer carries the packages; its maintenance tool finds them,
        // and the later versions, in the repository.
        m_installer = m_fixture.makeInstaller(QStringLiteral("installer"), m_fixture.config(), packages, &error);
        QVERIFY2(!m_installer.isEmpty(), qPrintable(error));

        // The installation goes into a new folder beside files of the user's,
        // whose modes must survive the whole life of the installation.
        m_place = m_fixture.path(QStringLiteral("place"));
        m_target = m_place + QStringLiteral("/Sample");
        QVERIFY(ToolFixture::writeFile(m_place + QStringLiteral("/mine.txt"), "not the installer's\n"));
        // The content is written first, since the file is read-only afterwards. Mode 0440 here and
        // 0700 for the private folder below differ from what new files and folders usually get, so
        // a run that resets modes in the parent folder shows up in the comparison.
        QVERIFY(QFile::setPermissions(m_place + QStringLiteral("/mine.txt"), QFile::ReadOwner | QFile::ReadGroup));
        QVERIFY(QDir().mkpath(m_place + QStringLiteral("/private")));
        QVERIFY(QFile::setPermissions(m_place + QStringLiteral("/private"),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // Taken after the modes are set and before the first run of the installer. Any later and
        // it would hold changes that uninstalls() is meant to find.
        m_before = EndToEndFixture::snapshot(m_place);
    }

    // The installer takes the default components and accepts the licence.
    void installs()
    {
        // An empty list of page entries leaves each page to the standard answers of
        // controlScript(), which is enough to get through to the end.
        const QString script = m_fixture.script(QStringLiteral("install.qs"), EndToEndFixture::controlScript({}));
        const EndToEndFixture::Outcome outcome =
            m_fixture.run(m_installer, {QStringLiteral("TargetDir=") + m_target}, script);
        QVERIFY2(outcome.exitCode == 0, outcome.report().constData());

        QCOMPARE(read(QStringLiteral("bin/sample")), QByteArray("#!/bin/sh\necho sample 1.0\n"));
        QVERIFY(QFileInfo(m_target + QStringLiteral("/bin/sample")).isExecutable());
        QCOMPARE(read(QStringLiteral("share/sample/about.txt")), QByteArray("Sample 1.0\n"));
        QCOMPARE(read(QStringLiteral("share/doc/sample/notes-1.0.txt")), QByteArray("What is new in 1.0\n"));
        // The extras were in the installer but not chosen, so not even their folder may exist.
        QVERIFY(!QFile::exists(m_target + QStringLiteral("/share/sample/extras")));
        const QMap<QString, QString> expected{{QStringLiteral("sample.app"), QStringLiteral("1.0")},
                                              {QStringLiteral("sample.docs"), QStringLiteral("1.0")}};
        QCOMPARE(EndToEndFixture::recorded(m_target), expected);
        QVERIFY(QFileInfo(tool()).isExecutable());
        // A missing file has size 0 in QFileInfo, so this checks both that the data file exists
        // and that it holds something. The tool itself is byte for byte the plain executable, as
        // the next check shows, so the data of the installation cannot be inside it.
        QVERIFY(QFileInfo(m_target + QStringLiteral("/Tool.dat")).size() > 0);
        // The tool is the product's own executable.
        QCOMPARE(ToolFixture::readFile(tool()), ToolFixture::readFile(QStringLiteral(VANTLE_EXECUTABLE)));
        // The user's files beside the target are untouched.
        const QMap<QString, QByteArray> now = EndToEndFixture::snapshot(m_place);
        // The loop goes over the old entries only, because the new snapshot also holds the Sample
        // folder and would not equal m_before as a whole. An entry that is gone reads as an empty
        // QByteArray.
        for (auto it = m_before.cbegin(); it != m_before.cend(); ++it) {
            QCOMPARE(now.value(it.key()), it.value());
        }
    }

    // Nothing newer is published yet; then two newer versions are.
    void checkUpdatesFindsTwo()
    {
        // QtTest goes on with the next function after one has failed. This check stops the test at
        // once when the installation it builds on is not there, and the later steps begin the same
        // way.
        QVERIFY(QFile::exists(tool()));
        // Must come before the newer versions are published below: at this point the repository
        // and the installation both hold 1.0.
        verifyNoUpdates();
        // Without this the test would go on after a failure inside the helper and publish the new
        // versions all the same.
        if (QTest::currentTestFailed()) {
            return;
        }

        QString error;
        QVERIFY2(m_fixture.publish(app(QStringLiteral("2.0")), &error), qPrintable(error));
        QVERIFY2(m_fixture.publish(docs(QStringLiteral("2.0")), &error), qPrintable(error));
        QMap<QString, QString> updates;
        const EndToEndFixture::Outcome outcome = checkUpdates(&updates);
        QVERIFY2(outcome.exitCode == 0, outcome.report().constData());
        // The sizes are the packages' uncompressed sizes: the bytes of their
        // files.
        const QMap<QString, QString> expected{{QStringLiteral("sample.app"), QStringLiteral("2.0, 37")},
                                              {QStringLiteral("sample.docs"), QStringLiteral("2.0, 10")}};
        // Comparing the whole map also shows that nothing else is offered, such as the extras,
        // which are in the repository but not installed.
        QCOMPARE(updates, expected);
        // Nothing was installed by looking.
        QCOMPARE(read(QStringLiteral("share/sample/about.txt")), QByteArray("Sample 1.0\n"));
    }

    // The tool as updater takes both updates it is offered.
    void updates()
    {
        QVERIFY(QFile::exists(tool()));
        const QString script = m_fixture.script(QStringLiteral("update.qs"), EndToEndFixture::controlScript({}));
        const EndToEndFixture::Outcome outcome = m_fixture.run(tool(), {QStringLiteral("--updater")}, script);
        QVERIFY2(outcome.exitCode == 0, outcome.report().constData());

        // New content alone is not enough: the update replaces the file, so the next line checks
        // that the executable bit is set on the new one as well.
        QCOMPARE(read(QStringLiteral("bin/sample")), QByteArray("#!/bin/sh\necho sample 2.0\n"));
        QVERIFY(QFileInfo(m_target + QStringLiteral("/bin/sample")).isExecutable());
        QCOMPARE(read(QStringLiteral("share/doc/sample/guide.txt")), QByteArray("Guide 2.0\n"));
        // The notes are in docs 1.0 but not in 2.0. They can only be gone if the update removed
        // the old version's files and did not just copy the new ones over them.
        QVERIFY(!QFile::exists(m_target + QStringLiteral("/share/doc/sample/notes-1.0.txt")));
        const QMap<QString, QString> expected{{QStringLiteral("sample.app"), QStringLiteral("2.0")},
                                              {QStringLiteral("sample.docs"), QStringLiteral("2.0")}};
        QCOMPARE(EndToEndFixture::recorded(m_target), expected);
        QVERIFY(QFileInfo(tool()).isExecutable());

        // The installation is now at 2.0, like the repository, so the check has nothing to offer
        // again. As the last statement it needs no look at currentTestFailed().
        verifyNoUpdates();
    }

    // The tool as package manager adds the extras and removes the docs.
    void managesPackages()
    {
        QVERIFY(QFile::exists(tool()));
        // The entry for the selection page has to click Next itself after changing the choice. One
        // run both adds and removes, so the two kinds of work are tested together.
        const QString script = m_fixture.script(
            QStringLiteral("manage.qs"),
            EndToEndFixture::controlScript(
                {{QStringLiteral("ComponentSelectionPage"),
                  "var page = gui.currentPageWidget();\n"
                  "    page.selectComponent(\"sample.extras\");\n"
                  "    page.deselectComponent(\"sample.docs\");\n"
                  "    gui.clickButton(buttons.NextButton);"}}));
        const EndToEndFixture::Outcome outcome =
            m_fixture.run(tool(), {QStringLiteral("--manage-packages")}, script);
        QVERIFY2(outcome.exitCode == 0, outcome.report().constData());

        QCOMPARE(read(QStringLiteral("share/sample/extras/theme.txt")), QByteArray("dark\n"));
        QVERIFY(!QFile::exists(m_target + QStringLiteral("/share/doc/sample/guide.txt")));
        // The app was not touched in the selection, so it must still be the 2.0 that updates() put
        // there: the run may neither remove it with the docs nor bring back the 1.0 that the
        // installer carries.
        QCOMPARE(read(QStringLiteral("bin/sample")), QByteArray("#!/bin/sh\necho sample 2.0\n"));
        const QMap<QString, QString> expected{{QStringLiteral("sample.app"), QStringLiteral("2.0")},
                                              {QStringLiteral("sample.extras"), QStringLiteral("1.0")}};
        QCOMPARE(EndToEndFixture::recorded(m_target), expected);
        QVERIFY(QFileInfo(tool()).isExecutable());
    }

    // The tool removes everything; the folder is as it was before the
    // installation, modes included.
    void uninstalls()
    {
        QVERIFY(QFile::exists(tool()));
        const QString script =
            m_fixture.script(QStringLiteral("uninstall.qs"), EndToEndFixture::uninstallationScript());
        const EndToEndFixture::Outcome outcome = m_fixture.run(tool(), {}, script);
        QVERIFY2(outcome.exitCode == 0, outcome.report().constData());
        // Equality in both directions: a file left behind fails it just as a lost one does, and so
        // does the Sample folder itself, which was not there before.
        QCOMPARE(EndToEndFixture::snapshot(m_place), m_before);
        // Everything went: no line may say that a folder stays or was not undone.
        for (const QByteArray &line : (outcome.out + '\n' + outcome.err).split('\n')) {
            QVERIFY2(!line.contains("Cannot remove directory") && !line.contains("Directory not empty") &&
                         !line.contains("Could not undo"),
                     outcome.report().constData());
        }
    }

    // Cancelled on the target page: nothing is installed and the exit code
    // says so.
    void cancelledInstallationExitsWithThree()
    {
        const QString target = m_fixture.path(QStringLiteral("cancelled"));
        // Cancelling raises a question, so the script needs two parts: the click on the page and,
        // in the second argument, the answer Yes to the box named cancelInstallation.
        const QString script = m_fixture.script(
            QStringLiteral("cancel.qs"),
            EndToEndFixture::controlScript({{QStringLiteral("TargetDirectoryPage"),
                                             "gui.clickButton(buttons.CancelButton);"}},
                                           {{QStringLiteral("cancelInstallation"), QStringLiteral("Yes")}}));
        const EndToEndFixture::Outcome outcome =
            m_fixture.run(m_installer, {QStringLiteral("TargetDir=") + target}, script);
        QVERIFY2(outcome.exitCode == 3, outcome.report().constData());
        // Shows that the run ended by way of the question, and not for some other reason that also
        // leaves no target folder.
        QVERIFY2(outcome.out.contains("message box cancelInstallation:"), outcome.report().constData());
        QVERIFY(!QFileInfo::exists(target));
    }

    // An archive whose checksum does not match fails the run; it leaves
    // nothing behind and the exit code says so.
    void failedInstallationExitsWithOne()
    {
        // This package is not among those built into the installer, so the run has to get it from
        // the repository, where its checksum is compared. It is not a default component either, so
        // the script must select it.
        Package broken;
        broken.name = QStringLiteral("sample.broken");
        broken.version = QStringLiteral("1.0");
        broken.files = {{QStringLiteral("broken.txt"), "broken\n"}};
        broken.checksum = QByteArray(40, '0');
        QString error;
        QVERIFY2(m_fixture.publish(broken, &error), qPrintable(error));

        // The parent folder is made before the snapshot and the target is a subfolder of it, so a
        // Sample folder that the failed run left behind shows up as a difference.
        const QString place = m_fixture.path(QStringLiteral("failed"));
        QVERIFY(QDir().mkpath(place));
        const QMap<QString, QByteArray> before = EndToEndFixture::snapshot(place);
        const QString script = m_fixture.script(
            QStringLiteral("fail.qs"),
            EndToEndFixture::controlScript({{QStringLiteral("ComponentSelectionPage"),
                                             "gui.currentPageWidget().selectComponent(\"sample.broken\");\n"
                                             "    gui.clickButton(buttons.NextButton);"}}));
        const EndToEndFixture::Outcome outcome =
            m_fixture.run(m_installer, {QStringLiteral("TargetDir=") + place + QStringLiteral("/Sample")}, script);
        QVERIFY2(outcome.exitCode == 1, outcome.report().constData());
        // One box, naming the file once; no box that calls it temporary.
        const QByteArray box = "message box installationError: 'Error', The downloaded file ";
        // The position is -1 when there is no such box; the line cut out below then means nothing,
        // which is why at >= 0 is tested first. Otherwise the line runs from the start of the
        // box's text to the next line end.
        const int at = outcome.out.indexOf(box);
        const QByteArray line = outcome.out.mid(at, outcome.out.indexOf('\n', at) - at);
        QVERIFY2(at >= 0 && line.count("sample.broken/1.0data.7z") == 1 &&
                     line.endsWith("/sample.broken/1.0data.7z does not match the repository's checksum.") &&
                     outcome.out.count("message box") == 1,
                 outcome.report().constData());
        QCOMPARE(EndToEndFixture::snapshot(place), before);
    }

    // The two flags decide what is expected. Only a new folder that the stray file keeps in place
    // has a log, and the last page names it. In the other two rows no log is named and none
    // exists.
    void failedInstallationNamesTheLogItWrites_data()
    {
        QTest::addColumn<bool>("existing");
        QTest::addColumn<bool>("stray");
        // Into a folder it makes, and takes away again.
        QTest::newRow("new folder") << false << false;
        // A step left a file that no undo takes away: the folder stays.
        QTest::newRow("new folder kept") << false << true;
        // A folder that was there stays as it was: no log of the run in it.
        QTest::newRow("existing folder") << true << true;
    }

    // The last page of a failed installation names a log only where the run
    // leaves it, holding the run's lines.
    void failedInstallationNamesTheLogItWrites()
    {
        QFETCH(bool, existing);
        QFETCH(bool, stray);
        Package broken;
        broken.name = QStringLiteral("sample.broken");
        broken.version = QStringLiteral("1.0");
        broken.files = {{QStringLiteral("broken.txt"), "broken\n"}};
        // The order of the steps matters: the stray file is written before /bin/false fails the
        // installation, or it would not exist when the undo starts. The path in the shell command
        // is in single quotes because the folder is named after the row's tag, which contains
        // spaces.
        broken.script = "function Component()\n{\n}\n"
                        "Component.prototype.createOperations = function()\n{\n"
                        "    component.createOperations();\n"
                        + QByteArray(stray ? "    component.addOperation(\"Execute\", \"/bin/sh\", \"-c\", "
                                             "\"echo stray > '@TargetDir@/stray.txt'\");\n"
                                           : "")
                        + "    component.addOperation(\"Execute\", \"/bin/false\");\n"
                          "}\n";
        QString error;
        QVERIFY2(m_fixture.publish(broken, &error), qPrintable(error));
        // A failing check returns from the function early, so the package is withdrawn by a guard.
        // Otherwise the broken package would stay in the repository for the tests that follow.
        const auto unpublish = qScopeGuard([this] {
            QString ignored;
            m_fixture.unpublish(QStringLiteral("sample.broken"), &ignored);
        });
        // The tag gives each row a folder of its own, so what "new folder kept" leaves behind
        // cannot make the target of "existing folder" look different.
        const QString place = m_fixture.path(QStringLiteral("failing-log-%1").arg(QTest::currentDataTag()));
        const QString target = place + QStringLiteral("/Sample");
        // For an existing target mkpath() makes the parent along with it; for a new one only the
        // parent is made and the installer has to create the rest.
        QVERIFY(QDir().mkpath(existing ? target : place));
        const QString script = m_fixture.script(QStringLiteral("failing-log.qs"),
            EndToEndFixture::controlScript({{QStringLiteral("ComponentSelectionPage"),
                                                "gui.currentPageWidget().selectComponent(\"sample.broken\");\n"
                                                "    gui.clickButton(buttons.NextButton);"},
                {QStringLiteral("FinishedPage"), EndToEndFixture::reportNamedLog()}}));
        const EndToEndFixture::Outcome outcome =
            m_fixture.run(m_installer, {QStringLiteral("TargetDir=") + target}, script);
        QVERIFY2(outcome.exitCode == 1, outcome.report().constData());
        bool shown = false;
        const QString named = EndToEndFixture::namedLog(outcome, &shown);
        // Checked before the name: the other branch expects an empty name, which must come from a
        // page that was shown and named no log, not from a page that was never reached.
        QVERIFY2(shown, outcome.report().constData());
        const QString log = target + QStringLiteral("/InstallationLog.txt");
        if (stray && !existing) {
            QCOMPARE(named, log);
            // The named file must also hold this run: the block has to contain both the failing
            // command and the start of the undo.
            const QByteArray block = EndToEndFixture::lastLogBlock(log);
            QVERIFY2(block.contains("/bin/false") && block.contains("ROLLING BACK"), block.constData());
            QCOMPARE(ToolFixture::readFile(target + QStringLiteral("/stray.txt")), QByteArray("stray\n"));
        } else {
            QCOMPARE(named, QString());
            QVERIFY(!QFileInfo::exists(log));
            // A folder the run made is gone with its contents, while one that was there before is
            // still there.
            QCOMPARE(QFileInfo::exists(target), existing);
        }
    }

    // A run driven by a control script whose repository cannot be read ends
    // by itself with 1 and the reason on standard error: nobody is there to
    // read the first page's error and quit.
    void scriptedRunEndsWhenMetadataCannotBeFetched_data()
    {
        // The fault picks the kind of server and address in the test below. The reason may list
        // several texts separated by "|", of which one is enough: "SSL|certificate" accepts either
        // word, as the wording depends on the TLS library.
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QByteArray>("reason");
        QTest::newRow("unreachable") << QStringLiteral("unreachable") << QByteArray("Connection refused");
        QTest::newRow("authentication required") << QStringLiteral("401") << QByteArray("Authentication");
        QTest::newRow("wrong password") << QStringLiteral("password") << QByteArray("Authentication");
        QTest::newRow("untrusted certificate") << QStringLiteral("certificate") << QByteArray("SSL|certificate");
    }

    void scriptedRunEndsWhenMetadataCannotBeFetched()
    {
        QFETCH(QString, fault);
        QFETCH(QByteArray, reason);
        QTemporaryDir served;
        QVERIFY(served.isValid());
        QVERIFY(QDir().mkpath(served.filePath(QStringLiteral("repo"))));
        QVERIFY(QFile::copy(m_fixture.path(QStringLiteral("served/repo/Updates.xml")),
                            served.filePath(QStringLiteral("repo/Updates.xml"))));
        // Declared outside the branches so that it lives until the installer has finished, and
        // after the served folder so that it is destroyed before that folder is deleted.
        TestServer server;
        QString error;
        QString url;
        if (fault == QLatin1String("unreachable")) {
            // Listening without a port number lets the system pick a free one. The address is put
            // together while the socket is open, since serverPort() gives 0 once it is closed. The
            // socket closes at the end of this block, so the port refuses the installer's
            // connection.
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost));
            url = QStringLiteral("http://127.0.0.1:%1/tree/repo").arg(closed.serverPort());
        } else if (fault == QLatin1String("certificate")) {
            // The certificate and key are written into the served folder first, because the server
            // is given their paths when it starts. The installer is not told to accept this
            // certificate.
            QVERIFY2(TestServer::makeCertificate(served.path(), &error), qPrintable(error));
            QVERIFY2(server.start(QStringLiteral("../network/testserver.py"),
                                  {QStringLiteral("--root"), served.path(), QStringLiteral("--cert"),
                                   served.filePath(QStringLiteral("cert.pem")), QStringLiteral("--key"),
                                   served.filePath(QStringLiteral("key.pem"))},
                                  &error),
                     qPrintable(error));
            url = QStringLiteral("https://127.0.0.1:%1/tree/repo").arg(server.port());
        } else {
            QVERIFY2(server.start(QStringLiteral("../network/testserver.py"),
                                  {QStringLiteral("--root"), served.path(), QStringLiteral("--user"),
                                   QStringLiteral("user"), QStringLiteral("--password"), QStringLiteral("secret")},
                                  &error),
                     qPrintable(error));
            // Both remaining rows use the same password-protected server. The "401" row sends no
            // name or password, the "password" row puts a wrong password into the address, and
            // both must end with the same reason.
            url = QStringLiteral("http://") +
                (fault == QLatin1String("password") ? QStringLiteral("user:wrong@") : QString()) +
                QStringLiteral("127.0.0.1:%1/authtree/repo").arg(server.port());
        }

        const QString target = m_fixture.path(QStringLiteral("unfetched-") + fault);
        const QString script = m_fixture.script(QStringLiteral("unfetched.qs"), EndToEndFixture::controlScript({}));
        const EndToEndFixture::Outcome outcome =
            m_fixture.run(m_installer,
                          {QStringLiteral("TargetDir=") + target, QStringLiteral("--setTempRepository"), url},
                          script, 60000);
        QVERIFY2(outcome.exitCode == 1, outcome.report().constData());
        // A reason without a "|" gives a list of one, so the rows with a single text need no case
        // of their own.
        const QList<QByteArray> reasons = reason.split('|');
        QVERIFY2(std::any_of(reasons.cbegin(), reasons.cend(),
                             [&outcome](const QByteArray &text) { return outcome.err.contains(text); }),
                 outcome.report().constData());
        QVERIFY(!QFileInfo::exists(target));
    }

    // A maintenance tool driven by a control script that finds its record
    // and its data apart answers the box itself and ends with 1.
    void scriptedRunEndsOnCorruptInstallation()
    {
        // The shared installation was removed by uninstalls(), so this test makes one of its own
        // and spells out the tool's path, as tool() looks in m_target.
        const QString target = m_fixture.path(QStringLiteral("corrupt/Sample"));
        const QString install = m_fixture.script(QStringLiteral("install.qs"), EndToEndFixture::controlScript({}));
        EndToEndFixture::Outcome outcome =
            m_fixture.run(m_installer, {QStringLiteral("TargetDir=") + target}, install);
        QVERIFY2(outcome.exitCode == 0, outcome.report().constData());
        XoUpdater::PackagesInfo record;
        record.setFileName(target + QStringLiteral("/components.xml"));
        // Makes sure that the record was read before it is changed. Writing it back empty but for
        // the new entry would be a different fault from the one tested here.
        QVERIFY(record.packageInfoCount() > 0);
        // Adds the component to the record alone: no file is installed and the tool's data is not
        // changed. The record then names a component that the tool's data knows nothing of.
        record.installPackage(QStringLiteral("sample.ghost"), QStringLiteral("1.0"), QString(), QString(), {});
        QVERIFY(record.writeToDisk());

        const QString script = m_fixture.script(QStringLiteral("corrupt.qs"), EndToEndFixture::controlScript({}));
        outcome = m_fixture.run(target + QStringLiteral("/Tool.app/Contents/MacOS/Tool"), {}, script, 60000);
        QVERIFY2(outcome.exitCode == 1, outcome.report().constData());
        // The box must appear on standard output as answered by the script, and the reason on
        // standard error, so that a run with nobody watching still says why it ended.
        QVERIFY2(outcome.out.contains("message box Corrupt_Installation_Error"), outcome.report().constData());
        QVERIFY2(outcome.err.contains("corrupted"), outcome.report().constData());
    }
};

// The test process shows no windows itself, so an application object without a GUI is enough; the
// installer and the tool run as separate processes. The moc file is included below because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_EndToEnd)
#include "tst_endtoend.moc"
