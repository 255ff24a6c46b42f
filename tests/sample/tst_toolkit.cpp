// The guide's second example, the command-line toolkit of
// docs/examples/toolkit and its version 2, taken along every road that
// docs/making-a-product.md prints for it, as printed: the packager's blocks
// run in a copy of the source tree's top, the user's as a new unprivileged
// user in the folder the packager made, the administrator's through sudo.
// The roads that write where only root may (/opt, /usr/local/bin, root's
// home) run in a mount namespace of their own with an empty file system over
// each of those folders: the machine's own stay untouched. Before the road
// that ships a new maintenance tool, the packager's build of Vantle is
// another executable (a copy with a marker at its end), as after a fix.

#include "../server/testsupport.h"
#include "samplesupport.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

using namespace SampleSupport;

namespace {

const QString sourceRoot = QStringLiteral(VANTLE_SOURCE_ROOT);
const QString guidePath = sourceRoot + QStringLiteral("/docs/making-a-product.md");

// The folders the administrator's roads write into, each hidden behind an
// empty one for the run.
const QStringList systemFolders{QStringLiteral("/opt"), QStringLiteral("/usr/local/bin"), QStringLiteral("/root")};

// The guide's shell blocks of the toolkit, by name: a fence "```sh
// toolkit:<name>" up to the closing fence.
QMap<QString, QByteArray> printedRoads()
{
    QMap<QString, QByteArray> blocks;
    const QList<QByteArray> lines = readFile(guidePath).split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        if (!lines.at(i).startsWith("```sh toolkit:")) {
            continue;
        }
        const QString name = QString::fromUtf8(lines.at(i).mid(int(qstrlen("```sh toolkit:")))).trimmed();
        QByteArray block;
        for (++i; i < lines.size() && lines.at(i) != "```"; ++i) {
            block += lines.at(i) + '\n';
        }
        blocks.insert(name, block);
    }
    return blocks;
}

enum class Who {
    // In the top of the source tree, as root (the build is root's).
    Packager,
    // The new user, in the folder out/ that the packager made.
    User,
    // An administrator, in out/: the block says sudo itself.
    Administrator
};

// What one block did, and what it left.
struct StepResult
{
    int exitCode = -1;
    QString output;
    // The user's ~/.bashrc after the block.
    QByteArray bashrc;
    // The components recorded in the installation after the block.
    QStringList components;
    // The entries of each of systemFolders after the block, sorted.
    QMap<QString, QStringList> system;
    // What below /opt is not root's.
    QString notRoots;
    // The SHA-256 of the installation's maintenance tool, hex.
    QByteArray tool;
    // The installation's lock files that a process still held when the
    // block had ended.
    QString lockHeld;
};

struct Step
{
    QString block;
    Who who;
    // Checks the step's result with QVERIFY and QCOMPARE.
    std::function<void(const StepResult &)> check;
};

QString whoName(Who who)
{
    switch (who) {
    case Who::Packager:
        return QStringLiteral("packager");
    case Who::User:
        return QStringLiteral("user");
    case Who::Administrator:
        return QStringLiteral("administrator");
    }
    return QString();
}

// The name and version of each update that --checkupdates listed in
// output, sorted (the attributes come in any order).
QStringList listedUpdates(const QString &output)
{
    QStringList updates;
    static const QRegularExpression element(QStringLiteral("<update ([^>]*)/>"));
    static const QRegularExpression attribute(QStringLiteral("(\\w+)=\"([^\"]*)\""));
    for (auto it = element.globalMatch(output); it.hasNext();) {
        QMap<QString, QString> values;
        for (auto a = attribute.globalMatch(it.next().captured(1)); a.hasNext();) {
            const QRegularExpressionMatch match = a.next();
            values.insert(match.captured(1), match.captured(2));
        }
        updates.append(values.value(QStringLiteral("name")) + QLatin1Char(' ') + values.value(QStringLiteral("version")));
    }
    updates.sort();
    return updates;
}

// Every entry below folder, relative, sorted.
QStringList entriesBelow(const QString &folder)
{
    QStringList entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        entries.append(QDir(folder).relativeFilePath(it.next()));
    }
    entries.sort();
    return entries;
}

QByteArray digestOf(const QString &path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    return file.open(QIODevice::ReadOnly) && hash.addData(&file) ? hash.result().toHex() : QByteArray();
}

// The user's own ~/.bashrc, there before any road.
const QByteArray usersBashrc = "# the user's own\nalias ll='ls -l'\n";

} // namespace

