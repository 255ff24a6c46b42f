#include "initoperations.h"
#include "app/init.h"
#include "core/packagemanagercore.h"
#include "archive/lib7z_facade.h"
#include "data/binaryformatenginehandler.h"
#include "operations/extractarchiveoperation.h"
#include "operations/extractarchiveoperation_p.h"

#include "operationcase.h"
#include "warningcatcher.h"
#include "../support/programend.h"

#include <QMutex>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>
#include <QProcess>
#include <QRandomGenerator>
#include <QThreadPool>
#include <QtCore/private/qmetaobject_p.h>
#include <QtCore/private/qobject_p.h>

#include <sys/stat.h>

using namespace OperationCase;
using Vantle::ExtractArchiveOperation;

namespace {

const QString filesKey = QStringLiteral("files");

QByteArray run7z(const QStringList &arguments, const QString &workingDirectory)
{
    QProcess process;
    process.setWorkingDirectory(workingDirectory);
    process.start(QStringLiteral("7z"), arguments);
    if (!TestSupport::waitForProgram(process, 60000).succeeded()) {
        return process.readAllStandardOutput() + process.readAllStandardError() + "\n7z failed";
    }
    return QByteArray();
}

QByteArray randomBytes(int size)
{
    QByteArray bytes(size, '\0');
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    return bytes;
}

QString resource(const QString &name)
{
    return QStringLiteral("installer://comp/") + name;
}

// The paths of "files" relative to dir, "%D" standing for dir itself.
QStringList relative(QStringList paths, const QString &dir)
{
    for (QString &path : paths) {
        path.replace(QDir::toNativeSeparators(dir), QLatin1String("%D"));
    }
    return paths;
}

QStringList reversed(QStringList list)
{
    std::reverse(list.begin(), list.end());
    return list;
}

std::unique_ptr<XoUpdater::UpdateOperation> extractOperation(const QStringList &arguments)
{
    std::unique_ptr<XoUpdater::UpdateOperation> operation(create(QStringLiteral("Extract")));
    if (operation) {
        operation->setArguments(arguments);
    }
    return operation;
}

// Performs on a worker of the global pool, as the core does, while this
// thread runs the event loop the operation's queued reports need.
struct WorkerRun
{
    bool result = false;
    bool poolWasFull = false;
};

WorkerRun performOnWorker(XoUpdater::UpdateOperation *operation)
{
    WorkerRun run;
    QEventLoop loop;
    QThreadPool::globalInstance()->start([&run, &loop, operation] {
        run.poolWasFull = !QThreadPool::globalInstance()->tryStart([] {});
        run.result = operation->performOperation();
        QMetaObject::invokeMethod(&loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    loop.exec();
    return run;
}

// Notes the thread of every signal a WorkerThread emits.
QMutex g_emitterMutex;
QStringList g_emitterThreads;

void recordWorkerSignal(QObject *caller, int signalIndex, void **)
{
    if (!qobject_cast<Vantle::WorkerThread *>(caller)) {
        return;
    }
    const QByteArray signature = QMetaObjectPrivate::signal(caller->metaObject(), signalIndex).methodSignature();
    if (signature != "currentFileChanged(QString)" && signature != "progressChanged(double)") {
        return; // QThread's own signals and the name set at construction
    }
    QMutexLocker locker(&g_emitterMutex);
    const bool onItself = QThread::currentThread() == caller;
    g_emitterThreads.append(QThread::currentThread()->objectName() + QLatin1String(onItself ? "" : " (elsewhere)"));
}

// Cancels the installation the moment the first report of an extraction is
// sent on its way, and holds the extraction until the callback has heard of it.
Vantle::PackageManagerCore *g_core = nullptr;
QAtomicInt g_cancelled;

void cancelOnFirstPath(QObject *caller, int signalIndex, void **)
{
    auto *callback = qobject_cast<Vantle::ExtractionReportBatch *>(caller)
        ? qobject_cast<ExtractArchiveOperation::Callback *>(caller->parent())
        : nullptr;
    // At the first batch, which may carry progress alone: a later one need
    // not come before the extraction of the small archive has ended.
    if (!callback || QMetaObjectPrivate::signal(caller->metaObject(), signalIndex).methodSignature() != "ready()"
        || !g_cancelled.testAndSetOrdered(0, 1)) {
        return;
    }
    QMetaObject::invokeMethod(g_core, [] { g_core->setCanceled(); }, Qt::BlockingQueuedConnection);
    // Queued behind the status change when the callback lives on another thread.
    QMetaObject::invokeMethod(caller, [] {}, Qt::BlockingQueuedConnection);
}

// Counts the batches of reports an extraction sends to the callback's thread.
QAtomicInt g_batches;

void countBatches(QObject *caller, int signalIndex, void **)
{
    if (qobject_cast<Vantle::ExtractionReportBatch *>(caller)
        && QMetaObjectPrivate::signal(caller->metaObject(), signalIndex).methodSignature() == "ready()") {
        g_batches.fetchAndAddOrdered(1);
    }
}

// The archive library's message when the callback stops an extraction with
// the given statuses already reported; empty when the extraction completes.
QString stopMessage(const QString &archive, const QString &target,
                    const QList<Vantle::PackageManagerCore::Status> &statuses)
{
    ExtractArchiveOperation::Callback callback;
    for (const Vantle::PackageManagerCore::Status status : statuses) {
        callback.statusChanged(status);
    }
    QFile file(archive);
    if (!file.open(QIODevice::ReadOnly)) {
        return QStringLiteral("cannot open ") + archive;
    }
    try {
        Lib7z::extractArchive(&file, target, &callback);
    } catch (const Lib7z::SevenZipException &e) {
        return e.message();
    }
    return QString();
}

} // namespace

class tst_ExtractOperation : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void extracts_data();
    void extracts();
    void failureKeepsUsersFiles_data();
    void failureKeepsUsersFiles();
    void retriesLeaveNothingOfFailedAttempts_data();
    void retriesLeaveNothingOfFailedAttempts();
    void rollbackRestoresReplacedFiles_data();
    void rollbackRestoresReplacedFiles();
    void destructionDropsMovedAsideFiles();
    void rollbackKeepsAFolderAtAFilesName();
    void rollbackTakesAFileALaterStepRewrote_data();
    void rollbackTakesAFileALaterStepRewrote();
    void reversibleUndo_data();
    void reversibleUndo();
    void reversibleUndoDoesNotFollowPlantedLinks_data();
    void reversibleUndoDoesNotFollowPlantedLinks();
    void inlinePathAgreesWithPool_data();
    void inlinePathAgreesWithPool();
    void statusStopsExtraction_data();
    void statusStopsExtraction();
    void cancelThroughCore_data();
    void cancelThroughCore();
    void reportsTravelInBatches();
    void undoRunsOnItsOwnThread();
    void undoWithoutFilesDoesNothing();
    void storedUndoStaysInTheTarget();
    void undoDoesNotFollowPlantedLinks();
    void putBackLeavesTheUsersEntries_data();
    void putBackLeavesTheUsersEntries();
    void backupNames_data();
    void backupNames();

private:
    QString fixture(const QString &name) const { return m_fixtures.filePath(name); }
    void addResource(const QString &name)
    {
        Vantle::BinaryFormatEngineHandler::instance()->registerResource(resource(name), fixture(name));
    }

    QTemporaryDir m_fixtures;
};

void tst_ExtractOperation::initTestCase()
{
    // Vantle::init registers the installer's operations and also installs the
    // program's message handler, which must not replace the test's.
    InitOperations::initKeepingTestHandler();

    QVERIFY(m_fixtures.isValid());
    const QString src = fixture(QStringLiteral("src"));
    QVERIFY(lay(src, {QStringLiteral("a.txt=new a\n"), QStringLiteral("d/e/f.txt=f\n"), QStringLiteral("g/h=h\n"),
                      QStringLiteral("x=escaped\n")}));
    QVERIFY(writeFile(src + QStringLiteral("/b.bin"), randomBytes(64 * 1024)));

    QCOMPARE(run7z({"a", "-bd", "../one.7z", "a.txt"}, src), QByteArray());
    // Only the file item: its folders are created on the way.
    QCOMPARE(run7z({"a", "-bd", "../nested.7z", "d/e/f.txt"}, src), QByteArray());
    // A folder item g and a file item g/h.
    QCOMPARE(run7z({"a", "-bd", "../folder.7z", "g"}, src), QByteArray());
    // a.txt is written before the stored data of b.bin turns out damaged.
    QCOMPARE(run7z({"a", "-bd", "-mx0", "../corrupt.7z", "a.txt", "b.bin"}, src), QByteArray());
    {
        QFile file(fixture(QStringLiteral("corrupt.7z")));
        QVERIFY(file.open(QIODevice::ReadWrite));
        const qint64 insideB = 32 + 6 + 30000; // signature header, a.txt, then b.bin
        QVERIFY(file.seek(insideB));
        char byte = 0;
        QVERIFY(file.getChar(&byte));
        QVERIFY(file.seek(insideB));
        QVERIFY(file.putChar(char(byte ^ 0x55)));
    }
    // a.txt is written before the second item is refused.
    QCOMPARE(run7z({"a", "-bd", "-pSECRET", "../encrypted.7z", "a.txt"}, src), QByteArray());
    QCOMPARE(run7z({"a", "-bd", "../refused.7z", "a.txt", "x"}, src), QByteArray());
    QCOMPARE(run7z({"rn", "-bd", "../refused.7z", "x", "../escaped.txt"}, src), QByteArray());
    // A link l leading out of the target, then a file written through it.
    const QString evil = fixture(QStringLiteral("evil"));
    QVERIFY(QDir().mkpath(fixture(QStringLiteral("outside"))));
    QVERIFY(lay(evil, {QStringLiteral("m/pwn=escaped\n")}));
    QVERIFY(QFile::link(fixture(QStringLiteral("outside")), evil + QStringLiteral("/l")));
    QCOMPARE(run7z({"a", "-bd", "../throughlink.7z", "l", "m/pwn"}, evil), QByteArray());
    QCOMPARE(run7z({"rn", "-bd", "../throughlink.7z", "m/pwn", "l/pwn"}, evil), QByteArray());
    QVERIFY(writeFile(fixture(QStringLiteral("plain.txt")), "no archive at all\n"));
    // Ten files, so that progress goes on after the first one is reported.
    const QString many = fixture(QStringLiteral("many"));
    QVERIFY(QDir().mkpath(many));
    for (int i = 0; i < 10; ++i) {
        QVERIFY(writeFile(many + QStringLiteral("/file%1.bin").arg(i), randomBytes(256 * 1024)));
    }
    QCOMPARE(run7z({"a", "-bd", "-mx1", "../many.7z", "."}, many), QByteArray());
    // A settings file, for the steps that read it as one.
    const QString ini = fixture(QStringLiteral("ini"));
    QVERIFY(lay(ini, {QStringLiteral("a.txt=[General]\nold=1\n")}));
    QCOMPARE(run7z({"a", "-bd", "../settings.7z", "a.txt"}, ini), QByteArray());

    for (const char *name : {"encrypted.7z", "one.7z", "nested.7z", "folder.7z", "corrupt.7z", "refused.7z", "plain.txt", "many.7z",
                             "throughlink.7z", "settings.7z"}) {
        addResource(QLatin1String(name));
    }
}

void tst_ExtractOperation::cleanup()
{
    QThreadPool::globalInstance()->setMaxThreadCount(QThread::idealThreadCount());
    qt_register_signal_spy_callbacks(nullptr);
    g_core = nullptr;
}

void tst_ExtractOperation::extracts_data()
{
    QTest::addColumn<QString>("archive");
    QTest::addColumn<QStringList>("setup");
    QTest::addColumn<QStringList>("afterPerform");
    QTest::addColumn<QStringList>("movedAside");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("between");
    QTest::addColumn<QStringList>("afterUndo");

    QTest::newRow("over an existing file")
        << "one.7z" << QStringList{"a.txt=old a\n", "other=o"} << QStringList{"a.txt=new a\n", "other=o"}
        << QStringList{"a.txt.tmpUpdate=old a\n"} << QStringList{"%D/a.txt"} << QStringList()
        << QStringList{"other=o"};
    QTest::newRow("left-over backup untouched")
        << "one.7z" << QStringList{"a.txt=old a\n", "a.txt.tmpUpdate=left"}
        << QStringList{"a.txt=new a\n", "a.txt.tmpUpdate=left"} << QStringList{"a.txt.tmpUpdate.0=old a\n"}
        << QStringList{"%D/a.txt"} << QStringList() << QStringList{"a.txt.tmpUpdate=left"};
    QTest::newRow("two left-over backups untouched")
        << "one.7z" << QStringList{"a.txt=old a\n", "a.txt.tmpUpdate=left", "a.txt.tmpUpdate.0=left 0"}
        << QStringList{"a.txt=new a\n", "a.txt.tmpUpdate=left", "a.txt.tmpUpdate.0=left 0"}
        << QStringList{"a.txt.tmpUpdate.1=old a\n"} << QStringList{"%D/a.txt"} << QStringList()
        << QStringList{"a.txt.tmpUpdate=left", "a.txt.tmpUpdate.0=left 0"};
    QTest::newRow("dangling link is replaced")
        << "one.7z" << QStringList{"a.txt->%D/nowhere"} << QStringList{"a.txt=new a\n"}
        << QStringList{"a.txt.tmpUpdate->%D/nowhere"} << QStringList{"%D/a.txt"} << QStringList() << QStringList();
    QTest::newRow("folders created on the way")
        << "nested.7z" << QStringList() << QStringList{"d/", "d/e/", "d/e/f.txt=f\n"} << QStringList()
        << QStringList{"%D/d/e/f.txt", "%D/d/e", "%D/d"} << QStringList() << QStringList();
    QTest::newRow("existing folders are not recorded")
        << "nested.7z" << QStringList{"d/e/"} << QStringList{"d/", "d/e/", "d/e/f.txt=f\n"} << QStringList()
        << QStringList{"%D/d/e/f.txt"} << QStringList() << QStringList{"d/", "d/e/"};
    QTest::newRow("folder item") << "folder.7z" << QStringList() << QStringList{"g/", "g/h=h\n"} << QStringList()
                                 << QStringList{"%D/g/h", "%D/g"} << QStringList() << QStringList();
    QTest::newRow("folder gaining a foreign file stays")
        << "nested.7z" << QStringList() << QStringList{"d/", "d/e/", "d/e/f.txt=f\n"} << QStringList()
        << QStringList{"%D/d/e/f.txt", "%D/d/e", "%D/d"} << QStringList{"d/e/mine=m"}
        << QStringList{"d/", "d/e/", "d/e/mine=m"};
    QTest::newRow("system-generated files do not keep a folder")
        << "nested.7z" << QStringList() << QStringList{"d/", "d/e/", "d/e/f.txt=f\n"} << QStringList()
        << QStringList{"%D/d/e/f.txt", "%D/d/e", "%D/d"} << QStringList{"d/e/.DS_Store=x"} << QStringList();
}

void tst_ExtractOperation::extracts()
{
    QFETCH(QString, archive);
    QFETCH(QStringList, setup);
    QFETCH(QStringList, afterPerform);
    QFETCH(QStringList, movedAside);
    QFETCH(QStringList, files);
    QFETCH(QStringList, between);
    QFETCH(QStringList, afterUndo);

    QTemporaryDir temp;
    const QString dir = temp.path();
    QVERIFY(lay(dir, setup));

    // An open handle shows whether a file was moved aside and deleted or
    // overwritten in place.
    std::vector<std::unique_ptr<QFile>> handles;
    for (const QString &entry : setup) {
        const int equals = entry.indexOf(QLatin1Char('='));
        if (equals > 0 && !entry.contains(QLatin1String("->"))) {
            handles.push_back(std::make_unique<QFile>(dir + QLatin1Char('/') + entry.left(equals)));
            QVERIFY(handles.back()->open(QIODevice::ReadOnly));
        }
    }

    auto operation = extractOperation({resource(archive), dir});
    QVERIFY(operation);
    auto *object = dynamic_cast<ExtractArchiveOperation *>(operation.get());
    QVERIFY(object);
    QSignalSpy output(object, &ExtractArchiveOperation::outputTextChanged);
    QSignalSpy progress(object, &ExtractArchiveOperation::progressChanged);

    operation->backup();
    QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
    QCOMPARE(operation->error(), 0);
    // What the archive replaced waits for the run's end beside it.
    QCOMPARE(tree(dir), sorted(afterPerform + movedAside));
    const QStringList recorded = operation->value(filesKey).toStringList();
    QCOMPARE(relative(recorded, dir), files);

    QStringList reported;
    for (const QList<QVariant> &arguments : qAsConst(output)) {
        reported.append(arguments.at(0).toString());
    }
    QCOMPARE(reported, reversed(recorded));
    QVERIFY(!progress.isEmpty());
    double last = 0;
    for (const QList<QVariant> &arguments : qAsConst(progress)) {
        const double fraction = arguments.at(0).toDouble();
        QVERIFY2(fraction >= last && fraction <= 1.0, qPrintable(QString::number(fraction)));
        last = fraction;
    }
    QCOMPARE(last, 1.0);

    // The run has succeeded: the moved-aside files go.
    operation->dropRollbackData();
    QCOMPARE(tree(dir), sorted(afterPerform));
    for (const auto &handle : handles) {
        const QString path = QDir::toNativeSeparators(handle->fileName());
        struct stat status;
        QCOMPARE(::fstat(handle->handle(), &status), 0);
        if (recorded.contains(path)) {
            // Moved aside, then its backup deleted: the old data is unlinked, not rewritten.
            QCOMPARE(status.st_nlink, nlink_t(0));
            const QString original = setup.filter(QRegularExpression(
                QStringLiteral("^%1=").arg(QRegularExpression::escape(QDir(dir).relativeFilePath(path))))).first();
            QCOMPARE(handle->readAll(), original.mid(original.indexOf(QLatin1Char('=')) + 1).toUtf8());
        } else {
            QCOMPARE(status.st_nlink, nlink_t(1));
        }
    }

    // A later process undoes from the stored form alone.
    std::unique_ptr<XoUpdater::UpdateOperation> stored(create(QStringLiteral("Extract")));
    QVERIFY(stored->fromXml(operation->toXml().toString()));
    QCOMPARE(stored->arguments(), operation->arguments());
    // What identifies the files is stored with them, for a later process's undo.
    QVERIFY(operation->hasValue(QStringLiteral("fileIdentities")));
    QCOMPARE(stored->values(), operation->values());

    QVERIFY(lay(dir, between));
    QVERIFY(stored->undoOperation());
    QCOMPARE(tree(dir), sorted(afterUndo));
    QCOMPARE(stored->value(filesKey).toStringList(), recorded);
    // Undoing again, as a rollback after the maintenance tool would, changes nothing.
    QVERIFY(operation->undoOperation());
    QCOMPARE(tree(dir), sorted(afterUndo));
}

namespace {

// Whether a warning holds each of the texts.
bool warnedOf(const QStringList &warnings, const QStringList &texts)
{
    return std::all_of(texts.cbegin(), texts.cend(),
                       [&warnings](const QString &text) { return !warnings.filter(text).isEmpty(); });
}

} // namespace

void tst_ExtractOperation::rollbackRestoresReplacedFiles_data()
{
    QTest::addColumn<QStringList>("setup");
    QTest::addColumn<int>("performs");
    QTest::addColumn<QStringList>("between");
    QTest::addColumn<QStringList>("afterUndo");
    QTest::addColumn<QStringList>("filesAfterUndo");
    // Texts a warning of the undo holds, "%D" standing for the folder.
    QTest::addColumn<QStringList>("warned");

    const QStringList none;
    const QStringList userKept{"Not removing %D/a.txt: "};
    QTest::newRow("one file replaced") << QStringList{"a.txt=old a\n", "other=o"} << 1 << none
                                       << QStringList{"a.txt=old a\n", "other=o"} << none << none;
    QTest::newRow("left-over backup untouched") << QStringList{"a.txt=old a\n", "a.txt.tmpUpdate=left"} << 1 << none
                                                << QStringList{"a.txt=old a\n", "a.txt.tmpUpdate=left"} << none << none;
    QTest::newRow("dangling link comes back")
        << QStringList{"a.txt->%D/nowhere"} << 1 << none << QStringList{"a.txt->%D/nowhere"} << none << none;
    // The second extraction moves the first one's file aside: the user's comes back.
    QTest::newRow("extracted twice") << QStringList{"a.txt=old a\n"} << 2 << none << QStringList{"a.txt=old a\n"}
                                     << none << none;
    QTest::newRow("nothing replaced") << QStringList{"other=o"} << 1 << none << QStringList{"other=o"}
                                      << QStringList{"%D/a.txt"} << none;
    // The user's edit of the extracted file stays; what it had replaced stays
    // under its kept name, for a later start to put back once the user's
    // file is gone.
    QTest::newRow("replaced file changed since") << QStringList{"a.txt=old a\n"} << 1 << QStringList{"a.txt=changed"}
                                                 << QStringList{"a.txt=changed", "a.txt.tmpUpdate=old a\n"} << none
                                                 << (userKept + QStringList{"%D/a.txt.tmpUpdate"});
    QTest::newRow("replaced file replaced since") << QStringList{"a.txt=old a\n"} << 1 << QStringList{"a.txt->%D/mine"}
                                                  << QStringList{"a.txt->%D/mine", "a.txt.tmpUpdate=old a\n"} << none
                                                  << (userKept + QStringList{"%D/a.txt.tmpUpdate"});
    // Made where nothing stood: the user's edit, or the user's entry put in
    // its place, is the user's, and no later undo takes it.
    QTest::newRow("new file changed since") << QStringList{"other=o"} << 1 << QStringList{"a.txt=changed"}
                                            << QStringList{"a.txt=changed", "other=o"} << none << userKept;
    QTest::newRow("new file replaced since") << QStringList{"other=o"} << 1 << QStringList{"a.txt->%D/mine"}
                                             << QStringList{"a.txt->%D/mine", "other=o"} << none << userKept;
}

// A run that fails after a successful extraction rolls it back: the files the
// archive replaced come back with their bytes, and a second undo keeps them.
void tst_ExtractOperation::rollbackRestoresReplacedFiles()
{
    QFETCH(QStringList, setup);
    QFETCH(int, performs);
    QFETCH(QStringList, between);
    QFETCH(QStringList, afterUndo);
    QFETCH(QStringList, filesAfterUndo);
    QFETCH(QStringList, warned);

    QTemporaryDir temp;
    const QString dir = temp.path();
    QVERIFY(lay(dir, expand(setup, dir)));

    auto operation = extractOperation({resource(QStringLiteral("one.7z")), dir});
    QVERIFY(operation);
    for (int i = 0; i < performs; ++i) {
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
    }
    QCOMPARE(readFile(dir + QStringLiteral("/a.txt")), QByteArray("new a\n"));
    for (const QString &entry : between) {
        // A link takes the place of the file: another entry at its name.
        if (entry.contains(QLatin1String("->"))) {
            QVERIFY(QFile::remove(dir + QLatin1Char('/') + entry.section(QLatin1String("->"), 0, 0)));
        }
    }
    QVERIFY(lay(dir, between));

    QStringList warnings;
    {
        const WarningCatcher catcher(&warnings);
        QVERIFY(operation->undoOperation());
    }
    QCOMPARE(tree(dir), sorted(afterUndo));
    QCOMPARE(relative(operation->value(filesKey).toStringList(), dir), filesAfterUndo);
    QVERIFY2(warnedOf(warnings, expand(warned, dir)), qPrintable(warnings.join(QLatin1Char('\n'))));
    if (warned.isEmpty()) {
        QVERIFY2(warnings.filter(QStringLiteral("Not removing")).isEmpty(),
                 qPrintable(warnings.join(QLatin1Char('\n'))));
    }
    QVERIFY(operation->undoOperation());
    QCOMPARE(tree(dir), sorted(afterUndo));
    // Nothing is left to drop once the undo has put it back.
    operation->dropRollbackData();
    QCOMPARE(tree(dir), sorted(afterUndo));
}

void tst_ExtractOperation::rollbackTakesAFileALaterStepRewrote_data()
{
    QTest::addColumn<QString>("step");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("userEditsAfter");
    QTest::addColumn<QString>("archive");
    // "%F" stands for the extracted file.
    const QStringList replace{"%F", "new", "NEW"};
    const QStringList append{"%F", "more\n"};
    const QStringList settings{"path=%F", "method=set", "key=k", "value=v"};
    for (const bool edits : {false, true}) {
        const QString after = edits ? QStringLiteral(", the user's edit after it") : QString();
        const QString one = QStringLiteral("one.7z");
        QTest::newRow(qPrintable("Replace" + after)) << QStringLiteral("Replace") << replace << edits << one;
        QTest::newRow(qPrintable("AppendFile" + after)) << QStringLiteral("AppendFile") << append << edits << one;
        // Settings refuse a file they cannot read whole as settings.
        QTest::newRow(qPrintable("Settings" + after))
            << QStringLiteral("Settings") << settings << edits << QStringLiteral("settings.7z");
    }
}

// A later step of the run rewrites a file the extraction made (a text
// replaced in it, a line appended, a setting written), and the run fails:
// the rollback undoes that step and then the extraction, which takes its
// file although it is no longer the entry it first wrote. An edit the user
// makes after the run's last write keeps the file the user's.
void tst_ExtractOperation::rollbackTakesAFileALaterStepRewrote()
{
    QFETCH(QString, step);
    QFETCH(QStringList, arguments);
    QFETCH(bool, userEditsAfter);
    QFETCH(QString, archive);

    QTemporaryDir temp;
    const QString dir = temp.path();
    const QString file = dir + QStringLiteral("/a.txt");
    QVERIFY(lay(dir, {"other=o"}));
    auto extract = extractOperation({resource(archive), dir});
    QVERIFY2(extract->performOperation(), qPrintable(extract->errorString()));
    std::unique_ptr<XoUpdater::UpdateOperation> later(create(step));
    QVERIFY(later);
    later->setArguments(arguments.replaceInStrings(QStringLiteral("%F"), file));
    later->backup();
    QVERIFY2(later->performOperation(), qPrintable(later->errorString()));
    QVERIFY(readFile(file) != QByteArray("new a\n"));
    if (userEditsAfter) {
        QFile edited(file);
        QVERIFY(edited.open(QIODevice::Append));
        QVERIFY(edited.write("user=line\n") > 0);
        edited.close();
    }

    QStringList warnings;
    {
        const WarningCatcher catcher(&warnings);
        QVERIFY2(later->undoOperation(), qPrintable(later->errorString()));
        QVERIFY(extract->undoOperation());
    }
    if (userEditsAfter) {
        QVERIFY(readFile(file).contains("user=line"));
        QVERIFY2(warnedOf(warnings, {QStringLiteral("Not removing %1: ").arg(file)}),
                 qPrintable(warnings.join(QLatin1Char('\n'))));
    } else {
        QCOMPARE(tree(dir), sorted(QStringList{"other=o"}));
        QVERIFY2(warnings.filter(QStringLiteral("Not removing")).isEmpty(),
                 qPrintable(warnings.join(QLatin1Char('\n'))));
    }
}

// The user puts a folder where the extraction had put a file, and the run
// fails: its rollback leaves the folder with what it holds where it is (not
// in the temporary folder), keeps the file the archive had replaced under
// its kept name, and names it.
void tst_ExtractOperation::rollbackKeepsAFolderAtAFilesName()
{
    QTemporaryDir temp;
    QTemporaryDir tmpdir;
    const QString dir = temp.path();
    const QByteArray tmpdirBefore = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(tmpdir.path()));
    const auto restoreTmpdir = qScopeGuard([&tmpdirBefore] { qputenv("TMPDIR", tmpdirBefore); });
    QVERIFY(lay(dir, {"a.txt=old a\n", "other=o"}));
    auto operation = extractOperation({resource(QStringLiteral("one.7z")), dir});
    QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
    QVERIFY(QFile::remove(dir + QStringLiteral("/a.txt")));
    QVERIFY(lay(dir, {"a.txt/mine=mine\n"}));

    QStringList warnings;
    {
        const WarningCatcher catcher(&warnings);
        operation->undoOperation();
    }
    const QStringList expected = sorted({"a.txt/", "a.txt/mine=mine\n", "a.txt.tmpUpdate=old a\n", "other=o"});
    QCOMPARE(tree(dir), expected);
    QVERIFY2(!warnings.filter(dir + QStringLiteral("/a.txt.tmpUpdate")).isEmpty(),
             qPrintable(warnings.join(QLatin1Char('\n'))));
    QCOMPARE(QDir(tmpdir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    // The kept file is the only copy of what was there: it outlives the
    // operation.
    operation.reset();
    QCOMPARE(tree(dir), expected);
}

// An operation that is never undone keeps nothing aside beyond its life.
void tst_ExtractOperation::destructionDropsMovedAsideFiles()
{
    QTemporaryDir temp;
    const QString dir = temp.path();
    QVERIFY(lay(dir, {"a.txt=old a\n", "other=o"}));
    auto operation = extractOperation({resource(QStringLiteral("one.7z")), dir});
    QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
    QCOMPARE(tree(dir), sorted({"a.txt=new a\n", "a.txt.tmpUpdate=old a\n", "other=o"}));
    operation.reset();
    QCOMPARE(tree(dir), sorted({"a.txt=new a\n", "other=o"}));
}

void tst_ExtractOperation::reversibleUndo_data()
{
    QTest::addColumn<QString>("archive");
    // Laid, removed and made 0700 after the perform, before the undo.
    QTest::addColumn<QStringList>("between");
    QTest::addColumn<QStringList>("removed");
    QTest::addColumn<QString>("privateFolder");
    QTest::addColumn<QStringList>("afterUndo");
    // Extracted while the undone files are away, as the next version is.
    QTest::addColumn<QString>("next");
    QTest::addColumn<QStringList>("afterDrop");

    const QString holder = QStringLiteral(".tmpUndo.XXXXXX/");
    QTest::newRow("file") << "one.7z" << QStringList() << QStringList() << QString()
                          << QStringList{holder, holder + "0=new a\n"} << "nested.7z"
                          << QStringList{"d/", "d/e/", "d/e/f.txt=f\n"};
    // The next extraction makes the folders again and records them as its own.
    QTest::newRow("folders go as in a plain undo")
        << "nested.7z" << QStringList() << QStringList() << "d/e" << QStringList{holder, holder + "0=f\n"} << "one.7z"
        << QStringList{"a.txt=new a\n"};
    QTest::newRow("emptied folders with their modes")
        << "nested.7z" << QStringList() << QStringList{"d/e/f.txt"} << "d/e" << QStringList() << "one.7z"
        << QStringList{"a.txt=new a\n"};
    QTest::newRow("folder with a foreign file")
        << "nested.7z" << QStringList{"d/e/mine=m"} << QStringList() << QString()
        << QStringList{holder, holder + "0=f\n", "d/", "d/e/", "d/e/mine=m"} << "one.7z"
        << QStringList{"a.txt=new a\n", "d/", "d/e/", "d/e/mine=m"};
    QTest::newRow("next version writes the same file")
        << "nested.7z" << QStringList() << QStringList() << QString() << QStringList{holder, holder + "0=f\n"}
        << "nested.7z" << QStringList{"d/", "d/e/", "d/e/f.txt=f\n"};
}

// An update undoes the installed extraction from its stored form, keeping
// its files aside. When the update fails, the next version's extraction is
// rolled back and performing the old one again puts its files (the same
// inodes) and folders (with their modes) back, "files" unchanged. When it
// succeeds, dropping leaves what the plain undo and the next extraction
// would have left.
void tst_ExtractOperation::reversibleUndo()
{
    QFETCH(QString, archive);
    QFETCH(QStringList, between);
    QFETCH(QStringList, removed);
    QFETCH(QString, privateFolder);
    QFETCH(QStringList, afterUndo);
    QFETCH(QString, next);
    QFETCH(QStringList, afterDrop);

    for (const bool updateFails : {true, false}) {
        QTemporaryDir temp;
        const QString dir = temp.path();
        std::unique_ptr<XoUpdater::UpdateOperation> stored(create(QStringLiteral("Extract")));
        std::unique_ptr<XoUpdater::UpdateOperation> laterUndo;
        {
            auto installed = extractOperation({resource(archive), dir});
            QVERIFY2(installed->performOperation(), qPrintable(installed->errorString()));
            installed->dropRollbackData();
            QVERIFY(stored->fromXml(installed->toXml().toString()));
        }
        QVERIFY(lay(dir, between));
        for (const QString &path : removed) {
            QVERIFY(QFile::remove(dir + QLatin1Char('/') + path));
        }
        const QFileDevice::Permissions privateMode =
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
        if (!privateFolder.isEmpty()) {
            QVERIFY(QFile::setPermissions(dir + QLatin1Char('/') + privateFolder, privateMode));
        }
        const QStringList installedTree = tree(dir);
        QHash<QString, ino_t> inodes;
        QDirIterator files(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            struct stat status;
            const QString path = files.next();
            QCOMPARE(::lstat(QFile::encodeName(path).constData(), &status), 0);
            inodes.insert(path, status.st_ino);
        }
        const QVariantMap values = stored->values();

        QVERIFY(stored->prepareReversibleUndo());
        QVERIFY(stored->undoOperation());
        QCOMPARE(tree(dir), sorted(afterUndo));

        auto nextVersion = extractOperation({resource(next), dir});
        QVERIFY2(nextVersion->performOperation(), qPrintable(nextVersion->errorString()));
        if (updateFails) {
            QVERIFY(nextVersion->undoOperation());
            QVERIFY2(stored->performOperation(), qPrintable(stored->errorString()));
            QCOMPARE(tree(dir), installedTree);
            QCOMPARE(stored->values(), values);
            laterUndo.reset(create(QStringLiteral("Extract")));
            QVERIFY(laterUndo->fromXml(stored->toXml().toString()));
            for (auto it = inodes.cbegin(); it != inodes.cend(); ++it) {
                struct stat status;
                QCOMPARE(::lstat(QFile::encodeName(it.key()).constData(), &status), 0);
                QCOMPARE(status.st_ino, it.value());
            }
            if (!privateFolder.isEmpty()) {
                const QFileDevice::Permissions mode =
                    QFile::permissions(dir + QLatin1Char('/') + privateFolder) &
                    ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
                QCOMPARE(mode, privateMode);
            }
            // Put back, nothing is kept any more: dropping or destroying it deletes nothing.
            stored->dropRollbackData();
            stored.reset();
            QCOMPARE(tree(dir), installedTree);
            // What was put back is the extraction's own again: a later undo
            // takes all of it, and leaves only what the user laid.
            QStringList warnings;
            {
                const WarningCatcher catcher(&warnings);
                QVERIFY2(laterUndo->undoOperation(), qPrintable(laterUndo->errorString()));
            }
            QVERIFY2(warnings.filter(QStringLiteral("Not removing")).isEmpty(),
                     qPrintable(warnings.join(QLatin1Char('\n'))));
            QStringList users;
            for (const QString &entry : between) {
                users.append(entry);
                for (int slash = entry.indexOf(QLatin1Char('/')); slash > 0;
                     slash = entry.indexOf(QLatin1Char('/'), slash + 1)) {
                    users.append(entry.left(slash + 1));
                }
            }
            users.removeDuplicates();
            QCOMPARE(tree(dir), sorted(users));
        } else {
            nextVersion->dropRollbackData();
            // Destroyed as the core deletes the undone operation after a successful update.
            stored.reset();
            QCOMPARE(tree(dir), sorted(afterDrop));
        }
    }
}

void tst_ExtractOperation::reversibleUndoDoesNotFollowPlantedLinks_data()
{
    QTest::addColumn<QString>("replaced");
    QTest::addColumn<bool>("putBack");
    for (const bool putBack : {true, false}) {
        const char *action = putBack ? "put back" : "dropped";
        QTest::addRow("folder on the way, %s", action) << QStringLiteral("d") << putBack;
        QTest::addRow("holder, %s", action) << QStringLiteral("holder") << putBack;
    }
}

// Between the undo and the perform that puts the files back (or the drop), a
// folder on the way, or the folder holding the files, was replaced by a link
// leading out of the target: nothing is written or deleted through it, and
// what was kept stays where it is.
void tst_ExtractOperation::reversibleUndoDoesNotFollowPlantedLinks()
{
    QFETCH(QString, replaced);
    QFETCH(bool, putBack);

    QTemporaryDir temp;
    const QString dir = temp.path() + QStringLiteral("/target");
    const QString outside = temp.path() + QStringLiteral("/outside");
    QVERIFY(QDir().mkpath(dir));
    QVERIFY(lay(outside, {"e/f.txt=not the file\n", "0=not the backup\n"}));
    auto operation = extractOperation({resource(QStringLiteral("nested.7z")), dir});
    QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
    QVERIFY(operation->prepareReversibleUndo());
    QVERIFY(operation->undoOperation());
    const QStringList holders = QDir(dir).entryList({QStringLiteral(".tmpUndo.*")}, QDir::Dirs | QDir::Hidden);
    QCOMPARE(holders.size(), 1);

    const QString name = replaced == QLatin1String("holder") ? holders.first() : replaced;
    if (QFileInfo::exists(dir + QLatin1Char('/') + name)) {
        QVERIFY(QDir(dir).rename(name, QStringLiteral("moved")));
    }
    QVERIFY(QFile::link(outside, dir + QLatin1Char('/') + name));
    const QStringList planted = tree(dir);
    if (putBack) {
        QVERIFY(!operation->performOperation());
        QCOMPARE(operation->error(), int(XoUpdater::UpdateOperation::OperationError));
    } else {
        operation->dropRollbackData();
    }
    operation.reset();
    QCOMPARE(tree(outside), sorted({"0=not the backup\n", "e/", "e/f.txt=not the file\n"}));
    if (replaced == QLatin1String("holder")) {
        // Neither put back nor deleted: still in the real holder.
        QCOMPARE(readFile(dir + QStringLiteral("/moved/0")), QByteArray("f\n"));
    } else if (putBack) {
        QCOMPARE(tree(dir), planted);
    } else {
        // The kept file is deleted from the holder, which still lies in the target.
        QCOMPARE(tree(dir), sorted({QStringLiteral("d->") + outside}));
    }
}

void tst_ExtractOperation::failureKeepsUsersFiles_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("setup");
    QTest::addColumn<int>("errorCode");
    QTest::addColumn<QString>("errorPattern");
    QTest::addColumn<QStringList>("afterPerform");
    QTest::addColumn<QVariant>("files");

    const auto exactly = [](const QString &text) { return QRegularExpression::escape(text); };
    const auto extracting = [](const QString &archive) {
        return QRegularExpression::escape(QStringLiteral("Error while extracting '%1': ").arg(resource(archive)));
    };
    const QStringList users{"a.txt=old a\n", "b.bin=old b\n", "keep=k"};

    QTest::newRow("one argument") << QStringList{resource("one.7z")} << users << 1
                                  << exactly("Invalid arguments in Extract: 1 arguments given, exactly 2 expected.")
                                  << users << QVariant();
    QTest::newRow("three arguments") << QStringList{resource("one.7z"), "%D", "more"} << users << 1
                                     << exactly("Invalid arguments in Extract: 3 arguments given, exactly 2 expected.")
                                     << users << QVariant();
    QTest::newRow("missing resource")
        << QStringList{resource("missing.7z"), "%D"} << users << 128
        << exactly("Could not open installer://comp/missing.7z for reading: ") + ".+\\.$" << users << QVariant();
    QTest::newRow("missing file") << QStringList{"%D/none.7z", "%D"} << users << 128
                                  << exactly("Could not open %D/none.7z for reading: No such file or directory.")
                                  << users << QVariant();
    QTest::newRow("no archive") << QStringList{resource("plain.txt"), "%D"} << users << 128
                                << extracting("plain.txt") + ".+" << users << QVariant();
    QTest::newRow("damaged data part-way")
        << QStringList{resource("corrupt.7z"), "%D"} << users << 128
        << extracting("corrupt.7z") + exactly("Could not extract %D/b.bin: ") + ".+" << users
        << QVariant(QStringList());
    QTest::newRow("damaged data, nothing moved aside")
        << QStringList{resource("corrupt.7z"), "%D"} << QStringList{"keep=k"} << 128
        << extracting("corrupt.7z") + ".+" << QStringList{"keep=k"} << QVariant(QStringList());
    QTest::newRow("damaged data beside a left-over backup")
        << QStringList{resource("corrupt.7z"), "%D"} << QStringList{"a.txt=old a\n", "a.txt.tmpUpdate=left"} << 128
        << extracting("corrupt.7z") + ".+" << QStringList{"a.txt=old a\n", "a.txt.tmpUpdate=left"}
        << QVariant(QStringList());
    // The user's link, even one leading nowhere, comes back when the extraction fails.
    QTest::newRow("damaged data over a dangling link")
        << QStringList{resource("corrupt.7z"), "%D"} << QStringList{"a.txt->%D/nowhere", "keep=k"} << 128
        << extracting("corrupt.7z") + ".+" << QStringList{"a.txt->%D/nowhere", "keep=k"}
        << QVariant(QStringList());
    QTest::newRow("encrypted data")
        << QStringList{resource("encrypted.7z"), "%D"} << users << 128
        << extracting("encrypted.7z") + exactly("Could not extract %D/a.txt: it is encrypted") << users
        << QVariant(QStringList());
    // The user's folder is neither replaced nor moved aside, and not recorded.
    QTest::newRow("a folder where the archive has a file")
        << QStringList{resource("one.7z"), "%D"} << QStringList{"a.txt/", "a.txt/mine=m", "keep=k"} << 128
        << extracting("one.7z") + exactly("Path exists but is not a file: %D/a.txt")
        << QStringList{"a.txt/", "a.txt/mine=m", "keep=k"} << QVariant(QStringList());
    QTest::newRow("a file where the archive has a folder")
        << QStringList{resource("folder.7z"), "%D"} << QStringList{"g=mine", "keep=k"} << 128
        << extracting("folder.7z") + exactly("Path exists but is not a folder: %D/g") << QStringList{"g=mine", "keep=k"}
        << QVariant(QStringList());
    // The folders made for the target go with the failure too.
    QTest::newRow("damaged data into a new target")
        << QStringList{resource("corrupt.7z"), "%D/new/t"} << QStringList{"keep=k"} << 128
        << extracting("corrupt.7z") + ".+" << QStringList{"keep=k"} << QVariant(QStringList());
    QTest::newRow("file through a link of the archive")
        << QStringList{resource("throughlink.7z"), "%D"} << QStringList{"keep=k"} << 128
        << extracting("throughlink.7z") + exactly("Refusing archive item 1: ") + ".+" << QStringList{"keep=k"}
        << QVariant(QStringList());
    QTest::newRow("refused entry")
        << QStringList{resource("refused.7z"), "%D"} << users << 128
        << extracting("refused.7z") + exactly("Refusing archive item 1: its path \"../escaped.txt\"") + ".+" << users
        << QVariant(QStringList());
}

void tst_ExtractOperation::failureKeepsUsersFiles()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, setup);
    QFETCH(int, errorCode);
    QFETCH(QString, errorPattern);
    QFETCH(QStringList, afterPerform);
    QFETCH(QVariant, files);

