// The product installed where only root may write, as a user without rights
// meets it: the unprivileged test user runs the installer and its maintenance
// tool, which start their privileged server through "sudo -n" (a rule lets
// the user run exactly their "--startserver"). Each step starts from where the
// one before left the installation, so the functions run in their order.

#include "../server/testsupport.h"
#include "endtoendfixture.h"
#include "data/fileio.h"
#include "operations/keptasidejournal.h"
#include "../support/programend.h"

#include <QtTest>

#include <csignal>

#include <sys/stat.h>

namespace {

using Package = EndToEndFixture::Package;

Package app(const QString &version)
{
    Package package;
    package.name = QStringLiteral("sample.app");
    package.version = version;
    package.isDefault = true;
    package.files = {{QStringLiteral("bin/sample"), "#!/bin/sh\necho sample " + version.toUtf8() + "\n"}};
    package.executables = QStringList{QStringLiteral("bin/sample")};
    package.license = "Use it kindly.\n";
    return package;
}

Package docs(const QString &version)
{
    Package package;
    package.name = QStringLiteral("sample.docs");
    package.version = version;
    package.isDefault = true;
    package.dependencies = QStringLiteral("sample.app");
    package.files = {{QStringLiteral("share/doc/guide.txt"), "Guide " + version.toUtf8() + "\n"}};
    return package;
}

Package extras()
{
    Package package;
    package.name = QStringLiteral("sample.extras");
    package.version = QStringLiteral("1.0");
    package.files = {{QStringLiteral("share/extras/theme.txt"), "dark\n"}};
    return package;
}


} // namespace

class tst_Elevated : public QObject
{
    Q_OBJECT

private:
    EndToEndFixture m_fixture;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
    QString m_rule;
    QString m_homeRule;
    QString m_installer;
    QString m_place;
    QString m_target;
    QMap<QString, QByteArray> m_before;

    QString tool() const { return EndToEndFixture::toolExecutable(m_target); }

    QByteArray read(const QString &name) const { return ToolFixture::readFile(m_target + QLatin1Char('/') + name); }

    // Runs program as the test user (or as the ids given, with the
    // variables in its environment), as the fixture runs it otherwise.
    EndToEndFixture::Outcome runAsUser(const QString &program, const QStringList &arguments, const QString &script,
        uid_t uid = uid_t(-1), gid_t gid = gid_t(-1), const QMap<QString, QString> &variables = {})
    {
        QProcess process;
        m_fixture.prepare(&process, program, arguments, script);
        if (!variables.isEmpty()) {
            QProcessEnvironment environment = process.processEnvironment();
            for (auto it = variables.cbegin(); it != variables.cend(); ++it) {
                environment.insert(it.key(), it.value());
            }
            process.setProcessEnvironment(environment);
        }
        uid = uid == uid_t(-1) ? m_uid : uid;
        gid = gid == gid_t(-1) ? m_gid : gid;
        process.setArguments(QStringList{QStringLiteral("--reuid=%1").arg(uid), QStringLiteral("--regid=%1").arg(gid),
                                 QStringLiteral("--clear-groups"), process.program()}
            + process.arguments());
        process.setProgram(QStringLiteral("setpriv"));
        process.start();
        EndToEndFixture::Outcome outcome;
        if (!process.waitForStarted(30000)) {
            outcome.err = process.errorString().toUtf8();
            return outcome;
        }
        const TestSupport::ProgramEnd end =
            TestSupport::waitForProgram(process, 240000, TestSupport::AtDeadline::Kill);
        if (!end.ended()) {
            outcome.err = end.describe().toUtf8() + '\n' + process.readAllStandardError();
            return outcome;
        }
        return EndToEndFixture::outcomeOf(process);
    }

    // Everything below the place is root's. The settings of the tool are for
    // every user to read; the secrets file is root's alone.
    void verifyOwners()
    {
        QCOMPARE(TestSupport::notRoots(m_place, false), QStringList());
        const QMap<QString, mode_t> settings{{QStringLiteral("Tool.ini"), 0644}, {QStringLiteral("network.xml"), 0644},
            {QStringLiteral("Tool.secrets.xml"), 0600}};
        for (auto it = settings.cbegin(); it != settings.cend(); ++it) {
            struct stat status;
            QCOMPARE(::lstat(QFile::encodeName(m_target + QLatin1Char('/') + it.key()).constData(), &status), 0);
            QCOMPARE(status.st_mode & 07777, it.value());
        }
    }

    // A finished run leaves nothing it kept for its rollback: no kept-aside
    // file, folder or journal.
    void verifyNothingKept()
    {
        const QStringList kept = EndToEndFixture::snapshot(m_target).keys().filter(
            QRegularExpression(QStringLiteral("\\.tmpUndo\\.|\\.tmpUpdate|\\.journal$")));
        QVERIFY2(kept.isEmpty(), qPrintable(kept.join(QLatin1Char(' '))));
    }

    // A folder of root's, mode 0755, that the user cannot write to.
    bool makeRootFolder(const QString &path)
    {
        return QDir().mkpath(path) && ::chmod(QFile::encodeName(path).constData(), 0755) == 0;
    }

    // Lets the user start the server of the tool at target too.
    bool allowTool(const QString &target)
    {
        m_homeRule = m_rule + QStringLiteral("-home");
        QFile rule(m_homeRule);
        if (!rule.open(QIODevice::WriteOnly)) {
            return false;
        }
        rule.write(QStringLiteral("%1 ALL=(root) NOPASSWD: %2 --startserver *\n")
                       .arg(TestSupport::testUserName(), EndToEndFixture::toolExecutable(target))
                       .toUtf8());
        rule.close();
        return rule.setPermissions(QFileDevice::ReadOwner | QFileDevice::ReadGroup);
    }

