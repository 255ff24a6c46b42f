// Every operation that writes below a target, performed and undone by the
// unprivileged test user in a folder of root's through a privileged server of
// root's, as an installer that gained administrator rights works.
#include "operationcase.h"
#include "operationhelper.h"
#include "../support/programend.h"

#include <QtTest>


using QSL = QStringList;
using OperationCase::expand;
using OperationCase::lay;
using OperationCase::tree;

namespace {

// An empty array means success, so the caller can compare with QByteArray() and a failure prints
// the program's own output. The text added at the end keeps a failure's result non-empty even when
// 7z wrote nothing.
QByteArray run7z(const QStringList &arguments, const QString &workingDirectory)
{
    QProcess process;
    process.setWorkingDirectory(workingDirectory);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("7z"), arguments);
    if (!TestSupport::waitForProgram(process, 60000).succeeded()) {
        return process.readAll() + "\n7z failed";
    }
    return QByteArray();
}

} // namespace

class tst_ServedOperations : public QObject
{
    Q_OBJECT

private slots:
    // The user comes first, because the folder for the socket is made for the uid and gid found
    // here. QSKIP in this slot skips every test of the class, while cleanupTestCase() still runs.
    void initTestCase()
    {
        m_as = OperationHelper::asTestUser(&m_uid, &m_gid);
        if (m_as.isEmpty()) {
            QSKIP("Needs root to make an unprivileged user.");
        }
        QVERIFY(m_temp.isValid());
        // QTemporaryDir makes its folder for the owner alone, so without this the test user could
        // reach nothing below it.
        QVERIFY(OperationHelper::openForTraversal(m_temp.path()));
        const QString userFolder = TestSupport::makeUserFolder(m_temp.path(), m_uid, m_gid);
        QVERIFY(!userFolder.isEmpty());
        m_socket = userFolder + QStringLiteral("/server.sock");
        QVERIFY(TestSupport::startDebugServer(&m_server, m_socket, m_key));
        m_environment = QProcessEnvironment::systemEnvironment();
        m_environment.insert(QStringLiteral("VANTLE_HELPER_KEY"), m_key);

        // Sources the user may read, outside the folder of root's.
        const QString sources = m_temp.filePath(QStringLiteral("sources"));
        QVERIFY(lay(sources, {QStringLiteral("content/a.txt=archived a"), QStringLiteral("content/d/b.txt=archived b")}));
        // Run inside content with relative names, so the archive holds a.txt and d/b.txt at its
        // top and the Extract row finds them as x/a.txt and x/d/b.txt. The archive itself lands
        // one level up, in sources.
        QCOMPARE(run7z({QStringLiteral("a"), QStringLiteral("-bd"), QStringLiteral("../archive.7z"),
                     QStringLiteral("a.txt"), QStringLiteral("d")},
                     sources + QStringLiteral("/content")),
            QByteArray());
        QVERIFY(OperationHelper::openForTraversal(sources));
    }

    void cleanupTestCase()
    {
        // Also reached when the set-up was skipped or failed before the server was started, hence
        // the look at the state.
        if (m_server.state() != QProcess::NotRunning) {
            m_server.kill();
            m_server.waitForFinished(5000);
        }
    }

