// A repository that sends its description one byte a second, with or
// without announcing its length, holds nobody: its transfer is given up, the
// terminal names it as unreadable like a repository that cannot be reached,
// and the installer and the package manager go on with the healthy one. The
// real limits are kept: the whole run stays within a minute and a half.

#include "endtoendfixture.h"

#include <QElapsedTimer>
#include <QtTest>

namespace {

// Generous for a run whose slow repository is given up within a minute.
constexpr int RunBound = 90 * 1000;

} // namespace

class tst_SlowRepositories : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_fixture.start(&error), qPrintable(error));
        EndToEndFixture::Package docs;
        docs.name = QStringLiteral("Docs");
        docs.version = QStringLiteral("1.0");
        docs.files = {{QStringLiteral("share/docs.txt"), "Docs 1.0\n"}};
        docs.isDefault = true;
        QVERIFY2(m_fixture.publish(docs, &error), qPrintable(error));
        EndToEndFixture::Package extra;
        extra.name = QStringLiteral("Extra");
        extra.version = QStringLiteral("1.0");
        extra.files = {{QStringLiteral("share/extra.txt"), "Extra 1.0\n"}};
        QVERIFY2(m_fixture.publish(extra, &error), qPrintable(error));

        // The slow repository's own description: what it would offer if it
        // ever arrived.
        QVERIFY(ToolFixture::writeFile(
            m_fixture.path(QStringLiteral("served/slow/Updates.xml")),
            "<?xml version=\"1.0\"?>\n<Updates><ApplicationName>Sample</ApplicationName>"
            "<ApplicationVersion>1.0</ApplicationVersion><Checksum>true</Checksum></Updates>\n"));

        EndToEndFixture::Package base;
        base.name = QStringLiteral("Base");
        base.version = QStringLiteral("1.0");
        base.files = {{QStringLiteral("share/base.txt"), "Base 1.0\n"}};
        base.isDefault = true;
        m_installer = m_fixture.makeInstaller(QStringLiteral("installer"), m_fixture.config(), {base}, &error);
        QVERIFY2(!m_installer.isEmpty(), qPrintable(error));
        m_fixture.setVerbose(false);
    }

    void slowRepositoryIsGivenUp_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("with a length") << QStringLiteral("trickle");
        QTest::newRow("without a length") << QStringLiteral("tricklestream");
    }

    // The installer installs from the healthy repository; so does the
    // package manager, which adds a component from it.
    void slowRepositoryIsGivenUp()
    {
        QFETCH(QString, kind);
        const QString slow = QStringLiteral("http://127.0.0.1:%1/%2/slow").arg(m_fixture.server().port()).arg(kind);
        const QString target = m_fixture.path(QStringLiteral("installed-") + kind);
        const QStringList withSlow{QStringLiteral("--addTempRepository"), slow};
        const QByteArray unreadable = "Could not read the repository \"" + slow.toUtf8() + "\"";

        QElapsedTimer clock;
        clock.start();
        const EndToEndFixture::Outcome installed =
            m_fixture.run(m_installer, withSlow + QStringList{QStringLiteral("TargetDir=") + target},
                          m_fixture.script(QStringLiteral("install.qs"), EndToEndFixture::controlScript({})),
                          RunBound);
        QVERIFY2(installed.exitCode == 0, installed.report().constData());
        QVERIFY2(clock.elapsed() < RunBound, installed.report().constData());
        // Once, as the warning it is: on standard error.
        QVERIFY2(installed.err.count(unreadable) == 1 && !installed.out.contains(unreadable),
                 installed.report().constData());
        QCOMPARE(EndToEndFixture::recorded(target).value(QStringLiteral("Docs")), QStringLiteral("1.0"));

        const QByteArray addExtra = "var mode = gui.currentPageWidget().findChild(\"PackageManagerRadioButton\");\n"
                                    "    if (mode)\n        mode.checked = true;\n"
                                    "    gui.clickButton(buttons.NextButton);";
        clock.restart();
        const EndToEndFixture::Outcome managed = m_fixture.run(
            EndToEndFixture::toolExecutable(target), withSlow,
            m_fixture.script(QStringLiteral("manage.qs"),
                             EndToEndFixture::controlScript(
                                 {{QStringLiteral("IntroductionPage"), addExtra},
                                  {QStringLiteral("ComponentSelectionPage"),
                                   "gui.currentPageWidget().selectComponent(\"Extra\");\n"
                                   "    gui.clickButton(buttons.NextButton);"}})),
            RunBound);
        QVERIFY2(managed.exitCode == 0, managed.report().constData());
        QVERIFY2(clock.elapsed() < RunBound, managed.report().constData());
        // Once, as the warning it is: on standard error.
        QVERIFY2(managed.err.count(unreadable) == 1 && !managed.out.contains(unreadable),
                 managed.report().constData());
        QCOMPARE(EndToEndFixture::recorded(target).value(QStringLiteral("Extra")), QStringLiteral("1.0"));

        // Each transfer was given up within a minute: the server saw each
        // connection go before it had sent sixty bytes.
        QStringList ended;
        QTRY_VERIFY_WITH_TIMEOUT((ended = endedTrickles(kind)).size() >= 2, 30000);
        for (const QString &line : qAsConst(ended)) {
            QVERIFY2(line.section(QLatin1Char(' '), -1).toInt() <= 60, qPrintable(ended.join(QLatin1Char('\n'))));
        }
    }

private:
    // The server's lines for the slow transfers of kind that the client
    // ended: "TRICKLE ENDED <path> <bytes sent>".
    QStringList endedTrickles(const QString &kind)
    {
        return m_fixture.server().logSoFar().filter(
            QRegularExpression(QStringLiteral("^TRICKLE ENDED /%1/").arg(QRegularExpression::escape(kind))));
    }

    EndToEndFixture m_fixture;
    QString m_installer;
};

QTEST_GUILESS_MAIN(tst_SlowRepositories)
#include "tst_slowrepositories.moc"
