/*
 * Checks how operations are sorted by component dependencies, how components are begun and
 * counted, and how running processes are matched and stopped. Operations are labelled placeholders
 * that are sorted but not performed, so an expected order reads as a plain list of strings. The
 * process tests start real tools from a temporary directory, preset the answer to the stop box and
 * read the logged boxes back through BoxLog. Each test or data row runs between init() and
 * cleanup() with a core of its own.
 */
#include "components/component.h"
#include "core/packagemanagercore.h"
#include "core/packagemanagercore_p.h"
#include "foundation/errors.h"
#include "foundation/messageboxhandler.h"
#include "foundation/processinfo.h"
#include "operations/updateoperation.h"
#include "operations/updateoperationfactory.h"

#include "runningtool.h"
#include "../operations/initoperations.h"

#include <QMutex>
#include <QtTest>

#include <functional>
#include <memory>

using Vantle::PackageManagerCore;
using Vantle::PackageManagerCorePrivate;
using Dependencies = PackageManagerCorePrivate::ComponentDependencies;
using Processes = QList<XoUpdater::ProcessInfo>;

// Needed so that both types can travel through addColumn() and QFETCH as test data.
Q_DECLARE_METATYPE(Dependencies)
Q_DECLARE_METATYPE(Processes)

namespace {

// Every message line while it lives; onBox runs when a stop box is logged,
// before it is answered.
class BoxLog
{
public:
    // The state is static, so only one BoxLog may live at a time: a second one would clear the
    // lines and the callback of the first. The handler is installed last, once that state is
    // ready.
    explicit BoxLog(std::function<void()> onBox = {})
    {
        QMutexLocker locker(&s_mutex);
        s_lines.clear();
        s_onBox = std::move(onBox);
        m_previous = qInstallMessageHandler(&BoxLog::handle);
    }
    ~BoxLog()
    {
        // The handler goes first, so that no later message reaches handle() while the callback is
        // being dropped.
        qInstallMessageHandler(m_previous);
        s_onBox = {};
    }

    QStringList boxes() const
    {
        QMutexLocker locker(&s_mutex);
        return s_lines.filter(QStringLiteral("message box stopProcessesForUpdates"));
    }

private:
    // Qt takes a plain function pointer without a context argument, which is why the lines and the
    // callback are static. Messages are collected but not forwarded to the previous handler.
    static void handle(QtMsgType, const QMessageLogContext &, const QString &message)
    {
        {
            // The lock ends with this block, before the callback runs. The callback may log in
            // turn, and that would re-enter handle() and deadlock on the non-recursive mutex.
            QMutexLocker locker(&s_mutex);
            s_lines.append(message);
        }
        // Has to look for the same text as boxes(), or callbacks and counted boxes would drift
        // apart.
        if (s_onBox && message.contains(QLatin1String("message box stopProcessesForUpdates"))) {
            s_onBox();
        }
    }
    static QMutex s_mutex;
    static QStringList s_lines;
    static std::function<void()> s_onBox;
    QtMessageHandler m_previous;
};

QMutex BoxLog::s_mutex;
QStringList BoxLog::s_lines;
std::function<void()> BoxLog::s_onBox;

// Entries differ only in their name; the id is the same for each.
XoUpdater::ProcessInfo process(const QString &name)
{
    XoUpdater::ProcessInfo info;
    info.id = 1;
    info.name = name;
    return info;
}

} // namespace

class tst_OperationOrdering : public QObject
{
    Q_OBJECT

private:
    // cleanup() resets only the core. The directory stays until the next init() replaces it or the
    // test object is destroyed.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<PackageManagerCore> m_core;

