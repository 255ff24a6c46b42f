#pragma once

// Random small products of a few components, each in two versions, through
// a road of runs: an installation of some components, then additions,
// removals, updates and the user's edits in any order, then the
// uninstallation. What must hold whatever the steps were: every byte of the
// user's is in place or under a name the output gave, every line the user
// wrote is somewhere, no entry of the product is left once it is all
// removed, and every path a line names exists.
//
// A road is a plan (the steps of every component's versions and the list of
// actions, each with a seed of its own for the choices made while it runs),
// so that a failing plan can be made smaller step by step while it still
// fails: the smallest one is what a developer reads.
//
// The runs here are the operations' own: a run performs its steps and rolls
// back what it did when one fails (or when the plan says it fails after a
// step); a removal undoes a component's stored steps in a process that
// knows nothing of the run; an update is the removal of the old version
// followed by the run of the new one. A road whose runs are another's (the
// real executable's, see tests/app/randomroadexe.h) overrides the runs and
// keeps the world, the user's edits and the checks.

#include "initoperations.h"
#include "operationcase.h"
#include "runsteps.h"

#include "core/packagemanagercore.h"
#include "foundation/entryidentity.h"
#include "operations/updateoperation.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include <unistd.h>

namespace RandomRoads {

struct Step
{
    QString name;
    QStringList arguments; // "%D" stands for the road's folder
};

enum class Act { Install, Add, Remove, Update, Edits, Uninstall };

struct Action
{
    Act act = Act::Edits;
    QList<int> components;
    quint32 seed = 0; // the choices made while the action runs
};

struct Plan
{
    quint32 seed = 0;
    // The plans a seed drew before the desktop's steps, the extraction,
    // the licences, the user's entries under kept names and the
    // uninstallation amid the road came (1), with them (2), or with the
    // removed folders, the shortcuts, the user's empty folders, their files
    // in folders that held none and their drafts beside linked files too
    // (3): a seed CI keeps because it once failed stays the road it was.
    int generation = 3;
    QList<QList<QList<Step>>> components; // [component][version] -> steps
    QList<Action> actions;                // the uninstallation follows them
};

namespace Detail {

inline QtMessageHandler &handlerBefore()
{
    static QtMessageHandler handler = nullptr;
    return handler;
}

inline QStringList *&caughtLines()
{
    static QStringList *lines = nullptr;
    return lines;
}

inline void catchLine(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtDebugMsg) {
        return;
    }
    if (caughtLines()) {
        caughtLines()->append(message);
        return;
    }
    handlerBefore()(type, context, message);
}

// What the runs and the undos say, the lines a user reads.
struct Catcher
{
    explicit Catcher(QStringList *lines)
    {
        caughtLines() = lines;
        handlerBefore() = qInstallMessageHandler(catchLine);
    }
    ~Catcher()
    {
        qInstallMessageHandler(handlerBefore());
        caughtLines() = nullptr;
    }
    Catcher(const Catcher &) = delete;
    Catcher &operator=(const Catcher &) = delete;
};

inline QString pick(QRandomGenerator &random, const QStringList &choices)
{
    return choices.at(int(random.bounded(choices.size())));
}

// A version's steps, drawn from the operations with an undo, aimed at the
// component's own folder of the target and at the user's entries. Both
// versions of a component write the same names, as a new version does.
inline QList<Step> makeSteps(QRandomGenerator &random, int component, int generation)
{
    const QString own = QStringLiteral("%D/target/k%1").arg(component);
    const QString c = QString::number(component);
    QList<Step> steps{{"Mkdir", {own}}};
    const int count = 1 + int(random.bounded(5));
    QStringList made; // files this version made in the target
    QStringList folders; // folders its Mkdir steps made
    bool extracted = false;
    bool licensed = false;
    for (int i = 0; i < count; ++i) {
        const QString n = QString::number(i);
        switch (random.bounded(generation == 1 ? 11 : generation == 2 ? 17 : 19)) {
        case 0:
            steps.append({"Copy", {"%D/src/f" + QString::number(random.bounded(3)), own + "/c" + n}});
            made.append(own + "/c" + n);
            break;
        case 1:
            steps.append({"Copy", {"%D/src/f1", pick(random, {"%D/home/u" + c, "%D/home/new" + c + n})}});
            break;
        case 2:
            if (!made.isEmpty()) {
                const QString from = made.takeAt(int(random.bounded(made.size())));
                const QString to = pick(random, {own + "/m" + n, "%D/home/u" + c, "%D/home/moved" + c + n});
                steps.append({random.bounded(2) ? QStringLiteral("Move") : QStringLiteral("SimpleMoveFile"), {from, to}});
                if (to.startsWith(own)) {
                    made.append(to);
                }
            }
            break;
        case 3:
            steps.append({"Delete", {"%D/home/u" + c}});
            break;
        case 4:
            steps.append({"Mkdir", {pick(random, {own + "/d" + n + "/inner", "%D/home/made" + c + n})}});
            folders.append(steps.last().arguments.first());
            break;
        case 5:
            steps.append({"Mkdir", {own + "/t" + n}});
            steps.append({"CopyDirectory", {"%D/src/tree/", own + "/t" + n + "/"}});
            break;
        case 6:
            steps.append({"AppendFile", {pick(random, {"%D/home/rc", "%D/home/profile", "%D/home/vrc"}),
                                         "line " + c + n + "\n"}});
            break;
        case 7:
            steps.append({"PrependFile", {pick(random, {"%D/home/rc", "%D/home/profile", "%D/home/vrc"}),
                                          "first " + c + n + "\n"}});
            break;
        case 8:
            // Components do not fight over one key, except a list they each
            // add to: the user's own key is the first component's to change.
            if (random.bounded(3) == 0) {
                steps.append({"Settings", {"path=%D/home/s.ini", "method=add_array_value", "key=plugins",
                                           "value=v" + c + n}});
            } else {
                steps.append({"Settings", {"path=%D/home/s.ini",
                                           "method=" + pick(random, {"set", "remove", "add_array_value"}),
                                           "key=" + (component == 0 ? pick(random, {"mine", "k" + c + n}) : "k" + c + n),
                                           "value=v" + c + n}});
            }
            break;
        case 9:
            if (!made.isEmpty()) {
                // The second generation's also in a folder of the home a
                // new account lacks, and where the user's link stands.
                const QString link = generation == 1 || random.bounded(2)
                    ? own + "/l" + n
                    : pick(random, {"%D/home/bin/k" + c + n, "%D/home/bin/k" + c + n, "%D/home/ln"});
                steps.append({"CreateLink", {link, made.at(int(random.bounded(made.size())))}});
            }
            break;
        case 10:
            if (!made.isEmpty()) {
                steps.append({"Replace", {made.at(int(random.bounded(made.size()))), "o", "0"}});
            }
            break;
        // The second generation's: the user's link where a file goes or
        // goes away, the desktop's entries and icons (in the home's
        // share/, where the user has their own under the same names and
        // under the names that keep one), the user's settings of the
        // system's kind (one with a lock in the way), an extraction
        // (onto the user's file in k2), a licence, a line replaced.
        case 11:
            if (random.bounded(2)) {
                steps.append({"Delete", {pick(random, {"%D/home/ln", "%D/home/u" + c})}});
            } else {
                steps.append({"Copy", {"%D/src/f2", pick(random, {"%D/home/ln", "%D/home/made0" + n})}});
            }
            break;
        case 12:
            steps.append({"CreateDesktopEntry", {pick(random, {"k" + c + ".desktop", "road.desktop"}),
                                                 "Name=K" + c + n + "\nExec=true"}});
            break;
        case 13:
            steps.append({"Mkdir", {own + "/i" + n}});
            steps.append({"CopyDirectory", {"%D/src/icons/", own + "/i" + n + "/"}});
            steps.append({"InstallIcons", {own + "/i" + n}});
            break;
        case 14:
            steps.append({"GlobalConfig", {pick(random, {"%D/home/g.conf", "%D/home/g.conf", "%D/home/g.conf",
                                                         "%D/home/locked.conf"}),
                                           "road/" + (component == 0 ? pick(random, {"mine", "k" + c + n}) : "k" + c + n),
                                           "v" + c + n}});
            break;
        case 15:
            // One a version: the runs here have no installer that knows
            // the files an earlier extraction of the same run wrote.
            if (!extracted) {
                extracted = true;
                steps.append({"Extract", {"%D/src/a.7z", own}});
                made.append(own + "/e.txt");
            }
            break;
        // The third generation's: a folder removed (the user's empty one
        // in the home, or one an earlier step made), a shortcut's folders
        // made in the home's menu where the user has their own.
        case 17:
            steps.append({"Rmdir", {pick(random, folders + QStringList{"%D/home/empty" + c})}});
            break;
        case 18:
            steps.append({"CreateShortcut", {own + "/program", pick(random, {"%D/home/menu/k" + c + "/k" + c + n,
                                                                             "%D/home/menu/k" + c + n + "/sub/k"
                                                                                 + c + n})}});
            break;
        default:
            // One licence step a component, as the installer makes it.
            if (random.bounded(2)) {
                if (!licensed) {
                    licensed = true;
                    steps.append(Step{QStringLiteral("License"), QStringList()});
                }
            } else if (!made.isEmpty()) {
                steps.append({"LineReplace", {made.at(int(random.bounded(made.size()))), "one", "ONE"}});
            }
            break;
        }
    }
    return steps;
}

// The text of component c's licence.
inline QString licence(int component)
{
    return QStringLiteral("licence of k%1\n").arg(component);
}

// The archive an "Extract" step extracts into its component's folder (e.txt
// and x/f.txt), made once for the process; empty when 7z cannot make it.
inline QByteArray archive()
{
    static const QByteArray made = [] {
        QTemporaryDir dir;
        if (!dir.isValid() || !OperationCase::lay(dir.path(), {"in/e.txt=extracted e\n", "in/x/f.txt=extracted f\n"})) {
            return QByteArray();
        }
        QProcess sevenZip;
        sevenZip.setWorkingDirectory(dir.filePath(QStringLiteral("in")));
        sevenZip.start(QStringLiteral("7z"), {"a", "-bd", "../a.7z", "e.txt", "x"});
        if (!sevenZip.waitForFinished(60000) || sevenZip.exitStatus() != QProcess::NormalExit || sevenZip.exitCode() != 0) {
            std::fprintf(stderr, "7z cannot make the roads' archive: %s\n", sevenZip.readAll().constData());
            return QByteArray();
        }
        return OperationCase::readFile(dir.filePath(QStringLiteral("a.7z")));
    }();
    return made;
}

} // namespace Detail