    // Entries are written "name=content", "folder/" or "link->target"; %D stands for the row's
    // folder and %S for the shared sources. The columns present and absent are checked against the
    // tree after the perform, not after the undo.
    void performAndUndo_data()
    {
        QTest::addColumn<QSL>("setup");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QSL>("arguments");
        QTest::addColumn<QSL>("present");
        QTest::addColumn<QSL>("absent");

        const QSL a{QStringLiteral("a.txt=a")};
        const QSL ab{QStringLiteral("a.txt=a"), QStringLiteral("b.txt=b")};
        QTest::newRow("Copy to a new file") << a << "Copy" << QSL{"%D/a.txt", "%D/b.txt"} << QSL{"a.txt=a", "b.txt=a"}
                                            << QSL();
        // Entries are compared whole, so "b.txt=b" in absent means that b.txt lost its old
        // content, not that the file is gone.
        QTest::newRow("Copy over a file") << ab << "Copy" << QSL{"%D/a.txt", "%D/b.txt"} << QSL{"a.txt=a", "b.txt=a"}
                                          << QSL{"b.txt=b"};
        QTest::newRow("Move") << ab << "Move" << QSL{"%D/a.txt", "%D/b.txt"} << QSL{"b.txt=a"}
                              << QSL{"a.txt=a", "b.txt=b"};
        QTest::newRow("Delete") << ab << "Delete" << QSL{"%D/a.txt"} << QSL{"b.txt=b"} << QSL{"a.txt=a"};
        QTest::newRow("CopyDirectory")
            << QSL{"src/", "src/f=x", "dst/"} << "CopyDirectory" << QSL{"%D/src/", "%D/dst/"} << QSL{"dst/f=x"}
            << QSL();
        QTest::newRow("SimpleMoveFile") << ab << "SimpleMoveFile" << QSL{"%D/a.txt", "%D/b.txt"} << QSL{"b.txt=a"}
                                        << QSL{"a.txt=a", "b.txt=b"};
        QTest::newRow("CreateLink") << a << "CreateLink" << QSL{"%D/l", "%D/a.txt"} << QSL{"l->%D/a.txt"} << QSL();
        QTest::newRow("AppendFile") << a << "AppendFile" << QSL{"%D/a.txt", "b"} << QSL{"a.txt=ab"} << QSL{"a.txt=a"};
        QTest::newRow("PrependFile") << a << "PrependFile" << QSL{"%D/a.txt", "b"} << QSL{"a.txt=ba"}
                                     << QSL{"a.txt=a"};
        QTest::newRow("Replace") << QSL{"f=old text"} << "Replace" << QSL{"%D/f", "old", "new"} << QSL{"f=new text"}
                                 << QSL{"f=old text"};
        // The name ends at the first equals sign: the file f holds the lines "key=1" and "other",
        // and only the one with "key=" becomes "key=2".
        QTest::newRow("LineReplace") << QSL{"f=key=1\nother\n"} << "LineReplace" << QSL{"%D/f", "key=", "key=2"}
                                     << QSL{"f=key=2\nother\n"} << QSL();
        QTest::newRow("Mkdir") << a << "Mkdir" << QSL{"%D/new/sub"} << QSL{"new/", "new/sub/"} << QSL();
        QTest::newRow("Rmdir") << QSL{"empty/"} << "Rmdir" << QSL{"%D/empty"} << QSL() << QSL{"empty/"};
        QTest::newRow("CreateDesktopEntry over an entry")
            << QSL{"app.desktop=old"} << "CreateDesktopEntry" << QSL{"%D/app.desktop", "Name=New"}
            << QSL{"app.desktop=[Desktop Entry]\nName=New\n"} << QSL{"app.desktop=old"};
        // The archive's a.txt meets a file and its d/ does not, so the undo has to put "old a"
        // back and also take away what was new.
        QTest::newRow("Extract over a file")
            << QSL{"x/", "x/a.txt=old a"} << "Extract" << QSL{"%S/archive.7z", "%D/x"}
            << QSL{"x/a.txt=archived a", "x/d/", "x/d/b.txt=archived b"} << QSL{"x/a.txt=old a"};
    }

