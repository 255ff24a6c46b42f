// Runs of the real executable ended by SIGKILL in the middle. Maintenance runs:
// an update of Core and Extra (Extra second, as it needs Core) and a run of
// the package manager that removes Extra and adds two components. An
// "Execute" step of a component kills the tool at the point under test:
// while the new version installs, while a failed run rolls back, or while
// the installed version is taken away; or right after the update wrote its
// settings file, before its data file; or right after the undo kept the
// first file of a batch aside, the next one named in the journal but not
// moved yet. The next start of the tool finds the
// installed-components record, the operations in the tool's data file and
// the files of one version: here the one installed before, as a killed run
// never finished, with no file that the killed run had made.
// Killed once its data file has taken its place, an update has succeeded:
// the next start puts its replacement tool in place. An uninstallation
// killed after its record or its data file leaves both naming the same
// components. An installation into the user's folder killed in the middle
// leaves the next one the user's files to put back and its own files and
// record to remove; killed right after its rollback, or the next start's
// recovery, put the user's file back under the record's name, it leaves that
// file to the start after it as it is. A file outside the target that a
// killed run had edited gets its content from before the run back.

#include "endtoendfixture.h"

#include "operations/journalformat.h"

#include <QDirIterator>
#include <QtTest>

#include <algorithm>
#include <csignal>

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

// The file-system steps of a run, as the preloaded library's KILL_STEP_LOG
// wrote them: a line each, "number kind path", in the order taken.
class StepLog
{
public:
    explicit StepLog(const QString &file)
        : m_lines(QString::fromLocal8Bit(ToolFixture::readFile(file)).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
    {
    }

    int size() const { return m_lines.size(); }

    // The number of the first step of kind ("rename", "open", ...) on path;
    // 0 when the run took none.
    int stepOf(const QString &kind, const QString &path) const
    {
        for (const QString &line : m_lines) {
            const QStringList fields = line.split(QLatin1Char(' '));
            if (fields.value(1) == kind && fields.value(2) == path) {
                return fields.value(0).toInt();
            }
        }
        return 0;
    }

    // The numbers of the steps on entries below folder, in order.
    QList<int> stepsBelow(const QString &folder) const
    {
        QList<int> steps;
        for (const QString &line : m_lines) {
            const QStringList fields = line.split(QLatin1Char(' '));
            if (fields.value(2).startsWith(folder + QLatin1Char('/'))) {
                steps.append(fields.value(0).toInt());
            }
        }
        return steps;
    }

    // The kind of the step numbered step.
    QString kind(int step) const { return m_lines.value(step - 1).section(QLatin1Char(' '), 1, 1); }

    // The kind and path of the step numbered step, for a row's name.
    QString described(int step) const { return m_lines.value(step - 1).section(QLatin1Char(' '), 1); }

    QString text() const { return m_lines.join(QLatin1Char('\n')); }

private:
    QStringList m_lines;
};

} // namespace

class tst_KilledRuns : public QObject
{
    Q_OBJECT

private:
    EndToEndFixture m_fixture;
    QString m_installer;
    int m_scripts = 0;

    QString script(const QByteArray &text) { return m_fixture.script(text); }

    // Runs program as run() does, killed right after it renames a file to a
    // name that ends with suffix, an fnmatch(3) pattern (or, with another
    // variable of the preloaded library, closes or removes such a file).
    EndToEndFixture::Outcome runKilledAfterRename(const QString &program, const QStringList &arguments,
                                                  const QString &controlScript, const QString &suffix,
                                                  const QString &moment = QStringLiteral("KILL_AFTER_RENAME_TO"))
    {
        return m_fixture.runWith(program, arguments, controlScript,
                                 {{QStringLiteral("LD_PRELOAD"), QString::fromLocal8Bit(KILL_AFTER_RENAME)},
                                  {moment, suffix}});
    }

    // The repository holds Core and Extra 1.0, Extra with the script given,
    // and nothing else.
    bool publishFirstVersions(const QByteArray &extraScript, QString *error)
    {
        return m_fixture.unpublish(QStringLiteral("More1"), error) &&
            m_fixture.unpublish(QStringLiteral("More2"), error) &&
            m_fixture.publish(package(QStringLiteral("Core"), QStringLiteral("1.0")), error) &&
            m_fixture.publish(
                package(QStringLiteral("Extra"), QStringLiteral("1.0"), QStringLiteral("Core"), extraScript), error);
    }

    // Installs Core and Extra 1.0 into a new target, with the Key=Value
    // pairs given; returns it, or an empty text after a failed check.
    QString installBoth(const QStringList &values = {})
    {
        QString error;
        const QString target = m_fixture.path(QStringLiteral("target-%1").arg(++m_scripts));
        if (!publishFirstVersions(QByteArray(), &error)) {
            qWarning().noquote() << error;
            return QString();
        }
        const EndToEndFixture::Outcome installation =
            m_fixture.run(m_installer, QStringList{QStringLiteral("TargetDir=") + target} + values,
                          script(walkingScript()));
        if (installation.exitCode != 0) {
            qWarning().noquote() << installation.report();
            return QString();
        }
        return target;
    }

    // The control script of a start that goes no further than its first
    // page.
    QString cancelledStart()
    {
        return script(EndToEndFixture::controlScript(
            {{QStringLiteral("IntroductionPage"), "gui.clickButton(buttons.CancelButton);"}},
            {{QStringLiteral("cancelInstallation"), QStringLiteral("Yes")}}));
    }

    // A start of the tool that goes no further than its first page.
    EndToEndFixture::Outcome startCancelled(const QString &target)
    {
        return m_fixture.run(EndToEndFixture::toolExecutable(target), {QStringLiteral("--updater")}, cancelledStart());
    }

    // An installer's walk into a folder that holds files.
    QString installerWalkIntoTheFolder()
    {
        return script(EndToEndFixture::controlScript(
            {}, {{QStringLiteral("OverwriteTargetDirectory"), QStringLiteral("Yes")}}));
    }

    // A list of the user's own, under the name of the installation's record.
    static QByteArray usersList() { return "<Packages><Name>the user's own list</Name></Packages>\n"; }

    // Puts a file of the user's and one named like the record into target.
    static bool writeUsersFiles(const QString &target)
    {
        return ToolFixture::writeFile(target + QStringLiteral("/mine.txt"), "the user's\n") &&
               ToolFixture::writeFile(target + QStringLiteral("/components.xml"), usersList());
    }

    // An installer's walk into a folder that holds files, cancelled as soon
    // as the installation starts.
    QString cancelledInstallerWalk()
    {
        QMap<QString, QByteArray> pages;
        pages.insert(QStringLiteral("PerformInstallationPage"),
                     "installer.installationStarted.connect(function() {\n"
                     "        gui.clickButton(buttons.CancelButton);\n    });");
        return script(EndToEndFixture::controlScript(
            pages, {{QStringLiteral("OverwriteTargetDirectory"), QStringLiteral("Yes")},
                    {QStringLiteral("cancelInstallation"), QStringLiteral("Yes")}}));
    }

    // The repository holds, in place of Core and Extra, the component
    // Editor, whose script adds the operations given after its own; it
    // carries the files given besides its own.
    bool publishEditor(const QByteArray &operations, QString *error, const QByteArray &license = QByteArray(),
                       const QList<QPair<QString, QByteArray>> &files = {}, const QByteArray &link = QByteArray())
    {
        Package editor;
        editor.license = license;
        editor.name = QStringLiteral("Editor");
        editor.version = QStringLiteral("1.0");
        editor.isDefault = true;
        editor.files = QList<QPair<QString, QByteArray>>{{QStringLiteral("share/editor.txt"), "the installation's\n"}} +
                       files;
        // A link of the archive's, with this content.
        if (!link.isEmpty()) {
            editor.links = {{QStringLiteral("share/editor.lnk"), link}};
        }
        editor.script = "function Component()\n{\n}\n"
                        "Component.prototype.createOperations = function()\n{\n"
                        "    component.createOperations();\n" +
                        operations + "}\n";
        return m_fixture.unpublish(QStringLiteral("Core"), error) &&
               m_fixture.unpublish(QStringLiteral("Extra"), error) && m_fixture.publish(editor, error);
    }

    // Names below target that a run makes only for a moment.
    static QStringList leftovers(const QString &target)
    {
        QStringList found;
        QDirIterator it(target, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString name = it.next().mid(target.size() + 1);
            if (name.endsWith(QLatin1String(".new")) || name.contains(QLatin1String(".tmpUpdate")) ||
                name.contains(QLatin1String(".tmpUndo.")) || name.startsWith(QLatin1String("components.xml.")) ||
                name.endsWith(QLatin1String(".journal"))) {
                found.append(name);
            }
        }
        return found;
    }

    // Installs Core and Extra 1.0 and kills the update to 2.0 while its new
    // version installs: the journal then names the installed version's
    // files kept aside. before gets the target as installed (its log left
    // out); an empty text after a failed check.
    QString killedUpdate(QMap<QString, QByteArray> *before)
    {
        const QString target = installBoth();
        if (target.isEmpty()) {
            return QString();
        }
        *before = EndToEndFixture::snapshot(target);
        before->remove(QStringLiteral("InstallationLog.txt"));
        QString error;
        if (!m_fixture.publish(package(QStringLiteral("Core"), QStringLiteral("2.0")), &error) ||
            !m_fixture.publish(package(QStringLiteral("Extra"), QStringLiteral("2.0"), QStringLiteral("Core"),
                                       killingScript(QStringLiteral("perform"))),
                               &error)) {
            qWarning().noquote() << error;
            return QString();
        }
        const EndToEndFixture::Outcome killed = m_fixture.run(EndToEndFixture::toolExecutable(target),
                                                              {QStringLiteral("--updater")},
                                                              script(walkingScript("UpdaterRadioButton")));
        if (killed.exitCode != -1 || !QFileInfo::exists(target + QStringLiteral("/Tool.dat.journal"))) {
            qWarning().noquote() << killed.report();
            return QString();
        }
        return target;
    }

    // Publishes Editor with steps that reach into a folder of the user's
    // own beside a new target, and installs it, keeping the target (home
    // and target go to the arguments), the operations first ahead of its
    // own. Returns the user's folder as it was before; empty after a failed
    // check.
    QMap<QString, QByteArray> installIntoTheHome(QString *home, QString *target, const QByteArray &first = QByteArray())
    {
        const QString base = m_fixture.path(QStringLiteral("inhome-%1").arg(++m_scripts));
        *home = base + QStringLiteral("/home");
        *target = base + QStringLiteral("/target");
        if (!ToolFixture::writeFile(*home + QStringLiteral("/readme"), "the user's readme\n") ||
            !ToolFixture::writeFile(*home + QStringLiteral("/bin/mine"), "the user's tool\n") ||
            !QDir().mkpath(*home + QStringLiteral("/.config")) || !QDir().mkpath(*home + QStringLiteral("/docs"))) {
            return {};
        }
        const QMap<QString, QByteArray> users = EndToEndFixture::snapshot(*home);
        const QByteArray at = home->toUtf8();
        QString error;
        if (!publishEditor(first + "    component.addOperation(\"Copy\", \"@TargetDir@/share/editor.txt\", \"" + at +
                               "/readme\");\n"
                               "    component.addOperation(\"AppendFile\", \"" + at +
                               "/.editorrc\", \"set editor\\n\");\n"
                               "    component.addOperation(\"Mkdir\", \"" + at + "/.config/editor/themes\");\n"
                               "    component.addOperation(\"CreateLink\", \"" + at +
                               "/bin/editor\", \"@TargetDir@/share/editor.txt\");\n"
                               "    component.addOperation(\"CopyDirectory\", \"@TargetDir@/share\", \"" + at +
                               "/docs/\");\n",
                           &error)) {
            qWarning().noquote() << error;
            return {};
        }
        const EndToEndFixture::Outcome installation =
            m_fixture.run(m_installer, {QStringLiteral("TargetDir=") + *target, QStringLiteral("RemoveTargetDir=false")},
                          script(walkingScript()));
        if (installation.exitCode != 0) {
            qWarning().noquote() << installation.report();
            return {};
        }
        return users;
    }