// The most components a plan has.
constexpr int maxComponents = 3;

// The plan a seed draws: one to three components, an installation of some
// of them, up to five more actions.
inline Plan generate(quint32 seed, int generation = Plan().generation)
{
    QRandomGenerator random(seed);
    Plan plan;
    plan.seed = seed;
    plan.generation = generation;
    const int components = 1 + int(random.bounded(quint32(maxComponents)));
    for (int c = 0; c < components; ++c) {
        plan.components.append({Detail::makeSteps(random, c, generation), Detail::makeSteps(random, c, generation)});
    }
    QList<int> installed;
    for (int c = 0; c < components; ++c) {
        if (c == 0 || random.bounded(2)) {
            installed.append(c);
        }
    }
    plan.actions.append({Act::Install, installed, random.generate()});
    const int more = int(random.bounded(6));
    for (int i = 0; i < more; ++i) {
        // The whole product taken away amid the road, and installed anew
        // by the additions after it.
        if (generation > 1 && random.bounded(8) == 0) {
            plan.actions.append({Act::Uninstall, {}, random.generate()});
            installed.clear();
            continue;
        }
        const int c = int(random.bounded(components));
        const Act act = random.bounded(4) == 0 ? Act::Edits
                                               : installed.contains(c) ? (random.bounded(2) ? Act::Update : Act::Remove)
                                                                       : Act::Add;
        plan.actions.append({act, {c}, random.generate()});
        // The plan's own guess at what stands; a run that fails changes
        // it, which the road follows as it goes.
        if (act == Act::Add) {
            installed.append(c);
        } else if (act == Act::Remove) {
            installed.removeAll(c);
        }
    }
    return plan;
}

