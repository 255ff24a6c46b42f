/*
 * Checks a process-wide table of environment overrides: a value set there is what later reads
 * return and what started programs receive, while the environment of the test process itself stays
 * unchanged. The cases set overrides through Environment::instance() and look at them by three
 * routes: value(), applyTo() on a given QProcessEnvironment, and applyTo() on a QProcess whose
 * child prints what it sees. The last case does the same from eight threads at once. Since all
 * cases share that one table, uniqueName() keeps them from seeing each other's values.
 */
#include "foundation/environment.h"
#include "../support/programend.h"

#include <QProcess>
#include <QThread>
#include <QtTest>

using XoUpdater::Environment;

// The table lives as long as the process, so every case uses names of its own.
static QString uniqueName(const char *tag)
{
    // One count serves all tags, so two names differ even when their tags are the same: a first
    // call with "VALUE" ends in VALUE_1 and a next call with "APPLY" in APPLY_2. The count has no
    // lock, so call this from the test's main thread only.
    static int counter = 0;
    return QStringLiteral("TST_ENVIRONMENT_%1_%2").arg(QString::fromLatin1(tag)).arg(++counter);
}

class tst_Environment : public QObject
{
    Q_OBJECT

private slots:
    void value_data()
    {
        QTest::addColumn<QByteArray>("system");     // null: not in the system environment
        QTest::addColumn<QStringList>("overrides"); // set in this order
        QTest::addColumn<QString>("expected");      // with the default "fallback"

        QTest::newRow("system value") << QByteArray("sys") << QStringList() << QStringLiteral("sys");
        QTest::newRow("missing gives the default") << QByteArray() << QStringList() << QStringLiteral("fallback");
        // QByteArray("") is empty but not null, so the variable is set to nothing. A variable that
        // is set but empty counts as present, and the default must not take its place.
        QTest::newRow("empty system value") << QByteArray("") << QStringList() << QString();
        QTest::newRow("override wins") << QByteArray("sys") << QStringList{QStringLiteral("over")}
                                       << QStringLiteral("over");
        QTest::newRow("override of a missing variable")
            << QByteArray() << QStringList{QStringLiteral("over")} << QStringLiteral("over");
        QTest::newRow("empty override hides the system value")
            << QByteArray("sys") << QStringList{QString()} << QString();
        QTest::newRow("empty override hides the default") << QByteArray() << QStringList{QString()} << QString();
        QTest::newRow("second override wins")
            << QByteArray("sys") << QStringList{QStringLiteral("one"), QStringLiteral("two")} << QStringLiteral("two");
    }

    void value()
    {
        QFETCH(QByteArray, system);
        QFETCH(QStringList, overrides);
        QFETCH(QString, expected);

        const QString key = uniqueName("VALUE");
        // Only a null array means "leave the variable unset"; testing isEmpty() here would turn
        // the empty system value row into a missing one.
        if (!system.isNull()) {
            QVERIFY(qputenv(key.toLatin1().constData(), system));
        }
        Environment &environment = Environment::instance();
        for (const QString &value : qAsConst(overrides)) {
            environment.setTemporaryValue(key, value);
        }

        const QString actual = environment.value(key, QStringLiteral("fallback"));
        QCOMPARE(actual, expected);
        // The installer's own environment stays as it was.
        QCOMPARE(qEnvironmentVariableIsSet(key.toLatin1().constData()), !system.isNull());
        // QByteArray compares null and empty as equal, so this line can't tell an unset variable
        // from an empty one. The qEnvironmentVariableIsSet() check before it does that.
        QCOMPARE(qgetenv(key.toLatin1().constData()), system);
        QCOMPARE(QProcessEnvironment::systemEnvironment().contains(key), !system.isNull());
        qunsetenv(key.toLatin1().constData());
    }

    void namesAreCaseSensitive()
    {
        const QString key = uniqueName("Case");
        Environment::instance().setTemporaryValue(key, QStringLiteral("upper"));
        QCOMPARE(Environment::instance().value(key.toLower(), QStringLiteral("none")), QStringLiteral("none"));
    }

    void applyToEnvironment_data()
    {
        QTest::addColumn<bool>("present"); // the given environment has the variable already

        QTest::newRow("variable added") << false;
        QTest::newRow("variable replaced") << true;
    }

