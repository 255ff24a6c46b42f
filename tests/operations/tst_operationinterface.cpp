/*
 * Checks what installer operations show of themselves to code that holds them only by their base
 * class. Operations made by name through the factory are cross-cast to QObject, their meta-objects
 * are written out as text lines and compared with table rows, and their signals are connected by
 * string signature to a probe object. The helper classes behind the archive extraction are
 * constructed directly and checked the same way. The last test runs a real extraction and its undo
 * and reads the result from the probe. The operations must be registered before the factory can be
 * asked, which initTestCase sees to.
 */
#include "initoperations.h"
#include "app/init.h"
#include "data/binaryformatenginehandler.h"
#include "operations/extractarchiveoperation.h"
#include "operations/extractarchiveoperation_p.h"
#include "operations/updateoperationfactory.h"
#include "../support/programend.h"

#include <QMetaMethod>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using Vantle::ExtractArchiveOperation;

namespace {

// One line per own method of a meta-object, in index order:
// "<signal|slot> <public|protected|private> name(Type name, ...)".
QStringList ownMethods(const QMetaObject *meta)
{
    // Starting at methodOffset() leaves out what the base classes declare, such as QObject's
    // destroyed() and deleteLater(). The moc puts signals before slots, each in order of
    // declaration, so the order of the expected lists is part of the check.
    QStringList methods;
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        QString line;
        // A method that is neither signal nor slot, such as a Q_INVOKABLE one, becomes a "method"
        // line. No table row expects such a line, so adding one to a checked class fails its row.
        switch (method.methodType()) {
        case QMetaMethod::Signal:
            line = QStringLiteral("signal ");
            break;
        case QMetaMethod::Slot:
            line = QStringLiteral("slot ");
            break;
        default:
            line = QStringLiteral("method ");
            break;
        }
        switch (method.access()) {
        case QMetaMethod::Public:
            line += QLatin1String("public ");
            break;
        case QMetaMethod::Protected:
            line += QLatin1String("protected ");
            break;
        case QMetaMethod::Private:
            line += QLatin1String("private ");
            break;
        }
        QStringList parameters;
        const QList<QByteArray> types = method.parameterTypes();
        const QList<QByteArray> names = method.parameterNames();
        // The list of names has an entry for each parameter, empty where the declaration gives no
        // name. So progressChanged(double) is written "double" without a trailing space, while a
        // named parameter gives "double progress".
        for (int p = 0; p < types.size(); ++p) {
            parameters.append(QString::fromLatin1(types.at(p) + (names.at(p).isEmpty() ? "" : " " + names.at(p))));
        }
        line += QString::fromLatin1(method.name()) + QLatin1Char('(') + parameters.join(QLatin1String(", "))
            + QLatin1Char(')');
        methods.append(line);
    }
    return methods;
}

// What the core connects an operation's signals to, by signature alone.
class CoreProbe : public QObject
{
    Q_OBJECT

public:
    // Both lists keep the order of arrival, and the extraction test compares that order too.
    QStringList details;
    QList<double> fractions;

public slots:
    // The SLOT() strings in connectLikeCore name these two slots. Renaming one here alone still
    // compiles, but the connect then fails at run time and the name is missing from the returned
    // list.
    void emitDetailTextChanged(const QString &text) { details.append(text); }
    void partProgressChanged(double fraction) { fractions.append(fraction); }
};

