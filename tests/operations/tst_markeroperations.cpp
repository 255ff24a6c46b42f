/*
 * Takes three operations, MinimumProgress, SelfRestart and License, through backup, perform and
 * undo inside the test process and checks signals, error codes, exact messages and what stands on
 * disk. The operations come from the factory by way of create(), which ties them to a core when
 * one is given. The undo is reached by two roads: on the object that performed, or on a new one
 * filled from the XML the first one gave, as a later start of the program would do it. The licence
 * tests work in temporary folders of their own, but the restart flag and the message handler
 * belong to the whole process, so a test that changes them has to set them back. A warning a test
 * expects is announced before the call that logs it.
 */
#include "core/packagemanagercore.h"
#include "foundation/selfrestarter.h"
#include "operations/minimumprogressoperation.h"
#include "operations/updateoperationfactory.h"

#include "initoperations.h"

#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

#include <functional>
#include <memory>

#include <cstdio>

using Vantle::PackageManagerCore;
using Operation = XoUpdater::UpdateOperation;

namespace {

// The operation gets the core as a plain pointer inside a QVariant, so the core has to outlive its
// use: the tests declare the core first, and locals go in reverse order. With a null core the
// "installer" value is left unset, which is the state the stored-form and refusal tests want.
std::unique_ptr<Operation> create(const QString &name, PackageManagerCore *core)
{
    // The raw pointer from the factory is owned here from the start, so callers never delete an
    // operation themselves. A null result is passed on, not hidden.
    std::unique_ptr<Operation> operation(XoUpdater::UpdateOperationFactory::instance().createInstance(name));
    if (operation && core) {
        operation->setValue(QStringLiteral("installer"), QVariant::fromValue(core));
    }
    return operation;
}

// A file that cannot be opened reads as "<missing>", so a failed comparison tells an absent file
// from an empty one, which gives an empty array.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// A restarter whose program would do nothing, and that never restarts:
// the flag is cleared before it goes.
class ScopedRestarter
{
public:
    // The count of 1 matches the one program name in m_argv; the null pointer after it ends the
    // list and is not counted.
    ScopedRestarter()
        : m_restarter(1, m_argv)
    {
    }
    // A destructor's body runs before the members are destroyed, so the flag is already off when
    // m_restarter goes. It also keeps a flag that a test switched on from reaching the next test.
    ~ScopedRestarter() { XoSelfRestarter::setRestartOnQuit(false); }

private:
    // The path's nine characters and the closing zero fill the ten bytes exactly, so a longer path
    // needs a larger array. It is an array and not a literal because argv points to writable
    // characters.
    char m_program[10] = "/bin/true";
    char *m_argv[2] = {m_program, nullptr};
    // Members are built in the order they are declared, so this one has to stay below m_program
    // and m_argv: its constructor is handed m_argv, which must be filled by then.
    XoSelfRestarter m_restarter;
};

} // namespace

