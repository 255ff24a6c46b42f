/*
 * Builds component trees with a real core and checks what comes out: the installed tree from
 * components.xml, the full tree from repositories and the installer's own resources, and the
 * updater's list. A test typically writes a record or a repository, creates a core whose marker
 * sets its role, calls fetchLocalPackagesTree() or fetchRemotePackagesTree(), and then compares
 * status, error text, signals and components. Repositories are folders with Updates.xml and packed
 * metadata, reached through file URLs or the local test server. The work folder and the resources
 * are renewed by init() and must be ready before the core is created, while the server and its
 * folder last for the whole run.
 */
#include "components/component.h"
#include "components/componentmodel.h"
#include "core/packagemanagercore.h"
#include "core/packagemanagercore_p.h"
#include "data/binaryformatenginehandler.h"
#include "foundation/messageboxhandler.h"
#include "foundation/repository.h"
#include "metadata/packagesinfo.h"
#include "metadata/update.h"
#include "metadata/updatesourcesinfo.h"
#include "network/filedownloaderfactory.h"

#include "../foundation/messagecapture.h"
#include "../foundation/resourcefixture.h"
#include "../network/testserver.h"
#include "toolfixture.h"

#include <QRegularExpression>
#include <QtTest>

#include <memory>

using Vantle::Component;
using Vantle::PackageManagerCore;
using Vantle::Repository;

namespace {

// One PackageUpdate of a repository description, with its meta archive.
struct Package
{
    QString name;
    QString version;
    // Further elements of the description.
    QByteArray elements;
    // The component script, stored as NAME/script.qs; none when empty.
    QByteArray script;
};
using Packages = QList<Package>;

// The elements are raw XML put into the description as they stand, so they must be well formed.
// The defaults give a plain package of version 1.0 without a script.
Package package(const QString &name, const QString &version = QStringLiteral("1.0"),
                const QByteArray &elements = QByteArray(), const QByteArray &script = QByteArray())
{
    return Package{name, version, elements, script};
}

// The head goes between the application's name and version and the first package, which is where
// checksumRuleIsEachRepositorysOwn() puts its Checksum element. The application name has to match
// the one useResources() configures, or the core turns the repository down.
QByteArray description(const Packages &packages, const QByteArray &head = QByteArray())
{
    QByteArray xml = "<Updates><ApplicationName>Tree App</ApplicationName>"
                     "<ApplicationVersion>1.0</ApplicationVersion>" +
                     head;
    for (const Package &p : packages) {
        xml += "<PackageUpdate><Name>" + p.name.toUtf8() + "</Name><Version>" + p.version.toUtf8() + "</Version>";
        // The default date is added only if the caller gives none, so that no package ends up with
        // two. Tests about update dates rely on passing their own.
        if (!p.elements.contains("<ReleaseDate>")) {
            xml += "<ReleaseDate>2021-01-01</ReleaseDate>";
        }
        // The file name is the one makeRepository() and useResources() store the script under; the
        // three must agree.
        if (!p.script.isEmpty()) {
            xml += "<Script>script.qs</Script>";
        }
        xml += p.elements + "</PackageUpdate>";
    }
    return xml + "</Updates>";
}

// Creates missing parent folders and replaces an existing file. The result of mkpath() need not be
// looked at, because open() fails if the folder is not there. Flushing before the return makes a
// late write error count as a failure too.
bool write(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size() && file.flush();
}

// Sorted, so that comparisons do not depend on the order in which the core lists components. The
// expected lists have to be written in sorted order as well.
QStringList names(const QList<Component *> &components)
{
    QStringList result;
    for (const Component *component : components) {
        result.append(component->name());
    }
    result.sort();
    return result;
}

// Searches only the given list, unlike componentByName(), which asks the core. This lets a test
// say which list a component must be in. Returns null if the name is not there.
Component *findIn(const QList<Component *> &components, const QString &name)
{
    for (Component *component : components) {
        if (component->name() == name) {
            return component;
        }
    }
    return nullptr;
}

// The script leaves its origin in the component's LoadedFrom value, which shows which source's
// script ran when two sources offer the same package. The origin is placed inside a quoted script
// string, so it must not contain quotes or backslashes.
const QByteArray scriptSettingOrigin(const QByteArray &origin)
{
    return "function Component() { component.setValue(\"LoadedFrom\", \"" + origin + "\"); }";
}

// The script itself is valid; the error comes only when its Component function is run, which is
// the moment scriptErrorFailsTheBuild() is about.
const QByteArray throwingScript = "function Component() { throw new Error(\"script went wrong\"); }";

} // namespace

// Needed for Packages to serve as a column type in scriptErrorFailsTheBuild_data(). The macro has
// to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Package)
Q_DECLARE_METATYPE(Packages)

class tst_ComponentTrees : public QObject
{
    Q_OBJECT

private:
    // Receives the temporary folders of the run once initTestCase() has pointed TMPDIR at it.
    QTemporaryDir m_tmp;
    // Root folder of the test server. It outlives the single tests, so each served repository
    // needs a name of its own.
    QTemporaryDir m_served;
    TestServer m_server;
    // Filled by useResources() and released after each test by cleanup().
    ResourceFixture m_resources;
    // Held by pointer so that init() can put a new folder in its place for each test; the old one
    // is deleted with its contents at that moment.
    std::unique_ptr<QTemporaryDir> m_work;

    // The directory that the configuration names as TargetDir, and so where the core looks for
    // components.xml. Can be used only after init() has made the work folder.
    QString target() const { return m_work->filePath(QStringLiteral("target")); }

    QString httpUrl(const QString &repository, const QString &kind = QStringLiteral("tree")) const
    {
        // The port is known only once the server runs, so no URL can be made before
        // initTestCase(). Kind and repository go in through one arg() call, so a percent sign in
        // the first is not taken for a placeholder of the second.
        return QStringLiteral("http://127.0.0.1:%1/%2/%3").arg(m_server.port()).arg(kind, repository);
    }

    // Updates.xml and one meta archive (made by 7z) per package in folder.
    void makeRepository(const QString &folder, const Packages &packages, const QByteArray &head = QByteArray())
    {
        // A QVERIFY that fails in a helper marks the test as failed but returns from the helper
        // alone; the calling test runs on.
        QVERIFY(write(folder + QStringLiteral("/Updates.xml"), description(packages, head)));
        for (const Package &p : packages) {
            // A fresh folder for each package, so an archive cannot pick up the files of the
            // package before it.
            QTemporaryDir staging;
            // A package without a script still gets a small package.xml, so that there is always a
            // folder to put into the archive.
            const QString file = p.script.isEmpty() ? QStringLiteral("/package.xml") : QStringLiteral("/script.qs");
            QVERIFY(write(staging.filePath(p.name + file), p.script.isEmpty() ? QByteArray("<Package/>") : p.script));
            // For package a of version 1.0 this gives a/1.0meta.7z below the repository folder:
            // the version is part of the file name.
            const QString archive = QStringLiteral("%1/%2/%3meta.7z").arg(folder, p.name, p.version);
            QDir().mkpath(QFileInfo(archive).absolutePath());
            QString error;
            // The package is named by a relative path with the staging folder as the working
            // directory, so the entries are stored as NAME/script.qs and not with the path of the
            // temporary folder.
            QVERIFY2(ToolFixture::sevenZip({QStringLiteral("a"), QStringLiteral("-t7z"), archive, p.name},
                                           staging.path(), &error),
                     qPrintable(error));
        }
    }

