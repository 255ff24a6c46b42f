// What an uninstallation, or the package manager's removal of a component,
// finds changed by the user since the installation decides only what stays
// on disk, never whether the run tells the truth: an entry the user deleted
// counts as taken away, a folder a step made that now holds the user's files
// stays and is named while its component leaves the record, and an undo that
// cannot succeed keeps the component in the record, its steps in the data
// file and the maintenance tool to remove it later, and fails the run with
// the component's and the step's names.

#include "endtoendfixture.h"

#include <QtTest>

#include <unistd.h>

namespace {

using Package = EndToEndFixture::Package;

const QString copiedFile = QStringLiteral("copy/a.txt");
const QString pluginFolder = QStringLiteral("plugins");
const QByteArray profileText = "export PATH=$HOME/bin:$PATH\n";
const QByteArray usersPlugin = "the user's own plugin\n";

// Keeper: extracts two tools and a file, copies the tools into a folder it
// makes, makes a folder for plug-ins, and adds a line to the user's profile
// beside the target (DIR/NAME/profile), as a product puts itself on the path.
Package keeper()
{
    Package package = Package::of(QStringLiteral("Keeper"), {{QStringLiteral("share/tools/a.txt"), "tool a\n"},
                                                             {QStringLiteral("share/tools/b.txt"), "tool b\n"},
                                                             {QStringLiteral("share/core.txt"), "core\n"}});
    package.script = "function Component()\n{\n}\n"
                     "Component.prototype.createOperations = function()\n{\n"
                     "    component.createOperations();\n"
                     "    component.addOperation(\"Mkdir\", \"@TargetDir@/plugins\");\n"
                     "    component.addOperation(\"Mkdir\", \"@TargetDir@/copy\");\n"
                     "    component.addOperation(\"CopyDirectory\", \"@TargetDir@/share/tools/\",\n"
                     "        \"@TargetDir@/copy/\");\n"
                     "    component.addOperation(\"AppendFile\", \"@TargetDir@/../profile\", \"export KEEPER=1\\n\");\n"
                     "}\n";
    return package;
}

// What the user does after the installation.
enum class Edit {
    // Deletes one file that CopyDirectory copied.
    DeleteCopiedFile,
    // Writes a file of their own into the folder a Mkdir made.
    FileInMadeFolder,
    // Keeps the profile in a dotfiles folder as a hard link: a file with
    // another name is never rewritten, so the line cannot come out.
    HardLinkedProfile
};

bool hasLine(const QByteArray &output, const QList<QByteArray> &parts)
{
    for (const QByteArray &line : output.split('\n')) {
        if (std::all_of(parts.cbegin(), parts.cend(), [&line](const QByteArray &part) { return line.contains(part); })) {
            return true;
        }
    }
    return false;
}

// How Keeper's removal by the package manager goes, and what follows it.
enum class Road {
    // Its undo of the profile's line fails: Keeper stays whole.
    RemovalFails,
    // Keeper goes, with its steps.
    RemovalSucceeds,
    // Keeper goes, and the package manager adds it again.
    AddedAgain,
    // The uninstallation's undo of the profile's line fails: Keeper stays
    // whole, and Base, whose file the user changed, goes.
    UninstallationFails
};

// Whether the output says that an undo failed or kept a component.
bool saysAFailure(const QByteArray &output)
{
    return output.contains("Could not undo") || output.contains("stays in the installed components") ||
           output.contains("Could not remove");
}

} // namespace

