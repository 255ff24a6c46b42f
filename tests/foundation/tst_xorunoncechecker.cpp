#include "foundation/xorunoncechecker.h"
#include "../support/programend.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

static QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

class tst_XoRunOnceChecker : public QObject
{
    Q_OBJECT

private:
    // Starts the helper on lockFile and returns the line it answers with.
    static QByteArray startHelper(QProcess *process, const QString &lockFile)
    {
        process->start(QStringLiteral(RUNONCE_HELPER), {lockFile});
        if (!process->waitForStarted(10000)) {
            return "<not started: " + process->errorString().toUtf8() + '>';
        }
        while (!process->canReadLine()) {
            if (!process->waitForReadyRead(10000)) {
                return "<no answer: " + process->readAllStandardError() + '>';
            }
        }
        return process->readLine().trimmed();
    }

    static bool finish(QProcess *process)
    {
        process->closeWriteChannel();
        return TestSupport::waitForProgram(*process, 10000).succeeded();
    }

private slots:
    void secondInstanceIsRefused()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString lockFile = dir.filePath(QStringLiteral("lockmyApp1234865.lock"));

        QProcess first;
        QCOMPARE(startHelper(&first, lockFile), QByteArray("started with lock"));
        const QByteArray firstPid = QByteArray::number(first.processId());
        QCOMPARE(contents(lockFile), firstPid);

        QProcess second;
        QCOMPARE(startHelper(&second, lockFile), QByteArray("refused"));
        QVERIFY(TestSupport::waitForProgram(second, 10000).ended());
        QCOMPARE(second.exitCode(), 1);
        QVERIFY2(second.readAllStandardError().contains(
                     QStringLiteral("Could not obtain the lock for file '%1': ").arg(lockFile).toUtf8()),
                 "the refused lock is logged");
        // The refused instance has not touched the owner's id.
        QCOMPARE(contents(lockFile), firstPid);

        QVERIFY(finish(&first));
        QVERIFY(!QFile::exists(lockFile));
    }

    void lockHeldByAnotherExecutableDoesNotBlock()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString lockFile = dir.filePath(QStringLiteral("lockmyApp1234865.lock"));
        XoLockFile other(lockFile);
        QVERIFY(other.lock());

        QProcess helper;
        QCOMPARE(startHelper(&helper, lockFile), QByteArray("started without lock"));
        QVERIFY(finish(&helper));
        // It never held the lock, so it leaves the file to its owner.
        QCOMPARE(contents(lockFile), QByteArray::number(QCoreApplication::applicationPid()));
        QVERIFY(other.unlock());
    }

    // Without a usable lock file only the process list decides.
    void unusableLockFileLeavesProcessList()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString file = dir.filePath(QStringLiteral("file"));
        QVERIFY(QFile(file).open(QIODevice::WriteOnly));
        const QString lockFile = file + QStringLiteral("/lockmyApp15021976.lock");

        QProcess first;
        QCOMPARE(startHelper(&first, lockFile), QByteArray("started without lock"));
        QVERIFY(first.readAllStandardError().contains(
            QStringLiteral("Could not create lock file '%1': ").arg(lockFile).toUtf8()));

        QProcess second;
        QCOMPARE(startHelper(&second, lockFile), QByteArray("refused"));
        QVERIFY(TestSupport::waitForProgram(second, 10000).ended());
        QCOMPARE(second.exitCode(), 1);

        QVERIFY(finish(&first));
    }

    void checkerHoldsLockUntilDestroyed()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString lockFile = dir.filePath(QStringLiteral("app.lock"));
        auto checker = std::make_unique<XoRunOnceChecker>(lockFile);

        QVERIFY(!checker->isRunning(XoRunOnceChecker::ConditionFlags()));
        QVERIFY(!QFile::exists(lockFile));
        // This test program runs once.
        QVERIFY(!checker->isRunning(XoRunOnceChecker::ProcessList));
        QVERIFY(!checker->isRunning(XoRunOnceChecker::ProcessList | XoRunOnceChecker::LockFile));
        QVERIFY(!QFile::exists(lockFile));

        QVERIFY(!checker->isRunning(XoRunOnceChecker::LockFile));
        QCOMPARE(contents(lockFile), QByteArray::number(QCoreApplication::applicationPid()));
        XoLockFile other(lockFile);
        QVERIFY(!other.lock());

        checker.reset();
        QVERIFY(!QFile::exists(lockFile));
        QVERIFY(other.lock());
        QVERIFY(other.unlock());
    }

    void processnameEquals_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("process");
        QTest::addColumn<bool>("equal");

        QTest::newRow("same path") << "/opt/App/tool"
                                   << "/opt/App/tool" << true;
        QTest::newRow("other folder") << "/opt/App/tool"
                                      << "/opt/Other/tool" << false;
        QTest::newRow("file name") << "tool"
                                   << "/opt/App/tool" << true;
        QTest::newRow("base name") << "tool"
                                   << "/opt/App/tool.bin" << true;
        QTest::newRow("base name ends at the first dot") << "tool"
                                                         << "/opt/tool.x.y" << true;
        QTest::newRow("name with a dot") << "tool.x"
                                         << "/opt/tool.x.y" << false;
        QTest::newRow("short command name") << "tool"
                                            << "tool" << true;
        QTest::newRow("case counts") << "tool"
                                     << "/opt/App/Tool" << false;
        QTest::newRow("longer name") << "tool"
                                     << "/opt/App/toolkit" << false;
        QTest::newRow("dot before the file name") << "my"
                                                  << "/opt/my.d/tool" << false;
    }

    void processnameEquals()
    {
        QFETCH(QString, name);
        QFETCH(QString, process);
        QFETCH(bool, equal);
        XoUpdater::ProcessInfo info;
        info.id = 1;
        info.name = process;
        QCOMPARE(ProcessnameEquals(name)(info), equal);
    }
};

QTEST_GUILESS_MAIN(tst_XoRunOnceChecker)
#include "tst_xorunoncechecker.moc"
