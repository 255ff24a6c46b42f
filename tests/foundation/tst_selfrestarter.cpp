/*
 * Checks the conversion of argv, the restart flag, and a real restart carried out by a separate
 * helper program. The flag is reached through static calls but lives only as long as a restarter
 * instance, so the flag tests compare calls made with and without one. The process test reads
 * files in which the helper leaves one line per run, and counts and compares those lines.
 */
#include "foundation/selfrestarter.h"
#include "../support/programend.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// A file that can't be opened gives an empty list, so a caller can poll for a record that has not
// been written yet.
QStringList recordLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return {};
    }
    return QString::fromLocal8Bit(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

class tst_SelfRestarter : public QObject
{
    Q_OBJECT

private slots:
    void parseCommandLineArgs()
    {
        char program[] = "prog";
        char first[] = "--x";
        char umlaut[] = "\xc3\xa4";
        // The null entry must become a null string in its own place; dropping it would shift the
        // argument after it.
        char *argv[] = {program, first, nullptr, umlaut};
        const QStringList parsed = Vantle::parseCommandLineArgs(4, argv);
        QCOMPARE(parsed.size(), 4);
        QCOMPARE(parsed.at(0), QString("prog"));
        QCOMPARE(parsed.at(1), QString("--x"));
        QVERIFY(parsed.at(2).isNull());
        QCOMPARE(parsed.at(3), QString::fromLocal8Bit(umlaut));
        // A count of zero or below gives an empty list even though argv holds entries.
        QVERIFY(Vantle::parseCommandLineArgs(0, argv).isEmpty());
        QVERIFY(Vantle::parseCommandLineArgs(-1, argv).isEmpty());
    }

    void staticCallsWithoutInstanceDoNothing()
    {
        XoSelfRestarter::setRestartOnQuit(true);
        QVERIFY(!XoSelfRestarter::restartOnQuit());
    }

    void flagFollowsTheLatestLiveInstance()
    {
        char program[] = "/bin/true";
        char *argv[] = {program};
        {
            XoSelfRestarter restarter(1, argv);
            QVERIFY(!XoSelfRestarter::restartOnQuit());
            XoSelfRestarter::setRestartOnQuit(true);
            QVERIFY(XoSelfRestarter::restartOnQuit());
            XoSelfRestarter::setRestartOnQuit(false);
            QVERIFY(!XoSelfRestarter::restartOnQuit());
        }
        // The instance is gone here, so the flag set on it must not survive and setting it again
        // has no effect.
        XoSelfRestarter::setRestartOnQuit(true);
        QVERIFY(!XoSelfRestarter::restartOnQuit());
    }

    // The helper restarts itself once, from a folder it left, with arguments
    // that need exact passing; a second helper sets and clears the flag and
    // must not come back. It runs first, so by the time the restarted helper
    // has reported, a wrongly restarted one would have had the same time.
    void restartsOnceWithSameArgumentsAndFolder()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString start = dir.filePath("start");
        const QString elsewhere = dir.filePath("elsewhere");
        QVERIFY(QDir().mkpath(start));
        QVERIFY(QDir().mkpath(elsewhere));
        const QString toggled = dir.filePath("toggled.txt");
        const QString restarted = dir.filePath("restarted.txt");

        QProcess toggle;
        toggle.setWorkingDirectory(start);
        toggle.start(RESTART_HELPER, {toggled, "toggle", elsewhere});
        QVERIFY(TestSupport::waitForProgram(toggle, 30000).ended());
        QCOMPARE(toggle.exitCode(), 0);

        // An argument with a space and an empty one would be split or lost if the command line
        // were rebuilt without quoting.
        const QStringList arguments{restarted, "restart", elsewhere, "two words", "", "last"};
        QProcess restart;
        restart.setWorkingDirectory(start);
        restart.start(RESTART_HELPER, arguments);
        QVERIFY(TestSupport::waitForProgram(restart, 30000).ended());
        QCOMPARE(restart.exitCode(), 0);

        // The first process has ended, but its successor runs on its own, so the second line has
        // to be awaited.
        QTRY_COMPARE_WITH_TIMEOUT(recordLines(restarted).size(), 2, 30000);
        // The temporary folder may be reached through a symbolic link, while a process reports its
        // resolved working directory.
        const QString startCanonical = QFileInfo(start).canonicalFilePath();
        const QString expected = startCanonical + QLatin1Char('\t') + arguments.join(QLatin1Char('|'));
        QCOMPARE(recordLines(restarted), (QStringList{expected, expected}));

        QCOMPARE(recordLines(toggled).size(), 1);
    }
};

QTEST_GUILESS_MAIN(tst_SelfRestarter)
#include "tst_selfrestarter.moc"
