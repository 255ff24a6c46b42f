// Operations that write a temporary file or a copy beside the user's files,
// killed in a process of their own after each file-system step of their
// backup, perform and undo in turn. Whatever a kill leaves has a name that is
// known before it exists: the operation's own files, or one of them with a
// fixed suffix (the first free ".new[.N]" a rewrite goes through, a copy's
// ".before-edit[.N]" or ".tmpUpdate[.N]", which the run's journal names),
// never a random one that nothing would ever remove. And what the user's file
// held is still there, under its name or its copy's.

#include "operationcase.h"
#include "../support/programend.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

using QSL = QStringList;

namespace {

// A name a kill may leave beside one of the operation's files.
const QRegularExpression fixedSuffix(QStringLiteral("\\.(new(\\.\\d+)?|before-edit(\\.\\d+)?|tmpUpdate(\\.\\d+)?)$"));

// Every entry below folder, relative to it.
QSet<QString> names(const QString &folder)
{
    QSet<QString> found;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        found.insert(QDir(folder).relativeFilePath(it.next()));
    }
    return found;
}

struct Run
{
    bool killed = false;
    bool finished = false;
    QByteArray output;
};

} // namespace

class tst_KilledOperations : public QObject
{
    Q_OBJECT

private:
    const QString allSteps = QStringLiteral("backup,perform,undo");

    static bool layOut(const QString &work)
    {
        QFETCH(QSL, files);
        return QDir().mkpath(work) && OperationCase::lay(work, files);
    }

    // Lays out the row's files in a new folder "work" below dir and runs the
    // steps there, killed after the step-th file-system step on a name in
    // that folder (never, with 0).
    Run runOnce(const QTemporaryDir &dir, const QString &steps, int step)
    {
        QFETCH(QString, operation);
        QFETCH(QSL, arguments);
        QFETCH(QString, xml);
        const QString work = dir.filePath(QStringLiteral("work"));
        Run result;
        if (!layOut(work)) {
            result.output = "cannot lay out the files";
            return result;
        }
        QSL helperArguments;
        if (!xml.isEmpty()) {
            const QString xmlFile = dir.filePath(QStringLiteral("operation.xml"));
            if (!OperationCase::writeFile(xmlFile, OperationCase::expand(xml, work).toUtf8())) {
                result.output = "cannot write the stored form";
                return result;
            }
            helperArguments << QStringLiteral("--xml") << xmlFile;
        }
        helperArguments << operation << steps << OperationCase::expand(arguments, work);

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (step > 0) {
            environment.insert(QStringLiteral("LD_PRELOAD"), QString::fromLocal8Bit(KILL_AFTER_RENAME));
            environment.insert(QStringLiteral("KILL_AFTER_STEP_IN"), work + QStringLiteral("/*"));
            environment.insert(QStringLiteral("KILL_AT_STEP"), QString::number(step));
        }
        QProcess process;
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QString::fromLocal8Bit(OPERATION_HELPER), helperArguments);
        const TestSupport::ProgramEnd end = TestSupport::waitForProgram(process, 60000, TestSupport::AtDeadline::Kill);
        if (!end.ended()) {
            result.output = end.describe().toUtf8() + ": " + process.readAll();
            return result;
        }
        result.output = process.readAll();
        result.killed = process.exitStatus() == QProcess::CrashExit;
        result.finished = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
        return result;
    }