    // A repository folder of this test, for file: URLs.
    QString localRepository(const QString &name, const Packages &packages, const QByteArray &head = QByteArray())
    {
        // Lies in the work folder of the current test, so names may be used again in other tests.
        const QString folder = m_work->filePath(name);
        makeRepository(folder, packages, head);
        return QUrl::fromLocalFile(folder).toString();
    }

    // A repository the test server serves below /tree/ and /authtree/.
    QString servedRepository(const QString &name, const Packages &packages, const QByteArray &head = QByteArray())
    {
        // Written below the server's root while the server is already running, which is why the
        // server can be started once for all tests. The returned URL uses /tree/;
        // credentialsStayNative() ignores it and makes its own for /authtree/.
        makeRepository(m_served.filePath(name), packages, head);
        return httpUrl(name);
    }

    // The installer data's meta resources: the configuration and the
    // installer's own package descriptions with their scripts.
    void useResources(const Packages &own = Packages())
    {
        QMap<QString, QByteArray> files;
        // This entry makes a core use target() without being told in the test. It is part of each
        // call because init() makes the first call without packages, and a test that needs some
        // calls again.
        files.insert(QStringLiteral("installer-config/config.xml"),
                     "<Installer><Name>Tree App</Name><Version>1.0</Version><TargetDir>" + target().toUtf8() +
                         "</TargetDir></Installer>");
        // Without packages of its own the installer gets no Updates.xml at all, rather than an
        // empty one.
        if (!own.isEmpty()) {
            files.insert(QStringLiteral("Updates.xml"), description(own));
        }
        for (const Package &p : own) {
            // The scripts lie unpacked beside the description, under the same NAME/script.qs path
            // that a repository's archive has inside.
            if (!p.script.isEmpty()) {
                files.insert(p.name + QStringLiteral("/script.qs"), p.script);
            }
        }
        QString error;
        QVERIFY2(m_resources.add(files, QStringLiteral("/metadata"), &error), qPrintable(error));
    }

    // The installed-components record; each entry is a Package element's body.
    static void writeRecord(const QString &directory, const QList<QByteArray> &packages)
    {
        // An empty list still gives a well-formed record with a header and no package; the "empty
        // record" case of installedTreeFailures() depends on that.
        QByteArray xml = "<Packages><ApplicationName>Tree App</ApplicationName>"
                         "<ApplicationVersion>1.0</ApplicationVersion>";
        for (const QByteArray &body : packages) {
            xml += "<Package>" + body + "</Package>";
        }
        QVERIFY(write(directory + QStringLiteral("/components.xml"), xml + "</Packages>"));
    }

    // Makes the body of one Package element for writeRecord(). The extra part is raw XML, used for
    // instance to add a Title or a LastUpdateDate.
    static QByteArray installed(const QString &name, const QString &version, const QByteArray &extra = QByteArray())
    {
        return "<Name>" + name.toUtf8() + "</Name><Version>" + version.toUtf8() + "</Version>" + extra;
    }

    // The marker decides whether the core acts as installer, package manager or updater. There are
    // no operations and no data to install: these tests end when the tree is built.
    std::unique_ptr<PackageManagerCore> create(qint64 marker)
    {
        return std::make_unique<PackageManagerCore>(marker, QList<Vantle::OperationBlob>(), QString(), QString(),
                                                    Vantle::Protocol::Debug);
    }

    static void useRepositories(PackageManagerCore *core, const QStringList &urls)
    {
        // The set keeps no order, so a test must not expect its repositories to be read in the
        // order of the URLs.
        QSet<Repository> repositories;
        for (const QString &url : urls) {
            repositories.insert(Repository(QUrl(url), true));
        }
        core->settings().setDefaultRepositories(repositories);
    }

    int requestsFor(const QString &path)
    {
        // Counts the requests for one repository's Updates.xml in the server's log. The path is
        // escaped because a dot in a name would otherwise match any character, and the pattern
        // expects a query after the file name. Requests below /authtree/ are not counted.
        return m_server.log().filter(QRegularExpression(QStringLiteral(" /tree/%1/Updates\\.xml\\?")
                                                            .arg(QRegularExpression::escape(path))))
            .size();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        // The metadata job's folders land here, and only here.
        qputenv("TMPDIR", QFile::encodeName(m_tmp.path()));
        QString error;
        // Started once with the served folder as its root; the user and password given here are
        // the ones credentialsStayNative() has to offer.
        QVERIFY2(m_server.start(QStringLiteral("../network/testserver.py"),
                                {"--root", m_served.path(), "--user", "alice", "--password", "s3cret"}, &error),
                 qPrintable(error));
        // Spies record component lists only as a known type.
        qRegisterMetaType<QList<Component *>>("QList<Vantle::Component*>");
        // Boxes are answered and logged, never shown.
        Vantle::MessageBoxHandler::instance()->setDefaultAction(Vantle::MessageBoxHandler::Accept);
    }

    void init()
    {
        // The order of these steps counts: target() needs the new work folder, and useResources()
        // writes the path of target() into the configuration.
        m_work = std::make_unique<QTemporaryDir>();
        QVERIFY(m_work->isValid());
        // The target directory exists in each test, so a test about a missing record is about the
        // file and not about its folder.
        QVERIFY(QDir().mkpath(target()));
        useResources();
    }

    // Proxy factory and visibility of virtual components are set through static functions, so they
    // would outlast the core of one test and reach the next. QTest calls this after a failed test
    // as well.
    void cleanup()
    {
        m_resources.release();
        XoUpdater::FileDownloaderFactory::setProxyFactory(nullptr);
        PackageManagerCore::setVirtualComponentsVisible(false);
    }

    void clearedListsLeaveNoComponentInTheModel()
    {
        writeRecord(target(), {installed("A", "1.0"), installed("B", "1.0")});
        auto core = create(PackageManagerCore::PackageManagerMarker);
        // The model is asked for before the fetch, so it is filled by the reset signals of the
        // build.
        Vantle::ComponentModel *model = core->defaultComponentModel();
        QVERIFY2(core->fetchLocalPackagesTree(), qPrintable(core->error()));
        QCOMPARE(model->rowCount(), 2);

        // As a build that stops early leaves it: lists cleared, no new tree.
        core->d_func()->clearAllComponentLists();
        QCOMPARE(model->rowCount(), 0);
        // The model's set of checked components has to be emptied along with its rows, or it would
        // go on naming components the core has dropped.
        QVERIFY(model->checked().isEmpty());
    }

