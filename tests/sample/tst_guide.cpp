// The guide for packagers, docs/making-a-product.md, as a packager uses it:
// its examples are the files of docs/examples/ that it prints, and they make
// a product that a new user installs unattended into a folder with a blank in
// its name, with the build and the sources out of sight, and that the same
// script removes again through the maintenance tool; the user may install it
// twice, and the maintenance example acts once on the values it is given.
// Its table of operations names every operation there is.

#include "../server/testsupport.h"
#include "app/init.h"
#include "operations/updateoperationfactory.h"
#include "samplesupport.h"

#include <QDirIterator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

using namespace SampleSupport;

namespace {

const QString sourceRoot = QStringLiteral(VANTLE_SOURCE_ROOT);
const QString guidePath = sourceRoot + QStringLiteral("/docs/making-a-product.md");

// The fenced blocks of the guide that the line before them names as a file
// of docs/examples/ (the file's path relative to the sources, then the
// block's text).
QMap<QString, QByteArray> printedExamples(const QByteArray &guide)
{
    QMap<QString, QByteArray> blocks;
    const QList<QByteArray> lines = guide.split('\n');
    static const QRegularExpression named(QStringLiteral("`(docs/examples/[^`]+)`"));
    QString lastNamed;
    for (int i = 0; i < lines.size(); ++i) {
        const QByteArray &line = lines.at(i);
        if (line.startsWith("```") && line.size() > 3) {
            QByteArray block;
            for (++i; i < lines.size() && lines.at(i) != "```"; ++i) {
                block += lines.at(i) + '\n';
            }
            if (!lastNamed.isEmpty()) {
                blocks.insert(lastNamed, block);
            }
            lastNamed.clear();
        } else if (!line.trimmed().isEmpty()) {
            const QRegularExpressionMatch match = named.match(QString::fromUtf8(line));
            lastNamed = match.hasMatch() ? match.captured(1) : QString();
        }
    }
    return blocks;
}

// The program and arguments of a desktop entry's Exec value: blanks separate
// them, and within double quotes a backslash escapes the next character.
QStringList execArguments(const QString &value)
{
    QStringList arguments;
    QString current;
    bool quoted = false;
    bool inArgument = false;
    for (int i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (quoted) {
            if (c == QLatin1Char('\\') && i + 1 < value.size()) {
                current += value.at(++i);
            } else if (c == QLatin1Char('"')) {
                quoted = false;
            } else {
                current += c;
            }
        } else if (c == QLatin1Char('"')) {
            quoted = true;
            inArgument = true;
        } else if (c == QLatin1Char(' ')) {
            if (inArgument) {
                arguments.append(current);
            }
            current.clear();
            inArgument = false;
        } else {
            current += c;
            inArgument = true;
        }
    }
    if (inArgument) {
        arguments.append(current);
    }
    return arguments;
}

// A user whose home is still empty, given the example's bundle and its
// scripts, and runs as that user, with an environment of a new login and,
// where asked, the sources and the build out of sight.
class NewUser
{
public:
    enum class Build { Hidden, InSight };

    // Empty when the user is ready, else why it cannot be had here.
    QString setUp(Build build)
    {
        if (!TestSupport::ensureTestUser(&m_uid, &m_gid)) {
            return QStringLiteral("Needs root to make a new user.");
        }
        m_hideBuild = build == Build::Hidden;
        if (m_hideBuild) {
            const Result probe = SampleSupport::run(QStringLiteral("unshare"),
                                                    {QStringLiteral("--mount"), QStringLiteral("true")});
            if (probe.exitCode != 0) {
                return QStringLiteral("No mount namespace here (it needs root): ") + probe.output;
            }
        }
        return QString();
    }