    // Operations named by their position, "component:n" or ":n" without one.
    static QList<XoUpdater::UpdateOperation *> operationsOf(const QStringList &labels)
    {
        // The caller owns the returned operations and has to delete them.
        QList<XoUpdater::UpdateOperation *> operations;
        for (const QString &label : labels) {
            XoUpdater::UpdateOperation *operation =
                XoUpdater::UpdateOperationFactory::instance().createInstance(QStringLiteral("Mkdir"));
            // The label is stored as the only argument, which is where labelsOf() finds it again
            // after sorting.
            operation->setArguments({label});
            const QString component = label.section(QLatin1Char(':'), 0, 0);
            // A label such as ":2" has an empty first section, so its operation gets no
            // "component" value at all rather than an empty one.
            if (!component.isEmpty()) {
                operation->setValue(QStringLiteral("component"), component);
            }
            operations.append(operation);
        }
        return operations;
    }

    static QStringList labelsOf(const QList<XoUpdater::UpdateOperation *> &operations)
    {
        QStringList labels;
        for (const XoUpdater::UpdateOperation *operation : operations) {
            // value(0) gives an empty label instead of asserting when an operation has no
            // arguments.
            labels.append(operation->arguments().value(0));
        }
        return labels;
    }

    // Records the order in which the run begins the components.
    class RecordingComponent : public Vantle::Component
    {
    public:
        RecordingComponent(PackageManagerCore *core, QStringList *log)
            : Component(core)
            , m_log(log)
        {
        }
        // Does not call the base implementation; recording the name is the only effect.
        void beginInstallation() override { m_log->append(name()); }

    private:
        // Borrowed from the test, so a component must not be begun after that list is gone.
        QStringList *const m_log;
    };

    Vantle::Component *addRoot(const QString &name, const QString &dependencies = QString())
    {
        auto *component = new Vantle::Component(m_core.get());
        component->setValue(QStringLiteral("Name"), name);
        component->setValue(QStringLiteral("Dependencies"), dependencies);
        m_core->appendRootComponent(component);
        return component;
    }

private slots:
    void initTestCase() { InitOperations::initKeepingTestHandler(); }

    // Here the dependencies come from the core's components, not from a ready table. A needs B and
    // B needs C, so A:1, B:1, :1, C:1, A:2 becomes :1, C:1, B:1, A:1, A:2.
    void sortOverTheCoresComponents()
    {
        addRoot(QStringLiteral("A"), QStringLiteral("B->=1.0"));
        Vantle::Component *b = addRoot(QStringLiteral("B"), QStringLiteral("C"));
        // C hangs below B instead of being a root, so the order also covers a component further
        // down the tree.
        auto *c = new Vantle::Component(m_core.get());
        c->setValue(QStringLiteral("Name"), QStringLiteral("C"));
        b->appendComponent(c);
        const QList<XoUpdater::UpdateOperation *> input =
            operationsOf({QStringLiteral("A:1"), QStringLiteral("B:1"), QStringLiteral(":1"), QStringLiteral("C:1"),
                          QStringLiteral("A:2")});
        // A failing QCOMPARE returns from the method at once; the guard deletes the operations on
        // that path too.
        const auto deleteInput = qScopeGuard([&input] { qDeleteAll(input); });
        QCOMPARE(labelsOf(m_core->d_func()->sortOperationsBasedOnComponentDependencies(input)),
                 QStringList({":1", "C:1", "B:1", "A:1", "A:2"}));
    }

    void stopsWhatComponentsRequest()
    {
        RunningTool tool;
        QString reason;
        QVERIFY2(tool.start(m_dir->filePath(QStringLiteral("bin/Blocker")), &reason), qPrintable(reason));
        Vantle::Component *a = addRoot(QStringLiteral("A"));
        a->addStopProcessForUpdateRequest(QStringLiteral("Blocker"));
        Vantle::Component *b = addRoot(QStringLiteral("B"));
        // Requested through the other setter, but no such process is started, so this request
        // alone must not raise a box.
        b->setStopProcessForUpdateRequest(QStringLiteral("Missing"), true);
        Vantle::MessageBoxHandler::instance()->setAutomaticAnswer(QStringLiteral("stopProcessesForUpdates"),
                                                                  QMessageBox::Cancel);
        QVERIFY_EXCEPTION_THROWN(m_core->d_func()->stopProcessesForUpdates(m_core->components(PackageManagerCore::All)),
                                 Vantle::Error);
        QCOMPARE(m_core->status(), int(PackageManagerCore::Canceled));
        // Blocker has not been stopped, yet the second call must pass: with its request withdrawn
        // only "Missing" is left. An exception here would fail the test.
        a->removeStopProcessForUpdateRequest(QStringLiteral("Blocker"));
        m_core->d_func()->stopProcessesForUpdates(m_core->components(PackageManagerCore::All));
    }