    void installedTreeShowsVersionsThroughInheritance()
    {
        // B has its own version, and A.sub takes it from B. E takes it from A.sub and so from B as
        // well, giving 2.0 instead of its own 3.0. C and D point at each other, and F points at a
        // name that is not installed; neither can be resolved.
        writeRecord(target(), {installed("A", "1.0", "<Title>A</Title>"),
                               "<Name>B</Name><Version>2.0</Version><Title>B</Title>",
                               "<Name>C</Name><Version inheritVersionFrom=\"D\">1.0</Version><Title>C</Title>",
                               "<Name>D</Name><Version inheritVersionFrom=\"C\">1.0</Version><Title>D</Title>",
                               "<Name>E</Name><Version inheritVersionFrom=\"A.sub\">3.0</Version><Title>E</Title>",
                               "<Name>A.sub</Name><Version inheritVersionFrom=\"B\">1.5</Version>",
                               "<Name>F</Name><Version inheritVersionFrom=\"gone\">1.0</Version><Title>F</Title>"});
        auto core = create(PackageManagerCore::PackageManagerMarker);
        // The spies have to exist before the fetch, since a spy records only what is emitted after
        // it was made.
        QSignalSpy started(core.get(), &PackageManagerCore::startAllComponentsReset);
        QSignalSpy finished(core.get(), &PackageManagerCore::finishAllComponentsReset);
        QSignalSpy added(core.get(), &PackageManagerCore::componentAdded);

        QVERIFY2(core->fetchLocalPackagesTree(), qPrintable(core->error()));
        QCOMPARE(core->status(), int(PackageManagerCore::Success));
        QCOMPARE(started.count(), 1);
        QCOMPARE(finished.count(), 1);

        const QList<Component *> roots = core->components(PackageManagerCore::RootComponents);
        // A.sub is missing here because it hangs under A; the list holds top-level components
        // only.
        QCOMPARE(names(roots), QStringList({"A", "B", "C", "D", "E", "F"}));
        QCOMPARE(names(finished.at(0).at(0).value<QList<Component *>>()), names(roots));
        // The signal comes once for each of the six top-level components and not for A.sub.
        QCOMPARE(added.count(), roots.size());
        // Sorted by display name, the priorities being equal.
        QCOMPARE(roots.first()->name(), QStringLiteral("A"));
        QCOMPARE(roots.last()->name(), QStringLiteral("F"));

        Component *sub = core->componentByName(QStringLiteral("A.sub"));
        QVERIFY(sub);
        QCOMPARE(sub->parentComponent(), core->componentByName(QStringLiteral("A")));

        // Expected texts by component. An inherited version that cannot be resolved shows as
        // invalid, not as the version written in the record: C, D and F all have 1.0 there.
        const QHash<QString, QString> shown = {{"A", "1.0"}, {"B", "2.0"}, {"A.sub", "2.0"}, {"E", "2.0"},
                                               {"C", "invalid"}, {"D", "invalid"}, {"F", "invalid"}};
        for (auto it = shown.cbegin(); it != shown.cend(); ++it) {
            Component *component = core->componentByName(it.key());
            QVERIFY(component);
            QCOMPARE(component->value(QStringLiteral("DisplayVersion")), it.value());
            QVERIFY(component->isInstalled());
            // A parent's box follows its children in the model.
            QVERIFY2(component->isTristate() || component->checkState() == Qt::Checked, qPrintable(it.key()));
        }
    }

    void installedTreeFailures_data()
    {
        QTest::addColumn<qint64>("marker");
        // Chooses what the test writes: 0 leaves the file out, 1 writes a record with one package,
        // 2 writes a record without packages.
        QTest::addColumn<int>("record");
        QTest::addColumn<QString>("error");
        const QString notManager = QStringLiteral("Application not running in Package Manager mode!");
        // The installer and the updater get a usable record, so their failure can only come from
        // the role.
        QTest::newRow("installer") << qint64(PackageManagerCore::InstallerMarker) << 1 << notManager;
        QTest::newRow("updater") << qint64(PackageManagerCore::UpdaterMarker) << 1 << notManager;
        // The placeholder stands for the path of the record, which is known only in the test
        // itself, where the work folder exists.
        QTest::newRow("no record") << qint64(PackageManagerCore::PackageManagerMarker) << 0
                                   << QStringLiteral("Failure to read packages from: %1.");
        QTest::newRow("empty record") << qint64(PackageManagerCore::PackageManagerMarker) << 2
                                      << QStringLiteral("No installed packages found.");
    }

    void installedTreeFailures()
    {
        QFETCH(qint64, marker);
        QFETCH(int, record);
        QFETCH(QString, error);
        if (record == 1) {
            writeRecord(target(), {installed("A", "1.0")});
        } else if (record == 2) {
            writeRecord(target(), {});
        }
        auto core = create(marker);
        QSignalSpy started(core.get(), &PackageManagerCore::startAllComponentsReset);
        QVERIFY(!core->fetchLocalPackagesTree());
        QCOMPARE(core->status(), int(PackageManagerCore::Failure));
        // Only the "no record" text has a placeholder to fill. For the others arg() returns the
        // text as it is, after logging a warning about the missing place.
        QCOMPARE(core->error(), error.arg(QDir(target()).absoluteFilePath(QStringLiteral("components.xml"))));
        // The failure has to be found before the reset is announced, or models would wait for a
        // finish that does not come.
        QCOMPARE(started.count(), 0);
        QVERIFY(core->components(PackageManagerCore::All).isEmpty());
    }

    void installerReadsNoRecord()
    {
        // Not even a record that is there.
        writeRecord(target(), {installed("A", "1.0")});
        // An installer asked for installed packages answers with an empty list. That is no error,
        // so the status has to be the same before and after the question.
        auto core = create(PackageManagerCore::InstallerMarker);
        QCOMPARE(core->status(), int(PackageManagerCore::Unfinished));
        QVERIFY(core->localInstalledPackages().isEmpty());
        QCOMPARE(core->status(), int(PackageManagerCore::Unfinished));
    }

    void recordFollowsTheTargetDirectory()
    {
        const QString other = m_work->filePath(QStringLiteral("other"));
        // The record lies outside the configured target, where only a change of TargetDir can lead
        // the core.
        writeRecord(other, {installed("Z", "4.0")});
        auto core = create(PackageManagerCore::PackageManagerMarker);
        // Changed after the core was made, so the path of the record must be worked out when it is
        // read and not once at the start.
        core->setValue(QStringLiteral("TargetDir"), other);

        QVERIFY2(core->fetchLocalPackagesTree(), qPrintable(core->error()));
        QCOMPARE(names(core->components(PackageManagerCore::All)), QStringList({"Z"}));
        QCOMPARE(core->localInstalledPackages().value(QStringLiteral("Z")).version, QStringLiteral("4.0"));

        // And back to a target without a record.
        core->setValue(QStringLiteral("TargetDir"), target());
        // A record read earlier must not be used again for another directory: Z is known from the
        // first fetch, yet this one has to fail and name the new path.
        QVERIFY(!core->fetchLocalPackagesTree());
        QVERIFY2(core->error().contains(QDir(target()).absoluteFilePath(QStringLiteral("components.xml"))),
                 qPrintable(core->error()));
    }

