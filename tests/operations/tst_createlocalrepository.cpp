/*
 * Builds small installer data files, runs the CreateLocalRepository operation on them and checks
 * the repository, the values the operation records and what its undo takes away. registerMetadata
 * compiles a set of files into a resource tree and registers it; writeInstallerData packs that
 * tree and the packages' data into an installer.dat; create sets up the operation with both paths,
 * and run performs or undoes it while collecting its signals. The resource registration is global
 * to the process and m_dir is shared by the slots, so a new tree first replaces the one before and
 * each slot works in a subfolder of its own.
 */
#include "core/packagemanagercore.h"
#include "data/binarycontent.h"
#include "data/resourcecollectionmanager.h"
#include "metadata/application.h"
#include "metadata/configurationinterface.h"
#include "metadata/packagesinfo.h"
#include "metadata/update.h"
#include "metadata/updatefinder.h"
#include "operations/createlocalrepositoryoperation.h"
#include "operations/updateoperationfactory.h"

#include "initoperations.h"
#include "../support/programend.h"

#include <QDirIterator>
#include <QProcess>
#include <QResource>
#include <QtTest>

#include <memory>

#include <sys/stat.h>

using Vantle::CreateLocalRepositoryOperation;
using Vantle::PackageManagerCore;

namespace {

using Files = QMap<QString, QByteArray>;

// Makes missing parent folders and replaces existing content. The flush belongs to the result
// because write may only fill QFile's buffer, and a full disk would then show up no earlier than
// here. A failed mkpath needs no check of its own, since the open fails after it.
bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size() && file.flush();
}

// A file that cannot be opened gives a marker text, so that it is not mistaken for an empty file
// in a comparison.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Gives the content of an Updates.xml with one entry per pair of name and version. The texts go in
// unescaped: names such as ../outside reach the operation as they are, but a name with an
// ampersand or an angle bracket would break the XML.
QByteArray description(const QList<QPair<QString, QString>> &packages)
{
    QByteArray xml = "<Updates><ApplicationName>{AnyApplication}</ApplicationName>"
                     "<ApplicationVersion>1.0</ApplicationVersion>";
    for (const auto &package : packages) {
        xml += "<PackageUpdate><Name>" + package.first.toUtf8() + "</Name><Version>" + package.second.toUtf8()
               + "</Version><ReleaseDate>2024-01-01</ReleaseDate></PackageUpdate>";
    }
    return xml + "</Updates>";
}

// Every file and link below folder, as absolute paths.
QStringList filesBelow(const QString &folder)
{
    QStringList files;
    // The System flag brings in links whose target is missing, and without FollowSymlinks the walk
    // does not enter linked folders. Empty folders do not show up in the result, so tests that
    // care about a folder ask for it separately.
    QDirIterator it(folder, QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        files << it.next();
    }
    // The iterator promises no order, so the list is sorted to be comparable.
    files.sort();
    return files;
}

// Takes the list by value, so that literal lists and recorded values can be sorted inside a
// comparison.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

struct CommandResult
{
    // Stays -1 unless the program ended by itself, so a check for 0 also fails when 7z did not
    // start, crashed or ran past the deadline.
    int exitCode = -1;
    QByteArray output;
};

CommandResult run7z(const QStringList &arguments)
{
    QProcess process;
    // Error messages join the normal output, so a failed check can print both.
    process.setProcessChannelMode(QProcess::MergedChannels);
    // The bare name is looked up in the PATH, so the tests that inspect archives need a 7z program
    // there.
    process.start(QStringLiteral("7z"), arguments);
    CommandResult result;
    const TestSupport::ProgramEnd end = TestSupport::waitForProgram(process, 60000, TestSupport::AtDeadline::Kill);
    if (end.kind == TestSupport::ProgramEnd::Kind::Exited) {
        result.exitCode = end.exitCode;
    }
    result.output = process.readAll();
    return result;
}

// A settings store that keeps nothing: reads give an invalid QVariant and writes are dropped. The
// Application under test thus gets no settings from the machine it runs on.
class NullStore : public XoUpdater::ConfigurationInterface
{
public:
    QVariant value(const QString &) const override { return QVariant(); }
    void setValue(const QString &, const QVariant &) override {}
};