// The seeds a set of roads runs: those of VANTLE_ROAD_SEEDS ("first:count")
// where it is set, otherwise 1 to defaultCount.
struct Seeds
{
    QList<quint32> seeds;
    // Whether they are the ones VANTLE_ROAD_SEEDS named.
    bool named = false;
    // Why the value cannot be run; then there are no seeds.
    QString error;
};

// A value that is not two whole numbers, that names no seed, or that runs
// past the last seed is refused with its reason: a range mistyped by hand
// must fail where it is read, never pass by running fewer roads or none.
inline Seeds seedsToRun(quint32 defaultCount)
{
    Seeds result;
    const QString value = qEnvironmentVariable("VANTLE_ROAD_SEEDS");
    quint32 first = 1;
    quint32 count = defaultCount;
    if (!value.isEmpty()) {
        const QStringList range = value.split(QLatin1Char(':'));
        bool firstOk = false;
        bool countOk = false;
        if (range.size() == 2) {
            first = range.at(0).trimmed().toUInt(&firstOk, 10);
            count = range.at(1).trimmed().toUInt(&countOk, 10);
        }
        if (!firstOk || !countOk) {
            result.error = QStringLiteral("VANTLE_ROAD_SEEDS is \"%1\": it takes \"first:count\", two whole numbers "
                                          "(\"1:300\").").arg(value);
            return result;
        }
        if (count == 0) {
            result.error = QStringLiteral("VANTLE_ROAD_SEEDS is \"%1\": a count of 0 runs no road.").arg(value);
            return result;
        }
        if (count - 1 > std::numeric_limits<quint32>::max() - first) {
            result.error = QStringLiteral("VANTLE_ROAD_SEEDS is \"%1\": the range runs past the last seed, %2.")
                               .arg(value)
                               .arg(std::numeric_limits<quint32>::max());
            return result;
        }
        result.named = true;
    }
    result.seeds.reserve(int(count));
    for (quint32 i = 0; i < count; ++i) {
        result.seeds.append(first + i);
    }
    return result;
}

// The generation of plans a set of roads draws (see Plan::generation):
// that of VANTLE_ROAD_GENERATION where it is set, otherwise the newest.
struct Generation
{
    int number = 0;
    // Why the value cannot be run; then number is 0.
    QString error;
};

// A value that is not the number of a generation is refused with its
// reason, as seedsToRun() refuses a range: a generation mistyped by hand
// must fail where it is read, never draw plans of no generation.
inline Generation generationToRun()
{
    Generation result;
    const int newest = Plan().generation;
    const QString value = qEnvironmentVariable("VANTLE_ROAD_GENERATION");
    if (value.isEmpty()) {
        result.number = newest;
        return result;
    }
    bool ok = false;
    const int number = value.trimmed().toInt(&ok, 10);
    if (!ok || number < 1 || number > newest) {
        result.error = QStringLiteral("VANTLE_ROAD_GENERATION is \"%1\": it takes the number of a generation of "
                                      "plans, 1 to %2.")
                           .arg(value)
                           .arg(newest);
        return result;
    }
    result.number = number;
    return result;
}

// For a program's main: the seeds (defaultCount of them unless
// VANTLE_ROAD_SEEDS names others) and the generation of the roads to run.
// False, with the reason printed, when either value is refused.
inline bool roadsToRun(quint32 defaultCount, Seeds *range, Generation *generation)
{
    *range = seedsToRun(defaultCount);
    if (!range->error.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(range->error));
        return false;
    }
    *generation = generationToRun();
    if (!generation->error.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(generation->error));
        return false;
    }
    return true;
}

// One plan's world and road.
class Road
{
public:
    explicit Road(Plan plan) : m_plan(std::move(plan)) {}
    virtual ~Road() = default;
    Road(const Road &) = delete;
    Road &operator=(const Road &) = delete;

    // Runs the road and returns what does not hold (empty when all does).
    QStringList run()
    {
        if (!prepare()) {
            return {QStringLiteral("cannot lay the world in %1").arg(m_temp.path())};
        }
        {
            const Detail::Catcher catcher(&m_lines);
            for (const Action &action : m_plan.actions) {
                // Each action is a process of its own, as each run of the tool is.
                Vantle::forgetRewrites();
                QRandomGenerator random(action.seed);
                switch (action.act) {
                case Act::Install:
                    for (int c : action.components) {
                        m_log.append(QStringLiteral("install k%1").arg(c));
                    }
                    perform(action.components, random);
                    break;
                case Act::Add:
                    if (!m_version.contains(action.components.value(0))) {
                        m_log.append(QStringLiteral("add k%1").arg(action.components.value(0)));
                        perform(action.components, random);
                    }
                    break;
                case Act::Remove:
                    if (m_version.contains(action.components.value(0))) {
                        m_log.append(QStringLiteral("remove k%1").arg(action.components.value(0)));
                        remove(action.components.value(0));
                    }
                    break;
                case Act::Update:
                    if (m_version.value(action.components.value(0), 1) == 0) {
                        const int c = action.components.value(0);
                        m_log.append(QStringLiteral("update k%1").arg(c));
                        update(c, random);
                    }
                    break;
                case Act::Edits:
                    break;
                case Act::Uninstall:
                    if (!m_version.isEmpty()) {
                        m_log.append(QStringLiteral("uninstall"));
                        uninstall();
                    }
                    break;
                }
                checkNamedPaths();
                userEdits(random);
            }
            m_log.append(QStringLiteral("uninstall"));
            Vantle::forgetRewrites();
            uninstall();
            checkNamedPaths();
        }
        return check();
    }