    // The configuration the maintenance tool's data file at path carries.
    static QByteArray storedConfig(const QString &path)
    {
        QFile data(path);
        Vantle::ResourceCollectionManager manager;
        try {
            Vantle::openForRead(&data);
            Vantle::BinaryContent::readBinaryContent(&data, nullptr, &manager, nullptr, Vantle::DataFileCookie);
        } catch (const Vantle::Error &error) {
            return error.message().toUtf8();
        }
        QByteArray config;
        const QList<QSharedPointer<Vantle::Resource>> meta =
            manager.collectionByName(QByteArrayLiteral("QResources")).resources();
        for (const QSharedPointer<Vantle::Resource> &resource : meta) {
            if (!resource->open()) {
                continue;
            }
            const QByteArray tree = resource->readAll();
            resource->close();
            const QString root = QStringLiteral("/stored");
            if (QResource::registerResource(reinterpret_cast<const uchar *>(tree.constData()), root)) {
                QFile file(QStringLiteral(":/stored/installer-config/config.xml"));
                if (file.open(QIODevice::ReadOnly)) {
                    config += file.readAll();
                }
                QResource::unregisterResource(reinterpret_cast<const uchar *>(tree.constData()), root);
            }
        }
        return config;
    }

    bool ownedByUser(const QString &path)
    {
        return ::lchown(QFile::encodeName(path).constData(), m_uid, m_gid) == 0;
    }

private slots:
    void initTestCase()
    {
        if (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("sudo")).isEmpty()
            || QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty()) {
            QSKIP("Needs root, sudo and setpriv to run as an unprivileged user.");
        }
        QVERIFY(TestSupport::ensureTestUser(&m_uid, &m_gid));
        QString error;
        QVERIFY2(m_fixture.start(&error), qPrintable(error));
        const QList<Package> packages{app(QStringLiteral("1.0")), docs(QStringLiteral("1.0")), extras()};
        for (const Package &package : packages) {
            QVERIFY2(m_fixture.publish(package, &error), qPrintable(error));
        }
        m_installer = m_fixture.makeInstaller(QStringLiteral("installer"), m_fixture.config(), packages, &error);
        QVERIFY2(!m_installer.isEmpty(), qPrintable(error));

        // The user passes through the fixture's folders and owns its home
        // and temporary folder.
        QVERIFY(::chmod(QFile::encodeName(m_fixture.path(QString())).constData(), 0755) == 0);
        for (const QString &own : {QStringLiteral("home"), QStringLiteral("tmp")}) {
            QVERIFY(::chown(QFile::encodeName(m_fixture.path(own)).constData(), m_uid, m_gid) == 0);
        }
        m_place = m_fixture.path(QStringLiteral("place"));
        m_target = m_place + QStringLiteral("/Sample");
        QVERIFY(makeRootFolder(m_place));
        QVERIFY(ToolFixture::writeFile(m_place + QStringLiteral("/root.txt"), "root's own\n"));
        m_before = EndToEndFixture::snapshot(m_place);

