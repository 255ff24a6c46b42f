// A component whose script makes a folder and copies a file into it, added,
// updated and removed by the maintenance tool of the user's own
// installation: each run ends with the record and the files in agreement,
// and no undo is reported as not done while the copy the Copy's undo keeps
// for the run waits inside that folder. (The same roads elevated: see
// tst_elevatedremoval.) Each step starts from where the one before left the
// installation, so the functions run in their order.

#include "componentfolder.h"
#include "endtoendfixture.h"

#include <QtTest>

class tst_ComponentFolder : public QObject
{
    Q_OBJECT

private:
    EndToEndFixture m_fixture;
    QString m_target;

    QString tool() const { return EndToEndFixture::toolExecutable(m_target); }

    EndToEndFixture::Outcome runTool(const QStringList &arguments, const QByteArray &script)
    {
        return m_fixture.run(tool(), arguments, m_fixture.script(script), 240000);
    }

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_fixture.start(&error), qPrintable(error));
        const EndToEndFixture::Package app = EndToEndFixture::Package::of(
            QStringLiteral("sample.app"), {{QStringLiteral("bin/sample"), "#!/bin/sh\necho sample\n"}});
        for (const EndToEndFixture::Package &package : {app, ComponentFolder::package(QStringLiteral("1.0"))}) {
            QVERIFY2(m_fixture.publish(package, &error), qPrintable(error));
        }
        const QString installer = m_fixture.makeInstaller(QStringLiteral("installer"), m_fixture.config(), {app}, &error);
        QVERIFY2(!installer.isEmpty(), qPrintable(error));
        m_target = m_fixture.path(QStringLiteral("Sample"));
        const EndToEndFixture::Outcome outcome = m_fixture.run(installer, {QStringLiteral("TargetDir=") + m_target},
                                                               m_fixture.script(EndToEndFixture::controlScript({})));
        QVERIFY2(outcome.exitCode == 0, outcome.report().constData());
    }

    void adds()
    {
        const EndToEndFixture::Outcome outcome =
            runTool({QStringLiteral("--manage-packages")}, ComponentFolder::selection(true));
        const QByteArray faults = ComponentFolder::faults(m_target, QStringLiteral("1.0"), outcome);
        QVERIFY2(faults.isEmpty(), faults.constData());
    }

    // The old version's undo leaves the folder to the new version's steps.
    void updates()
    {
        QString error;
        QVERIFY2(m_fixture.publish(ComponentFolder::package(QStringLiteral("2.0")), &error), qPrintable(error));
        const EndToEndFixture::Outcome outcome =
            runTool({QStringLiteral("--updater")}, EndToEndFixture::controlScript({}));
        const QByteArray faults = ComponentFolder::faults(m_target, QStringLiteral("2.0"), outcome);
        QVERIFY2(faults.isEmpty(), faults.constData());
    }

    void removes()
    {
        const EndToEndFixture::Outcome outcome =
            runTool({QStringLiteral("--manage-packages")}, ComponentFolder::selection(false));
        const QByteArray faults = ComponentFolder::faults(m_target, QString(), outcome);
        QVERIFY2(faults.isEmpty(), faults.constData());
        QVERIFY(QFileInfo(m_target + QStringLiteral("/bin/sample")).isFile());
    }

    // A file of the user's in the component's folder keeps the folder, with
    // the file, named in the output: the folder is the user's now, and the
    // component goes all the same, from the disk and from the record.
    void removalLeavesTheUsersFileInTheComponentsFolder()
    {
        EndToEndFixture::Outcome outcome = runTool({QStringLiteral("--manage-packages")}, ComponentFolder::selection(true));
        QVERIFY2(ComponentFolder::faults(m_target, QStringLiteral("2.0"), outcome).isEmpty(),
                 ComponentFolder::faults(m_target, QStringLiteral("2.0"), outcome).constData());
        const QString folder = m_target + QStringLiteral("/tools");
        const QString mine = folder + QStringLiteral("/mine.txt");
        QVERIFY(ToolFixture::writeFile(mine, "the user's\n"));

        outcome = runTool({QStringLiteral("--manage-packages")}, ComponentFolder::selection(false));
        QVERIFY2(outcome.exitCode == 0, outcome.report().constData());
        QVERIFY2(!EndToEndFixture::recorded(m_target).contains(ComponentFolder::name()), outcome.report().constData());
        QCOMPARE(ToolFixture::readFile(mine), QByteArray("the user's\n"));
        QCOMPARE(ToolFixture::filesBelow(folder), QStringList{QStringLiteral("mine.txt")});
        QVERIFY(!QFileInfo::exists(m_target + QStringLiteral("/share/tools")));
        const QByteArray said = outcome.out + outcome.err;
        QVERIFY2(said.contains("Not removing " + QFile::encodeName(folder) + ": it still holds " + QFile::encodeName(mine)),
                 outcome.report().constData());
        QVERIFY2(!said.contains("Could not undo") && !said.contains("stays in the installed components"),
                 outcome.report().constData());
        QVERIFY(QFileInfo(m_target + QStringLiteral("/bin/sample")).isFile());
    }
};

QTEST_GUILESS_MAIN(tst_ComponentFolder)
#include "tst_componentfolder.moc"