    QString describe() const
    {
        QStringList lines{QStringLiteral("seed %1").arg(m_plan.seed)};
        for (int c = 0; c < m_plan.components.size(); ++c) {
            for (int v = 0; v < m_plan.components.at(c).size(); ++v) {
                lines.append(QStringLiteral("  k%1 version %2:").arg(c).arg(v + 1));
                for (const Step &step : m_plan.components.at(c).at(v)) {
                    lines.append(QStringLiteral("    %1 %2").arg(step.name, step.arguments.join(QLatin1String(" | "))));
                }
            }
        }
        for (const QString &line : m_log) {
            lines.append(QStringLiteral("  - ") + line);
        }
        for (const QString &line : m_lines) {
            lines.append(QStringLiteral("  > ") + line);
        }
        return lines.join(QLatin1Char('\n')).replace(m_dir, QLatin1String("%D"));
    }

protected:
    // Lays the world in a new folder; false when that fails.
    virtual bool prepare()
    {
        if (!m_temp.isValid()) {
            return false;
        }
        m_dir = m_temp.path();
        // The user's entries in the way: their files where steps copy,
        // move and delete, a file of theirs where a product's archive puts
        // one (k1/readme.txt), drafts under the names a rewrite passes
        // through (X.new, the record's too), a link and a hard link.
        const QStringList world{
            "src/f0=zero\n",       "src/f1=one one\n",     "src/f2=two\n",          "src/tree/",
            "src/tree/a=tree a\n", "src/tree/sub/b=b\n",   "target/",               "home/",
            "target/k1/readme.txt=the user's readme in the target\n",
            "target/k0/c0.new=the user's draft in the target\n",
            "target/components.xml.new=the user's draft of the record's name\n",
            "home/s.ini.new=the user's draft of the settings\n",
            "home/u0=the user's first file\n",             "home/u1=the user's second file\n",
            "home/rc=export USER=1\n",                     "home/s.ini=[General]\nmine=1\n",
            "home/rc.new=the user's draft\n",              "home/dotfiles/",
            "home/dotfiles/profile=the user's profile\n",  "home/profile->%D/home/dotfiles/profile",
            "home/dotfiles/vrc=the user's vrc\n"};
        // The second generation's: the user's links where a file goes or
        // goes away and where a folder is made, a file of theirs where an
        // extraction puts one, their desktop entries and icons under the
        // product's names and under the names that keep one, their files
        // under those names beside the files steps replace or edit, a lock
        // beside settings.
        const QStringList more{
            "home/ln->%D/home/dotfiles/linked",             "home/dotfiles/linked=the user's linked file\n",
            "home/made00->%D/home/dotfiles",                "home/made10/mine=the user's own folder\n",
            "target/k2/e.txt=the user's e.txt\n",          "home/u0.before-installation=the user's kept u0\n",
            "home/rc.before-edit=the user's kept rc\n",     "target/k0/c0.user-changed=the user's changed c0\n",
            "home/share/applications/road.desktop=[Desktop Entry]\nName=the user's\n",
            "home/share/applications/road.desktop.before-edit=the user's kept entry\n",
            "home/share/icons/hicolor/16x16/apps/mine.png=the user's icon\n",
            "home/share/icons/hicolor/16x16/apps/road.png.before-edit=the user's kept icon\n",
            "home/g.conf=[road]\nmine=1\n",              "home/locked.conf=[road]\nmine=2\n",
            "home/locked.conf.lock=the user's lock\n",    "src/icons/hicolor/16x16/apps/road.png=road\n",
            "src/icons/hicolor/16x16/apps/mine.png=not the user's\n"};
        // The third generation's: the user's empty folders where a folder
        // is removed, their menu where a shortcut's folders are made, their
        // drafts beside the files edited through a link and a hard link,
        // their files in the target where a copy goes, and their links to
        // folders of theirs where a step makes a folder in the target.
        const QStringList third{
            "home/empty0/", "home/empty1/", "home/empty2/",
            "home/menu/mine=the user's menu entry\n",       "home/menu/k1/mine=the user's k1 entry\n",
            "home/dotfiles/profile.new=the user's draft of the profile\n",
            "home/vrc.new=the user's draft of the vrc\n",
            "target/k1/c0=the user's c0 in the target\n",  "target/k2/c1=the user's c1 in the target\n",
            "target/k0/t1->%D/home/dotfiles",               "target/k1/d2->%D/home/menu",
            "home/dotfiles/c2=the user's c2, also in the target\n"};
        QStringList laid = world;
        if (m_plan.generation > 1) {
            laid += more;
        }
        if (m_plan.generation > 2) {
            laid += third;
        }
        if (!OperationCase::lay(m_dir, OperationCase::expand(laid, m_dir))) {
            return false;
        }
        if (m_plan.generation > 1) {
            // The desktop's folders are those of the road's home (never the
            // machine's, though the runs are root's).
            qputenv("XDG_DATA_DIRS", QFile::encodeName(path("home/share")));
            const QByteArray archive = Detail::archive();
            if (archive.isEmpty() || !OperationCase::writeFile(path("src/a.7z"), archive)) {
                return false;
            }
        }
        // ~/vrc is a second name (a hard link) of the user's file in their
        // dotfiles; in the third generation, so is target/k0/c2 of another
        // one, where a copy goes.
        if (::link(QFile::encodeName(path("home/dotfiles/vrc")).constData(),
                   QFile::encodeName(path("home/vrc")).constData()) != 0) {
            return false;
        }
        if (m_plan.generation > 2
            && ::link(QFile::encodeName(path("home/dotfiles/c2")).constData(),
                      QFile::encodeName(path("target/k0/c2")).constData()) != 0) {
            return false;
        }
        // The user's entries as they were: each must stay or be named.
        for (const QString &top : {QStringLiteral("home"), QStringLiteral("target")}) {
            for (const QString &entry : OperationCase::tree(path(top))) {
                const int link = entry.indexOf(QLatin1String("->"));
                const int equals = entry.indexOf(QLatin1Char('='));
                if (link > 0 && (equals < 0 || link < equals)) {
                    m_usersLinks.insert(path(top + "/" + entry.left(link)), QFile::symLinkTarget(path(top + "/" + entry.left(link))));
                } else if (equals > 0) {
                    m_usersBytes.insert(path(top + "/" + entry.left(equals)), entry.mid(equals + 1).toUtf8());
                }
            }
        }
        m_before = entries();
        return true;
    }