    // Makes the example product and hands the bundle and the scripts to the
    // user; false, with the reason, when that fails.
    bool receiveTheExample(QString *error, const QString &product = sourceRoot + QStringLiteral("/docs/examples/product"))
    {
        if (!m_dir.isValid() || isBelowAny(m_dir.path(), buildFolders())) {
            *error = QStringLiteral("No fit folder for the test: ") + m_dir.path();
            return false;
        }
        const QString shipped = m_dir.filePath(QStringLiteral("shipped"));
        bundle = shipped + QStringLiteral("/Product.app");
        // With its repository, from which the maintenance tool adds.
        const Result made = makeSample(product, bundle, shipped + QStringLiteral("/repository"));
        if (made.exitCode != 0) {
            *error = made.output;
            return false;
        }
        for (const char *name : {"unattended.qs", "manage.qs", "update.qs"}) {
            const QString script = shipped + QLatin1Char('/') + QLatin1String(name);
            if (!QFile::copy(sourceRoot + QStringLiteral("/docs/examples/") + QLatin1String(name), script)
                || ::chmod(QFile::encodeName(script).constData(), 0644) != 0) {
                *error = QStringLiteral("Cannot give the user ") + script;
                return false;
            }
        }
        if (SampleSupport::run(QStringLiteral("chown"),
                               {QStringLiteral("-R"), QStringLiteral("%1:%2").arg(m_uid).arg(m_gid), bundle})
                    .exitCode
                != 0
            || ::chmod(QFile::encodeName(shipped).constData(), 0755) != 0) {
            *error = QStringLiteral("Cannot give the user ") + bundle;
            return false;
        }
        home = TestSupport::makeUserFolder(m_dir.path(), m_uid, m_gid);
        m_runtime = m_dir.filePath(QStringLiteral("runtime"));
        if (home.isEmpty() || !QDir().mkpath(m_runtime)
            || ::chown(QFile::encodeName(m_runtime).constData(), m_uid, m_gid) != 0
            || ::chmod(QFile::encodeName(m_runtime).constData(), 0700) != 0) {
            *error = QStringLiteral("Cannot make the user's folders in ") + m_dir.path();
            return false;
        }
        if (!QDir(home).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty()) {
            *error = QStringLiteral("The home is not empty: ") + home;
            return false;
        }
        return true;
    }

    QString script(const QString &name) const { return QFileInfo(bundle).absolutePath() + QLatin1Char('/') + name; }

    // A program that the run starts keeps the output open: the run's output
    // ends only when that program has ended too, so its words are in it.
    Result run(const QString &program, const QStringList &arguments) const
    {
        const QString user = TestSupport::testUserName();
        const QStringList asUser{
            QStringLiteral("--reuid=%1").arg(m_uid), QStringLiteral("--regid=%1").arg(m_gid),
            QStringLiteral("--clear-groups"), QStringLiteral("env"), QStringLiteral("-i"), QStringLiteral("HOME=") + home,
            QStringLiteral("USER=") + user, QStringLiteral("LOGNAME=") + user,
            QStringLiteral("PATH=/usr/local/bin:/usr/bin:/bin"), QStringLiteral("XDG_RUNTIME_DIR=") + m_runtime,
            QStringLiteral("QT_QPA_PLATFORM=offscreen"), QStringLiteral("bash"), QStringLiteral("-c"),
            QStringLiteral("set -o pipefail; \"$@\" | cat"), QStringLiteral("bash"), program};
        return m_hideBuild ? runWithoutTheBuild(QStringLiteral("setpriv"), asUser + arguments, 40000)
                           : SampleSupport::run(QStringLiteral("setpriv"), asUser + arguments, scriptedRunWait);
    }

    // The example installed into target under the example control script.
    Result install(const QString &target) const
    {
        return run(bundle + QStringLiteral("/Contents/MacOS/Product"),
                   {QStringLiteral("--script"), script(QStringLiteral("unattended.qs")),
                    QStringLiteral("TargetDir=") + target});
    }

    // The maintenance tool of the installation in target, under script.
    Result maintain(const QString &target, const QString &scriptName, const QStringList &values = {}) const
    {
        return run(target + QStringLiteral("/ProductMaintenanceTool.app/Contents/MacOS/ProductMaintenanceTool"),
                   QStringList{QStringLiteral("--script"), script(scriptName)} + values);
    }

    // The launchers the desktop finds: the entries of the user's
    // applications folder, each with what it leads to.
    QMap<QString, QString> launchers() const
    {
        QMap<QString, QString> found;
        const QDir applications(home + QStringLiteral("/.local/share/applications"));
        for (const QFileInfo &entry : applications.entryInfoList(QDir::AllEntries | QDir::System | QDir::Hidden
                                                                  | QDir::NoDotAndDotDot)) {
            found.insert(entry.fileName(), entry.isSymLink() ? entry.symLinkTarget() : entry.absoluteFilePath());
        }
        return found;
    }