    QTemporaryDir temp;
    const QString dir = temp.path();
    QVERIFY(lay(dir, setup));

    auto operation = extractOperation(expand(arguments, dir));
    QVERIFY(!operation->performOperation());
    QCOMPARE(operation->error(), errorCode);
    const QRegularExpression pattern(QLatin1Char('^') + expand(errorPattern.replace(QLatin1String("\\%D"), QLatin1String("%D")),
                                                                             QRegularExpression::escape(dir))
                                     + QLatin1Char('$'));
    QVERIFY2(pattern.match(operation->errorString()).hasMatch(), qPrintable(operation->errorString()));
    QCOMPARE(tree(dir), sorted(afterPerform));
    QCOMPARE(QFileInfo::exists(dir + QStringLiteral("/../escaped.txt")), false);

    if (!files.isValid()) {
        QVERIFY(!operation->hasValue(filesKey));
    } else {
        QCOMPARE(relative(operation->value(filesKey).toStringList(), dir), files.toStringList());
    }
    if (errorCode == XoUpdater::UpdateOperation::InvalidArgumentsError) {
        return; // never undone
    }
    // The rollback removes what the extraction wrote, and nothing of the user's.
    QVERIFY(operation->undoOperation());
    QCOMPARE(tree(dir), sorted(setup));
}

