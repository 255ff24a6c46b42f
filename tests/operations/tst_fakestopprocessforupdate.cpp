/*
 * Checks the FakeStopProcessForUpdate operation, obtained by name from the updater's factory:
 * performing it succeeds whatever its arguments, while undoing it fails as long as a process named
 * in its one comma-separated argument is running. Qt Test calls init() and cleanup() around every
 * test function, so each starts with its own core and temporary directory. Operations made by
 * create() hold a plain pointer to that core and must be gone before cleanup() destroys it.
 */
#include "app/init.h"
#include "core/packagemanagercore.h"
#include "operations/fakestopprocessforupdateoperation.h"
#include "operations/updateoperationfactory.h"

#include "../core/runningtool.h"

#include <QtTest>

#include <memory>

using Vantle::FakeStopProcessForUpdateOperation;
using Vantle::PackageManagerCore;

class tst_FakeStopProcessForUpdate : public QObject
{
    Q_OBJECT

private:
    // Outlives cleanup(): the directory is removed when the next init() replaces it or the test
    // object goes.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<PackageManagerCore> m_core;

    // Returns null when the factory does not know the name. With withCore false the "installer"
    // value stays unset, which is how the undo is made to miss its core.
    std::unique_ptr<XoUpdater::UpdateOperation> create(const QStringList &arguments, bool withCore = true)
    {
        std::unique_ptr<XoUpdater::UpdateOperation> operation(
            XoUpdater::UpdateOperationFactory::instance().createInstance(QStringLiteral("FakeStopProcessForUpdate")));
        if (operation) {
            operation->setArguments(arguments);
            if (withCore) {
                operation->setValue(QStringLiteral("installer"), QVariant::fromValue(m_core.get()));
            }
        }
        return operation;
    }

private slots:
    void initTestCase()
    {
        // Passing nullptr returns the handler Qt Test installed. It is put back after
        // Vantle::init(), so that messages still reach the test log whatever handler is set by
        // then.
        const QtMessageHandler previous = qInstallMessageHandler(nullptr);
        Vantle::init();
        qInstallMessageHandler(previous);
    }

    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_core = std::make_unique<PackageManagerCore>();
    }

    void cleanup() { m_core.reset(); }

    void createdByName()
    {
        auto operation = create({});
        QVERIFY(operation);
        QCOMPARE(operation->name(), QStringLiteral("FakeStopProcessForUpdate"));
        auto *object = dynamic_cast<QObject *>(operation.get());
        QVERIFY(object);
        // qt_metacast() looks the class name up as a string and returns null when neither the
        // class nor a base of it matches.
        QVERIFY(object->qt_metacast("Operation"));
        std::unique_ptr<XoUpdater::UpdateOperation> clone(operation->clone());
        QCOMPARE(clone->name(), QStringLiteral("FakeStopProcessForUpdate"));
        QVERIFY(clone->arguments().isEmpty());
    }

    void performDoesNothing_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("none") << QStringList{};
        QTest::newRow("one") << QStringList{"Tool"};
        QTest::newRow("two") << QStringList{"Tool", "Other"};
    }

    void performDoesNothing()
    {
        QFETCH(QStringList, arguments);
        // No core and argument counts that the undo refuses: performing must depend on neither.
        auto operation = create(arguments, false);
        operation->backup();
        QVERIFY(operation->performOperation());
        QVERIFY(operation->testOperation());
        QCOMPARE(operation->error(), 0);
    }

    void undoRefusesWithoutItsInputs_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("withCore");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");

        // Each row has one fault only: the wrong counts come with a core, and the missing core
        // comes with a valid count.
        QTest::newRow("no argument") << QStringList{} << true << 1
                                     << "Number of arguments does not match: one is required";
        QTest::newRow("two arguments") << QStringList{"Tool", "Other"} << true << 1
                                       << "Number of arguments does not match: one is required";
        QTest::newRow("no core") << QStringList{"Tool"} << false << 128 << "Could not get package manager core.";
    }

    void undoRefusesWithoutItsInputs()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, withCore);
        QFETCH(int, code);
        QFETCH(QString, text);

        auto operation = create(arguments, withCore);
        QVERIFY(!operation->undoOperation());
        QCOMPARE(operation->error(), code);
        QCOMPARE(operation->errorString(), text);
    }

    void undoWaitsForTheNamedProcesses()
    {
        RunningTool tool;
        RunningTool other;
        QString reason;
        QVERIFY2(tool.start(m_dir->filePath(QStringLiteral("Tool.app/Contents/MacOS/Tool")), &reason),
                 qPrintable(reason));
        QVERIFY2(other.start(m_dir->filePath(QStringLiteral("bin/Other.bin")), &reason), qPrintable(reason));

        // By file name, with an empty part between two commas dropped.
        auto one = create({QStringLiteral("Missing,,Tool")});
        QVERIFY(!one->undoOperation());
        QCOMPARE(one->error(), 128);
        QCOMPARE(one->errorString(), QStringLiteral("This process should be stopped before continuing: Tool"));

        // By base name and by full path, listed in argument order.
        auto two = create({QStringLiteral("Other,Missing,") + tool.path()});
        QVERIFY(!two->undoOperation());
        QCOMPARE(two->error(), 128);
        // Each entry repeats the argument's spelling, so bin/Other.bin is reported as "Other";
        // "Missing", which matches no process, is left out.
        QCOMPARE(two->errorString(),
                 QStringLiteral("These processes should be stopped before continuing: \n   \u2022 Other"
                                "\n   \u2022 ") +
                     tool.path());

        tool.stop();
        other.stop();
        QVERIFY(!tool.listed());
        // The same objects are undone again, so success must also clear the 128 left by the first
        // attempt.
        QVERIFY(two->undoOperation());
        QCOMPARE(two->error(), 0);
        QVERIFY(one->undoOperation());
        QCOMPARE(one->error(), 0);
    }
};

QTEST_GUILESS_MAIN(tst_FakeStopProcessForUpdate)

#include "tst_fakestopprocessforupdate.moc"