    void onlineInstallerTree()
    {
        // Replaces the resources of init(). Package own exists only here, while a is offered in
        // the same version by a repository too, so that the test can tell which source wins.
        useResources({package(QStringLiteral("own"), QStringLiteral("1.0"), "<Default>true</Default>",
                              scriptSettingOrigin("installer")),
                      package(QStringLiteral("a"), QStringLiteral("1.0"), QByteArray(),
                              scriptSettingOrigin("installer"))});
        // Holds the special cases: a child whose direct parent a.b does not exist, a dependency
        // that only the other repository can meet, a virtual child, and a virtual package that is
        // also marked as default.
        const QString first = servedRepository(
            QStringLiteral("online1"),
            {package(QStringLiteral("a"), QStringLiteral("1.0"), "<DownloadableArchives>data.7z</DownloadableArchives>",
                     scriptSettingOrigin("repository")),
             package(QStringLiteral("a.b.c"), QStringLiteral("1.0"),
                     "<Default>true</Default><Dependencies>x.y</Dependencies>"),
             package(QStringLiteral("a.hidden"), QStringLiteral("1.0"), "<Virtual>true</Virtual>"),
             package(QStringLiteral("v"), QStringLiteral("1.0"), "<Virtual>true</Virtual><Default>true</Default>")});
        // Reached through a file URL while the first comes over HTTP, so one tree is put together
        // from both kinds of source.
        const QString second = localRepository(QStringLiteral("online2"), {package(QStringLiteral("x.y"))});

        auto core = create(PackageManagerCore::InstallerMarker);
        useRepositories(core.get(), {first, second});
        QSignalSpy added(core.get(), &PackageManagerCore::componentAdded);
        QSignalSpy finished(core.get(), &PackageManagerCore::finishAllComponentsReset);

        QVERIFY2(core->fetchRemotePackagesTree(), qPrintable(core->error()));
        QCOMPARE(core->status(), int(PackageManagerCore::Success));

        const QList<Component *> roots = core->components(PackageManagerCore::RootComponents);
        // x.y is a root although its name has a dot, since there is no x to hang under. The
        // virtual v is listed like any other.
        QCOMPARE(names(roots), QStringList({"a", "own", "v", "x.y"}));
        // Announced once for each top-level component; a.b.c and a.hidden are not announced
        // separately.
        QCOMPARE(added.count(), 4);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(names(core->components(PackageManagerCore::AllNoReplacements)),
                 QStringList({"a", "a.b.c", "a.hidden", "own", "v", "x.y"}));

        Component *a = core->componentByName(QStringLiteral("a"));
        Component *abc = core->componentByName(QStringLiteral("a.b.c"));
        Component *hidden = core->componentByName(QStringLiteral("a.hidden"));
        Component *own = core->componentByName(QStringLiteral("own"));
        Component *v = core->componentByName(QStringLiteral("v"));
        Component *xy = core->componentByName(QStringLiteral("x.y"));

        // a.b.c hangs under a, there being no a.b; the virtual child is
        // among the children but not shown as one.
        QCOMPARE(abc->parentComponent(), a);
        QCOMPARE(hidden->parentComponent(), a);
        QCOMPARE(a->childItems(), QList<Component *>({abc}));
        QVERIFY(!xy->parentComponent());

        // The same version from both sources: the repository's.
        QCOMPARE(a->value(QStringLiteral("LoadedFrom")), QStringLiteral("repository"));
        QCOMPARE(a->repositoryUrl(), QUrl(first));
        // The version is put in front of the archive's name, so data.7z of version 1.0 becomes
        // 1.0data.7z.
        QCOMPARE(a->downloadableArchives(), QStringList({"1.0data.7z"}));
        QCOMPARE(xy->repositoryUrl(), QUrl(second));
        QCOMPARE(own->value(QStringLiteral("LoadedFrom")), QStringLiteral("installer"));
        QVERIFY(!own->isFromOnlineRepository());
        QVERIFY(own->downloadableArchives().isEmpty());

        // The default mark checks a.b.c and own, but not v, which is virtual. x.y stays unchecked
        // although a.b.c needs it: building the tree does not check dependencies.
        QCOMPARE(abc->checkState(), Qt::Checked);
        QCOMPARE(own->checkState(), Qt::Checked);
        QCOMPARE(v->checkState(), Qt::Unchecked);
        QCOMPARE(xy->checkState(), Qt::Unchecked);
        // A core in the installer role must not take any component for installed.
        for (const Component *component : core->components(PackageManagerCore::AllNoReplacements)) {
            QVERIFY(!component->isInstalled());
        }
        QCOMPARE(a->value(QStringLiteral("RemoteDisplayVersion")), QStringLiteral("1.0"));

        const XoUpdater::UpdateSourcesInfo *sources = core->d_func()->updaterApplication.updateSourcesInfo();
        // Two repositories and the installer's own resources. The repositories have priority 1 and
        // the resources 0, which fits the choice of the repository's a above, where the versions
        // are equal.
        QCOMPARE(sources->updateSourceInfoCount(), 3);
        QCOMPARE(sources->updateSourceInfo(0).priority, 1);
        QCOMPARE(sources->updateSourceInfo(1).priority, 1);
        QCOMPARE(sources->updateSourceInfo(2).priority, 0);
        QCOMPARE(sources->updateSourceInfo(2).url, QUrl(QStringLiteral("resource://metadata/")));
    }

    void offlineInstallerKeepsItsOwnSource()
    {
        useResources({package(QStringLiteral("own"))});
        // No repository is set, so the tree has to come from the installer's resources alone, and
        // the fetch must succeed without any network source.
        auto core = create(PackageManagerCore::InstallerMarker);
        QVERIFY2(core->fetchRemotePackagesTree(), qPrintable(core->error()));
        QCOMPARE(names(core->components(PackageManagerCore::All)), QStringList({"own"}));
        const XoUpdater::UpdateSourcesInfo *sources = core->d_func()->updaterApplication.updateSourcesInfo();
        QCOMPARE(sources->updateSourceInfoCount(), 1);
        QCOMPARE(sources->updateSourceInfo(0).priority, 0);
    }

    void packageManagerTree_data()
    {
        QTest::addColumn<qint64>("marker");
        QTest::newRow("package manager") << qint64(PackageManagerCore::PackageManagerMarker);
        QTest::newRow("installer") << qint64(PackageManagerCore::InstallerMarker);
    }

    // Runs the same record and repository through two roles, to show that the installer ignores
    // the record that the package manager merges with the offer.
    void packageManagerTree()
    {
        QFETCH(qint64, marker);
        const bool manager = marker == PackageManagerCore::PackageManagerMarker;
        // One case each: old is replaced by an offered package, keep is not offered any more, lib
        // is offered in a newer version, and app takes its version from lib.
        writeRecord(target(), {installed("old", "1.0"), installed("keep", "1.0"), installed("lib", "1.0"),
                               "<Name>app</Name><Version inheritVersionFrom=\"lib\">1.0</Version>"});
        const QString repository = localRepository(
            QStringLiteral("managed"),
            {package(QStringLiteral("new"), QStringLiteral("2.0"), "<Replaces>old</Replaces>"),
             package(QStringLiteral("lib"), QStringLiteral("2.0")),
             package(QStringLiteral("app"), QStringLiteral("2.0"), "<inheritVersionFrom>lib</inheritVersionFrom>")});
        auto core = create(marker);
        useRepositories(core.get(), {repository});

        QVERIFY2(core->fetchRemotePackagesTree(), qPrintable(core->error()));
        QCOMPARE(core->status(), int(PackageManagerCore::Success));

        QList<Component *> tree = core->components(PackageManagerCore::AllNoReplacements);
        const QList<Component *> replacements = core->components(PackageManagerCore::Replacements);
        // The installer's checks end here; what follows is about installed components, which it
        // does not have.
        if (!manager) {
            // An installer knows nothing installed.
            QCOMPARE(names(tree), QStringList({"app", "lib", "new"}));
            QVERIFY(replacements.isEmpty());
            for (const Component *component : tree) {
                QVERIFY(!component->isInstalled());
            }
            return;
        }

        // keep is in the tree although no repository offers it. old is not, because the package
        // that replaces it takes its place.
        QCOMPARE(names(tree), QStringList({"app", "keep", "lib", "new"}));
        QCOMPARE(names(replacements), QStringList({"old"}));
        Component *replacing = findIn(tree, QStringLiteral("new"));
        // The replacing package counts as installed in the place of old, so the installed version
        // it shows is that of old, not its own 2.0.
        QVERIFY(replacing->isInstalled());
        QCOMPARE(replacing->value(QStringLiteral("InstalledVersion")), QStringLiteral("1.0"));
        // Maps the name of the replaced component to a pair: first the component that replaces it,
        // then the replaced one.
        const auto toReplace = core->d_func()->componentsToReplace();
        QCOMPARE(toReplace.keys(), QStringList({"old"}));
        QCOMPARE(toReplace.value(QStringLiteral("old")).first, replacing);
        QCOMPARE(toReplace.value(QStringLiteral("old")).second, replacements.first());

        Component *keep = findIn(tree, QStringLiteral("keep"));
        // Comes from the record alone, so it is checked, and no online repository may be given as
        // its source.
        QVERIFY(keep->isInstalled());
        QCOMPARE(keep->checkState(), Qt::Checked);
        QVERIFY(!keep->isFromOnlineRepository());

        Component *lib = findIn(tree, QStringLiteral("lib"));
        QVERIFY(lib->isInstalled());
        // Offer and record meet in one component: it comes from the repository and still carries
        // the installed version 1.0.
        QVERIFY(lib->isFromOnlineRepository());
        QCOMPARE(lib->value(QStringLiteral("InstalledVersion")), QStringLiteral("1.0"));
        QCOMPARE(lib->checkState(), Qt::Checked);

        // Installed and offered versions, each through the link to lib.
        Component *app = findIn(tree, QStringLiteral("app"));
        QCOMPARE(app->value(QStringLiteral("DisplayVersion")), QStringLiteral("1.0"));
        QCOMPARE(app->value(QStringLiteral("RemoteDisplayVersion")), QStringLiteral("2.0"));
    }