class tst_Toolkit : public QObject
{
    Q_OBJECT

    uid_t m_uid = 0;
    gid_t m_gid = 0;

    // The lines the per-user installation in home appends to ~/.bashrc.
    static QByteArray appended(const QString &home)
    {
        return QStringLiteral("PATH=\"%1/Toolkit/bin:$PATH\"\nsource \"%1/Toolkit/share/toolkit/completion.bash\"\n")
            .arg(home)
            .toUtf8();
    }

    // The steps of a road, each a printed block with what it must leave.
    // home is the user's home folder, newTool the digest of the Vantle
    // that the packager built again.
    static QVector<Step> road(const QString &name, const QString &home, const QByteArray &newTool)
    {
        const auto ok = [](const StepResult &result) { QVERIFY2(result.exitCode == 0, qPrintable(result.output)); };
        const QStringList version1{"toolkit.common 1.0.0", "toolkit.completion 1.0.0", "toolkit.count 1.0.0",
                                   "toolkit.greet 1.0.0"};
        const QStringList version2{"toolkit.common 2.0.0", "toolkit.completion 1.0.0", "toolkit.counter 2.0.0",
                                   "toolkit.greet 1.0.0"};
        const auto installed = [ok](const QStringList &components) {
            return [ok, components](const StepResult &result) {
                ok(result);
                QCOMPARE(result.components, components);
            };
        };
        const auto tools = [ok](const QString &version, const QString &more) {
            return [ok, version, more](const StepResult &result) {
                ok(result);
                QCOMPARE(result.output, QStringLiteral("tk-greet %1: Hello, Ann.\ntk-count %1: 2 lines\n").arg(version)
                                            + more);
            };
        };
        // The update names the rename and leaves the version 2 components.
        const auto renamed = [ok, version2](const StepResult &result) {
            ok(result);
            QVERIFY2(result.output.contains(QLatin1String("toolkit.count is replaced by toolkit.counter: it is removed.")),
                     qPrintable(result.output));
            QCOMPARE(result.components, version2);
        };
        const QString completion = QStringLiteral("complete -W '--name' tk-greet\n");
        const QByteArray once = usersBashrc + appended(home);
        const QString tool = QStringLiteral("vantle.maintenancetool 2.0.0");
        const QStringList withTool = QStringList(version2) << tool;
        // The update installs the tool: the installed tool is the new
        // executable, which starts, and the tool that restarted itself after
        // its update had ended (its lock let go) when the block did.
        const auto newToolIn = [ok, newTool, withTool](const StepResult &result) {
            ok(result);
            QCOMPARE(result.components, withTool);
            QCOMPARE(result.tool, newTool);
            QCOMPARE(result.lockHeld, QString());
            QVERIFY2(result.output.contains(QLatin1String("VTL Version: \"")), qPrintable(result.output));
        };

        if (name == QLatin1String("per user")) {
            return {
                {QStringLiteral("make"), Who::Packager, ok},
                {QStringLiteral("install-user"), Who::User,
                 [=](const StepResult &result) {
                     installed(version1)(result);
                     QCOMPARE(result.bashrc, once);
                 }},
                {QStringLiteral("use-user"), Who::User, tools(QStringLiteral("1.0.0"), completion)},
                {QStringLiteral("check-user"), Who::User,
                 [=](const StepResult &result) {
                     ok(result);
                     QCOMPARE(result.output, QStringLiteral("No updates.\n"));
                 }},
                {QStringLiteral("make-2"), Who::Packager, ok},
                {QStringLiteral("check-user"), Who::User,
                 [=](const StepResult &result) {
                     ok(result);
                     QVERIFY2(result.output.startsWith(QLatin1String("Updates:\n<updates>\n")), qPrintable(result.output));
                     QCOMPARE(listedUpdates(result.output), (QStringList{"Toolkit library 2.0.0", "tk-count 2.0.0"}));
                 }},
                {QStringLiteral("update-user"), Who::User,
                 [=](const StepResult &result) {
                     renamed(result);
                     // The check listed what the update then installed.
                     QCOMPARE(listedUpdates(result.output),
                              (QStringList{"Toolkit library 2.0.0", "tk-count 2.0.0"}));
                     QCOMPARE(result.bashrc, once);
                 }},
                {QStringLiteral("use-user"), Who::User, tools(QStringLiteral("2.0.0"), completion)},
                {QStringLiteral("make-tool"), Who::Packager, ok},
                {QStringLiteral("update-tool-user"), Who::User,
                 [=](const StepResult &result) {
                     newToolIn(result);
                     QCOMPARE(listedUpdates(result.output), QStringList{"Maintenance tool 2.0.0"});
                     QCOMPARE(result.bashrc, once);
                 }},
                {QStringLiteral("use-user"), Who::User, tools(QStringLiteral("2.0.0"), completion)},
                // The library the tools shared stays when they go, until it
                // is removed by name in the tree that shows it.
                {QStringLiteral("remove-tools-user"), Who::User,
                 [=](const StepResult &result) {
                     installed({"toolkit.common 2.0.0", "toolkit.completion 1.0.0", tool})(result);
                     QCOMPARE(result.bashrc, once);
                 }},
                {QStringLiteral("remove-library-user"), Who::User,
                 [=](const StepResult &result) {
                     installed({"toolkit.completion 1.0.0", tool})(result);
                     QCOMPARE(result.bashrc, once);
                 }},
                {QStringLiteral("uninstall-user"), Who::User,
                 [=](const StepResult &result) {
                     ok(result);
                     QCOMPARE(result.bashrc, usersBashrc);
                     QCOMPARE(result.components, QStringList{"<no record>"});
                 }},
            };
        }
        if (name == QLatin1String("system-wide with sudo")) {
            const auto systemIs = [](const StepResult &result, const QStringList &opt, const QStringList &bin) {
                QCOMPARE(result.system.value(QStringLiteral("/opt")), opt);
                QCOMPARE(result.system.value(QStringLiteral("/usr/local/bin")), bin);
                QCOMPARE(result.notRoots, QString());
                // Root's own home, and the user's ~/.bashrc, stay as they were.
                QCOMPARE(result.system.value(QStringLiteral("/root")), QStringList());
                QCOMPARE(result.bashrc, usersBashrc);
            };
            const QStringList links{"tk-count", "tk-greet"};
            const QStringList both{"Toolkit.app", "toolkit"};
            return {
                {QStringLiteral("make"), Who::Packager, ok},
                {QStringLiteral("install-system"), Who::Administrator,
                 [=](const StepResult &result) {
                     installed(version1)(result);
                     systemIs(result, both, links);
                 }},
                {QStringLiteral("use-system"), Who::User, tools(QStringLiteral("1.0.0"), QString())},
                {QStringLiteral("make-2"), Who::Packager, ok},
                // Another user's tool reads root's installation, changes
                // nothing of it, and lists what root's update then installs.
                {QStringLiteral("check-system"), Who::User,
                 [=](const StepResult &result) {
                     ok(result);
                     QCOMPARE(listedUpdates(result.output),
                              (QStringList{"Toolkit library 2.0.0", "tk-count 2.0.0"}));
                     QVERIFY2(!result.output.contains(QLatin1String("corrupted")), qPrintable(result.output));
                     installed(version1)(result);
                     systemIs(result, both, links);
                 }},
                {QStringLiteral("update-system"), Who::Administrator,
                 [=](const StepResult &result) {
                     renamed(result);
                     systemIs(result, both, links);
                 }},
                {QStringLiteral("use-system"), Who::User, tools(QStringLiteral("2.0.0"), QString())},
                {QStringLiteral("make-tool"), Who::Packager, ok},
                {QStringLiteral("update-tool-system"), Who::Administrator,
                 [=](const StepResult &result) {
                     newToolIn(result);
                     systemIs(result, both, links);
                 }},
                {QStringLiteral("use-system"), Who::User, tools(QStringLiteral("2.0.0"), QString())},
                {QStringLiteral("uninstall-system"), Who::Administrator,
                 [=](const StepResult &result) {
                     ok(result);
                     systemIs(result, {}, {});
                 }},
            };
        }
        return {};
    }