    void applyToEnvironment()
    {
        QFETCH(bool, present);
        const QString key = uniqueName("APPLY");
        Environment::instance().setTemporaryValue(key, QStringLiteral("override"));

        QProcessEnvironment given;
        given.insert(QStringLiteral("KEEP"), QStringLiteral("kept"));
        if (present) {
            given.insert(key, QStringLiteral("given"));
        }
        // The result may also hold overrides from earlier cases, so the checks look up single
        // names and don't compare whole environments.
        const QProcessEnvironment result = Environment::instance().applyTo(given);
        QCOMPARE(result.value(key), QStringLiteral("override"));
        QCOMPARE(result.value(QStringLiteral("KEEP")), QStringLiteral("kept"));
        // The given environment is copied, not changed.
        QCOMPARE(given.value(key, QStringLiteral("absent")),
                 present ? QStringLiteral("given") : QStringLiteral("absent"));
    }

    void applyToProcess_data()
    {
        QTest::addColumn<bool>("ownEnvironment"); // the process has an environment set

        QTest::newRow("process environment") << true;
        QTest::newRow("inherited environment") << false;
    }

    // The program started sees the override and the rest of its environment.
    void applyToProcess()
    {
        QFETCH(bool, ownEnvironment);
        const QString key = uniqueName("PROCESS");
        Environment::instance().setTemporaryValue(key, QStringLiteral("seen by the child"));

        QProcess process;
        if (ownEnvironment) {
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("TST_ENVIRONMENT_OWN"), QStringLiteral("own"));
            process.setProcessEnvironment(environment);
        }
        // Must come before start(), which hands the environment to the child. A QProcess with no
        // environment set reports an empty one, so applying the overrides to that alone would cost
        // the child its PATH in the inherited row.
        Environment::instance().applyTo(&process);
        // arg() replaces only the %1 with the variable's name; the %s markers have no digit after
        // the percent sign and reach printf as they are.
        process.start(QStringLiteral("/bin/sh"),
                      {QStringLiteral("-c"),
                       QStringLiteral("printf '%s|%s|%s' \"$%1\" \"$TST_ENVIRONMENT_OWN\" \"$PATH\"").arg(key)});
        QVERIFY2(TestSupport::waitForProgram(process, 10000).ended(), qPrintable(process.errorString()));
        // split() keeps empty parts, so an unset TST_ENVIRONMENT_OWN still leaves three parts, the
        // middle one empty.
        const QStringList seen = QString::fromLocal8Bit(process.readAllStandardOutput()).split(QLatin1Char('|'));
        QCOMPARE(seen.size(), 3);
        QCOMPARE(seen.at(0), QStringLiteral("seen by the child"));
        QCOMPARE(seen.at(1), ownEnvironment ? QStringLiteral("own") : QString());
        QCOMPARE(seen.at(2), qEnvironmentVariable("PATH"));
        QVERIFY(!qEnvironmentVariableIsSet(key.toLatin1().constData()));
    }

    // Operations set and read variables on worker threads at the same time.
    void usableFromSeveralThreads()
    {
        constexpr int ThreadCount = 8;
        constexpr int PerThread = 2000;
        // Made before the threads exist, because uniqueName() is not guarded. The thread number
        // and the index complete the name, so no two threads write the same key.
        const QString prefix = uniqueName("THREADS");
        QList<QThread *> threads;
        for (int t = 0; t < ThreadCount; ++t) {
            threads.append(QThread::create([prefix, t] {
                for (int i = 0; i < PerThread; ++i) {
                    const QString key = QStringLiteral("%1_%2_%3").arg(prefix).arg(t).arg(i);
                    Environment::instance().setTemporaryValue(key, key);
                    Environment::instance().value(key);
                    // Copies the whole table while other threads add to it: 20 times in each
                    // thread, for i = 0, 100 and so on up to 1900.
                    if (i % 100 == 0) {
                        Environment::instance().applyTo(QProcessEnvironment());
                    }
                }
            }));
        }
        for (QThread *thread : qAsConst(threads)) {
            thread->start();
        }
        for (QThread *thread : qAsConst(threads)) {
            // A QThread must have finished before it is deleted. If the wait runs out, QVERIFY
            // leaves the case before the delete is reached.
            QVERIFY(thread->wait(60000));
            delete thread;
        }
        const QProcessEnvironment all = Environment::instance().applyTo(QProcessEnvironment());
        for (int t = 0; t < ThreadCount; ++t) {
            // The step of 97 samples 21 keys of each thread, 0 to 1940, for their values. The
            // count at the end covers the rest: a single lost insertion gives fewer than 8 * 2000
            // = 16000 names.
            for (int i = 0; i < PerThread; i += 97) {
                const QString key = QStringLiteral("%1_%2_%3").arg(prefix).arg(t).arg(i);
                QCOMPARE(all.value(key), key);
            }
        }
        QVERIFY(all.keys().filter(prefix).size() == ThreadCount * PerThread);
    }
};

QTEST_GUILESS_MAIN(tst_Environment)
#include "tst_environment.moc"