    QString home;
    QString bundle;

private:
    QTemporaryDir m_dir;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
    QString m_runtime;
    bool m_hideBuild = true;
};

// The command of a desktop entry, as the desktop reads it.
QStringList launcherCommand(const QString &entryPath)
{
    const QStringList entry = QString::fromUtf8(readFile(entryPath)).split(QLatin1Char('\n'));
    if (entry.value(0) != QLatin1String("[Desktop Entry]")) {
        return {};
    }
    const QStringList exec = entry.filter(QRegularExpression(QStringLiteral("^Exec=")));
    return exec.size() == 1 ? execArguments(exec.first().mid(5)) : QStringList();
}

// The rows of the guide's table of operations: the operation's name and its
// example.
QList<QPair<QString, QString>> tableRows()
{
    QList<QPair<QString, QString>> found;
    const QString guide = QString::fromUtf8(readFile(guidePath));
    const int start = guide.indexOf(QLatin1String("| Operation | Arguments | Example |"));
    if (start < 0) {
        return found;
    }
    const QStringList rows = guide.mid(start).split(QLatin1Char('\n'));
    static const QRegularExpression row(QStringLiteral("^\\| `(\\w+)` \\| (.+) \\| `(.+)` \\|$"));
    for (int i = 2; i < rows.size() && rows.at(i).startsWith(QLatin1Char('|')); ++i) {
        const QRegularExpressionMatch match = row.match(rows.at(i));
        found.append({match.captured(1), match.captured(3)});
    }
    return found;
}

// Every entry below folder, relative, a folder with a trailing "/".
QStringList entriesBelow(const QString &folder)
{
    QStringList entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        entries.append(QDir(folder).relativeFilePath(info.filePath())
                       + (info.isDir() && !info.isSymLink() ? QStringLiteral("/") : QString()));
    }
    entries.sort();
    return entries;
}

} // namespace

class tst_Guide : public QObject
{
    Q_OBJECT

    // The new user of the tests that run the example as one.
    std::unique_ptr<NewUser> m_user;

private slots:
    void init()
    {
        m_user.reset();
        const QByteArray test = QTest::currentTestFunction();
        if (test != "examplesInstallForANewUser" && test != "exampleInstallsTwiceForOneUser"
            && test != "maintenanceExampleActsOnceOnItsValues" && test != "updateKeepsTheChoiceToStartAtLogin") {
            return;
        }
        // Only the first claims that the example needs nothing of the build.
        m_user = std::make_unique<NewUser>();
        const QString missing =
            m_user->setUp(test == "examplesInstallForANewUser" ? NewUser::Build::Hidden : NewUser::Build::InSight);
        if (!missing.isEmpty()) {
            QSKIP(qPrintable(missing));
        }
        QString error;
        QVERIFY2(m_user->receiveTheExample(&error), qPrintable(error));
    }

    void cleanup() { m_user.reset(); }

    // What the guide prints is what docs/examples/ holds, and it prints the
    // product's configuration, a component's description and script, and
    // the control script.
    void printsTheExampleFiles()
    {
        const QMap<QString, QByteArray> printed = printedExamples(readFile(guidePath));
        for (const char *path : {"docs/examples/product/config/config.xml",
                                 "docs/examples/product/packages/product.app/package.xml",
                                 "docs/examples/product/packages/product.app/meta/installscript.qs",
                                 "docs/examples/unattended.qs", "docs/examples/manage.qs",
                                 "docs/examples/update.qs", "docs/examples/toolkit.qs",
                                 "docs/examples/toolkit/packages/toolkit.completion/meta/installscript.qs"}) {
            QVERIFY2(printed.contains(QLatin1String(path)), path);
        }
        for (auto it = printed.cbegin(); it != printed.cend(); ++it) {
            QCOMPARE(it.value(), readFile(sourceRoot + QLatin1Char('/') + it.key()));
        }
    }

