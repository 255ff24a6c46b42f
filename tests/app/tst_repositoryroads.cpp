// What a repository's packages do to the installations that read it, with
// the real executable and a repository on 127.0.0.1: a package that no
// installation can have (a dependency that no published version meets)
// costs that package alone, and is named; a renamed package (Replaces)
// names the one it takes the place of, before the run and in its output,
// and nothing is said of it to an installation that never had it. Also
// what a user's run of a bundle of root's keeps of its one-instance lock.
// The functions of the first road run in their order, each from where the
// one before left the installation.

#include "endtoendfixture.h"

#include "../server/testsupport.h"

#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using Package = EndToEndFixture::Package;
using Outcome = EndToEndFixture::Outcome;

Package package(const QString &name, const QString &version, const QString &dependencies = QString(),
                bool isDefault = false)
{
    Package made = EndToEndFixture::oneFilePackage(name, version);
    made.dependencies = dependencies;
    made.isDefault = isDefault;
    return made;
}

// The line that names a package left out, as the runs print it.
QByteArray leftOut(const char *name, const char *entry)
{
    return QByteArray("The package ") + name + " is left out: no package of the repositories meets its dependency '"
        + entry + "'.";
}

} // namespace

class tst_RepositoryRoads : public QObject
{
    Q_OBJECT

private:
    EndToEndFixture m_fixture;
    QString m_installer;
    QString m_target;
    QString m_report;

    QString tool(const QString &target) const { return EndToEndFixture::toolExecutable(target); }

    // The package manager's run that ticks add and unticks remove (either
    // may be empty); the page before the run is appended to the report.
    Outcome manage(const QString &target, const QString &add, const QString &remove)
    {
        QByteArray selection = "var page = gui.currentPageWidget();\n";
        if (!add.isEmpty()) {
            selection += "    page.selectComponent(\"" + add.toUtf8() + "\");\n";
        }
        if (!remove.isEmpty()) {
            selection += "    page.deselectComponent(\"" + remove.toUtf8() + "\");\n";
        }
        selection += "    gui.clickButton(buttons.NextButton);";
        const QString script = m_fixture.script(EndToEndFixture::controlScript(
            {{QStringLiteral("ComponentSelectionPage"), selection},
             {QStringLiteral("ReadyForInstallationPage"), readyPageReport()}}));
        return m_fixture.run(tool(target), {QStringLiteral("--manage-packages"), QStringLiteral("Report=") + m_report},
                             script);
    }

    // The updater's run that takes what it is offered; the page before the
    // run is appended to the report.
    Outcome update(const QString &target)
    {
        const QString script = m_fixture.script(EndToEndFixture::controlScript(
            {{QStringLiteral("ReadyForInstallationPage"), readyPageReport()}}));
        return m_fixture.run(tool(target), {QStringLiteral("--updater"), QStringLiteral("Report=") + m_report},
                             script);
    }

    static QByteArray readyPageReport()
    {
        return "installer.performOperation(\"AppendFile\", [installer.value(\"Report\"),\n"
               "        gui.currentPageWidget().TaskDetailsBrowser.plainText + \"\\n\"]);\n"
               "    gui.clickButton(buttons.NextButton);";
    }