    // The rows vary the installed state of an essential package released on 2021-01-01. An update
    // is forced if the package is missing, or if the offered version is newer and the installed
    // one was last updated before the release.
    void forceUpdate_data()
    {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("forced");
        QTest::newRow("not installed") << QByteArray() << "1.0" << true;
        QTest::newRow("same version") << installed("core", "1.0") << "1.0" << false;
        QTest::newRow("newer, installed earlier")
            << installed("core", "1.0", "<LastUpdateDate>2020-06-01</LastUpdateDate>") << "2.0" << true;
        // Equal dates do not force the update; the installed date has to lie before the release
        // date.
        QTest::newRow("newer, installed the same day")
            << installed("core", "1.0", "<LastUpdateDate>2021-01-01</LastUpdateDate>") << "2.0" << false;
        QTest::newRow("newer, installed later")
            << installed("core", "1.0", "<LastUpdateDate>2022-01-01</LastUpdateDate>") << "2.0" << false;
        // Without a date, the installed package counts as updated before the release.
        QTest::newRow("newer, no installed date") << installed("core", "1.0") << "2.0" << true;
        // The offered version is older than the installed 3.0, so the missing date does not matter
        // here.
        QTest::newRow("older") << installed("core", "3.0") << "2.0" << false;
    }

    void forceUpdate()
    {
        QFETCH(QByteArray, record);
        QFETCH(QString, version);
        QFETCH(bool, forced);
        // The base package keeps the record from being empty in the row where core is not
        // installed.
        QList<QByteArray> packages = {installed("base", "1.0")};
        if (!record.isEmpty()) {
            packages.append(record);
        }
        writeRecord(target(), packages);
        const QString repository = localRepository(
            QStringLiteral("essential"),
            {package(QStringLiteral("core"), version, "<Essential>TRUE</Essential><ReleaseDate>2021-01-01</ReleaseDate>")});
        auto core = create(PackageManagerCore::PackageManagerMarker);
        useRepositories(core.get(), {repository});

        // The result is false when an update is forced, although nothing went wrong while the tree
        // was built; callers have to read the status to tell this from a failure.
        QCOMPARE(core->fetchRemotePackagesTree(), !forced);
        if (forced) {
            QCOMPARE(core->status(), int(PackageManagerCore::ForceUpdate));
            QCOMPARE(core->error(),
                     QStringLiteral("There is an important update available, please run the updater first."));
        } else {
            QCOMPARE(core->status(), int(PackageManagerCore::Success));
        }
        // The tree is built either way, with its offered versions.
        Component *offered = core->componentByName(QStringLiteral("core"));
        QVERIFY(offered);
        QCOMPARE(offered->value(QStringLiteral("RemoteDisplayVersion")), version);
    }

    // Only the value true makes an update essential for the lock; yes does not. With a lock, the
    // user cannot change the choice of updates.
    void updaterList_data()
    {
        QTest::addColumn<QByteArray>("essential");
        QTest::addColumn<bool>("locked");
        QTest::newRow("essential true") << QByteArray("true") << true;
        QTest::newRow("essential yes") << QByteArray("yes") << false;
    }

    void updaterList()
    {
        QFETCH(QByteArray, essential);
        QFETCH(bool, locked);
        writeRecord(target(), {installed("A", "1.0", "<LastUpdateDate>2020-01-01</LastUpdateDate>"),
                               installed("D", "1.0"), installed("E", "1.0"),
                               installed("F", "1.0", "<LastUpdateDate>2022-01-01</LastUpdateDate>"),
                               installed("G", "1.0"),
                               installed("I", "1.0", "<LastUpdateDate>2021-01-01</LastUpdateDate>")});
        const QString repository = localRepository(
            QStringLiteral("updates"),
            // B, not installed, is in the list because the update of A
            // needs it: the updater reads only what an update can bring.
            {package(QStringLiteral("A"), QStringLiteral("1.1"),
                     "<ReleaseDate>2021-01-01</ReleaseDate><Dependencies>B</Dependencies>"),
             package(QStringLiteral("B")),
             package(QStringLiteral("C"), QStringLiteral("1.0"), "<Replaces>D</Replaces>"),
             package(QStringLiteral("F"), QStringLiteral("2.0"), "<ReleaseDate>2021-01-01</ReleaseDate>"),
             package(QStringLiteral("G")),
             package(QStringLiteral("H"), QStringLiteral("1.0"), "<Essential>" + essential + "</Essential>"),
             package(QStringLiteral("I"), QStringLiteral("1.1"), "<ReleaseDate>2021-01-01</ReleaseDate>")});
        auto core = create(PackageManagerCore::UpdaterMarker);
        useRepositories(core.get(), {repository});
        QSignalSpy started(core.get(), &PackageManagerCore::startUpdaterComponentsReset);
        QSignalSpy finished(core.get(), &PackageManagerCore::finishUpdaterComponentsReset);
        QSignalSpy added(core.get(), &PackageManagerCore::componentAdded);

        QVERIFY2(core->fetchRemotePackagesTree(), qPrintable(core->error()));
        QCOMPARE(core->status(), int(PackageManagerCore::Success));
        QCOMPARE(started.count(), 1);
        QCOMPARE(finished.count(), 1);

        const QList<Component *> updates = core->components(PackageManagerCore::RootComponents);
        QCOMPARE(names(updates), QStringList({"A", "C", "H", "I"}));
        QCOMPARE(names(finished.at(0).at(0).value<QList<Component *>>()), names(updates));
        QCOMPARE(added.count(), 4);
        const QList<Component *> dependencies = d(core)->updaterComponentsDeps;
        // The components known beside the updates: the installed D, E, F and G, and B, which the
        // update of A needs.
        QCOMPARE(names(dependencies), QStringList({"B", "D", "E", "F", "G"}));
        // D is in this list and also among the dependencies above, which is why clearing the lists
        // below meets it twice.
        QCOMPARE(names(core->components(PackageManagerCore::Replacements)), QStringList({"D"}));
        QCOMPARE(d(core)->componentsToReplaceUpdaterMode.value(QStringLiteral("D")).first,
                 findIn(updates, QStringLiteral("C")));
        QCOMPARE(findIn(updates, QStringLiteral("A"))->value(QStringLiteral("InstalledVersion")),
                 QStringLiteral("1.0"));

        // In the locked row no update can be checked or selected by the user. H alone stays
        // enabled and checked, and the others are unchecked, so that the essential update is
        // installed by itself. In the other row all four are free and checked.
        for (Component *update : updates) {
            const bool isEssential = update->name() == QLatin1String("H");
            QCOMPARE(update->isCheckable(), !locked);
            QCOMPARE(update->isSelectable(), !locked);
            QCOMPARE(update->isEnabled(), !locked || isEssential);
            QCOMPARE(update->checkState(), (!locked || isEssential) ? Qt::Checked : Qt::Unchecked);
        }
        // B is the one dependency that is not installed yet, so it starts unchecked; the installed
        // ones are checked.
        for (Component *dependency : dependencies) {
            const bool installedOne = dependency->name() != QLatin1String("B");
            QCOMPARE(dependency->isInstalled(), installedOne);
            QCOMPARE(dependency->checkState(), installedOne ? Qt::Checked : Qt::Unchecked);
        }

        // The replaced installed component is listed twice but goes once.
        MessageCapture capture;
        // Each component may be deleted only once, so the second meeting with D must be skipped,
        // which the message counted below confirms.
        d(core)->clearUpdaterComponentLists();
        QCOMPARE(capture.lines().filter(QStringLiteral("a replacement was already in the list")).size(), 1);
        QVERIFY(core->components(PackageManagerCore::All).isEmpty());
    }