    static QStringList roadNames() { return {QStringLiteral("per user"), QStringLiteral("system-wide with sudo")}; }

private slots:
    // Every toolkit block the guide prints is a step of a road below, and
    // every step is printed.
    void everyPrintedBlockIsRun()
    {
        const QMap<QString, QByteArray> printed = printedRoads();
        QSet<QString> used;
        for (const QString &name : roadNames()) {
            for (const Step &step : road(name, QString(), QByteArray())) {
                QVERIFY2(printed.contains(step.block), qPrintable(step.block));
                used.insert(step.block);
            }
        }
        QStringList unused;
        for (const QString &block : printed.keys()) {
            if (!used.contains(block)) {
                unused.append(block);
            }
        }
        QVERIFY2(unused.isEmpty(), qPrintable(unused.join(QLatin1Char(' '))));
    }

    void roadsRunAsPrinted_data()
    {
        QTest::addColumn<QString>("road");
        for (const QString &name : roadNames()) {
            QTest::newRow(qPrintable(name)) << name;
        }
    }

    void roadsRunAsPrinted()
    {
        QFETCH(QString, road);
        if (!TestSupport::canElevateAsUser() || !TestSupport::ensureTestUser(&m_uid, &m_gid)) {
            QSKIP("Needs root, sudo and setpriv, and a new unprivileged user.");
        }
        const Result probe = SampleSupport::run(QStringLiteral("unshare"), {QStringLiteral("--mount"), QStringLiteral("true")});
        if (probe.exitCode != 0) {
            QSKIP(qPrintable(QStringLiteral("No mount namespace here (it needs root): ") + probe.output));
        }
        QTemporaryDir work;
        QVERIFY(work.isValid());
        const QString home = TestSupport::makeUserFolder(work.path(), m_uid, m_gid);
        QVERIFY(!home.isEmpty());
        const QString runtime = work.filePath(QStringLiteral("runtime"));
        const QString top = work.filePath(QStringLiteral("top"));
        const QString steps = work.filePath(QStringLiteral("steps"));
        QVERIFY(QDir().mkpath(runtime) && QDir().mkpath(top) && QDir().mkpath(steps));
        QVERIFY(::chown(QFile::encodeName(runtime).constData(), m_uid, m_gid) == 0);
        QVERIFY(::chmod(QFile::encodeName(runtime).constData(), 0700) == 0);
        QVERIFY(::chmod(QFile::encodeName(top).constData(), 0755) == 0);
        // The top of the source tree as the packager sees it, out/ aside:
        // the build's maker, and its vantle until it is built again.
        const QString buildRoot = QStringLiteral(VANTLE_BUILD_ROOT);
        QVERIFY(QFile::link(sourceRoot + QStringLiteral("/docs"), top + QStringLiteral("/docs")));
        QVERIFY(QDir().mkpath(top + QStringLiteral("/build/src")));
        QVERIFY(QFile::link(buildRoot + QStringLiteral("/sample"), top + QStringLiteral("/build/sample")));
        QVERIFY(QFile::link(buildRoot + QStringLiteral("/src/vantle"), top + QStringLiteral("/build/src/vantle")));
        const QString fixedVantle = work.filePath(QStringLiteral("vantle-fixed"));
        QVERIFY(QFile::copy(buildRoot + QStringLiteral("/src/vantle"), fixedVantle));
        {
            QFile fixed(fixedVantle);
            QVERIFY(fixed.open(QIODevice::Append));
            QVERIFY(fixed.write("\nvantle-fixed-for-the-toolkit\n") > 0);
            fixed.close();
            QVERIFY(fixed.setPermissions(QFile::permissions(buildRoot + QStringLiteral("/src/vantle"))));
        }
        const QByteArray newTool = digestOf(fixedVantle);
        QVERIFY(!newTool.isEmpty());
        const QString bashrc = home + QStringLiteral("/.bashrc");
        QVERIFY(writeFile(bashrc, usersBashrc));
        QVERIFY(::chown(QFile::encodeName(bashrc).constData(), m_uid, m_gid) == 0);

        const QMap<QString, QByteArray> printed = printedRoads();
        const QVector<Step> stepList = this->road(road, home, newTool);
        QVERIFY(!stepList.isEmpty());
        const QString user = TestSupport::testUserName();
        const QString asUser = QStringLiteral("setpriv --reuid=%1 --regid=%2 --clear-groups env -i HOME='%3' USER=%4 "
                                              "LOGNAME=%4 PATH=/usr/local/bin:/usr/bin:/bin XDG_RUNTIME_DIR='%5' ")
                                   .arg(m_uid)
                                   .arg(m_gid)
                                   .arg(home, user, runtime);
        const QString asRoot =
            QStringLiteral("env -i HOME=/root USER=root LOGNAME=root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin ");
        // One shell for the whole road, in a mount namespace of its own: each
        // block runs as its reader would, and what it left is noted beside it.
        QString driver = QStringLiteral("set -u\n");
        for (const QString &folder : systemFolders) {
            driver += QStringLiteral("mount -t tmpfs -o mode=0755 road '%1' || exit 97\n").arg(folder);
        }
        for (int i = 0; i < stepList.size(); ++i) {
            const Step &step = stepList.at(i);
            const QString file = QStringLiteral("%1/%2.sh").arg(steps).arg(i);
            QVERIFY(writeFile(file, printed.value(step.block)));
            QVERIFY(::chmod(QFile::encodeName(file).constData(), 0644) == 0);
            const QString cwd = step.who == Who::Packager ? top : top + QStringLiteral("/out");
            const QString as = step.who == Who::User ? asUser : asRoot;
            const QString note = QStringLiteral("%1/%2").arg(steps).arg(i);
            if (step.block == QLatin1String("make-tool")) {
                driver += QStringLiteral("ln -sfn '%1' '%2/build/src/vantle'\n").arg(fixedVantle, top);
            }
            driver += QStringLiteral("(cd '%1' && %2 bash '%3') >'%4.out' 2>&1 </dev/null; echo $? >'%4.rc'\n")
                          .arg(cwd, as, file, note);
            driver += QStringLiteral("cat '%1' >'%2.bashrc' 2>/dev/null\n").arg(bashrc, note);
            driver += QStringLiteral("mkdir '%1'; cp '%2/Toolkit/components.xml' '%1/' 2>/dev/null; "
                                     "cp /opt/toolkit/components.xml '%1/' 2>/dev/null\n")
                          .arg(note, home);
            driver += QStringLiteral("find /opt ! -user root >'%1.foreign'\n").arg(note);
            driver += QStringLiteral("cat '%1/Toolkit/%2' /opt/toolkit/%2 2>/dev/null | sha256sum | cut -d' ' -f1 >'%3.tool'\n")
                          .arg(home, QStringLiteral("ToolkitMaintenanceTool.app/Contents/MacOS/ToolkitMaintenanceTool"), note);
            driver += QStringLiteral("for lock in '%1/Toolkit/%2' /opt/toolkit/%2; do "
                                     "if [ -f \"$lock\" ] && ! flock -n \"$lock\" true; then echo \"$lock\"; fi; "
                                     "done >'%3.held'\n")
                          .arg(home, QStringLiteral("ToolkitMaintenanceTool.dat.lock"), note);
            for (const QString &folder : systemFolders) {
                driver += QStringLiteral("ls -A '%1' >'%2%3.ls'\n").arg(folder, note, QString(folder).replace(QLatin1Char('/'), QLatin1Char('_')));
            }
        }
        const QString driverFile = work.filePath(QStringLiteral("road.sh"));
        QVERIFY(writeFile(driverFile, driver.toUtf8()));
        const QStringList homeBefore = entriesBelow(home);

        const Result ran = SampleSupport::run(
            QStringLiteral("unshare"),
            {QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"), QStringLiteral("--pid"),
             QStringLiteral("--fork"), QStringLiteral("--kill-child"), QStringLiteral("--mount-proc"), QStringLiteral("bash"),
             driverFile},
            stepList.size() * scriptedRunWait);
        QVERIFY2(ran.exitCode == 0, qPrintable(ran.output));

        for (int i = 0; i < stepList.size(); ++i) {
            const Step &step = stepList.at(i);
            const QString note = QStringLiteral("%1/%2").arg(steps).arg(i);
            StepResult result;
            bool number = false;
            result.exitCode = readFile(note + QStringLiteral(".rc")).trimmed().toInt(&number);
            QVERIFY(number);
            result.output = QString::fromLocal8Bit(readFile(note + QStringLiteral(".out")));
            result.bashrc = readFile(note + QStringLiteral(".bashrc"));
            result.components = recorded(note);
            result.notRoots = QString::fromLocal8Bit(readFile(note + QStringLiteral(".foreign")));
            result.tool = readFile(note + QStringLiteral(".tool")).trimmed();
            result.lockHeld = QString::fromLocal8Bit(readFile(note + QStringLiteral(".held")));
            for (const QString &folder : systemFolders) {
                const QString listing = QString::fromLocal8Bit(readFile(
                    note + QString(folder).replace(QLatin1Char('/'), QLatin1Char('_')) + QStringLiteral(".ls")));
                QStringList entries = listing.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
                entries.sort();
                result.system.insert(folder, entries);
            }
            step.check(result);
            if (QTest::currentTestFailed()) {
                qWarning().noquote() << QStringLiteral("At step %1, block toolkit:%2 run by the %3:\n%4")
                                            .arg(i)
                                            .arg(step.block, whoName(step.who), result.output);
                return;
            }
        }
        // The home is as it was before the road: the user's ~/.bashrc alone.
        QCOMPARE(entriesBelow(home), homeBefore);
        QCOMPARE(readFile(bashrc), usersBashrc);
    }
};

QTEST_GUILESS_MAIN(tst_Toolkit)

#include "tst_toolkit.moc"