void tst_ExtractOperation::retriesLeaveNothingOfFailedAttempts_data()
{
    QTest::addColumn<QString>("archive");
    QTest::addColumn<QStringList>("setup");
    QTest::newRow("link, then a file through it") << "throughlink.7z" << QStringList{"keep=k"};
    QTest::newRow("link over the user's file") << "throughlink.7z" << QStringList{"l=mine", "keep=k"};
    QTest::newRow("damaged data over the user's file") << "corrupt.7z" << QStringList{"a.txt=old a\n", "keep=k"};
}

// The retry box answered Retry performs the failed step again: each attempt
// finds only the user's files, and the rollback leaves them as they were.
void tst_ExtractOperation::retriesLeaveNothingOfFailedAttempts()
{
    QFETCH(QString, archive);
    QFETCH(QStringList, setup);
    QTemporaryDir temp;
    const QString dir = temp.path();
    QVERIFY(lay(dir, setup));

    auto operation = extractOperation({resource(archive), dir});
    for (int attempt = 0; attempt < 3; ++attempt) {
        QVERIFY(!operation->performOperation());
        QCOMPARE(tree(dir), sorted(setup));
    }
    QVERIFY(operation->undoOperation());
    QCOMPARE(tree(dir), sorted(setup));
    QCOMPARE(QDir(fixture(QStringLiteral("outside"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList());
}

void tst_ExtractOperation::inlinePathAgreesWithPool_data()
{
    QTest::addColumn<QString>("archive");
    QTest::addColumn<bool>("inlinePath");
    const QStringList archives{"one.7z", "nested.7z", "corrupt.7z", "refused.7z", "plain.txt", "missing.7z"};
    for (const QString &archive : archives) {
        QTest::addRow("%s, pool", qPrintable(archive)) << archive << false;
        QTest::addRow("%s, inline", qPrintable(archive)) << archive << true;
    }
}

void tst_ExtractOperation::inlinePathAgreesWithPool()
{
    QFETCH(QString, archive);
    QFETCH(bool, inlinePath);
    const QStringList setup{"a.txt=old a\n", "b.bin=old b\n", "d/"};

    // The reference: performed on this thread, extracted on a pool worker.
    QTemporaryDir referenceTemp;
    const QString referenceDir = referenceTemp.path();
    QVERIFY(lay(referenceDir, setup));
    auto reference = extractOperation({resource(archive), referenceDir});
    const bool referenceResult = reference->performOperation();
    const QStringList referenceTree = tree(referenceDir);

    QTemporaryDir temp;
    const QString dir = temp.path();
    QVERIFY(lay(dir, setup));
    if (inlinePath) {
        QThreadPool::globalInstance()->setMaxThreadCount(1);
    }
    auto operation = extractOperation({resource(archive), dir});
    const WorkerRun run = performOnWorker(operation.get());
    QCOMPARE(run.poolWasFull, inlinePath);

    QCOMPARE(run.result, referenceResult);
    QCOMPARE(operation->error(), reference->error());
    QCOMPARE(QString(operation->errorString()).replace(dir, QLatin1String("%D")),
             QString(reference->errorString()).replace(referenceDir, QLatin1String("%D")));
    QCOMPARE(tree(dir), referenceTree);
    QCOMPARE(relative(operation->value(filesKey).toStringList(), dir),
             relative(reference->value(filesKey).toStringList(), referenceDir));

    QVERIFY(operation->undoOperation());
    if (!run.result) {
        QCOMPARE(tree(dir), sorted(setup));
    }
}

void tst_ExtractOperation::statusStopsExtraction_data()
{
    using Core = Vantle::PackageManagerCore;
    QTest::addColumn<QList<Core::Status>>("statuses");
    QTest::addColumn<QString>("code");
    QTest::newRow("none") << QList<Core::Status>() << QString();
    QTest::newRow("Success") << QList<Core::Status>{Core::Success} << QString();
    QTest::newRow("Running") << QList<Core::Status>{Core::Running} << QString();
    QTest::newRow("Unfinished") << QList<Core::Status>{Core::Unfinished} << QString();
    QTest::newRow("ForceUpdate") << QList<Core::Status>{Core::ForceUpdate} << QString();
    QTest::newRow("Failure") << QList<Core::Status>{Core::Failure} << "E_FAIL";
    QTest::newRow("Canceled") << QList<Core::Status>{Core::Canceled} << "E_ABORT";
    QTest::newRow("Canceled, then Failure") << QList<Core::Status>{Core::Canceled, Core::Failure} << "E_FAIL";
    QTest::newRow("Failure, then Canceled") << QList<Core::Status>{Core::Failure, Core::Canceled} << "E_ABORT";
    QTest::newRow("no way back") << QList<Core::Status>{Core::Canceled, Core::Running, Core::Success} << "E_ABORT";
}

void tst_ExtractOperation::statusStopsExtraction()
{
    QFETCH(QList<Vantle::PackageManagerCore::Status>, statuses);
    QFETCH(QString, code);
    QTemporaryDir temp;
    const QString message = stopMessage(fixture(QStringLiteral("many.7z")), temp.path(), statuses);
    if (code.isEmpty()) {
        QCOMPARE(message, QString());
        QCOMPARE(QDir(temp.path()).entryList(QDir::Files).size(), 10);
    } else {
        QVERIFY2(message.contains(code), qPrintable(message));
    }
}

void tst_ExtractOperation::cancelThroughCore_data()
{
    QTest::addColumn<bool>("onWorker");
    QTest::newRow("performed on this thread") << false;
    QTest::newRow("performed on a worker, as the core does") << true;
}

void tst_ExtractOperation::cancelThroughCore()
{
    QFETCH(bool, onWorker);
    const QString archive = resource(QStringLiteral("many.7z"));
    QTemporaryDir expectedTemp;
    const QString abortMessage = stopMessage(archive, expectedTemp.path(), {Vantle::PackageManagerCore::Canceled});
    QVERIFY(!abortMessage.isEmpty());

    Vantle::PackageManagerCore core;
    g_core = &core;
    g_cancelled.storeRelaxed(0);
    QTemporaryDir temp;
    const QString dir = temp.path();
    auto operation = extractOperation({archive, dir});
    operation->setValue(QStringLiteral("installer"), QVariant::fromValue(&core));

    QSignalSpy status(&core, &Vantle::PackageManagerCore::statusChanged);
    QSignalSpyCallbackSet callbacks = {cancelOnFirstPath, nullptr, nullptr, nullptr};
    qt_register_signal_spy_callbacks(&callbacks);
    const bool performed = onWorker ? performOnWorker(operation.get()).result : operation->performOperation();
    qt_register_signal_spy_callbacks(nullptr);

    QCOMPARE(g_cancelled.loadRelaxed(), 1);
    QCOMPARE(status.size(), 1);
    QCOMPARE(core.status(), int(Vantle::PackageManagerCore::Canceled));
    QVERIFY(!performed);
    QCOMPARE(operation->error(), int(XoUpdater::UpdateOperation::OperationError));
    QCOMPARE(operation->errorString(), QStringLiteral("Error while extracting '%1': %2").arg(archive, abortMessage));

    // What was written so far went with the failed step itself; nothing is left for the rollback.
    const QStringList recorded = operation->value(filesKey).toStringList();
    QVERIFY2(recorded.isEmpty(), qPrintable(recorded.join(QLatin1Char(' '))));
    QCOMPARE(tree(dir), QStringList());
    QVERIFY(operation->undoOperation());
    QCOMPARE(tree(dir), QStringList());
}

// A queued report per file would cost more than writing a small file: the
// paths reach the operation's thread in a few batches, yet every one of them
// is told, in order, and the progress ends at the whole.
void tst_ExtractOperation::reportsTravelInBatches()
{
    QTemporaryDir temp;
    const QString source = temp.filePath(QStringLiteral("source"));
    constexpr int count = 2000;
    for (int i = 0; i < count; ++i) {
        QVERIFY(i % 100 || QDir().mkpath(source + QStringLiteral("/d%1").arg(i / 100)));
        QVERIFY(writeFile(source + QStringLiteral("/d%1/f%2.txt").arg(i / 100).arg(i), QByteArray::number(i)));
    }
    QCOMPARE(run7z({"a", "-bd", "-mx1", "../batch.7z", "."}, source), QByteArray());
    const QString target = temp.filePath(QStringLiteral("target"));
    auto operation = extractOperation({temp.filePath(QStringLiteral("batch.7z")), target});
    auto *object = dynamic_cast<ExtractArchiveOperation *>(operation.get());
    QSignalSpy output(object, &ExtractArchiveOperation::outputTextChanged);
    QSignalSpy progress(object, &ExtractArchiveOperation::progressChanged);

    g_batches.storeRelaxed(0);
    QSignalSpyCallbackSet callbacks = {countBatches, nullptr, nullptr, nullptr};
    qt_register_signal_spy_callbacks(&callbacks);
    const bool performed = operation->performOperation();
    qt_register_signal_spy_callbacks(nullptr);
    QVERIFY2(performed, qPrintable(operation->errorString()));

    const QStringList recorded = operation->value(filesKey).toStringList();
    // The target, twenty folders and the files.
    QCOMPARE(recorded.size(), 1 + count / 100 + count);
    QStringList reported;
    for (const QList<QVariant> &arguments : qAsConst(output)) {
        reported.append(arguments.at(0).toString());
    }
    QCOMPARE(reported, reversed(recorded));
    QVERIFY(!progress.isEmpty());
    QCOMPARE(progress.last().at(0).toDouble(), 1.0);
    QVERIFY2(g_batches.loadRelaxed() >= 1 && g_batches.loadRelaxed() <= count / 10,
             qPrintable(QString::number(g_batches.loadRelaxed())));
}

void tst_ExtractOperation::undoRunsOnItsOwnThread()
{
    QTemporaryDir temp;
    const QString dir = temp.path();
    auto operation = extractOperation({resource(QStringLiteral("nested.7z")), dir});
    QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
    const QStringList recorded = operation->value(filesKey).toStringList();
    QCOMPARE(recorded.size(), 3);

    auto *object = dynamic_cast<ExtractArchiveOperation *>(operation.get());
    QSignalSpy output(object, &ExtractArchiveOperation::outputTextChanged);
    QSignalSpy progress(object, &ExtractArchiveOperation::progressChanged);
    g_emitterThreads.clear();
    QSignalSpyCallbackSet callbacks = {recordWorkerSignal, nullptr, nullptr, nullptr};
    qt_register_signal_spy_callbacks(&callbacks);
    QVERIFY(operation->undoOperation());
    qt_register_signal_spy_callbacks(nullptr);

    QCOMPARE(g_emitterThreads, QVector<QString>(6, QStringLiteral("ExtractArchive")).toList());
    QCOMPARE(tree(dir), QStringList());
    QStringList reported;
    for (const QList<QVariant> &arguments : qAsConst(output)) {
        reported.append(arguments.at(0).toString());
    }
    QCOMPARE(reported, recorded);
    QList<double> fractions;
    for (const QList<QVariant> &arguments : qAsConst(progress)) {
        fractions.append(arguments.at(0).toDouble());
    }
    QCOMPARE(fractions, (QList<double>{1.0 / 3, 2.0 / 3, 1.0}));
}

void tst_ExtractOperation::undoWithoutFilesDoesNothing()
{
    QTemporaryDir temp;
    const QString dir = temp.path();
    QVERIFY(lay(dir, {QStringLiteral("a.txt=mine")}));
    auto operation = extractOperation({resource(QStringLiteral("one.7z")), dir});
    auto *object = dynamic_cast<ExtractArchiveOperation *>(operation.get());
    QSignalSpy output(object, &ExtractArchiveOperation::outputTextChanged);
    QSignalSpy progress(object, &ExtractArchiveOperation::progressChanged);
    QVERIFY(operation->undoOperation());
    QVERIFY(output.isEmpty());
    QVERIFY(progress.isEmpty());
    QVERIFY(!operation->hasValue(filesKey));
    QCOMPARE(tree(dir), QStringList{"a.txt=mine"});
}

// The stored "files" need not be what this program wrote: an undo removes
// nothing outside the folder the archive went into.
void tst_ExtractOperation::storedUndoStaysInTheTarget()
{
    QTemporaryDir temp;
    QTemporaryDir elsewhere;
    const QString dir = temp.path();
    QVERIFY(lay(dir, {QStringLiteral("target/a.txt=extracted"), QStringLiteral("target.txt=beside")}));
    QVERIFY(lay(elsewhere.path(), {QStringLiteral("victim.txt=keep"), QStringLiteral("folder/")}));
    const QString target = dir + QStringLiteral("/target");
    QString xml;
    {
        auto operation = extractOperation({resource(QStringLiteral("one.7z")), target});
        operation->setValue(filesKey, QStringList{target + QStringLiteral("/a.txt"),
                                                  elsewhere.filePath(QStringLiteral("victim.txt")),
                                                  elsewhere.filePath(QStringLiteral("folder")),
                                                  target + QStringLiteral("/../target.txt")});
        xml = operation->toXml().toString(1);
    }
    auto stored = extractOperation({});
    QVERIFY(stored->fromXml(xml));
    QVERIFY(stored->undoOperation());
    QCOMPARE(tree(dir), (QStringList{"target.txt=beside", "target/"}));
    QCOMPARE(tree(elsewhere.path()), (QStringList{"folder/", "victim.txt=keep"}));
}

// A folder of the extraction replaced by a link later: the undo removes
// nothing the link leads to.
void tst_ExtractOperation::undoDoesNotFollowPlantedLinks()
{
    QTemporaryDir temp;
    QTemporaryDir elsewhere;
    const QString dir = temp.path();
    auto operation = extractOperation({resource(QStringLiteral("nested.7z")), dir});
    QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
    QCOMPARE(relative(operation->value(filesKey).toStringList(), dir),
             (QStringList{"%D/d/e/f.txt", "%D/d/e", "%D/d"}));

    QVERIFY(lay(elsewhere.path(), {QStringLiteral("e/f.txt=victim")}));
    QVERIFY(QDir(dir + QStringLiteral("/d")).removeRecursively());
    QVERIFY(QFile::link(elsewhere.path(), dir + QStringLiteral("/d")));
    QVERIFY(operation->undoOperation());
    QCOMPARE(tree(elsewhere.path()), (QStringList{"e/", "e/f.txt=victim"}));
}

void tst_ExtractOperation::putBackLeavesTheUsersEntries_data()
{
    QTest::addColumn<QStringList>("between");
    QTest::addColumn<QStringList>("afterPutBack");

    QTest::newRow("the user's file") << QStringList{"d/e/f.txt=the user's\n"}
                                     << QStringList{"d/", "d/e/", "d/e/f.txt=the user's\n"};
    QTest::newRow("the user's link") << QStringList{"mine=mine\n", "d/e/f.txt->%D/mine"}
                                     << QStringList{"d/", "d/e/", "d/e/f.txt->%D/mine", "mine=mine\n"};
}

// An update undid the installed extraction, keeping its files aside, and
// failed: performing it again puts the files back, but not over an entry
// the user put at a name meanwhile. That entry stays byte for byte; the
// installed file stays under its kept name, named, and the step says it
// could not put it back.
void tst_ExtractOperation::putBackLeavesTheUsersEntries()
{
    QFETCH(QStringList, between);
    QFETCH(QStringList, afterPutBack);

    QTemporaryDir temp;
    const QString dir = temp.path();
    auto stored = extractOperation({});
    {
        auto installed = extractOperation({resource(QStringLiteral("nested.7z")), dir});
        QVERIFY2(installed->performOperation(), qPrintable(installed->errorString()));
        installed->dropRollbackData();
        QVERIFY(stored->fromXml(installed->toXml().toString(1)));
    }
    // The folders stay: a file of the user's beside the product's keeps them.
    QVERIFY(lay(dir, {"d/e/keep=k\n"}));
    QVERIFY(stored->prepareReversibleUndo());
    QVERIFY(stored->undoOperation());
    const QStringList holders = QDir(dir).entryList({QStringLiteral(".tmpUndo.*")}, QDir::Dirs | QDir::Hidden);
    QCOMPARE(holders.size(), 1);
    const QString kept = dir + QLatin1Char('/') + holders.first() + QStringLiteral("/0");
    QCOMPARE(readFile(kept), QByteArray("f\n"));
    QVERIFY(lay(dir, between));

    QStringList warnings;
    {
        const WarningCatcher catcher(&warnings);
        QVERIFY(!stored->performOperation());
    }
    QCOMPARE(stored->error(), int(XoUpdater::UpdateOperation::OperationError));
    QVERIFY2(stored->errorString().contains(dir + QStringLiteral("/d/e/f.txt")), qPrintable(stored->errorString()));
    QVERIFY2(warnedOf(warnings, {kept}), qPrintable(warnings.join(QLatin1Char('\n'))));
    stored->dropRollbackData();
    stored.reset();
    QCOMPARE(tree(dir),
             sorted(afterPutBack + QStringList{"d/e/keep=k\n", ".tmpUndo.XXXXXX/", ".tmpUndo.XXXXXX/0=f\n"}));
}

void tst_ExtractOperation::backupNames_data()
{
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<QString>("backup");
    QTest::newRow("first") << QStringList{"x=1"} << "x.tmpUpdate";
    QTest::newRow("counted from 0") << QStringList{"x=1", "x.tmpUpdate=2"} << "x.tmpUpdate.0";
    QTest::newRow("next free") << QStringList{"x=1", "x.tmpUpdate=2", "x.tmpUpdate.0=3"} << "x.tmpUpdate.1";
    QTest::newRow("gap") << QStringList{"x=1", "x.tmpUpdate=2", "x.tmpUpdate.1=3"} << "x.tmpUpdate.0";
    QTest::newRow("a dangling link takes the name") << QStringList{"x=1", "x.tmpUpdate->%D/nowhere"} << "x.tmpUpdate.0";
}

void tst_ExtractOperation::backupNames()
{
    QFETCH(QStringList, existing);
    QFETCH(QString, backup);
    QTemporaryDir temp;
    QVERIFY(lay(temp.path(), existing));
    QCOMPARE(ExtractArchiveOperation::Callback::generateBackupName(temp.filePath(QStringLiteral("x"))),
             temp.filePath(backup));
}

QTEST_GUILESS_MAIN(tst_ExtractOperation)

#include "tst_extractoperation.moc"