private slots:
    void killedLeavesOnlyKnownNames_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QSL>("files");
        QTest::addColumn<QSL>("arguments");
        // The stored form the helper reads, for values an argument cannot give.
        QTest::addColumn<QString>("xml");
        // A file of the user's that the operation replaces, and what it held.
        QTest::addColumn<QString>("userFile");
        QTest::addColumn<QByteArray>("userContent");

        const QSL config{QStringLiteral("config.txt=alpha beta\n  alpha line\n")};
        QTest::newRow("Replace") << QStringLiteral("Replace") << config
                                 << QSL{QStringLiteral("%D/config.txt"), QStringLiteral("alpha"),
                                        QStringLiteral("gamma")}
                                 << QString() << QString() << QByteArray();
        QTest::newRow("LineReplace") << QStringLiteral("LineReplace") << config
                                     << QSL{QStringLiteral("%D/config.txt"), QStringLiteral("alpha"),
                                            QStringLiteral("gamma")}
                                     << QString() << QString() << QByteArray();
        // The user's own draft has the name a rewrite would pass through
        // first: it stays whole at every step, and the rewrite passes
        // through the next name.
        const QSL drafted{QStringLiteral("config.txt=alpha beta\n  alpha line\n"),
                          QStringLiteral("config.txt.new=the user's draft\n")};
        QTest::newRow("Replace beside the user's draft")
            << QStringLiteral("Replace") << drafted
            << QSL{QStringLiteral("%D/config.txt"), QStringLiteral("alpha"), QStringLiteral("gamma")} << QString()
            << QStringLiteral("config.txt.new") << QByteArray("the user's draft\n");
        QTest::newRow("PrependFile beside the user's draft")
            << QStringLiteral("PrependFile") << drafted
            << QSL{QStringLiteral("%D/config.txt"), QStringLiteral("head\n")} << QString()
            << QStringLiteral("config.txt.new") << QByteArray("the user's draft\n");
        QTest::newRow("CreateDesktopEntry")
            << QStringLiteral("CreateDesktopEntry")
            << QSL{QStringLiteral("applications/app.desktop=[Desktop Entry]\nName=Mine\n")}
            << QSL{QStringLiteral("%D/applications/app.desktop"), QStringLiteral("Name=New")} << QString()
            << QStringLiteral("applications/app.desktop") << QByteArray("[Desktop Entry]\nName=Mine\n");
        QTest::newRow("InstallIcons")
            << QStringLiteral("InstallIcons")
            << QSL{QStringLiteral("source/apps/tool.png=new icon"), QStringLiteral("source/apps/other.png=other"),
                   QStringLiteral("icons/apps/tool.png=mine")}
            << QSL()
            << QStringLiteral("<operation><arguments><argument>%D/source</argument></arguments><values>"
                              "<value name=\"targetdirectory\" type=\"QString\">%D/icons</value>"
                              "</values></operation>")
            << QStringLiteral("icons/apps/tool.png") << QByteArray("mine");
    }

    void killedLeavesOnlyKnownNames()
    {
        QFETCH(QString, userFile);
        QFETCH(QByteArray, userContent);

        // The names the operation's own steps give: those of a run that is
        // not killed, before it, after its perform and after its undo.
        QSet<QString> known;
        {
            QTemporaryDir dir;
            QVERIFY(layOut(dir.filePath(QStringLiteral("work"))));
            known = names(dir.filePath(QStringLiteral("work")));
        }
        for (const QString &steps : {QStringLiteral("backup,perform"), allSteps}) {
            QTemporaryDir dir;
            const Run run = runOnce(dir, steps, 0);
            QVERIFY2(run.finished, run.output.constData());
            QVERIFY2(run.output.contains("\nperform 1 "), run.output.constData());
            known += names(dir.filePath(QStringLiteral("work")));
        }

        int kills = 0;
        bool finished = false;
        for (int step = 1; step <= 300 && !finished; ++step) {
            QTemporaryDir dir;
            const QString work = dir.filePath(QStringLiteral("work"));
            const Run run = runOnce(dir, allSteps, step);
            QVERIFY2(run.killed || run.finished, run.output.constData());
            finished = run.finished;
            kills += run.killed ? 1 : 0;

            const QSet<QString> left = names(work);
            for (const QString &name : left) {
                QString base = name;
                base.remove(fixedSuffix);
                QVERIFY2(known.contains(name) || known.contains(base),
                         qPrintable(QStringLiteral("after step %1: %2 has no name the operation gives")
                                        .arg(step)
                                        .arg(name)));
            }
            if (userFile.isEmpty()) {
                continue;
            }
            bool kept = false;
            for (const QString &name : left) {
                QString base = name;
                base.remove(fixedSuffix);
                kept = kept || ((name == userFile || base == userFile) &&
                                OperationCase::readFile(QDir(work).filePath(name)) == userContent);
            }
            QVERIFY2(kept, qPrintable(QStringLiteral("after step %1 nothing holds what %2 held")
                                          .arg(step)
                                          .arg(userFile)));
        }
        QVERIFY(finished);
        QVERIFY(kills > 0);
    }
};

QTEST_GUILESS_MAIN(tst_KilledOperations)

#include "tst_killedoperations.moc"
