// Random small products through an installation, the user's edits and the
// uninstallation, checked against what must hold whatever the steps were:
// every byte of the user's is in place or under a name the output gave, no
// entry of the product is left once it is removed, and every path a line
// names exists. A failing seed prints itself with its road; VANTLE_ROAD_SEEDS
// ("first:count") runs other seeds than the fixed ones CI runs, and
// VANTLE_ROAD_REPORT names a file that gets every failing road.

#include "initoperations.h"
#include "operationcase.h"

#include "operations/updateoperation.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using XoUpdater::UpdateOperation;

namespace {

QStringList *caughtLines = nullptr;
QtMessageHandler handlerBefore = nullptr;

void catchLine(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (caughtLines && type != QtDebugMsg && type != QtInfoMsg) {
        caughtLines->append(message);
        return;
    }
    if (type != QtDebugMsg && type != QtInfoMsg) {
        handlerBefore(type, context, message);
    }
}

// What the run and its undo say, the lines a user reads.
struct Catcher
{
    explicit Catcher(QStringList *lines)
    {
        caughtLines = lines;
        handlerBefore = qInstallMessageHandler(catchLine);
    }
    ~Catcher()
    {
        qInstallMessageHandler(handlerBefore);
        caughtLines = nullptr;
    }
};

struct Step
{
    QString name;
    QStringList arguments;
};

// One seed's world and road.
class Road
{
public:
    explicit Road(quint32 seed) : m_random(seed) {}

    bool prepare()
    {
        if (!m_temp.isValid()) {
            return false;
        }
        m_dir = m_temp.path();
        const QStringList world{
            "src/f0=zero\n",       "src/f1=one one\n",     "src/f2=two\n",          "src/tree/",
            "src/tree/a=tree a\n", "src/tree/sub/b=b\n",   "target/",               "home/",
            "home/u0=the user's first file\n",             "home/u1=the user's second file\n",
            "home/rc=export USER=1\n",                     "home/s.ini=[General]\nmine=1\n",
            "home/rc.new=the user's draft\n",              "home/dotfiles/",
            "home/dotfiles/profile=the user's profile\n",  "home/profile->%D/home/dotfiles/profile"};
        if (!OperationCase::lay(m_dir, OperationCase::expand(world, m_dir))) {
            return false;
        }
        // The user's entries as they were: each must stay or be named.
        for (const QString &entry : OperationCase::tree(path("home"))) {
            const int equals = entry.indexOf(QLatin1Char('='));
            if (equals > 0 && !entry.contains(QLatin1String("->"))) {
                m_usersBytes.insert(path("home/" + entry.left(equals)), entry.mid(equals + 1).toUtf8());
            }
        }
        m_before = entries();
        return true;
    }

    QString path(const QString &relative) const { return m_dir + QLatin1Char('/') + relative; }

    // A product of a few steps, each drawn from the operations with an undo,
    // aimed at the target and at the user's own entries.
    void makeProduct()
    {
        const int count = 1 + int(m_random.bounded(6));
        QStringList made; // files the product made in the target, for later steps to use
        for (int i = 0; i < count; ++i) {
            const QString n = QString::number(i);
            switch (m_random.bounded(11)) {
            case 0:
                m_steps.append({"Copy", {path("src/f" + QString::number(m_random.bounded(3))), path("target/c" + n)}});
                made.append(path("target/c" + n));
                break;
            case 1:
                m_steps.append({"Copy", {path("src/f1"), path(pick({"home/u0", "home/u1", "home/new" + n}))}});
                break;
            case 2:
                if (!made.isEmpty()) {
                    const QString from = made.takeAt(int(m_random.bounded(made.size())));
                    const QString name = m_random.bounded(2) ? QStringLiteral("Move") : QStringLiteral("SimpleMoveFile");
                    const QString to = path(pick({"target/m" + n, "home/u1", "home/moved" + n}));
                    m_steps.append({name, {from, to}});
                    if (to.startsWith(path("target"))) {
                        made.append(to);
                    }
                }
                break;
            case 3:
                m_steps.append({"Delete", {path(pick({"home/u0", "home/u1"}))}});
                break;
            case 4:
                m_steps.append({"Mkdir", {path(pick({"target/d" + n + "/inner", "home/made" + n}))}});
                break;
            case 5:
                m_steps.append({"CopyDirectory", {path("src/tree/"), path("target/t" + n + "/")}});
                m_steps.append({"Mkdir", {path("target/t" + n)}});
                std::swap(m_steps[m_steps.size() - 1], m_steps[m_steps.size() - 2]);
                break;
            case 6:
                m_steps.append({"AppendFile", {path(pick({"home/rc", "home/profile", "home/vrc"})), "line " + n + "\n"}});
                break;
            case 7:
                m_steps.append({"PrependFile", {path(pick({"home/rc", "home/profile", "home/vrc"})), "first " + n + "\n"}});
                break;
            case 8:
                m_steps.append({"Settings", {"path=" + path("home/s.ini"),
                                             "method=" + pick({"set", "remove", "add_array_value"}),
                                             "key=" + pick({"mine", "k" + n}), "value=v" + n}});
                break;
            case 9:
                if (!made.isEmpty()) {
                    m_steps.append({"CreateLink", {path("target/l" + n), made.at(int(m_random.bounded(made.size())))}});
                }
                break;
            default:
                if (!made.isEmpty()) {
                    m_steps.append({"Replace", {made.at(int(m_random.bounded(made.size()))), "o", "0"}});
                }
                break;
            }
        }
    }