    // Each step is a process of its own, as the installer that performs and
    // the maintenance tool that undoes later; every entry stays root's.
    void performAndUndo()
    {
        QFETCH(QSL, setup);
        QFETCH(QString, name);
        QFETCH(QSL, arguments);
        QFETCH(QSL, present);
        QFETCH(QSL, absent);
        const bool undoRestores = name != QLatin1String("Replace") && name != QLatin1String("LineReplace");

        // A fresh folder for each row, removed with this object, so the tree comparisons see this
        // row's entries alone.
        QTemporaryDir parent(m_temp.filePath(QStringLiteral("case-XXXXXX")));
        QVERIFY(OperationHelper::openForTraversal(parent.path()));
        const QString dir = parent.filePath(QStringLiteral("root-owned"));
        QVERIFY(QDir().mkdir(dir));
        QVERIFY(OperationHelper::openForTraversal(dir));
        QVERIFY(lay(dir, expand(setup, dir)));
        const QStringList before = tree(dir);
        QStringList expanded = expand(arguments, dir);
        expanded.replaceInStrings(QStringLiteral("%S"), m_temp.filePath(QStringLiteral("sources")));

        // Performed and undone by one object, as a rollback does; the helper
        // waits in between while the folder is looked at.
        QProcess helper;
        helper.setProcessEnvironment(m_environment);
        helper.start(QString::fromLocal8Bit(OPERATION_HELPER),
            m_as + QSL{QStringLiteral("--server"), m_socket, name, QStringLiteral("backup,perform,pause,undo")}
                + expanded);
        QByteArray output;
        // Output may come in pieces, so it is gathered until the line of the pause step has
        // started. The wait returns false on a timeout or when the helper ends early; the check
        // below then shows what was received.
        while (!output.contains("\npause ") && helper.waitForReadyRead(60000)) {
            output += helper.readAllStandardOutput();
        }
        // The helper has not ended yet, it is waiting in its pause; true is passed so that the
        // steps so far can be judged.
        const OperationHelper::Result performed =
            OperationHelper::parse(true, output, helper.readAllStandardError());
        QVERIFY2(output.contains("\npause "), output.constData());
        // These are backup, perform and pause, so index 1 is the perform.
        QCOMPARE(performed.steps.size(), 3);
        QVERIFY2(performed.steps.at(1).ok, qPrintable(performed.steps.at(1).text));
        const QStringList after = tree(dir);
        QCOMPARE(TestSupport::notRoots(dir, true), QStringList());

        // The paused helper waits for this before it goes on to the undo.
        helper.write("\n");
        helper.closeWriteChannel();
        const bool finished =
            TestSupport::waitForProgram(helper, 60000).succeeded();
        // The first part is kept in output, so the second parse sees all four steps and the undo
        // is at index 3. The error output was read once already, so undone holds only what came
        // after the pause.
        output += helper.readAllStandardOutput();
        const OperationHelper::Result undone = OperationHelper::parse(finished, output, helper.readAllStandardError());
        QVERIFY2(undone.finished,
            qPrintable(QStringLiteral("exit status %1 code %2: ").arg(helper.exitStatus()).arg(helper.exitCode())
                + QString::fromUtf8(output + undone.errorOutput)));
        QCOMPARE(undone.steps.size(), 4);

        // The list after was taken during the pause; the folder itself has been undone by now.
        for (const QString &entry : qAsConst(present)) {
            QVERIFY2(after.contains(entry), qPrintable(entry + QLatin1String(" missing from ") + after.join(QLatin1Char(' '))));
        }
        for (const QString &entry : qAsConst(absent)) {
            QVERIFY2(!after.contains(entry), qPrintable(entry + QLatin1String(" left in ") + after.join(QLatin1Char(' '))));
        }
        QVERIFY2(undone.steps.at(3).ok, qPrintable(undone.steps.at(3).text));
        // Replace and LineReplace take nothing back.
        QCOMPARE(tree(dir), undoRestores ? before : after);
        // Asked again because the undo makes entries too, such as the b.txt it puts back after a
        // Copy.
        QCOMPARE(TestSupport::notRoots(dir, true), QStringList());
    }

private:
    // Declared before m_server and therefore destroyed after it, so the folder with the socket
    // outlives the server process.
    QTemporaryDir m_temp;
    QStringList m_as;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
    QString m_socket;
    QProcess m_server;
    const QString m_key = QStringLiteral("{served-operations-key}");
    QProcessEnvironment m_environment;
};

QTEST_GUILESS_MAIN(tst_ServedOperations)

#include "tst_servedoperations.moc"