    QString path(const QString &relative) const { return m_dir + QLatin1Char('/') + relative; }

    // One run: the components' steps in turn. A failing step, or the failure
    // the action draws after one, undoes what went before in this process
    // (the run's rollback), and nothing of the run stands.
    virtual void perform(const QList<int> &components, QRandomGenerator &random)
    {
        QList<QPair<int, Step>> steps;
        for (int c : components) {
            for (const Step &step : m_plan.components.value(c).value(m_next.value(c))) {
                steps.append({c, step});
            }
        }
        const int failAt = random.bounded(4) == 0 && !steps.isEmpty() ? int(random.bounded(quint32(steps.size()))) : -1;
        std::vector<std::pair<int, std::unique_ptr<XoUpdater::UpdateOperation>>> done;
        RunSteps run;
        const InstalledSteps installed = readInstalled(&run);
        for (int i = 0; i < steps.size(); ++i) {
            std::unique_ptr<XoUpdater::UpdateOperation> operation(OperationCase::create(steps.at(i).second.name));
            operation->setArguments(OperationCase::expand(steps.at(i).second.arguments, m_dir));
            if (asksTheRun(steps.at(i).second.name)) {
                run.add(operation.get());
            }
            // The steps that ask the installer have one, as every step of
            // the tool's runs has (an extraction's asks what is the user's).
            if (steps.at(i).second.name == QLatin1String("License")
                || steps.at(i).second.name == QLatin1String("Extract")) {
                if (!m_core) {
                    m_core = std::make_unique<Vantle::PackageManagerCore>();
                    m_core->setValue(QStringLiteral("TargetDir"), path(QStringLiteral("target")));
                }
                operation->setValue(QStringLiteral("installer"), QVariant::fromValue(m_core.get()));
            }
            if (steps.at(i).second.name == QLatin1String("License")) {
                // As the installer makes it for a component with a licence.
                operation->setValue(QStringLiteral("component"), QStringLiteral("K%1").arg(steps.at(i).first));
                operation->setValue(QStringLiteral("licenses"),
                                    QVariantMap{{QStringLiteral("license.txt"), Detail::licence(steps.at(i).first)}});
            }
            operation->backup();
            const bool performed = operation->performOperation();
            if (performed || operation->error() != XoUpdater::UpdateOperation::InvalidArgumentsError) {
                done.emplace_back(steps.at(i).first, std::move(operation));
            } else {
                run.drop(operation.get());
            }
            if (!performed || i == failAt) {
                m_log.append(QStringLiteral("the run fails at its step %1").arg(i));
                if (i == failAt && random.bounded(2)) {
                    userEdits(random); // while the run waits, before its rollback
                }
                for (auto it = done.rbegin(); it != done.rend(); ++it) {
                    if (!it->second->undoOperation()) {
                        m_failures.append(QStringLiteral("rollback of %1 failed: %2")
                                              .arg(it->second->name(), it->second->errorString()));
                    }
                    run.drop(it->second.get());
                }
                return;
            }
        }
        for (const auto &entry : done) {
            run.drop(entry.second.get());
            entry.second->settleStoredValues();
            m_stored[entry.first].append({entry.second->name(), entry.second->toXml().toString(1)});
        }
        // The run succeeded: what only its rollback needed goes.
        for (const auto &entry : done) {
            entry.second->dropRollbackData();
        }
        for (int c : components) {
            m_version[c] = m_next.value(c);
            m_order.append(c);
        }
    }

    // The removal of a component: its steps from their stored form, last
    // first, in a process that knows nothing of the run. A step whose undo
    // fails keeps the component, as the tool does.
    virtual void remove(int component)
    {
        const QList<QPair<QString, QString>> stored = m_stored.value(component);
        bool undone = true;
        RunSteps run;
        const InstalledSteps installed = readInstalled(&run, component);
        for (auto it = stored.crbegin(); it != stored.crend(); ++it) {
            std::unique_ptr<XoUpdater::UpdateOperation> operation(OperationCase::create(it->first));
            if (!operation->fromXml(it->second)) {
                m_failures.append(QStringLiteral("stored %1 does not read back").arg(it->first));
                undone = false;
                continue;
            }
            if (asksTheRun(it->first)) {
                run.add(operation.get());
            }
            if (!operation->undoOperation()) {
                m_failures.append(QStringLiteral("undo of %1 of k%2 failed: %3")
                                      .arg(it->first)
                                      .arg(component)
                                      .arg(operation->errorString()));
                undone = false;
            }
            run.drop(operation.get());
        }
        // The data file names the steps that stay as the removal left them.
        for (const auto &entry : installed) {
            run.drop(entry.second.get());
            m_stored[entry.first.first][entry.first.second].second = entry.second->toXml().toString(1);
        }
        if (undone) {
            m_stored.remove(component);
            m_version.remove(component);
            m_order.removeAll(component);
        }
    }