    // The example product, installed by a user whose home is still empty,
    // under the example control script and without --verbose: the control
    // script goes through the component script's page, the launcher runs the
    // installed program from a folder with a blank in its name, and the
    // program is not started by the run. The same script given to the
    // maintenance tool removes everything again.
    void examplesInstallForANewUser()
    {
        const NewUser &user = *m_user;

        const QString target = user.home + QStringLiteral("/Example Product");
        const Result installed = user.install(target);
        QVERIFY2(installed.exitCode == 0, qPrintable(installed.output));
        QCOMPARE(recorded(target), (QStringList{"product.app 2.1.0", "product.docs 2.1.0"}));
        const QByteArray settings = readFile(target + QStringLiteral("/share/product/product.conf"));
        QVERIFY2(settings.contains("installdir=" + target.toUtf8()), settings.constData());
        QVERIFY(QFileInfo(target + QStringLiteral("/Licenses/product.app/license.txt")).isFile());
        QVERIFY2(!installed.output.contains(QLatin1String("Product runs from")), qPrintable(installed.output));
        // The box on the component script's page stayed unticked.
        QVERIFY(!QFileInfo::exists(user.home + QStringLiteral("/.config/autostart")));

        // The launcher, as the desktop reads it, starts the program.
        const QMap<QString, QString> launchers = user.launchers();
        QCOMPARE(launchers.size(), 1);
        const QStringList command = launcherCommand(launchers.first());
        QCOMPARE(command, QStringList{target + QStringLiteral("/bin/product")});
        const Result started = run(command.first(), command.mid(1));
        QVERIFY2(started.exitCode == 0, qPrintable(started.output));
        QCOMPARE(started.output, QStringLiteral("Product runs from %1\n").arg(target));

        const Result removed = user.maintain(target, QStringLiteral("unattended.qs"));
        QVERIFY2(removed.exitCode == 0, qPrintable(removed.output));
        QVERIFY2(!QFileInfo::exists(target), qPrintable(filesBelow(target).keys().join(QLatin1Char('\n'))));
        QCOMPARE(user.launchers(), (QMap<QString, QString>()));
    }

    // One user installs the example twice, into two folders (two versions,
    // a test copy): both installations succeed, each with its own launcher;
    // removing the second leaves the first one's working, and removing both
    // leaves no launcher.
    void exampleInstallsTwiceForOneUser()
    {
        const NewUser &user = *m_user;

        const QString first = user.home + QStringLiteral("/Example Product");
        const QString second = user.home + QStringLiteral("/Example Product Test");
        const QString entry = QStringLiteral("/share/product/product.desktop");
        for (const QString &target : {first, second}) {
            const Result installed = user.install(target);
            QVERIFY2(installed.exitCode == 0, qPrintable(installed.output));
        }
        QStringList leadTo = user.launchers().values();
        QStringList entries{first + entry, second + entry};
        leadTo.sort();
        entries.sort();
        QCOMPARE(leadTo, entries);

        const Result removedSecond = user.maintain(second, QStringLiteral("unattended.qs"));
        QVERIFY2(removedSecond.exitCode == 0, qPrintable(removedSecond.output));
        QVERIFY(!QFileInfo::exists(second));
        const QMap<QString, QString> left = user.launchers();
        QCOMPARE(left.values(), QStringList{first + entry});
        const QStringList command = launcherCommand(user.home + QStringLiteral("/.local/share/applications/")
                                                    + left.firstKey());
        QCOMPARE(command, QStringList{first + QStringLiteral("/bin/product")});
        const Result started = run(command.first(), command.mid(1));
        QCOMPARE(started.output, QStringLiteral("Product runs from %1\n").arg(first));

        const Result removedFirst = user.maintain(first, QStringLiteral("unattended.qs"));
        QVERIFY2(removedFirst.exitCode == 0, qPrintable(removedFirst.output));
        QVERIFY(!QFileInfo::exists(first));
        QCOMPARE(user.launchers(), (QMap<QString, QString>()));
    }