class tst_UndoRemains : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QString error;
        m_installer = m_fixture.startWithInstaller(&error, {keeper(), EndToEndFixture::basePackage()});
        QVERIFY2(!m_installer.isEmpty(), qPrintable(error));
    }

    void removal_data()
    {
        QTest::addColumn<int>("edit");
        QTest::addColumn<bool>("wholeProduct");
        QTest::addColumn<bool>("undoFails");
        QTest::newRow("copied file deleted, uninstallation") << int(Edit::DeleteCopiedFile) << true << false;
        QTest::newRow("copied file deleted, package manager") << int(Edit::DeleteCopiedFile) << false << false;
        QTest::newRow("user's file in a made folder, uninstallation") << int(Edit::FileInMadeFolder) << true << false;
        QTest::newRow("user's file in a made folder, package manager") << int(Edit::FileInMadeFolder) << false
                                                                       << false;
        QTest::newRow("hard-linked profile, uninstallation") << int(Edit::HardLinkedProfile) << true << true;
        QTest::newRow("hard-linked profile, package manager") << int(Edit::HardLinkedProfile) << false << true;
    }

    // The user changes the installation one way; the uninstallation, or the
    // package manager's removal of Keeper, then either takes Keeper away
    // and says nothing failed, or, where an undo of Keeper cannot succeed,
    // fails naming Keeper and the step, and keeps Keeper whole: in the
    // record, in the data file, with the tool that removes it once the user
    // has undone what stood in the way.
    void removal()
    {
        QFETCH(int, edit);
        QFETCH(bool, wholeProduct);
        QFETCH(bool, undoFails);
        const QString name = QStringLiteral("%1-%2").arg(edit).arg(wholeProduct ? "uninstall" : "remove");
        const QString target = install(name);
        QVERIFY(!target.isEmpty());
        const QString profile = m_fixture.path(name + QStringLiteral("/profile"));
        const QString linked = m_fixture.path(name + QStringLiteral("/dotfiles-profile"));
        const QString plugin = target + QLatin1Char('/') + pluginFolder + QStringLiteral("/mine.txt");
        QCOMPARE(ToolFixture::readFile(profile), profileText + "export KEEPER=1\n");
        switch (Edit(edit)) {
        case Edit::DeleteCopiedFile:
            QVERIFY(QFile::remove(target + QLatin1Char('/') + copiedFile));
            break;
        case Edit::FileInMadeFolder:
            QVERIFY(ToolFixture::writeFile(plugin, usersPlugin));
            break;
        case Edit::HardLinkedProfile:
            QCOMPARE(::link(QFile::encodeName(profile).constData(), QFile::encodeName(linked).constData()), 0);
            break;
        }

        const EndToEndFixture::Outcome removed = remove(target, wholeProduct);
        const QByteArray output = removed.both();
        const QString tool = EndToEndFixture::toolExecutable(target);
        const QString dataFile = target + QStringLiteral("/Tool.dat");
        const QMap<QString, QString> baseOnly{{QStringLiteral("Base"), QStringLiteral("1.0")}};
        QString error;
        if (undoFails) {
            QVERIFY2(removed.exitCode != 0, removed.report().constData());
            QVERIFY2(hasLine(output, {"Keeper", "AppendFile", "Could not remove the component"}),
                     removed.report().constData());
            // Keeper stays whole and recorded: its files are back, and
            // record, data file and tool name it.
            QMap<QString, QString> staying{{QStringLiteral("Keeper"), QStringLiteral("1.0")}};
            if (!wholeProduct) {
                staying.insert(QStringLiteral("Base"), QStringLiteral("1.0"));
            }
            QCOMPARE(EndToEndFixture::recorded(target), staying);
            QCOMPARE(EndToEndFixture::storedComponents(dataFile, &error), staying);
            QVERIFY2(error.isEmpty(), qPrintable(error));
            QVERIFY2(QFileInfo(tool).isExecutable(), removed.report().constData());
            for (const QString &file : {QStringLiteral("share/core.txt"), copiedFile, QStringLiteral("plugins")}) {
                QVERIFY2(QFileInfo::exists(target + QLatin1Char('/') + file),
                         qPrintable(file + QLatin1Char('\n') + removed.report()));
            }
            QCOMPARE(ToolFixture::readFile(profile), profileText + "export KEEPER=1\n");

            // With the link gone, the tool takes Keeper away as it would
            // have at first.
            QVERIFY(QFile::remove(linked));
            const EndToEndFixture::Outcome again = remove(target, wholeProduct);
            QVERIFY2(again.exitCode == 0, again.report().constData());
            QVERIFY2(!saysAFailure(again.both()), again.report().constData());
            QCOMPARE(ToolFixture::readFile(profile), profileText);
            if (wholeProduct) {
                QCOMPARE(ToolFixture::filesBelow(target), QStringList());
            } else {
                QCOMPARE(EndToEndFixture::recorded(target), baseOnly);
            }
            return;
        }

        QVERIFY2(removed.exitCode == 0, removed.report().constData());
        QVERIFY2(!saysAFailure(output), removed.report().constData());
        QCOMPARE(ToolFixture::readFile(profile), profileText);
        QStringList left;
        if (Edit(edit) == Edit::FileInMadeFolder) {
            // The folder stays with the user's file, named.
            QCOMPARE(ToolFixture::readFile(plugin), usersPlugin);
            QVERIFY2(hasLine(output, {"] Warning:", "Not removing " + QFile::encodeName(target + QLatin1Char('/') +
                                                                                        pluginFolder)}),
                     removed.report().constData());
            left.append(pluginFolder + QStringLiteral("/mine.txt"));
        }
        if (wholeProduct) {
            // Nothing of the product is left: no tool, data, record or log.
            QCOMPARE(ToolFixture::filesBelow(target), left);
            QVERIFY(!QFileInfo::exists(target + QStringLiteral("/copy")));
            return;
        }
        left.append(QStringLiteral("share/base.txt"));
        for (const QString &file : ToolFixture::filesBelow(target)) {
            QVERIFY2(left.contains(file) || file.startsWith(QLatin1String("Tool")) ||
                         file == QLatin1String("components.xml") || file == QLatin1String("network.xml") ||
                         file == QLatin1String("InstallationLog.txt"),
                     qPrintable(file + QLatin1Char('\n') + removed.report()));
        }
        QCOMPARE(EndToEndFixture::recorded(target), baseOnly);
        QCOMPARE(EndToEndFixture::storedComponents(dataFile, &error), baseOnly);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    // With "RemoveTargetDir" true the uninstallation removes the target
    // folder with all it holds: the output names each entry of the user's
    // that goes with it, the user's own new files. A changed file of the
    // product, which the undo left to the user, stays in what is left of
    // the folder, named.
    void targetRemovalNamesTheUsersEntries()
    {
        const QString target = install(QStringLiteral("whole"), true);
        QVERIFY(!target.isEmpty());
        const QString notes = target + QStringLiteral("/notes.txt");
        const QString plugin = target + QLatin1Char('/') + pluginFolder + QStringLiteral("/mine.txt");
        const QString nested = target + QStringLiteral("/mine/deep/file.txt");
        const QString changed = target + QStringLiteral("/share/core.txt");
        QVERIFY(ToolFixture::writeFile(notes, "the user's notes\n"));
        QVERIFY(ToolFixture::writeFile(plugin, usersPlugin));
        QVERIFY(QDir().mkpath(QFileInfo(nested).absolutePath()));
        QVERIFY(ToolFixture::writeFile(nested, "deep\n"));
        QVERIFY(ToolFixture::appendTo(changed, "the user's line\n"));

        const EndToEndFixture::Outcome removed = remove(target, true);
        QVERIFY2(removed.exitCode == 0, removed.report().constData());
        QVERIFY2(ToolFixture::filesBelow(target) == QStringList{QStringLiteral("share/core.txt")},
                 removed.report().constData());
        QVERIFY2(ToolFixture::readFile(changed).endsWith("the user's line\n"), removed.report().constData());
        QVERIFY2(hasLine(removed.both(), {"] Warning:", "Keeping " + QFile::encodeName(changed) + ", which is the user's"}),
                 removed.report().constData());
        for (const QString &path : {notes, plugin, nested}) {
            QVERIFY2(hasLine(removed.both(), {"] Warning:", "Removing " + QFile::encodeName(path) + " with the folder "}),
                     qPrintable(path + QLatin1Char('\n') + removed.report()));
        }
        // Nothing of the product is named as the user's.
        QVERIFY2(!hasLine(removed.both(), {"Removing ", "Tool", " with the folder "}), removed.report().constData());
    }

    void leftEntryOutlivesTheRun_data()
    {
        QTest::addColumn<int>("road");
        QTest::newRow("removal fails, the step stays") << int(Road::RemovalFails);
        QTest::newRow("removal succeeds, the step goes") << int(Road::RemovalSucceeds);
        QTest::newRow("removed, then added again") << int(Road::AddedAgain);
        QTest::newRow("uninstallation fails, another component goes") << int(Road::UninstallationFails);
    }

    // The user changes Keeper's file, and the package manager's removal of
    // Keeper leaves it to them, named: whether the removal fails (the
    // hard-linked profile, and Keeper stays whole) or succeeds (Keeper and
    // its steps gone from the data file). Or the user changes Base's file,
    // and an uninstallation that fails for Keeper removes Base, leaving the
    // file to the user. A later uninstallation, in a
    // process of its own, keeps that file byte for byte in what is left of
    // the target, named, while the folder goes with all else it holds.
    // Keeper added again takes the name back: the user's file stays beside
    // it for good under a kept name, named, and the name is the product's
    // again, which the uninstallation takes away.
    void leftEntryOutlivesTheRun()
    {
        QFETCH(int, road);
        const QString name = QStringLiteral("left-%1").arg(road);
        const QString target = install(name, true);
        QVERIFY(!target.isEmpty());
        const QString profile = m_fixture.path(name + QStringLiteral("/profile"));
        const QString linked = m_fixture.path(name + QStringLiteral("/dotfiles-profile"));
        const bool failing = Road(road) == Road::RemovalFails || Road(road) == Road::UninstallationFails;
        const QString changed = target + (Road(road) == Road::UninstallationFails ? QStringLiteral("/share/base.txt")
                                                                                  : QStringLiteral("/share/core.txt"));
        const QString notes = target + QStringLiteral("/notes.txt");
        QVERIFY(ToolFixture::appendTo(changed, "the user's line\n"));
        const QByteArray usersBytes = ToolFixture::readFile(changed);
        QVERIFY(ToolFixture::writeFile(notes, "the user's notes\n"));
        if (failing) {
            QCOMPARE(::link(QFile::encodeName(profile).constData(), QFile::encodeName(linked).constData()), 0);
        }

        const EndToEndFixture::Outcome removal = remove(target, Road(road) == Road::UninstallationFails);
        QVERIFY2(hasLine(removal.both(), {"] Warning:", "Not removing " + QFile::encodeName(changed)}),
                 removal.report().constData());
        if (failing) {
            QVERIFY2(removal.exitCode != 0, removal.report().constData());
            if (Road(road) == Road::UninstallationFails) {
                QCOMPARE(EndToEndFixture::recorded(target),
                         (QMap<QString, QString>{{QStringLiteral("Keeper"), QStringLiteral("1.0")}}));
            }
            QVERIFY(QFile::remove(linked));
        } else {
            QVERIFY2(removal.exitCode == 0, removal.report().constData());
            QVERIFY2(!saysAFailure(removal.both()), removal.report().constData());
            QCOMPARE(EndToEndFixture::recorded(target),
                     (QMap<QString, QString>{{QStringLiteral("Base"), QStringLiteral("1.0")}}));
        }
        QCOMPARE(ToolFixture::readFile(changed), usersBytes);

        QString kept = changed;
        if (Road(road) == Road::AddedAgain) {
            const EndToEndFixture::Outcome added =
                m_fixture.run(EndToEndFixture::toolExecutable(target), {QStringLiteral("--manage-packages")},
                              m_fixture.script(EndToEndFixture::selectionScript(QStringLiteral("Keeper"))));
            QVERIFY2(added.exitCode == 0, added.report().constData());
            kept = changed + QStringLiteral(".user-changed");
            QVERIFY2(hasLine(added.both(), {"] Warning:", "Your changed " + QFile::encodeName(changed) +
                                                              " is kept as " + QFile::encodeName(kept)}),
                     added.report().constData());
            QCOMPARE(ToolFixture::readFile(kept), usersBytes);
            QCOMPARE(ToolFixture::readFile(changed), QByteArray("core\n"));
            // The name is the product's again: nothing names it as the
            // user's any more.
            const QString settings = target + QStringLiteral("/Tool.ini");
            QVERIFY2(QFileInfo(settings).isFile(), qPrintable(ToolFixture::filesBelow(target).join(QLatin1Char(' '))));
            const QString left = QSettings(settings, QSettings::IniFormat)
                                     .value(QStringLiteral("Variables"))
                                     .toHash()
                                     .value(QStringLiteral("leftToUserByUndos"))
                                     .toString();
            QVERIFY2(!left.contains(changed + QLatin1Char('"')), qPrintable(left));
        }

        const EndToEndFixture::Outcome removed = remove(target, true);
        QVERIFY2(removed.exitCode == 0, removed.report().constData());
        QVERIFY2(!saysAFailure(removed.both()), removed.report().constData());
        QCOMPARE(ToolFixture::filesBelow(target), QStringList{QDir(target).relativeFilePath(kept)});
        QCOMPARE(ToolFixture::readFile(kept), usersBytes);
        QVERIFY2(
            hasLine(removed.both(), {"] Warning:", "Keeping " + QFile::encodeName(kept) + ", which is the user's"}),
            removed.report().constData());
        QVERIFY2(hasLine(removed.both(), {"] Warning:", "Removing " + QFile::encodeName(notes) + " with the folder "}),
                 removed.report().constData());
    }

private:
    // Base and Keeper installed into DIR/name/target, with the user's
    // profile at DIR/name/profile; the target's path, empty when the
    // installation failed.
    QString install(const QString &name, bool removeTargetDir = false)
    {
        if (!QDir().mkpath(m_fixture.path(name)) ||
            !ToolFixture::writeFile(m_fixture.path(name + QStringLiteral("/profile")), profileText)) {
            return QString();
        }
        return m_fixture.installChecked(
            m_installer, m_fixture.path(name + QStringLiteral("/target")),
            {QStringLiteral("RemoveTargetDir=") + QLatin1String(removeTargetDir ? "true" : "false")},
            {{QStringLiteral("Base"), QStringLiteral("1.0")}, {QStringLiteral("Keeper"), QStringLiteral("1.0")}});
    }

    // The uninstallation, or the package manager's removal of Keeper.
    EndToEndFixture::Outcome remove(const QString &target, bool wholeProduct)
    {
        const QString tool = EndToEndFixture::toolExecutable(target);
        if (wholeProduct) {
            return m_fixture.run(tool, {}, m_fixture.script(EndToEndFixture::uninstallationScript()));
        }
        return m_fixture.run(tool, {QStringLiteral("--manage-packages")},
                             m_fixture.script(EndToEndFixture::selectionScript(QStringLiteral("Keeper"), false)));
    }

    EndToEndFixture m_fixture;
    QString m_installer;
};

QTEST_GUILESS_MAIN(tst_UndoRemains)
#include "tst_undoremains.moc"