// Connects as the core does for an operation it knows only by its base:
// each member only when the meta-object has it. Returns what was connected.
QStringList connectLikeCore(XoUpdater::UpdateOperation *operation, CoreProbe *probe)
{
    // The order of this list is fixed by the three checks below and not by the meta-object.
    // CreateLocalRepository declares progressChanged first, yet its row expects outputTextChanged
    // first.
    QStringList connected;
    // The operation base is no QObject, so only dynamic_cast can cross over to the QObject part of
    // the same object. It gives null for a plain operation, which then returns an empty list.
    QObject *object = dynamic_cast<QObject *>(operation);
    if (!object) {
        return connected;
    }
    const QMetaObject *meta = object->metaObject();
    // The lookup needs the normalized signature, in which const QString & is written QString.
    // Asking first also avoids the warning that QObject::connect prints for a signal that does not
    // exist.
    if (meta->indexOfSignal("outputTextChanged(QString)") != -1
        && QObject::connect(object, SIGNAL(outputTextChanged(QString)), probe, SLOT(emitDetailTextChanged(QString)))) {
        connected.append(QStringLiteral("outputTextChanged"));
    }
    // The probe has no signal to connect to this slot, so finding it is enough and only its name
    // is recorded.
    if (meta->indexOfSlot("cancelOperation()") != -1) {
        connected.append(QStringLiteral("cancelOperation"));
    }
    if (meta->indexOfSignal("progressChanged(double)") != -1
        && QObject::connect(object, SIGNAL(progressChanged(double)), probe, SLOT(partProgressChanged(double)))) {
        connected.append(QStringLiteral("progressChanged"));
    }
    return connected;
}

} // namespace