    // The guide's maintenance-tool script acts on the components that Add
    // and Remove name and then clears them, which the tool keeps like every
    // value: a later run given neither changes nothing, whichever was given
    // last.
    void maintenanceExampleActsOnceOnItsValues()
    {
        const NewUser &user = *m_user;
        const QString target = user.home + QStringLiteral("/Example Product");
        const Result installed = user.install(target);
        QVERIFY2(installed.exitCode == 0, qPrintable(installed.output));

        const QStringList both{"product.app 2.1.0", "product.docs 2.1.0"};
        const QStringList app{"product.app 2.1.0"};
        const QString docsFile = target + QStringLiteral("/share/doc/product/README.txt");
        const QString manage = QStringLiteral("manage.qs");
        struct Step
        {
            QStringList values;
            QStringList after;
        };
        const QVector<Step> steps{{{QStringLiteral("Remove=product.docs")}, app},
                                  {{QStringLiteral("Add=product.docs")}, both},
                                  {{}, both},
                                  {{QStringLiteral("Remove=product.docs")}, app},
                                  {{}, app}};
        for (const Step &step : steps) {
            QMap<QString, QByteArray> before = filesBelow(target);
            const Result run = user.maintain(target, manage, step.values);
            QVERIFY2(run.exitCode == 0,
                     qPrintable(step.values.join(QLatin1Char(' ')) + QLatin1Char('\n') + run.output));
            QCOMPARE(recorded(target), step.after);
            QCOMPARE(QFileInfo(docsFile).isFile(), step.after == both);
            if (step.values.isEmpty()) {
                // Nothing changed, the log of the runs aside.
                QMap<QString, QByteArray> after = filesBelow(target);
                before.remove(QStringLiteral("InstallationLog.txt"));
                after.remove(QStringLiteral("InstallationLog.txt"));
                QVERIFY2(after == before, qPrintable(run.output));
            }
        }
    }