// What one perform or undo gave: its result, the error and text read right after it, and the
// signals in the order they came.
struct Outcome
{
    bool ok = false;
    int error = 0;
    QString text;
    QList<double> progress;
    QStringList output;
};

// Runs the operation once, forwards by default or as an undo, and may be called repeatedly on the
// same object, as the perform and undo pairs do.
Outcome run(CreateLocalRepositoryOperation *operation, bool undo = false)
{
    Outcome outcome;
    // Both connections hang on this object and end with it. The lambdas write to the local outcome
    // by reference, so a connection that outlived this call would write to a dead variable during
    // the next run.
    QObject context;
    QObject::connect(operation, &CreateLocalRepositoryOperation::progressChanged, &context,
                     [&outcome](double value) { outcome.progress << value; });
    QObject::connect(operation, &CreateLocalRepositoryOperation::outputTextChanged, &context,
                     [&outcome](const QString &text) { outcome.output << text; });
    outcome.ok = undo ? operation->undoOperation() : operation->performOperation();
    outcome.error = operation->error();
    outcome.text = operation->errorString();
    return outcome;
}

} // namespace

// The private helpers report failure with an empty string or a null pointer instead of a QVERIFY,
// because QVERIFY returns without a value and so does not compile in a function that has to return
// one.
class tst_CreateLocalRepository : public QObject
{
    Q_OBJECT

private:
    // Root of everything the tests write, deleted with the test object. The registered resource
    // file lies in it too and has to remain there while it is registered.
    QTemporaryDir m_dir;
    QString m_metaRoot;
    // Path of the resource file now registered, or empty if there is none. It is needed to
    // unregister that file later.
    QString m_registered;
    // Counts tree and data folders together, so that no folder is used twice: the first
    // standardInstallerData makes tree1 and data2, the next one tree3 and data4.
    int m_trees = 0;

