/*
 * Checks that the core runs operation steps on worker threads while the calling thread keeps
 * serving events, traces them, forwards their progress, and records paths for later removal. Each
 * test gets a fresh temporary folder and core from init(), hands operations to
 * performOperationThreaded() or the core's private object, then compares results, log lines and
 * the files left on disk. Two stand-alone operations, one plain and one with signals and slots,
 * show what happens inside a step, while factory-made ones do real work on files. The log list,
 * the message handler and the progress coordinator are shared by the whole process, so they are
 * reset or restored around their use.
 */
#include "app/init.h"
#include "core/operationtracer.h"
#include "core/packagemanagercore.h"
#include "core/packagemanagercore_p.h"
#include "core/progresscoordinator.h"
#include "operations/updateoperation.h"
#include "operations/updateoperationfactory.h"

#include "../archive/archivetestsupport.h"
#include "toolfixture.h"

#include <QAtomicInt>
#include <QDeadlineTimer>
#include <QMutex>
#include <QThread>
#include <QtTest>

#include <memory>

using Vantle::PackageManagerCore;
using Vantle::PackageManagerCorePrivate;
using XoUpdater::UpdateOperation;

namespace {

// The thread is kept only as a pointer to compare with. It is never dereferenced, so it does not
// matter whether that thread has ended by the time the lines are read.
struct LogLine
{
    QThread *thread;
    QString text;
};

// Every message with the thread that wrote it, while it lives.
class LogCapture
{
public:
    // A message handler is a plain function pointer without a context argument, so the lines live
    // in static members and every instance shares them. Constructing a second capture empties the
    // list of the first, so use one at a time. Holding the lock while the handler is installed
    // keeps messages from other threads out until the list is ready.
    LogCapture()
    {
        QMutexLocker locker(&s_mutex);
        s_lines.clear();
        m_previous = qInstallMessageHandler(&LogCapture::handle);
    }
    // Puts back the handler found at construction, which means captures have to end in the reverse
    // order of their creation. The collected lines stay in the static list until the next capture
    // clears them.
    ~LogCapture() { qInstallMessageHandler(m_previous); }

    // Returns a copy made under the lock, so the caller can walk the lines while other threads go
    // on logging.
    QList<LogLine> lines() const
    {
        QMutexLocker locker(&s_mutex);
        return s_lines;
    }

    QStringList texts() const
    {
        QStringList result;
        for (const LogLine &line : lines()) {
            result.append(line.text);
        }
        return result;
    }

private:
    // Qt calls the handler on the thread that logs, which is why currentThread() names the writer
    // and why the list needs a mutex. Messages are not passed on to the previous handler, so
    // QtTest neither prints nor matches them during a capture. Nothing may log while s_mutex is
    // held: it is not recursive, and the handler would wait for itself.
    static void handle(QtMsgType, const QMessageLogContext &, const QString &message)
    {
        QMutexLocker locker(&s_mutex);
        s_lines.append({QThread::currentThread(), message});
    }
    static QMutex s_mutex;
    static QList<LogLine> s_lines;
    QtMessageHandler m_previous;
};

QMutex LogCapture::s_mutex;
QList<LogLine> LogCapture::s_lines;

// A plain operation that records where its steps ran; perform and undo give
// the configured result.
class PlainOperation : public UpdateOperation
{
public:
    // The name is configurable because the core treats some operations by name: steps_data()
    // passes "MinimumProgress" to get this same class handled as a marker.
    explicit PlainOperation(const QString &name = QStringLiteral("Plain"), bool result = true) : m_result(result)
    {
        setName(name);
    }
    // Reports an error whatever m_result is. backup() returns nothing, so the error is the only
    // sign of failure, and the "backup counts as done" row checks that it does not fail the step.
    void backup() override
    {
        steps.append(QStringLiteral("backup"));
        threads.append(QThread::currentThread());
        setError(OperationError, QStringLiteral("backup went wrong"));
    }
    bool performOperation() override
    {
        steps.append(QStringLiteral("perform"));
        threads.append(QThread::currentThread());
        if (!m_result) {
            setError(OperationError, QStringLiteral("perform went wrong"));
        }
        return m_result;
    }
    bool undoOperation() override
    {
        steps.append(QStringLiteral("undo"));
        threads.append(QThread::currentThread());
        if (!m_result) {
            setError(OperationError, QStringLiteral("undo went wrong"));
        }
        return m_result;
    }
    bool testOperation() override { return true; }
    // Copies the name and the configured result, but not the recorded steps, threads, arguments or
    // values.
    UpdateOperation *clone() const override { return new PlainOperation(name(), m_result); }