    void updaterWithoutUpdates()
    {
        writeRecord(target(), {installed("A", "1.0")});
        // Offers the very version that is installed, so there is nothing to update.
        const QString repository = localRepository(QStringLiteral("current"), {package(QStringLiteral("A"))});
        auto core = create(PackageManagerCore::UpdaterMarker);
        useRepositories(core.get(), {repository});
        QSignalSpy finished(core.get(), &PackageManagerCore::finishUpdaterComponentsReset);
        // Having no updates is a success. The finish signal still comes, with an empty list, so
        // that a model can drop its old rows.
        QVERIFY2(core->fetchRemotePackagesTree(), qPrintable(core->error()));
        QCOMPARE(finished.count(), 1);
        QVERIFY(finished.at(0).at(0).value<QList<Component *>>().isEmpty());
        QVERIFY(core->components(PackageManagerCore::All).isEmpty());
    }

    void repositoryForAnotherApplicationNamesTheApplication()
    {
        writeRecord(target(), {installed("A", "1.0")});
        const QString folder = m_work->filePath(QStringLiteral("foreign"));
        // makeRepository() always writes the application name that the core expects, so the
        // description is changed afterwards to name another application.
        makeRepository(folder, {package(QStringLiteral("A"), QStringLiteral("2.0"))});
        QFile updates(folder + QStringLiteral("/Updates.xml"));
        QVERIFY(updates.open(QIODevice::ReadOnly));
        const QByteArray xml = updates.readAll().replace("Tree App", "Other App");
        // The file is closed before write() opens it again under the same path to replace its
        // contents.
        updates.close();
        QVERIFY(write(updates.fileName(), xml));

        auto core = create(PackageManagerCore::PackageManagerMarker);
        useRepositories(core.get(), {QUrl::fromLocalFile(folder).toString()});
        QVERIFY(!core->fetchRemotePackagesTree());
        QCOMPARE(core->status(), int(PackageManagerCore::Failure));
        // The message names the application that is running, not the one in the repository, so the
        // user can see what no source offers.
        QCOMPARE(core->error(), QStringLiteral("Could not retrieve remote tree: no repository offers packages for the "
                                               "application \"Tree App\"."));
    }

    void metadataIsFetchedOnceUntilTheNetworkChanges()
    {
        const QString repository = servedRepository(QStringLiteral("cached"), {package(QStringLiteral("c"))});
        auto core = create(PackageManagerCore::InstallerMarker);
        useRepositories(core.get(), {repository});

        QVERIFY2(core->fetchRemotePackagesTree(), qPrintable(core->error()));
        // The addresses of the package objects are kept to show later that the second fetch used
        // the same ones.
        const QList<XoUpdater::Update *> packages = core->remotePackages();
        QCOMPARE(packages.size(), 1);
        QVERIFY2(core->fetchRemotePackagesTree(), qPrintable(core->error()));
        // The second call builds the tree again but must not ask the server, so the count stays at
        // 1.
        QCOMPARE(requestsFor(QStringLiteral("cached")), 1);
        // The same pointers in the same order mean that the metadata was not parsed anew.
        QCOMPARE(core->remotePackages(), packages);
        // The served repository and the installer's own resources. Sources registered again by
        // each fetch would make the number grow.
        QCOMPARE(core->d_func()->updaterApplication.updateSourcesInfo()->updateSourceInfoCount(), 2);

        // A cancel after the fetch leaves the fetched metadata alone.
        core->setCanceled();
        QCOMPARE(core->status(), int(PackageManagerCore::Canceled));
        QVERIFY2(core->fetchRemotePackagesTree(), qPrintable(core->error()));
        QCOMPARE(requestsFor(QStringLiteral("cached")), 1);
        // The unpacked metadata has to be on disk still, since the component points to it;
        // removing it on cancel would leave the cached packages without their files.
        QVERIFY(QFileInfo::exists(core->componentByName(QStringLiteral("c"))->localTempPath()));

        // Makes the fetched metadata stale, as other proxy settings may lead to other servers or
        // answers.
        core->networkSettingsChanged();
        QVERIFY2(core->fetchRemotePackagesTree(), qPrintable(core->error()));
        QCOMPARE(requestsFor(QStringLiteral("cached")), 2);
        // The new sources take the place of the old ones, so there are still two, and component c
        // is not doubled.
        QCOMPARE(core->d_func()->updaterApplication.updateSourcesInfo()->updateSourceInfoCount(), 2);
        QCOMPARE(names(core->components(PackageManagerCore::All)), QStringList({"c"}));
    }

    void packageThatCannotBeLoadedIsDropped()
    {
        // The package broken names a licence file that is not in its archive, so it can be listed
        // but not loaded.
        const QString repository = localRepository(
            QStringLiteral("partly"), {package(QStringLiteral("fine")),
                                       package(QStringLiteral("broken"), QStringLiteral("1.0"),
                                               "<Licenses><License name=\"Terms\" file=\"missing.txt\"/></Licenses>")});
        auto core = create(PackageManagerCore::InstallerMarker);
        useRepositories(core.get(), {repository});

        MessageCapture capture;
        const bool fetched = core->fetchRemotePackagesTree();
        // One package that cannot be loaded does not fail the fetch; the package is left out, and
        // the message checked below is the trace it leaves.
        QVERIFY2(fetched, qPrintable(core->error()));
        QCOMPARE(names(core->components(PackageManagerCore::All)), QStringList({"fine"}));
        QVERIFY(capture.contains(QStringLiteral("Could not load the package broken")));
    }

