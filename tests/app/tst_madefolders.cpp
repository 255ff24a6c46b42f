// A folder that a component's step made (the extraction's bin/ in the
// target, the folder a link goes into in the home) and that another
// component still uses when the first one goes, removed by the package
// manager or replaced by another in an update, stays the product's: the
// uninstallation removes it once empty, and names it nowhere as the user's.

#include "endtoendfixture.h"

#include <QtTest>

namespace {

using Package = EndToEndFixture::Package;

// name's file in bin/, which the extraction makes when it is the first, and
// a link to it in the folder bin/ of the installer value "LinkDir", which
// the link's step makes, with LinkDir, when it is the first.
Package linked(const QString &name, const QString &file)
{
    Package package =
        Package::of(name, {{QStringLiteral("bin/") + file, file.toUtf8() + " of " + name.toUtf8() + "\n"}});
    package.script = "function Component()\n{\n}\n"
                     "Component.prototype.createOperations = function()\n{\n"
                     "    component.createOperations();\n"
                     "    component.addOperation(\"CreateLink\", installer.value(\"LinkDir\") + \"/bin/" +
                     file.toUtf8() + "\",\n        \"@TargetDir@/bin/" + file.toUtf8() + "\");\n}\n";
    return package;
}

// Whether a warning line of the output holds text.
bool warns(const QByteArray &output, const QByteArray &text)
{
    const QList<QByteArray> lines = output.split('\n');
    return std::any_of(lines.cbegin(), lines.cend(),
                       [&text](const QByteArray &line) { return line.contains("] Warning:") && line.contains(text); });
}

} // namespace

class tst_MadeFolders : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QString error;
        m_installer = m_fixture.startWithInstaller(&error);
        QVERIFY2(!m_installer.isEmpty(), qPrintable(error));
    }

    void uninstallationRemovesWhatAGoneComponentMade_data()
    {
        QTest::addColumn<bool>("replaced");
        QTest::addColumn<bool>("thenBeta");
        QTest::newRow("removed by the package manager") << false << false;
        QTest::newRow("removed, then Beta too") << false << true;
        QTest::newRow("replaced by another in an update") << true << false;
    }

    // Alpha, installed first, makes bin/ and the link folder; Beta puts its
    // file and link in both. Alpha goes, and both folders stay with Beta's
    // entries. The uninstallation then leaves neither, and says nothing of
    // either as an entry the installation did not put there; the package
    // manager's removal of Beta, the last to use them, takes both first.
    void uninstallationRemovesWhatAGoneComponentMade()
    {
        QFETCH(bool, replaced);
        QFETCH(bool, thenBeta);
        QString error;
        QVERIFY2(m_fixture.publish(linked(QStringLiteral("Alpha"), QStringLiteral("alpha")), &error),
                 qPrintable(error));
        QVERIFY2(m_fixture.publish(linked(QStringLiteral("Beta"), QStringLiteral("beta")), &error), qPrintable(error));
        const QString name = QStringLiteral("case%1").arg(++m_case);
        const QString home = m_fixture.path(name + QStringLiteral("/home"));
        QVERIFY(QDir().mkpath(home));
        const QString links = home + QStringLiteral("/.local");
        const QString target = m_fixture.path(name + QStringLiteral("/target"));
        const EndToEndFixture::Outcome installed =
            m_fixture.run(m_installer, {QStringLiteral("TargetDir=") + target, QStringLiteral("LinkDir=") + links},
                          m_fixture.script(EndToEndFixture::controlScript({})));
        QVERIFY2(installed.exitCode == 0, installed.report().constData());
        QCOMPARE(EndToEndFixture::recorded(target).keys(),
                 (QStringList{QStringLiteral("Alpha"), QStringLiteral("Beta")}));
        // Alpha's steps came first: they made the folders.
        QVERIFY2(installed.both().indexOf("bin/alpha") < installed.both().indexOf("bin/beta"),
                 installed.report().constData());

        const QString tool = EndToEndFixture::toolExecutable(target);
        EndToEndFixture::Outcome gone;
        if (replaced) {
            QVERIFY2(m_fixture.unpublish(QStringLiteral("Alpha"), &error), qPrintable(error));
            Package gamma = linked(QStringLiteral("Gamma"), QStringLiteral("gamma"));
            gamma.replaces = QStringLiteral("Alpha");
            QVERIFY2(m_fixture.publish(gamma, &error), qPrintable(error));
            gone = m_fixture.run(tool, {QStringLiteral("--updater")},
                                 m_fixture.script(EndToEndFixture::controlScript({})));
        } else {
            gone = m_fixture.run(tool, {QStringLiteral("--manage-packages")},
                                 m_fixture.script(EndToEndFixture::selectionScript(QStringLiteral("Alpha"), false)));
        }
        QVERIFY2(gone.exitCode == 0, gone.report().constData());
        QVERIFY(!EndToEndFixture::recorded(target).contains(QStringLiteral("Alpha")));
        QVERIFY(!QFileInfo::exists(target + QStringLiteral("/bin/alpha")));
        QVERIFY(QFileInfo::exists(target + QStringLiteral("/bin/beta")));
        QVERIFY(QFileInfo(links + QStringLiteral("/bin/beta")).isSymLink());
        QVERIFY(!QFileInfo(links + QStringLiteral("/bin/alpha")).isSymLink());
        if (thenBeta) {
            const EndToEndFixture::Outcome betaGone =
                m_fixture.run(tool, {QStringLiteral("--manage-packages")},
                              m_fixture.script(EndToEndFixture::selectionScript(QStringLiteral("Beta"), false)));
            QVERIFY2(betaGone.exitCode == 0, betaGone.report().constData());
            QVERIFY(EndToEndFixture::recorded(target).isEmpty());
            QVERIFY2(!QFileInfo::exists(links), betaGone.report().constData());
            QVERIFY2(!QFileInfo::exists(target + QStringLiteral("/bin")), betaGone.report().constData());
            QVERIFY(QFileInfo::exists(tool));
        }

        const EndToEndFixture::Outcome removed =
            m_fixture.run(tool, {}, m_fixture.script(EndToEndFixture::uninstallationScript()));
        QVERIFY2(removed.exitCode == 0, removed.report().constData());
        QVERIFY2(!QFileInfo::exists(links), qPrintable(gone.report() + removed.report()));
        QVERIFY2(!warns(removed.both(), QFile::encodeName(links)), qPrintable(gone.report() + removed.report()));
        QVERIFY2(!removed.both().contains("although the installation did not put it there"),
                 qPrintable(gone.report() + removed.report()));
        QVERIFY2(!QFileInfo::exists(target), qPrintable(ToolFixture::filesBelow(target).join(QLatin1Char(' '))));
        QVERIFY(QFileInfo(home).isDir());
    }

private:
    EndToEndFixture m_fixture;
    QString m_installer;
    int m_case = 0;
};

QTEST_GUILESS_MAIN(tst_MadeFolders)
#include "tst_madefolders.moc"
