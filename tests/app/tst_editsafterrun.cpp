// The user edits the product's files after the installation, and a later
// run of the maintenance tool takes the product, or one component, away:
// what the user changed, or put in place of a file the extraction left,
// stays byte for byte and is named, while the rest of the product goes and
// the record no longer names what went. What the installation itself left is
// still the product's after a copy of the whole folder (cp -a, a backup put
// back), and after a later step of the installation rewrote it.

#include "endtoendfixture.h"

#include <QtTest>

#include <sys/stat.h>

namespace {

using Package = EndToEndFixture::Package;

const QString appended = QStringLiteral("share/appended.txt");
const QString replaced = QStringLiteral("share/replaced.txt");
const QString untouched = QStringLiteral("share/untouched.txt");
const QString nested = QStringLiteral("share/deep/nested.txt");
const QString edited = QStringLiteral("share/edited.conf");

const QByteArray usersLine = "the user's line\n";
const QByteArray usersOwn = "the user's own file\n";

// Keeper: the files the user edits and others. Its script replaces a text
// in edited.conf after the extraction, as a product sets a path in its
// configuration, and in a copy it makes of untouched.txt.
Package keeper()
{
    Package package = Package::of(QStringLiteral("Keeper"), {{appended, "appended of Keeper\n"},
                                                             {replaced, "replaced of Keeper\n"},
                                                             {untouched, "untouched of Keeper\n"},
                                                             {nested, "nested of Keeper\n"},
                                                             {edited, "prefix=PREFIX_HERE\n"}});
    package.script = "function Component()\n{\n}\n"
                     "Component.prototype.createOperations = function()\n{\n"
                     "    component.createOperations();\n"
                     "    component.addOperation(\"Replace\", \"@TargetDir@/share/edited.conf\", \"PREFIX_HERE\",\n"
                     "        installer.value(\"TargetDir\"));\n"
                     "    component.addOperation(\"Copy\", \"@TargetDir@/share/untouched.txt\",\n"
                     "        \"@TargetDir@/share/copied.txt\");\n"
                     "    component.addOperation(\"Replace\", \"@TargetDir@/share/copied.txt\", \"untouched\", "
                     "\"copied\");\n"
                     "}\n";
    return package;
}

// Patcher: installed later, by the package manager; its script replaces a
// text in Keeper's edited.conf, as a plug-in registers itself in the
// product's configuration.
Package patcher()
{
    Package package = Package::of(QStringLiteral("Patcher"), {{QStringLiteral("share/patcher.txt"), "patcher\n"}});
    package.isDefault = false;
    package.script = "function Component()\n{\n}\n"
                     "Component.prototype.createOperations = function()\n{\n"
                     "    component.createOperations();\n"
                     "    component.addOperation(\"Replace\", \"@TargetDir@/share/edited.conf\", \"prefix=\",\n"
                     "        \"patched=yes\\nprefix=\");\n"
                     "}\n";
    return package;
}

// A component that appends its line to a file in the user's home (file,
// "~/.profile" by default), which the package manager adds or removes (not
// installed by default).
Package homeLine(const QString &name, const QByteArray &file = ".profile")
{
    Package package = Package::of(name, {{QStringLiteral("share/%1.txt").arg(name.toLower()), name.toUtf8() + "\n"}});
    package.isDefault = false;
    package.script = "function Component()\n{\n}\n"
                     "Component.prototype.createOperations = function()\n{\n"
                     "    component.createOperations();\n"
                     "    component.addOperation(\"AppendFile\", \"@HomeDir@/" + file + "\", \"export "
                     + name.toUtf8() + "=1\\n\");\n"
                                       "}\n";
    return package;
}

// A component that sets its key in a settings file in the user's home
// (relative, made with the folders it needs by the first to write it), which
// the package manager adds or removes (not installed by default).
Package homeSetting(const QString &name, const QByteArray &file)
{
    Package package = Package::of(name, {{QStringLiteral("share/%1.txt").arg(name.toLower()), name.toUtf8() + "\n"}});
    package.isDefault = false;
    package.script = "function Component()\n{\n}\n"
                     "Component.prototype.createOperations = function()\n{\n"
                     "    component.createOperations();\n"
                     "    component.addOperation(\"Settings\", \"path=@HomeDir@/" + file + "\", \"method=set\", "
                     "\"key=" + name.toUtf8() + "\", \"value=1\");\n"
                     "}\n";
    return package;
}

// A component, not installed by default, whose icon goes to the icon
// theme folder of the data folders by its InstallIcons step.
Package withIcon(const QString &name, const QString &version = QStringLiteral("1.0"))
{
    Package package = Package::of(name, {{QStringLiteral("icons/hicolor/48x48/apps/vendor-%1.png").arg(name.toLower()),
                                          "\x89PNG " + name.toUtf8() + " " + version.toUtf8() + "\n"}});
    package.version = version;
    package.isDefault = false;
    package.script = "function Component()\n{\n}\n"
                     "Component.prototype.createOperations = function()\n{\n"
                     "    component.createOperations();\n"
                     "    component.addOperation(\"InstallIcons\", \"@TargetDir@/icons\");\n"
                     "}\n";
    return package;
}

// Keeper at version, its files saying so ("of Keeper 2.0"); its script ends
// with lastStep, when given, after the extraction and its other steps.
Package keeperAt(const QString &version, const QByteArray &lastStep = QByteArray())
{
    Package package = keeper();
    package.version = version;
    for (auto &file : package.files) {
        file.second.replace("of Keeper", "of Keeper " + version.toUtf8());
    }
    if (!lastStep.isEmpty()) {
        // In place of the script's closing brace.
        package.script.chop(2);
        package.script += "    component.addOperation(" + lastStep + ");\n}\n";
    }
    return package;
}

// The name under which the output says the user's changed file at path is
// kept beside the new version's; empty when it says none.
QString keptAs(const QByteArray &output, const QString &path)
{
    const QRegularExpression pattern(QStringLiteral("Your changed %1 is kept as (.+?): the new version")
                                         .arg(QRegularExpression::escape(path)));
    for (const QByteArray &line : output.split('\n')) {
        const QRegularExpressionMatch match = pattern.match(QString::fromUtf8(line));
        if (line.contains("] Warning:") && match.hasMatch()) {
            return match.captured(1);
        }
    }
    return QString();
}

// The name under which the output says the file that was at path before
// the installation is kept; empty when it says none.
QString keptBeforeInstallation(const QByteArray &output, const QString &path)
{
    const QRegularExpression pattern(QStringLiteral("The file that was at %1 before the installation is kept as (.+)\\.$")
                                         .arg(QRegularExpression::escape(path)));
    for (const QByteArray &line : output.split('\n')) {
        const QRegularExpressionMatch match = pattern.match(QString::fromUtf8(line));
        if (line.contains("] Warning:") && match.hasMatch()) {
            return match.captured(1);
        }
    }
    return QString();
}

// Whether a warning of the output says that the extraction's undo leaves
// path.
bool namedAsLeft(const QByteArray &output, const QString &path)
{
    const QByteArray said = "Not removing " + QFile::encodeName(path) + ": ";
    for (const QByteArray &line : output.split('\n')) {
        if (line.contains("] Warning:") && line.contains(said)) {
            return true;
        }
    }
    return false;
}

// Whether a warning of the output names a copy from before an edit.
bool warnsOfACopy(const QByteArray &output)
{
    for (const QByteArray &line : output.split('\n')) {
        if (line.contains("] Warning:") && line.contains(".before-edit")) {
            return true;
        }
    }
    return false;
}

// Whether the output says that an undo failed or kept a component.
bool saysAFailure(const QByteArray &output)
{
    return output.contains("Could not undo") || output.contains("stays in the installed components") ||
           output.contains("Could not remove");
}

// Whether nothing of the product is left: the folder that the installer
// made for it and that no undo removes (RemoveTargetDir false) holds
// nothing, folders included.
bool isEmptyOrGone(const QString &folder)
{
    return !QFileInfo::exists(folder) ||
           QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).isEmpty();
}

