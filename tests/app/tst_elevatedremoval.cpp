// The maintenance tool of an installation where only root may write, as the
// user who installed it meets it: the unprivileged test user runs the
// installer and the tool, which start their privileged server through
// "sudo -n". The tool's settings file is that user's, so nothing it names is
// taken on trust; and the tool removes itself with the server's rights, like
// every other step. Each step starts from where the one before left the
// installation, so the functions run in their order.

#include "../server/testsupport.h"
#include "componentfolder.h"
#include "endtoendfixture.h"
#include "foundation/initext.h"
#include "foundation/repository.h"

#include <QSettings>
#include <QtTest>

class tst_ElevatedRemoval : public QObject
{
    Q_OBJECT

private:
    EndToEndFixture m_fixture;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
    TestSupport::ServerRule m_rule;
    QString m_installer;
    QString m_place;
    QString m_target;
    // The place before the installation.
    QMap<QString, QByteArray> m_before;

    QString tool() const { return EndToEndFixture::toolExecutable(m_target); }
    QString iniFile() const { return m_target + QStringLiteral("/Tool.ini"); }

    EndToEndFixture::Outcome uninstall()
    {
        const QString script = m_fixture.script(EndToEndFixture::controlScript(
            {{QStringLiteral("IntroductionPage"),
              "gui.findChild(gui.currentPageWidget(), \"UninstallerRadioButton\").checked = true;\n"
              "    gui.clickButton(buttons.NextButton);"}}));
        return m_fixture.runAsUser(m_uid, m_gid, tool(), {}, script);
    }

    // Sets one of the variables the tool's INI file keeps, or a new one
    // with Add, written in place: an edit the tool takes for no proof.
    enum class Variable { Kept, Add };
    bool setStoredVariable(const QString &name, const QString &value, Variable kind = Variable::Kept)
    {
        // The default repositories are read back as what they are.
        Vantle::Repository registered;
        Q_UNUSED(registered)
        QTemporaryDir scratch;
        const QString copy = scratch.filePath(QStringLiteral("Tool.ini"));
        if (!scratch.isValid() || !QFile::copy(iniFile(), copy)) {
            return false;
        }
        QMap<QString, QVariant> values;
        {
            const QSettings settings(copy, QSettings::IniFormat);
            QVariantHash variables = settings.value(QStringLiteral("Variables")).toHash();
            if (!variables.contains(name) && kind != Variable::Add) {
                return false;
            }
            variables.insert(name, value);
            values.insert(QStringLiteral("Variables"), variables);
            values.insert(QStringLiteral("DefaultRepositories"), settings.value(QStringLiteral("DefaultRepositories")));
        }
        QFile file(iniFile());
        const QByteArray text = Vantle::iniFileText(values);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size() && file.flush();
    }

private slots:
    void initTestCase()
    {
        if (!TestSupport::canElevateAsUser()) {
            QSKIP("Needs root, sudo and setpriv to run as an unprivileged user.");
        }
        QVERIFY(TestSupport::ensureTestUser(&m_uid, &m_gid));
        QString error;
        QVERIFY2(m_fixture.startForUser(m_uid, m_gid, &error), qPrintable(error));
        // A program with its licence, and its guide.
        EndToEndFixture::Package app = EndToEndFixture::Package::of(
            QStringLiteral("sample.app"), {{QStringLiteral("bin/sample"), "#!/bin/sh\necho sample\n"}});
        app.executables = QStringList{QStringLiteral("bin/sample")};
        app.license = "Use it kindly.\n";
        EndToEndFixture::Package docs = EndToEndFixture::Package::of(
            QStringLiteral("sample.docs"), {{QStringLiteral("share/doc/guide.txt"), "Guide\n"}});
        docs.dependencies = app.name;
        const QList<EndToEndFixture::Package> packages{app, docs};
        for (const EndToEndFixture::Package &package : packages) {
            QVERIFY2(m_fixture.publish(package, &error), qPrintable(error));
        }
        // Not installed at first: the tool adds, updates and removes it.
        QVERIFY2(m_fixture.publish(ComponentFolder::package(QStringLiteral("1.0")), &error), qPrintable(error));
        // The target is made for the installation but kept by its removal:
        // what goes then is the installation's own files, the tool's among
        // them, one by one.
        QByteArray config = m_fixture.config();
        config.replace("</Installer>", "<RemoveTargetDir>false</RemoveTargetDir></Installer>");
        m_installer = m_fixture.makeInstaller(QStringLiteral("installer"), config, packages, &error);
        QVERIFY2(!m_installer.isEmpty(), qPrintable(error));

        m_place = m_fixture.path(QStringLiteral("place"));
        m_target = m_place + QStringLiteral("/Sample");
        QVERIFY(QDir().mkpath(m_place));
        QVERIFY(::chmod(QFile::encodeName(m_place).constData(), 0755) == 0);
        QVERIFY(ToolFixture::writeFile(m_place + QStringLiteral("/root.txt"), "root's own\n"));
        m_before = EndToEndFixture::snapshot(m_place);

        QVERIFY2(m_rule.allow(QStringLiteral("removal"), {m_installer, tool()}, &error), qPrintable(error));
    }

