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

    // A file of the user's in the component's folder keeps the folder, and
    // with it the component: the run puts back what the component's other
    // steps had undone, and says that it stays only once it is whole.
    void removalKeptByTheUsersFileLeavesTheComponentWhole()
    {
        EndToEndFixture::Outcome outcome = runTool({QStringLiteral("--manage-packages")}, ComponentFolder::selection(true));
        QByteArray faults = ComponentFolder::faults(m_target, QStringLiteral("2.0"), outcome);
        QVERIFY2(faults.isEmpty(), faults.constData());
        const QString mine = m_target + QStringLiteral("/tools/mine.txt");
        QVERIFY(ToolFixture::writeFile(mine, "the user's\n"));
        // The component's files: its folder, and what its archive brought.
        const auto componentFiles = [this] {
            QMap<QString, QByteArray> files = EndToEndFixture::targetState(m_target);
            for (auto it = files.begin(); it != files.end();) {
                it = it.key().startsWith(QLatin1String("tools")) || it.key().startsWith(QLatin1String("share/tools"))
                         ? std::next(it)
                         : files.erase(it);
            }
            return files;
        };
        const QMap<QString, QByteArray> before = componentFiles();

        outcome = runTool({QStringLiteral("--manage-packages")}, ComponentFolder::selection(false));
        QVERIFY2(outcome.exitCode == 0, outcome.report().constData());
        QCOMPARE(EndToEndFixture::recorded(m_target).value(ComponentFolder::name()), QStringLiteral("2.0"));
        const QMap<QString, QByteArray> after = componentFiles();
        QVERIFY2(after == before, ToolFixture::differences(before, after) + outcome.report());
        const QByteArray said = outcome.out + outcome.err;
        QVERIFY2(said.contains("Could not undo Mkdir of sample.tools: Cannot remove directory"), outcome.report().constData());
        QVERIFY2(said.contains("The component sample.tools stays in the installed components."),
                 outcome.report().constData());

        // Without it, the component goes.
        QVERIFY(QFile::remove(mine));
        outcome = runTool({QStringLiteral("--manage-packages")}, ComponentFolder::selection(false));
        faults = ComponentFolder::faults(m_target, QString(), outcome);
        QVERIFY2(faults.isEmpty(), faults.constData());
    }
};

QTEST_GUILESS_MAIN(tst_ComponentFolder)
#include "tst_componentfolder.moc"
