/*
 * Checks processTable() against processes whose state is known: the test program itself, a running
 * child, a child whose program file was replaced, and a zombie. Each test brings its child into
 * that state, takes one snapshot of the table, ends or reaps the child, and only then looks
 * entries up in the snapshot by process id.
 */
#include "platform/processes.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include <sys/wait.h>
#include <unistd.h>

using Vantle::Platform::ProcessEntry;

// The pointer leads into the list passed in, so that list must outlive it; the tests keep the
// table in a local for this reason. An id that is not listed gives nullptr, which callers check
// before use.
static const ProcessEntry *findProcess(const QList<ProcessEntry> &processes, int id)
{
    for (const ProcessEntry &process : processes) {
        if (process.id == id) {
            return &process;
        }
    }
    return nullptr;
}

class tst_Processes : public QObject
{
    Q_OBJECT

private slots:
    void listsProcessesWithExecutablePath()
    {
        QProcess child;
        child.start(QStringLiteral("sleep"), {QStringLiteral("30")});
        // On Unix this returns once the exec has succeeded, so the snapshot sees sleep and not the
        // forked copy of this test.
        QVERIFY2(child.waitForStarted(), qPrintable(child.errorString()));

        const int childId = int(child.processId());
        const QList<ProcessEntry> processes = Vantle::Platform::processTable();
        // A failed check returns from the test at once, so the child is ended before the first
        // check on the snapshot.
        child.kill();
        child.waitForFinished();

        const ProcessEntry *self = findProcess(processes, int(QCoreApplication::applicationPid()));
        QVERIFY(self);
        QCOMPARE(self->name, QFileInfo(QCoreApplication::arguments().constFirst()).canonicalFilePath());

        const ProcessEntry *sleeper = findProcess(processes, childId);
        QVERIFY(sleeper);
        QVERIFY2(QFileInfo(sleeper->name).isAbsolute(), qPrintable(sleeper->name));
        QCOMPARE(QFileInfo(sleeper->name).fileName(), QStringLiteral("sleep"));
        // The name must be the path with links resolved, while the search through PATH may find a
        // link.
        QCOMPARE(sleeper->name, QFileInfo(QStandardPaths::findExecutable(QStringLiteral("sleep"))).canonicalFilePath());

        // Strictly ascending ids also rule out a process listed twice.
        for (int i = 1; i < processes.size(); ++i) {
            QVERIFY(processes.at(i - 1).id < processes.at(i).id);
        }
    }

    // A running program whose file was replaced (a maintenance tool that
    // updated itself) is still listed under the path it was started from.
    void replacedExecutableKeepsItsPath()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString program = dir.filePath(QStringLiteral("tool"));
        // The copy takes over the permissions too, so it can be executed.
        QVERIFY(QFile::copy(QStandardPaths::findExecutable(QStringLiteral("sleep")), program));
        QProcess child;
        child.start(program, {QStringLiteral("30")});
        QVERIFY2(child.waitForStarted(), qPrintable(child.errorString()));
        // The running child keeps the removed file open as its program, and Linux then appends "
        // (deleted)" to the target of its /proc exe link. The new file under the same path is a
        // different one.
        QVERIFY(QFile::remove(program));
        QFile replacement(program);
        QVERIFY(replacement.open(QIODevice::WriteOnly));
        replacement.close();

        const int childId = int(child.processId());
        const QList<ProcessEntry> processes = Vantle::Platform::processTable();
        child.kill();
        child.waitForFinished();
        const ProcessEntry *tool = findProcess(processes, childId);
        QVERIFY(tool);
        QCOMPARE(tool->name, QDir(QFileInfo(dir.path()).canonicalFilePath()).filePath(QStringLiteral("tool")));
    }

    // A process that has ended but is not yet reaped has no executable any
    // more; it is still listed, by its short command name.
    void unreadableExecutableFallsBackToCommandName()
    {
        // A plain fork, since QProcess would reap the child by itself.
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            ::_exit(0);
        }
        // Wait for the zombie state without reaping it.
        siginfo_t info;
        QCOMPARE(::waitid(P_PID, id_t(child), &info, WEXITED | WNOWAIT), 0);

        // The snapshot has to come before waitpid(), which takes the zombie out of the table.
        const QList<ProcessEntry> processes = Vantle::Platform::processTable();
        ::waitpid(child, nullptr, 0);

        const ProcessEntry *zombie = findProcess(processes, int(child));
        QVERIFY(zombie);
        // The kernel keeps 15 characters of the program's file name.
        const QString fileName = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
        // The child never runs another program, so it bears this test's name: 13 characters stay
        // whole, 20 are cut to 15.
        QCOMPARE(zombie->name, fileName.left(15));
    }
};

QTEST_GUILESS_MAIN(tst_Processes)
#include "tst_processes.moc"