    void installs()
    {
        const EndToEndFixture::Outcome outcome =
            m_fixture.runAsUser(m_uid, m_gid, m_installer, {QStringLiteral("TargetDir=") + m_target},
                                m_fixture.script(EndToEndFixture::controlScript({})));
        QVERIFY2(outcome.exitCode == 0, outcome.report().constData());
        QVERIFY(QFileInfo(tool()).isExecutable());
        QVERIFY(QFileInfo(m_target + QStringLiteral("/bin/sample")).isExecutable());
        // Root's, for every user of the machine to read.
        QCOMPARE(QFileInfo(iniFile()).ownerId(), 0u);
        QVERIFY(QFileInfo(iniFile()).permissions().testFlag(QFileDevice::ReadOther));
        // The log of the run where the guide says, root's as the folder is,
        // and readable by every user.
        const QFileInfo log(m_target + QStringLiteral("/InstallationLog.txt"));
        QVERIFY2(log.isFile(), outcome.report().constData());
        QCOMPARE(log.ownerId(), 0u);
        QVERIFY(log.permissions().testFlag(QFileDevice::ReadOther));
        QVERIFY(!log.permissions().testFlag(QFileDevice::WriteOther));
        QVERIFY(ToolFixture::readFile(log.filePath()).contains("Invoked: "));
    }

    void editedRecordNameIsRefused_data()
    {
        QTest::addColumn<QString>("copy");
        QTest::addColumn<QString>("record");
        QTest::newRow("root's file beside the target") << QStringLiteral("copy.xml") << QStringLiteral("../copy.xml");
        QTest::newRow("root's file in the target")
            << QStringLiteral("Sample/share/copy.xml") << QStringLiteral("share/copy.xml");
    }

    // The record's name in the user's settings file is another of root's
    // files, one that names the installed components as the record does:
    // the tool removes nothing, rather than the installation's files and
    // then root's file, leaving the record and the tool's data behind.
    void editedRecordNameIsRefused()
    {
        QFETCH(QString, copy);
        QFETCH(QString, record);
        QVERIFY(QFile::exists(tool()));
        const QString copyPath = m_place + QLatin1Char('/') + copy;
        QVERIFY(QFile::copy(m_target + QStringLiteral("/components.xml"), copyPath));
        const QByteArray settings = ToolFixture::readFile(iniFile());
        const auto restored = qScopeGuard([this, &settings, &copyPath] {
            QFile::remove(copyPath);
            QFile file(iniFile());
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(settings) == settings.size());
        });
        QVERIFY(setStoredVariable(QStringLiteral("TargetConfigurationFile"), record));
        const QMap<QString, QByteArray> edited = EndToEndFixture::snapshot(m_place);