    // Damages the journal at path in its middle, as a bad block does: the
    // length of the record that names the middle one of the files kept
    // aside. Returns the journal as damaged; empty after a failed check.
    static QByteArray damageJournal(const QString &path)
    {
        QByteArray bytes = ToolFixture::readFile(path);
        Vantle::JournalFormat::Journal read;
        {
            QFile file(path);
            QString reason;
            if (!file.open(QIODevice::ReadOnly) ||
                Vantle::JournalFormat::read(&file, &read, &reason) != Vantle::JournalFormat::ReadResult::Read) {
                qWarning().noquote() << "cannot read" << path << reason;
                return QByteArray();
            }
        }
        QVector<int> keptAt;
        int at = Vantle::JournalFormat::encodeHeader(read.owner, read.ownerStart).size();
        for (const Vantle::JournalFormat::Record &record : qAsConst(read.records)) {
            if (record.type == Vantle::JournalFormat::RecordType::Kept && !record.path.isEmpty()) {
                keptAt.append(at);
            }
            at += Vantle::JournalFormat::encode(record).size();
        }
        if (at != bytes.size() || keptAt.size() < 2) {
            qWarning().noquote() << "unexpected journal" << at << bytes.size() << keptAt.size();
            return QByteArray();
        }
        bytes[keptAt.at(keptAt.size() / 2) + 2] = char(0x01);
        return ToolFixture::writeFile(path, bytes) ? bytes : QByteArray();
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
        QTest::newRow("update killed while the new version installs") << "update"
                                                                      << "perform";
        QTest::newRow("update killed in a rollback step") << "update"
                                                          << "rollback";
        QTest::newRow("update killed while the installed version is undone") << "update"
                                                                             << "undo";
        QTest::newRow("update killed once its settings file is written") << "update"
                                                                         << "settings";
        QTest::newRow("update killed inside a batch of files kept aside") << "update"
                                                                          << "batch";
        QTest::newRow("package manager killed while a new component installs") << "manage"
                                                                               << "perform";
        QTest::newRow("package manager killed in a rollback step") << "manage"
                                                                   << "rollback";
    }