// Gives every file below folder its modification time to the whole second,
// as a restore that keeps no finer time does.
bool cutTimesToSeconds(const QString &folder)
{
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QByteArray name = QFile::encodeName(it.next());
        struct stat status;
        if (::lstat(name.constData(), &status) != 0) {
            return false;
        }
        struct timespec times[2] = {{0, UTIME_OMIT}, {status.st_mtim.tv_sec, 0}};
        if (::utimensat(AT_FDCWD, name.constData(), times, AT_SYMLINK_NOFOLLOW) != 0) {
            return false;
        }
    }
    return true;
}

} // namespace

class tst_EditsAfterRun : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QString error;
        m_installer = m_fixture.startWithInstaller(&error, {keeper(), EndToEndFixture::basePackage()});
        QVERIFY2(!m_installer.isEmpty(), qPrintable(error));
    }

    void removalLeavesTheUsersEdits_data()
    {
        QTest::addColumn<bool>("wholeProduct");
        QTest::newRow("uninstallation") << true;
        QTest::newRow("package manager's removal") << false;
    }

    // The user appends a line to one installed file and puts a file of
    // their own in place of another; the uninstallation, or the package
    // manager's removal of Keeper, leaves both as the user has them and
    // names them, takes everything else of Keeper (of the product) away,
    // and the record and the data file no longer name Keeper.
    void removalLeavesTheUsersEdits()
    {
        QFETCH(bool, wholeProduct);
        const QString target = install(wholeProduct ? QStringLiteral("uninstall") : QStringLiteral("remove"));
        QVERIFY(!target.isEmpty());
        const QString appendedPath = target + QLatin1Char('/') + appended;
        const QString replacedPath = target + QLatin1Char('/') + replaced;
        QVERIFY(ToolFixture::appendTo(appendedPath, usersLine));
        QVERIFY(ToolFixture::putInPlace(replacedPath, usersOwn));

        const EndToEndFixture::Outcome removed =
            wholeProduct ? m_fixture.run(EndToEndFixture::toolExecutable(target), {}, uninstallScript())
                         : m_fixture.run(EndToEndFixture::toolExecutable(target), {QStringLiteral("--manage-packages")},
                                         removeKeeperScript());
        QVERIFY2(removed.exitCode == 0, removed.report().constData());
        QVERIFY2(!saysAFailure(removed.both()), removed.report().constData());

        QCOMPARE(ToolFixture::readFile(appendedPath), QByteArray("appended of Keeper\n") + usersLine);
        QCOMPARE(ToolFixture::readFile(replacedPath), usersOwn);
        for (const QString &path : {appendedPath, replacedPath}) {
            QVERIFY2(namedAsLeft(removed.both(), path), qPrintable(path + QLatin1Char('\n') + removed.report()));
        }
        if (wholeProduct) {
            // Nothing of the product is left: no tool, data, record or log.
            QCOMPARE(ToolFixture::filesBelow(target), (QStringList{appended, replaced}));
            QVERIFY(!QFileInfo::exists(target + QStringLiteral("/share/deep")));
            return;
        }
        const QStringList left{QStringLiteral("share/base.txt"), appended, replaced};
        for (const QString &file : ToolFixture::filesBelow(target)) {
            QVERIFY2(left.contains(file) || file.startsWith(QLatin1String("Tool")) ||
                         file == QLatin1String("components.xml") || file == QLatin1String("network.xml") ||
                         file == QLatin1String("InstallationLog.txt"),
                     qPrintable(file + QLatin1Char('\n') + removed.report()));
        }
        const QMap<QString, QString> baseOnly{{QStringLiteral("Base"), QStringLiteral("1.0")}};
        QCOMPARE(EndToEndFixture::recorded(target), baseOnly);
        QString error;
        QCOMPARE(EndToEndFixture::storedComponents(target + QStringLiteral("/Tool.dat"), &error), baseOnly);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    // With "RemoveTargetDir" true the uninstallation removes the target
    // folder with what the user put there, each named, but what the undo
    // left to the user (their edit of an installed file) and what an update
    // kept for them (their own file that a new version's took the name of)
    // stay in it, named.
    void targetRemovalKeepsWhatIsTheUsers()
    {
        const QString target = install(QStringLiteral("whole"), true);
        QVERIFY(!target.isEmpty());
        const QString appendedPath = target + QLatin1Char('/') + appended;
        const QString replacedPath = target + QLatin1Char('/') + replaced;
        QVERIFY(ToolFixture::putInPlace(replacedPath, usersOwn));
        QString error;
        QVERIFY2(m_fixture.publish(keeperAt(QStringLiteral("2.0")), &error), qPrintable(error));
        const auto republish = qScopeGuard([this] {
            QString ignored;
            m_fixture.publish(keeper(), &ignored);
        });
        const QString tool = EndToEndFixture::toolExecutable(target);
        const EndToEndFixture::Outcome updated =
            m_fixture.run(tool, {QStringLiteral("--updater")}, m_fixture.script(EndToEndFixture::controlScript({})));
        QVERIFY2(updated.exitCode == 0, updated.report().constData());
        const QString kept = keptAs(updated.both(), replacedPath);
        QVERIFY2(!kept.isEmpty(), updated.report().constData());
        QVERIFY(ToolFixture::appendTo(appendedPath, usersLine));
        const QString notes = target + QStringLiteral("/share/notes.txt");
        QVERIFY(ToolFixture::writeFile(notes, "the user's notes\n"));

        const EndToEndFixture::Outcome removed = m_fixture.run(tool, {}, uninstallScript());
        QVERIFY2(removed.exitCode == 0, removed.report().constData());
        QVERIFY2(!saysAFailure(removed.both()), removed.report().constData());
        QStringList left{appended, QDir(target).relativeFilePath(kept)};
        left.sort();
        QVERIFY2(ToolFixture::filesBelow(target) == left,
                 qPrintable(ToolFixture::filesBelow(target).join(QLatin1Char(' ')) + QLatin1Char('\n') +
                            removed.report()));
        QCOMPARE(ToolFixture::readFile(appendedPath), QByteArray("appended of Keeper 2.0\n") + usersLine);
        QCOMPARE(ToolFixture::readFile(kept), usersOwn);
        for (const QString &path : {appendedPath, kept}) {
            QVERIFY2(removed.both().contains("Keeping " + QFile::encodeName(path) + ", which is the user's"),
                     qPrintable(path + QLatin1Char('\n') + removed.report()));
        }
        QVERIFY2(removed.both().contains("Removing " + QFile::encodeName(notes) + " with the folder "),
                 removed.report().constData());
    }

    void restoredCopyIsRemovedWhole_data()
    {
        QTest::addColumn<bool>("secondsOnly");
        QTest::newRow("cp -a") << false;
        QTest::newRow("times kept to the second") << true;
    }

    // The installation copied away and back, as a backup put back: every
    // file has another inode now, the same type, size and time. The
    // uninstallation takes every file of the product away, also the one a
    // Replace step of the installation rewrote.
    void restoredCopyIsRemovedWhole()
    {
        QFETCH(bool, secondsOnly);
        const QString name = secondsOnly ? QStringLiteral("seconds") : QStringLiteral("copied");
        const QString target = install(name);
        QVERIFY(!target.isEmpty());
        const QString away = m_fixture.path(name + QStringLiteral("/away"));
        QCOMPARE(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), target, away}), 0);
        QVERIFY(QDir(target).removeRecursively());
        QCOMPARE(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), away, target}), 0);
        QVERIFY(QDir(away).removeRecursively());
        if (secondsOnly) {
            QVERIFY(cutTimesToSeconds(target));
        }

        const EndToEndFixture::Outcome removed =
            m_fixture.run(EndToEndFixture::toolExecutable(target), {}, uninstallScript());
        QVERIFY2(removed.exitCode == 0, removed.report().constData());
        QVERIFY2(!saysAFailure(removed.both()) && !removed.both().contains("Not removing"),
                 removed.report().constData());
        QVERIFY2(isEmptyOrGone(target), qPrintable(ToolFixture::filesBelow(target).join(QLatin1Char(' ')) +
                                                   QLatin1Char('\n') + removed.report()));
    }

    // The installation's Replace step rewrote a file its extraction made:
    // the uninstallation takes that file away too, and the user's edit of
    // it after the installation keeps it.
    void rewrittenFileIsTheProducts_data()
    {
        QTest::addColumn<bool>("usersEdit");
        QTest::newRow("as the installation left it") << false;
        QTest::newRow("the user's line added") << true;
    }

    void rewrittenFileIsTheProducts()
    {
        QFETCH(bool, usersEdit);
        const QString target = install(usersEdit ? QStringLiteral("rewritten-edited") : QStringLiteral("rewritten"));
        QVERIFY(!target.isEmpty());
        const QString editedPath = target + QLatin1Char('/') + edited;
        QCOMPARE(ToolFixture::readFile(editedPath), QStringLiteral("prefix=%1\n").arg(target).toUtf8());
        if (usersEdit) {
            QVERIFY(ToolFixture::appendTo(editedPath, usersLine));
        }

        const EndToEndFixture::Outcome removed =
            m_fixture.run(EndToEndFixture::toolExecutable(target), {}, uninstallScript());
        QVERIFY2(removed.exitCode == 0, removed.report().constData());
        QVERIFY2(!saysAFailure(removed.both()), removed.report().constData());
        if (!usersEdit) {
            QVERIFY2(!removed.both().contains("Not removing"), removed.report().constData());
            QVERIFY2(isEmptyOrGone(target), qPrintable(ToolFixture::filesBelow(target).join(QLatin1Char(' ')) +
                                                       QLatin1Char('\n') + removed.report()));
            return;
        }
        QCOMPARE(ToolFixture::filesBelow(target), QStringList{edited});
        QCOMPARE(ToolFixture::readFile(editedPath), QStringLiteral("prefix=%1\n").arg(target).toUtf8() + usersLine);
        QVERIFY2(namedAsLeft(removed.both(), editedPath), removed.report().constData());
    }

    // A later run (the package manager adding Patcher) rewrote a file of
    // Keeper's, which an earlier run installed: the data file that run
    // writes knows the file as it left it, and the uninstallation takes it
    // away with the rest.
    void laterRunsRewriteIsTheProducts()
    {
        const QString target = install(QStringLiteral("later"));
        QVERIFY(!target.isEmpty());
        QString error;
        QVERIFY2(m_fixture.publish(patcher(), &error), qPrintable(error));
        const EndToEndFixture::Outcome added = m_fixture.run(
            EndToEndFixture::toolExecutable(target), {QStringLiteral("--manage-packages")},
            m_fixture.script(EndToEndFixture::controlScript(
                {{QStringLiteral("ComponentSelectionPage"), "gui.currentPageWidget().selectComponent(\"Patcher\");\n"
                                                            "    gui.clickButton(buttons.NextButton);"}})));
        QVERIFY2(m_fixture.unpublish(QStringLiteral("Patcher"), &error), qPrintable(error));
        QVERIFY2(added.exitCode == 0, added.report().constData());
        const QString editedPath = target + QLatin1Char('/') + edited;
        QCOMPARE(ToolFixture::readFile(editedPath), QStringLiteral("patched=yes\nprefix=%1\n").arg(target).toUtf8());

        const EndToEndFixture::Outcome removed =
            m_fixture.run(EndToEndFixture::toolExecutable(target), {}, uninstallScript());
        QVERIFY2(removed.exitCode == 0, removed.report().constData());
        QVERIFY2(!saysAFailure(removed.both()) && !removed.both().contains("Not removing"),
                 removed.report().constData());
        QVERIFY2(isEmptyOrGone(target), qPrintable(ToolFixture::filesBelow(target).join(QLatin1Char(' ')) +
                                                   QLatin1Char('\n') + removed.report()));
    }

    // The user's ~/.profile is a link into their dotfiles. Two components
    // each append a line to it, installed together; the package manager
    // removes the first (its undo writes the file anew through the link),
    // then the uninstallation the second: each takes out its own line
    // through the link, whatever the other rewrote, and the user's file,
    // the link and the user's draft of the name a rewrite passes through
    // stay as the user has them, with no failure and no warning of a copy.
    void linkedProfileWithTwoAppenders()
    {
        QString error;
        for (const QString &name : {QStringLiteral("Dotone"), QStringLiteral("Dottwo")}) {
            QVERIFY2(m_fixture.publish(homeLine(name), &error), qPrintable(error));
        }
        const auto unpublish = qScopeGuard([this] {
            QString ignored;
            m_fixture.unpublish(QStringLiteral("Dotone"), &ignored);
            m_fixture.unpublish(QStringLiteral("Dottwo"), &ignored);
        });
        const QString home = m_fixture.path(QStringLiteral("home"));
        const QString profile = home + QStringLiteral("/.profile");
        const QString real = home + QStringLiteral("/dotfiles/profile");
        const QByteArray users = "export EDITOR=vi\n";
        QVERIFY(ToolFixture::writeFile(real, users));
        QVERIFY(ToolFixture::writeFile(real + QStringLiteral(".new"), "the user's draft\n"));
        QVERIFY(QFile::link(real, profile));
        const auto cleanHome = qScopeGuard([&] {
            QFile::remove(profile);
            QDir(home + QStringLiteral("/dotfiles")).removeRecursively();
            QFile::remove(home + QStringLiteral("/.profile.before-edit"));
        });
        // The user's files, as each run must leave them in the end; the
        // runs' own settings in the home are no part of them.
        const QString dotfiles = home + QStringLiteral("/dotfiles");
        const QMap<QString, QByteArray> before = EndToEndFixture::snapshot(dotfiles);

        const QString target = m_fixture.path(QStringLiteral("profile/target"));
        const EndToEndFixture::Outcome installed = m_fixture.run(
            m_installer, {QStringLiteral("TargetDir=") + target, QStringLiteral("RemoveTargetDir=false")},
            m_fixture.script(EndToEndFixture::controlScript(
                {{QStringLiteral("ComponentSelectionPage"), "gui.currentPageWidget().selectComponent(\"Dotone\");\n"
                                                            "    gui.currentPageWidget().selectComponent(\"Dottwo\");\n"
                                                            "    gui.clickButton(buttons.NextButton);"}})));
        QVERIFY2(installed.exitCode == 0, installed.report().constData());
        QCOMPARE(ToolFixture::readFile(real), users + "export Dotone=1\nexport Dottwo=1\n");

        const EndToEndFixture::Outcome removed =
            m_fixture.run(EndToEndFixture::toolExecutable(target), {QStringLiteral("--manage-packages")},
                          m_fixture.script(EndToEndFixture::selectionScript(QStringLiteral("Dotone"), false)));
        QVERIFY2(removed.exitCode == 0, removed.report().constData());
        QVERIFY2(!saysAFailure(removed.both()) && !warnsOfACopy(removed.both()),
                 removed.report().constData());
        QCOMPARE(ToolFixture::readFile(real), users + "export Dottwo=1\n");
        QVERIFY(!EndToEndFixture::recorded(target).contains(QStringLiteral("Dotone")));

        const EndToEndFixture::Outcome uninstalled =
            m_fixture.run(EndToEndFixture::toolExecutable(target), {}, uninstallScript());
        QVERIFY2(uninstalled.exitCode == 0, uninstalled.report().constData());
        QVERIFY2(!saysAFailure(uninstalled.both()) && !uninstalled.both().contains("is a link to a file") &&
                     !warnsOfACopy(uninstalled.both()),
                 uninstalled.report().constData());
        const QMap<QString, QByteArray> after = EndToEndFixture::snapshot(dotfiles);
        QVERIFY2(after == before, ToolFixture::differences(before, after) + uninstalled.report());
        QCOMPARE(QFileInfo(profile).symLinkTarget(), real);
        QVERIFY2(!QFileInfo::exists(profile + QStringLiteral(".before-edit")), uninstalled.report().constData());
        QVERIFY2(isEmptyOrGone(target), qPrintable(ToolFixture::filesBelow(target).join(QLatin1Char(' ')) +
                                                   QLatin1Char('\n') + uninstalled.report()));
    }

    void failedRunSaysWhereTheUsersFileWentBack_data()
    {
        QTest::addColumn<bool>("installer");
        QTest::newRow("package manager's addition") << false;
        QTest::newRow("installation") << true;
    }

    // The user's file stands where Keeper's extraction puts one: the user's
    // edit of a file that the package manager's removal left, or their file
    // in the target before the installation. The run keeps it under another
    // name and says so, then fails at a later step of Keeper: its rollback
    // puts the file back at its name and says that too, so that no name the
    // output gave is left pointing at nothing.
    void failedRunSaysWhereTheUsersFileWentBack()
    {
        QFETCH(bool, installer);
        const QString name = installer ? QStringLiteral("failed-install") : QStringLiteral("failed-add");
        const QString target = installer ? m_fixture.path(name + QStringLiteral("/target")) : install(name);
        QVERIFY(!target.isEmpty());
        const QString appendedPath = target + QLatin1Char('/') + appended;
        QByteArray users = usersOwn;
        const QString tool = EndToEndFixture::toolExecutable(target);
        if (installer) {
            QVERIFY(ToolFixture::writeFile(appendedPath, usersOwn));
        } else {
            QVERIFY(ToolFixture::appendTo(appendedPath, usersLine));
            users = "appended of Keeper\n" + usersLine;
            const EndToEndFixture::Outcome removed =
                m_fixture.run(tool, {QStringLiteral("--manage-packages")}, removeKeeperScript());
            QVERIFY2(removed.exitCode == 0, removed.report().constData());
            QCOMPARE(ToolFixture::readFile(appendedPath), users);
        }
        QString error;
        QVERIFY2(m_fixture.publish(keeperAt(QStringLiteral("1.0"), "\"Execute\", \"/bin/false\""), &error),
                 qPrintable(error));
        const auto republish = qScopeGuard([this] {
            QString ignored;
            m_fixture.publish(keeper(), &ignored);
        });
        const QList<QPair<QString, QString>> cancel{
            {QStringLiteral("installationErrorWithRetry"), QStringLiteral("Cancel")}};
        const EndToEndFixture::Outcome failed = installer
            ? m_fixture.run(m_installer, {QStringLiteral("TargetDir=") + target, QStringLiteral("RemoveTargetDir=false")},
                            m_fixture.script(EndToEndFixture::controlScript({}, cancel)))
            : m_fixture.run(tool, {QStringLiteral("--manage-packages")},
                            m_fixture.script(EndToEndFixture::controlScript(
                                {{QStringLiteral("ComponentSelectionPage"),
                                  "gui.currentPageWidget().selectComponent(\"Keeper\");\n"
                                  "    gui.clickButton(buttons.NextButton);"}},
                                cancel)));
        QVERIFY2(failed.exitCode != 0, failed.report().constData());
        const QString kept = installer ? keptBeforeInstallation(failed.both(), appendedPath)
                                       : keptAs(failed.both(), appendedPath);
        QVERIFY2(!kept.isEmpty(), failed.report().constData());
        QCOMPARE(ToolFixture::readFile(appendedPath), users);
        QVERIFY(!QFileInfo::exists(kept));
        QVERIFY2(failed.both().contains(QStringLiteral("The file kept as %1 is back at %2: the run that kept it there "
                                                       "was undone.")
                                            .arg(kept, appendedPath)
                                            .toUtf8()),
                 failed.report().constData());
    }

    void appendersOfSeparateRuns_data()
    {
        QTest::addColumn<bool>("usersFile");
        QTest::newRow("the user's ~/.profile") << true;
        QTest::newRow("a file the first makes") << false;
    }

    // Two components append their lines to one file in the home, each
    // installed by a run of its own (the second added by the package
    // manager); the package manager removes the first, then the
    // uninstallation the second. No run warns of a copy from before an
    // edit (none is left, and nobody changed one), and the file ends as the
    // user had it: the user's content, or no file at all where the first
    // made it.
    void appendersOfSeparateRuns()
    {
        QFETCH(bool, usersFile);
        const QString first = usersFile ? QStringLiteral("Runone") : QStringLiteral("Newone");
        const QString second = usersFile ? QStringLiteral("Runtwo") : QStringLiteral("Newtwo");
        const QByteArray fileName = usersFile ? ".runs-profile" : ".runs-annrc";
        QString error;
        for (const QString &name : {first, second}) {
            QVERIFY2(m_fixture.publish(homeLine(name, fileName), &error), qPrintable(error));
        }
        const auto unpublish = qScopeGuard([&] {
            QString ignored;
            m_fixture.unpublish(first, &ignored);
            m_fixture.unpublish(second, &ignored);
        });
        const QString file = m_fixture.path(QStringLiteral("home/") + QString::fromUtf8(fileName));
        const QByteArray users = "export EDITOR=vi\n";
        if (usersFile) {
            QVERIFY(ToolFixture::writeFile(file, users));
        }
        const auto cleanHome = qScopeGuard([&] {
            QFile::remove(file);
            QFile::remove(file + QStringLiteral(".before-edit"));
        });
        const QString target = m_fixture.path(QString::fromUtf8(fileName) + QStringLiteral("/target"));
        const QString tool = EndToEndFixture::toolExecutable(target);
        QList<EndToEndFixture::Outcome> runs;
        runs.append(m_fixture.run(m_installer,
                                  {QStringLiteral("TargetDir=") + target, QStringLiteral("RemoveTargetDir=false")},
                                  m_fixture.script(EndToEndFixture::selectionScript(first))));
        runs.append(m_fixture.run(tool, {QStringLiteral("--manage-packages")},
                                  m_fixture.script(EndToEndFixture::selectionScript(second))));
        const QByteArray both = (usersFile ? users : QByteArray()) + "export " + first.toUtf8() + "=1\nexport "
                                + second.toUtf8() + "=1\n";
        QCOMPARE(ToolFixture::readFile(file), both);
        runs.append(m_fixture.run(tool, {QStringLiteral("--manage-packages")},
                                  m_fixture.script(EndToEndFixture::selectionScript(first, false))));
        runs.append(m_fixture.run(tool, {}, uninstallScript()));
        for (const EndToEndFixture::Outcome &run : qAsConst(runs)) {
            QVERIFY2(run.exitCode == 0, run.report().constData());
            QVERIFY2(!saysAFailure(run.both()) && !warnsOfACopy(run.both()), run.report().constData());
        }
        if (usersFile) {
            QCOMPARE(ToolFixture::readFile(file), users);
        } else {
            QVERIFY2(!QFileInfo::exists(file), runs.last().report().constData());
        }
        QVERIFY(!QFileInfo::exists(file + QStringLiteral(".before-edit")));
        QVERIFY2(isEmptyOrGone(target), qPrintable(ToolFixture::filesBelow(target).join(QLatin1Char(' ')) +
                                                   QLatin1Char('\n') + runs.last().report()));
    }

    // Two components set their keys in one settings file in the home, which
    // the first, installed by a run of its own, makes with its folders; the
    // package manager adds the second, then removes the first, and the
    // uninstallation removes the second: the file and the folders the first
    // made for it go with the last, in a process that knows the first only
    // from what the data file says.
    void settingsFileOfSeparateRunsGoesWhole()
    {
        const QString first = QStringLiteral("Setone");
        const QString second = QStringLiteral("Settwo");
        const QByteArray fileName = ".runs-settings/cfg/s.ini";
        QString error;
        for (const QString &name : {first, second}) {
            QVERIFY2(m_fixture.publish(homeSetting(name, fileName), &error), qPrintable(error));
        }
        const auto unpublish = qScopeGuard([&] {
            QString ignored;
            m_fixture.unpublish(first, &ignored);
            m_fixture.unpublish(second, &ignored);
        });
        const QString made = m_fixture.path(QStringLiteral("home/.runs-settings"));
        const auto cleanHome = qScopeGuard([&] { QDir(made).removeRecursively(); });
        const QString target = m_fixture.path(QStringLiteral("runs-settings/target"));
        const QString tool = EndToEndFixture::toolExecutable(target);
        QList<EndToEndFixture::Outcome> runs;
        runs.append(m_fixture.run(m_installer,
                                  {QStringLiteral("TargetDir=") + target, QStringLiteral("RemoveTargetDir=false")},
                                  m_fixture.script(EndToEndFixture::selectionScript(first))));
        runs.append(m_fixture.run(tool, {QStringLiteral("--manage-packages")},
                                  m_fixture.script(EndToEndFixture::selectionScript(second))));
        QCOMPARE(ToolFixture::readFile(made + QStringLiteral("/cfg/s.ini")),
                 QByteArray("[General]\nSetone=1\nSettwo=1\n"));
        runs.append(m_fixture.run(tool, {QStringLiteral("--manage-packages")},
                                  m_fixture.script(EndToEndFixture::selectionScript(first, false))));
        QVERIFY2(QFileInfo::exists(made + QStringLiteral("/cfg/s.ini")), runs.last().report().constData());
        runs.append(m_fixture.run(tool, {}, uninstallScript()));
        for (const EndToEndFixture::Outcome &run : qAsConst(runs)) {
            QVERIFY2(run.exitCode == 0, run.report().constData());
            QVERIFY2(!saysAFailure(run.both()), run.report().constData());
        }
        QVERIFY2(!QFileInfo::exists(made), qPrintable(ToolFixture::filesBelow(made).join(QLatin1Char(' ')) +
                                                      QLatin1Char('\n') + runs.last().report()));
        QVERIFY2(isEmptyOrGone(target), qPrintable(ToolFixture::filesBelow(target).join(QLatin1Char(' ')) +
                                                   QLatin1Char('\n') + runs.last().report()));
    }

    void updatedProductLeavesNothing_data()
    {
        QTest::addColumn<QString>("updated");
        QTest::newRow("a component that copies within its folders") << QStringLiteral("Keeper");
        QTest::newRow("one of two components with icons") << QStringLiteral("Iconone");
    }

    // An update to 2.0 of one component, then the uninstallation (the
    // target folder kept, RemoveTargetDir false): nothing of the product is
    // left, no file and no folder, in the target or in the data folder that
    // got the icons.
    void updatedProductLeavesNothing()
    {
        QFETCH(QString, updated);
        const bool icons = updated == QLatin1String("Iconone");
        QString error;
        const QStringList iconed{QStringLiteral("Iconone"), QStringLiteral("Icontwo")};
        // Keeper's script copies a file of its into a folder it makes.
        const QByteArray copies = "\"Copy\", \"@TargetDir@/share/untouched.txt\", "
                                  "\"@TargetDir@/share/deep/nested.txt\"";
        if (icons) {
            for (const QString &name : iconed) {
                QVERIFY2(m_fixture.publish(withIcon(name), &error), qPrintable(error));
            }
        } else {
            QVERIFY2(m_fixture.publish(keeperAt(QStringLiteral("1.0"), copies), &error), qPrintable(error));
        }
        const auto unpublish = qScopeGuard([&] {
            QString ignored;
            for (const QString &name : iconed) {
                m_fixture.unpublish(name, &ignored);
            }
            m_fixture.publish(keeper(), &ignored);
        });
        const QString name = QStringLiteral("updated-") + updated.toLower();
        const QString data = m_fixture.path(name + QStringLiteral("/data"));
        QVERIFY(QDir().mkpath(data));
        const QMap<QString, QString> variables{{QStringLiteral("XDG_DATA_DIRS"), data},
                                               {QStringLiteral("XDG_DATA_HOME"), data}};
        const QString target = m_fixture.path(name + QStringLiteral("/target"));
        const QString tool = EndToEndFixture::toolExecutable(target);
        QList<EndToEndFixture::Outcome> runs;
        runs.append(m_fixture.runWith(
            m_installer, {QStringLiteral("TargetDir=") + target, QStringLiteral("RemoveTargetDir=false")},
            m_fixture.script(EndToEndFixture::controlScript(
                {{QStringLiteral("ComponentSelectionPage"),
                  icons ? "gui.currentPageWidget().selectComponent(\"Iconone\");\n"
                          "    gui.currentPageWidget().selectComponent(\"Icontwo\");\n"
                          "    gui.clickButton(buttons.NextButton);"
                        : "gui.clickButton(buttons.NextButton);"}})),
            variables));
        QVERIFY2(runs.last().exitCode == 0, runs.last().report().constData());
        if (icons) {
            for (const QString &name : iconed) {
                QVERIFY(QFileInfo::exists(data + QStringLiteral("/icons/hicolor/48x48/apps/vendor-") + name.toLower() +
                                          QStringLiteral(".png")));
            }
        }
        QVERIFY2(m_fixture.publish(icons ? withIcon(updated, QStringLiteral("2.0")) : keeperAt(QStringLiteral("2.0"), copies),
                                   &error),
                 qPrintable(error));
        runs.append(m_fixture.runWith(tool, {QStringLiteral("--updater")},
                                      m_fixture.script(EndToEndFixture::controlScript({})), variables));
        QVERIFY2(runs.last().exitCode == 0, runs.last().report().constData());
        QCOMPARE(EndToEndFixture::recorded(target).value(updated), QStringLiteral("2.0"));
        runs.append(m_fixture.runWith(tool, {}, uninstallScript(), variables));
        QByteArray report;
        for (const EndToEndFixture::Outcome &run : qAsConst(runs)) {
            report += run.report();
            QVERIFY2(run.exitCode == 0, report.constData());
            QVERIFY2(!saysAFailure(run.both()), report.constData());
        }
        for (const QString &folder : {target, data}) {
            QVERIFY2(isEmptyOrGone(folder), qPrintable(EndToEndFixture::snapshot(folder).keys().join(QLatin1Char(' ')) +
                                                       QLatin1Char('\n') + report));
        }
    }

    // The folder the installer installs into holds files of the user's
    // where the product has its own: the product's take the names, the
    // user's stay byte for byte under the names the output gives, after
    // the run's success and after the uninstallation.
    void usersFilesBeforeTheInstallationStay()
    {
        const QString target = m_fixture.path(QStringLiteral("over-users/target"));
        const QString untouchedPath = target + QLatin1Char('/') + untouched;
        const QString nestedPath = target + QLatin1Char('/') + nested;
        QVERIFY(ToolFixture::writeFile(untouchedPath, usersOwn));
        QVERIFY(ToolFixture::writeFile(nestedPath, usersLine));
        const QMap<QString, QByteArray> users{{untouchedPath, usersOwn}, {nestedPath, usersLine}};
        const EndToEndFixture::Outcome installed = m_fixture.run(
            m_installer, {QStringLiteral("TargetDir=") + target, QStringLiteral("RemoveTargetDir=false")},
            m_fixture.script(EndToEndFixture::controlScript({})));
        QVERIFY2(installed.exitCode == 0, installed.report().constData());
        QCOMPARE(ToolFixture::readFile(untouchedPath), QByteArray("untouched of Keeper\n"));
        QMap<QString, QByteArray> kept;
        for (auto it = users.cbegin(); it != users.cend(); ++it) {
            const QString name = keptBeforeInstallation(installed.both(), it.key());
            QVERIFY2(QFileInfo(name).absolutePath() == QFileInfo(it.key()).absolutePath() &&
                         ToolFixture::readFile(name) == it.value(),
                     qPrintable(it.key() + QStringLiteral(" kept as ") + name + QLatin1Char('\n') +
                                installed.report()));
            kept.insert(name, it.value());
        }

        const EndToEndFixture::Outcome removed =
            m_fixture.run(EndToEndFixture::toolExecutable(target), {}, uninstallScript());
        QVERIFY2(removed.exitCode == 0, removed.report().constData());
        QVERIFY2(!saysAFailure(removed.both()), removed.report().constData());
        QStringList left;
        for (auto it = kept.cbegin(); it != kept.cend(); ++it) {
            QCOMPARE(ToolFixture::readFile(it.key()), it.value());
            left.append(QDir(target).relativeFilePath(it.key()));
        }
        left.sort();
        QCOMPARE(ToolFixture::filesBelow(target), left);
    }

    void usersFileAtThePassingNameStays_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("the record's") << QStringLiteral("components.xml.new");
        QTest::newRow("the data file's") << QStringLiteral("Tool.dat.new");
        QTest::newRow("the settings file's") << QStringLiteral("Tool.ini.new");
        QTest::newRow("network.xml's") << QStringLiteral("network.xml.new");
    }

    // A file of the user's at a name a run may pass through as it writes a
    // file of its own whole (the record of the installed components, the
    // maintenance tool's data file, its settings) stays as it is through
    // the installation, the package manager's removal of Keeper and the
    // uninstallation.
    void usersFileAtThePassingNameStays()
    {
        QFETCH(QString, name);
        const QString target = m_fixture.path(QStringLiteral("passing-name/") + name);
        const QString passing = target + QLatin1Char('/') + name;
        const QByteArray draft = "<the user's draft/>\n";
        QVERIFY(ToolFixture::writeFile(passing, draft));
        QList<EndToEndFixture::Outcome> runs;
        runs.append(m_fixture.run(m_installer,
                                  {QStringLiteral("TargetDir=") + target, QStringLiteral("RemoveTargetDir=false")},
                                  m_fixture.script(EndToEndFixture::controlScript({}))));
        QVERIFY2(runs.last().exitCode == 0, runs.last().report().constData());
        QVERIFY2(ToolFixture::readFile(passing) == draft, runs.last().report().constData());
        const QString tool = EndToEndFixture::toolExecutable(target);
        runs.append(m_fixture.run(tool, {QStringLiteral("--manage-packages")}, removeKeeperScript()));
        QVERIFY2(runs.last().exitCode == 0, runs.last().report().constData());
        QVERIFY2(!EndToEndFixture::recorded(target).contains(QStringLiteral("Keeper")), runs.last().report().constData());
        QVERIFY2(ToolFixture::readFile(passing) == draft, runs.last().report().constData());
        runs.append(m_fixture.run(tool, {}, uninstallScript()));
        QVERIFY2(runs.last().exitCode == 0, runs.last().report().constData());
        QVERIFY2(ToolFixture::readFile(passing) == draft, runs.last().report().constData());
        QCOMPARE(ToolFixture::filesBelow(target), QStringList{name});
    }

    void newVersionKeepsTheUsersEdits_data()
    {
        QTest::addColumn<QString>("road");
        // The user's own file already has the first kept name.
        QTest::addColumn<bool>("keptNameTaken");
        QTest::newRow("update") << QStringLiteral("update") << false;
        QTest::newRow("update, the kept name taken") << QStringLiteral("update") << true;
        QTest::newRow("removed, then added again") << QStringLiteral("add again") << false;
    }

    // The user appends a line to one extracted file and puts a file of
    // their own in place of another; the package manager's removal of
    // Keeper leaves both, as before. Then a new version's files meet them:
    // an update to 2.0, or Keeper added again. The new version's files
    // take the names, the user's stay byte for byte under the kept names
    // the output gives ("<name>.user-changed", numbered where the user's
    // own file has that name), and a later uninstallation leaves them.
    void newVersionKeepsTheUsersEdits()
    {
        QFETCH(QString, road);
        QFETCH(bool, keptNameTaken);
        const bool update = road == QLatin1String("update");
        const QString target =
            install(QStringLiteral("new-version-%1%2").arg(update ? "update" : "again", keptNameTaken ? "-taken" : ""));
        QVERIFY(!target.isEmpty());
        const QString appendedPath = target + QLatin1Char('/') + appended;
        const QString replacedPath = target + QLatin1Char('/') + replaced;
        QVERIFY(ToolFixture::appendTo(appendedPath, usersLine));
        QVERIFY(ToolFixture::putInPlace(replacedPath, usersOwn));
        const QByteArray usersNotes = "the user's notes\n";
        const QString takenName = appendedPath + QStringLiteral(".user-changed");
        if (keptNameTaken) {
            QVERIFY(ToolFixture::writeFile(takenName, usersNotes));
        }
        const QMap<QString, QByteArray> users{{appendedPath, QByteArray("appended of Keeper\n") + usersLine},
                                              {replacedPath, usersOwn}};

        QByteArray said;
        QString version = QStringLiteral("1.0");
        if (update) {
            QString error;
            QVERIFY2(m_fixture.publish(keeperAt(QStringLiteral("2.0")), &error), qPrintable(error));
            const auto republish = qScopeGuard([this] {
                QString ignored;
                m_fixture.publish(keeper(), &ignored);
            });
            const EndToEndFixture::Outcome updated =
                m_fixture.run(EndToEndFixture::toolExecutable(target), {QStringLiteral("--updater")},
                              m_fixture.script(EndToEndFixture::controlScript({})));
            QVERIFY2(updated.exitCode == 0, updated.report().constData());
            QVERIFY2(!saysAFailure(updated.both()), updated.report().constData());
            said = updated.both();
            version = QStringLiteral("2.0");
        } else {
            const EndToEndFixture::Outcome removed = m_fixture.run(
                EndToEndFixture::toolExecutable(target), {QStringLiteral("--manage-packages")}, removeKeeperScript());
            QVERIFY2(removed.exitCode == 0, removed.report().constData());
            for (auto it = users.cbegin(); it != users.cend(); ++it) {
                QCOMPARE(ToolFixture::readFile(it.key()), it.value());
            }
            const EndToEndFixture::Outcome added = m_fixture.run(
                EndToEndFixture::toolExecutable(target), {QStringLiteral("--manage-packages")},
                m_fixture.script(EndToEndFixture::controlScript(
                    {{QStringLiteral("ComponentSelectionPage"), "gui.currentPageWidget().selectComponent(\"Keeper\");\n"
                                                                "    gui.clickButton(buttons.NextButton);"}})));
            QVERIFY2(added.exitCode == 0, added.report().constData());
            QVERIFY2(!saysAFailure(added.both()), added.report().constData());
            said = added.both();
        }
        QCOMPARE(EndToEndFixture::recorded(target).value(QStringLiteral("Keeper")), version);
        const QByteArray of = " of Keeper" + QByteArray(update ? " 2.0" : "") + "\n";
        QCOMPARE(ToolFixture::readFile(appendedPath), "appended" + of);
        QCOMPARE(ToolFixture::readFile(replacedPath), "replaced" + of);

        QStringList keptNames;
        for (auto it = users.cbegin(); it != users.cend(); ++it) {
            const QString kept = keptAs(said, it.key());
            QVERIFY2(QFileInfo(kept).absolutePath() == QFileInfo(it.key()).absolutePath() &&
                         ToolFixture::readFile(kept) == it.value(),
                     qPrintable(it.key() + QStringLiteral(" kept as ") + kept + QLatin1Char('\n') +
                                QString::fromUtf8(said)));
            keptNames.append(kept);
        }
        QCOMPARE(keptNames.first(), keptNameTaken ? takenName + QStringLiteral("-2") : takenName);
        if (keptNameTaken) {
            QCOMPARE(ToolFixture::readFile(takenName), usersNotes);
        }

        // The user's: no uninstallation takes them.
        const EndToEndFixture::Outcome removed =
            m_fixture.run(EndToEndFixture::toolExecutable(target), {}, uninstallScript());
        QVERIFY2(removed.exitCode == 0, removed.report().constData());
        QVERIFY2(!saysAFailure(removed.both()), removed.report().constData());
        QStringList left;
        for (int i = 0; i < keptNames.size(); ++i) {
            QCOMPARE(ToolFixture::readFile(keptNames.at(i)), users.value(users.keys().at(i)));
            left.append(QDir(target).relativeFilePath(keptNames.at(i)));
        }
        if (keptNameTaken) {
            left.append(QDir(target).relativeFilePath(takenName));
        }
        left.sort();
        QCOMPARE(ToolFixture::filesBelow(target), left);
    }

    void undoneUpdatePutsTheUsersEditsBack_data()
    {
        QTest::addColumn<QByteArray>("lastStep");
        QTest::addColumn<QString>("moment");
        QTest::addColumn<QString>("pattern");
        // The next start's recovery killed in turn, when given.
        QTest::addColumn<QString>("recoveryMoment");
        QTest::addColumn<QString>("recoveryPattern");
        const QByteArray failing = "\"Execute\", \"/bin/false\"";
        const QByteArray marking = "\"Mkdir\", \"@TargetDir@/share/after-extraction\"";
        const QString kept = QStringLiteral("/share/appended.txt.user-changed");
        // A step after the extraction fails: the run's own rollback.
        QTest::newRow("failed after its extraction") << failing << QString() << QString() << QString() << QString();
        // Killed: the next start's recovery from the run's journal.
        QTest::newRow("failed, killed once its rollback put the user's file back")
            << failing << QStringLiteral("KILL_AFTER_RENAME_FROM") << kept << QString() << QString();
        QTest::newRow("killed right after the user's file is kept")
            << QByteArray() << QStringLiteral("KILL_AFTER_RENAME_TO") << kept << QString() << QString();
        QTest::newRow("killed once the new version is extracted")
            << marking << QStringLiteral("KILL_AFTER_STEP_IN") << QStringLiteral("/share/after-extraction")
            << QString() << QString();
        QTest::newRow("killed once extracted, its recovery once the user's file is back")
            << marking << QStringLiteral("KILL_AFTER_STEP_IN") << QStringLiteral("/share/after-extraction")
            << QStringLiteral("KILL_AFTER_RENAME_FROM") << kept;
    }

    // An update to 2.0 over the user's edits is undone after it kept them
    // aside: it fails in a later step, or is killed (also in its rollback)
    // and the next start of the tool carries out its journal (once more
    // where that start is killed too). The user's files are back at their
    // names byte for byte, nothing is left under a kept name, and 1.0 is
    // installed as it was.
    void undoneUpdatePutsTheUsersEditsBack()
    {
        QFETCH(QByteArray, lastStep);
        QFETCH(QString, moment);
        QFETCH(QString, pattern);
        QFETCH(QString, recoveryMoment);
        QFETCH(QString, recoveryPattern);
        const QString target = install(QStringLiteral("undone-%1").arg(++m_undone));
        QVERIFY(!target.isEmpty());
        const QString appendedPath = target + QLatin1Char('/') + appended;
        const QString replacedPath = target + QLatin1Char('/') + replaced;
        QVERIFY(ToolFixture::appendTo(appendedPath, usersLine));
        QVERIFY(ToolFixture::putInPlace(replacedPath, usersOwn));
        QMap<QString, QByteArray> expected;
        for (const QString &file : {untouched, nested}) {
            expected.insert(target + QLatin1Char('/') + file, ToolFixture::readFile(target + QLatin1Char('/') + file));
        }
        expected.insert(appendedPath, QByteArray("appended of Keeper\n") + usersLine);
        expected.insert(replacedPath, usersOwn);

        QString error;
        QVERIFY2(m_fixture.publish(keeperAt(QStringLiteral("2.0"), lastStep), &error), qPrintable(error));
        const auto republish = qScopeGuard([this] {
            QString ignored;
            m_fixture.publish(keeper(), &ignored);
        });
        const QString tool = EndToEndFixture::toolExecutable(target);
        const QString walk = m_fixture.script(EndToEndFixture::controlScript({}));
        EndToEndFixture::Outcome updated;
        QByteArray report;
        if (moment.isEmpty()) {
            updated = m_fixture.run(tool, {QStringLiteral("--updater")}, walk);
            QVERIFY2(updated.exitCode == 1, updated.report().constData());
            report = updated.report();
        } else {
            updated = m_fixture.runWith(tool, {QStringLiteral("--updater")}, walk,
                                        {{QStringLiteral("LD_PRELOAD"), QString::fromLocal8Bit(KILL_AFTER_RENAME)},
                                         {moment, pattern}});
            QVERIFY2(updated.exitCode == -1 && !updated.err.startsWith("did not finish"), updated.report().constData());
            QVERIFY2(QFileInfo::exists(target + QStringLiteral("/Tool.dat.journal")), updated.report().constData());
            report = updated.report();
            // Any start of the tool: this one is cancelled on its first page.
            const QString cancelled = m_fixture.script(EndToEndFixture::controlScript(
                {{QStringLiteral("IntroductionPage"), "gui.clickButton(buttons.CancelButton);"}},
                {{QStringLiteral("cancelInstallation"), QStringLiteral("Yes")}}));
            if (!recoveryMoment.isEmpty()) {
                const EndToEndFixture::Outcome recovery = m_fixture.runWith(
                    tool, {QStringLiteral("--updater")}, cancelled,
                    {{QStringLiteral("LD_PRELOAD"), QString::fromLocal8Bit(KILL_AFTER_RENAME)},
                     {recoveryMoment, recoveryPattern}});
                report += recovery.report();
                QVERIFY2(recovery.exitCode == -1 && !recovery.err.startsWith("did not finish"), report.constData());
            }
            const EndToEndFixture::Outcome next = m_fixture.run(tool, {QStringLiteral("--updater")}, cancelled);
            report += next.report();
            QVERIFY2(next.exitCode != -1, report.constData());
            QVERIFY2(!QFileInfo::exists(target + QStringLiteral("/Tool.dat.journal")), report.constData());
        }

        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            QVERIFY2(ToolFixture::readFile(it.key()) == it.value(), qPrintable(it.key() + QLatin1Char('\n') + report));
        }
        for (const QString &file : ToolFixture::filesBelow(target)) {
            QVERIFY2(!file.contains(QLatin1String(".user-changed")) && !file.contains(QLatin1String(".tmpU")),
                     qPrintable(file + QLatin1Char('\n') + report));
        }
        QCOMPARE(EndToEndFixture::recorded(target).value(QStringLiteral("Keeper")), QStringLiteral("1.0"));
        QCOMPARE(EndToEndFixture::storedComponents(target + QStringLiteral("/Tool.dat"), &error).value(
                     QStringLiteral("Keeper")),
                 QStringLiteral("1.0"));
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

private:
    // Keeper and Base installed into DIR/name/target; its path, empty when
    // the installation failed. The uninstallation keeps the target folder
    // (RemoveTargetDir false) unless removeTargetDir: with it, the folder
    // goes whole, with whatever it holds, and what the undo does would not
    // show.
    QString install(const QString &name, bool removeTargetDir = false)
    {
        return m_fixture.installChecked(
            m_installer, m_fixture.path(name + QStringLiteral("/target")),
            {QStringLiteral("RemoveTargetDir=") + QLatin1String(removeTargetDir ? "true" : "false")},
            {{QStringLiteral("Base"), QStringLiteral("1.0")}, {QStringLiteral("Keeper"), QStringLiteral("1.0")}});
    }

    QString uninstallScript() { return m_fixture.script(EndToEndFixture::uninstallationScript()); }

    QString removeKeeperScript()
    {
        return m_fixture.script(EndToEndFixture::selectionScript(QStringLiteral("Keeper"), false));
    }

    EndToEndFixture m_fixture;
    QString m_installer;
    int m_undone = 0;
};

QTEST_GUILESS_MAIN(tst_EditsAfterRun)
#include "tst_editsafterrun.moc"