// Qt Test runs the private slots as tests and uses a slot ending in _data to fill the rows for the
// slot of the same name. The helpers stand under a plain private section so that they are not run
// as tests.
class tst_MarkerOperations : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this once before the first test function, so it comes before any lookup
    // create() makes in the factory.
    void initTestCase() { InitOperations::initKeepingTestHandler(); }

    void minimumProgressReportsDone()
    {
        auto operation = create(QStringLiteral("MinimumProgress"), nullptr);
        QVERIFY(operation);
        auto *object = dynamic_cast<Vantle::MinimumProgressOperation *>(operation.get());
        QVERIFY(object);
        // qt_metacast() returns a void pointer, which nothing can adjust afterwards. It therefore
        // has to be the address of the Operation part already, and that can differ from the
        // object's own address when a class has several bases.
        QCOMPARE(object->qt_metacast("Operation"), static_cast<void *>(operation.get()));
        QSignalSpy spy(object, &Vantle::MinimumProgressOperation::progressChanged);
        operation->backup();
        QVERIFY(operation->performOperation());
        QVERIFY(operation->undoOperation());
        // The spy listens from before backup(), so a total of two also means that the three calls
        // together gave no further signal.
        QCOMPARE(spy.count(), 2);
        QCOMPARE(spy.at(0).at(0).toDouble(), 1.0);
        QCOMPARE(spy.at(1).at(0).toDouble(), 1.0);
    }

    // The mode column holds a marker as an int, and 0 stands for an operation that gets no core at
    // all.
    void selfRestartRefuses_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("text");
        QTest::newRow("installer") << int(PackageManagerCore::InstallerMarker) << QStringList() << int(Operation::OperationError)
                                   << "Self Restart: Only valid within updater or packagemanager mode.";
        QTest::newRow("uninstaller") << int(PackageManagerCore::UninstallerMarker) << QStringList()
                                     << int(Operation::OperationError)
                                     << "Self Restart: Only valid within updater or packagemanager mode.";
        // This row takes updater mode, which the operation accepts, so that the surplus argument
        // is what gets it refused, with an error code of its own.
        QTest::newRow("argument") << int(PackageManagerCore::UpdaterMarker) << QStringList({"x"})
                                  << int(Operation::InvalidArgumentsError) << "Self Restart: Invalid arguments";
        QTest::newRow("no core") << 0 << QStringList() << int(Operation::OperationError)
                                 << "Installer object needed in 'SelfRestart' operation is empty.";
    }

    void selfRestartRefuses()
    {
        QFETCH(int, mode);
        QFETCH(QStringList, arguments);
        // A restarter exists in every row, so a refusal cannot come from its absence, which
        // selfRestartWithoutRestarterFails() covers.
        ScopedRestarter restarter;
        PackageManagerCore core;
        // The installer row and the row without a core match neither branch and leave the core as
        // it was constructed.
        if (mode == PackageManagerCore::UninstallerMarker) {
            core.setUninstaller();
        } else if (mode == PackageManagerCore::UpdaterMarker) {
            core.setUpdater();
        }
        auto operation = create(QStringLiteral("SelfRestart"), mode ? &core : nullptr);
        operation->setArguments(arguments);
        operation->backup();
        QVERIFY(!operation->performOperation());
        QTEST(operation->error(), "error");
        QTEST(operation->errorString(), "text");
        // A refused perform must not leave a restart behind: the flag was off before and has to be
        // off still.
        QVERIFY(!XoSelfRestarter::restartOnQuit());
    }

    // The row "was on" tells restoring from clearing: perform leaves the flag on as it was, and an
    // undo that simply switched it off would fail there.
    void selfRestartUndoRestoresFlag_data()
    {
        QTest::addColumn<bool>("before");
        QTest::newRow("was off") << false;
        QTest::newRow("was on") << true;
    }

    void selfRestartUndoRestoresFlag()
    {
        QFETCH(bool, before);
        ScopedRestarter restarter;
        PackageManagerCore core;
        core.setPackageManager();
        // The flag gets its earlier value before backup() and performOperation(), so whichever of
        // them notes it finds the value the undo has to bring back.
        XoSelfRestarter::setRestartOnQuit(before);
        auto operation = create(QStringLiteral("SelfRestart"), &core);
        operation->backup();
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
        QVERIFY(XoSelfRestarter::restartOnQuit());
        QVERIFY(operation->undoOperation());
        QCOMPARE(XoSelfRestarter::restartOnQuit(), before);
    }

    // Updater mode and an empty argument list leave the missing restarter as the reason to fail.
    // This holds because the other tests keep their ScopedRestarter as a local, which is gone when
    // they end.
    void selfRestartWithoutRestarterFails()
    {
        PackageManagerCore core;
        core.setUpdater();
        auto operation = create(QStringLiteral("SelfRestart"), &core);
        QVERIFY(!operation->performOperation());
        QCOMPARE(operation->error(), int(Operation::OperationError));
        QVERIFY(!operation->errorString().isEmpty());
    }

    void licensesSharedAndUndoneFromStoredForm()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        PackageManagerCore core;
        core.setValue(QStringLiteral("TargetDir"), dir.path());
        const QString folder = dir.filePath(QStringLiteral("Licenses"));

        auto first = create(QStringLiteral("License"), &core);
        first->setValue(QStringLiteral("licenses"),
                        QVariantMap{{"a.txt", QStringLiteral("Lizenz \u00e4")}, {"shared.txt", "one"}});
        auto second = create(QStringLiteral("License"), &core);
        second->setValue(QStringLiteral("licenses"), QVariantMap{{"b.txt", "bee"}});
        // This has to come before the first perform, which then meets a file at the name it wants
        // and moves it to shared.txt.user-changed.
        QVERIFY(writeExisting(folder + QLatin1String("/shared.txt")));
        QVERIFY2(first->performOperation(), qPrintable(first->errorString()));
        QVERIFY2(second->performOperation(), qPrintable(second->errorString()));
        // The perform records the folder as its argument. The undo further down runs without a
        // core, and so without TargetDir, and depends on what the stored form carries.
        QCOMPARE(first->arguments(), QStringList(folder));
        QCOMPARE(readAll(folder + QLatin1String("/a.txt")), QByteArray("Lizenz \xc3\xa4"));
        QCOMPARE(readAll(folder + QLatin1String("/shared.txt")), QByteArray("one"));
        QCOMPARE(readAll(folder + QLatin1String("/b.txt")), QByteArray("bee"));
        // The run succeeded: the file the first one replaced (another
        // installation's, or the user's) stays under its kept name, which
        // the output gave; it is nobody's rollback data.
        first->dropRollbackData();
        second->dropRollbackData();
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden),
                 QStringList({QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("shared.txt"),
                              QStringLiteral("shared.txt.user-changed")}));
        QCOMPARE(readAll(folder + QLatin1String("/shared.txt.user-changed")), QByteArray("an older, longer text"));

        // The maintenance tool recreates it from the stored XML, without core.
        auto restored = create(QStringLiteral("License"), nullptr);
        QVERIFY(restored->fromXml(first->toXml().toString()));
        QVERIFY(restored->undoOperation());
        QVERIFY(!QFile::exists(folder + QLatin1String("/a.txt")));
        // The first operation's undo takes its own two files and leaves b.txt, which the second
        // one wrote to the same folder.
        QVERIFY(QFile::exists(folder + QLatin1String("/b.txt")));
        QVERIFY(second->undoOperation());
        // Folders are listed here too. The kept file is in neither operation's care any more, so
        // it stays, and with it the folder that would otherwise go with the last licence.
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList(QStringLiteral("shared.txt.user-changed")));
    }

    // A licence file of the same name is there already (another
    // installation's): the perform keeps it aside, and the undo of the run
    // that failed puts it back as it was, mode included, by a rename, and
    // says so: the perform's warning named the kept name, which is gone.
    void licenseUndoPutsBackTheFileItReplaced()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        PackageManagerCore core;
        core.setValue(QStringLiteral("TargetDir"), dir.path());
        const QString folder = dir.filePath(QStringLiteral("Licenses"));
        const QString shared = folder + QLatin1String("/shared.txt");
        QVERIFY(writeExisting(shared));
        QVERIFY(QFile::setPermissions(shared, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
        const QFileInfo before(shared);

        auto operation = create(QStringLiteral("License"), &core);
        operation->setValue(QStringLiteral("licenses"), QVariantMap{{"shared.txt", "one"}, {"own.txt", "own"}});
        const QString kept = shared + QLatin1String(".user-changed");
        // ignoreMessage() does more than silence the text: Qt Test fails the function if the
        // message never comes. It has to be set before the call that logs it, and a plain string
        // must match the whole message.
        QTest::ignoreMessage(QtWarningMsg,
                             qPrintable(QStringLiteral("The file that was at %1 is kept as %2: the licence file takes "
                                                       "its name.")
                                            .arg(shared, kept)));
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
        QCOMPARE(readAll(shared), QByteArray("one"));
        QTest::ignoreMessage(QtWarningMsg,
                             qPrintable(QStringLiteral("The file kept as %1 is back at %2: the run that kept it there "
                                                       "was undone.")
                                            .arg(kept, shared)));
        QVERIFY2(operation->undoOperation(), qPrintable(operation->errorString()));
        QCOMPARE(readAll(shared), QByteArray("an older, longer text"));
        QCOMPARE(QFileInfo(shared).permissions(), before.permissions());
        QCOMPARE(QFileInfo(shared).lastModified(), before.lastModified());
        // One name is left: own.txt was the run's and is removed, and the kept name is gone since
        // its file went back.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList(QStringLiteral("shared.txt")));
    }

    // A folder the user put in place of the licence file keeps the undo
    // from putting the replaced one back: the file kept aside is then the
    // only copy of it, and neither the run's success nor the end of the
    // operation deletes it; a warning says where it is, for a later start
    // to put it back.
    void licenseUndoInTheWayKeepsAndNamesTheReplacedFile()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        PackageManagerCore core;
        core.setValue(QStringLiteral("TargetDir"), dir.path());
        const QString shared = dir.filePath(QStringLiteral("Licenses/shared.txt"));
        QVERIFY(writeExisting(shared));

        auto operation = create(QStringLiteral("License"), &core);
        operation->setValue(QStringLiteral("licenses"), QVariantMap{{"shared.txt", "one"}});
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
        const QString kept = shared + QLatin1String(".user-changed");
        QCOMPARE(readAll(kept), QByteArray("an older, longer text"));

        QVERIFY(QFile::remove(shared));
        // The inner folder makes the one at the licence's name non-empty, so a plain folder
        // removal could not clear the way for the kept file either.
        QVERIFY(QDir().mkpath(shared + QLatin1String("/inner")));
        // The path is escaped because its dots would otherwise match any character in the pattern.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^Not removing %1: another entry stands at its name\\.$")
                                                    .arg(QRegularExpression::escape(shared))));
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^Keeping %1 under this name: it could not go back to "
                                                               "%2\\.$")
                                                    .arg(QRegularExpression::escape(kept),
                                                         QRegularExpression::escape(shared))));
        // The undo counts as successful although the replaced file could not go back; the warnings
        // alone report it.
        QVERIFY2(operation->undoOperation(), qPrintable(operation->errorString()));
        // Dropping the rollback data and then destroying the operation are the two moments at
        // which it could still clean up, so both come before the check that the kept file is
        // whole.
        operation->dropRollbackData();
        operation.reset();
        QCOMPARE(readAll(kept), QByteArray("an older, longer text"));
        QVERIFY(QFileInfo(shared + QLatin1String("/inner")).isDir());
    }

    void licenseOfACopiedInstallationIsTheRuns_data()
    {
        QTest::addColumn<bool>("changed");
        QTest::newRow("as the copy left it") << false;
        QTest::newRow("changed in the copy") << true;
    }

    // The installation copied as a backup is (cp -a) and its stored step
    // undone there: the copy's licence file has another inode but the size
    // and time the run left, and is the run's; one changed since stays.
    void licenseOfACopiedInstallationIsTheRuns()
    {
        QFETCH(bool, changed);
        QTemporaryDir made;
        QTemporaryDir copied;
        QVERIFY(made.isValid() && copied.isValid());
        // The text is declared outside the block so that it outlives the operation and its core:
        // the undo below has nothing but the stored form to go by.
        QString xml;
        {
            PackageManagerCore core;
            core.setValue(QStringLiteral("TargetDir"), made.path());
            auto operation = create(QStringLiteral("License"), &core);
            operation->setValue(QStringLiteral("licenses"), QVariantMap{{"own.txt", "own"}});
            QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
            operation->dropRollbackData();
            xml = operation->toXml().toString();
        }
        // The "/." at the end copies what is in the folder, hidden entries included, into the
        // existing one instead of nesting a folder there. The option -a keeps the modification
        // times, by which the licence file is recognised.
        QCOMPARE(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), made.path() + QStringLiteral("/."),
                                                          copied.path()}),
                 0);
        const QString own = copied.filePath(QStringLiteral("Licenses/own.txt"));
        if (changed) {
            QFile file(own);
            // Appending changes the size, so the file counts as changed even where the clock is
            // too coarse to give it a new time.
            QVERIFY(file.open(QIODevice::Append) && file.write(" and the user's line") > 0);
            file.close();
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Not removing %1: ")
                                                                      .arg(QRegularExpression::escape(own))));
        }
        auto restored = create(QStringLiteral("License"), nullptr);
        // The stored form names paths of the first installation. They are rewritten to the copy's,
        // or the undo would work on the original.
        QVERIFY(restored->fromXml(xml.replace(made.path(), copied.path())));
        QVERIFY2(restored->undoOperation(), qPrintable(restored->errorString()));
        QCOMPARE(QFileInfo::exists(own), changed);
        // A file the undo leaves is also listed under "leftToUser", and the undo still succeeds;
        // with nothing left the list is empty.
        QCOMPARE(restored->value(QStringLiteral("leftToUser")).toStringList(),
                 changed ? QStringList(own) : QStringList());
    }

    void licenseUndoLeavesWhatTheUserChanged_data()
    {
        QTest::addColumn<int>("change");
        QTest::addColumn<int>("road");
        // Both name lists are indexed by the enum values and must keep their order: change 1 with
        // road 2 gives the row "changed since, update fails". Three changes times four roads make
        // twelve rows.
        const char *changes[] = {"untouched", "changed since", "replaced since"};
        const char *roads[] = {"rollback", "stored undo", "update fails", "update succeeds"};
        for (int change = Untouched; change <= Replaced; ++change) {
            for (int road = Rollback; road <= UpdateSucceeds; ++road) {
                QTest::addRow("%s, %s", changes[change], roads[road]) << change << road;
            }
        }
    }

    // The undo removes only the very licence file the step wrote: one the
    // user wrote to since, or put a file of their own in place of, stays
    // byte for byte, named, however the undo comes (a rollback, an
    // uninstallation, an update that keeps it until its end), and performing
    // the step again after an update failed leaves it too.
    void licenseUndoLeavesWhatTheUserChanged()
    {
        QFETCH(int, change);
        QFETCH(int, road);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        PackageManagerCore core;
        core.setValue(QStringLiteral("TargetDir"), dir.path());
        const QString folder = dir.filePath(QStringLiteral("Licenses"));
        const QString own = folder + QLatin1String("/own.txt");
        auto operation = create(QStringLiteral("License"), &core);
        operation->setValue(QStringLiteral("licenses"), QVariantMap{{"own.txt", "own"}});
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
        // Taken right after the perform and before the user's change, so it describes the file as
        // the run wrote it.
        const QString xml = operation->toXml().toString(1);

        // Stays null in the untouched rows, and stands() and the check after a failed update read
        // that as "no file of the user's".
        QByteArray theirs;
        QString warning;
        if (change == Changed) {
            QFile file(own);
            QVERIFY(file.open(QIODevice::Append) && file.write("\nthe user's line") > 0);
            file.close();
            theirs = "own\nthe user's line";
            warning = QStringLiteral("Not removing %1: it was changed after the run wrote it.").arg(own);
        } else if (change == Replaced) {
            // Written beside and renamed over it, as an editor saves.
            QFile file(own + QLatin1String(".new"));
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write("the user's own") > 0);
            file.close();
            // The system's rename replaces an existing file in one step, while QFile::rename()
            // refuses to when the target exists. The name then leads to a different inode, which
            // the running operation notices.
            QCOMPARE(::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(own).constData()), 0);
            theirs = "the user's own";
            warning = QStringLiteral("Not removing %1: another entry stands at its name.").arg(own);
        }
        // The text is captured by reference, so the wording set later for the stored form is the
        // one used. An empty warning sets no expectation, as Qt Test would fail an untouched row
        // for a message that never comes.
        const auto expectWarning = [&warning] {
            if (!warning.isEmpty()) {
                QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
            }
        };
        // Untouched, no file may be left, which also holds if the folder itself is gone. Otherwise
        // own.txt has to be the only file and hold the user's bytes, so a stray kept or temporary
        // file fails the check too.
        const auto stands = [&] {
            const QStringList files = QDir(folder).entryList(QDir::Files | QDir::Hidden);
            return theirs.isNull() ? files.isEmpty() : files == QStringList(QStringLiteral("own.txt")) &&
                                                           readAll(own) == theirs;
        };

        if (road == Rollback) {
            expectWarning();
            QVERIFY2(operation->undoOperation(), qPrintable(operation->errorString()));
            operation.reset();
            QVERIFY(stands());
            return;
        }
        // The operation that performed ends before its successor is read back, so nothing it
        // remembers beyond the XML can help the undo.
        operation.reset();
        if (change == Replaced) {
            // Read back from the data file, the step knows its file by the
            // type, size and time it left, which a copy of the installation
            // keeps and its inode does not: a file saved over it is one
            // changed since.
            warning = QStringLiteral("Not removing %1: it was changed after the run wrote it.").arg(own);
        }
        auto restored = create(QStringLiteral("License"), road == StoredUndo ? nullptr : &core);
        QVERIFY(restored->fromXml(xml));
        if (road != StoredUndo) {
            // Given again after fromXml(), so the core is set whatever the reading did to the
            // values create() had put in.
            restored->setValue(QStringLiteral("installer"), QVariant::fromValue(&core));
            // Asked for before the undo, since an update has to be able to take the undo back: one
            // road performs the step again, the other drops the rollback data.
            QVERIFY(restored->prepareReversibleUndo());
        }
        expectWarning();
        QVERIFY2(restored->undoOperation(), qPrintable(restored->errorString()));
        if (road == UpdateFails) {
            // The failed update puts the old step back. In the untouched rows the licence returns;
            // in the others the user's file stands at its name and the perform has to succeed
            // without touching it.
            QVERIFY2(restored->performOperation(), qPrintable(restored->errorString()));
            QCOMPARE(readAll(own), theirs.isNull() ? QByteArray("own") : theirs);
            restored.reset();
            // A later uninstallation.
            auto later = create(QStringLiteral("License"), nullptr);
            // The XML of the very first perform serves again. In the untouched rows the licence
            // has to go this time, so the file that was put back must still match what that XML
            // recorded.
            QVERIFY(later->fromXml(xml));
            expectWarning();
            QVERIFY2(later->undoOperation(), qPrintable(later->errorString()));
        } else if (road == UpdateSucceeds) {
            restored->dropRollbackData();
        }
        restored.reset();
        QVERIFY(stands());
    }

    void licensesOfComponentsKeepNamesOfTheirOwn_data()
    {
        QTest::addColumn<bool>("stored");
        QTest::newRow("rollback") << false;
        QTest::newRow("uninstallation from the stored form") << true;
    }

    // Two components whose licence files share a name each keep their own
    // text, under a name of its own; removing one leaves the other's as it
    // is and says nothing; the last one takes the folder with it.
    void licensesOfComponentsKeepNamesOfTheirOwn()
    {
        QFETCH(bool, stored);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        PackageManagerCore core;
        core.setValue(QStringLiteral("TargetDir"), dir.path());
        const QString folder = dir.filePath(QStringLiteral("Licenses"));

        auto first = create(QStringLiteral("License"), &core);
        // The component's name becomes a folder of its own under Licenses, so the two files called
        // license.txt do not meet.
        first->setValue(QStringLiteral("component"), QStringLiteral("host.app"));
        first->setValue(QStringLiteral("licenses"), QVariantMap{{"license.txt", "host terms"}});
        auto second = create(QStringLiteral("License"), &core);
        second->setValue(QStringLiteral("component"), QStringLiteral("host.plugin"));
        second->setValue(QStringLiteral("licenses"), QVariantMap{{"license.txt", "plugin terms"}});
        QVERIFY2(first->performOperation(), qPrintable(first->errorString()));
        QVERIFY2(second->performOperation(), qPrintable(second->errorString()));
        first->dropRollbackData();
        second->dropRollbackData();
        QCOMPARE(readAll(folder + QLatin1String("/host.app/license.txt")), QByteArray("host terms"));
        QCOMPARE(readAll(folder + QLatin1String("/host.plugin/license.txt")), QByteArray("plugin terms"));

        // As the maintenance tool stores it and reads it back (the core goes
        // unstored, which its reading says).
        std::unique_ptr<Operation> restored;
        // The reading is done before the capture starts, because the warning it gives about the
        // core is not what this test asks about.
        if (stored) {
            restored = create(QStringLiteral("License"), nullptr);
            QVERIFY(restored->fromXml(first->toXml().toString()));
        }
        // A failing QVERIFY2 inside the lambda returns from the lambda only. The test is marked as
        // failed, but the lines after the capture still run.
        const QStringList warnings = capturingWarnings([&] {
            if (stored) {
                QVERIFY2(restored->undoOperation(), qPrintable(restored->errorString()));
            } else {
                QVERIFY2(first->undoOperation(), qPrintable(first->errorString()));
            }
            // The first operation is destroyed inside the capture, so a warning from its end
            // counts as well, also in the stored row, where another object did the undo.
            first.reset();
        });
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
        QVERIFY(!QFileInfo::exists(folder + QLatin1String("/host.app")));
        QCOMPARE(readAll(folder + QLatin1String("/host.plugin/license.txt")), QByteArray("plugin terms"));
        QVERIFY2(second->undoOperation(), qPrintable(second->errorString()));
        QVERIFY(!QFileInfo::exists(folder));
    }

    void licenseRefusals()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        PackageManagerCore core;
        core.setValue(QStringLiteral("TargetDir"), dir.filePath(QStringLiteral("target")));

        auto empty = create(QStringLiteral("License"), &core);
        QVERIFY(!empty->performOperation());
        QCOMPARE(empty->errorString(), QStringLiteral("No license files found to copy."));
        // Without a list of licences the undo is refused too, with a message of its own. An
        // operation that has a list but never performed is treated differently below.
        QVERIFY(!empty->undoOperation());
        QCOMPARE(empty->errorString(), QStringLiteral("No license files found to delete."));

        auto coreless = create(QStringLiteral("License"), nullptr);
        coreless->setValue(QStringLiteral("licenses"), QVariantMap{{"a.txt", "a"}});
        QVERIFY(!coreless->performOperation());
        QCOMPARE(coreless->errorString(), QStringLiteral("Needed installer object in License operation is empty."));
        QVERIFY(coreless->arguments().isEmpty());
        // The failed perform recorded no folder, so there is nothing to take away and the undo
        // succeeds.
        QVERIFY(coreless->undoOperation());

        // A licence name has to be a plain file name: climbing up, an absolute path and a
        // subfolder are refused, and so is a backslash, though Linux allows it in a file name.
        for (const QString &name : {QStringLiteral("../escape.txt"), QStringLiteral("/tmp/abs.txt"),
                                    QStringLiteral("sub/x.txt"), QStringLiteral("a\\b.txt")}) {
            auto evil = create(QStringLiteral("License"), &core);
            evil->setValue(QStringLiteral("licenses"), QVariantMap{{name, "x"}});
            QVERIFY2(!evil->performOperation(), qPrintable(name));
            QCOMPARE(evil->error(), int(Operation::OperationError));
        }
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("escape.txt"))));

        // A link in place of the folder never leads the files outside.
        const QString outside = dir.filePath(QStringLiteral("outside"));
        QVERIFY(QDir().mkpath(outside));
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("target"))));
        // QFile::link() fails if the name is taken, so this line also shows that the refused
        // performs above left no Licenses folder behind.
        QVERIFY(QFile::link(outside, dir.filePath(QStringLiteral("target/Licenses"))));
        auto linked = create(QStringLiteral("License"), &core);
        linked->setValue(QStringLiteral("licenses"), QVariantMap{{"a.txt", "a"}});
        QVERIFY(!linked->performOperation());
        QVERIFY(!QFileInfo::exists(outside + QLatin1String("/a.txt")));

        // A file in place of the folder: the failure gives the system's reason.
        QVERIFY(QFile::remove(dir.filePath(QStringLiteral("target/Licenses"))));
        QVERIFY(writeExisting(dir.filePath(QStringLiteral("target/Licenses"))));
        auto blocked = create(QStringLiteral("License"), &core);
        blocked->setValue(QStringLiteral("licenses"), QVariantMap{{"a.txt", "a"}});
        QVERIFY(!blocked->performOperation());
        QCOMPARE(blocked->errorString(), QStringLiteral("Could not create folder %1: File exists")
                                             .arg(dir.filePath(QStringLiteral("target/Licenses"))));
    }