    void beginsAndCountsComponents()
    {
        QStringList begun;
        // B is appended before A, so a run that began the components alphabetically would be
        // noticed.
        for (const QString &name : {QStringLiteral("B"), QStringLiteral("A")}) {
            auto *component = new RecordingComponent(m_core.get(), &begun);
            component->setValue(QStringLiteral("Name"), name);
            m_core->appendRootComponent(component);
        }
        const QList<Vantle::Component *> components = m_core->components(PackageManagerCore::All);
        PackageManagerCorePrivate::callBeginInstallation(components);
        QCOMPARE(begun, QStringList({"B", "A"}));
        // Each gets its "MinimumProgress" step; counting creates them.
        QCOMPARE(PackageManagerCorePrivate::countProgressOperations(components), 2);
        QCOMPARE(components.first()->operations().size(), 1);
        // Counting again must find the existing steps instead of adding more: two components with
        // one operation each still make 2.
        QCOMPARE(PackageManagerCorePrivate::countProgressOperations(components), 2);
    }

    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_core = std::make_unique<PackageManagerCore>();
    }

    void cleanup()
    {
        m_core.reset();
        // The handler is a single instance that outlives the core, so it is set back here rather
        // than left as a test had it.
        Vantle::MessageBoxHandler::instance()->setDefaultAction(Vantle::MessageBoxHandler::AskUser);
    }

    void sortByDependencies_data()
    {
        QTest::addColumn<Dependencies>("components");
        QTest::addColumn<QStringList>("operations");
        // Every operation in its group; groups in this order, within a group
        // in any order of components but each component's in given order.
        QTest::addColumn<QList<QStringList>>("groups");
        // Empty when the row expects no particular warning.
        QTest::addColumn<QString>("warning");

        // A needs B and B needs C, so both C operations come first, then B:2, then A:1 and A:4.
        QTest::newRow("chain") << Dependencies{{"A", {"B"}}, {"B", {"C"}}, {"C", {}}}
                               << QStringList{"A:1", "B:2", "C:3", "A:4", "C:5"}
                               << QList<QStringList>{{"C:3", "C:5"}, {"B:2"}, {"A:1", "A:4"}} << QString();
        // B and C share a group because neither needs the other: D:4, B:2, C:3, A:1 and D:4, C:3,
        // B:2, A:1 both pass.
        QTest::newRow("diamond") << Dependencies{{"A", {"B", "C"}}, {"B", {"D"}}, {"C", {"D"}}, {"D", {}}}
                                 << QStringList{"A:1", "B:2", "C:3", "D:4"}
                                 << QList<QStringList>{{"D:4"}, {"B:2", "C:3"}, {"A:1"}} << QString();
        // Undone newest first, a folder two of them share goes with the
        // first one's files.
        QTest::newRow("independent components keep their order")
            << Dependencies{{"A", {}}, {"B", {}}, {"C", {}}, {"D", {}}, {"E", {}}}
            << QStringList{"C:1", "A:2", "E:3", "B:4", "D:5", "C:6"}
            << QList<QStringList>{{"C:1", "C:6"}, {"A:2"}, {"E:3"}, {"B:4"}, {"D:5"}} << QString();
        // Separate groups for C and B make this stricter than the plain diamond: C:2 came before
        // B:3 in the input and must stay there, although A lists B first.
        QTest::newRow("diamond keeps the order of its middle")
            << Dependencies{{"A", {"B", "C"}}, {"B", {"D"}}, {"C", {"D"}}, {"D", {}}}
            << QStringList{"D:1", "C:2", "B:3", "A:4"}
            << QList<QStringList>{{"D:1"}, {"C:2"}, {"B:3"}, {"A:4"}} << QString();
        // "B->=1.0" has to be reduced to "B". Otherwise A would not depend on B and A:1 would keep
        // its place in front.
        QTest::newRow("requirement cut off") << Dependencies{{"A", {"B->=1.0"}}, {"B", {}}} << QStringList{"A:1", "B:2"}
                                             << QList<QStringList>{{"B:2"}, {"A:1"}} << QString();
        QTest::newRow("without component first")
            << Dependencies{{"A", {"B"}}, {"B", {}}} << QStringList{"A:1", ":2", "B:3", ":4"}
            << QList<QStringList>{{":2", ":4"}, {"B:3"}, {"A:1"}} << QString();
        // Z has neither an entry nor operations, so the dependency must not disturb the order of
        // A's own operations.
        QTest::newRow("dependency that is no component") << Dependencies{{"A", {"Z"}}} << QStringList{"A:1", "A:2"}
                                                         << QList<QStringList>{{"A:1", "A:2"}} << QString();
        // Ghost is neither an entry nor a dependency, so its operations move behind A:2 even
        // though Ghost:1 was first in the input.
        QTest::newRow("operations of an unknown component last")
            << Dependencies{{"A", {}}} << QStringList{"Ghost:1", "A:2", ":3", "Ghost:4"}
            << QList<QStringList>{{":3"}, {"A:2"}, {"Ghost:1", "Ghost:4"}}
            << "Operations of Ghost belong to no known component; they are kept after all others.";
        // Lib has no entry of its own, but A names it with a version. That is enough to place
        // Lib:2 before A:1 instead of at the end like Ghost.
        QTest::newRow("named only as a dependency") << Dependencies{{"A", {"Lib-1.0"}}} << QStringList{"A:1", "Lib:2"}
                                                    << QList<QStringList>{{"Lib:2"}, {"A:1"}} << QString();
    }

    void sortByDependencies()
    {
        QFETCH(Dependencies, components);
        QFETCH(QStringList, operations);
        QFETCH(QList<QStringList>, groups);
        QFETCH(QString, warning);

        const QList<XoUpdater::UpdateOperation *> input = operationsOf(operations);
        const auto deleteInput = qScopeGuard([&input] { qDeleteAll(input); });
        if (!warning.isEmpty()) {
            // Must come before the sort. It also makes the test fail if the warning never arrives.
            QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
        }
        const QStringList sorted =
            labelsOf(PackageManagerCorePrivate::sortOperationsBasedOnComponentDependencies(input, components));

        // Checked first, so that lost or added operations show up before the list is cut into
        // groups.
        QCOMPARE(sorted.size(), operations.size());
        int position = 0;
        for (const QStringList &group : groups) {
            // Both sides are sorted before comparing, which leaves the order inside a group open.
            // In "diamond" the second group takes two labels from position 1 and accepts B:2 and
            // C:3 either way round.
            QStringList actual = sorted.mid(position, group.size());
            QStringList expected = group;
            actual.sort();
            expected.sort();
            QVERIFY2(actual == expected, qPrintable(sorted.join(QLatin1Char(' '))));
            position += group.size();
        }
        // Each component's operations, and those without one, keep their order.
        for (const QString &label : operations) {
            const QString component = label.section(QLatin1Char(':'), 0, 0);
            // The anchor and the colon select exactly one component's labels. For an empty
            // component the pattern is "^:", which matches only labels without one.
            const QStringList own =
                operations.filter(QRegularExpression(QLatin1Char('^') + component + QLatin1Char(':')));
            QCOMPARE(sorted.filter(QRegularExpression(QLatin1Char('^') + component + QLatin1Char(':'))), own);
        }
    }

    void cycleThrows()
    {
        const QList<XoUpdater::UpdateOperation *> input = operationsOf({"A:1", "B:2"});
        const auto deleteInput = qScopeGuard([&input] { qDeleteAll(input); });
        try {
            PackageManagerCorePrivate::sortOperationsBasedOnComponentDependencies(
                input, Dependencies{{"A", {"B-1.0"}}, {"B", {"A"}}});
            // Reached only when the sort returns normally.
            QFAIL("no error");
        } catch (const Vantle::Error &error) {
            // The cycle may be entered from A or from B, so either order of the names is accepted.
            const QStringList texts{QStringLiteral("Dependency cycle between components detected: 'A' and 'B'."),
                                    QStringLiteral("Dependency cycle between components detected: 'B' and 'A'.")};
            QVERIFY2(texts.contains(error.message()), qPrintable(error.message()));
        }
    }

    void matchesProcessNames_data()
    {
        QTest::addColumn<Processes>("processes");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("running");

        // The dot in "X.app" belongs to a directory and must not affect how the file name is
        // matched.
        const Processes bundled{process(QStringLiteral("/Applications/X.app/Contents/MacOS/tool"))};
        QTest::newRow("file name") << bundled << "tool" << true;
        QTest::newRow("full path") << bundled << "/Applications/X.app/Contents/MacOS/tool" << true;
        QTest::newRow("other case") << bundled << "Tool" << false;
        QTest::newRow("part of the name") << bundled << "too" << false;
        QTest::newRow("base name") << Processes{process(QStringLiteral("/opt/tool.bin"))} << "tool" << true;
        // The base name ends at the first dot, so "tool.tar.gz" is matched by "tool".
        QTest::newRow("base name up to the first dot")
            << Processes{process(QStringLiteral("/opt/tool.tar.gz"))} << "tool" << true;
        QTest::newRow("short command name") << Processes{process(QStringLiteral("kworker"))} << "kworker" << true;
        QTest::newRow("no processes") << Processes{} << "tool" << false;
        QTest::newRow("nameless process") << Processes{process(QString())} << "tool" << false;
        // The base name of ".hidden" is empty and would equal the empty search name, so an empty
        // name has to be rejected as a match.
        QTest::newRow("empty name") << Processes{process(QStringLiteral("/opt/.hidden"))} << "" << false;
    }

    void matchesProcessNames()
    {
        QFETCH(Processes, processes);
        QFETCH(QString, name);
        QFETCH(bool, running);
        QCOMPARE(PackageManagerCorePrivate::isProcessRunning(name, processes), running);
    }

    void findsARealProcess()
    {
        RunningTool tool;
        QString error;
        QVERIFY2(tool.start(m_dir->filePath(QStringLiteral("Tool.app/Contents/MacOS/Tool.bin")), &error),
                 qPrintable(error));
        QVERIFY(tool.listed());

        QVERIFY(m_core->isProcessRunning(tool.path()));
        QVERIFY(m_core->isProcessRunning(QStringLiteral("Tool.bin")));
        QVERIFY(m_core->isProcessRunning(QStringLiteral("Tool")));
        // Matching against real processes is case-sensitive as well.
        QVERIFY(!m_core->isProcessRunning(QStringLiteral("tool")));

        tool.stop();
        // The same name matched a moment ago, so the answer must follow the current processes and
        // not an earlier result.
        QVERIFY(!m_core->isProcessRunning(QStringLiteral("Tool.bin")));
    }

    void noBoxWithoutARunningProcess()
    {
        BoxLog log;
        // Neither an unknown name, an empty name nor an empty list may lead to a box; no answer is
        // preset for one here.
        m_core->d_func()->stopProcessesForUpdates({QStringLiteral("NotRunningAnywhere"), QString()});
        m_core->d_func()->stopProcessesForUpdates(QStringList());
        QCOMPARE(log.boxes().size(), 0);
    }

    void stopBoxAnswers_data()
    {
        QTest::addColumn<int>("answer");
        // Empty means that the call must return without throwing.
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("boxes");

        // Ignore lets the run go on although the processes are still there: no error, an unchanged
        // status and a single box.
        QTest::newRow("ignore") << int(QMessageBox::Ignore) << QString() << int(PackageManagerCore::Unfinished) << 1;
        QTest::newRow("cancel") << int(QMessageBox::Cancel) << "Installation canceled by user"
                                << int(PackageManagerCore::Canceled) << 1;
        // Nobody can end the processes: three retries, then the run fails.
        QTest::newRow("automatic retry") << int(QMessageBox::Retry) << "These processes are still running: StopBoxOther, StopBoxTool"
                                         << int(PackageManagerCore::Unfinished) << 3;
    }

    void stopBoxAnswers()
    {
        QFETCH(int, answer);
        QFETCH(QString, error);
        QFETCH(int, status);
        QFETCH(int, boxes);

        RunningTool tool;
        RunningTool other;
        QString reason;
        QVERIFY2(tool.start(m_dir->filePath(QStringLiteral("bin/StopBoxTool")), &reason), qPrintable(reason));
        QVERIFY2(other.start(m_dir->filePath(QStringLiteral("bin/StopBoxOther")), &reason), qPrintable(reason));

        Vantle::MessageBoxHandler::instance()->setAutomaticAnswer(QStringLiteral("stopProcessesForUpdates"),
                                                                  QMessageBox::StandardButton(answer));
        // Makes "@ToolName@" below expand to StopBoxTool, so that the same process is requested
        // twice.
        m_core->setValue(QStringLiteral("ToolName"), QStringLiteral("StopBoxTool"));
        BoxLog log;
        // Stays empty when nothing is thrown, which matches an empty error column.
        QString thrown;
        try {
            m_core->d_func()->stopProcessesForUpdates({QStringLiteral("StopBoxTool"), QStringLiteral("@ToolName@"),
                                                       QStringLiteral("StopBoxOther"), QStringLiteral("Missing")});
        } catch (const Vantle::Error &e) {
            thrown = e.message();
        }
        QCOMPARE(thrown, error);
        QCOMPARE(m_core->status(), status);

        const QStringList shown = log.boxes();
        QCOMPARE(shown.size(), boxes);
        // Each running process once, sorted; the others not at all.
        const QString text = shown.first();
        QVERIFY2(text.contains(QLatin1String("'Stop Processes'")), qPrintable(text));
        QVERIFY2(text.contains(QLatin1String("These processes should be stopped to continue:")), qPrintable(text));
        QVERIFY(text.indexOf(QLatin1String("Other")) < text.indexOf(QLatin1String("Tool")));
        // Four requests shrink to two names: the duplicate StopBoxTool is merged and Missing is
        // dropped. An unexpanded "@ToolName@" would raise this count too.
        QCOMPARE(text.count(QLatin1String("Tool")), 1);
        QVERIFY(!text.contains(QLatin1String("Missing")));
    }

    void retryEndsOnceTheProcessesAreGone()
    {
        RunningTool tool;
        QString reason;
        QVERIFY2(tool.start(m_dir->filePath(QStringLiteral("bin/StopBoxTool")), &reason), qPrintable(reason));

        // The user ends the program while the box is open, then retries.
        Vantle::MessageBoxHandler::instance()->setAutomaticAnswer(QStringLiteral("stopProcessesForUpdates"),
                                                                  QMessageBox::Retry);
        // The callback runs before the box is answered, so the retry already finds the tool gone
        // and one box is enough, against three in "automatic retry". The tool is declared before
        // the log and so outlives the reference held by the callback.
        BoxLog log([&tool] { tool.stop(); });
        m_core->d_func()->stopProcessesForUpdates({QStringLiteral("StopBoxTool")});
        QCOMPARE(log.boxes().size(), 1);
        QCOMPARE(m_core->status(), int(PackageManagerCore::Unfinished));
    }
};

// The Q_OBJECT class is defined in this source file, so its moc output has to be included below.
QTEST_MAIN(tst_OperationOrdering)

#include "tst_operationordering.moc"