    // Performs the steps in turn; a failing step, or the failure the road
    // draws after one, undoes what went before in this process (the run's
    // rollback). True when the product stands installed.
    bool install()
    {
        const int failAt = m_random.bounded(4) == 0 ? int(m_random.bounded(quint32(m_steps.size()))) : -1;
        std::vector<std::unique_ptr<UpdateOperation>> done;
        for (int i = 0; i < m_steps.size(); ++i) {
            std::unique_ptr<UpdateOperation> operation(OperationCase::create(m_steps.at(i).name));
            operation->setArguments(m_steps.at(i).arguments);
            operation->backup();
            const bool performed = operation->performOperation();
            if (performed || operation->error() != UpdateOperation::InvalidArgumentsError) {
                done.push_back(std::move(operation));
            }
            if (!performed || i == failAt) {
                m_log.append(QStringLiteral("install fails at step %1").arg(i));
                if (i == failAt && m_random.bounded(2)) {
                    userEdits(); // while the run waits, before its rollback
                }
                for (auto it = done.rbegin(); it != done.rend(); ++it) {
                    if (!(*it)->undoOperation()) {
                        m_failures.append(QStringLiteral("rollback of %1 failed: %2").arg((*it)->name(),
                                                                                         (*it)->errorString()));
                    }
                }
                return false;
            }
        }
        for (const auto &operation : done) {
            operation->settleStoredValues();
            m_stored.append({operation->name(), operation->toXml().toString(1)});
        }
        // The run succeeded: what only its rollback needed goes.
        for (const auto &operation : done) {
            operation->dropRollbackData();
        }
        return true;
    }

    // The maintenance tool's uninstallation: each step from its stored form,
    // last first, in a process that knows nothing of the run.
    void uninstall()
    {
        for (auto it = m_stored.crbegin(); it != m_stored.crend(); ++it) {
            std::unique_ptr<UpdateOperation> operation(OperationCase::create(it->first));
            if (!operation->fromXml(it->second)) {
                m_failures.append(QStringLiteral("stored %1 does not read back").arg(it->first));
                continue;
            }
            if (!operation->undoOperation()) {
                m_failures.append(QStringLiteral("undo of %1 failed: %2").arg(it->first, operation->errorString()));
            }
        }
    }