    // The example installed with "start at login" ticked on its page, then
    // updated by the guide's update script from the repository, which holds
    // a newer product.app: the update removes what the installation made and
    // runs the component script again without its page, and the link is
    // there again, made from the choice the installation kept.
    void updateKeepsTheChoiceToStartAtLogin()
    {
        const NewUser &user = *m_user;
        // The example control script, with the box ticked on the page.
        QByteArray ticking = readFile(sourceRoot + QStringLiteral("/docs/examples/unattended.qs"));
        const QByteArray callback = "Controller.prototype.DynamicOptionsFormCallback = function()\n{\n";
        QVERIFY(ticking.contains(callback));
        ticking.replace(callback, callback + "    gui.currentPageWidget().findChild(\"StartAtLogin\").setChecked(true);\n");
        const QString ticked = user.script(QStringLiteral("ticked.qs"));
        QVERIFY(writeFile(ticked, ticking));
        QVERIFY(::chmod(QFile::encodeName(ticked).constData(), 0644) == 0);

        const QString target = user.home + QStringLiteral("/Example Product");
        const Result installed = user.run(user.bundle + QStringLiteral("/Contents/MacOS/Product"),
                                          {QStringLiteral("--script"), ticked, QStringLiteral("TargetDir=") + target});
        QVERIFY2(installed.exitCode == 0, qPrintable(installed.output));
        const QDir autostart(user.home + QStringLiteral("/.config/autostart"));
        const QStringList links = autostart.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
        QCOMPARE(links.size(), 1);
        const QString entry = target + QStringLiteral("/share/product/product.desktop");
        QCOMPARE(QFileInfo(autostart.filePath(links.first())).symLinkTarget(), entry);

        const Result updated = user.maintain(target, QStringLiteral("update.qs"), {QStringLiteral("--updater")});
        QVERIFY2(updated.exitCode == 0, qPrintable(updated.output));
        QCOMPARE(recorded(target), (QStringList{"product.app 2.2.0", "product.docs 2.1.0"}));
        QVERIFY(QFileInfo(target + QStringLiteral("/share/product/NEWS.txt")).isFile());
        QCOMPARE(autostart.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot), links);
        QCOMPARE(QFileInfo(autostart.filePath(links.first())).symLinkTarget(), entry);
        QVERIFY(QFileInfo(entry).isFile());
    }

    // Each example of the table of operations, added as it is printed to the
    // example product's component script: a new user installs the product
    // and removes it again with the example control script, and the home is
    // as it was. The rows left out need what this system does not have (a
    // Qt build, Mach-O tools, a Windows registry), are not a component
    // script's to add, or need an empty folder shipped in the product, which
    // the example (kept in git) cannot hold (Rmdir).
    void tableExamplesRunOnANewAccount_data()
    {
        QTest::addColumn<QString>("example");
        const QStringList notHere{"License", "CreateLocalRepository", "RegisterFileType", "ReplaceInstallNames",
                                  "QtPatch", "SelfRestart", "Rmdir"};
        for (const auto &row : tableRows()) {
            if (!notHere.contains(row.first)) {
                QTest::newRow(qPrintable(row.first)) << row.second;
            }
        }
    }

    void tableExamplesRunOnANewAccount()
    {
        QFETCH(QString, example);
        QVERIFY(example.startsWith(QLatin1String("component.addOperation(")));
        NewUser user;
        const QString missing = user.setUp(NewUser::Build::InSight);
        if (!missing.isEmpty()) {
            QSKIP(qPrintable(missing));
        }
        QTemporaryDir folder;
        const QString product = folder.filePath(QStringLiteral("product"));
        const Result copied = SampleSupport::run(
            QStringLiteral("cp"), {QStringLiteral("-a"), sourceRoot + QStringLiteral("/docs/examples/product"), product});
        QVERIFY2(copied.exitCode == 0, qPrintable(copied.output));
        const QString scriptPath = product + QStringLiteral("/packages/product.app/meta/installscript.qs");
        QByteArray script = readFile(scriptPath);
        const QByteArray own = "    component.createOperations();\n";
        QVERIFY(script.contains(own));
        script.replace(own, own + "    " + example.toUtf8() + ";\n");
        QVERIFY(writeFile(scriptPath, script));
        QString error;
        QVERIFY2(user.receiveTheExample(&error, product), qPrintable(error));

        const QStringList homeBefore = entriesBelow(user.home);
        const QString target = user.home + QStringLiteral("/Example Product");
        const Result installed = user.install(target);
        QVERIFY2(installed.exitCode == 0, qPrintable(installed.output));
        const Result removed = user.maintain(target, QStringLiteral("unattended.qs"));
        QVERIFY2(removed.exitCode == 0, qPrintable(removed.output));
        const QStringList homeAfter = entriesBelow(user.home);
        QVERIFY2(homeAfter == homeBefore, qPrintable(QStringLiteral("before: %1\nafter: %2\n%3")
                                                         .arg(homeBefore.join(QLatin1Char(' ')),
                                                              homeAfter.join(QLatin1Char(' ')), removed.output)));
    }

    // Every operation that a component script can add has its row in the
    // guide's table, with its arguments and an example, and in the table of
    // undos, and the tables name no other.
    void tableNamesEveryOperation()
    {
        Vantle::init();
        QStringList known = XoUpdater::UpdateOperationFactory::instance().products();
        known.sort();
        const QString guide = QString::fromUtf8(readFile(guidePath));
        const int start = guide.indexOf(QLatin1String("| Operation | Arguments | Example |"));
        QVERIFY(start >= 0);
        QStringList named;
        const QStringList rows = guide.mid(start).split(QLatin1Char('\n'));
        static const QRegularExpression row(QStringLiteral("^\\| `(\\w+)` \\| (.+) \\| `(.+)` \\|$"));
        for (int i = 2; i < rows.size() && rows.at(i).startsWith(QLatin1Char('|')); ++i) {
            const QRegularExpressionMatch match = row.match(rows.at(i));
            QVERIFY2(match.hasMatch(), qPrintable(rows.at(i)));
            named.append(match.captured(1));
            QVERIFY2(match.captured(3).contains(match.captured(1)), qPrintable(rows.at(i)));
        }
        named.sort();
        QCOMPARE(named, known);

        // So does the table of what each step's undo does, at the rollback
        // and at the uninstallation, with a text in both columns.
        const int undoStart =
            guide.indexOf(QLatin1String("| Operation | Undo at the rollback | Undo at the uninstallation |"));
        QVERIFY(undoStart >= 0);
        QStringList undone;
        const QStringList undoRows = guide.mid(undoStart).split(QLatin1Char('\n'));
        static const QRegularExpression undoRow(QStringLiteral("^\\| `(\\w+)` \\| ([^|]+) \\| ([^|]+) \\|$"));
        for (int i = 2; i < undoRows.size() && undoRows.at(i).startsWith(QLatin1Char('|')); ++i) {
            const QRegularExpressionMatch match = undoRow.match(undoRows.at(i));
            QVERIFY2(match.hasMatch(), qPrintable(undoRows.at(i)));
            undone.append(match.captured(1));
        }
        undone.sort();
        QCOMPARE(undone, known);
    }
};

QTEST_GUILESS_MAIN(tst_Guide)

#include "tst_guide.moc"
