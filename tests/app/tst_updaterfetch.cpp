// What the maintenance tool's update fetches from a repository of many
// packages: Updates.xml and the metadata of what an update of the
// installation can bring (the installed packages and what their updates
// depend on), not that of every package, whether it runs unattended
// (--updater with a control script) or is chosen on the wizard's first
// page. The package manager chosen after it in the same wizard still lists,
// and installs, every package. Told from the server's request log.

#include "endtoendfixture.h"

#include <QtTest>

namespace {

// Below the repository's folder, each file the server was asked for by the
// lines of log from first on, sorted, once each.
QStringList requested(const QStringList &log, int first)
{
    const QString prefix = QStringLiteral("/tree/repo");
    QStringList paths;
    for (int i = first; i < log.size(); ++i) {
        const QStringList fields = log.at(i).split(QLatin1Char(' '));
        if (fields.value(0) != QLatin1String("REQUEST")) {
            continue;
        }
        const QString path = fields.value(2).section(QLatin1Char('?'), 0, 0);
        if (path.startsWith(prefix)) {
            paths.append(path.mid(prefix.size()));
        }
    }
    paths.removeDuplicates();
    paths.sort();
    return paths;
}

QStringList metaArchives(const QStringList &paths)
{
    return paths.filter(QRegularExpression(QStringLiteral("meta\\.7z$")));
}

// The packages nobody installed, which an update of Docs needs none of.
const int otherCount = 12;

} // namespace

