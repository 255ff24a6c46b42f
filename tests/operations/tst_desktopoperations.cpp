/*
 * Exercises three updater operations on a real file system: CreateShortcut, CreateDesktopEntry and
 * InstallIcons. A typical test lays out a small tree in a temporary folder, builds an operation by
 * name, runs backup, perform and undo, and compares the tree after each stage with the expected
 * list. Many undos run on a second object filled from the first one's XML, which stands for a
 * later process that has only the stored form. Cases that depend on missing write rights run
 * through a helper process as an unprivileged user, and are skipped when no such user can be made.
 * Environment variables and the kept-aside journal are shared by the whole process, so scoped
 * objects put them back even when a check returns early.
 */
#include "initoperations.h"
#include "core/packagemanagercore.h"
#include "operations/operationpaths.h"
#include "operationcase.h"
#include "operationhelper.h"
#include "operations/installiconsoperation.h"
#include "operations/keptasidejournal.h"
#include "warningcatcher.h"

#include <QSignalSpy>
#include <QtTest>

#include <unistd.h>

using OperationCase::lay;
using OperationCase::readFile;
using OperationCase::tree;

namespace {

// Sets an environment variable (or unsets it, for a null value) for one
// test and puts the earlier state back.
class ScopedVariable
{
    // A copy would restore the variable a second time, possibly after someone else had set it
    // again.
    Q_DISABLE_COPY(ScopedVariable)

public:
    // Only the pointer to the name is kept, so the name must outlive the object; the string
    // literals used here do. Whether the variable was set is recorded apart from its old value,
    // because an empty variable and an unset one both read back as empty bytes.
    ScopedVariable(const char *name, const QString &value)
        : m_name(name)
        , m_wasSet(qEnvironmentVariableIsSet(name))
        , m_old(qgetenv(name))
    {
        // Null and empty differ here: QString() unsets the variable, while an empty but non-null
        // string sets it to an empty value.
        if (value.isNull()) {
            qunsetenv(name);
        } else {
            qputenv(name, QFile::encodeName(value));
        }
    }
    // Objects for the same variable may nest: they are destroyed in reverse order, so the inner
    // one first puts back the outer one's value and the outer one then restores the original
    // state.
    ~ScopedVariable()
    {
        if (m_wasSet) {
            qputenv(m_name, m_old);
        } else {
            qunsetenv(m_name);
        }
    }

private:
    const char *m_name;
    bool m_wasSet;
    QByteArray m_old;
};

// A copy of a replaced entry or icon is named "<file>.before-edit"; sorted
// for comparison.
QStringList withTemporaryNames(QStringList entries)
{
    // The list is taken by value, so sorting leaves the caller's list alone. Plain string order
    // puts "app.desktop.before-edit=old" before "app.desktop=new", because '.' sorts before '='.
    entries.sort();
    return entries;
}

// Builds an operation by its name and gives it the arguments. A null result is passed on as it is,
// without touching the arguments. Tests that want an operation filled from XML alone call
// OperationCase::create directly instead.
std::unique_ptr<XoUpdater::UpdateOperation> create(const QString &name, const QStringList &arguments)
{
    std::unique_ptr<XoUpdater::UpdateOperation> operation(OperationCase::create(name));
    if (operation) {
        operation->setArguments(arguments);
    }
    return operation;
}

QStringList expanded(const QStringList &texts, const QString &dir)
{
    return OperationCase::expand(texts, dir);
}

// In a temporary folder of their own: a folder made in the installation
// (target/i), an icon tree copied into it and installed from there into
// icons, each performed as a run does.
struct IconSteps
{
    // The folder is declared first because the next member's initializer asks it for a path.
    // Members are destroyed in reverse, so the three operations are gone before the temporary
    // folder is deleted under them.
    QTemporaryDir temp;
    const QString source = temp.filePath(QStringLiteral("target/i"));
    std::unique_ptr<XoUpdater::UpdateOperation> mkdir;
    std::unique_ptr<XoUpdater::UpdateOperation> copy;
    std::unique_ptr<XoUpdater::UpdateOperation> icons;
};

// Returns void because QVERIFY leaves the enclosing function with a bare return, which would not
// compile in a function that returns a value. A failed check therefore ends only this helper, and
// the caller has to ask whether the test has failed.
void performIconSteps(IconSteps *steps)
{
    const QString dir = steps->temp.path();
    QVERIFY(lay(dir, {QStringLiteral("tree/apps/a.png=icon"), QStringLiteral("target/"), QStringLiteral("icons/")}));
    steps->mkdir = create(QStringLiteral("Mkdir"), {steps->source});
    steps->copy = create(QStringLiteral("CopyDirectory"), {dir + QStringLiteral("/tree/"), steps->source + "/"});
    // The folder the icons are taken from is the one the first two steps made and filled, so this
    // step moves away files that belong to an earlier step. The tests using this fixture check
    // what the undo makes of that.
    steps->icons = create(QStringLiteral("InstallIcons"), {steps->source});
    steps->icons->setValue(QStringLiteral("targetdirectory"), dir + QStringLiteral("/icons"));
    // Order matters: the folder must exist before the tree is copied into it, and the tree must be
    // there before its icons are moved. backup() is called right before each perform rather than
    // for all three up front, so each step looks at the disk as the step before it left it.
    for (auto *step : {steps->mkdir.get(), steps->copy.get(), steps->icons.get()}) {
        step->backup();
        QVERIFY2(step->performOperation(), qPrintable(step->errorString()));
    }
}

// The icon steps performed; null, with the test failed and the reason
// printed, when one of them could not be.
std::unique_ptr<IconSteps> performedIconSteps()
{
    auto steps = std::make_unique<IconSteps>();
    performIconSteps(steps.get());
    // A failed QVERIFY inside the helper does not stop this function, so the failure is read from
    // QtTest. Callers get null and must return at once, because the test is already marked as
    // failed.
    if (QTest::currentTestFailed()) {
        return nullptr;
    }
    return steps;
}

} // namespace