private:
    // The order matters: the rows loop from the first value to the last and use the values as
    // indexes into their names.
    enum Change { Untouched, Changed, Replaced };

    // The warnings logged while work runs.
    static QStringList capturingWarnings(const std::function<void()> &work)
    {
        // A message handler is a plain function pointer, so the lambda below may capture nothing
        // and reaches the list through this static. Calls must not nest, since the inner one would
        // clear the pointer for the outer.
        static QStringList *seen = nullptr;
        QStringList warnings;
        seen = &warnings;
        const QtMessageHandler previous =
            qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &message) {
                // Debug and info messages are let go; warnings and whatever is graver are
                // collected.
                if (type != QtDebugMsg && type != QtInfoMsg) {
                    seen->append(message);
                }
            });
        work();
        // The handler that was there before goes back before the list leaves scope, or later
        // messages would be written to a list that no longer exists.
        qInstallMessageHandler(previous);
        seen = nullptr;
        return warnings;
    }
    // Rollback undoes on the object that performed; StoredUndo on one read back without a core.
    // The two update roads prepare a reversible undo first, then either perform again or drop the
    // rollback data. The row names follow this order.
    enum Road { Rollback, StoredUndo, UpdateFails, UpdateSucceeds };

    // Creates the missing folders and leaves 21 bytes in the file. That is longer than the licence
    // "one" which takes its name, so a rest of the old text would show if the new one were written
    // over it.
    static bool writeExisting(const QString &path)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        // The file is closed as the local goes, so its content is on disk for the caller's next
        // step.
        return file.open(QIODevice::WriteOnly) && file.write("an older, longer text") > 0;
    }
};

QTEST_MAIN(tst_MarkerOperations)

#include "tst_markeroperations.moc"
