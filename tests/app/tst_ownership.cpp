// What the runs may touch, tried as users go about it with the real
// executable, installers made by the maker and control scripts: a renamed
// installation's tool beside a new one, components whose names hold "-",
// and folders where users keep their own work.

#include "../server/testsupport.h"
#include "endtoendfixture.h"

#include <QtTest>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Package = EndToEndFixture::Package;
using Outcome = EndToEndFixture::Outcome;

Package app(const QString &version)
{
    Package package;
    package.name = QStringLiteral("sample.app");
    package.version = version;
    package.isDefault = true;
    package.files = {{QStringLiteral("share/sample/about.txt"), "Sample " + version.toUtf8() + "\n"}};
    return package;
}

Package named(const QString &name, const QString &version, const QString &file)
{
    Package package;
    package.name = name;
    package.version = version;
    package.files = {{file, name.toUtf8() + ' ' + version.toUtf8() + '\n'}};
    return package;
}

// A component that makes a workspace for its users and registers it for
// its removal, wiped or not.
Package workspace(const QString &version, bool wipe)
{
    Package package = named(QStringLiteral("sample.workspace"), version, QStringLiteral("share/workspace.txt"));
    package.isDefault = true;
    package.script = "function Component() {}\n"
                     "Component.prototype.createOperations = function()\n{\n"
                     "    component.createOperations();\n"
                     "    component.addOperation(\"Mkdir\", \"@TargetDir@/workspace\");\n"
                     "    component.registerPathForUninstallation(\"@TargetDir@/workspace\", " +
                     QByteArray(wipe ? "true" : "false") + ");\n}\n";
    return package;
}

} // namespace

class tst_Ownership : public QObject
{
    Q_OBJECT

private:
    EndToEndFixture m_fixture;

    // The installer made in folder from the packages, with the fixture's
    // configuration and extra elements in it.
    QString installer(const QString &folder, const QList<Package> &packages, const QByteArray &extra = QByteArray())
    {
        QByteArray config = m_fixture.config();
        config.replace("</Installer>", extra + "</Installer>");
        QString error;
        const QString made = m_fixture.makeInstaller(folder, config, packages, &error);
        if (made.isEmpty()) {
            qWarning().noquote() << error;
        }
        return made;
    }

    QString controlScript(const QString &name, const QMap<QString, QByteArray> &pages = {},
                          const QList<QPair<QString, QString>> &answers = {})
    {
        return m_fixture.script(name, EndToEndFixture::controlScript(pages, answers));
    }

    // Installs into target, selecting the given components besides the
    // default ones and answering the question about an existing folder.
    Outcome install(const QString &installer, const QString &target, const QStringList &select = {})
    {
        QByteArray selection = "var page = gui.currentPageWidget();\n";
        for (const QString &name : select) {
            selection += "    page.selectComponent(\"" + name.toUtf8() + "\");\n";
        }
        selection += "    gui.clickButton(buttons.NextButton);";
        const QString script =
            controlScript(QStringLiteral("install.qs"), {{QStringLiteral("ComponentSelectionPage"), selection}},
                          {{QStringLiteral("OverwriteTargetDirectory"), QStringLiteral("Yes")}});
        return m_fixture.run(installer, {QStringLiteral("TargetDir=") + target}, script);
    }

    Outcome uninstall(const QString &target)
    {
        const QString script = controlScript(
            QStringLiteral("uninstall.qs"),
            {{QStringLiteral("IntroductionPage"),
              "gui.findChild(gui.currentPageWidget(), \"UninstallerRadioButton\").checked = true;\n"
              "    gui.clickButton(buttons.NextButton);"}});
        return m_fixture.run(EndToEndFixture::toolExecutable(target), {}, script);
    }

    Outcome update(const QString &target)
    {
        return m_fixture.run(EndToEndFixture::toolExecutable(target), {QStringLiteral("--updater")},
                             controlScript(QStringLiteral("update.qs")));
    }