    // What a user does between runs: a line added to an entry of the
    // product or of their own, a file of their own put in a folder.
    void userEdits()
    {
        const int count = int(m_random.bounded(3));
        for (int i = 0; i < count; ++i) {
            const QStringList files = productOrUserFiles();
            if (files.isEmpty()) {
                return;
            }
            const QString file = files.at(int(m_random.bounded(files.size())));
            const QByteArray line = "USER-LINE-" + QByteArray::number(m_userLines.size()) + "\n";
            if (m_random.bounded(3) == 0) {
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

    // What must hold once the road is over.
    QStringList check() const
    {
        QStringList faults = m_failures;
        const QStringList named = namedPaths();
        for (const QString &path : named) {
            if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink()) {
                faults.append(QStringLiteral("a line names %1, which does not exist").arg(path));
            }
        }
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
        // Nothing of the product: what stands now stood before, is the
        // user's, is named, or holds what is.
        if (m_failures.isEmpty()) {
            const QSet<QString> before(m_before.cbegin(), m_before.cend());
            for (const QString &entry : entries()) {
                if (before.contains(entry) || isUsers(entry, named)) {
                    continue;
                }
                faults.append(QStringLiteral("%1 is left of the product").arg(entry));
            }
        }
        return faults;
    }

    QString describe() const
    {
        QStringList lines;
        for (const Step &step : m_steps) {
            lines.append(QStringLiteral("  %1 %2").arg(step.name, step.arguments.join(QLatin1String(" | "))));
        }
        for (const QString &line : m_log) {
            lines.append(QStringLiteral("  - ") + line);
        }
        for (const QString &line : m_lines) {
            lines.append(QStringLiteral("  > ") + line);
        }
        return lines.join(QLatin1Char('\n')).replace(m_dir, QLatin1String("%D"));
    }

    QStringList *lines() { return &m_lines; }

private:
    QString pick(const QStringList &choices) { return choices.at(int(m_random.bounded(choices.size()))); }

    QStringList productOrUserFiles() const
    {
        QStringList files;
        for (const QString &top : {path("target"), path("home")}) {
            QDirIterator it(top, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                files.append(it.next());
            }
        }
        files.sort();
        return files;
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

    // The paths below the world that the lines name.
    QStringList namedPaths() const
    {
        const QRegularExpression pathPattern(QRegularExpression::escape(m_dir) + QStringLiteral("/[^\\s:\"']*"));
        QStringList paths;
        for (const QString &line : m_lines) {
            auto it = pathPattern.globalMatch(line);
            // "Not putting X back from Y" names X as the place that stays
            // empty: only Y must be there.
            if (line.startsWith(QLatin1String("Not putting ")) && it.hasNext()) {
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

    QRandomGenerator m_random;
    QTemporaryDir m_temp;
    QString m_dir;
    QList<Step> m_steps;
    QList<QPair<QString, QString>> m_stored;
    QMap<QString, QByteArray> m_usersBytes;
    QMap<QByteArray, QString> m_userLines;
    QStringList m_before;
    QStringList m_log;
    QStringList m_lines;
    QStringList m_failures;
};

} // namespace

class tst_RandomRoads : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { InitOperations::initKeepingTestHandler(); }

    void roads()
    {
        quint32 first = 1;
        quint32 count = 300;
        const QStringList range = qEnvironmentVariable("VANTLE_ROAD_SEEDS").split(QLatin1Char(':'));
        if (range.size() == 2) {
            first = range.at(0).toUInt();
            count = range.at(1).toUInt();
        }
        QStringList failed;
        for (quint32 seed = first; seed < first + count; ++seed) {
            Road road(seed);
            QVERIFY(road.prepare());
            road.makeProduct();
            QStringList faults;
            {
                const Catcher catcher(road.lines());
                if (road.install()) {
                    road.userEdits();
                    road.uninstall();
                }
                faults = road.check();
            }
            if (!faults.isEmpty()) {
                failed.append(QStringLiteral("seed %1:\n  %2\n%3")
                                  .arg(seed)
                                  .arg(faults.join(QLatin1String("\n  ")), road.describe()));
            }
        }
        const QString report = qEnvironmentVariable("VANTLE_ROAD_REPORT");
        if (!report.isEmpty()) {
            QVERIFY(OperationCase::writeFile(report, failed.join(QLatin1Char('\n')).toUtf8()));
        }
        QVERIFY2(failed.isEmpty(), qPrintable(QStringLiteral("%1 of %2 roads failed\n").arg(failed.size()).arg(count) +
                                              failed.mid(0, 5).join(QLatin1Char('\n'))));
    }
};

QTEST_GUILESS_MAIN(tst_RandomRoads)

#include "tst_randomroads.moc"
