// Maintenance runs of the real executable ended by SIGKILL in the middle:
// an update of Core and Extra (Extra second, as it needs Core) and a run of
// the package manager that removes Extra and adds two components. An
// "Execute" step of a component kills the tool at the point under test:
// while the new version installs, while a failed run rolls back, or while
// the installed version is taken away; or right after the update wrote its
// settings file, before its data file. The next start of the tool finds the
// installed-components record, the operations in the tool's data file and
// the files of one version: here the one installed before, as a killed run
// never finished. Only files that just the new version ships may stay.

#include "endtoendfixture.h"

#include "data/binarycontent.h"
#include "data/resourcecollectionmanager.h"
#include "foundation/errors.h"

#include <QDomDocument>
#include <QtTest>

namespace {

using Package = EndToEndFixture::Package;

// Kills the tool that runs it: the shell's parent is the tool.
const QByteArray killTool = "\"/bin/sh\", \"-c\", \"kill -KILL $PPID\"";

// The script of a component whose operations kill the tool at a point:
// "perform" while they are performed, "rollback" while they are undone
// after a later operation failed, "undo" while the installed version is
// undone (after its files were). At "settings" the run is killed from
// outside; the script gives the new version a value of its own, which the
// settings file then holds.
QByteArray killingScript(const QString &point)
{
    QByteArray operations;
    if (point == QLatin1String("settings")) {
        operations = "    component.createOperations();\n"
                     "    installer.setValue(\"ExtraSettings\", \"2.0\");\n";
    } else if (point == QLatin1String("perform")) {
        operations = "    component.createOperations();\n"
                     "    component.addOperation(\"Execute\", " +
                     killTool + ");\n";
    } else if (point == QLatin1String("rollback")) {
        operations = "    component.createOperations();\n"
                     "    component.addOperation(\"Execute\", \"/bin/true\", \"UNDOEXECUTE\", " +
                     killTool +
                     ");\n"
                     "    component.addOperation(\"Execute\", \"/bin/false\");\n";
    } else {
        operations = "    component.addOperation(\"Execute\", \"/bin/true\", \"UNDOEXECUTE\", " + killTool +
                     ");\n"
                     "    component.createOperations();\n";
    }
    return "function Component()\n{\n}\n"
           "Component.prototype.createOperations = function()\n{\n" +
           operations + "}\n";
}

Package package(const QString &name, const QString &version, const QString &dependencies = QString(),
                const QByteArray &script = QByteArray())
{
    Package result;
    result.name = name;
    result.version = version;
    result.files = {
        {QStringLiteral("share/%1.txt").arg(name.toLower()), (name + QLatin1Char(' ') + version + '\n').toUtf8()},
        {QStringLiteral("lib/%1/%2.txt").arg(name.toLower(), version), "only in " + version.toUtf8() + "\n"}};
    result.dependencies = dependencies;
    result.isDefault = name == QLatin1String("Core") || name == QLatin1String("Extra");
    result.script = script;
    return result;
}

// The components whose operations the maintenance tool's data file holds,
// each with the version its archives name ("installer://NAME/VERSIONdata.7z").
QMap<QString, QString> storedComponents(const QString &dataFile, QString *error)
{
    QMap<QString, QString> components;
    QFile file(dataFile);
    try {
        if (!file.open(QIODevice::ReadOnly)) {
            throw Vantle::Error(file.errorString());
        }
        QList<Vantle::OperationBlob> operations;
        Vantle::ResourceCollectionManager manager;
        qint64 marker = 0;
        Vantle::BinaryContent::readBinaryContent(&file, &operations, &manager, &marker, Vantle::DataFileCookie);
        for (const Vantle::OperationBlob &operation : qAsConst(operations)) {
            QDomDocument document;
            document.setContent(operation.xml);
            QString component;
            const QDomNodeList values = document.elementsByTagName(QStringLiteral("value"));
            for (int i = 0; i < values.size(); ++i) {
                if (values.at(i).toElement().attribute(QStringLiteral("name")) == QLatin1String("component")) {
                    component = values.at(i).toElement().text();
                }
            }
            if (component.isEmpty()) {
                continue;
            }
            QString &version = components[component];
            const QString prefix = QStringLiteral("installer://%1/").arg(component);
            const QDomNodeList arguments = document.elementsByTagName(QStringLiteral("argument"));
            for (int i = 0; i < arguments.size(); ++i) {
                const QString argument = arguments.at(i).toElement().text();
                if (argument.startsWith(prefix) && argument.endsWith(QLatin1String("data.7z"))) {
                    version = argument.mid(prefix.size()).chopped(7);
                }
            }
        }
    } catch (const Vantle::Error &failure) {
        *error = failure.message();
    }
    return components;
}

} // namespace