class tst_OperationInterface : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Vantle::init registers the installer's operations and also installs
        // the program's message handler, which must not replace the test's.
        InitOperations::initKeepingTestHandler();
    }

    // Parameter names are part of the compared text, so even renaming a parameter in an
    // operation's header fails its row. Private slots are listed as well, because the moc records
    // them like public ones.
    void observableOperations_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("className");
        QTest::addColumn<QStringList>("methods");
        QTest::addColumn<QStringList>("connected");

        QTest::newRow("Extract") << "Extract"
                                 << "Vantle::ExtractArchiveOperation"
                                 << QStringList{"signal public outputTextChanged(QString progress)",
                                                "signal public progressChanged(double)",
                                                "slot private fileFinished(QString progress)"}
                                 << QStringList{"outputTextChanged", "progressChanged"};
        QTest::newRow("CreateLocalRepository") << "CreateLocalRepository"
                                               << "Vantle::CreateLocalRepositoryOperation"
                                               << QStringList{"signal public progressChanged(double progress)",
                                                              "signal public outputTextChanged(QString message)"}
                                               << QStringList{"outputTextChanged", "progressChanged"};
        QTest::newRow("CopyDirectory") << "CopyDirectory"
                                       << "Vantle::CopyDirectoryOperation"
                                       << QStringList{"signal public outputTextChanged(QString progress)"}
                                       << QStringList{"outputTextChanged"};
        QTest::newRow("SimpleMoveFile") << "SimpleMoveFile"
                                        << "Vantle::SimpleMoveFileOperation"
                                        << QStringList{"signal public outputTextChanged(QString progress)"}
                                        << QStringList{"outputTextChanged"};
        QTest::newRow("InstallIcons") << "InstallIcons"
                                      << "Vantle::InstallIconsOperation"
                                      << QStringList{"signal public outputTextChanged(QString progress)"}
                                      << QStringList{"outputTextChanged"};
        // This operation declares no signals or slots of its own but must still be a QObject:
        // observableOperations() demands the cross-cast for it and then expects both lists to be
        // empty.
        QTest::newRow("RegisterFileType") << "RegisterFileType"
                                          << "Vantle::RegisterFileTypeOperation" << QStringList() << QStringList();
        // This is the one row with cancelOperation among the connections. cancelProcess and
        // readProcessOutput appear in the meta-object, but connectLikeCore does not ask for them.
        QTest::newRow("Execute") << "Execute"
                                 << "Vantle::ElevatedExecuteOperation"
                                 << QStringList{"signal public cancelProcess()",
                                                "signal public outputTextChanged(QString text)",
                                                "slot public cancelOperation()",
                                                "slot private readProcessOutput()"}
                                 << QStringList{"outputTextChanged", "cancelOperation"};
    }

    // Created by name, known only by the operation base: the cross-cast to
    // QObject, the class name, qobject_cast and the "Operation" cast back to
    // the very base pointer the factory gave.
    void observableOperations()
    {
        QFETCH(QString, name);
        QFETCH(QString, className);
        QFETCH(QStringList, methods);
        QFETCH(QStringList, connected);

        // The factory hands out a raw pointer that the test then owns, and it is deleted through
        // the base class.
        std::unique_ptr<XoUpdater::UpdateOperation> operation(
            XoUpdater::UpdateOperationFactory::instance().createInstance(name));
        QVERIFY(operation);
        QObject *object = dynamic_cast<QObject *>(operation.get());
        QVERIFY(object);
        const QMetaObject *meta = object->metaObject();
        QCOMPARE(QString::fromLatin1(meta->className()), className);
        // With QObject as the direct superclass, ownMethods() sees the whole interface. A further
        // Q_OBJECT class in between would keep its methods below methodOffset() and out of the
        // comparison.
        QCOMPARE(meta->superClass(), &QObject::staticMetaObject);
        // An object with several bases has a different address for each of them. Comparing as void
        // pointers shows whether qt_metacast moved the pointer to the operation part or merely
        // returned the start of the QObject part.
        QCOMPARE(object->qt_metacast("Operation"), static_cast<void *>(operation.get()));
        QCOMPARE(object->qt_metacast(meta->className()), static_cast<void *>(object));
        QCOMPARE(ownMethods(meta), methods);
        // These counts include inherited entries and the offset is the index of the first own one,
        // so equal numbers mean that the class adds none.
        QCOMPARE(meta->propertyCount(), meta->propertyOffset());
        QCOMPARE(meta->enumeratorCount(), meta->enumeratorOffset());
        QCOMPARE(meta->classInfoCount(), meta->classInfoOffset());
        // Constructors are not inherited, so this count has no offset to compare with and must
        // simply be zero.
        QCOMPARE(meta->constructorCount(), 0);

        CoreProbe probe;
        QCOMPARE(connectLikeCore(operation.get(), &probe), connected);
        // qobject_cast goes by the meta-object and dynamic_cast by the C++ type information, and
        // both have to reach the same object.
        if (name == QLatin1String("Extract")) {
            QCOMPARE(qobject_cast<ExtractArchiveOperation *>(object), dynamic_cast<ExtractArchiveOperation *>(operation.get()));
        }
    }

    // Every registered operation that is a QObject declares its base as
    // "Operation" and, where it has them, the signals the core looks up with
    // exactly the signatures it looks them up by.
    void everyQObjectOperationAnswersAsOperation()
    {
        const QList<QString> names = XoUpdater::UpdateOperationFactory::instance().products();
        // Guards the loop below, which would pass without checking anything if the factory had no
        // names to give.
        QVERIFY(names.contains(QStringLiteral("Extract")));
        for (const QString &name : names) {
            std::unique_ptr<XoUpdater::UpdateOperation> operation(
                XoUpdater::UpdateOperationFactory::instance().createInstance(name));
            QObject *object = dynamic_cast<QObject *>(operation.get());
            if (!object) {
                continue;
            }
            QVERIFY2(object->qt_metacast("Operation") == static_cast<void *>(operation.get()), qPrintable(name));
            const QMetaObject *meta = object->metaObject();
            for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
                const QMetaMethod method = meta->method(i);
                // Found by name first and then held to the exact signature. A
                // progressChanged(float), for example, would be missed by the lookup in
                // connectLikeCore, and its progress would be lost without any error.
                if (method.name() == "outputTextChanged") {
                    QCOMPARE(method.methodSignature(), QByteArray("outputTextChanged(QString)"));
                } else if (method.name() == "progressChanged") {
                    QCOMPARE(method.methodSignature(), QByteArray("progressChanged(double)"));
                }
            }
        }
    }

    // Operations without signals are no QObjects: the core connects nothing.
    void plainOperations_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("CreateLink") << "CreateLink";
        QTest::newRow("Settings") << "Settings";
        QTest::newRow("QtPatch") << "QtPatch";
        QTest::newRow("ReplaceInstallNames") << "ReplaceInstallNames";
    }

    void plainOperations()
    {
        QFETCH(QString, name);
        std::unique_ptr<XoUpdater::UpdateOperation> operation(
            XoUpdater::UpdateOperationFactory::instance().createInstance(name));
        QVERIFY(operation);
        QCOMPARE(operation->name(), name);
        QVERIFY(!dynamic_cast<QObject *>(operation.get()));
        // clone() also returns an object that the caller owns, and the copy must answer to the
        // same registered name.
        std::unique_ptr<XoUpdater::UpdateOperation> clone(operation->clone());
        QCOMPARE(clone->name(), name);
    }

    void extractionClasses_data()
    {
        QTest::addColumn<QString>("which");
        QTest::addColumn<QString>("className");
        QTest::addColumn<QString>("superClass");
        // This is the name handed to qt_metacast for the base that is not a QObject. An empty
        // value means that the row has no such base, and the check is skipped.
        QTest::addColumn<QByteArray>("secondBase");
        QTest::addColumn<QStringList>("methods");

        QTest::newRow("Callback") << "Callback"
                                  << "Vantle::ExtractArchiveOperation::Callback"
                                  << "QObject" << QByteArray("Lib7z::ExtractCallback")
                                  << QStringList{"signal public currentFileChanged(QString filename)",
                                                 "signal public progressChanged(double progress)",
                                                 "slot public statusChanged(Vantle::PackageManagerCore::Status status)"};
        QTest::newRow("Runnable") << "Runnable"
                                  << "Vantle::ExtractArchiveOperation::Runnable"
                                  << "QObject" << QByteArray("QRunnable")
                                  << QStringList{"signal public finished(bool success, QString errorString)"};
        QTest::newRow("Receiver") << "Receiver"
                                  << "Vantle::ExtractArchiveOperation::Receiver"
                                  << "QObject" << QByteArray()
                                  << QStringList{"signal public finished()",
                                                 "slot public runnableFinished(bool ok, QString msg)"};
        QTest::newRow("WorkerThread") << "WorkerThread"
                                      << "Vantle::WorkerThread"
                                      << "QThread" << QByteArray()
                                      << QStringList{"signal public currentFileChanged(QString filename)",
                                                     "signal public progressChanged(double)"};
    }

    void extractionClasses()
    {
        QFETCH(QString, which);
        QFETCH(QString, className);
        QFETCH(QString, superClass);
        QFETCH(QByteArray, secondBase);
        QFETCH(QStringList, methods);

        // Locals are destroyed in reverse order, so the operation and the callback outlive the
        // object below. The runnable and the worker are given pointers to them.
        ExtractArchiveOperation operation;
        ExtractArchiveOperation::Callback callback;
        std::unique_ptr<QObject> object;
        void *secondBasePointer = nullptr;
        if (which == QLatin1String("Callback")) {
            secondBasePointer = static_cast<Lib7z::ExtractCallback *>(&callback);
        } else if (which == QLatin1String("Runnable")) {
            auto *runnable = new ExtractArchiveOperation::Runnable(QString(), QString(), &callback);
            // With autoDelete() on, a thread pool would delete the runnable after running it. The
            // test gives it to no pool, so the unique_ptr can own it.
            QVERIFY(runnable->autoDelete());
            secondBasePointer = static_cast<QRunnable *>(runnable);
            object.reset(runnable);
        } else if (which == QLatin1String("Receiver")) {
            object = std::make_unique<ExtractArchiveOperation::Receiver>();
        } else {
            auto *worker = new Vantle::WorkerThread(&operation, QStringList());
            QCOMPARE(worker->objectName(), QStringLiteral("ExtractArchive"));
            object.reset(worker);
        }
        // The callback lives on the stack and must not get into the unique_ptr, so for that row
        // object stays null and the subject is taken from the local.
        QObject *subject = which == QLatin1String("Callback") ? &callback : object.get();

        const QMetaObject *meta = subject->metaObject();
        QCOMPARE(QString::fromLatin1(meta->className()), className);
        QCOMPARE(QString::fromLatin1(meta->superClass()->className()), superClass);
        QCOMPARE(subject->qt_metacast(meta->className()), static_cast<void *>(subject));
        if (!secondBase.isEmpty()) {
            QCOMPARE(subject->qt_metacast(secondBase.constData()), secondBasePointer);
        }
        QCOMPARE(ownMethods(meta), methods);
        QCOMPARE(meta->propertyCount(), meta->propertyOffset());
        QCOMPARE(meta->enumeratorCount(), meta->enumeratorOffset());
        QCOMPARE(meta->classInfoCount(), meta->classInfoOffset());
    }

    // The core's view: an Extract created by name and connected by signature
    // alone delivers each written path as a detail line and its progress.
    void coreFollowsExtractionBySignature()
    {
        QTemporaryDir temp;
        QVERIFY(temp.isValid());
        const QString src = temp.filePath(QStringLiteral("src"));
        QVERIFY(QDir().mkpath(src + QStringLiteral("/sub")));
        QFile file(src + QStringLiteral("/sub/f.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("f\n");
        file.close();
        QProcess sevenZip;
        // Packing from inside src stores the entry as sub/f.txt, without the temporary folder in
        // front, and that relative path appears again below the target.
        sevenZip.setWorkingDirectory(src);
        sevenZip.start(QStringLiteral("7z"), {QStringLiteral("a"), QStringLiteral("-bd"), QStringLiteral("../a.7z"),
                                              QStringLiteral("sub/f.txt")});
        QVERIFY(TestSupport::waitForProgram(sevenZip, 60000).succeeded());
        Vantle::BinaryFormatEngineHandler::instance()->registerResource(QStringLiteral("installer://iface/a.7z"),
                                                                        temp.filePath(QStringLiteral("a.7z")));

        const QString target = temp.filePath(QStringLiteral("target"));
        std::unique_ptr<XoUpdater::UpdateOperation> operation(
            XoUpdater::UpdateOperationFactory::instance().createInstance(QStringLiteral("Extract")));
        operation->setArguments({QStringLiteral("installer://iface/a.7z"), target});
        CoreProbe probe;
        connectLikeCore(operation.get(), &probe);
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
        // Folders are reported before what they hold. The list is compared at once and without
        // waiting, so the signals must have arrived when performOperation() returns.
        QCOMPARE(probe.details, (QStringList{target, target + QStringLiteral("/sub"),
                                             target + QStringLiteral("/sub/f.txt")}));
        // The number of progress steps during extraction is left open, and only the last value has
        // to be 1.
        QVERIFY(!probe.fractions.isEmpty());
        QCOMPARE(probe.fractions.constLast(), 1.0);

        // Emptied so that the lists below hold only what the undo reports.
        probe.details.clear();
        probe.fractions.clear();
        QVERIFY(operation->undoOperation());
        // Three paths are removed, so progress goes in thirds. QTRY_COMPARE keeps processing
        // events until the values match or its timeout ends, which allows for signals that arrive
        // through the event loop.
        QTRY_COMPARE(probe.fractions, (QList<double>{1.0 / 3, 2.0 / 3, 1.0}));
        // The reverse of the order of extraction: each folder is empty by the time its turn comes.
        QCOMPARE(probe.details, (QStringList{target + QStringLiteral("/sub/f.txt"), target + QStringLiteral("/sub"),
                                             target}));
        // The target did not exist before the extraction, so the undo has to remove it too and not
        // only its content.
        QVERIFY(!QFileInfo::exists(target));
    }
};

QTEST_GUILESS_MAIN(tst_OperationInterface)

#include "tst_operationinterface.moc"