    // The update of an installed component to its next version.
    virtual void update(int component, QRandomGenerator &random)
    {
        remove(component);
        m_next[component] = 1;
        perform({component}, random);
    }

    // The removal of every component, last installed first.
    virtual void uninstall()
    {
        for (int i = m_order.size() - 1; i >= 0; --i) {
            remove(m_order.at(i));
        }
    }

    // The installed components' steps that ask the run what its other steps
    // made, read back from their stored form into run as the tool's core
    // reads the data file (but those of component except), each with the
    // component and the place it is stored at.
    using InstalledSteps =
        std::vector<std::pair<std::pair<int, int>, std::unique_ptr<XoUpdater::UpdateOperation>>>;
    InstalledSteps readInstalled(RunSteps *run, int except = -1) const
    {
        InstalledSteps installed;
        for (auto it = m_stored.cbegin(); it != m_stored.cend(); ++it) {
            for (int i = 0; it.key() != except && i < it.value().size(); ++i) {
                if (!asksTheRun(it.value().at(i).first)) {
                    continue;
                }
                std::unique_ptr<XoUpdater::UpdateOperation> step(OperationCase::create(it.value().at(i).first));
                if (step->fromXml(it.value().at(i).second)) {
                    run->add(step.get());
                    installed.emplace_back(std::make_pair(it.key(), i), std::move(step));
                }
            }
        }
        return installed;
    }
    static bool asksTheRun(const QString &name)
    {
        return name == QLatin1String("AppendFile") || name == QLatin1String("PrependFile")
               || name == QLatin1String("Settings");
    }

    // Whether the entry at path below the world is the installer's own
    // (its record, its log, the maintenance tool): the user neither edits
    // it nor is it held to be left of the product while installed.
    virtual bool isToolsOwn(const QString &path) const
    {
        Q_UNUSED(path)
        return false;
    }

    // What a user does between runs: a line added to an entry of the
    // product or of their own, a file of their own put in a folder.
    void userEdits(QRandomGenerator &random)
    {
        const int count = int(random.bounded(3));
        for (int i = 0; i < count; ++i) {
            const QStringList files = productOrUserFiles();
            if (files.isEmpty()) {
                return;
            }
            const QString file = files.at(int(random.bounded(files.size())));
            const QByteArray line = "USER-LINE-" + QByteArray::number(m_userLines.size()) + "\n";
            if (m_plan.generation > 1 && random.bounded(6) == 0) {
                deleteProductFile(file);
                continue;
            }
            // The third generation's user also puts a file of theirs in any
            // folder, one a step made and that holds nothing else too.
            if (m_plan.generation > 2 && random.bounded(4) == 0) {
                const QStringList folders = productOrUserFolders();
                const QString own = folders.at(int(random.bounded(folders.size())))
                    + QStringLiteral("/users-own-%1").arg(m_userLines.size());
                if (OperationCase::writeFile(own, line)) {
                    m_userLines.insert(line, own);
                    m_log.append(QStringLiteral("the user writes %1").arg(own));
                }
                continue;
            }
            if (random.bounded(3) == 0) {
                const QString own = QFileInfo(file).absolutePath() + QStringLiteral("/users-own-%1").arg(m_userLines.size());
                if (OperationCase::writeFile(own, line)) {
                    m_userLines.insert(line, own);
                    m_log.append(QStringLiteral("the user writes %1").arg(own));
                }
                continue;
            }
            QFile edited(file);
            const QByteArray before = OperationCase::readFile(file);
            if (edited.open(QIODevice::Append) && edited.write(line) == line.size()) {
                m_userLines.insert(line, file);
                m_log.append(QStringLiteral("the user adds a line to %1").arg(file));
                // What the user had there, or kept under another name, is
                // theirs with the line: the line is looked for instead.
                for (auto it = m_usersBytes.begin(); it != m_usersBytes.end();) {
                    it = it.key() == file || it.value() == before ? m_usersBytes.erase(it) : std::next(it);
                }
            }
        }
    }

    // The user deletes a file of the product: one the road made, that holds
    // no line of theirs and that no line names (a file kept for them is
    // theirs to keep, as the checks take it).
    void deleteProductFile(const QString &file)
    {
        const QSet<QString> before(m_before.cbegin(), m_before.cend());
        if (before.contains(file) || m_usersBytes.contains(file) || namedPaths(m_lines).contains(file)
            || OperationCase::readFile(file).contains("USER-LINE-")) {
            return;
        }
        for (const QByteArray &bytes : m_usersBytes) {
            if (OperationCase::readFile(file) == bytes) {
                return;
            }
        }
        if (QFile::remove(file)) {
            m_log.append(QStringLiteral("the user deletes %1").arg(file));
        }
    }