    Outcome manage(const QString &target, const QString &select)
    {
        const QString script = controlScript(
            QStringLiteral("manage.qs"),
            {{QStringLiteral("ComponentSelectionPage"), "gui.currentPageWidget().selectComponent(\"" +
                                                            select.toUtf8() +
                                                            "\");\n    gui.clickButton(buttons.NextButton);"}});
        return m_fixture.run(EndToEndFixture::toolExecutable(target), {QStringLiteral("--manage-packages")}, script);
    }

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_fixture.start(&error), qPrintable(error));
        QVERIFY2(m_fixture.publish(app(QStringLiteral("1.0")), &error), qPrintable(error));
        QVERIFY2(m_fixture.publish(named(QStringLiteral("sample.extras"), QStringLiteral("1.0"),
                                         QStringLiteral("share/extras.txt")),
                                   &error),
                 qPrintable(error));
    }

    // An installation renamed away keeps naming its old folder, where a new
    // installation lives now: the old tool refuses, naming both, and neither
    // installation loses anything.
    void toolOfARenamedInstallationRefuses_data()
    {
        QTest::addColumn<QString>("run");
        QTest::newRow("uninstall") << QStringLiteral("uninstall");
        QTest::newRow("update") << QStringLiteral("update");
        QTest::newRow("package manager") << QStringLiteral("manage");
    }

    void toolOfARenamedInstallationRefuses()
    {
        QFETCH(QString, run);
        const QString place = m_fixture.path(QStringLiteral("renamed/") + QString::fromLatin1(QTest::currentDataTag())
                                                                                .replace(QLatin1Char(' '),
                                                                                         QLatin1Char('-')));
        const QString product = place + QStringLiteral("/Product");
        const QString old = place + QStringLiteral("/Product-old");
        const QString made = installer(QStringLiteral("renamed-installer"), {app(QStringLiteral("1.0"))});
        QVERIFY(!made.isEmpty());

        Outcome outcome = install(made, product);
        QVERIFY2(outcome.exitCode == 0, outcome.report().constData());
        QVERIFY(QDir().rename(product, old));
        outcome = install(made, product);
        QVERIFY2(outcome.exitCode == 0, outcome.report().constData());
        QVERIFY(ToolFixture::writeFile(product + QStringLiteral("/mine.txt"), "the user's\n"));
        const QMap<QString, QByteArray> productBefore = EndToEndFixture::snapshot(product);
        const QMap<QString, QByteArray> oldBefore = EndToEndFixture::snapshot(old);

        if (run == QLatin1String("uninstall")) {
            outcome = uninstall(old);
        } else if (run == QLatin1String("update")) {
            QString error;
            QVERIFY2(m_fixture.publish(app(QStringLiteral("2.0")), &error), qPrintable(error));
            outcome = update(old);
            QVERIFY2(m_fixture.publish(app(QStringLiteral("1.0")), &error), qPrintable(error));
        } else {
            outcome = manage(old, QStringLiteral("sample.extras"));
        }
        QVERIFY2(outcome.exitCode != 0, outcome.report().constData());
        const QString refusal = QStringLiteral("The maintenance tool in %1 does not belong to the installation in %2.")
                                    .arg(old, product);
        QVERIFY2(outcome.both().contains(refusal.toUtf8()), outcome.report().constData());
        // Not even the log of the refused run goes into the other installation.
        QCOMPARE(EndToEndFixture::snapshot(product), productBefore);
        QCOMPARE(EndToEndFixture::snapshot(old), oldBefore);
    }

    // A name with "-" is a name to the runs' bookkeeping: the component
    // downloads and installs, and later runs leave it installed.
    void dashedNamesStayInstalled()
    {
        QString error;
        QVERIFY2(m_fixture.publish(named(QStringLiteral("my-docs"), QStringLiteral("1.0"),
                                         QStringLiteral("share/doc/guide.txt")),
                                   &error),
                 qPrintable(error));
        const QString made = installer(QStringLiteral("dashed-installer"), {app(QStringLiteral("1.0"))});
        QVERIFY(!made.isEmpty());
        const QString target = m_fixture.path(QStringLiteral("dashed/Product"));

        Outcome outcome = install(made, target, {QStringLiteral("my-docs")});
        QVERIFY2(outcome.exitCode == 0, outcome.report().constData());
        const QString guide = target + QStringLiteral("/share/doc/guide.txt");
        QCOMPARE(ToolFixture::readFile(guide), QByteArray("my-docs 1.0\n"));

        QVERIFY2(m_fixture.publish(app(QStringLiteral("2.0")), &error), qPrintable(error));
        outcome = update(target);
        QVERIFY2(m_fixture.publish(app(QStringLiteral("1.0")), &error), qPrintable(error));
        QVERIFY2(outcome.exitCode == 0, outcome.report().constData());
        QCOMPARE(ToolFixture::readFile(target + QStringLiteral("/share/sample/about.txt")), QByteArray("Sample 2.0\n"));
        QVERIFY2(ToolFixture::readFile(guide) == "my-docs 1.0\n", outcome.report().constData());

        outcome = manage(target, QStringLiteral("sample.extras"));
        QVERIFY2(outcome.exitCode == 0, outcome.report().constData());
        QCOMPARE(ToolFixture::readFile(target + QStringLiteral("/share/extras.txt")), QByteArray("sample.extras 1.0\n"));
        QVERIFY2(ToolFixture::readFile(guide) == "my-docs 1.0\n", outcome.report().constData());
        const QMap<QString, QString> expected{{QStringLiteral("sample.app"), QStringLiteral("2.0")},
                                              {QStringLiteral("my-docs"), QStringLiteral("1.0")},
                                              {QStringLiteral("sample.extras"), QStringLiteral("1.0")}};
        QCOMPARE(EndToEndFixture::recorded(target), expected);
    }

    // The user's work in a folder the component registered for its removal
    // outlives every update; the removal of the component takes it, when
    // registered with wipe.
    void registeredFolderOutlivesUpdates_data()
    {
        QTest::addColumn<bool>("wipe");
        QTest::newRow("wiped at removal") << true;
        QTest::newRow("not wiped") << false;
    }

    void registeredFolderOutlivesUpdates()
    {
        QFETCH(bool, wipe);
        const QString tag = wipe ? QStringLiteral("wipe") : QStringLiteral("keep");
        QString error;
        QVERIFY2(m_fixture.publish(workspace(QStringLiteral("1.0"), wipe), &error), qPrintable(error));
        const QString made = installer(QStringLiteral("workspace-installer-") + tag,
                                       {app(QStringLiteral("1.0")), workspace(QStringLiteral("1.0"), wipe)});
        QVERIFY(!made.isEmpty());
        const QString target = m_fixture.path(QStringLiteral("workspace-") + tag + QStringLiteral("/Product"));

        Outcome outcome = install(made, target);
        QVERIFY2(outcome.exitCode == 0, outcome.report().constData());
        const QString project = target + QStringLiteral("/workspace/project.txt");
        QVERIFY(QFileInfo(target + QStringLiteral("/workspace")).isDir());
        QVERIFY(ToolFixture::writeFile(project, "the user's work\n"));

        for (const QString &version : {QStringLiteral("2.0"), QStringLiteral("3.0")}) {
            QVERIFY2(m_fixture.publish(workspace(version, wipe), &error), qPrintable(error));
            outcome = update(target);
            QVERIFY2(outcome.exitCode == 0, outcome.report().constData());
            QCOMPARE(ToolFixture::readFile(target + QStringLiteral("/share/workspace.txt")),
                     "sample.workspace " + version.toUtf8() + '\n');
            QVERIFY2(ToolFixture::readFile(project) == "the user's work\n", outcome.report().constData());
            QVERIFY2(!outcome.out.contains("message box installationErrorWithRetry"), outcome.report().constData());
        }
        QVERIFY2(m_fixture.unpublish(QStringLiteral("sample.workspace"), &error), qPrintable(error));

        if (wipe) {
            outcome = uninstall(target);
            QVERIFY2(outcome.exitCode == 0, outcome.report().constData());
            QVERIFY(!QFileInfo::exists(target + QStringLiteral("/workspace")));
        }
    }

    // Kept at the uninstallation, the target keeps what the user had in a
    // folder the component registers without wipe before it came.
    void usersFilesInARegisteredFolderStay()
    {
        QString error;
        QVERIFY2(m_fixture.publish(workspace(QStringLiteral("1.0"), false), &error), qPrintable(error));
        const QString made =
            installer(QStringLiteral("kept-installer"), {app(QStringLiteral("1.0")), workspace(QStringLiteral("1.0"), false)},
                      "<RemoveTargetDir>false</RemoveTargetDir>");
        QVERIFY(!made.isEmpty());
        const QString target = m_fixture.path(QStringLiteral("kept/Product"));
        QVERIFY(ToolFixture::writeFile(target + QStringLiteral("/workspace/mine.txt"), "before the installation\n"));
        QVERIFY(QDir().mkpath(target + QStringLiteral("/workspace/drafts")));
        const QMap<QString, QByteArray> before = EndToEndFixture::snapshot(target);

        Outcome outcome = install(made, target);
        QVERIFY2(outcome.exitCode == 0, outcome.report().constData());
        outcome = uninstall(target);
        QVERIFY2(outcome.exitCode == 0, outcome.report().constData());
        QVERIFY2(!outcome.out.contains("message box installationErrorWithRetry"), outcome.report().constData());
        // The target holds exactly what the user had there.
        const QMap<QString, QByteArray> after = EndToEndFixture::snapshot(target);
        QVERIFY(before.contains(QStringLiteral("workspace/mine.txt")));
        QVERIFY2(after == before, ToolFixture::differences(before, after).constData());
        QVERIFY(!QFileInfo::exists(target + QStringLiteral("/share/workspace.txt")));
        QVERIFY(!QFileInfo::exists(target + QStringLiteral("/share/sample/about.txt")));
        QVERIFY2(m_fixture.unpublish(QStringLiteral("sample.workspace"), &error), qPrintable(error));
    }

    // A failed installation leaves the place as it found it: a folder that
    // was there keeps all it held, empty folders and hidden files included;
    // the folders the run made go.
    void failedInstallationRestoresThePlace_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("toolBlocked");
        QTest::newRow("existing folder") << QStringLiteral("Product") << false;
        QTest::newRow("new folders") << QStringLiteral("new/deeper/Product") << false;
        // Everything is installed, and the maintenance tool is half written
        // when its data cannot be.
        QTest::newRow("tool cannot be written") << QStringLiteral("Product") << true;
    }

    void failedInstallationRestoresThePlace()
    {
        QFETCH(QString, target);
        QFETCH(bool, toolBlocked);
        Package broken = named(QStringLiteral("sample.broken"), QStringLiteral("1.0"), QStringLiteral("broken.txt"));
        broken.checksum = QByteArray(40, '0');
        QString error;
        QVERIFY2(m_fixture.publish(broken, &error), qPrintable(error));
        const QString made = installer(QStringLiteral("failing-installer"), {app(QStringLiteral("1.0"))});
        QVERIFY(!made.isEmpty());

        const QString place = m_fixture.path(QStringLiteral("failing/") + QString::fromLatin1(QTest::currentDataTag())
                                                                                .replace(QLatin1Char(' '),
                                                                                         QLatin1Char('-')));
        QVERIFY(QDir().mkpath(place));
        if (target == QLatin1String("Product")) {
            QVERIFY(QDir().mkpath(place + QStringLiteral("/Product/empty")));
            QVERIFY(ToolFixture::writeFile(place + QStringLiteral("/Product/finder/.DS_Store"), "view"));
            QVERIFY(ToolFixture::writeFile(place + QStringLiteral("/Product/.git/config"), "[core]\n"));
            QVERIFY(ToolFixture::writeFile(place + QStringLiteral("/Product/components.xml"), "<mine/>\n"));
        }
        // A folder of the user's at every name the tool's new data may pass
        // through.
        for (int i = 0; toolBlocked && i < 100; ++i) {
            QVERIFY(ToolFixture::writeFile(place + QStringLiteral("/Product/Tool.dat.new") +
                                               (i == 0 ? QString() : QStringLiteral(".%1").arg(i)) +
                                               QStringLiteral("/mine.txt"),
                                           "mine\n"));
        }
        const QMap<QString, QByteArray> before = EndToEndFixture::snapshot(place);

        const Outcome outcome = install(made, place + QLatin1Char('/') + target,
            toolBlocked ? QStringList() : QStringList{QStringLiteral("sample.broken")});
        QVERIFY2(m_fixture.unpublish(QStringLiteral("sample.broken"), &error), qPrintable(error));
        QVERIFY2(outcome.exitCode == 1, outcome.report().constData());
        QVERIFY2(outcome.out.contains("message box installationError"), outcome.report().constData());
        // The log of the failed run is left to tell why it failed.
        QMap<QString, QByteArray> after = EndToEndFixture::snapshot(place);
        after.remove(QStringLiteral("Product/InstallationLog.txt"));
        QVERIFY2(after == before, ToolFixture::differences(before, after).constData());
    }

    void loneLockOfOursIsTaken_data()
    {
        QTest::addColumn<bool>("asUser");
        // What the file at the lock's name holds, and its mode.
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("mode");
        // "taken" without a question; "held" by a process, or "no lock":
        // refused, with the reason.
        QTest::addColumn<QString>("outcome");
        const QString taken = QStringLiteral("taken");
        QTest::newRow("root's folder, lock of a run that ended") << false << QByteArray("pid") << 0600 << taken;
        QTest::newRow("root's folder, lock made for every user") << false << QByteArray("pid") << 0644 << taken;
        QTest::newRow("user's folder, lock of a run that ended") << true << QByteArray("pid") << 0600 << taken;
        QTest::newRow("user's folder, lock made for every user") << true << QByteArray("pid") << 0644 << taken;
        QTest::newRow("user's folder, empty lock") << true << QByteArray() << 0644 << taken;
        QTest::newRow("user's folder, lock held by a process") << true << QByteArray("pid") << 0644
                                                               << QStringLiteral("held");
        QTest::newRow("user's folder, a file of the user's at its name")
            << true << QByteArray("my notes\n") << 0600 << QStringLiteral("no lock");
        QTest::newRow("root's folder, a file of root's at its name")
            << false << QByteArray("12 34\n") << 0644 << QStringLiteral("no lock");
    }

    // A folder that holds nothing but the installation's lock file, which a
    // run killed before it had an installation left: the installer takes it
    // (nobody holds it) without asking about a folder that is not empty, also
    // one made readable by all, and installs. A file at that name that is no
    // lock (its text no process id) is somebody's own: the installer cannot
    // lock the installation there, says why, and leaves the file as it was.
    void loneLockOfOursIsTaken()
    {
        QFETCH(bool, asUser);
        QFETCH(QByteArray, content);
        QFETCH(int, mode);
        QFETCH(QString, outcome);
        uid_t uid = ::geteuid();
        gid_t gid = ::getegid();
        if (asUser && (::geteuid() != 0 || !TestSupport::ensureTestUser(&uid, &gid))) {
            QSKIP("Needs root to run as an unprivileged user.");
        }
        const QString made = installer(QStringLiteral("lone-lock-installer"), {app(QStringLiteral("1.0"))});
        QVERIFY(!made.isEmpty());
        const QString place = m_fixture.path(
            QStringLiteral("lone/") + QString::fromLatin1(QTest::currentDataTag())
                                          .replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]+")), QStringLiteral("-")));
        QVERIFY(QDir().mkpath(place));
        QString home = place;
        if (asUser) {
            // The user reaches the installer and the scripts, and owns a
            // folder of its own beside them.
            QVERIFY(::chmod(QFile::encodeName(m_fixture.path(QString())).constData(), 0755) == 0);
            QVERIFY(::chmod(QFile::encodeName(m_fixture.path(QStringLiteral("lone"))).constData(), 0755) == 0);
            home = TestSupport::makeUserFolder(place, uid, gid);
            QVERIFY(!home.isEmpty());
        }
        const QString target = home + QStringLiteral("/Product");
        const QByteArray lock = QFile::encodeName(target + QStringLiteral("/Tool.dat.lock"));
        QVERIFY(::mkdir(QFile::encodeName(target).constData(), 0755) == 0);
        QVERIFY(::chown(QFile::encodeName(target).constData(), uid, gid) == 0);
        if (content == "pid") {
            // The id of a process that is gone.
            QProcess ended;
            ended.start(QStringLiteral("true"), QStringList());
            QVERIFY(ended.waitForFinished(30000));
            content = QByteArray::number(ended.processId());
            content = content == "0" ? QByteArray("4194301") : content;
        }
        const int fd = ::open(lock.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        QVERIFY(fd >= 0);
        const bool written = ::write(fd, content.constData(), size_t(content.size())) == content.size();
        QVERIFY(::fchown(fd, uid, gid) == 0 && ::fchmod(fd, mode_t(mode)) == 0 && ::close(fd) == 0 && written);
        // Another run of the installation holds it meanwhile.
        const int holder = ::open(lock.constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(holder >= 0);
        const auto closed = qScopeGuard([holder] { ::close(holder); });
        if (outcome == QLatin1String("held")) {
            QCOMPARE(::flock(holder, LOCK_EX | LOCK_NB), 0);
        }
        const QMap<QString, QByteArray> before = EndToEndFixture::snapshot(target);

        // No answer to the question: the message box is rejected.
        const QByteArray script = EndToEndFixture::controlScript({});
        const Outcome ran = asUser
            ? m_fixture.runAsUser(uid, gid, made, {QStringLiteral("TargetDir=") + target}, script,
                                  {{QStringLiteral("HOME"), home}, {QStringLiteral("TMPDIR"), home}})
            : m_fixture.run(made, {QStringLiteral("TargetDir=") + target}, m_fixture.script(script));
        if (outcome == QLatin1String("taken")) {
            QVERIFY2(ran.exitCode == 0, ran.report().constData());
            QVERIFY2(!ran.out.contains("OverwriteTargetDirectory"), ran.report().constData());
            QCOMPARE(EndToEndFixture::recorded(target).value(QStringLiteral("sample.app")), QStringLiteral("1.0"));
            QCOMPARE(ToolFixture::readFile(target + QStringLiteral("/share/sample/about.txt")), QByteArray("Sample 1.0\n"));
        } else {
            QVERIFY2(ran.exitCode == 1, ran.report().constData());
            const QByteArray reason = outcome == QLatin1String("held")
                ? "Another run of the installation in " + QFile::encodeName(target) + " is going on"
                : "/Tool.dat.lock' is no lock file: it holds something other than a process id.";
            QVERIFY2(ran.err.contains(reason), ran.report().constData());
            QVERIFY(!QFileInfo::exists(EndToEndFixture::toolExecutable(target)));
            QMap<QString, QByteArray> after = EndToEndFixture::snapshot(target);
            after.remove(QStringLiteral("InstallationLog.txt"));
            QVERIFY2(after == before, ToolFixture::differences(before, after) + ran.report());
        }
    }
};

QTEST_GUILESS_MAIN(tst_Ownership)
#include "tst_ownership.moc"