class tst_KilledRuns : public QObject
{
    Q_OBJECT

private:
    EndToEndFixture m_fixture;
    QString m_installer;
    int m_scripts = 0;

    QString script(const QByteArray &text)
    {
        return m_fixture.script(QStringLiteral("control-%1.qs").arg(++m_scripts), text);
    }

    // Walks the wizard; a maintenance tool goes to the given mode.
    QByteArray walkingScript(const QByteArray &mode = QByteArray(), const QByteArray &selection = QByteArray())
    {
        QMap<QString, QByteArray> pages;
        if (!mode.isEmpty()) {
            pages.insert(QStringLiteral("IntroductionPage"), "var mode = gui.currentPageWidget().findChild(\"" + mode +
                                                                 "\");\n"
                                                                 "    if (mode)\n        mode.checked = true;\n"
                                                                 "    gui.clickButton(buttons.NextButton);");
        }
        if (!selection.isEmpty()) {
            pages.insert(QStringLiteral("ComponentSelectionPage"), "var page = gui.currentPageWidget();\n    " +
                                                                       selection +
                                                                       "\n    gui.clickButton(buttons.NextButton);");
        }
        return EndToEndFixture::controlScript(pages);
    }

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_fixture.start(&error), qPrintable(error));
        // Everything installed comes from the repository; the installer
        // carries a component of its own that nobody selects.
        Package notes;
        notes.name = QStringLiteral("Notes");
        notes.version = QStringLiteral("1.0");
        notes.files = {{QStringLiteral("share/notes.txt"), "Notes\n"}};
        m_installer = m_fixture.makeInstaller(QStringLiteral("installer"), m_fixture.config(), {notes}, &error);
        QVERIFY2(!m_installer.isEmpty(), qPrintable(error));
    }

    void killedRunLeavesTheInstalledVersion_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("point");
        QTest::addColumn<QStringList>("newOnly");
        const QStringList updated{QStringLiteral("lib/core/2.0.txt"), QStringLiteral("lib/extra/2.0.txt")};
        QTest::newRow("update killed while the new version installs") << "update"
                                                                      << "perform" << updated;
        QTest::newRow("update killed in a rollback step") << "update"
                                                          << "rollback" << updated;
        QTest::newRow("update killed while the installed version is undone") << "update"
                                                                             << "undo" << updated;
        QTest::newRow("update killed once its settings file is written") << "update"
                                                                         << "settings" << updated;
        const QStringList added{QStringLiteral("lib/more1"), QStringLiteral("lib/more2"),
                                QStringLiteral("share/more1.txt"), QStringLiteral("share/more2.txt")};
        QTest::newRow("package manager killed while a new component installs") << "manage"
                                                                               << "perform" << added;
        QTest::newRow("package manager killed in a rollback step") << "manage"
                                                                   << "rollback" << added;
    }

    void killedRunLeavesTheInstalledVersion()
    {
        QFETCH(QString, mode);
        QFETCH(QString, point);
        QFETCH(QStringList, newOnly);
        const bool update = mode == QLatin1String("update");
        QString error;
        QVERIFY2(m_fixture.unpublish(QStringLiteral("More1"), &error) &&
                     m_fixture.unpublish(QStringLiteral("More2"), &error),
                 qPrintable(error));
        QVERIFY2(m_fixture.publish(package(QStringLiteral("Core"), QStringLiteral("1.0")), &error), qPrintable(error));
        QVERIFY2(m_fixture.publish(package(QStringLiteral("Extra"), QStringLiteral("1.0"), QStringLiteral("Core"),
                                           point == QLatin1String("undo") ? killingScript(point) : QByteArray()),
                                   &error),
                 qPrintable(error));
        const QString target = m_fixture.path(QStringLiteral("target-%1").arg(++m_scripts));
        const EndToEndFixture::Outcome installation =
            m_fixture.run(m_installer, {QStringLiteral("TargetDir=") + target}, script(walkingScript()));
        QVERIFY2(installation.exitCode == 0, installation.report().constData());
        const QMap<QString, QString> installed{{QStringLiteral("Core"), QStringLiteral("1.0")},
                                               {QStringLiteral("Extra"), QStringLiteral("1.0")}};
        QCOMPARE(EndToEndFixture::recorded(target), installed);
        QMap<QString, QByteArray> before = EndToEndFixture::snapshot(target);
        before.remove(QStringLiteral("InstallationLog.txt"));

        EndToEndFixture::Outcome killed;
        if (update) {
            QVERIFY2(m_fixture.publish(package(QStringLiteral("Core"), QStringLiteral("2.0")), &error),
                     qPrintable(error));
            QVERIFY2(m_fixture.publish(package(QStringLiteral("Extra"), QStringLiteral("2.0"), QStringLiteral("Core"),
                                               point == QLatin1String("undo") ? QByteArray() : killingScript(point)),
                                       &error),
                     qPrintable(error));
            const QString updateScript = script(walkingScript("UpdaterRadioButton"));
            if (point == QLatin1String("settings")) {
                QProcess process;
                m_fixture.prepare(&process, EndToEndFixture::toolExecutable(target), {QStringLiteral("--updater")},
                                  updateScript);
                QProcessEnvironment environment = process.processEnvironment();
                environment.insert(QStringLiteral("LD_PRELOAD"), QString::fromLocal8Bit(KILL_AFTER_RENAME));
                environment.insert(QStringLiteral("KILL_AFTER_RENAME_TO"), QStringLiteral("/Tool.ini"));
                // A sanitized build would otherwise refuse a library loaded before its runtime.
                environment.insert(QStringLiteral("ASAN_OPTIONS"),
                                   environment.value(QStringLiteral("ASAN_OPTIONS")) +
                                       QStringLiteral(":verify_asan_link_order=0"));
                process.setProcessEnvironment(environment);
                process.start();
                QVERIFY(process.waitForStarted(30000));
                QVERIFY(process.waitForFinished(120000));
                killed = EndToEndFixture::outcomeOf(process);
            } else {
                killed = m_fixture.run(EndToEndFixture::toolExecutable(target), {QStringLiteral("--updater")},
                                       updateScript);
            }
        } else {
            QVERIFY2(m_fixture.publish(package(QStringLiteral("More1"), QStringLiteral("1.0"), QStringLiteral("Core")),
                                       &error),
                     qPrintable(error));
            QVERIFY2(m_fixture.publish(package(QStringLiteral("More2"), QStringLiteral("1.0"), QStringLiteral("More1"),
                                               killingScript(point)),
                                       &error),
                     qPrintable(error));
            killed = m_fixture.run(
                EndToEndFixture::toolExecutable(target), {QStringLiteral("--manage-packages")},
                script(walkingScript("PackageManagerRadioButton", "page.deselectComponent(\"Extra\");\n"
                                                                  "    page.selectComponent(\"More1\");\n"
                                                                  "    page.selectComponent(\"More2\");")));
        }
        // Ended by the signal, not by itself.
        QVERIFY2(killed.exitCode == -1 && !killed.err.startsWith("did not finish"), killed.report().constData());
        QVERIFY2(QFileInfo::exists(target + QStringLiteral("/Tool.dat.journal")), killed.report().constData());

        // Any start of the tool: this one is cancelled on its first page.
        const EndToEndFixture::Outcome next =
            m_fixture.run(EndToEndFixture::toolExecutable(target), {QStringLiteral("--updater")},
                          script(EndToEndFixture::controlScript(
                              {{QStringLiteral("IntroductionPage"), "gui.clickButton(buttons.CancelButton);"}},
                              {{QStringLiteral("cancelInstallation"), QStringLiteral("Yes")}})));
        QVERIFY2(next.exitCode != -1, next.report().constData());
        QVERIFY2(!next.out.contains("message box Corrupt_Installation_Error"), next.report().constData());

        QCOMPARE(EndToEndFixture::recorded(target), installed);
        const QMap<QString, QString> stored = storedComponents(target + QStringLiteral("/Tool.dat"), &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(stored, installed);
        QMap<QString, QByteArray> after = EndToEndFixture::snapshot(target);
        after.remove(QStringLiteral("InstallationLog.txt"));
        for (auto it = after.begin(); it != after.end();) {
            const bool onlyNew = std::any_of(newOnly.cbegin(), newOnly.cend(), [&it](const QString &path) {
                return it.key() == path || it.key().startsWith(path + QLatin1Char('/'));
            });
            it = onlyNew && !before.contains(it.key()) ? after.erase(it) : it + 1;
        }
        QVERIFY2(after == before, ToolFixture::differences(before, after) + next.report());
    }
};

QTEST_GUILESS_MAIN(tst_KilledRuns)
#include "tst_killedruns.moc"