    // Every path the lines of the run just over name exists when the user
    // reads them, as the last line that names it tells: a later step of the
    // same run, or a later run, may move what a line named, and say so.
    void checkNamedPaths()
    {
        const QStringList lines = m_lines.mid(m_linesChecked);
        QSet<QString> origins; // paths whose last naming line says they moved
        QStringList named;
        for (const QString &line : lines) {
            const QStringList origin = namedPaths({line}, false).mid(0, 1);
            const QStringList places = namedPaths({line});
            // A copy kept "until the step is undone" goes back, silently,
            // when a rollback undoes the step: the line promises no more.
            const bool whileInstalled = line.contains(QLatin1String(" until the step is undone"));
            for (const QString &path : places) {
                if (whileInstalled) {
                    named.removeAll(path);
                    continue;
                }
                origins.remove(path);
                named.removeAll(path);
                named.append(path);
            }
            if (!origin.isEmpty() && !places.contains(origin.first())) {
                origins.insert(origin.first());
                named.removeAll(origin.first());
            }
        }
        for (const QString &path : named) {
            if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink()) {
                m_failures.append(QStringLiteral("a line names %1, which does not exist").arg(path));
            }
        }
        m_linesChecked = m_lines.size();
    }

    // What must hold once the road is over.
    QStringList check() const
    {
        QStringList faults = m_failures;
        const QStringList named = namedPaths(m_lines);
        // The user's files as they were, in place or under a named name.
        for (auto it = m_usersBytes.cbegin(); it != m_usersBytes.cend(); ++it) {
            if (OperationCase::readFile(it.key()) == it.value()) {
                continue;
            }
            bool kept = false;
            for (const QString &path : named) {
                kept = kept || OperationCase::readFile(path) == it.value();
            }
            if (!kept) {
                faults.append(QStringLiteral("the user's %1 is lost: it holds \"%2\"")
                                  .arg(it.key(), QString::fromUtf8(OperationCase::readFile(it.key()))));
            }
        }
        // The user's links as they were, in place or named.
        for (auto it = m_usersLinks.cbegin(); it != m_usersLinks.cend(); ++it) {
            if (QFileInfo(it.key()).isSymLink() && QFile::symLinkTarget(it.key()) == it.value()) {
                continue;
            }
            bool kept = false;
            for (const QString &path : named) {
                kept = kept || (QFileInfo(path).isSymLink() && QFile::symLinkTarget(path) == it.value());
            }
            if (!kept) {
                faults.append(QStringLiteral("the user's link %1 to %2 is lost").arg(it.key(), it.value()));
            }
        }
        // The user's folders as they were, in place or named.
        for (const QString &folder : m_before) {
            if (!folder.endsWith(QLatin1Char('/'))) {
                continue;
            }
            const QString plain = folder.left(folder.size() - 1);
            const QFileInfo info(plain);
            if ((info.isDir() && !info.isSymLink()) || named.contains(plain)) {
                continue;
            }
            faults.append(QStringLiteral("the user's folder %1 is lost").arg(plain));
        }
        // Every line the user wrote, somewhere in place or named.
        for (auto it = m_userLines.cbegin(); it != m_userLines.cend(); ++it) {
            bool found = OperationCase::readFile(it.value()).contains(it.key());
            for (const QString &path : named) {
                found = found || OperationCase::readFile(path).contains(it.key());
            }
            if (!found) {
                faults.append(QStringLiteral("the user's line %1 written to %2 is lost")
                                  .arg(QString::fromUtf8(it.key()).trimmed(), it.value()));
            }
        }
        // A file the undo keeps as changed since the run wrote it is one
        // the user changed: kept for one the user never touched, it is the
        // product's, left behind under a line that makes it look theirs.
        const QRegularExpression keptAsChanged(QRegularExpression::escape(m_dir)
                                               + QStringLiteral("/[^\\s:\"']*(?=: it was changed after the run wrote it)"));
        // A file the user touched through a link is the same file.
        const auto real = [](const QString &path) {
            const QString canonical = QFileInfo(path).canonicalFilePath();
            return canonical.isEmpty() ? path : canonical;
        };
        QSet<QString> touched;
        for (const QString &path : m_userLines) {
            touched.insert(path);
            touched.insert(real(path));
        }
        for (const QString &line : m_lines) {
            const QString kept = keptAsChanged.match(line).captured();
            if (!kept.isEmpty() && !touched.contains(kept) && !touched.contains(real(kept))
                && !m_usersBytes.contains(kept)) {
                faults.append(QStringLiteral("the product's %1 is kept as changed, though the user never touched it")
                                  .arg(kept));
            }
        }
        // Nothing of the product: what stands now stood before, is the
        // user's, is named, or holds what is. A line that says the product
        // could not remove an entry tells of a failure, it does not make
        // the entry the user's; and a run's kept-aside copy is never theirs.
        if (m_failures.isEmpty()) {
            const QSet<QString> before(m_before.cbegin(), m_before.cend());
            const QStringList kept = namedPaths(m_lines, true, false);
            for (const QString &entry : entries()) {
                if (before.contains(entry) || (!isKeptAside(entry) && isUsers(entry, kept))) {
                    continue;
                }
                faults.append(QStringLiteral("%1 is left of the product").arg(entry));
            }
        }
        return faults;
    }

    QStringList productOrUserFiles() const
    {
        QStringList files;
        for (const QString &top : {path("target"), path("home")}) {
            QDirIterator it(top, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString file = it.next();
                if (!isToolsOwn(file)) {
                    files.append(file);
                }
            }
        }
        files.sort();
        return files;
    }

    // The folders below target and home (the two included), not through
    // a link, but for the installer's own.
    QStringList productOrUserFolders() const
    {
        QStringList folders;
        for (const QString &top : {path("target"), path("home")}) {
            folders.append(top);
            QDirIterator it(top, QDir::Dirs | QDir::Hidden | QDir::NoSymLinks | QDir::NoDotAndDotDot,
                            QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString folder = it.next();
                if (!isToolsOwn(folder)) {
                    folders.append(folder);
                }
            }
        }
        folders.sort();
        return folders;
    }

    // Every entry below target and home, a folder with a trailing "/".
    QStringList entries() const
    {
        QStringList all;
        for (const QString &top : {QStringLiteral("target"), QStringLiteral("home")}) {
            QDirIterator it(path(top), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                            QDirIterator::Subdirectories);
            while (it.hasNext()) {
                it.next();
                const QFileInfo info = it.fileInfo();
                all.append(info.filePath() + (info.isDir() && !info.isSymLink() ? QStringLiteral("/") : QString()));
            }
        }
        return all;
    }

    // An entry the user made or keeps: one they wrote, a folder that holds
    // one, or one a line names (or inside a named folder).
    bool isUsers(const QString &entry, const QStringList &named) const
    {
        QString plain = entry;
        if (plain.endsWith(QLatin1Char('/'))) {
            plain.chop(1);
        }
        for (const QString &path : m_userLines) {
            if (path == plain || path.startsWith(plain + QLatin1Char('/'))) {
                return true;
            }
        }
        for (const QString &path : named) {
            if (path == plain || plain.startsWith(path + QLatin1Char('/')) || path.startsWith(plain + QLatin1Char('/'))) {
                return true;
            }
        }
        return m_usersBytes.contains(plain);
    }

    // A name a run gives what it keeps aside while it replaces or undoes:
    // the product's own, whoever's bytes it holds.
    static bool isKeptAside(const QString &entry)
    {
        QString name = entry;
        if (name.endsWith(QLatin1Char('/'))) {
            name.chop(1);
        }
        name = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
        return name.endsWith(QLatin1String(".tmpUpdate")) || name.contains(QLatin1String(".tmpUndo."));
    }

    // The paths below the world that the lines name as places where
    // something is. A line that says where X went ("Not putting X back from
    // Y", "… X … kept as Y") names X as the place left: only Y must be there.
    // With places false, only those X. With failedRemovals false, the entry a
    // "Could not remove X" line names is left out: X is still where it was,
    // but the line tells that the run failed to remove it, not that it is
    // kept for the user (what else the line names still counts).
    QStringList namedPaths(const QStringList &lines, bool places = true, bool failedRemovals = true) const
    {
        const QRegularExpression pathPattern(QRegularExpression::escape(m_dir) + QStringLiteral("/[^\\s:\"']*"));
        QStringList paths;
        for (const QString &line : lines) {
            auto it = pathPattern.globalMatch(line);
            if (!failedRemovals && places && line.contains(QLatin1String("Could not remove ")) && it.hasNext()) {
                it.next();
            }
            // "Removing X: …" tells that X goes: it names no place.
            if (line.startsWith(QLatin1String("Removing "))) {
                if (!places && it.hasNext()) {
                    QString path = it.next().captured();
                    while (path.endsWith(QLatin1Char('.')) || path.endsWith(QLatin1Char(','))) {
                        path.chop(1);
                    }
                    paths.append(path);
                }
                continue;
            }
            const bool tellsWhereItWent = line.startsWith(QLatin1String("Not putting "))
                || (line.contains(QLatin1String(" kept as ")) && !line.startsWith(QLatin1String("Keeping ")))
                || (line.startsWith(QLatin1String("Keeping ")) && line.contains(QLatin1String(" until the step is undone")));
            if (!places) {
                if (tellsWhereItWent && it.hasNext()) {
                    QString path = it.next().captured();
                    while (path.endsWith(QLatin1Char('.')) || path.endsWith(QLatin1Char(','))) {
                        path.chop(1);
                    }
                    paths.append(path);
                }
                continue;
            }
            if (tellsWhereItWent && it.hasNext()) {
                it.next();
            }
            while (it.hasNext()) {
                QString path = it.next().captured();
                while (path.endsWith(QLatin1Char('.')) || path.endsWith(QLatin1Char(','))) {
                    path.chop(1);
                }
                paths.append(path);
            }
        }
        paths.removeDuplicates();
        return paths;
    }

    Plan m_plan;
    QTemporaryDir m_temp;
    QString m_dir;
    QMap<int, int> m_version; // installed components and their version
    QMap<int, int> m_next;    // the version the next run of a component performs
    QList<int> m_order;       // installed components in the order they came
    QMap<int, QList<QPair<QString, QString>>> m_stored;
    QMap<QString, QByteArray> m_usersBytes;
    QMap<QString, QString> m_usersLinks; // the user's links and where they point
    std::unique_ptr<Vantle::PackageManagerCore> m_core; // a License step's
    QMap<QByteArray, QString> m_userLines;
    QStringList m_before;
    QStringList m_log;
    QStringList m_lines;
    int m_linesChecked = 0;
    QStringList m_failures;
};