    QByteArray takeReport()
    {
        const QByteArray report = ToolFixture::readFile(m_report);
        QFile::remove(m_report);
        return report;
    }

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_fixture.start(&error), qPrintable(error));
        // sample.future needs a version of sample.app that is not published.
        for (const Package &published :
             {package(QStringLiteral("sample.app"), QStringLiteral("1.0"), QString(), true),
              package(QStringLiteral("sample.docs"), QStringLiteral("1.0"), QStringLiteral("sample.app"), true),
              package(QStringLiteral("sample.plugin"), QStringLiteral("1.0"), QStringLiteral("sample.app")),
              package(QStringLiteral("sample.future"), QStringLiteral("1.0"), QStringLiteral("sample.app->=9.0"),
                      true)}) {
            QVERIFY2(m_fixture.publish(published, &error), qPrintable(error));
        }
        m_installer = m_fixture.makeRepositoryInstaller(QStringLiteral("installer"), &error);
        QVERIFY2(!m_installer.isEmpty(), qPrintable(error));
        m_target = m_fixture.path(QStringLiteral("installed"));
        m_report = m_fixture.path(QStringLiteral("report.txt"));
    }

    // The installer installs the default packages beside one nobody can
    // have, and names that one.
    void installsBesideAPackageNobodyCanHave()
    {
        const QString script = m_fixture.script(EndToEndFixture::controlScript({}));
        const Outcome outcome = m_fixture.run(m_installer, {QStringLiteral("TargetDir=") + m_target}, script);
        QVERIFY2(outcome.exitCode == 0, outcome.report().constData());
        QVERIFY2(outcome.both().contains(leftOut("sample.future", "sample.app->=9.0")), outcome.report().constData());
        const QMap<QString, QString> expected{{QStringLiteral("sample.app"), QStringLiteral("1.0")},
                                              {QStringLiteral("sample.docs"), QStringLiteral("1.0")}};
        QCOMPARE(EndToEndFixture::recorded(m_target), expected);
    }

    // The package manager adds an unrelated package and removes another.
    void managerAddsAndRemovesBesideIt()
    {
        const Outcome outcome = manage(m_target, QStringLiteral("sample.plugin"), QStringLiteral("sample.docs"));
        QVERIFY2(outcome.exitCode == 0, outcome.report().constData());
        QVERIFY2(outcome.both().contains(leftOut("sample.future", "sample.app->=9.0")), outcome.report().constData());
        const QMap<QString, QString> expected{{QStringLiteral("sample.app"), QStringLiteral("1.0")},
                                              {QStringLiteral("sample.plugin"), QStringLiteral("1.0")}};
        QCOMPARE(EndToEndFixture::recorded(m_target), expected);
        QVERIFY(!QFile::exists(m_target + QStringLiteral("/share/sample.docs.txt")));
    }

    // An installed package whose newer version nobody can have stays at its
    // version, named; the other updates go, and it can still be removed;
    // what depends on it is left out with it.
    void installedPackageWhoseUpdateNobodyCanHaveStays()
    {
        QString error;
        QVERIFY2(m_fixture.publish(package(QStringLiteral("sample.app"), QStringLiteral("2.0"), QString(), true),
                                   &error),
                 qPrintable(error));
        QVERIFY2(m_fixture.publish(package(QStringLiteral("sample.plugin"), QStringLiteral("2.0"),
                                           QStringLiteral("sample.app->=9.0")),
                                   &error),
                 qPrintable(error));
        QVERIFY2(m_fixture.publish(package(QStringLiteral("sample.plugin.extra"), QStringLiteral("1.0"),
                                           QStringLiteral("sample.plugin-=2.0")),
                                   &error),
                 qPrintable(error));
        Outcome outcome = update(m_target);
        QVERIFY2(outcome.exitCode == 0, outcome.report().constData());
        QVERIFY2(outcome.both().contains(leftOut("sample.plugin", "sample.app->=9.0")
                                         + " The installed version 1.0 stays."),
                 outcome.report().constData());
        QMap<QString, QString> expected{{QStringLiteral("sample.app"), QStringLiteral("2.0")},
                                        {QStringLiteral("sample.plugin"), QStringLiteral("1.0")}};
        QCOMPARE(EndToEndFixture::recorded(m_target), expected);
        QCOMPARE(ToolFixture::readFile(m_target + QStringLiteral("/share/sample.plugin.txt")),
                 QByteArray("sample.plugin 1.0\n"));

        outcome = manage(m_target, QString(), QStringLiteral("sample.plugin"));
        QVERIFY2(outcome.exitCode == 0, outcome.report().constData());
        QVERIFY2(outcome.both().contains(leftOut("sample.plugin", "sample.app->=9.0")), outcome.report().constData());
        QVERIFY2(outcome.both().contains(leftOut("sample.plugin.extra", "sample.plugin-=2.0")),
                 outcome.report().constData());
        expected.remove(QStringLiteral("sample.plugin"));
        QCOMPARE(EndToEndFixture::recorded(m_target), expected);
        QVERIFY(!QFile::exists(m_target + QStringLiteral("/share/sample.plugin.txt")));
        takeReport();
    }

    // A package renamed: the installation that has the old one is told,
    // before the run and in its output, that it goes; one that never had it
    // is told nothing of it.
    void renamedPackageNamesTheOneThatGoes()
    {
        QString error;
        for (const QString &name : {QStringLiteral("sample.future"), QStringLiteral("sample.plugin"),
                                    QStringLiteral("sample.plugin.extra")}) {
            QVERIFY2(m_fixture.unpublish(name, &error), qPrintable(error));
        }
        QVERIFY2(m_fixture.publish(package(QStringLiteral("sample.viewer"), QStringLiteral("1.0")), &error),
                 qPrintable(error));
        // Two installations of their own: one that adds the old package,
        // one that never has it.
        const QString target = m_fixture.path(QStringLiteral("renamed"));
        const QString other = m_fixture.path(QStringLiteral("other"));
        const QString script = m_fixture.script(EndToEndFixture::controlScript({}));
        for (const QString &installation : {target, other}) {
            const Outcome installed =
                m_fixture.run(m_installer, {QStringLiteral("TargetDir=") + installation}, script);
            QVERIFY2(installed.exitCode == 0, installed.report().constData());
        }
        Outcome outcome = manage(target, QStringLiteral("sample.viewer"), QString());
        QVERIFY2(outcome.exitCode == 0, outcome.report().constData());
        QVERIFY(EndToEndFixture::recorded(target).contains(QStringLiteral("sample.viewer")));
        QVERIFY(!EndToEndFixture::recorded(other).contains(QStringLiteral("sample.viewer")));
        takeReport();

        QVERIFY2(m_fixture.unpublish(QStringLiteral("sample.viewer"), &error), qPrintable(error));
        Package reader = package(QStringLiteral("sample.reader"), QStringLiteral("2.0"));
        reader.replaces = QStringLiteral("sample.viewer");
        QVERIFY2(m_fixture.publish(reader, &error), qPrintable(error));

        outcome = update(target);
        QVERIFY2(outcome.exitCode == 0, outcome.report().constData());
        QVERIFY2(outcome.both().contains("sample.viewer is replaced by sample.reader: it is removed."),
                 outcome.report().constData());
        const QByteArray page = takeReport();
        QVERIFY2(page.contains("Components about to be replaced.") && page.contains("sample.viewer, by sample.reader"),
                 page.constData());
        const QMap<QString, QString> expected{{QStringLiteral("sample.app"), QStringLiteral("2.0")},
                                              {QStringLiteral("sample.docs"), QStringLiteral("1.0")},
                                              {QStringLiteral("sample.reader"), QStringLiteral("2.0")}};
        QCOMPARE(EndToEndFixture::recorded(target), expected);
        QVERIFY(!QFile::exists(target + QStringLiteral("/share/sample.viewer.txt")));

        // The other installation never had it: it is offered nothing.
        outcome = m_fixture.run(tool(other), {QStringLiteral("--checkupdates")});
        QVERIFY2(outcome.exitCode == 1 && outcome.err.contains("There are currently no updates available.")
                     && !outcome.both().contains("sample.viewer"),
                 outcome.report().constData());
    }

    // The installer carries a package at 0.9 and the repository offers it
    // at 1.0: the run installs 1.0 from its downloaded archive alone, and
    // nothing of the older archive the installer carries is extracted
    // beside it.
    void installsTheRepositorysVersionAloneOverTheCarriedOne()
    {
        Package carried;
        carried.name = QStringLiteral("sample.carried");
        carried.version = QStringLiteral("0.9");
        carried.files = {{QStringLiteral("carried/old-only.txt"), "only in 0.9\n"},
                         {QStringLiteral("carried/both.txt"), "0.9\n"}};
        QString error;
        const QString installer = m_fixture.makeInstaller(QStringLiteral("carrying"), m_fixture.config(), {carried},
                                                          &error);
        QVERIFY2(!installer.isEmpty(), qPrintable(error));
        Package offered = carried;
        offered.version = QStringLiteral("1.0");
        offered.files = {{QStringLiteral("carried/new-only.txt"), "only in 1.0\n"},
                         {QStringLiteral("carried/both.txt"), "1.0\n"}};
        QVERIFY2(m_fixture.publish(offered, &error), qPrintable(error));
        const auto unpublished = qScopeGuard([this] {
            QString ignored;
            m_fixture.unpublish(QStringLiteral("sample.carried"), &ignored);
        });

        const QString target = m_fixture.path(QStringLiteral("carried-target"));
        const QString script = m_fixture.script(EndToEndFixture::controlScript(
            {{QStringLiteral("ComponentSelectionPage"),
              "gui.currentPageWidget().selectComponent(\"sample.carried\");\n"
              "    gui.clickButton(buttons.NextButton);"}}));
        const Outcome outcome = m_fixture.run(installer, {QStringLiteral("TargetDir=") + target}, script);
        QVERIFY2(outcome.exitCode == 0, outcome.report().constData());
        QCOMPARE(EndToEndFixture::recorded(target).value(QStringLiteral("sample.carried")), QStringLiteral("1.0"));
        QCOMPARE(ToolFixture::readFile(target + QStringLiteral("/carried/both.txt")), QByteArray("1.0\n"));
        QCOMPARE(ToolFixture::readFile(target + QStringLiteral("/carried/new-only.txt")), QByteArray("only in 1.0\n"));
        QVERIFY2(!QFileInfo::exists(target + QStringLiteral("/carried/old-only.txt")), outcome.report().constData());
        QVERIFY2(!outcome.both().contains("0.9data.7z"), outcome.report().constData());
    }

    void userRunOfRootsBundleKeepsItsOwnLock_data()
    {
        QTest::addColumn<QString>("runtime");
        QTest::newRow("the user's runtime folder") << QStringLiteral("user");
        QTest::newRow("no runtime folder") << QString();
        QTest::newRow("a runtime folder of another") << QStringLiteral("root");
    }

    // A user's run of a bundle of root's keeps its one-instance lock in a
    // folder of the user's own and says nothing of it.
    void userRunOfRootsBundleKeepsItsOwnLock()
    {
        QFETCH(QString, runtime);
        uid_t uid = 0;
        gid_t gid = 0;
        if (!TestSupport::ensureTestUser(&uid, &gid)) {
            QSKIP("needs root to make an unprivileged user");
        }
        EndToEndFixture fixture;
        QString error;
        QVERIFY2(fixture.startForUser(uid, gid, &error), qPrintable(error));
        const QString installer = fixture.makeRepositoryInstaller(QStringLiteral("installer"), &error);
        QVERIFY2(!installer.isEmpty(), qPrintable(error));

        QMap<QString, QString> variables;
        const QString folder = fixture.path(QStringLiteral("runtime"));
        if (!runtime.isEmpty()) {
            QVERIFY(QDir().mkpath(folder));
            QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0700) == 0);
            if (runtime == QLatin1String("user")) {
                QVERIFY(::chown(QFile::encodeName(folder).constData(), uid, gid) == 0);
            }
            variables.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder);
        }
        const QByteArray cancel = EndToEndFixture::controlScript(
            {{QStringLiteral("IntroductionPage"), "gui.clickButton(buttons.CancelButton);"}},
            {{QStringLiteral("cancelInstallation"), QStringLiteral("Yes")}});
        const Outcome outcome = fixture.runAsUser(uid, gid, installer, {}, cancel, variables);
        QVERIFY2(outcome.exitCode == 3, outcome.report().constData());
        QVERIFY2(!outcome.both().contains("lock file") && !outcome.both().contains("the lock"),
                 outcome.report().constData());
        if (runtime != QLatin1String("user")) {
            // Made for the user alone, in the temporary folder.
            struct stat status;
            const QString own = fixture.path(QStringLiteral("tmp/vantle-%1").arg(uid));
            QVERIFY2(::lstat(QFile::encodeName(own).constData(), &status) == 0, qPrintable(own));
            QVERIFY(S_ISDIR(status.st_mode));
            QCOMPARE(status.st_uid, uid);
            QCOMPARE(status.st_mode & 07777, mode_t(0700));
        }
    }
};

QTEST_GUILESS_MAIN(tst_RepositoryRoads)
#include "tst_repositoryroads.moc"