    // A package whose dependency no package of the repositories meets costs
    // that package alone: it is left out and named, and the rest is built;
    // so is what depends on it.
    void unresolvableDependencyCostsOnlyItsPackage()
    {
        // needy asks for a package nobody offers. newer asks for version 2.0 or later of other,
        // which exists only as 1.0. chained asks for needy, which is offered but falls out, so it
        // has to go as well. other needs nothing and stays.
        const QString repository = localRepository(
            QStringLiteral("needy"), {package(QStringLiteral("needy"), QStringLiteral("1.0"),
                                              "<Dependencies>missing</Dependencies><Default>true</Default>"),
                                      package(QStringLiteral("newer"), QStringLiteral("1.0"),
                                              "<Dependencies>other->=2.0</Dependencies>"),
                                      package(QStringLiteral("chained"), QStringLiteral("1.0"),
                                              "<Dependencies>needy</Dependencies>"),
                                      package(QStringLiteral("other"))});
        auto core = create(PackageManagerCore::InstallerMarker);
        useRepositories(core.get(), {repository});
        QSignalSpy finished(core.get(), &PackageManagerCore::finishAllComponentsReset);

        MessageCapture capture;
        QVERIFY2(core->fetchRemotePackagesTree(), qPrintable(core->error()));
        QCOMPARE(names(core->components(PackageManagerCore::All)), QStringList({"other"}));
        QCOMPARE(finished.count(), 1);
        const QString line = QStringLiteral("The package %1 is left out: no package of the repositories meets its "
                                            "dependency '%2'.");
        // The dependency is reported as it was written, with its version condition. chained is
        // reported for its direct dependency needy, not for the missing package behind it.
        for (const QString &said : {line.arg(QStringLiteral("needy"), QStringLiteral("missing")),
                                    line.arg(QStringLiteral("newer"), QStringLiteral("other->=2.0")),
                                    line.arg(QStringLiteral("chained"), QStringLiteral("needy"))}) {
            QVERIFY2(capture.contains(said), qPrintable(capture.lines().join(QLatin1Char('\n'))));
        }
        // Leaving packages out is only logged; the error box is kept for cases where the whole
        // build fails, as in dependencyCycleFailsTheBuild().
        QVERIFY2(!capture.contains(QStringLiteral("Unresolved dependencies")),
                 qPrintable(capture.lines().join(QLatin1Char('\n'))));
    }

    // Dependencies that lead in a cycle, which no order can install, still
    // fail the build, in the box that says so.
    void dependencyCycleFailsTheBuild()
    {
        // a and b need each other. other has no part in the cycle, but it is lost too, because
        // here the build fails as a whole.
        const QString repository = localRepository(
            QStringLiteral("cycle"), {package(QStringLiteral("a"), QStringLiteral("1.0"), "<Dependencies>b</Dependencies>"),
                                      package(QStringLiteral("b"), QStringLiteral("1.0"), "<Dependencies>a</Dependencies>"),
                                      package(QStringLiteral("other"))});
        auto core = create(PackageManagerCore::InstallerMarker);
        useRepositories(core.get(), {repository});
        QSignalSpy finished(core.get(), &PackageManagerCore::finishAllComponentsReset);

        MessageCapture capture;
        QVERIFY(!core->fetchRemotePackagesTree());
        QCOMPARE(core->status(), int(PackageManagerCore::Failure));
        QVERIFY2(core->error().startsWith(QStringLiteral("Recursion detected")), qPrintable(core->error()));
        // The box is answered by the default action set in initTestCase(), so the captured log is
        // the only place to find it; its text must be the core's error.
        QVERIFY2(capture.contains(QStringLiteral("created critical message box Error: 'Unresolved dependencies', ") +
                                  core->error()),
                 qPrintable(capture.lines().join(QLatin1Char('\n'))));
        // The build stops before the tree is handed out. That differs from a script error, after
        // which the signal still comes, with an empty list.
        QCOMPARE(finished.count(), 0);
    }