    void killedRunLeavesTheInstalledVersion()
    {
        QFETCH(QString, mode);
        QFETCH(QString, point);
        const bool update = mode == QLatin1String("update");
        QString error;
        QVERIFY2(publishFirstVersions(point == QLatin1String("undo") ? killingScript(point) : QByteArray(), &error),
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
            const bool scripted = point != QLatin1String("undo") && point != QLatin1String("batch");
            QVERIFY2(m_fixture.publish(package(QStringLiteral("Extra"), QStringLiteral("2.0"), QStringLiteral("Core"),
                                               scripted ? killingScript(point) : QByteArray()),
                                       &error),
                     qPrintable(error));
            const QString updateScript = script(walkingScript("UpdaterRadioButton"));
            // Extra's files are undone first (it needs Core), the first of
            // them renamed to "0" in the folder made to hold them.
            const QString killedAfter = point == QLatin1String("settings") ? QStringLiteral("/Tool.ini.new")
                : point == QLatin1String("batch")                          ? QStringLiteral("/.tmpUndo.*/0")
                                                                           : QString();
            if (!killedAfter.isEmpty()) {
                // The settings file is written whole under its new name,
                // renamed only after the data file: killed once it is closed.
                killed = runKilledAfterRename(EndToEndFixture::toolExecutable(target), {QStringLiteral("--updater")},
                                              updateScript, killedAfter,
                                              point == QLatin1String("settings")
                                                  ? QStringLiteral("KILL_AFTER_CLOSE_OF")
                                                  : QStringLiteral("KILL_AFTER_RENAME_TO"));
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
        const QMap<QString, QString> stored = EndToEndFixture::storedComponents(target + QStringLiteral("/Tool.dat"), &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(stored, installed);
        QMap<QString, QByteArray> after = EndToEndFixture::snapshot(target);
        after.remove(QStringLiteral("InstallationLog.txt"));
        QVERIFY2(after == before, ToolFixture::differences(before, after) + next.report());
    }

    void usersFilesAtThePassingNamesStayThroughAKill_data()
    {
        QTest::addColumn<QString>("moment");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("recoveryPattern");
        // The user's files take "<file>.new": the run passes through ".new.1".
        QTest::newRow("killed once its data file is written")
            << QStringLiteral("KILL_AFTER_CLOSE_OF") << QStringLiteral("/Tool.dat.new.1") << QString();
        QTest::newRow("killed once its settings file is written")
            << QStringLiteral("KILL_AFTER_CLOSE_OF") << QStringLiteral("/Tool.ini.new.1") << QString();
        // The record took its place before the data file: the next start
        // writes the record from before the run back.
        QTest::newRow("killed once its record took its place")
            << QStringLiteral("KILL_AFTER_RENAME_FROM") << QStringLiteral("components.xml.new.1") << QString();
        QTest::newRow("killed once its record took its place, the recovery once its passing name is made")
            << QStringLiteral("KILL_AFTER_RENAME_FROM") << QStringLiteral("components.xml.new.1")
            << QStringLiteral("/components.xml.new.1");
    }

    // The user's files at the names the update's own files pass through
    // ("Tool.dat.new", "Tool.ini.new", "network.xml.new",
    // "components.xml.new") stay byte for byte when the update is killed
    // while it writes them, and through the next start's recovery, killed
    // in turn while it writes the record back where a moment for it is
    // given: the start after it finds the installation as it was, the
    // user's files included, and nothing of the killed runs.
    void usersFilesAtThePassingNamesStayThroughAKill()
    {
        QFETCH(QString, moment);
        QFETCH(QString, pattern);
        QFETCH(QString, recoveryPattern);
        const QString target = installBoth();
        QVERIFY(!target.isEmpty());
        for (const QString &name : {QStringLiteral("Tool.dat.new"), QStringLiteral("Tool.ini.new"),
                                    QStringLiteral("network.xml.new"), QStringLiteral("components.xml.new")}) {
            QVERIFY(ToolFixture::writeFile(target + QLatin1Char('/') + name, "the user's " + name.toUtf8() + '\n'));
        }
        QMap<QString, QByteArray> before = EndToEndFixture::snapshot(target);
        before.remove(QStringLiteral("InstallationLog.txt"));
        QString error;
        QVERIFY2(m_fixture.publish(package(QStringLiteral("Core"), QStringLiteral("2.0")), &error), qPrintable(error));
        QVERIFY2(m_fixture.publish(package(QStringLiteral("Extra"), QStringLiteral("2.0"), QStringLiteral("Core"),
                                           killingScript(QStringLiteral("settings"))),
                                   &error),
                 qPrintable(error));
        const EndToEndFixture::Outcome killed =
            runKilledAfterRename(EndToEndFixture::toolExecutable(target), {QStringLiteral("--updater")},
                                 script(walkingScript("UpdaterRadioButton")), pattern, moment);
        QVERIFY2(killed.exitCode == -1 && !killed.err.startsWith("did not finish"), killed.report().constData());
        QVERIFY2(QFileInfo::exists(target + QStringLiteral("/Tool.dat.journal")), killed.report().constData());

        QByteArray reports = killed.report();
        if (!recoveryPattern.isEmpty()) {
            const EndToEndFixture::Outcome recovery = m_fixture.runWith(
                EndToEndFixture::toolExecutable(target), {QStringLiteral("--updater")},
                script(EndToEndFixture::controlScript(
                    {{QStringLiteral("IntroductionPage"), "gui.clickButton(buttons.CancelButton);"}},
                    {{QStringLiteral("cancelInstallation"), QStringLiteral("Yes")}})),
                {{QStringLiteral("LD_PRELOAD"), QString::fromLocal8Bit(KILL_AFTER_RENAME)},
                 {QStringLiteral("KILL_AFTER_STEP_IN"), recoveryPattern},
                 {QStringLiteral("KILL_AT_STEP"), QStringLiteral("1")}});
            QVERIFY2(recovery.exitCode == -1 && !recovery.err.startsWith("did not finish"),
                     recovery.report().constData());
            QVERIFY2(QFileInfo::exists(target + recoveryPattern), recovery.report().constData());
            reports += recovery.report();
        }
        const EndToEndFixture::Outcome next = startCancelled(target);
        QVERIFY2(next.exitCode != -1, next.report().constData());
        QVERIFY2(!next.out.contains("message box Corrupt_Installation_Error"), next.report().constData());
        reports += next.report();
        QMap<QString, QByteArray> after = EndToEndFixture::snapshot(target);
        after.remove(QStringLiteral("InstallationLog.txt"));
        QVERIFY2(after == before, ToolFixture::differences(before, after) + reports);
    }

    // An update that replaces the maintenance tool is killed once its data
    // file has taken its place, before the new tool took its own: the run
    // has succeeded, and the next start puts the new tool, and the settings
    // files, in their places.
    void killedAfterTheDataFileWithAReplacementTool()
    {
        const QString target = installBoth();
        QVERIFY(!target.isEmpty());
        const QString tool = EndToEndFixture::toolExecutable(target);
        const QByteArray replacement = ToolFixture::readFile(tool) + "\nreplacement\n";
        const QString replacementPath = m_fixture.path(QStringLiteral("replacement-%1").arg(++m_scripts));
        QVERIFY(ToolFixture::writeFile(replacementPath, replacement));
        QVERIFY(QFile::setPermissions(replacementPath, QFile::permissions(replacementPath) | QFile::ExeOwner));

        QString error;
        const QByteArray replacing = "function Component()\n{\n}\n"
                                     "Component.prototype.createOperations = function()\n{\n"
                                     "    component.createOperations();\n"
                                     "    installer.setInstallerBaseBinary(installer.value(\"Replacement\"));\n"
                                     "}\n";
        QVERIFY2(m_fixture.publish(package(QStringLiteral("Core"), QStringLiteral("2.0")), &error), qPrintable(error));
        QVERIFY2(m_fixture.publish(package(QStringLiteral("Extra"), QStringLiteral("2.0"), QStringLiteral("Core"),
                                           replacing),
                                   &error),
                 qPrintable(error));
        const EndToEndFixture::Outcome killed =
            runKilledAfterRename(tool, {QStringLiteral("--updater"), QStringLiteral("Replacement=") + replacementPath},
                                 script(walkingScript("UpdaterRadioButton")), QStringLiteral("/Tool.dat"));
        QVERIFY2(killed.exitCode == -1 && !killed.err.startsWith("did not finish"), killed.report().constData());
        QVERIFY2(QFileInfo::exists(tool + QStringLiteral(".new")), killed.report().constData());
        QVERIFY(ToolFixture::readFile(tool) != replacement);

        const EndToEndFixture::Outcome next = startCancelled(target);
        QVERIFY2(next.exitCode != -1, next.report().constData());
        QVERIFY2(!next.out.contains("message box Corrupt_Installation_Error"), next.report().constData());
        QVERIFY2(ToolFixture::readFile(tool) == replacement, next.report().constData());
        QVERIFY(QFileInfo(tool).isExecutable());
        QCOMPARE(leftovers(target), QStringList());
        const QMap<QString, QString> updated{{QStringLiteral("Core"), QStringLiteral("2.0")},
                                             {QStringLiteral("Extra"), QStringLiteral("2.0")}};
        QCOMPARE(EndToEndFixture::recorded(target), updated);
        QCOMPARE(EndToEndFixture::storedComponents(target + QStringLiteral("/Tool.dat"), &error), updated);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(ToolFixture::readFile(target + QStringLiteral("/share/extra.txt")), QByteArray("Extra 2.0\n"));
    }

    void killedUninstallation_data()
    {
        QTest::addColumn<QString>("renamedTo");
        QTest::addColumn<bool>("componentsLeft");
        QTest::newRow("after the record was emptied") << QStringLiteral("components.xml") << true;
        QTest::newRow("after the data file was emptied") << QStringLiteral("/Tool.dat") << false;
    }

    // An uninstallation that keeps the target (RemoveTargetDir is false)
    // is killed once the components' files are gone, right after it wrote
    // its record or its data file. The next start finds record and data
    // naming the same components, and an uninstallation then finishes.
    void killedUninstallation()
    {
        QFETCH(QString, renamedTo);
        QFETCH(bool, componentsLeft);
        const QString target = installBoth({QStringLiteral("RemoveTargetDir=false")});
        QVERIFY(!target.isEmpty());
        const QString tool = EndToEndFixture::toolExecutable(target);
        const QString uninstall = script(walkingScript("UninstallerRadioButton"));
        const EndToEndFixture::Outcome killed = runKilledAfterRename(tool, {}, uninstall, renamedTo);
        QVERIFY2(killed.exitCode == -1 && !killed.err.startsWith("did not finish"), killed.report().constData());
        QVERIFY(!QFileInfo::exists(target + QStringLiteral("/share/extra.txt")));

        const EndToEndFixture::Outcome next = startCancelled(target);
        QVERIFY2(next.exitCode != -1, next.report().constData());
        QVERIFY2(!next.out.contains("message box Corrupt_Installation_Error"), next.report().constData());
        QString error;
        const QMap<QString, QString> recorded = EndToEndFixture::recorded(target);
        QCOMPARE(EndToEndFixture::storedComponents(target + QStringLiteral("/Tool.dat"), &error), recorded);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(recorded.isEmpty(), !componentsLeft);
        QCOMPARE(leftovers(target), QStringList());

        const EndToEndFixture::Outcome finished = m_fixture.run(tool, {}, uninstall);
        QVERIFY2(finished.exitCode == 0, finished.report().constData());
        QVERIFY2(!QFileInfo::exists(tool) && !QFileInfo::exists(target + QStringLiteral("/components.xml")),
                 finished.report().constData());
    }

    void uninstallationKilledAtEachStep_data()
    {
        QTest::addColumn<int>("step");
        QTest::addColumn<bool>("committed");
        // The road is counted once: every file-system step the tool takes
        // in the target, from the first file it sets aside to the data
        // file's rename that commits what is left, and past it to the end.
        const QString target = installBoth({QStringLiteral("RemoveTargetDir=false")});
        QVERIFY(!target.isEmpty());
        const QString log = m_fixture.path(QStringLiteral("uninstall-steps.log"));
        QFile::remove(log);
        const EndToEndFixture::Outcome counted = m_fixture.runWith(
            EndToEndFixture::toolExecutable(target), {}, script(walkingScript("UninstallerRadioButton")),
            {{QStringLiteral("LD_PRELOAD"), QString::fromLocal8Bit(KILL_AFTER_RENAME)},
             {QStringLiteral("KILL_AFTER_STEP_IN"), target + QStringLiteral("/*")},
             {QStringLiteral("KILL_AT_STEP"), QStringLiteral("1000000")},
             {QStringLiteral("KILL_STEP_LOG"), log}});
        QVERIFY2(counted.exitCode == 0, counted.report().constData());
        const StepLog steps(log);
        const int commit = steps.stepOf(QStringLiteral("rename"), target + QStringLiteral("/Tool.dat"));
        QVERIFY2(commit > 1, qPrintable(steps.text()));
        // Before the commit, the steps are sampled to keep the test short:
        // each of the first ten (the journal begun, the first files set
        // aside), every fourth after them, and the three before the commit;
        // after it, the commit itself, the step after it and the last.
        for (int step = 1; step < commit; ++step) {
            if (step <= 10 || step % 4 == 0 || step >= commit - 3) {
                QTest::addRow("step %d of %d, before the commit", step, steps.size()) << step << false;
            }
        }
        for (int step : {commit, commit + 1, steps.size()}) {
            QTest::addRow("step %d of %d, the commit made", step, steps.size()) << step << true;
        }
    }

    // An uninstallation that keeps the target is killed after each of its
    // file-system steps. Before its commit, the next start finds the
    // installation whole: every file back byte for byte, record and data
    // naming both components; after it, record and data naming nothing. An
    // uninstallation then finishes.
    void uninstallationKilledAtEachStep()
    {
        QFETCH(int, step);
        QFETCH(bool, committed);
        const QString target = installBoth({QStringLiteral("RemoveTargetDir=false")});
        QVERIFY(!target.isEmpty());
        QMap<QString, QByteArray> installed = EndToEndFixture::targetState(target);
        installed.remove(QStringLiteral("Tool.dat"));
        const QString tool = EndToEndFixture::toolExecutable(target);
        const QString uninstall = script(walkingScript("UninstallerRadioButton"));
        const EndToEndFixture::Outcome killed =
            m_fixture.runWith(tool, {}, uninstall,
                              {{QStringLiteral("LD_PRELOAD"), QString::fromLocal8Bit(KILL_AFTER_RENAME)},
                               {QStringLiteral("KILL_AFTER_STEP_IN"), target + QStringLiteral("/*")},
                               {QStringLiteral("KILL_AT_STEP"), QString::number(step)}});
        QVERIFY2(killed.exitCode == -1 && !killed.err.startsWith("did not finish"), killed.report().constData());

        // The tool where it is left, else the installer, which finishes
        // what is left of the uninstallation (cancelled on its first page).
        const bool toolLeft = QFileInfo::exists(tool);
        QVERIFY2(toolLeft || committed, killed.report().constData());
        const EndToEndFixture::Outcome next =
            toolLeft ? startCancelled(target)
                     : m_fixture.run(m_installer, {QStringLiteral("TargetDir=") + target}, cancelledInstallerWalk());
        QVERIFY2(next.exitCode != -1, next.report().constData());
        for (const QByteArray &complaint : {QByteArray("Corrupt"), QByteArray("Orphaned operations"),
                                            QByteArray("Operations missing"), QByteArray("Could not")}) {
            QVERIFY2(!(next.out + next.err).contains(complaint), next.report().constData());
        }
        QCOMPARE(leftovers(target), QStringList());
        if (!toolLeft) {
            // The remains went, with the data file and the record.
            QVERIFY2(!QFileInfo::exists(target + QStringLiteral("/Tool.dat")) &&
                         !QFileInfo::exists(target + QStringLiteral("/components.xml")),
                     next.report().constData());
            return;
        }
        QString error;
        const QMap<QString, QString> recorded = EndToEndFixture::recorded(target);
        QCOMPARE(EndToEndFixture::storedComponents(target + QStringLiteral("/Tool.dat"), &error), recorded);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        if (committed) {
            QCOMPARE(recorded, (QMap<QString, QString>()));
            QVERIFY(!QFileInfo::exists(target + QStringLiteral("/share/extra.txt")));
        } else {
            const QMap<QString, QString> both{{QStringLiteral("Core"), QStringLiteral("1.0")},
                                              {QStringLiteral("Extra"), QStringLiteral("1.0")}};
            QCOMPARE(recorded, both);
            QMap<QString, QByteArray> now = EndToEndFixture::targetState(target);
            now.remove(QStringLiteral("Tool.dat"));
            QVERIFY2(now == installed, ToolFixture::differences(installed, now) + killed.report() + next.report());
        }

        const EndToEndFixture::Outcome finished = m_fixture.run(tool, {}, uninstall);
        QVERIFY2(finished.exitCode == 0, finished.report().constData());
        QVERIFY2(!QFileInfo::exists(tool) && !QFileInfo::exists(target + QStringLiteral("/components.xml")) &&
                     !QFileInfo::exists(target + QStringLiteral("/share/extra.txt")),
                 finished.report().constData());
    }

    void uninstallationIntoTheHomeKilledAtEachStep_data()
    {
        QTest::addColumn<int>("step");
        QTest::addColumn<bool>("committed");
        // The road is counted once, as above: every file-system step the
        // tool takes in the target and in the user's folder the product
        // reaches into.
        QString home;
        QString target;
        QVERIFY(!installIntoTheHome(&home, &target).isEmpty());
        const QString log = m_fixture.path(QStringLiteral("home-uninstall-steps.log"));
        QFile::remove(log);
        const EndToEndFixture::Outcome counted = m_fixture.runWith(
            EndToEndFixture::toolExecutable(target), {}, script(walkingScript("UninstallerRadioButton")),
            {{QStringLiteral("LD_PRELOAD"), QString::fromLocal8Bit(KILL_AFTER_RENAME)},
             {QStringLiteral("KILL_AFTER_STEP_IN"), QFileInfo(home).absolutePath() + QStringLiteral("/*")},
             {QStringLiteral("KILL_AT_STEP"), QStringLiteral("1000000")},
             {QStringLiteral("KILL_STEP_LOG"), log}});
        QVERIFY2(counted.exitCode == 0, counted.report().constData());
        const StepLog taken(log);
        const int commit = taken.stepOf(QStringLiteral("rename"), target + QStringLiteral("/Tool.dat"));
        const QList<int> inHome = taken.stepsBelow(home);
        const int firstInHome = inHome.value(0);
        QVERIFY2(commit > firstInHome && firstInHome > 0, qPrintable(taken.text()));
        // Every step in the user's folder, the one before the first of them
        // (the journal names a move not made yet), the first step, the
        // commit with the steps on either side of it, and the last.
        QSet<int> steps{1, firstInHome - 1, commit - 1, commit, commit + 1, taken.size()};
        for (int step : inHome) {
            steps.insert(step);
        }
        const QString base = QFileInfo(home).absolutePath() + QLatin1Char('/');
        QList<int> sorted = steps.values();
        std::sort(sorted.begin(), sorted.end());
        for (int step : qAsConst(sorted)) {
            if (step < 1 || step > taken.size()) {
                continue;
            }
            QTest::addRow("step %d of %d: %s", step, taken.size(), qPrintable(taken.described(step).remove(base)))
                << step << (step >= commit);
        }
    }

    // An uninstallation of a product that copies over a file of the user's,
    // appends a line to a new file, makes a folder, a link and a copied
    // tree, all in the user's own folder outside the target, is killed after
    // each of its file-system steps. Before its commit the next start finds
    // the installation whole, in the target and in the user's folder, byte
    // for byte; after it, gone, the user's folder as it was before the
    // installation. Nothing kept aside is left either way, and an
    // uninstallation then leaves the user's folder as it was.
    void uninstallationIntoTheHomeKilledAtEachStep()
    {
        QFETCH(int, step);
        QFETCH(bool, committed);
        QString home;
        QString target;
        const QMap<QString, QByteArray> users = installIntoTheHome(&home, &target);
        QVERIFY(!users.isEmpty());
        const auto unpublish = qScopeGuard([this] {
            QString ignored;
            m_fixture.unpublish(QStringLiteral("Editor"), &ignored);
        });
        const QMap<QString, QByteArray> installedHome = EndToEndFixture::snapshot(home);
        QMap<QString, QByteArray> installed = EndToEndFixture::targetState(target);
        installed.remove(QStringLiteral("Tool.dat"));
        const QString tool = EndToEndFixture::toolExecutable(target);
        const QString uninstall = script(walkingScript("UninstallerRadioButton"));
        const EndToEndFixture::Outcome killed =
            m_fixture.runWith(tool, {}, uninstall,
                              {{QStringLiteral("LD_PRELOAD"), QString::fromLocal8Bit(KILL_AFTER_RENAME)},
                               {QStringLiteral("KILL_AFTER_STEP_IN"), QFileInfo(home).absolutePath() + QStringLiteral("/*")},
                               {QStringLiteral("KILL_AT_STEP"), QString::number(step)}});
        QVERIFY2(killed.exitCode == -1 && !killed.err.startsWith("did not finish"), killed.report().constData());

        const bool toolLeft = QFileInfo::exists(tool);
        QVERIFY2(toolLeft || committed, killed.report().constData());
        const EndToEndFixture::Outcome next =
            toolLeft ? startCancelled(target)
                     : m_fixture.run(m_installer, {QStringLiteral("TargetDir=") + target}, cancelledInstallerWalk());
        QVERIFY2(next.exitCode != -1, next.report().constData());
        for (const QByteArray &complaint : {QByteArray("Corrupt"), QByteArray("Orphaned operations"),
                                            QByteArray("Operations missing"), QByteArray("Could not"),
                                            QByteArray("no kept-aside entry")}) {
            QVERIFY2(!(next.out + next.err).contains(complaint), (killed.report() + next.report()).constData());
        }
        QCOMPARE(leftovers(target), QStringList());
        const QMap<QString, QByteArray> nowHome = EndToEndFixture::snapshot(home);
        if (committed) {
            QVERIFY2(nowHome == users, ToolFixture::differences(users, nowHome) + killed.report() + next.report());
            QVERIFY(!QFileInfo::exists(target + QStringLiteral("/share/editor.txt")));
            if (!toolLeft) {
                return;
            }
            QCOMPARE(EndToEndFixture::recorded(target), (QMap<QString, QString>()));
        } else {
            QVERIFY2(nowHome == installedHome,
                     ToolFixture::differences(installedHome, nowHome) + killed.report() + next.report());
            QCOMPARE(EndToEndFixture::recorded(target).keys(), QStringList{QStringLiteral("Editor")});
            QMap<QString, QByteArray> now = EndToEndFixture::targetState(target);
            now.remove(QStringLiteral("Tool.dat"));
            QVERIFY2(now == installed, ToolFixture::differences(installed, now) + killed.report() + next.report());
        }

        const EndToEndFixture::Outcome finished = m_fixture.run(tool, {}, uninstall);
        QVERIFY2(finished.exitCode == 0, finished.report().constData());
        QVERIFY2(!QFileInfo::exists(tool), finished.report().constData());
        const QMap<QString, QByteArray> after = EndToEndFixture::snapshot(home);
        QVERIFY2(after == users, ToolFixture::differences(users, after) + finished.report());
    }

    // The same product, whose first step cannot be undone: the
    // uninstallation undoes the others, which keep what they take away from
    // the user's folder, then performs them again and fails, the component
    // kept. The user's folder is as the installation left it, nothing kept
    // aside left in it, and the next start finds no journal to carry out.
    void uninstallationThatKeepsTheComponentKeepsTheHomeWhole()
    {
        QString home;
        QString target;
        QVERIFY(!installIntoTheHome(&home, &target,
                                    "    component.addOperation(\"Execute\", \"/bin/true\", \"UNDOEXECUTE\", "
                                    "\"/bin/false\");\n")
                     .isEmpty());
        const auto unpublish = qScopeGuard([this] {
            QString ignored;
            m_fixture.unpublish(QStringLiteral("Editor"), &ignored);
        });
        const QMap<QString, QByteArray> installedHome = EndToEndFixture::snapshot(home);
        QMap<QString, QByteArray> installed = EndToEndFixture::targetState(target);
        installed.remove(QStringLiteral("Tool.dat"));
        const QString tool = EndToEndFixture::toolExecutable(target);
        const EndToEndFixture::Outcome failed = m_fixture.run(tool, {}, script(walkingScript("UninstallerRadioButton")));
        QVERIFY2(failed.exitCode != 0 && failed.exitCode != -1, failed.report().constData());
        const QMap<QString, QByteArray> nowHome = EndToEndFixture::snapshot(home);
        QVERIFY2(nowHome == installedHome, ToolFixture::differences(installedHome, nowHome) + failed.report());
        QCOMPARE(leftovers(target), QStringList());
        QCOMPARE(EndToEndFixture::recorded(target).keys(), QStringList{QStringLiteral("Editor")});
        QMap<QString, QByteArray> now = EndToEndFixture::targetState(target);
        now.remove(QStringLiteral("Tool.dat"));
        QVERIFY2(now == installed, ToolFixture::differences(installed, now) + failed.report());

        const EndToEndFixture::Outcome next = startCancelled(target);
        QVERIFY2(next.exitCode != -1 && next.complaint().isEmpty(), next.report().constData());
        QVERIFY2(!next.both().contains("A run that ended before it was done"), next.report().constData());
    }

    // A first installation is killed right after its data file took its
    // place, before its tool took its own. The installer, started again on
    // that folder, carries out the journal it finds there before it judges
    // the folder: the tool is put in place, and the folder holds a usable
    // installation, which the installer then declines to install over.
    void installerFinishesAFirstInstallationKilledAfterItsDataFile()
    {
        QString error;
        QVERIFY2(publishFirstVersions(QByteArray(), &error), qPrintable(error));
        const QString target = m_fixture.path(QStringLiteral("first-%1").arg(++m_scripts));
        const QString tool = EndToEndFixture::toolExecutable(target);
        const EndToEndFixture::Outcome killed = runKilledAfterRename(
            m_installer, {QStringLiteral("TargetDir=") + target}, script(walkingScript()), QStringLiteral("/Tool.dat"));
        QVERIFY2(killed.exitCode == -1 && !killed.err.startsWith("did not finish"), killed.report().constData());
        QVERIFY2(!QFileInfo::exists(tool) && QFileInfo::exists(tool + QStringLiteral(".new")),
                 killed.report().constData());

        const EndToEndFixture::Outcome again =
            m_fixture.run(m_installer, {QStringLiteral("TargetDir=") + target}, script(walkingScript()));
        QVERIFY2(again.exitCode == 1, again.report().constData());
        QVERIFY2((again.out + again.err).contains("contains an installation"), again.report().constData());
        QVERIFY2(QFileInfo(tool).isExecutable(), again.report().constData());
        QCOMPARE(leftovers(target), QStringList());
        const QMap<QString, QString> installed{{QStringLiteral("Core"), QStringLiteral("1.0")},
                                               {QStringLiteral("Extra"), QStringLiteral("1.0")}};
        QCOMPARE(EndToEndFixture::recorded(target), installed);
        QCOMPARE(EndToEndFixture::storedComponents(target + QStringLiteral("/Tool.dat"), &error), installed);
        QVERIFY2(error.isEmpty(), qPrintable(error));

        // The tool it left works.
        const EndToEndFixture::Outcome started = startCancelled(target);
        QVERIFY2(started.exitCode == 3, started.report().constData());
        QVERIFY2(!started.out.contains("message box Corrupt_Installation_Error"), started.report().constData());
    }

    // A first installation is killed right after the tool's Info.plist,
    // rewritten under its passing name, took the place of the copy a step
    // had made of the installer's. The installer started again on the
    // folder removes it with the rest the killed run made: cancelled, it
    // leaves nothing there; walked through, it installs.
    void installerRemovesThePlistOfAKilledFirstInstallation()
    {
        QString error;
        QVERIFY2(publishFirstVersions(QByteArray(), &error), qPrintable(error));
        const QString target = m_fixture.path(QStringLiteral("plist-%1").arg(++m_scripts));
        const QString plist = target + QStringLiteral("/Tool.app/Contents/Info.plist");
        // Renamed by its name in its folder, as the one file of that name.
        const EndToEndFixture::Outcome killed =
            runKilledAfterRename(m_installer, {QStringLiteral("TargetDir=") + target}, script(walkingScript()),
                                 QStringLiteral("Info.plist"));
        QVERIFY2(killed.exitCode == -1 && !killed.err.startsWith("did not finish"), killed.report().constData());
        QVERIFY2(QFileInfo::exists(plist) && !QFileInfo::exists(plist + QStringLiteral(".new")),
                 killed.report().constData());

        const EndToEndFixture::Outcome cancelled =
            m_fixture.run(m_installer, {QStringLiteral("TargetDir=") + target}, cancelledInstallerWalk());
        QVERIFY2(cancelled.exitCode == 3, cancelled.report().constData());
        const QMap<QString, QByteArray> left = ToolFixture::snapshot(target);
        QVERIFY2(left.isEmpty(), ToolFixture::differences({}, left) + killed.report() + cancelled.report());

        const EndToEndFixture::Outcome again =
            m_fixture.run(m_installer, {QStringLiteral("TargetDir=") + target}, script(walkingScript()));
        QVERIFY2(again.exitCode == 0, again.report().constData());
        QCOMPARE(leftovers(target), QStringList());
        const EndToEndFixture::Outcome started = startCancelled(target);
        QVERIFY2(started.exitCode == 3, started.report().constData());
    }

    void installerFinishesAKilledUninstallation_data()
    {
        QTest::addColumn<QString>("moment");
        QTest::addColumn<QString>("removed");
        QTest::newRow("killed once the tool's executable is removed")
            << QStringLiteral("KILL_AFTER_UNLINK_OF") << QStringLiteral("/Tool.app/Contents/MacOS/Tool");
        // The bundle's walk removes each entry by its name in its folder.
        QTest::newRow("killed once the bundle's data stub is removed")
            << QStringLiteral("KILL_AFTER_UNLINK_OF") << QStringLiteral("installer.dat");
    }

    // An uninstallation of an installation into a folder that holds the
    // user's files, which it keeps, is killed while it removes the tool:
    // the data file and the record name nothing, the tool is gone in part.
    // The installer, started on that folder, finishes the uninstallation
    // before it judges the folder: cancelled, it leaves the folder as the
    // user had it; walked through, it installs into it.
    void installerFinishesAKilledUninstallation()
    {
        QFETCH(QString, moment);
        QFETCH(QString, removed);
        QString error;
        QVERIFY2(publishFirstVersions(QByteArray(), &error), qPrintable(error));
        const QString target = m_fixture.path(QStringLiteral("removed-%1").arg(++m_scripts));
        QVERIFY(ToolFixture::writeFile(target + QStringLiteral("/mine.txt"), "the user's\n"));
        QVERIFY(ToolFixture::writeFile(target + QStringLiteral("/notes/more.txt"), "the user's notes\n"));
        const QMap<QString, QByteArray> users = EndToEndFixture::snapshot(target);
        const EndToEndFixture::Outcome installation = m_fixture.run(
            m_installer, {QStringLiteral("TargetDir=") + target, QStringLiteral("RemoveTargetDir=false")},
            installerWalkIntoTheFolder());
        QVERIFY2(installation.exitCode == 0, installation.report().constData());
        const QMap<QString, QByteArray> installed = EndToEndFixture::targetState(target);

        const QString tool = EndToEndFixture::toolExecutable(target);
        const EndToEndFixture::Outcome killed =
            runKilledAfterRename(tool, {}, script(walkingScript("UninstallerRadioButton")), removed, moment);
        QVERIFY2(killed.exitCode == -1 && !killed.err.startsWith("did not finish"), killed.report().constData());
        QVERIFY2(!QFileInfo::exists(tool) && QFileInfo::exists(target + QStringLiteral("/Tool.dat")),
                 killed.report().constData());

        const EndToEndFixture::Outcome cancelled =
            m_fixture.run(m_installer, {QStringLiteral("TargetDir=") + target}, cancelledInstallerWalk());
        QVERIFY2(cancelled.exitCode == 3, cancelled.report().constData());
        const QMap<QString, QByteArray> after = EndToEndFixture::snapshot(target);
        QVERIFY2(after == users, ToolFixture::differences(users, after) + killed.report() + cancelled.report());

        const EndToEndFixture::Outcome again = m_fixture.run(
            m_installer, {QStringLiteral("TargetDir=") + target, QStringLiteral("RemoveTargetDir=false")},
            installerWalkIntoTheFolder());
        QVERIFY2(again.exitCode == 0, again.report().constData());
        const QMap<QString, QByteArray> reinstalled = EndToEndFixture::targetState(target);
        QVERIFY2(reinstalled.keys() == installed.keys(),
                 ToolFixture::differences(installed, reinstalled) + again.report());
        QCOMPARE(ToolFixture::readFile(target + QStringLiteral("/mine.txt")), QByteArray("the user's\n"));
        const EndToEndFixture::Outcome started = startCancelled(target);
        QVERIFY2(started.exitCode == 3, started.report().constData());
    }

    // An uninstallation that takes the target folder with it (RemoveTargetDir
    // true) is killed right after the record of installed components is
    // removed. The tool is still there; its next start finds nothing it
    // calls corrupt, and the uninstallation it runs finishes: the folder
    // is gone.
    void uninstallationKilledOnceTheRecordIsGone()
    {
        const QString target = installBoth({QStringLiteral("RemoveTargetDir=true")});
        QVERIFY(!target.isEmpty());
        const QString tool = EndToEndFixture::toolExecutable(target);
        const QString uninstall = script(walkingScript("UninstallerRadioButton"));
        const EndToEndFixture::Outcome killed =
            m_fixture.runWith(tool, {}, uninstall,
                              {{QStringLiteral("LD_PRELOAD"), QString::fromLocal8Bit(KILL_AFTER_RENAME)},
                               {QStringLiteral("KILL_AFTER_UNLINK_OF"), QStringLiteral("/components.xml")}});
        QVERIFY2(killed.exitCode == -1 && !killed.err.startsWith("did not finish"), killed.report().constData());
        QVERIFY(!QFileInfo::exists(target + QStringLiteral("/components.xml")));
        QVERIFY2(QFileInfo::exists(tool), killed.report().constData());

        const EndToEndFixture::Outcome next = m_fixture.run(tool, {}, uninstall);
        for (const QByteArray &complaint : {QByteArray("Corrupt"), QByteArray("Orphaned operations"),
                                            QByteArray("Operations missing")}) {
            QVERIFY2(!(next.out + next.err).contains(complaint), next.report().constData());
        }
        QVERIFY2(next.exitCode == 0, next.report().constData());
        QVERIFY2(!QFileInfo::exists(target), next.report().constData());
    }

    // A first installation into a folder that holds the user's files, among
    // them one the installation ships too and one named like the record of
    // installed components, is killed in the middle, once it wrote its own
    // record. The next installation into the folder puts the user's files
    // back under their names, the record's name included, and removes the
    // killed run's record before it starts (this one is cancelled as soon as
    // it runs); the one after it succeeds, keeps the user's file named like
    // the record beside its own, and leaves no record of another run.
    void killedInstallationIntoTheUsersFolder()
    {
        QString error;
        QVERIFY2(publishFirstVersions(killingScript(QStringLiteral("perform")), &error), qPrintable(error));
        const QString target = m_fixture.path(QStringLiteral("users-folder"));
        QVERIFY(ToolFixture::writeFile(target + QStringLiteral("/share/core.txt"), "the user's core notes\n"));
        QVERIFY(writeUsersFiles(target));
        const QMap<QString, QByteArray> users = EndToEndFixture::snapshot(target);
        const QString walk = installerWalkIntoTheFolder();
        const EndToEndFixture::Outcome killed =
            m_fixture.run(m_installer, {QStringLiteral("TargetDir=") + target}, walk);
        QVERIFY2(killed.exitCode == -1 && !killed.err.startsWith("did not finish"), killed.report().constData());
        QCOMPARE(ToolFixture::readFile(target + QStringLiteral("/share/core.txt")), QByteArray("Core 1.0\n"));
        QCOMPARE(EndToEndFixture::recorded(target).keys(), QStringList{QStringLiteral("Core")});

        const EndToEndFixture::Outcome cancelled =
            m_fixture.run(m_installer, {QStringLiteral("TargetDir=") + target}, cancelledInstallerWalk());
        QVERIFY2(cancelled.exitCode == 3, cancelled.report().constData());
        const QMap<QString, QByteArray> after = EndToEndFixture::snapshot(target);
        QVERIFY2(after == users, ToolFixture::differences(users, after) + cancelled.report());

        QVERIFY2(m_fixture.publish(package(QStringLiteral("Extra"), QStringLiteral("1.0"), QStringLiteral("Core")),
                                   &error),
                 qPrintable(error));
        const EndToEndFixture::Outcome installed =
            m_fixture.run(m_installer, {QStringLiteral("TargetDir=") + target}, walk);
        QVERIFY2(installed.exitCode == 0, installed.report().constData());
        const QMap<QString, QString> both{{QStringLiteral("Core"), QStringLiteral("1.0")},
                                          {QStringLiteral("Extra"), QStringLiteral("1.0")}};
        QCOMPARE(EndToEndFixture::recorded(target), both);
        QCOMPARE(leftovers(target), QStringList{QStringLiteral("components.xml.before-installation")});
        QCOMPARE(ToolFixture::readFile(target + QStringLiteral("/components.xml.before-installation")), usersList());
        QCOMPARE(ToolFixture::readFile(target + QStringLiteral("/mine.txt")), QByteArray("the user's\n"));
    }

    void killedOnceAStepKeptTheUsersFile_data()
    {
        QTest::addColumn<QByteArray>("operation");
        QTest::addColumn<QString>("moment");
        QTest::addColumn<QString>("pattern");
        // Moved aside under a new name for the undo to put back.
        QTest::newRow("Copy over the user's file")
            << QByteArray("\"Copy\", \"@TargetDir@/share/editor.txt\", \"@TargetDir@/mine.txt\"")
            << QStringLiteral("KILL_AFTER_RENAME_TO") << QStringLiteral("/mine.txt.*");
        QTest::newRow("Move over the user's file")
            << QByteArray("\"Move\", \"@TargetDir@/share/editor.txt\", \"@TargetDir@/mine.txt\"")
            << QStringLiteral("KILL_AFTER_RENAME_TO") << QStringLiteral("/mine.txt.*");
        QTest::newRow("SimpleMoveFile over the user's file")
            << QByteArray("\"SimpleMoveFile\", \"@TargetDir@/share/editor.txt\", \"@TargetDir@/mine.txt\"")
            << QStringLiteral("KILL_AFTER_RENAME_TO") << QStringLiteral("/mine.txt.*");
        QTest::newRow("CopyDirectory over the user's file")
            << QByteArray("\"CopyDirectory\", \"@TargetDir@/share\", \"@TargetDir@/copies/\", "
                          "\"forceOverwrite\"")
            << QStringLiteral("KILL_AFTER_RENAME_TO") << QStringLiteral("/copies/share/editor.txt.*");
        QTest::newRow("Delete of the user's file")
            << QByteArray("\"Delete\", \"@TargetDir@/mine.txt\"") << QStringLiteral("KILL_AFTER_RENAME_TO")
            << QStringLiteral("/mine.txt.*");
        // Copied under a new name, which it gets once whole: killed once
        // the copy is done with the user's file.
        QTest::newRow("AppendFile to the user's file")
            << QByteArray("\"AppendFile\", \"@TargetDir@/mine.txt\", \"appended\\n\"")
            << QStringLiteral("KILL_AFTER_CLOSE_OF") << QStringLiteral("/mine.txt");
    }

    // An installation into a folder that holds the user's files is killed
    // right after a step of its component made the backup of a file of the
    // user's that it is about to replace, edit or delete. The next
    // installation into the folder (cancelled as soon as it runs) finds the
    // user's files as they were, and no backup of them is left.
    void killedOnceAStepKeptTheUsersFile()
    {
        QFETCH(QByteArray, operation);
        QFETCH(QString, moment);
        QFETCH(QString, pattern);
        QString error;
        QVERIFY2(publishEditor("    component.addOperation(" + operation + ");\n", &error), qPrintable(error));
        const auto unpublish = qScopeGuard([this] {
            QString ignored;
            m_fixture.unpublish(QStringLiteral("Editor"), &ignored);
        });
        const QString target = m_fixture.path(QStringLiteral("kept-%1").arg(++m_scripts));
        QVERIFY(ToolFixture::writeFile(target + QStringLiteral("/mine.txt"), "the user's\n"));
        QVERIFY(ToolFixture::writeFile(target + QStringLiteral("/copies/share/editor.txt"), "the user's copy\n"));
        const QMap<QString, QByteArray> users = EndToEndFixture::snapshot(target);

        const EndToEndFixture::Outcome killed = runKilledAfterRename(
            m_installer, {QStringLiteral("TargetDir=") + target}, installerWalkIntoTheFolder(), pattern, moment);
        QVERIFY2(killed.exitCode == -1 && !killed.err.startsWith("did not finish"), killed.report().constData());

        const EndToEndFixture::Outcome next =
            m_fixture.run(m_installer, {QStringLiteral("TargetDir=") + target}, cancelledInstallerWalk());
        QVERIFY2(next.exitCode == 3, next.report().constData());
        const QMap<QString, QByteArray> after = EndToEndFixture::snapshot(target);
        QVERIFY2(after == users, ToolFixture::differences(users, after) + killed.report() + next.report());
    }

    void killedInARewriteOfTheRunsFile_data()
    {
        QTest::addColumn<QByteArray>("operation");
        QTest::addColumn<QByteArray>("license");
        QTest::addColumn<QString>("moment");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("recoveryMoment");
        QTest::addColumn<QString>("recoveryPattern");
        const QByteArray replace = "\"Replace\", \"@TargetDir@/share/editor.txt\", \"installation\", \"edit\"";
        const QByteArray prepend = "\"PrependFile\", \"@TargetDir@/share/editor.txt\", \"prepended\\n\"";
        const QByteArray append = "\"AppendFile\", \"@TargetDir@/share/editor.txt\", \"appended\\n\"";
        // The licence file is written under its passing name, then renamed
        // to its own.
        QTest::newRow("License killed once its passing name is made")
            << QByteArray() << QByteArray("the licence\n") << QStringLiteral("KILL_AFTER_STEP_IN")
            << QStringLiteral("/Licenses/Editor/license.txt.new") << QString() << QString();
        // A file the run extracted, rewritten by a later step of the run;
        // renamed by its name in its folder.
        QTest::newRow("Replace killed once its passing name is made")
            << replace << QByteArray() << QStringLiteral("KILL_AFTER_STEP_IN") << QStringLiteral("/editor.txt.new")
            << QString() << QString();
        QTest::newRow("Replace killed right after its rename")
            << replace << QByteArray() << QStringLiteral("KILL_AFTER_RENAME_FROM") << QStringLiteral("editor.txt.new")
            << QString() << QString();
        // The copy from before the edit is one of the run's own file: it
        // goes with the file, nothing of it comes back. No moment: killed
        // by the step after the edit.
        QTest::newRow("PrependFile killed once its passing name is made")
            << prepend << QByteArray() << QStringLiteral("KILL_AFTER_STEP_IN") << QStringLiteral("/editor.txt.new")
            << QString() << QString();
        QTest::newRow("PrependFile killed right after its rename")
            << prepend << QByteArray() << QStringLiteral("KILL_AFTER_RENAME_FROM") << QStringLiteral("editor.txt.new")
            << QString() << QString();
        QTest::newRow("PrependFile killed after its edit") << prepend << QByteArray() << QString() << QString()
                                                           << QString() << QString();
        QTest::newRow("AppendFile killed after its edit") << append << QByteArray() << QString() << QString()
                                                          << QString() << QString();
        // A Qt tree built for another folder, relocated to the target: its
        // library and its build file rewritten through their passing names.
        const QByteArray qtPatch =
            "\"QtPatch\", \"linux\", \"@TargetDir@\", \"qt5\", \"QmakeOutputInstallerKey=QmakeOut\"";
        QTest::newRow("QtPatch killed once the library's passing name is made")
            << qtPatch << QByteArray() << QStringLiteral("KILL_AFTER_STEP_IN") << QStringLiteral("/libQt5Core.so.new")
            << QString() << QString();
        QTest::newRow("QtPatch killed right after the library's rename")
            << qtPatch << QByteArray() << QStringLiteral("KILL_AFTER_RENAME_FROM")
            << QStringLiteral("libQt5Core.so.new") << QString() << QString();
        QTest::newRow("QtPatch killed right after the build file's rename")
            << qtPatch << QByteArray() << QStringLiteral("KILL_AFTER_RENAME_FROM") << QStringLiteral("Qt5Core.pc.new")
            << QString() << QString();
        // Settings write through a file of their own that gets the name
        // once whole (a link to a file without a name, or a rename): a new
        // settings file is named before it is made, one the run extracted
        // as the write left it.
        const QByteArray settingsNew =
            "\"Settings\", \"path=@TargetDir@/share/new.ini\", \"method=set\", \"key=k\", \"value=v\"";
        const QByteArray settingsExtracted =
            "\"Settings\", \"path=@TargetDir@/share/editor.ini\", \"method=set\", \"key=k\", \"value=v\"";
        QTest::newRow("Settings making a file killed once it has its name")
            << settingsNew << QByteArray() << QStringLiteral("KILL_AFTER_STEP_IN") << QStringLiteral("/share/new.ini")
            << QString() << QString();
        QTest::newRow("Settings making a file killed after its write")
            << settingsNew << QByteArray() << QString() << QString() << QString() << QString();
        QTest::newRow("Settings in a file the run extracted killed after its write")
            << settingsExtracted << QByteArray() << QString() << QString() << QString() << QString();
        // The next start's recovery killed in turn: once it removed the
        // copy, and once it removed the file.
        QTest::newRow("PrependFile, its recovery killed once the copy is gone")
            << prepend << QByteArray() << QStringLiteral("KILL_AFTER_RENAME_FROM") << QStringLiteral("editor.txt.new")
            << QStringLiteral("KILL_AFTER_UNLINK_OF") << QStringLiteral("/editor.txt.before-edit");
        QTest::newRow("AppendFile, its recovery killed once the file is gone")
            << append << QByteArray() << QString() << QString() << QStringLiteral("KILL_AFTER_UNLINK_OF")
            << QStringLiteral("/share/editor.txt");
    }

    // A first installation into an empty folder is killed while a step
    // rewrites a file the run made, through the passing name beside it:
    // once that name is made, or right after its rename over the file; or
    // by the step after one that edited such a file (its copy from before
    // the edit beside it). The next installation into the folder (cancelled
    // as soon as it runs, and where a recovery moment is given, killed
    // there first) leaves nothing of the killed run there.
    void killedInARewriteOfTheRunsFile()
    {
        QFETCH(QByteArray, operation);
        QFETCH(QByteArray, license);
        QFETCH(QString, moment);
        QFETCH(QString, pattern);
        QFETCH(QString, recoveryMoment);
        QFETCH(QString, recoveryPattern);
        QByteArray operations = operation.isEmpty() ? QByteArray() : "    component.addOperation(" + operation + ");\n";
        if (moment.isEmpty()) {
            operations += "    component.addOperation(\"Execute\", " + killTool + ");\n";
        }
        QList<QPair<QString, QByteArray>> files;
        if (operation.startsWith("\"QtPatch\"")) {
            // Built for /old/qt, as the stored answer of its qmake says.
            operations.prepend("    installer.setValue(\"QmakeOut\", \"QT_INSTALL_PREFIX:/old/qt\\n\");\n");
            files = {{QStringLiteral("lib/libQt5Core.so"),
                      "\x7f" "ELF qt_prfxpath=/old/qt" + QByteArray(400, '\0') + "tail"},
                     {QStringLiteral("lib/pkgconfig/Qt5Core.pc"), "prefix=/old/qt\n"}};
        }
        if (operation.startsWith("\"Settings\"")) {
            files = {{QStringLiteral("share/editor.ini"), "[General]\nk=old\n"}};
        }
        QString error;
        QVERIFY2(publishEditor(operations, &error, license, files), qPrintable(error));
        const auto unpublish = qScopeGuard([this] {
            QString ignored;
            m_fixture.unpublish(QStringLiteral("Editor"), &ignored);
        });
        const QString target = m_fixture.path(QStringLiteral("rewrite-%1").arg(++m_scripts));
        QVERIFY(QDir().mkpath(target));
        const QMap<QString, QByteArray> before = EndToEndFixture::snapshot(target);

        QMap<QString, QString> environment;
        if (!moment.isEmpty()) {
            environment = {{QStringLiteral("LD_PRELOAD"), QString::fromLocal8Bit(KILL_AFTER_RENAME)}, {moment, pattern}};
        }
        if (moment == QLatin1String("KILL_AFTER_STEP_IN")) {
            environment.insert(QStringLiteral("KILL_AT_STEP"), QStringLiteral("1"));
        }
        const EndToEndFixture::Outcome killed =
            m_fixture.runWith(m_installer, {QStringLiteral("TargetDir=") + target}, installerWalkIntoTheFolder(),
                              environment);
        QVERIFY2(killed.exitCode == -1 && !killed.err.startsWith("did not finish"), killed.report().constData());

        QByteArray recoveryReport;
        if (!recoveryMoment.isEmpty()) {
            const EndToEndFixture::Outcome recovery =
                runKilledAfterRename(m_installer, {QStringLiteral("TargetDir=") + target}, cancelledInstallerWalk(),
                                     recoveryPattern, recoveryMoment);
            QVERIFY2(recovery.exitCode == -1 && !recovery.err.startsWith("did not finish"),
                     recovery.report().constData());
            recoveryReport = recovery.report();
        }
        const EndToEndFixture::Outcome next =
            m_fixture.run(m_installer, {QStringLiteral("TargetDir=") + target}, cancelledInstallerWalk());
        QVERIFY2(next.exitCode == 3, next.report().constData());
        const QMap<QString, QByteArray> after = EndToEndFixture::snapshot(target);
        QVERIFY2(after == before,
                 ToolFixture::differences(before, after) + killed.report() + recoveryReport + next.report());
    }

    void putBackOfTheUsersRecordSurvivesAKill_data()
    {
        QTest::addColumn<bool>("inTheRecovery");
        QTest::newRow("killed right after the rollback put it back") << false;
        QTest::newRow("killed right after the next start's recovery put it back") << true;
    }

    // An installation into a folder that holds the user's file named like
    // the record of installed components fails (a step of its component
    // fails, and the rollback puts the user's file back) or is killed (and
    // the next start's recovery puts it back). The process that puts it back
    // is killed right after the rename: the start after it finds the user's
    // file byte for byte under its name, and the folder as the user had it.
    void putBackOfTheUsersRecordSurvivesAKill()
    {
        QFETCH(bool, inTheRecovery);
        const QByteArray failing = "function Component()\n{\n}\n"
                                   "Component.prototype.createOperations = function()\n{\n"
                                   "    component.createOperations();\n"
                                   "    component.addOperation(\"Execute\", \"/bin/false\");\n}\n";
        QString error;
        QVERIFY2(publishFirstVersions(inTheRecovery ? killingScript(QStringLiteral("perform")) : failing, &error),
                 qPrintable(error));
        const QString target = m_fixture.path(QStringLiteral("record-%1").arg(++m_scripts));
        QVERIFY(writeUsersFiles(target));
        const QMap<QString, QByteArray> users = EndToEndFixture::snapshot(target);
        const QString walk = installerWalkIntoTheFolder();
        const QString cancelledWalk = cancelledInstallerWalk();
        const QString putBack = QStringLiteral("/components.xml.before-installation");

        const EndToEndFixture::Outcome first =
            inTheRecovery ? m_fixture.run(m_installer, {QStringLiteral("TargetDir=") + target}, walk)
                          : runKilledAfterRename(m_installer, {QStringLiteral("TargetDir=") + target}, walk, putBack,
                                                 QStringLiteral("KILL_AFTER_RENAME_FROM"));
        QVERIFY2(first.exitCode == -1 && !first.err.startsWith("did not finish"), first.report().constData());
        if (inTheRecovery) {
            QVERIFY2(QFileInfo::exists(target + putBack), first.report().constData());
            const EndToEndFixture::Outcome recovery =
                runKilledAfterRename(m_installer, {QStringLiteral("TargetDir=") + target}, cancelledWalk, putBack,
                                     QStringLiteral("KILL_AFTER_RENAME_FROM"));
            QVERIFY2(recovery.exitCode == -1 && !recovery.err.startsWith("did not finish"),
                     recovery.report().constData());
        }
        QCOMPARE(ToolFixture::readFile(target + QStringLiteral("/components.xml")), usersList());

        const EndToEndFixture::Outcome next =
            m_fixture.run(m_installer, {QStringLiteral("TargetDir=") + target}, cancelledWalk);
        QVERIFY2(next.exitCode == 3, next.report().constData());
        const QMap<QString, QByteArray> after = EndToEndFixture::snapshot(target);
        QVERIFY2(after == users, ToolFixture::differences(users, after) + first.report() + next.report());
    }

    void editOutsideTheTargetIsPutBack_data()
    {
        QTest::addColumn<QByteArray>("after");
        QTest::addColumn<QString>("moment");
        QTest::addColumn<QString>("pattern");
        QTest::newRow("killed after the edit") << QByteArray("\"Execute\", " + killTool) << QString() << QString();
        // The failing step makes the run roll back, which takes the line
        // out again (a new file renamed in by its bare name, in its folder)
        // and removes the copy.
        QTest::newRow("killed once the rollback took the edited file away")
            << QByteArray("\"Execute\", \"/bin/false\"") << QStringLiteral("KILL_AFTER_UNLINK_OF")
            << QStringLiteral("/home/.profile");
        QTest::newRow("killed right after the rollback took the line out")
            << QByteArray("\"Execute\", \"/bin/false\"") << QStringLiteral("KILL_AFTER_RENAME_FROM")
            << QStringLiteral(".profile.new");
        QTest::newRow("killed right after the rollback removed the copy")
            << QByteArray("\"Execute\", \"/bin/false\"") << QStringLiteral("KILL_AFTER_UNLINK_OF")
            << QStringLiteral("/home/.profile.before-edit");
    }

    // An installation appends a line to a file in the user's home, outside
    // its target, and is killed after the step that edits it, or while its
    // rollback puts the file back. The next start finds the file as it was,
    // byte for byte, and no copy of it beside it.
    void editOutsideTheTargetIsPutBack()
    {
        QFETCH(QByteArray, after);
        QFETCH(QString, moment);
        QFETCH(QString, pattern);
        const QString home = m_fixture.path(QStringLiteral("edit-%1/home").arg(++m_scripts));
        const QByteArray profile = "export EDITOR=vi\n";
        QVERIFY(ToolFixture::writeFile(home + QStringLiteral("/.profile"), profile));
        const QMap<QString, QByteArray> users = EndToEndFixture::snapshot(home);
        QCOMPARE(users.keys(), (QStringList{QStringLiteral("."), QStringLiteral(".profile")}));
        QString error;
        QVERIFY2(publishEditor("    component.addOperation(\"AppendFile\", \"" + home.toUtf8() +
                                   "/.profile\", \"export PATH=/opt/editor:$PATH\\n\");\n"
                                   "    component.addOperation(" +
                                   after + ");\n",
                               &error),
                 qPrintable(error));
        const auto unpublish = qScopeGuard([this] {
            QString ignored;
            m_fixture.unpublish(QStringLiteral("Editor"), &ignored);
        });
        const QString target = m_fixture.path(QStringLiteral("edit-%1/target").arg(m_scripts));
        const EndToEndFixture::Outcome killed =
            moment.isEmpty() ? m_fixture.run(m_installer, {QStringLiteral("TargetDir=") + target},
                                             script(walkingScript()))
                             : runKilledAfterRename(m_installer, {QStringLiteral("TargetDir=") + target},
                                                    script(walkingScript()), pattern, moment);
        // A rollback that takes no file away is not killed there: it ends
        // as the failed run it is.
        QVERIFY2(killed.exitCode == -1 || pattern == QLatin1String("/home/.profile"), killed.report().constData());

        const EndToEndFixture::Outcome next =
            m_fixture.run(m_installer, {QStringLiteral("TargetDir=") + target}, cancelledInstallerWalk());
        QVERIFY2(next.exitCode == 3, next.report().constData());
        QCOMPARE(ToolFixture::readFile(home + QStringLiteral("/.profile")), profile);
        const QMap<QString, QByteArray> found = EndToEndFixture::snapshot(home);
        QVERIFY2(found == users, ToolFixture::differences(users, found) + killed.report() + next.report());
    }

    void movedFileGoesBack_data()
    {
        QTest::addColumn<QByteArray>("operation");
        QTest::newRow("Move in the target over the user's file")
            << QByteArray("\"Move\", \"TARGET/theirs.txt\", \"TARGET/mine.txt\"");
        QTest::newRow("SimpleMoveFile in the target over the user's file")
            << QByteArray("\"SimpleMoveFile\", \"TARGET/theirs.txt\", \"TARGET/mine.txt\"");
        QTest::newRow("Move in the home to a new name")
            << QByteArray("\"Move\", \"HOME/notes.txt\", \"HOME/notes.old\"");
        QTest::newRow("SimpleMoveFile from the home into the target")
            << QByteArray("\"SimpleMoveFile\", \"HOME/notes.txt\", \"TARGET/notes.txt\"");
    }

    // An installation into a folder that holds the user's files moves a
    // file of the user's, in its target or in the home, and is killed after.
    // The next start moves it back under its first name, byte for byte, and
    // puts back the user's file that the move had replaced.
    void movedFileGoesBack()
    {
        QFETCH(QByteArray, operation);
        const QString home = m_fixture.path(QStringLiteral("moved-%1/home").arg(++m_scripts));
        const QString target = m_fixture.path(QStringLiteral("moved-%1/target").arg(m_scripts));
        QVERIFY(ToolFixture::writeFile(home + QStringLiteral("/notes.txt"), "the user's notes\n"));
        QVERIFY(ToolFixture::writeFile(target + QStringLiteral("/mine.txt"), "the user's\n"));
        QVERIFY(ToolFixture::writeFile(target + QStringLiteral("/theirs.txt"), "the user's other\n"));
        const QMap<QString, QByteArray> usersHome = EndToEndFixture::snapshot(home);
        const QMap<QString, QByteArray> usersTarget = EndToEndFixture::snapshot(target);
        QString error;
        QVERIFY2(publishEditor("    component.addOperation(" +
                                   operation.replace("HOME", home.toUtf8()).replace("TARGET", target.toUtf8()) +
                                   ");\n    component.addOperation(\"Execute\", " + killTool + ");\n",
                               &error),
                 qPrintable(error));
        const auto unpublish = qScopeGuard([this] {
            QString ignored;
            m_fixture.unpublish(QStringLiteral("Editor"), &ignored);
        });
        const EndToEndFixture::Outcome killed =
            m_fixture.run(m_installer, {QStringLiteral("TargetDir=") + target}, installerWalkIntoTheFolder());
        QVERIFY2(killed.exitCode == -1, killed.report().constData());
        QVERIFY2(EndToEndFixture::snapshot(home) != usersHome || EndToEndFixture::snapshot(target) != usersTarget,
                 killed.report().constData());

        const EndToEndFixture::Outcome next =
            m_fixture.run(m_installer, {QStringLiteral("TargetDir=") + target}, cancelledInstallerWalk());
        QVERIFY2(next.exitCode == 3, next.report().constData());
        const QMap<QString, QByteArray> foundHome = EndToEndFixture::snapshot(home);
        QVERIFY2(foundHome == usersHome,
                 ToolFixture::differences(usersHome, foundHome) + killed.report() + next.report());
        const QMap<QString, QByteArray> foundTarget = EndToEndFixture::snapshot(target);
        QVERIFY2(foundTarget == usersTarget,
                 ToolFixture::differences(usersTarget, foundTarget) + killed.report() + next.report());
    }

    void madeOutsideTheTargetGoes_data()
    {
        QTest::addColumn<QByteArray>("operations");
        QTest::newRow("a line appended to a new file") << QByteArray(
            "    component.addOperation(\"AppendFile\", \"HOME/.editorrc\", \"export PATH=/opt/editor:$PATH\\n\");\n");
        QTest::newRow("a desktop entry and a new folder") << QByteArray(
            "    component.addOperation(\"CreateDesktopEntry\", \"HOME/.local/share/applications/editor.desktop\", "
            "\"Type=Application\\nName=Editor\\nExec=/bin/true\");\n"
            "    component.addOperation(\"Mkdir\", \"HOME/.config/editor/themes\");\n");
    }

    // An installation makes files and folders in the user's home, outside
    // its target, and is killed after. The next start removes them and
    // leaves the user's files beside them as they were.
    void madeOutsideTheTargetGoes()
    {
        QFETCH(QByteArray, operations);
        const QString home = m_fixture.path(QStringLiteral("made-%1/home").arg(++m_scripts));
        QVERIFY(ToolFixture::writeFile(home + QStringLiteral("/.profile"), "export EDITOR=vi\n"));
        QVERIFY(ToolFixture::writeFile(home + QStringLiteral("/.local/share/applications/mail.desktop"),
                                       "[Desktop Entry]\nName=Mail\n"));
        QVERIFY(QDir(home).mkpath(QStringLiteral(".config")));
        const QMap<QString, QByteArray> users = EndToEndFixture::snapshot(home);
        QString error;
        QVERIFY2(publishEditor(operations.replace("HOME", home.toUtf8()) + "    component.addOperation(\"Execute\", " +
                                   killTool + ");\n",
                               &error),
                 qPrintable(error));
        const auto unpublish = qScopeGuard([this] {
            QString ignored;
            m_fixture.unpublish(QStringLiteral("Editor"), &ignored);
        });
        const QString target = m_fixture.path(QStringLiteral("made-%1/target").arg(m_scripts));
        const EndToEndFixture::Outcome killed =
            m_fixture.run(m_installer, {QStringLiteral("TargetDir=") + target}, script(walkingScript()));
        QVERIFY2(killed.exitCode == -1, killed.report().constData());
        QVERIFY2(EndToEndFixture::snapshot(home) != users, killed.report().constData());

        const EndToEndFixture::Outcome next =
            m_fixture.run(m_installer, {QStringLiteral("TargetDir=") + target}, cancelledInstallerWalk());
        QVERIFY2(next.exitCode == 3, next.report().constData());
        const QMap<QString, QByteArray> found = EndToEndFixture::snapshot(home);
        QVERIFY2(found == users, ToolFixture::differences(users, found) + killed.report() + next.report());
    }

    void killedAfterACreateKeepsTheUsersContent_data()
    {
        QTest::addColumn<QByteArray>("operations");
        // The entry the run makes, below HOME or TARGET.
        QTest::addColumn<QString>("entry");
        // What the user does to it after the kill: "append" a line, "replace"
        // it by a file of their own, or put a "link" of their own there; or
        // leave it as the run left it ("none"), which the next start then
        // removes.
        QTest::addColumn<QString>("change");
        // The text the run adds to the file, which the next start takes out.
        QTest::addColumn<QByteArray>("added");
        // The licence the component carries, which its License step writes.
        QTest::addColumn<QByteArray>("license");
        QTest::addColumn<int>("step");
        // The content of a link its archive holds as share/editor.lnk; none
        // when empty.
        QTest::addColumn<QByteArray>("link");
        const QByteArray append = "    component.addOperation(\"AppendFile\", \"HOME/.vrc\", \"set one\\n\");\n";
        const QByteArray copy =
            "    component.addOperation(\"Copy\", \"TARGET/share/editor.txt\", \"HOME/editor.txt\");\n";
        const QByteArray mkdir = "    component.addOperation(\"Mkdir\", \"HOME/.config/editor\");\n";
        // The applications folder and the icon theme folder are the home's
        // (XDG_DATA_DIRS, see below), made by the run; the extracted file
        // is the icon, its folder the icons' source.
        const QByteArray desktopEntry = "    component.addOperation(\"CreateDesktopEntry\", \"editor.desktop\", "
                                        "\"Type=Application\\nName=Editor\\nExec=/bin/true\");\n";
        const QByteArray icons = "    component.addOperation(\"InstallIcons\", \"TARGET/share\");\n";
        const QByteArray link =
            "    component.addOperation(\"CreateLink\", \"TARGET/bin/editor\", \"TARGET/share/editor.txt\");\n";
        // Qt's settings class writes the whole file under a name of its own
        // and renames it over the one the step made.
        const QByteArray settings = "    component.addOperation(\"Settings\", \"path=TARGET/etc/editor.ini\", "
                                    "\"method=set\", \"key=editor/theme\", \"value=dark\");\n";
        const QByteArray globalConfig =
            "    component.addOperation(\"GlobalConfig\", \"HOME/.config/editor.ini\", \"theme\", \"dark\");\n";
        struct Kind
        {
            const char *name;
            QByteArray operations;
            QString entry;
            QStringList changes;
            QByteArray added;
            QByteArray license;
            QByteArray link = QByteArray();
        };
        const QString none = QStringLiteral("none");
        const QString appended = QStringLiteral("append");
        const QString replaced = QStringLiteral("replace");
        const QList<Kind> kinds{
            {"AppendFile's new file in the home", append, QStringLiteral("HOME/.vrc"), {appended, replaced},
             "set one\n", {}},
            {"Copy's file in the home", copy, QStringLiteral("HOME/editor.txt"), {appended}, {}, {}},
            {"an extracted file", QByteArray(), QStringLiteral("TARGET/share/editor.txt"), {appended, replaced}, {}, {}},
            {"a folder in the home", mkdir, QStringLiteral("HOME/.config/editor"), {QStringLiteral("link")}, {}, {}},
            {"a desktop entry in the home", desktopEntry, QStringLiteral("HOME/.local/share/applications/editor.desktop"),
             {none, appended, replaced}, {}, {}},
            {"an icon in the home", icons, QStringLiteral("HOME/.local/share/icons/editor.txt"),
             {none, appended, replaced}, {}, {}},
            // A link is whole as it is made: made under a passing name of
            // the run's, named with it before it is renamed into place, it
            // is known at its name from its first moment. The user's file
            // put in its place stays; the link as the run made it goes, at
            // either name.
            {"a link in the target", link, QStringLiteral("TARGET/bin/editor"), {none, replaced}, {}, {}},
            {"a link at its passing name in the target", link, QStringLiteral("TARGET/bin/editor.new"), {none}, {},
             {}},
            // An archive's link too: made under a passing name, named, then
            // renamed into place by a rename that replaces nothing.
            {"an extracted link", QByteArray(), QStringLiteral("TARGET/share/editor.lnk"), {none, replaced}, {}, {},
             "editor.txt"},
            {"an extracted link at its passing name", QByteArray(), QStringLiteral("TARGET/share/editor.lnk.new"),
             {none}, {}, {}, "editor.txt"},
            // And a link a CopyDirectory step copies into the home.
            {"a copied link in the home",
             "    component.addOperation(\"CopyDirectory\", \"TARGET/share\", \"HOME/.config/\");\n",
             QStringLiteral("HOME/.config/share/editor.lnk"), {none, replaced}, {}, {}, "editor.txt"},
            {"the licences' folder in the target", QByteArray(), QStringLiteral("TARGET/Licenses/Editor"),
             {QStringLiteral("link")}, {}, "the licence\n"},
            {"a settings file in the target", settings, QStringLiteral("TARGET/etc/editor.ini"), {appended, replaced},
             {}, {}},
            {"a settings file in the home", globalConfig, QStringLiteral("HOME/.config/editor.ini"),
             {appended, replaced}, {}, {}},
            // The maintenance tool's own files are written whole under a
            // passing name and renamed into place: the run's file there,
            // killed after it is made, after its writes or before its
            // rename, goes; the user's file put at that name, or the user's
            // edit of the run's, stays.
            {"the data file at its passing name", QByteArray(), QStringLiteral("TARGET/Tool.dat.new"),
             {none, appended, replaced}, {}, {}},
            {"the tool at its passing name", QByteArray(), QStringLiteral("TARGET/Tool.app/Contents/MacOS/Tool.new"),
             {none, replaced}, {}, {}},
            {"the tool's stub at its passing name", QByteArray(),
             QStringLiteral("TARGET/Tool.app/Contents/Resources/installer.dat.new"), {none, replaced}, {}, {}},
            {"the settings at their passing name", QByteArray(), QStringLiteral("TARGET/Tool.ini.new"),
             {none, appended, replaced}, {}, {}},
            {"the network settings at their passing name", QByteArray(), QStringLiteral("TARGET/network.xml.new"),
             {none, replaced}, {}, {}},
        };
        // Each kind's steps on its entry are counted once, in a run that is
        // not killed; the rows kill after each of them.
        for (const Kind &kind : kinds) {
            const QString home = m_fixture.path(QStringLiteral("counted-%1/home").arg(++m_scripts));
            const QString target = m_fixture.path(QStringLiteral("counted-%1/target").arg(m_scripts));
            QVERIFY(QDir().mkpath(home + QStringLiteral("/.config")));
            QString error;
            QVERIFY2(publishEditor(QByteArray(kind.operations).replace("HOME", home.toUtf8()).replace("TARGET",
                                                                                                    target.toUtf8()),
                                   &error, kind.license, {}, kind.link),
                     qPrintable(error));
            const QString log = m_fixture.path(QStringLiteral("counted-%1/steps.log").arg(m_scripts));
            const QString entry = QString(kind.entry).replace(QLatin1String("HOME"), home).replace(
                QLatin1String("TARGET"), target);
            const EndToEndFixture::Outcome counted = m_fixture.runWith(
                m_installer, {QStringLiteral("TargetDir=") + target}, script(walkingScript()),
                {{QStringLiteral("LD_PRELOAD"), QString::fromLocal8Bit(KILL_AFTER_RENAME)},
                 {QStringLiteral("KILL_AFTER_STEP_IN"), entry},
                 {QStringLiteral("KILL_AT_STEP"), QStringLiteral("1000000")},
                 {QStringLiteral("KILL_STEP_LOG"), log},
                 {QStringLiteral("XDG_DATA_DIRS"), home + QStringLiteral("/.local/share")},
                 {QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share")}});
            QVERIFY2(counted.exitCode == 0, counted.report().constData());
            const int steps = StepLog(log).size();
            QVERIFY2(steps > 0, counted.report().constData());
            for (int step = 1; step <= steps; ++step) {
                for (const QString &change : kind.changes) {
                    QTest::addRow("%s, killed after step %d of %d, the user's %s", kind.name, step, steps,
                                  qPrintable(change))
                        << kind.operations << kind.entry << change << kind.added << kind.license << step
                        << kind.link;
                }
            }
        }
        QString error;
        QVERIFY2(m_fixture.unpublish(QStringLiteral("Editor"), &error), qPrintable(error));
    }

    // An installation makes an entry (a new file in the home that it adds a
    // line to, a copy of a file in the home, a file it extracts, a folder in
    // the home, a desktop entry, an icon, a link in the target, the
    // licences' folder, a settings file, the maintenance tool's own files at
    // their passing names), and is killed right after one of its steps on it:
    // the very first, which makes it, and each after. The user then adds a
    // line to the file, puts a file of their own in its place, or a link in
    // the folder's. The next start leaves what the user wrote as it is, byte
    // for byte, and only takes out the line the run added; an entry the
    // user left as the run made it goes.
    void killedAfterACreateKeepsTheUsersContent()
    {
        QFETCH(QByteArray, operations);
        QFETCH(QString, entry);
        QFETCH(QString, change);
        QFETCH(QByteArray, added);
        QFETCH(QByteArray, license);
        QFETCH(int, step);
        QFETCH(QByteArray, link);
        const QString home = m_fixture.path(QStringLiteral("created-%1/home").arg(++m_scripts));
        const QString target = m_fixture.path(QStringLiteral("created-%1/target").arg(m_scripts));
        QVERIFY(QDir().mkpath(home + QStringLiteral("/.config")));
        const QString path =
            QString(entry).replace(QLatin1String("HOME"), home).replace(QLatin1String("TARGET"), target);
        QString error;
        QVERIFY2(publishEditor(operations.replace("HOME", home.toUtf8()).replace("TARGET", target.toUtf8()), &error,
                               license, {}, link),
                 qPrintable(error));
        const auto unpublish = qScopeGuard([this] {
            QString ignored;
            m_fixture.unpublish(QStringLiteral("Editor"), &ignored);
        });
        const EndToEndFixture::Outcome killed = m_fixture.runWith(
            m_installer, {QStringLiteral("TargetDir=") + target}, script(walkingScript()),
            {{QStringLiteral("LD_PRELOAD"), QString::fromLocal8Bit(KILL_AFTER_RENAME)},
             {QStringLiteral("KILL_AFTER_STEP_IN"), path},
             {QStringLiteral("KILL_AT_STEP"), QString::number(step)},
             {QStringLiteral("XDG_DATA_DIRS"), home + QStringLiteral("/.local/share")},
             {QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share")}});
        QVERIFY2(killed.exitCode == -1, killed.report().constData());
        QVERIFY2(QFileInfo(path).exists() || QFileInfo(path).isSymLink(), killed.report().constData());

        const QByteArray line = "the user's line\n";
        QByteArray expected;
        const QString elsewhere = home + QStringLiteral("/mine");
        if (change == QLatin1String("append")) {
            // What the run wrote stays, but for the line it added.
            expected = ToolFixture::readFile(path);
            if (!added.isEmpty()) {
                expected.replace(added, QByteArray());
            }
            expected += line;
            QVERIFY(ToolFixture::appendTo(path, line));
        } else if (change == QLatin1String("replace")) {
            expected = "the user's own\n";
            QVERIFY(ToolFixture::putInPlace(path, expected));
        } else if (change == QLatin1String("none")) {
            // Left as the run made it, or as far as it got.
        } else {
            // The folder goes with what the run put in it so far.
            QVERIFY(QDir().mkpath(elsewhere));
            QVERIFY(QDir(path).removeRecursively());
            QVERIFY(QFile::link(elsewhere, path));
        }

        const EndToEndFixture::Outcome next =
            m_fixture.run(m_installer, {QStringLiteral("TargetDir=") + target}, cancelledInstallerWalk());
        QVERIFY2(next.exitCode == 3, next.report().constData());
        if (change == QLatin1String("none")) {
            // The very entry the run made, unchanged: it goes.
            QVERIFY2(!QFileInfo(path).exists() && !QFileInfo(path).isSymLink(),
                     (killed.report() + next.report()).constData());
            return;
        }
        if (change == QLatin1String("link")) {
            QVERIFY2(QFileInfo(path).isSymLink() && QFileInfo(path).symLinkTarget() == elsewhere,
                     (killed.report() + next.report()).constData());
        } else {
            QVERIFY2(!QFileInfo(path).isSymLink() && ToolFixture::readFile(path) == expected,
                     (ToolFixture::readFile(path) + "\n" + killed.report() + next.report()).constData());
        }
        // What stays of the run's is named.
        QVERIFY2(next.err.contains(path.toUtf8()), next.report().constData());
    }

    // An installation appends lines to two new files in the home and puts
    // its files into the target, and is killed. The user adds a line to one
    // file in the home and to the installed file in the target, and puts a
    // file of their own in place of the other: the next start leaves all
    // three as the user has them, byte for byte, but for the line the run
    // added to the first, which it takes out, and names each.
    void whatTheUserChangedAfterAKillStays()
    {
        const QString home = m_fixture.path(QStringLiteral("changed-%1/home").arg(++m_scripts));
        QVERIFY(QDir().mkpath(home));
        const QByteArray operations = "    component.addOperation(\"AppendFile\", \"HOME/.vrc\", \"set one\\n\");\n"
                                      "    component.addOperation(\"AppendFile\", \"HOME/.third\", \"set two\\n\");\n"
                                      "    component.addOperation(\"Execute\", " +
                                      killTool + ");\n";
        QString error;
        QVERIFY2(publishEditor(QByteArray(operations).replace("HOME", home.toUtf8()), &error), qPrintable(error));
        const auto unpublish = qScopeGuard([this] {
            QString ignored;
            m_fixture.unpublish(QStringLiteral("Editor"), &ignored);
        });
        const QString target = m_fixture.path(QStringLiteral("changed-%1/target").arg(m_scripts));
        const EndToEndFixture::Outcome killed =
            m_fixture.run(m_installer, {QStringLiteral("TargetDir=") + target}, script(walkingScript()));
        QVERIFY2(killed.exitCode == -1, killed.report().constData());
        const QString inHome = home + QStringLiteral("/.vrc");
        const QString third = home + QStringLiteral("/.third");
        const QString inTarget = target + QStringLiteral("/share/editor.txt");
        QCOMPARE(ToolFixture::readFile(inHome), QByteArray("set one\n"));
        QCOMPARE(ToolFixture::readFile(inTarget), QByteArray("the installation's\n"));

        QVERIFY(ToolFixture::writeFile(inHome, "set one\nthe user's line\n"));
        QVERIFY(ToolFixture::writeFile(inTarget, "the installation's\nthe user's line\n"));
        QVERIFY(QFile::remove(third));
        QVERIFY(ToolFixture::writeFile(third, "the user's own\n"));

        const EndToEndFixture::Outcome next =
            m_fixture.run(m_installer, {QStringLiteral("TargetDir=") + target}, cancelledInstallerWalk());
        QVERIFY2(next.exitCode == 3, next.report().constData());
        // The line the run added goes; the user's stays.
        QCOMPARE(ToolFixture::readFile(inHome), QByteArray("the user's line\n"));
        QCOMPARE(ToolFixture::readFile(inTarget), QByteArray("the installation's\nthe user's line\n"));
        QCOMPARE(ToolFixture::readFile(third), QByteArray("the user's own\n"));
        for (const QString &kept : {inHome, inTarget, third}) {
            QVERIFY2(next.err.contains(kept.toUtf8()), next.report().constData());
        }
    }

    void damagedJournalNamesItsEntriesAndTheWayOn_data()
    {
        QTest::addColumn<bool>("killedOnTheWay");
        QTest::newRow("the way on taken once") << false;
        QTest::newRow("the way on killed after its first entry put back, then taken again") << true;
    }

    // The journal of a killed update is damaged in its middle, as a failing
    // disk does. The next start keeps it as it is and refuses, naming the
    // kept-aside entries it still finds named in it and the way on; started
    // that way, the tool carries out what the journal names before the
    // damage, names what is left of the run's entries, keeps the journal
    // under another name and goes on, and so does every start after it.
    // Killed on that way, it is taken again as a whole.
    void damagedJournalNamesItsEntriesAndTheWayOn()
    {
        QFETCH(bool, killedOnTheWay);
        QMap<QString, QByteArray> before;
        const QString target = killedUpdate(&before);
        QVERIFY(!target.isEmpty());
        const QString journal = target + QStringLiteral("/Tool.dat.journal");
        const QByteArray bytes = damageJournal(journal);
        QVERIFY(!bytes.isEmpty());
        const QStringList hidden = leftovers(target).filter(QStringLiteral(".tmpUndo."));
        QVERIFY(!hidden.isEmpty());

        const EndToEndFixture::Outcome refused = startCancelled(target);
        QVERIFY2(refused.exitCode != -1, refused.report().constData());
        QCOMPARE(ToolFixture::readFile(journal), bytes);
        const QByteArray said = refused.both();
        QVERIFY2(said.contains("is damaged") && said.contains(journal.toUtf8()), refused.report().constData());
        QVERIFY2(said.contains("--recover-damaged-journal"), refused.report().constData());
        int named = 0;
        for (const QString &entry : hidden) {
            if (said.contains((target + QLatin1Char('/') + entry).toUtf8() + " (kept aside from ")) {
                ++named;
            }
        }
        QVERIFY2(named > 0, refused.report().constData());

        const QStringList wayOn{QStringLiteral("--updater"), QStringLiteral("--recover-damaged-journal")};
        const QString cancelled = script(EndToEndFixture::controlScript(
            {{QStringLiteral("IntroductionPage"), "gui.clickButton(buttons.CancelButton);"}},
            {{QStringLiteral("cancelInstallation"), QStringLiteral("Yes")}}));
        if (killedOnTheWay) {
            const EndToEndFixture::Outcome killed = runKilledAfterRename(
                EndToEndFixture::toolExecutable(target), wayOn, cancelled, QStringLiteral("/.tmpUndo.*"),
                QStringLiteral("KILL_AFTER_RENAME_FROM"));
            QVERIFY2(killed.exitCode == -1 && !killed.err.startsWith("did not finish"), killed.report().constData());
            QCOMPARE(ToolFixture::readFile(journal), bytes);
            QVERIFY(leftovers(target).filter(QStringLiteral(".tmpUndo.")).size() < hidden.size());
        }
        const EndToEndFixture::Outcome recovered =
            m_fixture.run(EndToEndFixture::toolExecutable(target), wayOn, cancelled);
        QVERIFY2(recovered.exitCode != -1, recovered.report().constData());
        QVERIFY2(recovered.complaint().isEmpty(), recovered.report().constData());
        QVERIFY2(!QFileInfo::exists(journal), recovered.report().constData());
        QCOMPARE(ToolFixture::readFile(journal + QStringLiteral(".damaged")), bytes);
        // What the records before the damage kept aside is back; what is
        // still hidden is named.
        const QStringList stillHidden = leftovers(target).filter(QStringLiteral(".tmpUndo."));
        QVERIFY2(stillHidden.size() < hidden.size(), recovered.report().constData());
        for (const QString &entry : stillHidden) {
            if (!QFileInfo(target + QLatin1Char('/') + entry).isDir()) {
                QVERIFY2(recovered.both().contains((target + QLatin1Char('/') + entry).toUtf8()),
                         qPrintable(entry + QLatin1Char('\n') + QString::fromUtf8(recovered.report())));
            }
        }

        const EndToEndFixture::Outcome after = startCancelled(target);
        QVERIFY2(after.exitCode != -1 && after.complaint().isEmpty(), after.report().constData());
    }

    void damagedJournalWayOnKilledAtEachStep_data()
    {
        QTest::addColumn<int>("step");
        // The way on is counted once: every file-system step the start
        // takes in the target up to the damaged journal's new name.
        QMap<QString, QByteArray> before;
        const QString target = killedUpdate(&before);
        QVERIFY(!target.isEmpty());
        const QString journal = target + QStringLiteral("/Tool.dat.journal");
        QVERIFY(!damageJournal(journal).isEmpty());
        const QString log = m_fixture.path(QStringLiteral("damaged-way-steps.log"));
        QFile::remove(log);
        const EndToEndFixture::Outcome counted = m_fixture.runWith(
            EndToEndFixture::toolExecutable(target),
            {QStringLiteral("--updater"), QStringLiteral("--recover-damaged-journal")}, cancelledStart(),
            {{QStringLiteral("LD_PRELOAD"), QString::fromLocal8Bit(KILL_AFTER_RENAME)},
             {QStringLiteral("KILL_AFTER_STEP_IN"), target + QStringLiteral("/*")},
             {QStringLiteral("KILL_AT_STEP"), QStringLiteral("1000000")},
             {QStringLiteral("KILL_STEP_LOG"), log}});
        QVERIFY2(counted.exitCode != -1 && QFileInfo::exists(journal + QStringLiteral(".damaged")),
                 counted.report().constData());
        const StepLog steps(log);
        const int kept = steps.stepOf(QStringLiteral("rename"), journal + QStringLiteral(".damaged"));
        QVERIFY2(kept > 1, qPrintable(steps.text()));
        // The steps that change the target (a close there ends a read), the
        // first, and the one after the journal's new name.
        for (int step = 1; step <= kept + 1; ++step) {
            if (steps.kind(step) == QLatin1String("close") && step != 1 && step != kept + 1) {
                continue;
            }
            QTest::addRow("step %d: %s", step, qPrintable(steps.described(step).remove(target + QLatin1Char('/'))))
                << step;
        }
    }

    // The way on from a damaged journal is killed after each of its
    // file-system steps. Taken again, it ends well: the journal kept as it
    // was under its new name, every file of the installed version either
    // back or still where the damaged journal's run kept it, nothing lost,
    // and the start after it goes on without a word about the journal.
    void damagedJournalWayOnKilledAtEachStep()
    {
        QFETCH(int, step);
        QMap<QString, QByteArray> before;
        const QString target = killedUpdate(&before);
        QVERIFY(!target.isEmpty());
        const QString journal = target + QStringLiteral("/Tool.dat.journal");
        const QByteArray bytes = damageJournal(journal);
        QVERIFY(!bytes.isEmpty());
        const QString tool = EndToEndFixture::toolExecutable(target);
        const QStringList wayOn{QStringLiteral("--updater"), QStringLiteral("--recover-damaged-journal")};
        const EndToEndFixture::Outcome killed =
            m_fixture.runWith(tool, wayOn, cancelledStart(),
                              {{QStringLiteral("LD_PRELOAD"), QString::fromLocal8Bit(KILL_AFTER_RENAME)},
                               {QStringLiteral("KILL_AFTER_STEP_IN"), target + QStringLiteral("/*")},
                               {QStringLiteral("KILL_AT_STEP"), QString::number(step)}});
        QVERIFY2(killed.exitCode == -1 && !killed.err.startsWith("did not finish"), killed.report().constData());

        const EndToEndFixture::Outcome recovered = m_fixture.run(tool, wayOn, cancelledStart());
        QVERIFY2(recovered.exitCode != -1 && recovered.complaint().isEmpty(),
                 (killed.report() + recovered.report()).constData());
        QVERIFY2(!QFileInfo::exists(journal), recovered.report().constData());
        QCOMPARE(ToolFixture::readFile(journal + QStringLiteral(".damaged")), bytes);
        QVERIFY(!QFileInfo::exists(journal + QStringLiteral(".damaged.1")));
        // Nothing of the installed version is lost: each file is back at
        // its name, or still kept where the journal's run kept it.
        const QMap<QString, QByteArray> now = EndToEndFixture::snapshot(target);
        QSet<QByteArray> keptContents;
        for (auto it = now.cbegin(); it != now.cend(); ++it) {
            if (it.key().contains(QLatin1String(".tmpUndo.")) || it.key().contains(QLatin1String(".tmpUpdate"))) {
                keptContents.insert(it.value());
            }
        }
        for (auto it = before.cbegin(); it != before.cend(); ++it) {
            if (it.value().startsWith("<dir>") || it.key() == QLatin1String(".")) {
                continue;
            }
            QVERIFY2(now.value(it.key()) == it.value() || keptContents.contains(it.value()),
                     qPrintable(it.key() + QLatin1Char('\n') + QString::fromUtf8(killed.report() + recovered.report())));
        }

        const EndToEndFixture::Outcome after = startCancelled(target);
        QVERIFY2(after.exitCode != -1 && after.complaint().isEmpty(), after.report().constData());
        QVERIFY2(!after.both().contains("journal"), after.report().constData());
    }

    // SIGTERM comes while the next start of the tool puts back what a killed
    // update kept aside: the start carries the journal out whole, says so,
    // and then ends as the signal asks; the installation is the one before
    // the update.
    void signalDuringTheRecoveryIsNamed()
    {
        QMap<QString, QByteArray> before;
        const QString target = killedUpdate(&before);
        QVERIFY(!target.isEmpty());

        const EndToEndFixture::Outcome signalled = m_fixture.runWith(
            EndToEndFixture::toolExecutable(target), {QStringLiteral("--updater")},
            script(EndToEndFixture::controlScript(
                {{QStringLiteral("IntroductionPage"), "gui.clickButton(buttons.CancelButton);"}},
                {{QStringLiteral("cancelInstallation"), QStringLiteral("Yes")}})),
            {{QStringLiteral("LD_PRELOAD"), QString::fromLocal8Bit(KILL_AFTER_RENAME)},
             {QStringLiteral("KILL_AFTER_RENAME_FROM"), QStringLiteral("/.tmpUndo.*")},
             {QStringLiteral("KILL_SIGNAL"), QString::number(SIGTERM)}});
        QVERIFY2(signalled.err.contains("SIGTERM came while the journal " + target.toUtf8() +
                                        "/Tool.dat.journal of a run that ended was carried out"),
                 signalled.report().constData());
        QVERIFY2(!QFileInfo::exists(target + QStringLiteral("/Tool.dat.journal")), signalled.report().constData());
        QMap<QString, QByteArray> after = EndToEndFixture::snapshot(target);
        after.remove(QStringLiteral("InstallationLog.txt"));
        // Held by the process the signal ended: it names that one.
        after.remove(QStringLiteral("Tool.dat.lock"));
        before.remove(QStringLiteral("Tool.dat.lock"));
        QVERIFY2(after == before, ToolFixture::differences(before, after) + signalled.report());
    }
};

QTEST_GUILESS_MAIN(tst_KilledRuns)
#include "tst_killedruns.moc"