    // A compiled resource tree (rcc -binary) of files, registered as the
    // installer's meta resources ":/metadata" in place of the one before.
    QString registerMetadata(const Files &files)
    {
        // Qt finds the registration by file and root, so both must be the same as when it was
        // made. Left in place, the old tree would go on answering for names the new one lacks.
        // Clearing the path makes sure that a failure further down leaves no stale entry to
        // unregister again.
        if (!m_registered.isEmpty()) {
            QResource::unregisterResource(m_registered, QStringLiteral("/metadata"));
            m_registered.clear();
        }
        const QString folder = m_dir.filePath(QStringLiteral("tree%1").arg(++m_trees));
        // The prefix is the root and the tree is mounted at /metadata, so key A/package.xml is
        // found as :/metadata/A/package.xml. The alias drops the files/ folder, which only keeps
        // the sources apart from tree.qrc and meta.rcc.
        QByteArray qrc = "<RCC><qresource prefix=\"/\">";
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            if (!writeFile(folder + QStringLiteral("/files/") + it.key(), it.value())) {
                return QString();
            }
            qrc += "<file alias=\"" + it.key().toUtf8() + "\">files/" + it.key().toUtf8() + "</file>";
        }
        qrc += "</qresource></RCC>";
        if (!writeFile(folder + QStringLiteral("/tree.qrc"), qrc)) {
            return QString();
        }
        const QString rccPath = folder + QStringLiteral("/meta.rcc");
        QProcess rcc;
        // tree.qrc is given to rcc by its bare name, so the process has to start in that folder.
        rcc.setWorkingDirectory(folder);
        rcc.start(QStringLiteral(VANTLE_RCC), {QStringLiteral("-binary"), QStringLiteral("tree.qrc"),
                                                QStringLiteral("-o"), rccPath});
        // The registration is tried only once rcc has succeeded. Either failure returns an empty
        // path, which the callers turn into a failed test.
        if (!TestSupport::waitForProgram(rcc, 30000).succeeded()
            || !QResource::registerResource(rccPath, QStringLiteral("/metadata"))) {
            return QString();
        }
        // Remembered only now that the registration stands, so that the next call unregisters
        // exactly what was registered.
        m_registered = rccPath;
        return rccPath;
    }

    // An installer.dat with the meta resources and, per package, its data
    // resources (name to content).
    QString writeInstallerData(const QString &rccPath, const QMap<QString, Files> &packages)
    {
        const QString folder = m_dir.filePath(QStringLiteral("data%1").arg(++m_trees));
        Vantle::ResourceCollectionManager manager;
        Vantle::ResourceCollection meta(QByteArrayLiteral("QResources"));
        meta.appendResource(QSharedPointer<Vantle::Resource>(new Vantle::Resource(rccPath)));
        manager.insertCollection(meta);
        // The source files are numbered across all packages and the resource name is passed
        // separately. A name such as ../evil can therefore be stored in the installer data without
        // ever serving as a path here.
        int count = 0;
        for (auto package = packages.cbegin(); package != packages.cend(); ++package) {
            Vantle::ResourceCollection collection(package.key().toUtf8());
            for (auto it = package.value().cbegin(); it != package.value().cend(); ++it) {
                const QString path = folder + QStringLiteral("/resource%1").arg(++count);
                if (!writeFile(path, it.value())) {
                    return QString();
                }
                collection.appendResource(
                    QSharedPointer<Vantle::Resource>(new Vantle::Resource(path, it.key().toUtf8())));
            }
            manager.insertCollection(collection);
        }
        const QString path = folder + QStringLiteral("/installer.dat");
        QFile data(path);
        if (!data.open(QIODevice::WriteOnly)) {
            return QString();
        }
        // The file is closed when data goes out of scope on return, so the caller gets the path of
        // a completely written file.
        Vantle::BinaryContent::writeBinaryContent(&data, {}, manager, Vantle::InstallerMarker,
                                                  Vantle::InstallerCookie);
        return path;
    }

    // Metadata of two packages plus entries that test the selection. The finished repository lacks
    // config, installer-config and extra.qrc but keeps configuration.txt, so a name that merely
    // begins with config is not dropped. In package A, package.xml and script.qs end up only in
    // the meta archive, while sub/notes.txt is in the archive and also stays as a file.
    static Files standardMetadata()
    {
        return Files{{QStringLiteral("Updates.xml"),
                      description({{QStringLiteral("A"), QStringLiteral("1.0")}, {QStringLiteral("B"), QStringLiteral("2.0-1")}})},
                     {QStringLiteral("A/package.xml"), "<Package><Name>A</Name></Package>"},
                     {QStringLiteral("A/script.qs"), "function Component() {}"},
                     {QStringLiteral("A/sub/notes.txt"), "notes"},
                     {QStringLiteral("B/package.xml"), "<Package><Name>B</Name></Package>"},
                     {QStringLiteral("config/config.xml"), "<Installer/>"},
                     {QStringLiteral("installer-config/config.xml"), "<Installer/>"},
                     {QStringLiteral("configuration.txt"), "kept"},
                     {QStringLiteral("extra.qrc"), "<RCC/>"}};
    }

    // Resource names begin with the package's version, 1.0 for A and 2.0-1 for B, as the file
    // names in the finished repository do. B has two data files, so more than one per package is
    // covered.
    static QMap<QString, Files> standardPackages()
    {
        QByteArray random(40000, '\0');
        for (int i = 0; i < random.size(); ++i) {
            // Not random but repeatable: the bytes begin 0, 138, 25, since 7919 % 251 is 138 and
            // 15838 % 251 is 25. A later call gives the same content to compare with, and the
            // largest product, about 317 million, fits an int.
            random[i] = char((i * 7919) % 251);
        }
        return {{QStringLiteral("A"), Files{{QStringLiteral("1.0content.7z"), random}}},
                {QStringLiteral("B"), Files{{QStringLiteral("2.0-1data.7z"), "B's data"},
                                            {QStringLiteral("2.0-1more.7z"), "more"}}}};
    }

    // Also replaces the registered metadata, so the operation should run before another tree is
    // registered. Empty if either step failed.
    QString standardInstallerData()
    {
        const QString rcc = registerMetadata(standardMetadata());
        return rcc.isEmpty() ? QString() : writeInstallerData(rcc, standardPackages());
    }

    // The operation comes from the factory, as registered under its name, and not from its
    // constructor. Null if the factory gives nothing or an object of another class.
    std::unique_ptr<CreateLocalRepositoryOperation> create(const QString &data, const QString &repository)
    {
        std::unique_ptr<XoUpdater::UpdateOperation> created(
            XoUpdater::UpdateOperationFactory::instance().createInstance(QStringLiteral("CreateLocalRepository")));
        auto *operation = dynamic_cast<CreateLocalRepositoryOperation *>(created.get());
        if (!operation) {
            return nullptr;
        }
        // Given up only after the cast has succeeded: until then created still owns the object and
        // deletes it on the early return.
        created.release();
        operation->setArguments({data, repository});
        return std::unique_ptr<CreateLocalRepositoryOperation>(operation);
    }