    void checksumRuleIsEachRepositorysOwn()
    {
        // The spelling TRUE is meant to count as true, like the lower case used for the last
        // repository.
        const QString on = localRepository(QStringLiteral("on"), {package(QStringLiteral("p1"))},
                                           "<Checksum>TRUE</Checksum>");
        const QString off = localRepository(QStringLiteral("off"), {package(QStringLiteral("p2"))},
                                            "<Checksum>false</Checksum>");
        // Has no Checksum element; the expected result is the same as for false.
        const QString none = localRepository(QStringLiteral("none"), {package(QStringLiteral("p3"))});
        const QString again = localRepository(QStringLiteral("again"), {package(QStringLiteral("p4"))},
                                              "<Checksum>true</Checksum>");
        auto core = create(PackageManagerCore::InstallerMarker);
        useRepositories(core.get(), {on, off, none, again});

        QVERIFY2(core->fetchRemotePackagesTree(), qPrintable(core->error()));
        // True and false are mixed, so a setting carried over from one repository to another would
        // give a wrong value for at least one package.
        const QHash<QString, bool> expected = {{"p1", true}, {"p2", false}, {"p3", false}, {"p4", true}};
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            Component *component = core->componentByName(it.key());
            QVERIFY(component);
            QCOMPARE(component->checksumRequired(), it.value());
        }
    }

    // The description is parsed once, by the fetch: the tree is built from
    // that parse, not from the copy on disk, which is read no more.
    void treeComesFromTheFetchedDescription()
    {
        const QString repository = localRepository(QStringLiteral("vanishing"), {package(QStringLiteral("p"))});
        auto core = create(PackageManagerCore::InstallerMarker);
        useRepositories(core.get(), {repository});
        // Fetches only, without building a tree, so that the copy on disk can be removed between
        // the two steps.
        QVERIFY(core->d_func()->fetchMetaInformationFromRepositories());
        const QList<Vantle::Metadata> records = core->d_func()->metadataJob.metadata();
        QCOMPARE(records.size(), 1);
        // With the file gone, a build that went back to the disk would find no packages.
        QVERIFY(QFile::remove(records.first().directory + QStringLiteral("/Updates.xml")));

        QVERIFY2(core->fetchRemotePackagesTree(), qPrintable(core->error()));
        QVERIFY(core->componentByName(QStringLiteral("p")));
    }

    void credentialsStayNative_data()
    {
        QTest::addColumn<bool>("inUrl");
        QTest::newRow("repository credentials") << false;
        QTest::newRow("credentials in the URL") << true;
    }

    void credentialsStayNative()
    {
        QFETCH(bool, inUrl);
        // The returned URL is not used, since it leads to the open part of the server; the next
        // line makes the one below /authtree/.
        servedRepository(QStringLiteral("private"), {package(QStringLiteral("secret"))});
        QUrl url(httpUrl(QStringLiteral("private"), QStringLiteral("authtree")));
        Repository repository(url, true);
        if (inUrl) {
            // The repository made above holds the URL without credentials, so it has to be made
            // again after the URL has been changed.
            url.setUserName(QStringLiteral("alice"));
            url.setPassword(QStringLiteral("s3cret"));
            repository = Repository(url, true);
        } else {
            repository.setUsername(QStringLiteral("alice"));
            repository.setPassword(QStringLiteral("s3cret"));
        }
        auto core = create(PackageManagerCore::InstallerMarker);
        core->settings().setDefaultRepositories({repository});

        MessageCapture capture;
        const bool fetched = core->fetchRemotePackagesTree();
        // Taken right after the fetch, so that the check at the end looks at what the fetch logged
        // and not at output of the checks in between.
        const QStringList lines = capture.lines();
        QVERIFY2(fetched, qPrintable(core->error()));
        Component *component = core->componentByName(QStringLiteral("secret"));
        QVERIFY(component);
        // Both rows must end in the same place: the credentials are available to native code as a
        // pair, whichever way they were given.
        QCOMPARE(component->repositoryCredentials(),
                 qMakePair(QStringLiteral("alice"), QStringLiteral("s3cret")));
        // The URL must come out without user and password, even in the row where they were part of
        // it.
        QCOMPARE(component->repositoryUrl(), QUrl(httpUrl(QStringLiteral("private"), QStringLiteral("authtree"))));
        // No variable of the component may contain the password, whatever its key is.
        for (const QString &value : component->variables()) {
            QVERIFY2(!value.contains(QLatin1String("s3cret")), qPrintable(value));
        }
        QVERIFY(component->value(QStringLiteral("password")).isEmpty());
        QVERIFY(component->value(QStringLiteral("username")).isEmpty());
        QVERIFY2(lines.filter(QStringLiteral("s3cret")).isEmpty(), qPrintable(lines.filter("s3cret").join('\n')));
    }

    void replacedComponentLoadsItsScript()
    {
        // Leaves a value under the component's own name in the core, for instance loaded_old, so
        // the test sees which scripts ran even for a component outside the tree.
        const QByteArray script = "function Component() { installer.setValue(\"loaded_\" + component.name, \"yes\"); }";
        const QString repository = localRepository(
            QStringLiteral("replacing"),
            {package(QStringLiteral("new"), QStringLiteral("1.0"), "<Replaces>old</Replaces>"),
             package(QStringLiteral("old"), QStringLiteral("1.0"), QByteArray(), script),
             package(QStringLiteral("my-tool"), QStringLiteral("1.0"), QByteArray(), script)});
        auto core = create(PackageManagerCore::InstallerMarker);
        useRepositories(core.get(), {repository});

        QVERIFY2(core->fetchRemotePackagesTree(), qPrintable(core->error()));
        // old is replaced by new, yet its script must still be loaded. my-tool does the same for a
        // name with a hyphen.
        QCOMPARE(core->value(QStringLiteral("loaded_old")), QStringLiteral("yes"));
        QCOMPARE(core->value(QStringLiteral("loaded_my-tool")), QStringLiteral("yes"));
    }

    // Two rows for the full tree and two for the updater's list, each with the script once in an
    // ordinary component and once in one that another package replaces.
    void scriptErrorFailsTheBuild_data()
    {
        QTest::addColumn<qint64>("marker");
        QTest::addColumn<QList<QByteArray>>("record");
        QTest::addColumn<Packages>("packages");
        // Stands for a record without packages, used in the installer rows, where the record is
        // not read.
        const QList<QByteArray> none;
        QTest::newRow("component script") << qint64(PackageManagerCore::InstallerMarker) << none
                                          << Packages{package(QStringLiteral("fine")),
                                                      package(QStringLiteral("broken"), QStringLiteral("1.0"),
                                                              QByteArray(), throwingScript)};
        QTest::newRow("replaced component's script")
            << qint64(PackageManagerCore::InstallerMarker) << none
            << Packages{package(QStringLiteral("new"), QStringLiteral("1.0"), "<Replaces>old</Replaces>"),
                        package(QStringLiteral("old"), QStringLiteral("1.0"), QByteArray(), throwingScript)};
        QTest::newRow("update script")
            << qint64(PackageManagerCore::UpdaterMarker) << QList<QByteArray>{installed("A", "1.0")}
            << Packages{package(QStringLiteral("A"), QStringLiteral("2.0"), QByteArray(), throwingScript),
                        package(QStringLiteral("B"))};
        QTest::newRow("replaced update's script")
            << qint64(PackageManagerCore::UpdaterMarker) << QList<QByteArray>{installed("A", "1.0")}
            << Packages{package(QStringLiteral("A"), QStringLiteral("2.0"), QByteArray(), throwingScript),
                        package(QStringLiteral("C"), QStringLiteral("1.0"), "<Replaces>A</Replaces>")};
    }

    void scriptErrorFailsTheBuild()
    {
        QFETCH(qint64, marker);
        QFETCH(QList<QByteArray>, record);
        QFETCH(Packages, packages);
        // The installer rows write an empty record here, which has no effect; the updater rows
        // need A as installed to have something to update or replace.
        writeRecord(target(), record);
        const QString repository = localRepository(QStringLiteral("scripted"), packages);
        auto core = create(marker);
        useRepositories(core.get(), {repository});
        const bool updater = marker == PackageManagerCore::UpdaterMarker;
        // Each role announces its result with its own signal, so the spy has to follow the marker.
        QSignalSpy finished(core.get(), updater ? &PackageManagerCore::finishUpdaterComponentsReset
                                                : &PackageManagerCore::finishAllComponentsReset);

        MessageCapture capture;
        QVERIFY(!core->fetchRemotePackagesTree());
        QCOMPARE(core->status(), int(PackageManagerCore::Failure));
        // The error names the script that failed.
        QVERIFY2(core->error().contains(QLatin1String("script.qs")), qPrintable(core->error()));
        QVERIFY2(capture.contains(QStringLiteral("created critical message box Error: 'Error'")),
                 qPrintable(capture.lines().join(QLatin1Char('\n'))));
        // The finish signal comes even after the failure, but with an empty list, so that models
        // let go of the components the failed build had made.
        QCOMPARE(finished.count(), 1);
        QVERIFY(finished.at(0).at(0).value<QList<Component *>>().isEmpty());
        QVERIFY(core->components(PackageManagerCore::All).isEmpty());
        // The map of replacements must be emptied with the lists, since it refers to the same
        // components.
        QVERIFY(core->d_func()->componentsToReplace().isEmpty());
    }

    // A package manager is expected to lose registered archives when it builds a tree, whereas an
    // installer keeps them.
    void clearingForgetsDownloadedArchivesOfAMaintenanceTool_data()
    {
        QTest::addColumn<qint64>("marker");
        QTest::addColumn<bool>("kept");
        QTest::newRow("package manager") << qint64(PackageManagerCore::PackageManagerMarker) << false;
        QTest::newRow("installer") << qint64(PackageManagerCore::InstallerMarker) << true;
    }

    void clearingForgetsDownloadedArchivesOfAMaintenanceTool()
    {
        QFETCH(qint64, marker);
        QFETCH(bool, kept);
        // Each role gets something to build: the installer its own package, the package manager
        // the record written below.
        useResources({package(QStringLiteral("own"))});
        writeRecord(target(), {installed("A", "1.0")});
        const QString archive = m_work->filePath(QStringLiteral("downloaded.7z"));
        QVERIFY(write(archive, "archive"));
        // Makes the file readable under an installer path, as if it had been downloaded for
        // component A.
        Vantle::BinaryFormatEngineHandler::instance()->registerResource(
            QStringLiteral("installer://A/downloaded.7z"), archive);
        QFile registered(QStringLiteral("installer://A/downloaded.7z"));
        // Shows that the registration works before the build; otherwise the package manager row
        // would pass without proving anything.
        QVERIFY(registered.open(QIODevice::ReadOnly));
        registered.close();

        auto core = create(marker);
        // The installer cannot read an installed tree, so each role uses the kind of fetch that
        // succeeds for it.
        const bool built = marker == PackageManagerCore::PackageManagerMarker ? core->fetchLocalPackagesTree()
                                                                              : core->fetchRemotePackagesTree();
        QVERIFY2(built, qPrintable(core->error()));
        // The archive still exists on disk in both rows, so whether it opens under this path
        // depends on the registration alone.
        QFile again(registered.fileName());
        QCOMPARE(again.open(QIODevice::ReadOnly), kept);
        // The handler is shared by the whole process, so the registration that the installer row
        // keeps is removed here and does not reach later tests.
        Vantle::BinaryFormatEngineHandler::instance()->clear();
    }

private:
    // Shortens the access to the private part where a test needs it often. The pointer is borrowed
    // and valid only as long as the core lives.
    static Vantle::PackageManagerCorePrivate *d(const std::unique_ptr<PackageManagerCore> &core)
    {
        return core->d_func();
    }
};

// The moc include below supplies the meta-object code of the class, which is defined in this
// source file and not in a header.
QTEST_MAIN(tst_ComponentTrees)

#include "tst_componenttrees.moc"