        const EndToEndFixture::Outcome outcome = uninstall();
        const QMap<QString, QByteArray> after = EndToEndFixture::snapshot(m_place);
        QVERIFY2(after == edited, ToolFixture::differences(edited, after) + outcome.report());
        QVERIFY2(outcome.exitCode == 1, outcome.report().constData());
        QVERIFY2(outcome.both().contains(QStringLiteral("The installed components' record %1 is not the one this "
                                                     "installation was made with")
                                          .arg(record)
                                          .toUtf8()),
                 outcome.report().constData());
    }

    void editedLogNameChangesNothing_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("change");
        QTest::newRow("root's file at the top of the target") << QStringLiteral("site.conf")
                                                              << QStringLiteral("deselectComponent");
        QTest::newRow("a file of the installation") << QStringLiteral("bin/sample")
                                                    << QStringLiteral("selectComponent");
    }

    // The log's name in the user's settings file names an administrator's
    // file at the top of the installation, or a file of the installation:
    // an elevated maintenance run (removing a component, adding it again)
    // leaves it byte for byte as it was.
    void editedLogNameChangesNothing()
    {
        QFETCH(QString, file);
        QFETCH(QString, change);
        QVERIFY(QFile::exists(tool()));
        const QString path = m_target + QLatin1Char('/') + file;
        if (!QFile::exists(path)) {
            QVERIFY(ToolFixture::writeFile(path, "root's settings\n"));
        }
        const auto removed = qScopeGuard([&path, &file] {
            if (file == QLatin1String("site.conf")) {
                QFile::remove(path);
            }
        });
        const QByteArray before = ToolFixture::readFile(path);
        QVERIFY(setStoredVariable(QStringLiteral("LogFileName"), file, Variable::Add));

        const QString script = m_fixture.script(EndToEndFixture::controlScript(
            {{QStringLiteral("ComponentSelectionPage"),
              QStringLiteral("gui.currentPageWidget().%1(\"sample.docs\");\n"
                             "    gui.clickButton(buttons.NextButton);")
                  .arg(change)
                  .toUtf8()}}));
        const EndToEndFixture::Outcome outcome =
            m_fixture.runAsUser(m_uid, m_gid, tool(), {QStringLiteral("--manage-packages")}, script);
        QCOMPARE(ToolFixture::readFile(path), before);
        QVERIFY2(outcome.exitCode == 0, outcome.report().constData());
        QCOMPARE(QFile::exists(m_target + QStringLiteral("/share/doc/guide.txt")),
            change == QLatin1String("selectComponent"));
    }

    // A component whose script makes a folder and copies a file into it:
    // added, updated and removed by the server's rights, each run ends with
    // the record and the files in agreement, and no undo is reported as not
    // done while the copy the Copy's undo keeps for the run waits inside
    // that folder.
    void addsComponentWithAFolder()
    {
        const EndToEndFixture::Outcome outcome = m_fixture.runAsUser(
            m_uid, m_gid, tool(), {QStringLiteral("--manage-packages")},
            m_fixture.script(ComponentFolder::selection(true)));
        const QByteArray faults = ComponentFolder::faults(m_target, QStringLiteral("1.0"), outcome);
        QVERIFY2(faults.isEmpty(), faults.constData());
    }

    void updatesComponentWithAFolder()
    {
        QString error;
        QVERIFY2(m_fixture.publish(ComponentFolder::package(QStringLiteral("2.0")), &error), qPrintable(error));
        const EndToEndFixture::Outcome outcome =
            m_fixture.runAsUser(m_uid, m_gid, tool(), {QStringLiteral("--updater")},
                                m_fixture.script(EndToEndFixture::controlScript({})));
        const QByteArray faults = ComponentFolder::faults(m_target, QStringLiteral("2.0"), outcome);
        QVERIFY2(faults.isEmpty(), faults.constData());
    }

    void removesComponentWithAFolder()
    {
        const EndToEndFixture::Outcome outcome = m_fixture.runAsUser(
            m_uid, m_gid, tool(), {QStringLiteral("--manage-packages")},
            m_fixture.script(ComponentFolder::selection(false)));
        const QByteArray faults = ComponentFolder::faults(m_target, QString(), outcome);
        QVERIFY2(faults.isEmpty(), faults.constData());
    }

    // With the folder kept, the tool and its files go through the server
    // too: nothing of the installation stays in root's folder. The user's
    // settings name an administrator's file at the top of the installation
    // as the log: it stays as it was.
    void uninstallsEverything()
    {
        QVERIFY(QFile::exists(tool()));
        const QString site = m_target + QStringLiteral("/site.conf");
        QVERIFY(ToolFixture::writeFile(site, "root's settings\n"));
        QVERIFY(setStoredVariable(QStringLiteral("LogFileName"), QStringLiteral("site.conf"), Variable::Add));
        const EndToEndFixture::Outcome outcome = uninstall();
        QVERIFY2(outcome.exitCode == 0, outcome.report().constData());
        QCOMPARE(ToolFixture::readFile(site), QByteArray("root's settings\n"));
        QVERIFY(QFile::remove(site));
        const QStringList left =
            QDir(m_target).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        QVERIFY2(left.isEmpty(), qPrintable(left.join(QLatin1Char(' ')) + QLatin1Char('\n') + outcome.report()));
        QMap<QString, QByteArray> after = EndToEndFixture::snapshot(m_place);
        after.remove(QStringLiteral("Sample"));
        QVERIFY2(after == m_before, ToolFixture::differences(m_before, after) + outcome.report());
        // Nor does it say of a folder of the tool's, gone by now, that it stays.
        QVERIFY2(!outcome.both().contains("Cannot remove directory") && !outcome.both().contains("Could not undo"),
                 outcome.report().constData());
    }
};

QTEST_GUILESS_MAIN(tst_ElevatedRemoval)
#include "tst_elevatedremoval.moc"