private slots:
    void initTestCase()
    {
        // If this fails, Qt Test skips the remaining test functions, which all need the folder.
        QVERIFY(m_dir.isValid());
        InitOperations::initKeepingTestHandler();
    }

    // The repository of two packages: what is there, what the archives hold,
    // what is recorded, and that the update finder reads it as a repository.
    void buildsRepositoryAndUndoesIt()
    {
        const QString data = standardInstallerData();
        QVERIFY(!data.isEmpty());
        const QString repository = m_dir.filePath(QStringLiteral("target/repository"));
        // With target already there, repository is the only folder the operation has to make. That
        // is why createddir is the repository itself further down, and why target must still stand
        // after the undo.
        QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("target"))));
        auto operation = create(data, repository);
        QVERIFY(operation);
        // No core: the offline check is left out.
        const Outcome outcome = run(operation.get());
        QVERIFY2(outcome.ok, qPrintable(outcome.text));
        // Each signal is recorded, so the list fixes the number and order of the steps, the
        // repeated 0.65 included.
        QCOMPARE(outcome.progress, (QList<double>{0.0, 0.25, 0.5, 0.65, 0.65, 0.775, 0.95, 1.0}));

        // The trailing slash is part of the expected local-repo value, while createddir is
        // recorded without one.
        const QString r = repository + QLatin1Char('/');
        const QStringList expected = sorted({r + "Updates.xml", r + "A/1.0meta.7z", r + "A/1.0content.7z",
                                             r + "A/sub/notes.txt", r + "B/2.0-1meta.7z", r + "B/2.0-1data.7z",
                                             r + "B/2.0-1more.7z", r + "configuration.txt"});
        QCOMPARE(filesBelow(repository), expected);
        // The recorded list must match the disk exactly: a file missing from it would be unknown
        // to the undo.
        QCOMPARE(sorted(operation->value(QStringLiteral("files")).toStringList()), expected);
        QCOMPARE(operation->value(QStringLiteral("local-repo")).toString(), r);
        QCOMPARE(operation->value(QStringLiteral("createddir")).toString(), repository);
        QVERIFY(outcome.output.contains(r + "A/1.0meta.7z"));
        QVERIFY(outcome.output.contains(r + "B/2.0-1data.7z"));
        QCOMPARE(readFile(r + "A/1.0content.7z"), standardPackages().value("A").value("1.0content.7z"));
        QCOMPARE(readFile(r + "B/2.0-1more.7z"), QByteArray("more"));

        // The t command makes 7z read the whole archive and verify it, which shows more than that
        // the file exists.
        for (const QString &archive : {r + "A/1.0meta.7z", r + "B/2.0-1meta.7z"}) {
            const CommandResult test = run7z({QStringLiteral("t"), archive});
            QVERIFY2(test.exitCode == 0, test.output.constData());
        }
        const CommandResult list = run7z({QStringLiteral("l"), QStringLiteral("-slt"), r + "A/1.0meta.7z"});
        // With -slt, 7z prints each property on its own line. The newline in the search text ends
        // the name, so the entry for folder A is not confused with A/package.xml.
        for (const char *entry : {"Path = A\n", "Path = A/package.xml\n", "Path = A/script.qs\n",
                                  "Path = A/sub/notes.txt\n"}) {
            QVERIFY2(list.output.contains(entry), list.output.constData());
        }

        XoUpdater::Application application(new NullStore);
        application.setUpdateSourcesXMLFileName(QString());
        application.setPackagesXMLFileName(m_dir.filePath(QStringLiteral("components.xml")));
        application.packagesInfo()->setApplicationName(QStringLiteral("App"));
        application.addUpdateSource(QStringLiteral("Local"), QStringLiteral("Local"), QString(),
                                    QUrl::fromLocalFile(repository), 1);
        XoUpdater::UpdateFinder finder(&application);
        // The finder lives on the stack, so it must not be deleted when it is done. Calling run
        // directly does the work in this thread, and the updates can be read right after it.
        finder.setAutoDelete(false);
        finder.run();
        // Keyed by name, so the order in which the finder lists the packages does not matter.
        QMap<QString, QString> found;
        for (XoUpdater::Update *update : finder.updates()) {
            found.insert(update->data(QStringLiteral("Name")).toString(),
                         update->data(QStringLiteral("Version")).toString());
        }
        QCOMPARE(found, (QMap<QString, QString>{{"A", "1.0"}, {"B", "2.0-1"}}));

        // Restored from its stored form, as a maintenance tool does.
        std::unique_ptr<XoUpdater::UpdateOperation> restored(operation->clone());
        // The undo gets only what the XML carries, so this fails if the file list or the created
        // folder is not stored.
        QVERIFY(restored->fromXml(operation->toXml()));
        auto *undo = dynamic_cast<CreateLocalRepositoryOperation *>(restored.get());
        const Outcome undone = run(undo, true);
        QVERIFY2(undone.ok, qPrintable(undone.text));
        QVERIFY(!QFileInfo::exists(repository));
        QVERIFY(QFileInfo::exists(m_dir.filePath(QStringLiteral("target"))));
        // Removed files are struck from the list, so a complete undo leaves it empty.
        QCOMPARE(undo->value(QStringLiteral("files")).toStringList(), QStringList());
    }

    void refusesInstallerThatIsNotOfflineOnly()
    {
        const QString data = standardInstallerData();
        const QString repository = m_dir.filePath(QStringLiteral("online/repository"));
        // Something already stands at the target, which shows that the refusal comes before an old
        // repository is cleared away.
        QVERIFY(writeFile(repository + QStringLiteral("/kept.txt"), "kept"));
        PackageManagerCore core;
        auto operation = create(data, repository);
        // The core is passed as a plain pointer, so it has to outlive the run. Without this value
        // the offline check is left out, as in the other tests.
        operation->setValue(QStringLiteral("installer"), QVariant::fromValue(&core));
        const Outcome outcome = run(operation.get());
        QVERIFY(!outcome.ok);
        QCOMPARE(outcome.error, int(XoUpdater::UpdateOperation::OperationError));
        QCOMPARE(outcome.text, QStringLiteral("Installer needs to be an offline version: %1.").arg(data));
        QCOMPARE(filesBelow(repository), QStringList(repository + QStringLiteral("/kept.txt")));
        // Progress reaches 1.0 after a refusal too, so a progress display does not hang halfway.
        QCOMPARE(outcome.progress, (QList<double>{0.0, 1.0}));
    }

    void wrongArgumentCountChangesNothing()
    {
        auto operation = create(QStringLiteral("a"), QStringLiteral("b"));
        operation->setArguments({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
        const Outcome outcome = run(operation.get());
        QVERIFY(!outcome.ok);
        QCOMPARE(outcome.error, int(XoUpdater::UpdateOperation::InvalidArgumentsError));
        QCOMPARE(outcome.text, QStringLiteral("Invalid arguments in CreateLocalRepository: 3 arguments given, "
                                              "exactly 2 expected."));
        QCOMPARE(outcome.progress, (QList<double>{0.0, 1.0}));
        QCOMPARE(operation->value(QStringLiteral("files")).toStringList(), QStringList());
        // The relative path is looked up from the current folder, where an operation that ignored
        // the surplus argument would have worked.
        QVERIFY(!QFileInfo::exists(QStringLiteral("b")));
    }

    // The second package fails (a resource name that would lead out of its
    // folder): everything made so far is listed, nothing is written outside,
    // and the undo removes exactly what was made.
    void failureInSecondPackageIsUndone()
    {
        const QString rcc = registerMetadata(standardMetadata());
        QMap<QString, Files> packages = standardPackages();
        // The map sorts ../evil before the names beginning with 2, so B fails at its first data
        // file. By then A is finished and B has its meta archive, which are the two files looked
        // for below.
        packages[QStringLiteral("B")].insert(QStringLiteral("../evil"), "evil");
        const QString data = writeInstallerData(rcc, packages);
        // Folder failing is not made in advance, so it belongs to what the operation creates, and
        // the undo has to remove it as well.
        const QString parent = m_dir.filePath(QStringLiteral("failing"));
        const QString repository = parent + QStringLiteral("/repository");
        auto operation = create(data, repository);
        const Outcome outcome = run(operation.get());
        QVERIFY(!outcome.ok);
        QCOMPARE(outcome.error, int(XoUpdater::UpdateOperation::OperationError));
        QCOMPARE(outcome.text, QStringLiteral("Invalid resource name \"../evil\" in package B."));
        // The repository's location is recorded only on success, so nothing can take a half-built
        // one for usable.
        QVERIFY(!operation->hasValue(QStringLiteral("local-repo")));
        const QStringList made = filesBelow(parent);
        QVERIFY(made.contains(repository + QStringLiteral("/B/2.0-1meta.7z")));
        QVERIFY(made.contains(repository + QStringLiteral("/A/1.0content.7z")));
        QCOMPARE(sorted(operation->value(QStringLiteral("files")).toStringList()), made);
        QCOMPARE(outcome.progress.last(), 1.0);

        const Outcome undone = run(operation.get(), true);
        QVERIFY2(undone.ok, qPrintable(undone.text));
        QVERIFY(!QFileInfo::exists(parent));
    }

    // The %1 in the messages becomes the path of the copied Updates.xml, where the bad text was
    // read.
    void refusesNamesLeadingOut_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("message");
        QTest::newRow("name with ..") << "../outside" << "1.0" << "Invalid package name \"../outside\" in %1.";
        QTest::newRow("name with /") << "a/b" << "1.0" << "Invalid package name \"a/b\" in %1.";
        // A backslash is an ordinary character in Unix file names, yet it is refused there too.
        QTest::newRow("name with \\") << "a\\b" << "1.0" << "Invalid package name \"a\\b\" in %1.";
        // An empty name adds nothing to the repository's path, so such a package would have no
        // folder of its own.
        QTest::newRow("no name") << "" << "1.0" << "Invalid package name \"\" in %1.";
        QTest::newRow("version with ..") << "A" << "../../v" << "Invalid version \"../../v\" of package A in %1.";
    }

    void refusesNamesLeadingOut()
    {
        QFETCH(QString, name);
        QFETCH(QString, version);
        QFETCH(QString, message);
        Files meta{{QStringLiteral("Updates.xml"), description({{name, version}})},
                   {QStringLiteral("A/package.xml"), "<Package/>"}};
        const QString rcc = registerMetadata(meta);
        // No package data is needed, since the name or version is refused before any would be
        // read.
        const QString data = writeInstallerData(rcc, {});
        // Building the metadata and data has just raised m_trees twice, so each row gets a folder
        // that does not exist yet.
        const QString parent = m_dir.filePath(QStringLiteral("names%1").arg(m_trees));
        const QString repository = parent + QStringLiteral("/deep/repository");
        auto operation = create(data, repository);
        const Outcome outcome = run(operation.get());
        QVERIFY(!outcome.ok);
        QCOMPARE(outcome.text, message.arg(repository + QStringLiteral("/Updates.xml")));
        // Only the copied meta resources were made, all listed.
        QCOMPARE(filesBelow(parent), sorted({repository + QStringLiteral("/Updates.xml"),
                                             repository + QStringLiteral("/A/package.xml")}));
        QCOMPARE(sorted(operation->value(QStringLiteral("files")).toStringList()), filesBelow(parent));
        // Three folders were missing: the parent, deep and repository. The topmost one made is
        // recorded, so the undo can clear the whole chain.
        QCOMPARE(operation->value(QStringLiteral("createddir")).toString(), parent);
        QVERIFY(run(operation.get(), true).ok);
        QVERIFY(!QFileInfo::exists(parent));
    }

    void undoKeepsFilesTheUserAdded()
    {
        const QString data = standardInstallerData();
        const QString repository = m_dir.filePath(QStringLiteral("user/repository"));
        QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("user"))));
        auto operation = create(data, repository);
        QVERIFY(run(operation.get()).ok);
        const QString added = repository + QStringLiteral("/A/added.txt");
        QVERIFY(writeFile(added, "mine"));

        // The folder stays with the user's file, named, and the undo has
        // done its part.
        QTest::ignoreMessage(QtWarningMsg,
                             qPrintable(QStringLiteral("Not removing %1: it still holds %2.").arg(repository, added)));
        // The undo still counts as successful. Had the announced warning not appeared, Qt Test
        // would fail the slot.
        const Outcome outcome = run(operation.get(), true);
        QVERIFY2(outcome.ok, qPrintable(outcome.text));
        QCOMPARE(filesBelow(repository), QStringList(added));
        // The list is empty although the folder stays, so a repeated undo finds no listed files
        // left to remove.
        QCOMPARE(operation->value(QStringLiteral("files")).toStringList(), QStringList());
    }

    // A file of the repository the user deleted counts as removed: the undo
    // takes the rest, folders and all.
    void undoTakesAFileRemovedByHandForGone()
    {
        const QString data = standardInstallerData();
        const QString repository = m_dir.filePath(QStringLiteral("byhand/repository"));
        QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("byhand"))));
        auto operation = create(data, repository);
        QVERIFY(run(operation.get()).ok);
        // Taken from the recorded list, so it is certain to be a file the undo would look for.
        const QString first = operation->value(QStringLiteral("files")).toStringList().first();
        QVERIFY(QFile::remove(first));

        const Outcome outcome = run(operation.get(), true);
        QVERIFY2(outcome.ok, qPrintable(outcome.text));
        // The missing file leaves the list like the removed ones instead of stopping the undo.
        QCOMPARE(operation->value(QStringLiteral("files")).toStringList(), QStringList());
        QVERIFY(!QFileInfo::exists(repository));
    }

    // An earlier repository is replaced: its read-only files go, a link in it
    // is removed as a link and hands nothing its mode, and a link standing
    // for the whole folder goes without what it points to.
    void replacesExistingRepository()
    {
        const QString data = standardInstallerData();
        const QString outside = m_dir.filePath(QStringLiteral("outside"));
        QVERIFY(writeFile(outside + QStringLiteral("/secret.txt"), "secret"));
        const QByteArray secret = QFile::encodeName(outside + QStringLiteral("/secret.txt"));
        // A known mode, owner only, so that a change made through the link would show afterwards.
        QCOMPARE(::chmod(secret.constData(), 0600), 0);

        const QString repository = m_dir.filePath(QStringLiteral("again/repository"));
        QVERIFY(writeFile(repository + QStringLiteral("/old/readonly.txt"), "old"));
        // A read-only file must not stop the old folder from being cleared.
        QCOMPARE(::chmod(QFile::encodeName(repository + QStringLiteral("/old/readonly.txt")).constData(), 0444), 0);
        QVERIFY(QFile::link(outside + QStringLiteral("/secret.txt"), repository + QStringLiteral("/link.txt")));
        auto operation = create(data, repository);
        const Outcome outcome = run(operation.get());
        QVERIFY2(outcome.ok, qPrintable(outcome.text));
        QVERIFY(!QFileInfo::exists(repository + QStringLiteral("/old")));
        QVERIFY(!QFileInfo(repository + QStringLiteral("/link.txt")).isSymLink());
        // Only the repository folder is made anew; again was there before, so it is not recorded
        // as created.
        QCOMPARE(operation->value(QStringLiteral("createddir")).toString(), repository);
        struct stat status;
        QCOMPARE(::stat(secret.constData(), &status), 0);
        // The mask drops the file type bits and leaves the permissions. Changing the mode through
        // link.txt would have altered this file, because chmod follows links.
        QCOMPARE(int(status.st_mode & 07777), 0600);

        const QString linked = m_dir.filePath(QStringLiteral("linked/repository"));
        QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("linked"))));
        // Here the repository path itself is a link to a folder. Clearing it must remove the link
        // and not empty the folder behind it.
        QVERIFY(QFile::link(outside, linked));
        auto second = create(data, linked);
        const Outcome replaced = run(second.get());
        QVERIFY2(replaced.ok, qPrintable(replaced.text));
        QVERIFY(!QFileInfo(linked).isSymLink());
        QCOMPARE(filesBelow(outside), QStringList(outside + QStringLiteral("/secret.txt")));
        QCOMPARE(readFile(outside + QStringLiteral("/secret.txt")), QByteArray("secret"));
    }

    // The home folder and the folders above it are never removed to make
    // room for a repository.
    void refusesProtectedFolders()
    {
        const QString data = standardInstallerData();
        const QString home = m_dir.filePath(QStringLiteral("homes/user"));
        QVERIFY(writeFile(home + QStringLiteral("/document.txt"), "mine"));
        // HOME holds for the whole process. It is pointed at a folder inside m_dir, so the real
        // home folder is not at stake if the refusal fails.
        const QByteArray savedHome = qgetenv("HOME");
        qputenv("HOME", QFile::encodeName(home));
        // The results are only collected in the loop and checked after HOME is restored. A failing
        // check inside it would return at once and leave the changed HOME to the later tests.
        QStringList texts;
        for (const QString &folder : {home, m_dir.filePath(QStringLiteral("homes"))}) {
            auto operation = create(data, folder);
            const Outcome outcome = run(operation.get());
            // A run that wrongly succeeds leaves a text that cannot begin with the refusal, so the
            // check below catches it.
            texts << (outcome.ok ? QStringLiteral("performed") : outcome.text);
        }
        qputenv("HOME", savedHome);
        QCOMPARE(texts.size(), 2);
        for (const QString &text : qAsConst(texts)) {
            QVERIFY2(text.startsWith(QStringLiteral("Refusing to replace ")), qPrintable(text));
        }
        QCOMPARE(readFile(home + QStringLiteral("/document.txt")), QByteArray("mine"));
    }

    // A stored operation without "createddir" (its perform never made the
    // folder): only listed files inside the repository go, and no folder.
    void undoWithoutCreatedFolderRemovesOnlyListedFiles()
    {
        const QString repository = m_dir.filePath(QStringLiteral("nodir/repository"));
        const QString inside = repository + QStringLiteral("/A/file.txt");
        const QString outside = m_dir.filePath(QStringLiteral("nodir/outside.txt"));
        QVERIFY(writeFile(inside, "x"));
        QVERIFY(writeFile(outside, "y"));
        // The operation is never performed, and installer.dat does not exist: this undo has only
        // its arguments and the list to go by.
        auto operation = create(QStringLiteral("installer.dat"), repository);
        // Only the first entry lies inside the repository. The third begins with the repository's
        // path but leads out of it: the two steps up from A end in nodir, at the same outside.txt
        // as the second. Comparing the beginnings of the paths would not be enough to tell.
        operation->setValue(QStringLiteral("files"), QStringList{inside, outside, repository + "/A/../../outside.txt"});
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Not removing ")));
        // One ignoreMessage covers one message, and two entries are refused, so the announcement
        // is needed twice.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Not removing ")));
        const Outcome outcome = run(operation.get(), true);
        QVERIFY2(outcome.ok, qPrintable(outcome.text));
        QVERIFY(!QFileInfo::exists(inside));
        // The folder stays although it is empty now, since without createddir there is no record
        // that the operation made it.
        QVERIFY(QFileInfo::exists(repository + QStringLiteral("/A")));
        QCOMPARE(readFile(outside), QByteArray("y"));
    }
};

QTEST_GUILESS_MAIN(tst_CreateLocalRepository)
#include "tst_createlocalrepository.moc"