class tst_UpdaterFetch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_fixture.start(&error), qPrintable(error));
        for (int i = 0; i < otherCount; ++i) {
            QVERIFY2(m_fixture.publish(EndToEndFixture::oneFilePackage(QStringLiteral("Other%1").arg(i),
                                                                      QStringLiteral("1.0")),
                                       &error),
                     qPrintable(error));
        }
        // It depends on an installed package: that brings it to no update.
        EndToEndFixture::Package plugin = EndToEndFixture::oneFilePackage(QStringLiteral("Plugin"), QStringLiteral("1.0"));
        plugin.dependencies = QStringLiteral("Docs");
        QVERIFY2(m_fixture.publish(plugin, &error), qPrintable(error));
        EndToEndFixture::Package base = EndToEndFixture::oneFilePackage(QStringLiteral("Base"), QStringLiteral("1.0"));
        base.isDefault = true;
        m_installer = m_fixture.makeInstaller(QStringLiteral("installer"), m_fixture.config(), {base}, &error);
        QVERIFY2(!m_installer.isEmpty(), qPrintable(error));
    }

    void fetchesOnlyWhatTheUpdatesNeed_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("introduction");
        QTest::addColumn<QByteArray>("selection");
        // The meta archives the run fetched.
        QTest::addColumn<QStringList>("fetched");
        // Docs's version after the run, and whether Other3 is installed.
        QTest::addColumn<QString>("docs");
        QTest::addColumn<bool>("other");

        const QStringList updateOnly{"/Docs/2.0meta.7z", "/Lib/1.0meta.7z"};
        QStringList every = updateOnly + QStringList{"/Plugin/1.0meta.7z"};
        for (int i = 0; i < otherCount; ++i) {
            every.append(QStringLiteral("/Other%1/1.0meta.7z").arg(i));
        }
        every.sort();
        const QByteArray next = "gui.clickButton(buttons.NextButton);";
        const QByteArray back = "gui.clickButton(buttons.BackButton);";
        const auto choose = [](const QByteArray &mode) {
            return "gui.currentPageWidget().findChild(\"" + mode + "RadioButton\").checked = true;\n"
                   "        gui.clickButton(buttons.NextButton);";
        };
        // A page's callback that does the first statement at the page's
        // first visit, the second at the second, and so on.
        const auto visits = [](const QByteArray &page, const QList<QByteArray> &statements) {
            QByteArray text = "var visit = Number(installer.value(\"" + page + "Visits\", \"0\"));\n"
                              "    installer.setValue(\"" + page + "Visits\", String(visit + 1));\n";
            for (int i = 0; i < statements.size(); ++i) {
                text += "    if (visit == " + QByteArray::number(i) + ") {\n        " + statements.at(i) + "\n    }\n";
            }
            return text;
        };
        const QByteArray addOther = "gui.currentPageWidget().selectComponent(\"Other3\");\n        " + next;

        QTest::newRow("unattended") << QStringList{QStringLiteral("--updater")} << next << next << updateOnly
                                    << QStringLiteral("2.0") << false;
        QTest::newRow("chosen in the wizard") << QStringList() << visits("Introduction", {choose("Updater")})
                                              << visits("Selection", {next}) << updateOnly << QStringLiteral("2.0")
                                              << false;
        // The updater's list is shown, then the user goes back and adds a
        // package: every package's metadata is fetched for that list.
        QTest::newRow("package manager after the updater")
            << QStringList() << visits("Introduction", {choose("Updater"), choose("PackageManager")})
            << visits("Selection", {back, addOther}) << every << QStringLiteral("1.0") << true;
        // ... and back to the updater, whose list is made again from the
        // metadata fetched last, without fetching it again; its update
        // installs.
        QTest::newRow("updater, package manager, updater")
            << QStringList() << visits("Introduction", {choose("Updater"), choose("PackageManager"), choose("Updater")})
            << visits("Selection", {back, back, next}) << every << QStringLiteral("2.0") << false;
    }

    void fetchesOnlyWhatTheUpdatesNeed()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, introduction);
        QFETCH(QByteArray, selection);
        QFETCH(QStringList, fetched);
        QFETCH(QString, docs);
        QFETCH(bool, other);
        const QString target = install(QStringLiteral("run%1").arg(++m_runs));
        QVERIFY(!target.isEmpty());
        // Docs 2.0 needs a package the installation does not have yet.
        QString error;
        QVERIFY2(m_fixture.publish(EndToEndFixture::oneFilePackage(QStringLiteral("Lib"), QStringLiteral("1.0")), &error),
                 qPrintable(error));
        EndToEndFixture::Package update = EndToEndFixture::oneFilePackage(QStringLiteral("Docs"), QStringLiteral("2.0"));
        update.isDefault = true;
        update.dependencies = QStringLiteral("Lib");
        QVERIFY2(m_fixture.publish(update, &error), qPrintable(error));

        const int first = m_fixture.server().logSoFar().size();
        const EndToEndFixture::Outcome outcome = m_fixture.run(
            EndToEndFixture::toolExecutable(target), arguments,
            m_fixture.script(EndToEndFixture::controlScript(
                {{QStringLiteral("IntroductionPage"), introduction}, {QStringLiteral("ComponentSelectionPage"), selection}})));
        QVERIFY2(outcome.exitCode == 0, outcome.report().constData());
        const QMap<QString, QString> recorded = EndToEndFixture::recorded(target);
        QCOMPARE(recorded.value(QStringLiteral("Docs")), docs);
        if (docs == QLatin1String("2.0")) {
            QVERIFY(recorded.contains(QStringLiteral("Lib")));
        }
        QCOMPARE(recorded.contains(QStringLiteral("Other3")), other);

        // Every request was logged before its answer went out, so before the
        // run ended.
        const QStringList paths = requested(m_fixture.server().logSoFar(), first);
        QVERIFY2(paths.contains(QStringLiteral("/Updates.xml")), qPrintable(paths.join(QLatin1Char(' '))));
        QCOMPARE(metaArchives(paths), fetched);
    }

private:
    // A new installation of the default components (Base, and Docs 1.0 from
    // the repository) in DIR/name; empty when it failed.
    QString install(const QString &name)
    {
        QString error;
        EndToEndFixture::Package docs = EndToEndFixture::oneFilePackage(QStringLiteral("Docs"), QStringLiteral("1.0"));
        docs.isDefault = true;
        if (!m_fixture.publish(docs, &error) || !m_fixture.unpublish(QStringLiteral("Lib"), &error)) {
            qWarning().noquote() << error;
            return QString();
        }
        const QString target = m_fixture.path(name);
        const EndToEndFixture::Outcome outcome =
            m_fixture.run(m_installer, {QStringLiteral("TargetDir=") + target},
                          m_fixture.script(QStringLiteral("walk.qs"), EndToEndFixture::controlScript({})));
        if (outcome.exitCode != 0 || EndToEndFixture::recorded(target).value(QStringLiteral("Docs")) != "1.0") {
            qWarning().noquote() << outcome.report();
            return QString();
        }
        return target;
    }

    EndToEndFixture m_fixture;
    QString m_installer;
    int m_runs = 0;
};

QTEST_GUILESS_MAIN(tst_UpdaterFetch)

#include "tst_updaterfetch.moc"
