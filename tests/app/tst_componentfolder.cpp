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
};

QTEST_GUILESS_MAIN(tst_ComponentFolder)
#include "tst_componentfolder.moc"