    // Filled on the thread that runs the step and without a lock, so read these lists only after
    // performOperationThreaded() has returned.
    QStringList steps;
    QList<QThread *> threads;

private:
    bool m_result;
};

// An operation with every hook the core connects to.
class ObservableOperation : public QObject, public UpdateOperation
{
    Q_OBJECT

public:
    // Created without a parent, so the object belongs to the thread that constructs it, here the
    // test's main thread. A blocking request from a worker can be carried over to the main thread
    // because of that. QObject also has to stay the first base class, as moc requires.
    ObservableOperation() { setName(QStringLiteral("Observable")); }

    void backup() override {}
    // Waits until the main thread has ticked ticksToWaitFor times (as a timer
    // would only while its event loop runs), then asks it to run
    // onMainThread() and reports whether that happened before it went on.
    bool performOperation() override
    {
        // Bounds the wait to 30 seconds. If the main thread never runs its event loop, the step
        // returns false and the test fails instead of hanging.
        const QDeadlineTimer deadline(30000);
        while (ticks.loadAcquire() < ticksToWaitFor) {
            if (deadline.hasExpired()) {
                return false;
            }
            QThread::yieldCurrentThread();
        }
        workerThread = QThread::currentThread();
        // The argument is the name of the method to call, not a pointer to it. With a blocking
        // connection the emit returns after onMainThread() has run, so mainThread is set by the
        // next line. With no connection, or a merely queued one, it could still be null and the
        // step would report failure.
        emit requestBlockingExecution(QStringLiteral("onMainThread"));
        return mainThread != nullptr;
    }
    bool undoOperation() override { return true; }
    bool testOperation() override { return true; }
    UpdateOperation *clone() const override { return new ObservableOperation; }

    // Has to be invokable, since the request reaches it by its name as a string and moc would
    // otherwise not make it known.
    Q_INVOKABLE void onMainThread() { mainThread = QThread::currentThread(); }

    // Atomic because the timer on the main thread raises it while the worker polls it in
    // performOperation(). The thread pointers need no such care: the blocking request and the end
    // of the step put their writes and reads in order.
    QAtomicInt ticks;
    int ticksToWaitFor = 0;
    QThread *workerThread = nullptr;
    QThread *mainThread = nullptr;
    int cancels = 0;

public slots:
    void cancelOperation() { ++cancels; }

signals:
    // The core is handed an UpdateOperation pointer and has to find these members through the
    // meta-object, so their names and parameter types are part of what is tested. Renaming one
    // breaks the connection at run time, not at compile time.
    void outputTextChanged(const QString &text);
    void progressChanged(double fraction);
    void requestBlockingExecution(const QString &method);
};

// Creates the parent folders first and replaces an existing file. It returns true only if every
// byte was written and flushed; if the folders could not be made, open() fails and so does the
// function.
bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size() && file.flush();
}

} // namespace

class tst_OperationExecution : public QObject
{
    Q_OBJECT

private:
    // Declared before m_core so that the folder outlives the core on destruction. The folder of
    // one test stays until init() of the next one replaces it.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<PackageManagerCore> m_core;

    PackageManagerCorePrivate *d() const { return m_core->d_func(); }
    QString path(const QString &name) const { return m_dir->filePath(name); }

    // Gives null for a name the factory does not know, so callers can check the result before use.
    // The component value is what shows up in trace lines such as "perform Comp operation: Mkdir".
    std::unique_ptr<UpdateOperation> create(const QString &name, const QStringList &arguments,
                                            const QString &component = QStringLiteral("Comp"))
    {
        std::unique_ptr<UpdateOperation> operation(XoUpdater::UpdateOperationFactory::instance().createInstance(name));
        if (operation) {
            operation->setArguments(arguments);
            operation->setValue(QStringLiteral("component"), component);
        }
        return operation;
    }