        // Exactly the installer's and the tool's own server, and nothing
        // else, may run as root without a password.
        m_rule = QStringLiteral("/etc/sudoers.d/vantle-elevated-%1").arg(QCoreApplication::applicationPid());
        QFile rule(m_rule);
        QVERIFY(rule.open(QIODevice::WriteOnly));
        rule.write(QStringLiteral("%1 ALL=(root) NOPASSWD: %2 --startserver *, %3 --startserver *\n")
                       .arg(TestSupport::testUserName(), m_installer, tool())
                       .toUtf8());
        rule.close();
        QVERIFY(rule.setPermissions(QFileDevice::ReadOwner | QFileDevice::ReadGroup));
        QCOMPARE(QProcess::execute(QStringLiteral("visudo"),
                     {QStringLiteral("-c"), QStringLiteral("-q"), QStringLiteral("-f"), m_rule}),
            0);
    }

    void cleanupTestCase()
    {
        for (const QString &rule : {m_rule, m_homeRule}) {
            if (!rule.isEmpty()) {
                QFile::remove(rule);
            }
        }
    }

    // The installer gains the rights it lacks, and everything it leaves is
    // root's.
    void installs()
    {
        const QString script = m_fixture.script(QStringLiteral("install.qs"), EndToEndFixture::controlScript({}));
        const EndToEndFixture::Outcome outcome =
            runAsUser(m_installer, {QStringLiteral("TargetDir=") + m_target}, script);
        QVERIFY2(outcome.exitCode == 0, outcome.report().constData());

        QCOMPARE(read(QStringLiteral("bin/sample")), QByteArray("#!/bin/sh\necho sample 1.0\n"));
        QVERIFY(QFileInfo(m_target + QStringLiteral("/bin/sample")).isExecutable());
        QCOMPARE(read(QStringLiteral("share/doc/guide.txt")), QByteArray("Guide 1.0\n"));
        QCOMPARE(read(QStringLiteral("Licenses/sample.app/license.txt")), QByteArray("Use it kindly.\n"));
        QCOMPARE(ToolFixture::readFile(tool()), ToolFixture::readFile(QStringLiteral(VANTLE_EXECUTABLE)));
        QVERIFY(QFileInfo(tool()).isExecutable());
        verifyOwners();
    }

    // Root's installation keeps its lock in a file the installer had the
    // server make, readable by all: the user's tool takes it as it is. While
    // one start of the tool shows its first page, another is refused.
    void usersShareTheInstallationsLock()
    {
        const QString lock = m_target + QStringLiteral("/Tool.dat.lock");
        struct stat status;
        QCOMPARE(::lstat(QFile::encodeName(lock).constData(), &status), 0);
        QCOMPARE(status.st_uid, uid_t(0));
        QCOMPARE(status.st_mode & 07777, mode_t(0644));
        PageGate gate(m_fixture.path(QStringLiteral("lock-gate")), m_uid, m_gid);
        QVERIFY(gate.isOpen());
        const QString cancel = m_fixture.script(QStringLiteral("lock-cancel.qs"),
            EndToEndFixture::controlScript({{QStringLiteral("IntroductionPage"), "gui.clickButton(buttons.CancelButton);"}},
                {{QStringLiteral("cancelInstallation"), QStringLiteral("Yes")}}));
        const QString holding = m_fixture.script(QStringLiteral("lock-hold.qs"),
            EndToEndFixture::controlScript({{QStringLiteral("IntroductionPage"),
                                               gate.hold("first page shown") + "\n    gui.clickButton(buttons.CancelButton);"}},
                {{QStringLiteral("cancelInstallation"), QStringLiteral("Yes")}}));

        QProcess first;
        m_fixture.prepare(&first, tool(), {QStringLiteral("--updater")}, holding);
        first.setArguments(QStringList{QStringLiteral("--reuid=%1").arg(m_uid), QStringLiteral("--regid=%1").arg(m_gid),
                               QStringLiteral("--clear-groups"), first.program()}
            + first.arguments());
        first.setProgram(QStringLiteral("setpriv"));
        first.setProcessChannelMode(QProcess::MergedChannels);
        first.start();
        QVERIFY(first.waitForStarted(30000));
        QByteArray said;
        const QDeadlineTimer deadline(120000);
        while (!said.contains("first page shown") && first.state() != QProcess::NotRunning && !deadline.hasExpired()) {
            first.waitForReadyRead(100);
            said += first.readAll();
        }
        QVERIFY2(said.contains("first page shown"), said.constData());

        const EndToEndFixture::Outcome second = runAsUser(tool(), {QStringLiteral("--updater")}, cancel);
        QVERIFY2(second.exitCode == 1, second.report().constData());
        QVERIFY2((second.out + second.err).contains("Another run of the installation in " + QFile::encodeName(m_target)),
            second.report().constData());

        QVERIFY(gate.release());
        QVERIFY(TestSupport::waitForProgram(first, 120000).ended());
        said += first.readAll();
        QVERIFY2(first.exitStatus() == QProcess::NormalExit && first.exitCode() == 3, said.constData());
        // It stays for the next run, root's.
        QVERIFY(QFileInfo(lock).isFile());
        verifyOwners();
    }

    // Another user of the machine, who neither installed the product nor
    // may read its secrets, checks for updates with the tool: it reads the
    // installation's settings and lists the update.
    void everyUserChecksForUpdates()
    {
        QVERIFY(QFile::exists(tool()));
        QString error;
        QVERIFY2(m_fixture.publish(app(QStringLiteral("2.0")), &error), qPrintable(error));
        const uid_t other = m_uid + 1;
        const gid_t otherGroup = m_gid + 1;
        const QString home = m_fixture.path(QStringLiteral("other-home"));
        QVERIFY(QDir().mkpath(home));
        QVERIFY(::chown(QFile::encodeName(home).constData(), other, otherGroup) == 0);
        const EndToEndFixture::Outcome outcome = runAsUser(tool(), {QStringLiteral("--checkupdates")}, QString(),
            other, otherGroup, {{QStringLiteral("HOME"), home}, {QStringLiteral("TMPDIR"), home}});
        QVERIFY2(outcome.exitCode == 0, outcome.report().constData());
        QVERIFY2(outcome.out.contains("version=\"2.0\""), outcome.report().constData());
        QVERIFY2(!outcome.both().contains("corrupted"), outcome.report().constData());

        // Settings it cannot read, it says it cannot read.
        const QString ini = m_target + QStringLiteral("/Tool.ini");
        QVERIFY(::chmod(QFile::encodeName(ini).constData(), 0600) == 0);
        const EndToEndFixture::Outcome unreadable = runAsUser(tool(), {QStringLiteral("--checkupdates")}, QString(),
            other, otherGroup, {{QStringLiteral("HOME"), home}, {QStringLiteral("TMPDIR"), home}});
        QVERIFY(::chmod(QFile::encodeName(ini).constData(), 0644) == 0);
        QVERIFY2(unreadable.exitCode != 0 && unreadable.exitCode != -1, unreadable.report().constData());
        QVERIFY2(unreadable.both().contains("Cannot read the settings file " + QFile::encodeName(ini)),
            unreadable.report().constData());
        QVERIFY2(!unreadable.both().contains("corrupted"), unreadable.report().constData());
        verifyOwners();
    }

    // The configuration of an installation of root's names a repository with
    // a user name and password. The tool's data file is read by every user
    // and holds no password: root's secrets file alone keeps it. Root's
    // tool reaches the repository; another user's tool starts and says that
    // the repository's password is root's, never that the installation is
    // corrupted.
    void everyUserChecksAnAuthenticatedRepository()
    {
        const QByteArray password = "pw-Zq81xK";
        QString error;
        TestServer server;
        QVERIFY2(server.start(QStringLiteral("../network/testserver.py"),
                     {QStringLiteral("--root"), m_fixture.path(QStringLiteral("served")), QStringLiteral("--user"),
                         QStringLiteral("reader"), QStringLiteral("--password"), QString::fromLatin1(password)},
                     &error),
            qPrintable(error));
        const QByteArray url = QStringLiteral("http://127.0.0.1:%1/authtree/repo").arg(server.port()).toUtf8();
        const QByteArray config = "<?xml version=\"1.0\"?>\n<Installer><Name>Sample</Name><Version>1.0</Version>"
                                  "<Title>Sample Installer</Title><Publisher>Vantle</Publisher>"
                                  "<MaintenanceToolName>Tool</MaintenanceToolName><RemoteRepositories><Repository>"
                                  "<Url>" + url + "</Url><Username>reader</Username><Password>" + password
            + "</Password><Enabled>1</Enabled></Repository></RemoteRepositories></Installer>\n";
        const QString installer =
            m_fixture.makeInstaller(QStringLiteral("auth-installer"), config, {app(QStringLiteral("1.0"))}, &error);
        QVERIFY2(!installer.isEmpty(), qPrintable(error));
        const QString place = m_fixture.path(QStringLiteral("auth-place"));
        QVERIFY(makeRootFolder(place));
        const QString target = place + QStringLiteral("/Sample");
        const QString tool = EndToEndFixture::toolExecutable(target);
        TestSupport::ServerRule rule;
        QVERIFY2(rule.allow(QStringLiteral("elevated-auth"), {installer, tool}, &error), qPrintable(error));
        const QString script = m_fixture.script(QStringLiteral("auth-install.qs"), EndToEndFixture::controlScript({}));
        const EndToEndFixture::Outcome installed =
            runAsUser(installer, {QStringLiteral("TargetDir=") + target}, script);
        QVERIFY2(installed.exitCode == 0, installed.report().constData());

        // Every user's to read, without the password in it, compressed or not.
        const QString data = target + QStringLiteral("/Tool.dat");
        struct stat status;
        QCOMPARE(::lstat(QFile::encodeName(data).constData(), &status), 0);
        QCOMPARE(status.st_uid, uid_t(0));
        QCOMPARE(status.st_mode & 07777, mode_t(0644));
        QVERIFY(!ToolFixture::readFile(data).contains(password));
        const QByteArray stored = storedConfig(data);
        QVERIFY2(stored.contains("<Url>" + url + "</Url>") && stored.contains("<Username>reader</Username>")
                && !stored.contains(password),
            stored.constData());
        for (const QString &name : {QStringLiteral("Tool.ini"), QStringLiteral("network.xml")}) {
            QVERIFY(!ToolFixture::readFile(target + QLatin1Char('/') + name).contains(password));
        }
        const QString secrets = target + QStringLiteral("/Tool.secrets.xml");
        QCOMPARE(::lstat(QFile::encodeName(secrets).constData(), &status), 0);
        QCOMPARE(status.st_uid, uid_t(0));
        QCOMPARE(status.st_mode & 07777, mode_t(0600));
        QVERIFY(ToolFixture::readFile(secrets).contains(password));

        QVERIFY2(m_fixture.publish(app(QStringLiteral("3.0")), &error), qPrintable(error));
        const auto republish = qScopeGuard([this] {
            QString ignored;
            m_fixture.publish(app(QStringLiteral("2.0")), &ignored);
        });
        const EndToEndFixture::Outcome roots = m_fixture.run(tool, {QStringLiteral("--checkupdates")});
        QVERIFY2(roots.exitCode == 0 && roots.out.contains("version=\"3.0\""), roots.report().constData());

        const uid_t other = m_uid + 1;
        const gid_t otherGroup = m_gid + 1;
        const QString home = m_fixture.path(QStringLiteral("auth-other-home"));
        QVERIFY(QDir().mkpath(home));
        QVERIFY(::chown(QFile::encodeName(home).constData(), other, otherGroup) == 0);
        const EndToEndFixture::Outcome others = runAsUser(tool, {QStringLiteral("--checkupdates")}, QString(),
            other, otherGroup, {{QStringLiteral("HOME"), home}, {QStringLiteral("TMPDIR"), home}});
        QVERIFY2(others.exitCode != 0 && others.exitCode != -1, others.report().constData());
        QVERIFY2(others.complaint().isEmpty(), others.report().constData());
        QVERIFY2(others.err.contains("The user names and passwords of the installation's repositories are in "
                                     + QFile::encodeName(secrets) + ", which only root may read."),
            others.report().constData());
    }

    void updates()
    {
        QVERIFY(QFile::exists(tool()));
        QString error;
        QVERIFY2(m_fixture.publish(app(QStringLiteral("2.0")), &error), qPrintable(error));
        QVERIFY2(m_fixture.publish(docs(QStringLiteral("2.0")), &error), qPrintable(error));
        const QString script = m_fixture.script(QStringLiteral("update.qs"), EndToEndFixture::controlScript({}));
        const EndToEndFixture::Outcome outcome = runAsUser(tool(), {QStringLiteral("--updater")}, script);
        QVERIFY2(outcome.exitCode == 0, outcome.report().constData());
        QCOMPARE(read(QStringLiteral("bin/sample")), QByteArray("#!/bin/sh\necho sample 2.0\n"));
        QCOMPARE(read(QStringLiteral("share/doc/guide.txt")), QByteArray("Guide 2.0\n"));
        verifyOwners();
        verifyNothingKept();
    }

    // A killed run left its journal in root's folder, a file of root's kept
    // aside. The update check, run by the user, only looks: it asks for no
    // rights, so nothing in the folder changes; the tool carries the
    // journal out later.
    void updateCheckNeverElevates()
    {
        QVERIFY(QFile::exists(tool()));
        const QString journal = m_target + QStringLiteral("/Tool.dat.journal");
        const QString kept = m_target + QStringLiteral("/share/doc/guide.txt");
        QProcess helper;
        helper.start(QStringLiteral(JOURNAL_HELPER), {journal, QStringLiteral("begin"), QStringLiteral("aside=") + kept});
        QVERIFY(TestSupport::waitForProgram(helper, 30000).ended());
        const QByteArray steps = helper.readAllStandardOutput();
        QVERIFY2(helper.exitCode() == 0 && steps.contains("aside 1 "), steps.constData());
        const auto recovered = qScopeGuard([&journal] { Vantle::KeptAsideJournal::recover(journal); });
        QMap<QString, QByteArray> before = EndToEndFixture::snapshot(m_place);
        before.remove(QStringLiteral("Sample/InstallationLog.txt"));

        const EndToEndFixture::Outcome outcome = runAsUser(tool(), {QStringLiteral("--checkupdates")}, QString());
        QVERIFY2(outcome.exitCode == 0 || outcome.exitCode == 1, outcome.report().constData());
        QMap<QString, QByteArray> after = EndToEndFixture::snapshot(m_place);
        after.remove(QStringLiteral("Sample/InstallationLog.txt"));
        QVERIFY2(after == before, ToolFixture::differences(before, after) + outcome.report());
        // Neither asked for rights nor tried to carry the journal out.
        for (const QByteArray &attempt : {QByteArray("elevating access rights"), QByteArray("kept-aside entries")}) {
            QVERIFY2(!(outcome.out + outcome.err).contains(attempt), outcome.report().constData());
        }
    }

    // Killed while the new version installs, after the old one's files
    // were kept aside where only root may write: the next start of the tool
    // gains the rights and puts them back.
    void killedUpdateComesBackAtNextStart()
    {
        QVERIFY(QFile::exists(tool()));
        const QMap<QString, QByteArray> updated = EndToEndFixture::snapshot(m_target);
        const QString started = m_fixture.path(QStringLiteral("execute-started"));
        const QString go = m_fixture.path(QStringLiteral("execute-go"));
        Package next = app(QStringLiteral("3.0"));
        // Waits until the test lets it go (at most a minute), as root.
        next.script = "function Component()\n{\n}\n"
                      "Component.prototype.createOperations = function()\n{\n"
                      "    component.createOperations();\n"
                      "    component.addOperation(\"Execute\", \"/bin/sh\", \"-c\", \"touch '"
            + started.toUtf8() + "'; for i in $(seq 600); do [ -e '" + go.toUtf8()
            + "' ] && exit 0; sleep 0.1; done\");\n}\n";
        QString error;
        QVERIFY2(m_fixture.publish(next, &error), qPrintable(error));
        const auto letGo = qScopeGuard([&go] { ToolFixture::writeFile(go, "go\n"); });

        QProcess update;
        m_fixture.prepare(&update, tool(), {QStringLiteral("--updater")},
            m_fixture.script(QStringLiteral("killed.qs"), EndToEndFixture::controlScript({})));
        update.setArguments(QStringList{QStringLiteral("--reuid=%1").arg(m_uid), QStringLiteral("--regid=%1").arg(m_gid),
                                QStringLiteral("--clear-groups"), update.program()}
            + update.arguments());
        update.setProgram(QStringLiteral("setpriv"));
        update.start();
        QVERIFY(update.waitForStarted(30000));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(started) || update.state() == QProcess::NotRunning, 120000);
        QVERIFY2(QFile::exists(started), update.readAllStandardOutput() + update.readAllStandardError());
        const QStringList entries = EndToEndFixture::snapshot(m_target).keys();
        QVERIFY2(!entries.filter(QRegularExpression(QStringLiteral("\\.tmpUndo\\.|\\.tmpUpdate"))).isEmpty(),
            qPrintable(entries.join(QLatin1Char(' '))));
        QVERIFY(QFile::exists(m_target + QStringLiteral("/Tool.dat.journal")));
        ::kill(pid_t(update.processId()), SIGKILL);
        QVERIFY(TestSupport::waitForProgram(update, 30000).ended());
        QVERIFY2(m_fixture.publish(app(QStringLiteral("2.0")), &error), qPrintable(error));

        // Any start of the tool: this one is cancelled on its first page.
        const QString script = m_fixture.script(QStringLiteral("restart.qs"),
            EndToEndFixture::controlScript({{QStringLiteral("IntroductionPage"), "gui.clickButton(buttons.CancelButton);"}},
                {{QStringLiteral("cancelInstallation"), QStringLiteral("Yes")}}));
        const EndToEndFixture::Outcome outcome = runAsUser(tool(), {QStringLiteral("--manage-packages")}, script);
        QVERIFY2(outcome.exitCode != -1, outcome.report().constData());
        QVERIFY2(outcome.both().contains("kept-aside entries; they go back"), outcome.report().constData());
        QMap<QString, QByteArray> after = EndToEndFixture::snapshot(m_target);
        QMap<QString, QByteArray> before = updated;
        for (QMap<QString, QByteArray> *tree : {&after, &before}) {
            tree->remove(QStringLiteral("InstallationLog.txt"));
        }
        QVERIFY2(after == before, ToolFixture::differences(before, after) + outcome.report());
        verifyOwners();

        // The killed tool's server ends once its step is let go and it finds
        // its client gone (its watchdog): no root server of the test
        // outlives it.
        ToolFixture::writeFile(go, "go\n");
        QTRY_VERIFY_WITH_TIMEOUT(TestSupport::serversOf(tool()).isEmpty(), 120000);
    }

    void managesPackages()
    {
        QVERIFY(QFile::exists(tool()));
        const QString script = m_fixture.script(QStringLiteral("manage.qs"),
            EndToEndFixture::controlScript({{QStringLiteral("ComponentSelectionPage"),
                "var page = gui.currentPageWidget();\n"
                "    page.selectComponent(\"sample.extras\");\n"
                "    page.deselectComponent(\"sample.docs\");\n"
                "    gui.clickButton(buttons.NextButton);"}}));
        const EndToEndFixture::Outcome outcome = runAsUser(tool(), {QStringLiteral("--manage-packages")}, script);
        QVERIFY2(outcome.exitCode == 0, outcome.report().constData());
        QCOMPARE(read(QStringLiteral("share/extras/theme.txt")), QByteArray("dark\n"));
        QVERIFY(!QFile::exists(m_target + QStringLiteral("/share/doc/guide.txt")));
        verifyOwners();
        verifyNothingKept();
    }

    void failedRunNamesTheLogItWrites_data()
    {
        QTest::addColumn<bool>("tool");
        QTest::addColumn<bool>("stray");
        QTest::newRow("maintenance tool") << true << false;
        // Into a folder of root's it makes, and takes away again.
        QTest::newRow("installer") << false << false;
        // A step left a file that no undo takes away: the folder stays.
        QTest::newRow("installer, folder kept") << false << true;
    }

    // A run that fails in root's folder names on its last page only a log
    // that holds its lines once it has ended; the log, like the rest of the
    // installation, is root's and readable by all.
    void failedRunNamesTheLogItWrites()
    {
        QFETCH(bool, tool);
        QFETCH(bool, stray);
        Package broken;
        broken.name = QStringLiteral("sample.broken");
        broken.version = QStringLiteral("1.0");
        broken.files = {{QStringLiteral("broken.txt"), "broken\n"}};
        if (stray) {
            broken.script = "function Component()\n{\n}\n"
                            "Component.prototype.createOperations = function()\n{\n"
                            "    component.createOperations();\n"
                            "    component.addOperation(\"Execute\", \"/bin/sh\", \"-c\", "
                            "\"echo stray > '@TargetDir@/stray.txt'\");\n"
                            "    component.addOperation(\"Execute\", \"/bin/false\");\n"
                            "}\n";
        } else {
            broken.checksum = QByteArray(40, '0');
        }
        QString error;
        QVERIFY2(m_fixture.publish(broken, &error), qPrintable(error));
        const auto unpublish = qScopeGuard([this] {
            QString ignored;
            m_fixture.unpublish(QStringLiteral("sample.broken"), &ignored);
        });
        const QByteArray select = "gui.currentPageWidget().selectComponent(\"sample.broken\");\n"
                                  "    gui.clickButton(buttons.NextButton);";
        const QString script = m_fixture.script(QStringLiteral("failing-log.qs"),
            EndToEndFixture::controlScript({{QStringLiteral("ComponentSelectionPage"), select},
                {QStringLiteral("FinishedPage"), EndToEndFixture::reportNamedLog()}}));
        QString place = m_place;
        QString target = m_target;
        if (!tool) {
            place = m_fixture.path(QStringLiteral("failing-log"));
            QVERIFY(makeRootFolder(place));
            target = place + QStringLiteral("/Sample");
        }
        const QMap<QString, QByteArray> before = EndToEndFixture::snapshot(place);
        const EndToEndFixture::Outcome outcome = tool
            ? runAsUser(this->tool(), {QStringLiteral("--manage-packages")}, script)
            : runAsUser(m_installer, {QStringLiteral("TargetDir=") + target}, script);
        QVERIFY2(outcome.exitCode == 1, outcome.report().constData());
        bool shown = false;
        const QString named = EndToEndFixture::namedLog(outcome, &shown);
        QVERIFY2(shown, outcome.report().constData());
        if (tool || stray) {
            const QString log = target + QStringLiteral("/InstallationLog.txt");
            QCOMPARE(named, log);
            const QByteArray block = EndToEndFixture::lastLogBlock(log);
            QVERIFY2(block.contains(stray ? QByteArray("/bin/false") :
                         QByteArray("sample.broken/1.0data.7z does not match the repository's checksum.")),
                block.constData());
            QVERIFY2(block.contains("ROLLING BACK"), block.constData());
            QCOMPARE(TestSupport::notRoots(place, false), QStringList());
            struct stat status;
            QCOMPARE(::lstat(QFile::encodeName(log).constData(), &status), 0);
            QCOMPARE(status.st_mode & 07777, mode_t(0644));
            QCOMPARE(ToolFixture::readFile(target + QStringLiteral("/stray.txt")), stray ? QByteArray("stray\n") : QByteArray());
        } else {
            // The folder the installation made is gone, and with it any
            // place for its log: the page names none.
            QCOMPARE(named, QString());
            QCOMPARE(EndToEndFixture::snapshot(place), before);
        }
    }

    // The folder of root's is as it was before the installation.
    void uninstalls()
    {
        QVERIFY(QFile::exists(tool()));
        const QString script = m_fixture.script(QStringLiteral("uninstall.qs"),
            EndToEndFixture::controlScript({{QStringLiteral("IntroductionPage"),
                "gui.findChild(gui.currentPageWidget(), \"UninstallerRadioButton\").checked = true;\n"
                "    gui.clickButton(buttons.NextButton);"}}));
        const EndToEndFixture::Outcome outcome = runAsUser(tool(), {}, script);
        QVERIFY2(outcome.exitCode == 0, outcome.report().constData());
        QCOMPARE(EndToEndFixture::snapshot(m_place), m_before);
    }

    // A component appends to and prepends to files in the user's home. Once
    // installed (which leaves no copy of them behind: the copies serve the
    // run alone), the user puts links to root's files in their place: the
    // elevated uninstallation leaves root's files as they were, and nothing
    // in the home is root's.
    void uninstallNeverWritesThroughTheUsersLinks()
    {
        const QString home = m_fixture.path(QStringLiteral("home"));
        const QString append = home + QStringLiteral("/append.txt");
        const QString prepend = home + QStringLiteral("/prepend.txt");
        for (const QString &file : {append, prepend}) {
            QVERIFY(ToolFixture::writeFile(file, "the user's\n"));
            QVERIFY(ownedByUser(file));
        }
        Package edits;
        edits.name = QStringLiteral("sample.edits");
        edits.version = QStringLiteral("1.0");
        edits.isDefault = true;
        edits.files = {{QStringLiteral("edits.txt"), "edits\n"}};
        edits.script = "function Component()\n{\n}\n"
                       "Component.prototype.createOperations = function()\n{\n"
                       "    component.createOperations();\n"
                       "    component.addOperation(\"AppendFile\", \"@HomeDir@/append.txt\", \"appended\\n\");\n"
                       "    component.addOperation(\"PrependFile\", \"@HomeDir@/prepend.txt\", \"prepended\\n\");\n"
                       "}\n";
        QString error;
        QVERIFY2(m_fixture.publish(edits, &error), qPrintable(error));
        const auto unpublish = qScopeGuard([this] {
            QString ignored;
            m_fixture.unpublish(QStringLiteral("sample.edits"), &ignored);
        });
        const QString place = m_fixture.path(QStringLiteral("linked"));
        QVERIFY(makeRootFolder(place));
        const QString target = place + QStringLiteral("/Sample");
        QVERIFY(allowTool(target));

        const QString script = m_fixture.script(QStringLiteral("edits.qs"), EndToEndFixture::controlScript({}));
        EndToEndFixture::Outcome outcome = runAsUser(m_installer, {QStringLiteral("TargetDir=") + target}, script);
        QVERIFY2(outcome.exitCode == 0, outcome.report().constData());
        QCOMPARE(ToolFixture::readFile(append), QByteArray("the user's\nappended\n"));
        QCOMPARE(ToolFixture::readFile(prepend), QByteArray("prepended\nthe user's\n"));

        const QString rootAppend = place + QStringLiteral("/root-append.txt");
        const QString rootPrepend = place + QStringLiteral("/root-prepend.txt");
        QVERIFY(ToolFixture::writeFile(rootAppend, "root's own\n"));
        QVERIFY(ToolFixture::writeFile(rootPrepend, "root's secret\n"));
        QVERIFY(::chmod(QFile::encodeName(rootAppend).constData(), 0644) == 0);
        QVERIFY(::chmod(QFile::encodeName(rootPrepend).constData(), 0600) == 0);
        const QMap<QString, QByteArray> rootsBefore{{rootAppend, ToolFixture::readFile(rootAppend)},
            {rootPrepend, ToolFixture::readFile(rootPrepend)}};
        // What the user's own processes may do in the home.
        const QStringList backups = QDir(home).entryList({QStringLiteral("*.txt.*")}, QDir::Files | QDir::Hidden);
        QCOMPARE(backups, QStringList());
        for (const auto &swap : {qMakePair(append, rootAppend), qMakePair(prepend, rootPrepend)}) {
            QVERIFY(QFile::remove(swap.first));
            QVERIFY(QFile::link(swap.second, swap.first));
            QVERIFY(ownedByUser(swap.first));
        }

        const QString uninstall = m_fixture.script(QStringLiteral("edits-uninstall.qs"),
            EndToEndFixture::controlScript({{QStringLiteral("IntroductionPage"),
                "gui.findChild(gui.currentPageWidget(), \"UninstallerRadioButton\").checked = true;\n"
                "    gui.clickButton(buttons.NextButton);"}}));
        outcome = runAsUser(EndToEndFixture::toolExecutable(target), {}, uninstall);
        QVERIFY2(outcome.exitCode != -1, outcome.report().constData());
        for (auto it = rootsBefore.cbegin(); it != rootsBefore.cend(); ++it) {
            QCOMPARE(ToolFixture::readFile(it.key()), it.value());
            struct stat status;
            QCOMPARE(::lstat(QFile::encodeName(it.key()).constData(), &status), 0);
            QCOMPARE(status.st_uid, uid_t(0));
        }
        QStringList rootsInHome;
        QDirIterator it(home, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
            QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            struct stat status;
            if (::lstat(QFile::encodeName(path).constData(), &status) != 0 || status.st_uid != m_uid) {
                rootsInHome.append(path);
            }
        }
        QCOMPARE(rootsInHome, QStringList());
    }

    // A control script gains the rights before the run starts, into a
    // folder of root's that is not there yet: the run uses them and drops
    // none of them on its way; it installs whole and leaves nothing of its
    // own beside the installation (no journal, nothing kept aside).
    void rightsAScriptGainedStayForTheRun()
    {
        const QString place = m_fixture.path(QStringLiteral("script-gained"));
        QVERIFY(makeRootFolder(place));
        const QString target = place + QStringLiteral("/Sample");
        const QString script = m_fixture.script(QStringLiteral("script-gained.qs"),
            EndToEndFixture::controlScript({{QStringLiteral("ReadyForInstallationPage"),
                "if (!installer.gainAdminRights())\n        throw new Error(\"no rights\");\n"
                "    gui.clickButton(buttons.NextButton);"}}));
        const EndToEndFixture::Outcome outcome =
            runAsUser(m_installer, {QStringLiteral("TargetDir=") + target}, script);
        QVERIFY2(outcome.exitCode == 0, outcome.report().constData());
        QVERIFY(ToolFixture::readFile(target + QStringLiteral("/bin/sample")).startsWith("#!/bin/sh\necho sample "));
        QVERIFY(QFileInfo(EndToEndFixture::toolExecutable(target)).isExecutable());
        QCOMPARE(TestSupport::notRoots(place, false), QStringList());
        const QStringList left = EndToEndFixture::snapshot(target).keys().filter(
            QRegularExpression(QStringLiteral("\\.tmpUndo\\.|\\.tmpUpdate|\\.journal$|\\.new$")));
        QVERIFY2(left.isEmpty(), qPrintable(left.join(QLatin1Char(' '))));
    }

    // The installation of the test before, whose tool no sudo rule names,
    // has a journal of a killed run that only root may carry out. A start
    // of the tool under a control script, which nobody attends, asks nobody
    // to start the server by hand: it goes on at once, saying what it
    // tried and why it failed.
    void unattendedStartWithoutRightsFailsAtOnce()
    {
        const QString target = m_fixture.path(QStringLiteral("script-gained")) + QStringLiteral("/Sample");
        const QString tool = EndToEndFixture::toolExecutable(target);
        QVERIFY(QFile::exists(tool));
        const QString journal = target + QStringLiteral("/Tool.dat.journal");
        const QString kept = target + QStringLiteral("/bin/sample");
        QProcess helper;
        helper.start(QStringLiteral(JOURNAL_HELPER), {journal, QStringLiteral("begin"), QStringLiteral("aside=") + kept});
        QVERIFY(TestSupport::waitForProgram(helper, 30000).ended());
        const QByteArray steps = helper.readAllStandardOutput();
        QVERIFY2(helper.exitCode() == 0 && steps.contains("aside 1 "), steps.constData());
        const auto recovered = qScopeGuard([&journal] { Vantle::KeptAsideJournal::recover(journal); });

        const QString script = m_fixture.script(QStringLiteral("unattended.qs"),
            EndToEndFixture::controlScript({{QStringLiteral("IntroductionPage"), "gui.clickButton(buttons.CancelButton);"}},
                {{QStringLiteral("cancelInstallation"), QStringLiteral("Yes")}}));
        QElapsedTimer elapsed;
        elapsed.start();
        const EndToEndFixture::Outcome outcome = runAsUser(tool, {QStringLiteral("--updater")}, script);
        QVERIFY2(outcome.exitCode != -1, outcome.report().constData());
        // Well before the authorization wait, which a box that waits would pass.
        QVERIFY2(elapsed.elapsed() < 120000, outcome.report().constData());
        QVERIFY2(outcome.both().contains("Error while elevating access rights. Cannot start the privileged server "
                                         + QFile::encodeName(tool)),
            outcome.report().constData());
        QVERIFY2(outcome.both().contains("no sudo rule lets this user run"), outcome.report().constData());
        QVERIFY2(outcome.both().contains("This run is unattended"), outcome.report().constData());
    }

    void unfinishedInstallationLeavesFolder_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("selection");
        QTest::addColumn<QByteArray>("performing");
        QTest::addColumn<int>("exitCode");
        const QByteArray next = "gui.clickButton(buttons.NextButton);";
        QTest::newRow("failed") << QStringLiteral("failed")
                                << QByteArray("gui.currentPageWidget().selectComponent(\"sample.broken\");\n    ") + next
                                << QByteArray() << 1;
        // Cancelled once the run has started, the question answered Yes.
        QTest::newRow("cancelled") << QStringLiteral("cancelled") << next
                                   << QByteArray("installer.installationStarted.connect(function() {\n"
                                                 "        gui.clickButton(buttons.CancelButton);\n    });")
                                   << 3;
    }

    // A failed or cancelled elevated installation leaves the folder as it was.
    void unfinishedInstallationLeavesFolder()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, selection);
        QFETCH(QByteArray, performing);
        QFETCH(int, exitCode);
        Package broken;
        broken.name = QStringLiteral("sample.broken");
        broken.version = QStringLiteral("1.0");
        broken.files = {{QStringLiteral("broken.txt"), "broken\n"}};
        broken.checksum = QByteArray(40, '0');
        QString error;
        QVERIFY2(m_fixture.publish(broken, &error), qPrintable(error));

        const QString place = m_fixture.path(name);
        QVERIFY(makeRootFolder(place));
        const QMap<QString, QByteArray> before = EndToEndFixture::snapshot(place);
        QMap<QString, QByteArray> pages{{QStringLiteral("ComponentSelectionPage"), selection}};
        if (!performing.isEmpty()) {
            pages.insert(QStringLiteral("PerformInstallationPage"), performing);
        }
        const QString script = m_fixture.script(name + QStringLiteral(".qs"),
            EndToEndFixture::controlScript(pages, {{QStringLiteral("cancelInstallation"), QStringLiteral("Yes")}}));
        const EndToEndFixture::Outcome outcome =
            runAsUser(m_installer, {QStringLiteral("TargetDir=") + place + QStringLiteral("/Sample")}, script);
        QVERIFY2(outcome.exitCode == exitCode, outcome.report().constData());
        QCOMPARE(EndToEndFixture::snapshot(place), before);
    }
};

QTEST_GUILESS_MAIN(tst_Elevated)
#include "tst_elevated.moc"