template <class R = Road>
QStringList runPlan(const Plan &plan, QString *description = nullptr)
{
    R road(plan);
    const QStringList faults = road.run();
    if (description) {
        *description = road.describe();
    }
    return faults;
}

// The smallest plan found that still fails: actions, then steps, taken out
// one at a time while the road keeps failing.
inline Plan shrink(Plan plan, const std::function<bool(const Plan &)> &fails =
                                  [](const Plan &candidate) { return !runPlan(candidate).isEmpty(); })
{
    bool smaller = true;
    while (smaller) {
        smaller = false;
        for (int i = plan.actions.size() - 1; i >= 0; --i) {
            Plan candidate = plan;
            candidate.actions.removeAt(i);
            if (fails(candidate)) {
                plan = candidate;
                smaller = true;
            }
        }
        for (int c = 0; c < plan.components.size(); ++c) {
            for (int v = 0; v < plan.components.at(c).size(); ++v) {
                for (int s = plan.components.at(c).at(v).size() - 1; s >= 0; --s) {
                    Plan candidate = plan;
                    candidate.components[c][v].removeAt(s);
                    if (fails(candidate)) {
                        plan = candidate;
                        smaller = true;
                    }
                }
            }
        }
    }
    return plan;
}

} // namespace RandomRoads