    // Keeps, in order, the header, argument and result lines of the steps and drops everything
    // else, so that unrelated messages do not disturb the comparisons. A change to the wording of
    // the trace has to be followed here, or lines vanish from the result without an error.
    static QStringList traceOf(const QList<LogLine> &lines)
    {
        QStringList trace;
        for (const LogLine &line : lines) {
            if (line.text.contains(QLatin1String(" operation: ")) || line.text.startsWith(QLatin1String("\t- ")) ||
                line.text == QLatin1String("Done") || line.text.startsWith(QLatin1String("Failed: "))) {
                trace.append(line.text);
            }
        }
        return trace;
    }

private slots:
    void initTestCase()
    {
        // Registers the installer's operations; its message handler must not
        // stay in place of the test's.
        const QtMessageHandler previous = qInstallMessageHandler(nullptr);
        Vantle::init();
        qInstallMessageHandler(previous);
    }

    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_core = std::make_unique<PackageManagerCore>();
        // The coordinator is a single object for the whole process. Without the reset, progress
        // left by an earlier test would be added to the percentages checked in the next.
        Vantle::ProgressCoordinator::instance()->reset();
    }

    // Destroys the core after each test while the temporary folder still exists, rather than
    // leaving it to the next init(), which replaces the folder first.
    void cleanup() { m_core.reset(); }

    void realOperationsRunOnPoolWorkers()
    {
        QVERIFY(writeFile(path(QStringLiteral("source.txt")), "copied"));
        QVERIFY(writeFile(path(QStringLiteral("pack/a.txt")), "alpha"));
        QVERIFY(writeFile(path(QStringLiteral("pack/d/b.txt")), "beta"));
        // Runs inside the pack folder so that the archive holds the relative names a.txt and
        // d/b.txt. The archive itself goes one level up and thus does not pack itself. An empty
        // result is what the test takes as success.
        QCOMPARE(ArchiveTest::run7z({QStringLiteral("a"), QStringLiteral("-bd"), QStringLiteral("../pack.7z"),
                                     QStringLiteral("a.txt"), QStringLiteral("d")},
                                    path(QStringLiteral("pack"))),
                 QByteArray());

        const QString folder = path(QStringLiteral("made/below"));
        const QString copy = folder + QStringLiteral("/copy.txt");
        const QString extracted = path(QStringLiteral("extracted"));
        auto mkdir = create(QStringLiteral("Mkdir"), {folder});
        auto copyFile = create(QStringLiteral("Copy"), {path(QStringLiteral("source.txt")), copy});
        auto extract = create(QStringLiteral("Extract"), {path(QStringLiteral("pack.7z")), extracted});
        QVERIFY(extract);

        Vantle::ProgressCoordinator *coordinator = Vantle::ProgressCoordinator::instance();
        QSignalSpy details(coordinator, &Vantle::ProgressCoordinator::detailTextChanged);
        // Only the extraction is connected, with a share of 1.0, so its own progress alone has to
        // bring the coordinator to 100 percent. The spy has to exist before the steps run to catch
        // the paths.
        d()->connectOperationToInstaller(extract.get(), 1.0);

        LogCapture log;
        for (UpdateOperation *operation : {mkdir.get(), copyFile.get(), extract.get()}) {
            // Backup comes before perform for each operation, and each operation finishes before
            // the next starts: the copy needs the folder that Mkdir makes.
            QVERIFY(PackageManagerCorePrivate::performOperationThreaded(operation, PackageManagerCorePrivate::Backup));
            QVERIFY2(PackageManagerCorePrivate::performOperationThreaded(operation, PackageManagerCorePrivate::Perform),
                     qPrintable(operation->errorString()));
        }
        QVERIFY(QFileInfo(folder).isDir());
        QFile copied(copy);
        QVERIFY(copied.open(QIODevice::ReadOnly));
        QCOMPARE(copied.readAll(), QByteArray("copied"));
        QVERIFY(QFileInfo::exists(extracted + QStringLiteral("/a.txt")));
        QVERIFY(QFileInfo::exists(extracted + QStringLiteral("/d/b.txt")));

        // The extraction's progress and paths reached the coordinator queued.
        QTRY_COMPARE(coordinator->progressInPercentage(), 100);
        QVERIFY(!details.isEmpty());

        // Every step traced on a worker thread, never on this one.
        const QList<LogLine> lines = log.lines();
        int traced = 0;
        for (const LogLine &line : lines) {
            if (line.text.contains(QLatin1String(" operation: "))) {
                QVERIFY2(line.thread != QThread::currentThread(), qPrintable(line.text));
                ++traced;
            }
        }
        // Three operations with a backup and a perform each give 6 header lines. The count also
        // guards the loop above, which would pass if nothing had been traced at all.
        QCOMPARE(traced, 6);
        const QStringList trace = traceOf(lines);
        // The first six lines belong to Mkdir, the first operation run: header, arguments and
        // result for the backup, then the same three for the perform.
        QCOMPARE(trace.mid(0, 6), (QStringList{QStringLiteral("backup Comp operation: Mkdir"),
                                               QStringLiteral("\t- arguments: ") + folder, QStringLiteral("Done"),
                                               QStringLiteral("perform Comp operation: Mkdir"),
                                               QStringLiteral("\t- arguments: ") + folder, QStringLiteral("Done")}));

        // The undo mode is set before connecting again, so the second connection counts the share
        // of 1.0 downwards and the percentage ends at 0 instead of rising past 100.
        coordinator->setUndoMode();
        d()->connectOperationToInstaller(extract.get(), 1.0);
        // Undone in reverse order, so the copy is gone before the undo of Mkdir has to remove its
        // folder. Mkdir had created both levels of made/below, and both have to disappear.
        for (UpdateOperation *operation : {extract.get(), copyFile.get(), mkdir.get()}) {
            QVERIFY2(PackageManagerCorePrivate::performOperationThreaded(operation, PackageManagerCorePrivate::Undo),
                     qPrintable(operation->errorString()));
        }
        QVERIFY(!QFileInfo::exists(extracted));
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("made"))));
        QTRY_COMPARE(coordinator->progressInPercentage(), 0);
        QVERIFY(QFileInfo::exists(path(QStringLiteral("source.txt"))));
    }

    // The step and this thread wait for each other in turn. The worker needs three timer ticks,
    // which arrive only if performOperationThreaded() runs an event loop here, and then it needs
    // this thread to run a method. A plain blocking wait would let the deadline pass and the step
    // return false.
    void mainThreadKeepsRunningDuringAStep()
    {
        ObservableOperation operation;
        operation.ticksToWaitFor = 3;
        d()->connectOperationCallMethodRequest(&operation);

        QTimer timer;
        // Runs on this thread, the one the timer belongs to. The timer is declared after the
        // operation and so is destroyed first, which keeps the captured reference valid for every
        // tick.
        connect(&timer, &QTimer::timeout, [&operation] { operation.ticks.ref(); });
        timer.start(1);
        QVERIFY(PackageManagerCorePrivate::performOperationThreaded(&operation, PackageManagerCorePrivate::Perform));
        QVERIFY(operation.ticks.loadAcquire() >= 3);
        QVERIFY(operation.workerThread != nullptr);
        QVERIFY(operation.workerThread != QThread::currentThread());
        // The blocking request ran the method here before the step went on.
        QCOMPARE(operation.mainThread, QThread::currentThread());
    }

    void steps_data()
    {
        QTest::addColumn<QString>("name");
        // The operation type travels as an int and is cast back to the enum in steps().
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("result");
        QTest::addColumn<bool>("expected");
        QTest::addColumn<QStringList>("trace");

        const QString arguments = QStringLiteral("\t- arguments: one, two");
        QTest::newRow("perform") << "Plain" << int(PackageManagerCorePrivate::Perform) << true << true
                                 << QStringList{"perform Comp operation: Plain", arguments, "Done"};
        QTest::newRow("failed perform") << "Plain" << int(PackageManagerCorePrivate::Perform) << false << false
                                        << QStringList{"perform Comp operation: Plain", arguments,
                                               "Failed: perform went wrong"};
        QTest::newRow("undo") << "Plain" << int(PackageManagerCorePrivate::Undo) << true << true
                              << QStringList{"undo Comp operation: Plain", arguments, "Done"};
        QTest::newRow("failed undo") << "Plain" << int(PackageManagerCorePrivate::Undo) << false << false
                                     << QStringList{"undo Comp operation: Plain", arguments, "Failed: undo went wrong"};
        // The result column is false, yet true and "Done" are expected: a backup has no return
        // value, and the error it sets must neither fail the step nor appear in the trace.
        QTest::newRow("backup counts as done") << "Plain" << int(PackageManagerCorePrivate::Backup) << false << true
                                               << QStringList{"backup Comp operation: Plain", arguments, "Done"};
        // The same class under another name: the step still has to succeed, but it must leave no
        // trace lines, not even its header.
        QTest::newRow("marker untraced") << "MinimumProgress" << int(PackageManagerCorePrivate::Perform) << true << true
                                         << QStringList{};
    }

    void steps()
    {
        QFETCH(QString, name);
        QFETCH(int, type);
        QFETCH(bool, result);
        QFETCH(bool, expected);
        QFETCH(QStringList, trace);

        PlainOperation operation(name, result);
        operation.setArguments({QStringLiteral("one"), QStringLiteral("two")});
        operation.setValue(QStringLiteral("component"), QStringLiteral("Comp"));
        LogCapture log;
        QCOMPARE(PackageManagerCorePrivate::performOperationThreaded(&operation,
                                                                     PackageManagerCorePrivate::OperationType(type)),
                 expected);
        QCOMPARE(traceOf(log.lines()), trace);
        for (QThread *thread : qAsConst(operation.threads)) {
            QVERIFY(thread != QThread::currentThread());
        }
    }

    void connectionsFollowTheMetaObject()
    {
        ObservableOperation observable;
        PlainOperation plain;
        auto extract = create(QStringLiteral("Extract"), {});
        auto mkdir = create(QStringLiteral("Mkdir"), {});
        // Of the five entries only the observable operation and the extraction report progress.
        // The plain one is no QObject, Mkdir has nothing to count, and the null entry has to be
        // skipped without harm.
        QCOMPARE(PackageManagerCorePrivate::countProgressOperations(
                     {&observable, &plain, nullptr, extract.get(), mkdir.get()}),
                 2);
        QCOMPARE(PackageManagerCorePrivate::countProgressOperations({&plain, mkdir.get()}), 0);

        Vantle::ProgressCoordinator *coordinator = Vantle::ProgressCoordinator::instance();
        QSignalSpy details(coordinator, &Vantle::ProgressCoordinator::detailTextChanged);
        // A null pointer and an operation without signals have to be accepted and ignored. Only
        // the third call makes connections, so the values below come from the observable operation
        // alone.
        d()->connectOperationToInstaller(nullptr, 0.5);
        d()->connectOperationToInstaller(&plain, 0.5);
        d()->connectOperationToInstaller(&observable, 0.4);

        // Emitted on the thread the objects live in, so the text has to arrive at once and the
        // count is checked without waiting, unlike in the test with pool workers.
        emit observable.outputTextChanged(QStringLiteral("a line"));
        QCOMPARE(details.count(), 1);
        QCOMPARE(details.at(0).at(0).toString(), QStringLiteral("a line"));
        emit observable.progressChanged(0.5);
        // The operation's share is 0.4 and it is half done: 0.4 * 0.5 = 0.2, shown as 20 percent.
        QCOMPARE(coordinator->progressInPercentage(), 20);
        emit m_core->installationInterrupted();
        QCOMPARE(observable.cancels, 1);
    }

    void registeredPathsRemoveExactlyWhatWasThere()
    {
        const QString target = path(QStringLiteral("target"));
        for (const QString &name : {QStringLiteral("target/file.txt"), QStringLiteral("target/keep/a.txt"),
                                    QStringLiteral("target/keep/sub/b.txt"), QStringLiteral("target/keep/.hidden"),
                                    QStringLiteral("target/wipe/w.txt"), QStringLiteral("target/wipe/deep/x.txt"),
                                    QStringLiteral("target/other.txt"), QStringLiteral("outside/o.txt")}) {
            QVERIFY(writeFile(path(name), "content"));
        }
        // A link inside a registered folder that leads to a folder outside the target. It has to
        // be recorded as one entry and not be followed, or outside/o.txt would be removed with the
        // component.
        QVERIFY(QFile::link(path(QStringLiteral("outside")), target + QStringLiteral("/keep/link")));

        m_core->setValue(QStringLiteral("TargetDir"), target);
        // The flag chooses how a folder is recorded. With false, keep is listed entry by entry, so
        // only what is there now gets removed. With true, wipe becomes a single entry that removes
        // the whole folder, including files added later.
        d()->registerPathsForUninstallation({{QStringLiteral("@TargetDir@/file.txt"), false},
                                             {QStringLiteral("@TargetDir@/keep"), false},
                                             {QStringLiteral("@TargetDir@/wipe"), true}},
                                            QStringLiteral("Comp"));
        // Resolved when registered: a later target folder changes nothing.
        m_core->setValue(QStringLiteral("TargetDir"), path(QStringLiteral("elsewhere")));

        // Holds the same pointers as the core's list, not copies of the operations. The loop that
        // stores and reads back deletes those objects, so do not use recorded after it.
        const QList<UpdateOperation *> recorded = d()->performedOperations;
        QVERIFY(d()->ownedOperations.isEmpty());
        QStringList described;
        for (const UpdateOperation *operation : recorded) {
            QCOMPARE(operation->value(QStringLiteral("component")).toString(), QStringLiteral("Comp"));
            // The target is shortened to T to keep the expected texts free of the temporary path.
            // A Copy entry has an empty source as its first argument, hence nothing before the bar
            // in "Copy |T/file.txt".
            QString text = operation->name() + QLatin1Char(' ') +
                           operation->arguments().join(QLatin1Char('|')).replace(target, QStringLiteral("T"));
            if (operation->hasValue(QStringLiteral("forceremoval"))) {
                text += QLatin1Char(' ') + operation->value(QStringLiteral("forceremoval")).toString();
            }
            if (operation->name() == QLatin1String("Mkdir")) {
                QCOMPARE(operation->value(QStringLiteral("createddir")).toString(), operation->arguments().value(0));
            }
            described.append(text);
        }
        // One entry for file.txt, one for keep, five for what lies in it and one for wipe make 8.
        // The contents of wipe and the unregistered other.txt must not appear.
        QCOMPARE(described.size(), 8);
        QCOMPARE(described.at(0), QStringLiteral("Copy |T/file.txt"));
        QCOMPARE(described.at(1), QStringLiteral("Mkdir T/keep false"));
        QStringList below = described.mid(2, 5);
        // A folder comes before what lies in it, so its undo comes after.
        QVERIFY(below.indexOf(QStringLiteral("Mkdir T/keep/sub")) <
                below.indexOf(QStringLiteral("Copy |T/keep/sub/b.txt")));
        // The order of entries within a folder depends on the file system, so it is sorted away
        // once the one order that matters has been checked.
        below.sort();
        QCOMPARE(below, (QStringList{QStringLiteral("Copy |T/keep/.hidden"), QStringLiteral("Copy |T/keep/a.txt"),
                                     QStringLiteral("Copy |T/keep/link"), QStringLiteral("Copy |T/keep/sub/b.txt"),
                                     QStringLiteral("Mkdir T/keep/sub")}));
        QCOMPARE(described.at(7), QStringLiteral("Mkdir T/wipe true"));

        // Stored and read back, as the maintenance tool does.
        for (UpdateOperation *&operation : d()->performedOperations) {
            std::unique_ptr<UpdateOperation> stored(
                XoUpdater::UpdateOperationFactory::instance().createInstance(operation->name()));
            QVERIFY(stored->fromXml(operation->toXml().toString()));
            delete operation;
            operation = stored.release();
        }

        QVERIFY(writeFile(target + QStringLiteral("/keep/late.txt"), "late"));
        QVERIFY(writeFile(target + QStringLiteral("/wipe/late.txt"), "late"));
        QStringList failed;
        // Walks from the last entry to the first, so files go before the folder that held them.
        // For example, sub/b.txt is removed before the undo of Mkdir for sub.
        for (int i = d()->performedOperations.size() - 1; i >= 0; --i) {
            UpdateOperation *operation = d()->performedOperations.at(i);
            if (!PackageManagerCorePrivate::performOperationThreaded(operation, PackageManagerCorePrivate::Undo)) {
                failed.append(operation->arguments().last().replace(target, QStringLiteral("T")));
            }
        }
        // The folder holds a file nobody registered: that file and so the
        // folder stay, and its undo is done as far as it was the component's.
        QCOMPARE(failed, QStringList());
        QStringList left;
        QDirIterator it(m_dir->path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            left.append(QDir(m_dir->path()).relativeFilePath(it.next()));
        }
        left.sort();
        // keep survives because of late.txt, while the late.txt in wipe went with its folder.
        // other.txt was never registered, and outside/o.txt shows that only the link was removed,
        // not what it leads to.
        QCOMPARE(left, (QStringList{QStringLiteral("outside"), QStringLiteral("outside/o.txt"),
                                    QStringLiteral("target"), QStringLiteral("target/keep"),
                                    QStringLiteral("target/keep/late.txt"), QStringLiteral("target/other.txt")}));
    }

    // An update keeps the files of an undone extraction aside in the target
    // until it has succeeded. A component of the update that registers the
    // target for removal does not get them: its rollback would delete them
    // before they go back.
    void keptAsideFilesAreNotRegistered()
    {
        const QString target = path(QStringLiteral("target"));
        const QString app = target + QStringLiteral("/app");
        QVERIFY(writeFile(path(QStringLiteral("pack/keep/a.txt")), "alpha"));
        QCOMPARE(ArchiveTest::run7z(
                     {QStringLiteral("a"), QStringLiteral("-bd"), QStringLiteral("../pack.7z"), QStringLiteral("keep")},
                     path(QStringLiteral("pack"))),
                 QByteArray());
        QVERIFY(writeFile(app + QStringLiteral("/mine.txt"), "mine"));
        auto extract = create(QStringLiteral("Extract"), {path(QStringLiteral("pack.7z")), app});
        QVERIFY(PackageManagerCorePrivate::performOperationThreaded(extract.get(), PackageManagerCorePrivate::Perform));
        // Has to be called between perform and undo: it makes the undo move the extracted files
        // into a hidden .tmpUndo.* folder inside app instead of deleting them. The content is then
        // found there under the name 0.
        QVERIFY(extract->prepareReversibleUndo());
        QVERIFY(PackageManagerCorePrivate::performOperationThreaded(extract.get(), PackageManagerCorePrivate::Undo));
        const QStringList holders = QDir(app).entryList({QStringLiteral(".tmpUndo.*")}, QDir::Dirs | QDir::Hidden);
        QCOMPARE(holders.size(), 1);
        QCOMPARE(ArchiveTest::readFile(app + QLatin1Char('/') + holders.first() + QStringLiteral("/0")),
                 QByteArray("alpha"));

        m_core->setValue(QStringLiteral("TargetDir"), target);
        d()->registerPathsForUninstallation({{QStringLiteral("@TargetDir@/app"), false}}, QStringLiteral("Comp"));
        QStringList described;
        for (const UpdateOperation *operation : qAsConst(d()->performedOperations)) {
            described.append(operation->name() + QLatin1Char(' ') +
                             operation->arguments().join(QLatin1Char('|')).replace(target, QStringLiteral("T")));
        }
        // app is registered without the flag and therefore listed entry by entry. Only mine.txt
        // may turn up; neither the holder folder nor the file in it may be recorded.
        QCOMPARE(described, (QStringList{QStringLiteral("Mkdir T/app"), QStringLiteral("Copy |T/app/mine.txt")}));

        // Performing the same extraction again has to bring keep/a.txt back and leave no holder
        // folder behind.
        QVERIFY(PackageManagerCorePrivate::performOperationThreaded(extract.get(), PackageManagerCorePrivate::Perform));
        QCOMPARE(ArchiveTest::readFile(app + QStringLiteral("/keep/a.txt")), QByteArray("alpha"));
        QVERIFY(QDir(app).entryList({QStringLiteral(".tmpUndo.*")}, QDir::Dirs | QDir::Hidden).isEmpty());
    }

    void unsafePathsAreNotRegistered_data()
    {
        QTest::addColumn<QString>("registered");

        // Each row has to be refused for another reason: too high up, the user's home, climbing
        // out with "..", the target folder as a whole, a link in the target that leads out, a path
        // that is not absolute, and no path at all.
        QTest::newRow("root") << "/";
        QTest::newRow("home") << QDir::homePath();
        QTest::newRow("outside") << "@TargetDir@/../outside";
        QTest::newRow("target itself") << "@TargetDir@";
        QTest::newRow("through a link") << "@TargetDir@/out/o.txt";
        QTest::newRow("relative") << "relative/path";
        QTest::newRow("empty") << "";
    }

    void unsafePathsAreNotRegistered()
    {
        QFETCH(QString, registered);

        const QString target = path(QStringLiteral("target"));
        QVERIFY(writeFile(path(QStringLiteral("outside/o.txt")), "content"));
        QVERIFY(QDir().mkpath(target));
        QVERIFY(QFile::link(path(QStringLiteral("outside")), target + QStringLiteral("/out")));
        m_core->setValue(QStringLiteral("TargetDir"), target);

        for (const bool wipe : {true, false}) {
            // Covers one message, so it is set anew for each of the two calls. QtTest fails the
            // test if an expected message does not come, so this also checks that each refusal is
            // reported.
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Not registering ")));
            d()->registerPathsForUninstallation({{registered, wipe}}, QStringLiteral("Comp"));
        }
        QVERIFY(d()->performedOperations.isEmpty());
        QVERIFY(d()->ownedOperations.isEmpty());
    }

    // The counterpart to the "through a link" row: here the target folder itself is the link, and
    // paths below it still count as inside. The recorded path keeps the spelling through target
    // and is not resolved to real.
    void targetFolderReachedThroughALink()
    {
        QVERIFY(writeFile(path(QStringLiteral("real/file.txt")), "content"));
        QVERIFY(QFile::link(path(QStringLiteral("real")), path(QStringLiteral("target"))));
        m_core->setValue(QStringLiteral("TargetDir"), path(QStringLiteral("target")));
        d()->registerPathsForUninstallation({{QStringLiteral("@TargetDir@/file.txt"), false}}, QStringLiteral("Comp"));
        QCOMPARE(d()->performedOperations.size(), 1);
        QCOMPARE(d()->performedOperations.first()->arguments(),
                 (QStringList{QString(), path(QStringLiteral("target/file.txt"))}));
    }

    void ownedOperations()
    {
        UpdateOperation *mkdir = d()->createOwnedOperation(QStringLiteral("Mkdir"));
        QVERIFY(mkdir);
        QCOMPARE(mkdir->name(), QStringLiteral("Mkdir"));
        QVERIFY(!d()->createOwnedOperation(QStringLiteral("NoSuchOperation")));
        // The count includes the request that returned null, so an unknown name takes up an entry
        // as well.
        QCOMPARE(d()->ownedOperations.size(), 2);

        PlainOperation stranger;
        QVERIFY(!d()->takeOwnedOperation(&stranger));
        QVERIFY(!d()->takeOwnedOperation(nullptr));
        // Taking an operation out hands its ownership to the caller, hence the unique_ptr. A
        // second request for the same pointer has to give null, or the object would end up with
        // two owners.
        std::unique_ptr<UpdateOperation> taken(d()->takeOwnedOperation(mkdir));
        QCOMPARE(taken.get(), mkdir);
        QVERIFY(!d()->takeOwnedOperation(mkdir));
        QCOMPARE(d()->ownedOperations.size(), 1);
    }

    // Nothing on this platform lists installed programs, so registering the
    // maintenance tool writes nowhere: not in the installation, not in the
    // user's desktop folders.
    void registeringTheToolWritesNothing()
    {
        const QByteArray home = qgetenv("HOME");
        const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
        const QByteArray configHome = qgetenv("XDG_CONFIG_HOME");
        // Points the user's folders into the temporary folder, so anything written to them would
        // show up in the snapshots and the real home stays untouched. The old values were read
        // beforehand to be put back.
        qputenv("HOME", QFile::encodeName(path(QStringLiteral("home"))));
        qputenv("XDG_DATA_HOME", QFile::encodeName(path(QStringLiteral("home/.local/share"))));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(path(QStringLiteral("home/.config"))));
        QVERIFY(QDir().mkpath(path(QStringLiteral("home/.local/share/applications"))));
        QVERIFY(QDir().mkpath(path(QStringLiteral("home/.config"))));
        QVERIFY(writeFile(path(QStringLiteral("target/maintenancetool")), "tool"));
        QVERIFY(writeFile(path(QStringLiteral("target/components.xml")), "<Packages/>"));
        m_core->setValue(QStringLiteral("TargetDir"), path(QStringLiteral("target")));
        // Taken after all folders and files have been prepared, so a difference between the
        // snapshots can come only from the two registration calls.
        const QMap<QString, QByteArray> before = ToolFixture::snapshot(m_dir->path());

        d()->registerMaintenanceTool();
        const QString registered = d()->registerPath();
        const QMap<QString, QByteArray> after = ToolFixture::snapshot(m_dir->path());

        // Restored before the results are checked, because a failing QVERIFY returns from the
        // function at once. A variable that was not set is removed again rather than left with an
        // empty value.
        qputenv("HOME", home);
        dataHome.isNull() ? qunsetenv("XDG_DATA_HOME") : qputenv("XDG_DATA_HOME", dataHome);
        configHome.isNull() ? qunsetenv("XDG_CONFIG_HOME") : qputenv("XDG_CONFIG_HOME", configHome);
        QVERIFY(registered.isEmpty());
        QVERIFY2(before == after, ToolFixture::differences(before, after).constData());
    }
};

// Creates the application object that event loops, timers and queued signals need, then runs the
// private slots as tests. The .moc include has to follow the classes, since those with Q_OBJECT
// are defined in this source file and not in a header.
QTEST_MAIN(tst_OperationExecution)

#include "tst_operationexecution.moc"