// Trees are written as lists of entries: "a/" is a folder, "a/x=text" a file with its content,
// "a/x->target" a link, and %D stands for the test's temporary folder. In these tests, error 1
// comes with refused arguments and error 128 with work that failed on the disk. A slot named
// X_data fills the table for the slot X, which QtTest then runs once per row.
class tst_DesktopOperations : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { InitOperations::initKeepingTestHandler(); }

    // ---- CreateShortcut ----

    void createShortcut_data()
    {
        // The columns are declared in OperationCase, which also runs the rows, so every row below
        // has to stream its values in that order and with exactly those types. A row that leaves
        // one out or changes a type fails at run time, not when compiling.
        OperationCase::addColumns();
        const QString usage = QStringLiteral(" (optional: 'workingDirectory=...', 'iconPath=...', 'iconId=...')");

        // Options are recognised by their key wherever they stand, before or after the positional
        // arguments. The expected tree holds the folders a/ and a/b/ made for the link, but no
        // entry for the link itself. The undo removes both folders and leaves t, which was there
        // before.
        QTest::newRow("options first")
            << QStringList{"t=x"}
            << QStringList{"iconPath=%D/i.png", "workingDirectory=%D", "%D/t", "%D/a/b/link", "iconId=2"}
            << QVariantMap() << true << 0 << QString() << QStringList{"t=x", "a/", "a/b/"} << QStringList()
            << QString() << QStringList{"t=x"} << QStringList{"t=x"};
        // Here "--flag" is the third positional argument, the most that is accepted; the three
        // options after it do not count towards the limit.
        QTest::newRow("options last")
            << QStringList{"t=x"}
            << QStringList{"%D/t", "%D/a/b/link", "--flag", "workingDirectory=%D", "iconPath=%D/i.png", "iconId=0"}
            << QVariantMap() << true << 0 << QString() << QStringList{"t=x", "a/", "a/b/"} << QStringList()
            << QString() << QStringList{"t=x"} << QStringList{"t=x"};
        // The folder a/ was there before the operation, so the undo must leave it although it is
        // empty.
        QTest::newRow("existing folder") << QStringList{"a/"} << QStringList{"%D/t", "%D/a/link"} << QVariantMap()
                                         << true << 0 << QString() << QStringList{"a/"} << QStringList() << QString()
                                         << QStringList{"a/"} << QStringList{"a/"};
        // A file that already stands at the link's name belongs to the user: it is the same after
        // the perform and after the undo.
        QTest::newRow("user's file at the link survives")
            << QStringList{"a/", "a/link=mine"} << QStringList{"%D/t", "%D/a/link"} << QVariantMap() << true << 0
            << QString() << QStringList{"a/", "a/link=mine"} << QStringList() << QString()
            << QStringList{"a/", "a/link=mine"} << QStringList{"a/", "a/link=mine"};
        // The file a/b/user appears between perform and undo. The undo removes a/b/c, which is
        // empty, then meets a/b with the user's file in it and stops there, so a/ stays as well.
        QTest::newRow("walk stops at the first folder not empty")
            << QStringList() << QStringList{"%D/t", "%D/a/b/c/link"} << QVariantMap() << true << 0 << QString()
            << QStringList{"a/", "a/b/", "a/b/c/"} << QStringList{"a/b/user=keep"} << QString()
            << QStringList{"a/", "a/b/", "a/b/user=keep"} << QStringList{"a/", "a/b/", "a/b/user=keep"};
        // A folder that holds nothing but .DS_Store counts as empty. The undo deletes that file
        // with a/b and goes on to remove a/.
        QTest::newRow("Finder's file does not keep a folder")
            << QStringList() << QStringList{"%D/t", "%D/a/b/link"} << QVariantMap() << true << 0 << QString()
            << QStringList{"a/", "a/b/"} << QStringList{"a/b/.DS_Store=x"} << QString() << QStringList()
            << QStringList();
        // Each option is taken once. The second iconPath stays in the list as a positional
        // argument, which makes three with the target and the link, and that is still allowed.
        QTest::newRow("second iconPath counts as positional")
            << QStringList() << QStringList{"%D/t", "%D/a/link", "iconPath=1", "iconPath=2"} << QVariantMap() << true
            << 0 << QString() << QStringList{"a/"} << QStringList() << QString() << QStringList() << QStringList();
        // The limit applies to the positional arguments, four here, but the number in the message
        // is that of all arguments: 4 + 3 = 7.
        QTest::newRow("four positional and three options")
            << QStringList() << QStringList{"%D/t", "%D/a/link", "x", "y", "iconId=1", "iconPath=2", "workingDirectory=3"}
            << QVariantMap() << false << 1
            << QString("Invalid arguments in CreateShortcut: 7 arguments given, 2 or 3 expected" + usage + ".")
            << QStringList() << QStringList() << QString() << QStringList() << QStringList();
        // One positional argument is too few, although the message again counts the option and
        // says 2.
        QTest::newRow("one positional") << QStringList() << QStringList{"iconId=1", "%D/t"} << QVariantMap() << false
                                        << 1
                                        << QString("Invalid arguments in CreateShortcut: 2 arguments given, 2 or 3 "
                                                   "expected" + usage + ".")
                                        << QStringList() << QStringList() << QString() << QStringList()
                                        << QStringList();
        // The file a stands where a folder is needed, so a/b cannot be made. This is a failure on
        // the disk with error 128, not a refused argument, and the blocking file must survive.
        QTest::newRow("folder blocked by a file")
            << QStringList{"a=file"} << QStringList{"%D/t", "%D/a/b/link"} << QVariantMap() << false << 128
            << QString("Could not create folder %D/a/b: Not a directory.") << QStringList{"a=file"} << QStringList()
            << QString() << QStringList{"a=file"} << QStringList{"a=file"};
    }

    void createShortcut()
    {
        OperationCase::run(QStringLiteral("CreateShortcut"));
    }

    void createShortcutRecordsMissingFoldersDeepestFirst()
    {
        QTemporaryDir temp;
        auto operation = create(QStringLiteral("CreateShortcut"),
                                {QStringLiteral("iconId=1"), temp.filePath(QStringLiteral("t")),
                                 temp.filePath(QStringLiteral("a/b/link"))});
        // The missing folders are recorded by backup(), before perform makes them: once they
        // exist, nothing on the disk tells them from the user's own.
        operation->backup();
        // With neither a nor a/b present, the list is a/b and then a. An undo that follows it from
        // the front meets every folder after the ones inside it, which is the only order in which
        // empty folders can be removed.
        QCOMPARE(operation->value(QStringLiteral("createddirs")).toStringList(),
                 (QStringList{temp.filePath(QStringLiteral("a/b")), temp.filePath(QStringLiteral("a"))}));
    }

    // ---- CreateDesktopEntry ----

    void desktopEntryContent_data()
    {
        QTest::addColumn<QString>("lines");
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("lines") << "Name=App\nExec=/opt/app/bin/app %f"
                               << QByteArray("[Desktop Entry]\nName=App\nExec=/opt/app/bin/app %f\n");
        // The group header, the given text and a closing newline are joined without a special
        // case, so an empty text gives the header followed by an empty line.
        QTest::newRow("empty") << "" << QByteArray("[Desktop Entry]\n\n");
        QTest::newRow("empty line kept") << "a=1\n\nb=2" << QByteArray("[Desktop Entry]\na=1\n\nb=2\n");
        // The literal is split before the e because a hex escape takes every hex digit that
        // follows: "\x9fe" would be read as a single escape that does not fit a char.
        QTest::newRow("UTF-8") << QString::fromUtf8("Name[de]=Gr\xc3\xbc\xc3\x9f""e")
                               << QByteArray("[Desktop Entry]\nName[de]=Gr\xc3\xbc\xc3\x9f""e\n");
    }

    void desktopEntryContent()
    {
        QFETCH(QString, lines);
        QFETCH(QByteArray, content);
        QTemporaryDir temp;
        const QString path = temp.filePath(QStringLiteral("app.desktop"));
        auto operation = create(QStringLiteral("CreateDesktopEntry"), {path, lines});
        operation->backup();
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
        QCOMPARE(readFile(path), content);
        // The User bits describe what the account running the test may do, so they vary with that
        // account. They are masked out, and what remains must be exactly 0755: everything for the
        // owner, read and execute for group and others.
        const QFile::Permissions userBits = QFile::ReadUser | QFile::WriteUser | QFile::ExeUser;
        QCOMPARE(QFileInfo(path).permissions() & ~userBits,
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
                     | QFile::ReadOther | QFile::ExeOther);
        // The path was absolute, so no data folder had to be chosen, and no entry was replaced.
        // Neither value may be recorded, because a stored one would steer the undo.
        QVERIFY(!operation->hasValue(QStringLiteral("directory")));
        QVERIFY(!operation->hasValue(QStringLiteral("backupOfExistingDesktopEntry")));

        // The undo runs on a fresh object that knows only the XML, so everything it needs has to
        // be in the stored form.
        std::unique_ptr<XoUpdater::UpdateOperation> stored(OperationCase::create(QStringLiteral("CreateDesktopEntry")));
        QVERIFY(stored->fromXml(operation->toXml().toString()));
        QVERIFY(stored->undoOperation());
        QCOMPARE(tree(temp.path()), QStringList());
    }

    void desktopEntryReplacesAndRestores_data()
    {
        QTest::addColumn<bool>("storedUndo");
        QTest::newRow("same process") << false;
        QTest::newRow("later process") << true;
    }

    void desktopEntryReplacesAndRestores()
    {
        QFETCH(bool, storedUndo);
        QTemporaryDir temp;
        QVERIFY(lay(temp.path(), {QStringLiteral("app.desktop=old")}));
        const QString path = temp.filePath(QStringLiteral("app.desktop"));
        auto operation = create(QStringLiteral("CreateDesktopEntry"), {path, QStringLiteral("Name=New")});
        operation->backup();
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
        QCOMPARE(withTemporaryNames(tree(temp.path())),
                 (QStringList{"app.desktop.before-edit=old", "app.desktop=[Desktop Entry]\nName=New\n"}));
        const QString copy = operation->value(QStringLiteral("backupOfExistingDesktopEntry")).toString();
        // The recorded copy must be one the updater recognises as a backup lying next to this
        // entry, not merely some path that exists.
        QVERIFY(XoUpdater::isBackupBeside(copy, path));

        if (storedUndo) {
            // The XML is taken first, because the assignment below destroys the object that
            // performed. The copy of the old entry has to survive that destruction, or the later
            // process would find nothing to put back.
            const QString xml = operation->toXml().toString();
            operation = create(QStringLiteral("CreateDesktopEntry"), {});
            QVERIFY(operation->fromXml(xml));
        }
        QVERIFY(operation->undoOperation());
        QCOMPARE(tree(temp.path()), QStringList{"app.desktop=old"});
    }

    void desktopEntryArguments_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("one") << QStringList{"%D/app.desktop"};
        QTest::newRow("three") << QStringList{"%D/app.desktop", "a=b", "c"};
    }

    void desktopEntryArguments()
    {
        QFETCH(QStringList, arguments);
        QTemporaryDir temp;
        auto operation = create(QStringLiteral("CreateDesktopEntry"), expanded(arguments, temp.path()));
        // backup() runs before the arguments are refused, so it has to cope with a wrong number of
        // them; the refusal itself is reported by performOperation().
        operation->backup();
        QVERIFY(!operation->performOperation());
        QCOMPARE(operation->error(), 1);
        QCOMPARE(operation->errorString(), QStringLiteral("Invalid arguments in CreateDesktopEntry: %1 arguments "
                                                          "given, exactly 2 expected.")
                                               .arg(arguments.size()));
        QCOMPARE(tree(temp.path()), QStringList());
    }

    // Relative names: the applications folder of the first data folder that
    // takes a file, XDG_DATA_DIRS before /usr/share before XDG_DATA_HOME.
    void desktopEntryFolderOrder_data()
    {
        QTest::addColumn<QStringList>("setup");
        QTest::addColumn<QString>("dataDirs");
        QTest::addColumn<QString>("dataHome");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<QStringList>("afterUndo");

        QTest::newRow("first of XDG_DATA_DIRS")
            << QStringList() << "%D/one:%D/two" << "%D/home" << "%D/one/applications"
            << QStringList{"one/", "one/applications/", "one/applications/app.desktop=[Desktop Entry]\nk=v\n"}
            << QStringList{};
        // one is a file, so one/x can never become a folder and is passed over; the empty part
        // between the two colons is skipped too. The entry lands in two, which is made for it and
        // goes away again on undo, while the file one is left alone.
        QTest::newRow("unusable first, empty part skipped")
            << QStringList{"one=file"} << "%D/one/x::%D/two" << "%D/home" << "%D/two/applications"
            << QStringList{"one=file", "two/", "two/applications/",
                           "two/applications/app.desktop=[Desktop Entry]\nk=v\n"}
            << QStringList{"one=file"};
        // A replaced entry is copied aside in the chosen folder just as for an absolute path. The
        // undo brings it back and keeps both folders, since they existed before.
        QTest::newRow("existing entry in the chosen folder")
            << QStringList{"one/applications/app.desktop=old"} << "%D/one" << "%D/home" << "%D/one/applications"
            << QStringList{"one/", "one/applications/", "one/applications/app.desktop=[Desktop Entry]\nk=v\n",
                           "one/applications/app.desktop.before-edit=old"}
            << QStringList{"one/", "one/applications/", "one/applications/app.desktop=old"};
    }

    void desktopEntryFolderOrder()
    {
        QFETCH(QStringList, setup);
        QFETCH(QString, dataDirs);
        QFETCH(QString, dataHome);
        QFETCH(QString, chosen);
        QFETCH(QStringList, after);
        QFETCH(QStringList, afterUndo);

        QTemporaryDir temp;
        const QString dir = temp.path();
        QVERIFY(lay(dir, setup));
        // Both variables have to be set before the perform, which reads them to choose the folder
        // for the relative name app.desktop.
        ScopedVariable dirs("XDG_DATA_DIRS", OperationCase::expand(dataDirs, dir));
        ScopedVariable home("XDG_DATA_HOME", OperationCase::expand(dataHome, dir));
        auto operation = create(QStringLiteral("CreateDesktopEntry"), {QStringLiteral("app.desktop"),
                                                                        QStringLiteral("k=v")});
        operation->backup();
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
        QCOMPARE(operation->value(QStringLiteral("directory")).toString(), OperationCase::expand(chosen, dir));
        QCOMPARE(withTemporaryNames(tree(dir)), withTemporaryNames(after));

        // The stored folder holds even when the variables change.
        const QString xml = operation->toXml().toString();
        // This points the search at another folder before the undo. If the undo searched again
        // instead of reading the stored folder, it would look in elsewhere and leave the entry
        // behind in the chosen one.
        ScopedVariable changed("XDG_DATA_DIRS", QStringLiteral("%1/elsewhere").arg(dir));
        std::unique_ptr<XoUpdater::UpdateOperation> stored(OperationCase::create(QStringLiteral("CreateDesktopEntry")));
        QVERIFY(stored->fromXml(xml));
        QVERIFY(stored->undoOperation());
        QCOMPARE(tree(dir), OperationCase::sorted(afterUndo));
    }

    // Without the XDG variables the system folder comes first; as a user who
    // cannot write it, the entry goes to the home folder's data folder.
    void desktopEntryWithoutXdgGoesHome()
    {
        OperationHelper::UserHome user;
        if (!user.available()) {
            QSKIP("Needs root to make an unprivileged user.");
        }
        QVERIFY(user.prepare());
        // The process number keeps the name apart from real entries and from test runs going on at
        // the same time, as the system's own applications folder may be looked at here.
        const QString name = QStringLiteral("vantle-test-%1.desktop").arg(QCoreApplication::applicationPid());

        // The operation runs in a process of its own because this one is root, whose writes to the
        // system folder would succeed. The comma-separated list names the calls to make, and each
        // gives one entry in result.steps: backup at 0, perform at 1, undo at 2.
        const OperationHelper::Result result = OperationHelper::run(
            user.as + QStringList{QStringLiteral("CreateDesktopEntry"), QStringLiteral("backup,perform,undo"), name,
                                  QStringLiteral("Name=X")},
            user.environment);
        QVERIFY2(result.finished, result.errorOutput.constData());
        QCOMPARE(result.steps.size(), 3);
        QVERIFY2(result.steps.at(1).ok, qPrintable(result.steps.at(1).text));
        const QString chosen = user.home() + QStringLiteral("/.local/share/applications");
        // The chosen folder is read from the operation's XML, where it stands as the text of an
        // element, hence the angle brackets around it.
        QVERIFY2(result.xml.contains(QStringLiteral(">%1<").arg(chosen)), qPrintable(result.xml));
        QVERIFY(!QFileInfo::exists(QStringLiteral("/usr/share/applications/") + name));
        // The folders the entry needed, made for it, go with it.
        QCOMPARE(tree(user.home()), QStringList());
    }

    // An entry that cannot be set aside (no name for it fits beside it) is
    // never removed: the perform fails, and its undo leaves the entry too.
    void desktopEntryThatCannotBeBackedUpIsKept()
    {
        QTemporaryDir temp;
        // The name has 240 + 8 = 248 characters, which fits the usual limit of 255 bytes for one
        // name. With ".before-edit" added it would need 260, so the entry can be written but no
        // copy can be made beside it.
        const QString entry = temp.filePath(QString(240, QLatin1Char('n')) + QStringLiteral(".desktop"));
        QVERIFY(OperationCase::writeFile(entry, "old"));
        auto operation = create(QStringLiteral("CreateDesktopEntry"), {entry, QStringLiteral("Name=New")});
        operation->backup();
        QVERIFY(!operation->performOperation());
        QCOMPARE(operation->error(), 128);
        QCOMPARE(operation->errorString(), QStringLiteral("Failed to overwrite %1: File name too long").arg(entry));
        // The undo after a failed perform must see that nothing was replaced. If it treated the
        // entry as its own, it would delete the user's only file.
        QVERIFY(operation->undoOperation());
        QCOMPARE(readFile(entry), QByteArray("old"));
        // One entry in the folder means that neither a partial copy nor a temporary file was left
        // beside the original.
        QCOMPARE(QDir(temp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 1);
    }

    // ---- InstallIcons ----

    void installIconsVendorPrefix_data()
    {
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("installed");

        // The prefix replaces the part of the file name before the first dash: oldco-editor.png
        // becomes newco-editor.png. Without a dash it replaces everything before the first dot, so
        // editor.png becomes newco.png. Later dashes and dots are kept, as in v-b-c.tar.gz, and
        // the folder part of the path never changes.
        QTest::newRow("prefix replaced") << "newco" << "apps/oldco-editor.png" << "apps/newco-editor.png";
        QTest::newRow("no dash") << "newco" << "apps/editor.png" << "apps/newco.png";
        QTest::newRow("first dash and first dot") << "v" << "apps/a-b-c.tar.gz" << "apps/v-b-c.tar.gz";
        // The name is put together again from its stem, a dot and its suffix, so a name without a
        // dot ends in one.
        QTest::newRow("no dot") << "v" << "apps/a-b" << "apps/v-b.";
        QTest::newRow("no prefix") << "" << "apps/oldco-editor.png" << "apps/oldco-editor.png";
    }

    void installIconsVendorPrefix()
    {
        QFETCH(QString, prefix);
        QFETCH(QString, source);
        QFETCH(QString, installed);

        QTemporaryDir temp;
        const QString dir = temp.path();
        QVERIFY(lay(dir, {QStringLiteral("src/") + source + QStringLiteral("=icon"), QStringLiteral("icons/")}));
        QStringList arguments{temp.filePath(QStringLiteral("src"))};
        // Without a prefix the second argument is left out altogether, which covers the form with
        // one argument.
        if (!prefix.isEmpty()) {
            arguments.append(prefix);
        }
        auto operation = create(QStringLiteral("InstallIcons"), arguments);
        operation->setValue(QStringLiteral("targetdirectory"), temp.filePath(QStringLiteral("icons")));
        // The operation is held through a pointer to UpdateOperation, while the spy needs a
        // QObject. The cast goes across the inheritance and relies on the concrete class deriving
        // from both.
        QObject *object = dynamic_cast<QObject *>(operation.get());
        QSignalSpy progress(object, SIGNAL(outputTextChanged(QString)));
        operation->backup();
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));

        // Icons are moved, not copied: once the last one is gone, the emptied source folder src/
        // is removed too.
        QCOMPARE(tree(dir), (QStringList{"icons/", "icons/apps/", "icons/" + installed + "=icon"}));
        QCOMPARE(progress.count(), 2);
        // The first signal names the folder that was made, the second the icon. The icon's text
        // uses its original file name, not the one with the vendor prefix under which it is
        // installed.
        QCOMPARE(progress.at(0).at(0).toString(), temp.filePath(QStringLiteral("icons/apps")));
        QCOMPARE(progress.at(1).at(0).toString(), temp.filePath(QStringLiteral("icons/") + source));
        // The record is a flat list of pairs, the source and then the installed path, so its size
        // is twice the number of icons moved. The undo needs both, because the vendor prefix makes
        // the two file names differ.
        QCOMPARE(operation->value(QStringLiteral("files")).toStringList(),
                 (QStringList{temp.filePath(QStringLiteral("src/") + source),
                              temp.filePath(QStringLiteral("icons/") + installed)}));
        // Only icons/apps was made by the operation; icons/ existed before and must not be listed,
        // or the undo could take it away.
        QCOMPARE(operation->value(QStringLiteral("createddirectories")).toStringList(),
                 QStringList{temp.filePath(QStringLiteral("icons/apps"))});
        QVERIFY(!operation->hasValue(QStringLiteral("backupfiles")));

        // A later process undoes from the stored form alone.
        std::unique_ptr<XoUpdater::UpdateOperation> stored(OperationCase::create(QStringLiteral("InstallIcons")));
        QVERIFY(stored->fromXml(operation->toXml().toString()));
        QVERIFY(stored->undoOperation());
        QCOMPARE(tree(dir), (QStringList{"icons/", "src/", "src/apps/", "src/" + source + "=icon"}));
    }

    // The icon tree an earlier step of the component copied into the
    // installation: the undo puts the icons back there, and that step's undo
    // (in the same process, from their stored forms) takes them away with
    // the folders as its own, instead of leaving them as another's.
    void installIconsPutBackGoWithTheStepThatMadeThem()
    {
        const auto steps = performedIconSteps();
        if (!steps) {
            return;
        }
        // The copied tree's apps/ folder lies directly in the source folder, so the icon arrives
        // as icons/apps/a.png.
        QCOMPARE(tree(steps->temp.filePath(QStringLiteral("icons"))), (QStringList{"apps/", "apps/a.png=icon"}));
        QVERIFY(!QFileInfo::exists(steps->source));
        // The numbers of the removed source files go to other files, as
        // they do on a machine in use: the icons put back get new ones.
        QVERIFY(lay(steps->temp.path(),
                    {QStringLiteral("other/1=x"), QStringLiteral("other/2=x"), QStringLiteral("other/3=x")}));
        // The steps are undone last to first. The icons' undo must put a.png back into target/i
        // before the copy's undo looks for it, and target/i must be empty before the folder's own
        // undo can remove it.
        for (auto *step : {steps->icons.get(), steps->copy.get(), steps->mkdir.get()}) {
            std::unique_ptr<XoUpdater::UpdateOperation> stored(OperationCase::create(step->name()));
            QVERIFY(stored->fromXml(step->toXml().toString()));
            QVERIFY2(stored->undoOperation(), qPrintable(stored->errorString()));
        }
        // What the fixture laid out itself remains: target/, icons/ and tree/. The folder target/i
        // and everything in it must be gone.
        QCOMPARE(tree(steps->temp.path()), (QStringList{"icons/", "other/", "other/1=x", "other/2=x", "other/3=x",
                                                        "target/", "tree/", "tree/apps/", "tree/apps/a.png=icon"}));
    }

    // An update undoes the same three steps as a run that may still fail
    // does, keeping aside what they take away: the folder the undo of the
    // icons makes again to put them back is still the one the folder's step
    // made (no line says another entry stands at its name), and once the run
    // has succeeded nothing of what was kept aside is left, the copied
    // tree's folders neither.
    void installIconsPutBackInAnUpdateGoWithTheStepThatMadeThem()
    {
        const auto steps = performedIconSteps();
        if (!steps) {
            return;
        }
        QVERIFY(!QFileInfo::exists(steps->source));

        QString error;
        // The journal must be open before the first undo, because the undos below keep aside in it
        // what they remove.
        QVERIFY2(Vantle::KeptAsideJournal::begin(steps->temp.filePath(QStringLiteral("Tool.dat.journal")), &error),
                 qPrintable(error));
        // The journal is reached through static calls and would stay open for the tests that
        // follow. The guard closes it even when a QVERIFY returns early, and it runs while the
        // temporary folder with the journal file still exists, because steps was declared before
        // it.
        const auto ended = qScopeGuard([] { Vantle::KeptAsideJournal::end(); });
        QStringList warnings;
        {
            const WarningCatcher catcher(&warnings, true);
            std::vector<std::unique_ptr<XoUpdater::UpdateOperation>> stored;
            for (auto *step : {steps->icons.get(), steps->copy.get(), steps->mkdir.get()}) {
                stored.emplace_back(OperationCase::create(step->name()));
                QVERIFY(stored.back()->fromXml(step->toXml().toString()));
                // The order is fixed: the undo is made reversible first, and keeping is switched
                // on just before it and off right after it, so that only what this undo removes is
                // kept.
                stored.back()->prepareReversibleUndo();
                stored.back()->beginKeepingRemoved();
                QVERIFY2(stored.back()->undoOperation(), qPrintable(stored.back()->errorString()));
                stored.back()->endKeepingRemoved();
            }
            // What was kept is dropped only after all three undos have succeeded; until then a
            // failure in a later step could still need it to roll the earlier ones back.
            for (const auto &step : stored) {
                step->dropRollbackData();
                step->dropKeptRemoved();
            }
        }
        // The inner block has ended the catcher and destroyed the stored operations by now, so a
        // warning from either stage is in the list.
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
        QCOMPARE(tree(steps->temp.filePath(QStringLiteral("target"))), QStringList());
        QCOMPARE(tree(steps->temp.filePath(QStringLiteral("icons"))), QStringList());
    }

    // The icon tree holds what the run keeps aside for its rollback (the
    // file an extraction replaced): it is no icon of the product, and it
    // stays where the run's end or its rollback looks for it.
    void installIconsLeavesTheRunsKeptEntries()
    {
        QTemporaryDir temp;
        const QString dir = temp.path();
        QVERIFY(lay(dir, {QStringLiteral("src/apps/a.png=old"), QStringLiteral("icons/")}));
        QString error;
        QVERIFY2(Vantle::KeptAsideJournal::begin(temp.filePath(QStringLiteral("Tool.dat.journal")), &error),
                 qPrintable(error));
        const auto ended = qScopeGuard([] { Vantle::KeptAsideJournal::end(); });
        QString kept;
        // moveAside gives back the new location in kept. The name src/apps/a.png is then free, and
        // the next lines write the new file there, as an extraction would.
        QVERIFY2(Vantle::KeptAsideJournal::moveAside(temp.filePath(QStringLiteral("src/apps/a.png")), &kept, &error),
                 qPrintable(error));
        QVERIFY(OperationCase::writeFile(temp.filePath(QStringLiteral("src/apps/a.png")), "new"));
        auto operation = create(QStringLiteral("InstallIcons"), {temp.filePath(QStringLiteral("src"))});
        operation->setValue(QStringLiteral("targetdirectory"), temp.filePath(QStringLiteral("icons")));
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
        // Only the new file may arrive. The kept one still holds "old" at the place the journal
        // gave it, and the journal must still know it as something to hold until the run ends.
        QCOMPARE(tree(temp.filePath(QStringLiteral("icons"))), (QStringList{"apps/", "apps/a.png=new"}));
        QCOMPARE(OperationCase::readFile(kept), QByteArray("old"));
        QVERIFY(Vantle::KeptAsideJournal::isKeptUntilEnd(kept));
    }

    // An icon that is there already is copied aside and comes back on undo;
    // a second undo (a rollback after the first) leaves it in place.
    void installIconsBacksUpAndRestores()
    {
        QTemporaryDir temp;
        const QString dir = temp.path();
        QVERIFY(lay(dir, {QStringLiteral("src/apps/a.png=new"), QStringLiteral("icons/apps/a.png=old")}));
        auto operation = create(QStringLiteral("InstallIcons"), {temp.filePath(QStringLiteral("src"))});
        operation->setValue(QStringLiteral("targetdirectory"), temp.filePath(QStringLiteral("icons")));
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
        QCOMPARE(withTemporaryNames(tree(dir)),
                 (QStringList{"icons/", "icons/apps/", "icons/apps/a.png.before-edit=old", "icons/apps/a.png=new"}));
        // The two strings are one pair, the icon's path and the path of its copy, for the single
        // icon that was replaced. No folder is recorded because icons/apps was there already.
        QCOMPARE(operation->value(QStringLiteral("backupfiles")).toStringList().size(), 2);
        QVERIFY(!operation->hasValue(QStringLiteral("createddirectories")));

        QVERIFY(operation->undoOperation());
        const QStringList restored{"icons/", "icons/apps/", "icons/apps/a.png=old", "src/", "src/apps/",
                                   "src/apps/a.png=new"};
        QCOMPARE(tree(dir), restored);
        // The first undo has to clear what it has done from the operation's record. Otherwise the
        // second would remove the restored icon as if it were still the installed one.
        QVERIFY(operation->undoOperation());
        QCOMPARE(tree(dir), restored);
    }

    // The replaced icon was set aside and deleted, then its replacement
    // cannot be copied: the perform undoes itself, and the rollback's undo
    // that follows must not take the restored icon away again.
    void installIconsFailureUndoesOnce()
    {
        QTemporaryDir temp;
        const QString dir = temp.path();
        // The source icon is a link to a target that does not exist, so it appears in the walk but
        // cannot be copied. The failure thus comes after the old icon has been set aside.
        QVERIFY(lay(dir, {QStringLiteral("src/apps/a.png->%D/nowhere"), QStringLiteral("icons/apps/a.png=old")}));
        auto operation = create(QStringLiteral("InstallIcons"), {temp.filePath(QStringLiteral("src"))});
        operation->setValue(QStringLiteral("targetdirectory"), temp.filePath(QStringLiteral("icons")));
        QVERIFY(!operation->performOperation());
        QCOMPARE(operation->error(), 128);
        // Only the start is compared, since the system's reason follows it. The path named is the
        // one in the icons folder, not the source.
        QVERIFY2(operation->errorString().startsWith(
                     QStringLiteral("Failed to copy file %1: ").arg(temp.filePath(QStringLiteral("icons/apps/a.png")))),
                 qPrintable(operation->errorString()));
        const QStringList restored{"icons/", "icons/apps/", "icons/apps/a.png=old", "src/", "src/apps/",
                                   "src/apps/a.png->%D/nowhere"};
        QCOMPARE(tree(dir), restored);

        QVERIFY(operation->undoOperation());
        QCOMPARE(tree(dir), restored);
        // The XML written after the failure must not list finished work either: a later process
        // that loads it would undo a second time and take the restored icon.
        std::unique_ptr<XoUpdater::UpdateOperation> stored(OperationCase::create(QStringLiteral("InstallIcons")));
        QVERIFY(stored->fromXml(operation->toXml().toString()));
        QVERIFY(stored->undoOperation());
        QCOMPARE(tree(dir), restored);
    }

    // Something in the way keeps the undo from putting the user's entry or
    // icon back (a folder at its name, and no temporary folder to move it
    // to): the copy is then the only one left of the user's file. It stays,
    // and a warning says where.
    void failedUndoKeepsAndNamesTheCopy_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("setup");
        QTest::addColumn<QString>("file");
        QTest::newRow("CreateDesktopEntry") << QStringLiteral("CreateDesktopEntry")
                                            << QStringList{QStringLiteral("app.desktop=old")}
                                            << QStringLiteral("app.desktop");
        QTest::newRow("InstallIcons") << QStringLiteral("InstallIcons")
                                      << QStringList{QStringLiteral("src/apps/a.png=new"),
                                                     QStringLiteral("icons/apps/a.png=old")}
                                      << QStringLiteral("icons/apps/a.png");
    }

    void failedUndoKeepsAndNamesTheCopy()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, setup);
        QFETCH(QString, file);
        QTemporaryDir temp;
        QVERIFY(lay(temp.path(), setup));
        const QString path = temp.filePath(file);
        const bool icons = name == QLatin1String("InstallIcons");
        auto operation = create(name, icons ? QStringList{temp.filePath(QStringLiteral("src"))}
                                            : QStringList{path, QStringLiteral("Name=New")});
        operation->setValue(QStringLiteral("targetdirectory"), temp.filePath(QStringLiteral("icons")));
        operation->backup();
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
        // backupfiles holds the icon's path at index 0 and its copy at index 1. The desktop
        // entry's operation has a single value for its only copy.
        const QString copy = icons ? operation->value(QStringLiteral("backupfiles")).toStringList().value(1)
                                   : operation->value(QStringLiteral("backupOfExistingDesktopEntry")).toString();
        QCOMPARE(readFile(copy), QByteArray("old"));

        // The installed file is replaced by a folder of the same name with a file inside. Being a
        // folder that is not empty, it can neither be deleted as a file nor be replaced by
        // renaming the copy over it.
        QVERIFY(QFile::remove(path));
        QVERIFY(lay(temp.path(), {file + QStringLiteral("/inner=someone's")}));
        {
            // On Unix, Qt takes the temporary folder from TMPDIR, which now names a folder that
            // does not exist. The scope limits this to the undo; the test's own folder was made
            // before and is not affected.
            const ScopedVariable noTemporaryFolder("TMPDIR", temp.filePath(QStringLiteral("missing")));
            // The test also fails when this warning never comes, so it proves that the user is
            // told where the copy is. Both paths are escaped because their dots would otherwise
            // match any character.
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression(QStringLiteral("^Keeping %1: the undo could not put it back in "
                                                                   "place of %2\\.$")
                                                        .arg(QRegularExpression::escape(copy),
                                                             QRegularExpression::escape(path))));
            // Both report their problems only as warnings.
            QVERIFY(operation->undoOperation());
        }
        QCOMPARE(readFile(copy), QByteArray("old"));
        // Destroying the operation must not clean up the copy either, as it is the last one with
        // the user's content.
        operation.reset();
        QCOMPARE(readFile(copy), QByteArray("old"));
    }

    // A cancel made while icons move stops the walk: what moved is recorded
    // and goes back on undo, the rest stays in the source folder.
    void installIconsStopsOnCancel()
    {
        QTemporaryDir temp;
        const QString dir = temp.path();
        QVERIFY(lay(dir, {QStringLiteral("src/a.png=a"), QStringLiteral("src/b.png=b"), QStringLiteral("src/c.png=c"),
                          QStringLiteral("icons/")}));
        // The core is handed to the operation as a plain pointer, so it is declared first and
        // outlives it.
        Vantle::PackageManagerCore core;
        auto operation = create(QStringLiteral("InstallIcons"), {temp.filePath(QStringLiteral("src"))});
        operation->setValue(QStringLiteral("installer"), QVariant::fromValue(&core));
        operation->setValue(QStringLiteral("targetdirectory"), temp.filePath(QStringLiteral("icons")));
        auto *icons = dynamic_cast<Vantle::InstallIconsOperation *>(operation.get());
        // The direct connection runs setCanceled() inside the emitting call, before the walk can
        // go on to the next icon. icons/ exists already, so the first signal comes from an icon
        // and not from a folder being made.
        QObject::connect(icons, &Vantle::InstallIconsOperation::outputTextChanged, &core,
                         [&core] { core.setCanceled(); }, Qt::DirectConnection);
        // A cancel is not an error of the operation: the perform succeeds with what it has done so
        // far.
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));

        const QStringList files = operation->value(QStringLiteral("files")).toStringList();
        // Two strings are one pair, so exactly one icon was moved.
        QCOMPARE(files.size(), 2);
        // The order in which the walk meets the files is not fixed, so the test asks which one
        // moved and builds the expected tree from that. The content is the first letter of the
        // name: a.png holds "a".
        const QString moved = QFileInfo(files.at(0)).fileName();
        QStringList expected{"icons/", "src/", "icons/" + moved + "=" + moved.left(1)};
        for (const QString &name : {QStringLiteral("a.png"), QStringLiteral("b.png"), QStringLiteral("c.png")}) {
            if (name != moved) {
                expected.append("src/" + name + "=" + name.left(1));
            }
        }
        QCOMPARE(tree(dir), OperationCase::sorted(expected));

        QVERIFY(operation->undoOperation());
        QCOMPARE(tree(dir), (QStringList{"icons/", "src/", "src/a.png=a", "src/b.png=b", "src/c.png=c"}));
    }

    void installIconsSourceEdgeCases_data()
    {
        QTest::addColumn<QStringList>("setup");
        QTest::addColumn<QStringList>("after");
        // An empty source folder is removed and a missing one is no error; in both cases only
        // icons/ is left. Hidden files and empty folders are moved like everything else.
        QTest::newRow("empty source") << QStringList{"src/", "icons/"} << QStringList{"icons/"};
        QTest::newRow("missing source") << QStringList{"icons/"} << QStringList{"icons/"};
        QTest::newRow("hidden files and empty folders")
            << QStringList{"src/.hid=h", "src/empty/", "icons/"}
            << QStringList{"icons/", "icons/.hid=h", "icons/empty/"};
    }

    void installIconsSourceEdgeCases()
    {
        QFETCH(QStringList, setup);
        QFETCH(QStringList, after);
        QTemporaryDir temp;
        QVERIFY(lay(temp.path(), setup));
        auto operation = create(QStringLiteral("InstallIcons"), {temp.filePath(QStringLiteral("src"))});
        operation->setValue(QStringLiteral("targetdirectory"), temp.filePath(QStringLiteral("icons")));
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
        QCOMPARE(tree(temp.path()), after);
        // Only the rows where nothing was moved end with a single entry, icons/. For them no list
        // may be recorded, not even an empty one.
        if (after.size() == 1) {
            QVERIFY(!operation->hasValue(QStringLiteral("files")));
            QVERIFY(!operation->hasValue(QStringLiteral("backupfiles")));
            QVERIFY(!operation->hasValue(QStringLiteral("createddirectories")));
        }
    }

    void installIconsRefuses_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("errorText");
        // The text keeps two kinds of placeholder: arg() fills in %1 in the rows below, and %D is
        // expanded only when the test has its folder.
        const QString refused = QStringLiteral("Invalid Argument: source folder %1 cannot be moved into %D/icons.");
        QTest::newRow("no argument") << QStringList()
                                     << "Invalid arguments in InstallIcons: 0 arguments given, 1 or 2 expected "
                                        "(Sourcepath, [Vendorprefix]).";
        QTest::newRow("three arguments")
            << QStringList{"%D/src", "v", "x"}
            << "Invalid arguments in InstallIcons: 3 arguments given, 1 or 2 expected (Sourcepath, [Vendorprefix]).";
        QTest::newRow("empty source") << QStringList{""} << "Invalid Argument: source folder must not be empty.";
        // This row and the next pass real folders of the machine, not ones from the temporary
        // tree. The refusal has to come before anything is moved, or running the test would empty
        // them.
        QTest::newRow("root") << QStringList{"/"} << refused.arg("/");
        QTest::newRow("home") << QStringList{QDir::homePath()} << refused.arg(QDir::homePath());
        // Moving the icons folder into itself is refused, and so is moving a folder that contains
        // it or a link that leads to it. The paths must therefore be compared after trailing
        // slashes and links are resolved, while the message repeats the argument as it was given.
        QTest::newRow("the icons folder") << QStringList{"%D/icons/"} << refused.arg("%D/icons/");
        QTest::newRow("a folder holding it") << QStringList{"%D"} << refused.arg("%D");
        QTest::newRow("through a link") << QStringList{"%D/link"} << refused.arg("%D/link");
    }

    void installIconsRefuses()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, errorText);
        QTemporaryDir temp;
        const QString dir = temp.path();
        const QStringList setup{"icons/apps/x.png=x", "link->%D/icons", "src/y.png=y"};
        QVERIFY(lay(dir, setup));
        auto operation = create(QStringLiteral("InstallIcons"), expanded(arguments, dir));
        operation->setValue(QStringLiteral("targetdirectory"), temp.filePath(QStringLiteral("icons")));
        QVERIFY(!operation->performOperation());
        QCOMPARE(operation->error(), 1);
        QCOMPARE(operation->errorString(), OperationCase::expand(errorText, dir));
        // Nothing may have moved, not even from the valid source folder src/, which one row names
        // together with too many arguments.
        QCOMPARE(tree(dir), OperationCase::sorted({"icons/", "icons/apps/", "icons/apps/x.png=x", "link->%D/icons",
                                                   "src/", "src/y.png=y"}));
    }

    // A link inside the icons folder must not carry icons out of it.
    void installIconsStaysInsideTarget()
    {
        QTemporaryDir temp;
        const QString dir = temp.path();
        // icons/apps is a link to outside/, so the path icons/apps/a.png would be written to a
        // folder that is not under icons/.
        QVERIFY(lay(dir, {"src/apps/a.png=a", "outside/", "icons/apps->%D/outside"}));
        auto operation = create(QStringLiteral("InstallIcons"), {temp.filePath(QStringLiteral("src"))});
        operation->setValue(QStringLiteral("targetdirectory"), temp.filePath(QStringLiteral("icons")));
        QVERIFY(!operation->performOperation());
        QCOMPARE(operation->error(), 128);
        // outside/ stays empty, the icon stays in the source and the link itself is not replaced
        // by a real folder.
        QCOMPARE(tree(dir), OperationCase::sorted({"src/", "src/apps/", "src/apps/a.png=a", "outside/", "icons/",
                                                   "icons/apps->%D/outside"}));
    }

    void installIconsFolderOrder_data()
    {
        QTest::addColumn<QStringList>("setup");
        QTest::addColumn<QString>("dataDirs");
        QTest::addColumn<QString>("chosen");
        QTest::newRow("first") << QStringList() << "%D/one:%D/two"
                               << "%D/one/icons";
        // one is a file, so one/icons cannot be made and the search goes on to two.
        QTest::newRow("unusable first") << QStringList{"one=file"} << "%D/one:%D/two"
                                        << "%D/two/icons";
    }

    void installIconsFolderOrder()
    {
        QFETCH(QStringList, setup);
        QFETCH(QString, dataDirs);
        QFETCH(QString, chosen);
        QTemporaryDir temp;
        const QString dir = temp.path();
        QVERIFY(lay(dir, setup + QStringList{"src/a.png=a"}));
        ScopedVariable dirs("XDG_DATA_DIRS", OperationCase::expand(dataDirs, dir));
        auto operation = create(QStringLiteral("InstallIcons"), {temp.filePath(QStringLiteral("src"))});
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
        const QString folder = OperationCase::expand(chosen, dir);
        // The folder found by the search is stored as "directory", for the undo. "targetdirectory"
        // stays unset because it is the caller's way to name a folder, and a search must not look
        // like one.
        QCOMPARE(operation->value(QStringLiteral("directory")).toString(), folder);
        QVERIFY(!operation->hasValue(QStringLiteral("targetdirectory")));
        QCOMPARE(readFile(folder + QStringLiteral("/a.png")), QByteArray("a"));
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/tmpfile")));
    }

    // Without XDG_DATA_DIRS the icons of a run with the rights go into the
    // icon theme folder of the default data folders, where the themes find
    // them; the undo takes them away again.
    void installIconsWithoutXdgGoIntoTheSystemsTheme()
    {
        if (::geteuid() != 0) {
            QSKIP("Needs root to write the system's icon folders.");
        }
        QTemporaryDir temp;
        const QString name = QStringLiteral("vantle-test-%1.png").arg(QCoreApplication::applicationPid());
        // The path follows the layout of an icon theme, so the icon has to keep its subfolders
        // below the chosen icons folder.
        const QString icon = QStringLiteral("hicolor/16x16/apps/") + name;
        QVERIFY(lay(temp.path(), QStringList{QStringLiteral("src/") + icon + QStringLiteral("=icon")}));
        // The null string unsets the variable, so the default data folders apply.
        ScopedVariable dirs("XDG_DATA_DIRS", QString());
        auto operation = create(QStringLiteral("InstallIcons"), {temp.filePath(QStringLiteral("src"))});
        operation->backup();
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
        const QString folder = operation->value(QStringLiteral("directory")).toString();
        bool undone = false;
        // This test writes to real system folders, so the guard undoes the work when a check below
        // fails and returns early. The flag is set before the regular undo, which keeps the guard
        // from repeating it.
        const auto undo = qScopeGuard([&operation, &undone] {
            if (!undone) {
                operation->undoOperation();
            }
        });
        // Either default folder is right, as which one takes the icon depends on the machine.
        QVERIFY2(folder == QLatin1String("/usr/local/share/icons") || folder == QLatin1String("/usr/share/icons"),
                 qPrintable(folder));
        QCOMPARE(readFile(folder + QLatin1Char('/') + icon), QByteArray("icon"));
        QVERIFY(!QFileInfo::exists(QStringLiteral("/usr/share/pixmaps/") + icon));
        undone = true;
        QVERIFY2(operation->undoOperation(), qPrintable(operation->errorString()));
        QVERIFY(!QFileInfo::exists(folder + QLatin1Char('/') + icon));
    }

    // Without XDG_DATA_DIRS a user who cannot write the system's icon
    // folders gets the home folder's icons folder.
    void installIconsWithoutXdgGoesHome()
    {
        OperationHelper::UserHome user;
        if (!user.available()) {
            QSKIP("Needs root to make an unprivileged user.");
        }
        QVERIFY(user.prepare());
        QVERIFY(user.userFolder(QStringLiteral("src")));
        const QString source = user.temp.filePath(QStringLiteral("src"));
        const QString name = QStringLiteral("vantle-test-%1.png").arg(QCoreApplication::applicationPid());
        QVERIFY(OperationCase::writeFile(source + QLatin1Char('/') + name, "icon"));
        // This process is root, so the file it just wrote belongs to root. It is given to the
        // user, as the helper process that moves it runs under that account.
        QVERIFY(OperationHelper::chownTo(source + QLatin1Char('/') + name, user.uid, user.gid));

        // No undo is asked for here, so the installed icon is still in place for the checks below.
        const OperationHelper::Result result = OperationHelper::run(
            user.as + QStringList{QStringLiteral("InstallIcons"), QStringLiteral("backup,perform"), source},
            user.environment);
        QVERIFY2(result.finished, result.errorOutput.constData());
        QCOMPARE(result.steps.size(), 2);
        QVERIFY2(result.steps.at(1).ok, qPrintable(result.steps.at(1).text));
        QVERIFY(!QFileInfo::exists(QStringLiteral("/usr/share/pixmaps/") + name));
        QCOMPARE(tree(user.home()),
                 (QStringList{".local/", ".local/share/", ".local/share/icons/", ".local/share/icons/" + name + "=icon"}));
        // Emptied; the folder itself stays, as its parent is not the user's.
        QCOMPARE(tree(source), QStringList());
    }

    // A replaced icon in a folder the user may not write: no name for its
    // copy can be made there, which fails the step before anything moves.
    void installIconsCopyNameFailure()
    {
        OperationHelper::UserHome user;
        if (!user.available()) {
            QSKIP("Needs root to make an unprivileged user.");
        }
        QVERIFY(user.prepare());
        const QTemporaryDir &temp = user.temp;
        // The folder and its icon are made by root and stay root's; the next line only lets the
        // user reach them. The source, by contrast, belongs to the user, so nothing but the target
        // can make the step fail.
        QVERIFY(lay(temp.path(), {QStringLiteral("icons/a.png=old")}));
        QVERIFY(OperationHelper::openForTraversal(temp.filePath(QStringLiteral("icons"))));
        QVERIFY(user.userFolder(QStringLiteral("src")));
        QVERIFY(OperationCase::writeFile(temp.filePath(QStringLiteral("src/a.png")), "new"));
        QVERIFY(OperationHelper::chownTo(temp.filePath(QStringLiteral("src/a.png")), user.uid, user.gid));
        const QString xml = temp.filePath(QStringLiteral("op.xml"));
        // This operation is never performed here. It only carries the target folder, which is a
        // value and not an argument, into an XML file that the helper process loads.
        std::unique_ptr<XoUpdater::UpdateOperation> prepared(
            create(QStringLiteral("InstallIcons"), {temp.filePath(QStringLiteral("src"))}));
        prepared->setValue(QStringLiteral("targetdirectory"), temp.filePath(QStringLiteral("icons")));
        QVERIFY(OperationCase::writeFile(xml, prepared->toXml().toString().toUtf8()));

        const OperationHelper::Result result =
            OperationHelper::run(user.as + QStringList{QStringLiteral("--xml"), xml, QStringLiteral("InstallIcons"),
                                                  QStringLiteral("perform")});
        QVERIFY2(result.finished, result.errorOutput.constData());
        QCOMPARE(result.steps.size(), 1);
        QVERIFY(!result.steps.first().ok);
        QCOMPARE(result.steps.first().error, 128);
        QVERIFY2(result.steps.first().text.contains(temp.filePath(QStringLiteral("icons/a.png"))),
                 qPrintable(result.steps.first().text));
        // The old icon still has its content and the new one is still in the source, so the
        // failure came before either was touched.
        QCOMPARE(readFile(temp.filePath(QStringLiteral("icons/a.png"))), QByteArray("old"));
        QCOMPARE(readFile(temp.filePath(QStringLiteral("src/a.png"))), QByteArray("new"));
    }

    void twoInstallationsShareOneName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("firstRemovedFirst");
        // Gives four rows: each of the two operations with both orders of removal.
        for (const bool firstRemovedFirst : {true, false}) {
            const char *order = firstRemovedFirst ? "first removed first" : "second removed first";
            QTest::addRow("InstallIcons, %s", order) << QStringLiteral("InstallIcons") << firstRemovedFirst;
            QTest::addRow("CreateDesktopEntry, %s", order) << QStringLiteral("CreateDesktopEntry") << firstRemovedFirst;
        }
    }

    // Two installations by one user write their icon and their desktop
    // entry under one fixed name; each is undone later from its stored
    // form. Removing either leaves the other's in place; after both,
    // nothing of the product is left: no icon, no entry, no copy.
    void twoInstallationsShareOneName()
    {
        QFETCH(QString, name);
        QFETCH(bool, firstRemovedFirst);
        QTemporaryDir temp;
        const QString dir = temp.path();
        const bool icons = name == QLatin1String("InstallIcons");
        const QString path = icons ? temp.filePath(QStringLiteral("icons/apps/vendor-app.png"))
                                   : temp.filePath(QStringLiteral("applications/vendor-app.desktop"));
        QVERIFY(QDir().mkpath(temp.filePath(icons ? QStringLiteral("icons") : QStringLiteral("applications"))));
        const QStringList installations{QStringLiteral("first"), QStringLiteral("second")};
        // What each installation leaves at the name.
        QMap<QString, QByteArray> written;
        QMap<QString, QString> stored;
        // Both installations are performed before either is undone, so the second finds the first
        // one's file at the name and sets it aside. Their contents differ, the icon by the
        // installation's name and the entry by its Exec line, so the test can tell whose file is
        // in place.
        for (const QString &installation : installations) {
            std::unique_ptr<XoUpdater::UpdateOperation> operation;
            if (icons) {
                const QString source = temp.filePath(installation + QStringLiteral("/icons"));
                QVERIFY(lay(dir, {installation + QStringLiteral("/icons/apps/vendor-app.png=") + installation}));
                operation = create(name, {source});
                operation->setValue(QStringLiteral("targetdirectory"), temp.filePath(QStringLiteral("icons")));
            } else {
                operation = create(name, {path, QStringLiteral("Exec=/opt/%1/bin/app").arg(installation)});
            }
            operation->backup();
            QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
            written.insert(installation, readFile(path));
            stored.insert(installation, operation->toXml().toString());
        }
        // If both had written the same bytes, the comparison after the first removal would pass
        // whichever file was left.
        QVERIFY(written.value(QStringLiteral("first")) != written.value(QStringLiteral("second")));

        // When the first goes first, the second's file must stay, and the copy it made of the
        // first's must not come back when the second is removed later. When the second goes first,
        // the first's file has to return from that copy.
        const QStringList order = firstRemovedFirst ? installations
                                                    : QStringList{installations.last(), installations.first()};
        for (const QString &installation : order) {
            std::unique_ptr<XoUpdater::UpdateOperation> operation(OperationCase::create(name));
            QVERIFY(operation->fromXml(stored.value(installation)));
            QVERIFY2(operation->undoOperation(), qPrintable(operation->errorString()));
            // After the first removal the other installation's file must be at the name. After the
            // second there is no other one, and the empty string skips the comparison.
            const QString other = installation == order.first() ? order.last() : QString();
            if (!other.isEmpty()) {
                QCOMPARE(readFile(path), written.value(other));
            }
        }
        QVERIFY2(!XoUpdater::entryExists(path), qPrintable(tree(dir).join(QLatin1Char(' '))));
        // Hidden and System are included so that a leftover copy or a dangling link shows up as
        // well. The list is also empty when the folder itself has been removed, as may happen to
        // icons/apps, which the operations made.
        const QStringList left = QDir(QFileInfo(path).absolutePath())
                                     .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        QVERIFY2(left.isEmpty(), qPrintable(left.join(QLatin1Char(' '))));
    }
};

// The guiless main creates a QCoreApplication, so the tests run without a display.
QTEST_GUILESS_MAIN(tst_DesktopOperations)

#include "tst_desktopoperations.moc"
