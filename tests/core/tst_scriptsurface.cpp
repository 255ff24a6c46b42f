/*
 * Checks what scripts see of PackageManagerCore: first the exact methods, property and
 * enumerations its meta-object publishes, then control scripts that run against a real core. A
 * script test creates a core over a configuration, loads a Controller object into its script
 * engine and reads back from C++ what that object recorded. Where packages are needed, the test
 * first builds a repository with real 7z archives, reached by file URL or through a local HTTP
 * server. Core, controller and work folder are members shared by the helpers, so createCore must
 * come before loadController, and loadController before call, recorded or fired.
 */
#include "components/component.h"
#include "components/scriptengine.h"
#include "core/packagemanagercore.h"
#include "core/packagemanagercore_p.h"
#include "data/binaryformatenginehandler.h"
#include "foundation/errors.h"
#include "foundation/messageboxhandler.h"
#include "foundation/repository.h"
#include "network/filedownloaderfactory.h"

#include "../foundation/resourcefixture.h"
#include "../network/testserver.h"
#include "../operations/initoperations.h"
#include "../ui/wizardfixture.h"
#include "toolfixture.h"
#include "../support/programend.h"

#include <QApplication>
#include <QJsonDocument>
#include <QMetaEnum>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QtTest>

#include <memory>

using Vantle::PackageManagerCore;
using Vantle::PackageManagerCorePrivate;
using Vantle::Repository;

namespace {

// One package of a repository: its description elements and the files of
// its data archive (none when empty). A broken archive is a real 7z archive
// cut in half.
struct Package
{
    // Serves as component name, display name and folder name in the repository, and as the folder
    // inside the meta archive.
    QString name;
    QString version;
    // Pasted unescaped into the PackageUpdate element, so it must be well-formed XML, such as a
    // complete Default element.
    QByteArray elements;
    // Pairs of path and content; the path is relative to the archive's root, as in a/file.txt.
    QList<QPair<QString, QByteArray>> files;
    // Takes effect only when files is not empty, since otherwise there is no data archive to cut.
    bool broken = false;
};

// Creates missing parent folders and replaces an existing file. A short write or a failed flush
// counts as failure too, so that a full disk does not pass as a written fixture.
bool write(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size() && file.flush();
}

// Adds to an archive by running the 7z program, which must be on the search path. Relative
// arguments resolve against folder, so entries are stored relative to it.
bool sevenZip(const QStringList &arguments, const QString &folder)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(QStringLiteral("7z"), QStringList{QStringLiteral("a"), QStringLiteral("-bd")} + arguments);
    return TestSupport::waitForProgram(process, 120000).succeeded();
}

// Updates.xml with a meta archive per package and, where it has files, its
// data archive.
bool makeRepository(const QString &folder, const QList<Package> &packages)
{
    // The closing tag is added only in the last step, when the text is written out; a failed
    // archive leaves no Updates.xml from this call.
    QByteArray xml = "<Updates><ApplicationName>Product</ApplicationName>"
                     "<ApplicationVersion>1.0</ApplicationVersion>";
    for (const Package &package : packages) {
        // A prefix, not a folder: for package A, version 1.0, it ends in A/1.0, and the archives
        // become A/1.0meta.7z and A/1.0data.7z.
        const QString base = folder + QLatin1Char('/') + package.name + QLatin1Char('/') + package.version;
        // Made anew for each package and deleted at the end of the pass, so one package's files
        // cannot slip into the next one's archives.
        QTemporaryDir staging;
        if (!write(staging.filePath(QStringLiteral("meta/") + package.name + QStringLiteral("/package.xml")),
                   "<Package/>")
            || !sevenZip({QStringLiteral("-t7z"), base + QStringLiteral("meta.7z"), package.name},
                         staging.filePath(QStringLiteral("meta")))) {
            return false;
        }
        xml += "<PackageUpdate><Name>" + package.name.toUtf8() + "</Name><DisplayName>" + package.name.toUtf8()
            + "</DisplayName><Version>" + package.version.toUtf8() + "</Version><ReleaseDate>2024-01-01</ReleaseDate>"
            + package.elements;
        if (!package.files.isEmpty()) {
            const QString archive = base + QStringLiteral("data.7z");
            for (const auto &file : package.files) {
                if (!write(staging.filePath(QStringLiteral("data/") + file.first), file.second)) {
                    return false;
                }
            }
            // The dot packs the folder's contents, so a/file.txt keeps that path in the archive,
            // without a leading data folder.
            if (!sevenZip({QStringLiteral("-t7z"), archive, QStringLiteral(".")}, staging.filePath("data"))) {
                return false;
            }
            if (package.broken) {
                // A 7z archive keeps its table of contents at the end, so the half that remains
                // can be downloaded but not unpacked.
                QFile cut(archive);
                if (!cut.resize(cut.size() / 2)) {
                    return false;
                }
            }
            // Names the archive without the version prefix it carries on disk, where the file is
            // 1.0data.7z for version 1.0.
            xml += "<DownloadableArchives>data.7z</DownloadableArchives>";
        }
        xml += "</PackageUpdate>";
    }
    return write(folder + QStringLiteral("/Updates.xml"), xml + "</Updates>");
}

// What the meta-object publishes of a class itself, one line per entry:
// "<access> <kind> <result> <name>(<type> <name>, ...)". A parameter with a
// default shows as a second, shorter entry.
QStringList published(const QMetaObject &metaObject)
{
    // Indexed directly by the values of QMetaMethod::Access and QMetaMethod::MethodType, so the
    // order of the words must follow those enumerations.
    static const char *const access[] = {"private", "protected", "public"};
    static const char *const kind[] = {"method", "signal", "slot", "constructor"};
    QStringList lines;
    // Starting at the offset leaves out what is inherited, such as deleteLater and destroyed from
    // QObject.
    for (int i = metaObject.methodOffset(); i < metaObject.methodCount(); ++i) {
        const QMetaMethod method = metaObject.method(i);
        QStringList parameters;
        for (int p = 0; p < method.parameterCount(); ++p) {
            // Empty for a parameter declared without a name; the line then shows the type alone.
            const QByteArray name = method.parameterNames().at(p);
            parameters.append(QString::fromLatin1(method.parameterTypes().at(p)
                                                  + (name.isEmpty() ? QByteArray() : " " + name)));
        }
        lines.append(QStringLiteral("%1 %2 %3 %4(%5)")
                         .arg(QLatin1String(access[method.access()]), QLatin1String(kind[method.methodType()]),
                              QLatin1String(method.typeName()), QString::fromLatin1(method.name()),
                              parameters.join(QLatin1String(", "))));
    }
    return lines;
}

// The script's value as JSON text, so that "" and null, 0 and false differ.
QString json(const QJSValue &value)
{
    // Undefined has no JSON form and would otherwise come out as null, just like a script's null.
    if (value.isUndefined()) {
        return QStringLiteral("undefined");
    }
    // Qt's JSON document holds an array or an object at the top, so the value is wrapped in a list
    // of one and the outer brackets are cut off again: the string here becomes ["here"] and then
    // "here".
    return QString::fromUtf8(
        QJsonDocument::fromVariant(QVariantList{value.toVariant()}).toJson(QJsonDocument::Compact).mid(1).chopped(1));
}

// A control script that records what the core tells it: every status it is
// sent, every page change, the metadata job's messages, and how often each
// other signal of the list fired.
const QByteArray recordingController = R"(
function Controller() {
    var self = this;
    this.statuses = [];
    this.pages = [];
    this.messages = [];
    this.fired = {};
    ["rootComponentsAdded", "updaterComponentsAdded", "updateFinished", "componentAdded",
     "finishAllComponentsReset", "finishUpdaterComponentsReset", "installationStarted",
     "installationFinished", "currentPageChanged"].forEach(function(name) {
        self.fired[name] = 0;
        installer[name].connect(function() { self.fired[name]++; });
    });
    installer.statusChanged.connect(function(status) { self.statuses.push(status); });
    installer.currentPageChanged.connect(function(page) { self.pages.push(page); });
    installer.metaJobInfoMessage.connect(function(message) { self.messages.push(message); });

    // Callbacks run with the global object as "this": they reach the
    // controller through self.
    this.install = function() {
        installer.setMessageBoxAutomaticAnswer("installationErrorWithRetry", QMessageBox.Retry);
        installer.setMessageBoxAutomaticAnswer("installationError", QMessageBox.Ok);
        self.result = installer.runInstaller();
        self.statusAfterRun = installer.status;
    };
    this.update = function() {
        self.result = installer.runPackageUpdater();
        self.statusAfterRun = installer.status;
    };
}
)";

} // namespace

class tst_ScriptSurface : public QObject
{
    Q_OBJECT

private:
    // Holds the temporary folders of the run once initTestCase points TMPDIR here; deleted with
    // the test object.
    QTemporaryDir m_tmp;
    // Root of the test server, kept for the whole run, so served repositories need different
    // names. Declared before the server, so it is deleted after the server object is gone.
    QTemporaryDir m_served;
    TestServer m_server;
    ResourceFixture m_resources;
    // Holds the target folder, local repositories and control script of one test or data row.
    std::unique_ptr<QTemporaryDir> m_work;
    std::unique_ptr<PackageManagerCore> m_core;
    // The object built by the script's Controller function. It comes from the script engine of
    // m_core and is cleared before that core.
    QJSValue m_controller;

    // With no name gives the target folder itself, which createCore writes into the configuration;
    // nothing is created here.
    QString target(const QString &name = QString()) const
    {
        const QString folder = m_work->filePath(QStringLiteral("target"));
        return name.isEmpty() ? folder : folder + QLatin1Char('/') + name;
    }

    // A repository in the test's folder, as a file URL.
    QString localRepository(const QString &name, const QList<Package> &packages)
    {
        const QString folder = m_work->filePath(name);
        // An empty string reports that the repository could not be built; the tests check for it
        // before they use the URL.
        return makeRepository(folder, packages) ? QUrl::fromLocalFile(folder).toString() : QString();
    }

    // A repository served over http on 127.0.0.1.
    QString servedRepository(const QString &name, const QList<Package> &packages)
    {
        // The port is known only once initTestCase has started the server. Failure gives an empty
        // string, as for local repositories.
        return makeRepository(m_served.filePath(name), packages)
            ? QStringLiteral("http://127.0.0.1:%1/tree/%2").arg(m_server.port()).arg(name)
            : QString();
    }

    // A core of the role the marker names, over a configuration whose target
    // is this test's and whose default repositories are urls.
    PackageManagerCore *createCore(qint64 marker, const QStringList &urls)
    {
        QString error;
        // Registered before the core is built, so that this configuration is in place by then, and
        // released in cleanup so that the next test can register its own.
        if (!m_resources.add("<Installer><Name>Product</Name><Version>1.0</Version><Title>Product</Title>"
                             "<TargetDir>" + target().toUtf8() + "</TargetDir></Installer>",
                             QStringLiteral("installer-config/config.xml"), QStringLiteral("/metadata"), &error)) {
            qWarning("%s", qPrintable(error));
            return nullptr;
        }
        // m_core owns the result; the pointer returned is valid until cleanup.
        m_core = std::make_unique<PackageManagerCore>(marker, QList<Vantle::OperationBlob>(), QString(), QString(),
                                                      Vantle::Protocol::Debug);
        // A set, so a repository given twice counts once. With no URLs an empty set is passed on,
        // and the core has no default repository.
        QSet<Repository> repositories;
        for (const QString &url : urls) {
            repositories.insert(Repository(QUrl(url), true));
        }
        m_core->settings().setDefaultRepositories(repositories);
        return m_core.get();
    }

    // Loads script as the wizard loads its control script.
    bool loadController(const QByteArray &script)
    {
        const QString path = m_work->filePath(QStringLiteral("controller.qs"));
        if (!write(path, script)) {
            return false;
        }
        // An exception is turned into a plain false, since the callers check the result with
        // QVERIFY.
        try {
            // The name must match the constructor function in the script. Loading runs that
            // function, so its statements and signal connections take effect here, before any
            // call.
            m_controller = m_core->controlScriptEngine()->loadInContext(QStringLiteral("Controller"), path);
        } catch (const Vantle::Error &error) {
            qWarning("%s", qPrintable(error.message()));
            return false;
        }
        return true;
    }

    // Calls a function the script stored on its controller object, such as install or update.
    // loadController must have succeeded first.
    QJSValue call(const QString &method)
    {
        return m_core->controlScriptEngine()->callScriptMethod(m_controller, method);
    }

    // A property the script never set reads as undefined, which json spells out.
    QJSValue recorded(const QString &name) const { return m_controller.property(name); }

    // A name that is not in the script's list also reads as 0, because a missing property converts
    // to 0. Check for silence only with listed signals.
    int fired(const QString &signal) const
    {
        return m_controller.property(QStringLiteral("fired")).property(signal).toInt();
    }

    // The statuses the script was sent, as the script holds them.
    QString statuses() const { return json(recorded(QStringLiteral("statuses"))); }

private Q_SLOTS:
    // Runs once before the tests. The server must be up from here on, since servedRepository puts
    // its port into the URLs.
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        // The metadata job's and the downloads' folders land here.
        qputenv("TMPDIR", QFile::encodeName(m_tmp.path()));
        InitOperations::initKeepingTestHandler();
        QString error;
        QVERIFY2(m_server.start(QStringLiteral("../network/testserver.py"), {"--root", m_served.path()}, &error),
                 qPrintable(error));
        // Boxes nobody answers are accepted and logged, never shown.
        Vantle::MessageBoxHandler::instance()->setDefaultAction(Vantle::MessageBoxHandler::Accept);
    }

    // Runs before each test and each data row, so no target or script file is carried over.
    void init()
    {
        m_work = std::make_unique<QTemporaryDir>();
        QVERIFY(m_work->isValid());
    }

    void cleanup()
    {
        // The order matters: the script value goes before the core whose engine made it, the core
        // before its configuration resource, and the folder last, because the target and local
        // repositories lie in it.
        m_controller = QJSValue();
        m_core.reset();
        m_resources.release();
        // This handler and the proxy factory below are shared by the whole process, so what one
        // core leaves in them could reach the next test.
        Vantle::BinaryFormatEngineHandler::instance()->clear();
        XoUpdater::FileDownloaderFactory::setProxyFactory(nullptr);
        m_work.reset();
    }

    // Everything the two meta-objects publish, in their order: a member lost,
    // published twice, or published without being part of the interface
    // shows here.
    void publishedInterface_data()
    {
        // Each row holds the complete expected list, since publishedInterface compares by position
        // and then by length.
        QTest::addColumn<bool>("privatePart");
        QTest::addColumn<QStringList>("expected");

        const QString component = QStringLiteral("Vantle::Component*");
        const QString components = QStringLiteral("QList<Vantle::Component*>");
        const QString page = QStringLiteral("Vantle::PackageManagerCore::WizardPage");
        QStringList core;
        // Appends to the shared list, so the calls below must stand in the order of the
        // meta-object. The parameters are one string, in the form that published builds.
        const auto signal = [&](const QString &name, const QString &parameters = QString()) {
            core.append(QStringLiteral("public signal void %1(%2)").arg(name, parameters));
        };
        signal(QStringLiteral("aboutCalculateComponentsToInstall"));
        signal(QStringLiteral("finishedCalculateComponentsToInstall"));
        signal(QStringLiteral("aboutCalculateComponentsToUninstall"));
        signal(QStringLiteral("finishedCalculateComponentsToUninstall"));
        signal(QStringLiteral("componentAdded"), component + QStringLiteral(" comp"));
        signal(QStringLiteral("rootComponentsAdded"), components + QStringLiteral(" components"));
        signal(QStringLiteral("updaterComponentsAdded"), components + QStringLiteral(" components"));
        signal(QStringLiteral("valueChanged"), QStringLiteral("QString key, QString value"));
        // The parameter has no name, so the type stands alone.
        signal(QStringLiteral("statusChanged"), QStringLiteral("Vantle::PackageManagerCore::Status"));
        signal(QStringLiteral("currentPageChanged"), QStringLiteral("int page"));
        signal(QStringLiteral("finishButtonClicked"));
        signal(QStringLiteral("metaJobProgress"), QStringLiteral("int progress"));
        signal(QStringLiteral("metaJobInfoMessage"), QStringLiteral("QString message"));
        signal(QStringLiteral("startAllComponentsReset"));
        signal(QStringLiteral("finishAllComponentsReset"), components + QStringLiteral(" rootComponents"));
        signal(QStringLiteral("startUpdaterComponentsReset"));
        signal(QStringLiteral("finishUpdaterComponentsReset"), components + QStringLiteral(" componentsWithUpdates"));
        signal(QStringLiteral("installationStarted"));
        signal(QStringLiteral("installationInterrupted"));
        signal(QStringLiteral("installationFinished"));
        signal(QStringLiteral("updateFinished"));
        signal(QStringLiteral("uninstallationStarted"));
        signal(QStringLiteral("uninstallationFinished"));
        signal(QStringLiteral("titleMessageChanged"), QStringLiteral("QString title"));
        signal(QStringLiteral("wizardPageInsertionRequested"), QStringLiteral("QWidget* widget, ") + page
                   + QStringLiteral(" page"));
        signal(QStringLiteral("wizardPageRemovalRequested"), QStringLiteral("QWidget* widget"));
        signal(QStringLiteral("wizardWidgetInsertionRequested"), QStringLiteral("QWidget* widget, ") + page
                   + QStringLiteral(" page"));
        signal(QStringLiteral("wizardWidgetRemovalRequested"), QStringLiteral("QWidget* widget"));
        signal(QStringLiteral("wizardPageVisibilityChangeRequested"), QStringLiteral("bool visible, int page"));
        signal(QStringLiteral("setValidatorForCustomPageRequested"),
               component + QStringLiteral(" component, QString name, QString callbackName"));
        signal(QStringLiteral("setAutomatedPageSwitchEnabled"), QStringLiteral("bool request"));
        signal(QStringLiteral("coreNetworkSettingsChanged"));
        signal(QStringLiteral("guiObjectChanged"), QStringLiteral("QObject* gui"));

        // moc lists signals first, then slots, then invokable methods, and the expectation follows
        // that order.
        core << QStringLiteral("public slot bool runInstaller()") << QStringLiteral("public slot bool runUninstaller()")
             << QStringLiteral("public slot bool runPackageUpdater()") << QStringLiteral("public slot void interrupt()")
             << QStringLiteral("public slot void setCanceled()") << QStringLiteral("public slot void languageChanged()")
             << QStringLiteral("public slot void setCompleteUninstallation(bool complete)")
             << QStringLiteral("public slot void cancelMetaInfoJob()")
             << QStringLiteral("public slot void componentsToInstallNeedsRecalculation()");

        const auto method = [&](const QString &result, const QString &name, const QStringList &parameters = {},
                                int defaults = 0) {
            // Each trailing default adds a shorter entry, longest first. With two defaults,
            // execute gives three lines: program, arguments and stdIn; program and arguments;
            // program alone.
            for (int omitted = 0; omitted <= defaults; ++omitted) {
                core.append(QStringLiteral("public method %1 %2(%3)")
                                .arg(result, name, parameters.mid(0, parameters.size() - omitted).join(", ")));
            }
        };
        const QString text = QStringLiteral("QString");
        method("void", "setDependsOnLocalInstallerBinary");
        method("bool", "localInstallerBinaryUsed");
        method("QVariantList", "execute", {"QString program", "QStringList arguments", "QString stdIn"}, 2);
        method("bool", "executeDetached", {"QString program", "QStringList arguments", "QString workingDirectory"}, 2);
        method(text, "environmentVariable", {"QString name"});
        method("bool", "operationExists", {"QString name"});
        method("bool", "performOperation", {"QString name", "QStringList arguments"});
        method("bool", "versionMatches", {"QString version", "QString requirement"});
        method(text, "findLibrary", {"QString name", "QStringList paths"}, 1);
        method(text, "findPath", {"QString name", "QStringList paths"}, 1);
        method("void", "setInstallerBaseBinary", {"QString path"});
        method("bool", "containsValue", {"QString key"});
        method("void", "setValue", {"QString key", "QString value"});
        method(text, "value", {"QString key", "QString defaultValue"}, 1);
        method("QStringList", "values", {"QString key", "QStringList defaultValue"}, 1);
        method("bool", "sharedFlag", {"QString key"});
        method("void", "setSharedFlag", {"QString key", "bool value"}, 1);
        method("void", "addUserRepositories", {"QStringList repositories"});
        method("void", "setTemporaryRepositories", {"QStringList repositories", "bool replace"}, 1);
        method("void", "autoAcceptMessageBoxes");
        method("void", "autoRejectMessageBoxes");
        method("void", "setMessageBoxAutomaticAnswer", {"QString identifier", "int button"});
        method("bool", "isFileExtensionRegistered", {"QString extension"});
        method("bool", "fileExists", {"QString filePath"});
        method("bool", "calculateComponentsToInstall");
        method("bool", "calculateComponentsToUninstall");
        // These two roles can only be asked for; the three in the next loop have a setter as well,
        // listed before the getter.
        for (const char *role : {"Installer", "OfflineOnly"}) {
            method("bool", QStringLiteral("is") + QLatin1String(role));
        }
        for (const char *role : {"Uninstaller", "Updater", "PackageManager"}) {
            method("void", QStringLiteral("set") + QLatin1String(role));
            method("bool", QStringLiteral("is") + QLatin1String(role));
        }
        method("bool", "gainAdminRights");
        method("void", "dropAdminRights");
        method("qulonglong", "requiredDiskSpace");
        method("qulonglong", "requiredTemporaryDiskSpace");
        method("bool", "isProcessRunning", {"QString name"});
        method("bool", "killProcess", {"QString absoluteFilePath"});
        method("bool", "addWizardPage", {component + " component", "QString name", "int page"});
        method("bool", "removeWizardPage", {component + " component", "QString name"});
        method("bool", "addWizardPageItem", {component + " component", "QString name", "int page"});
        method("bool", "removeWizardPageItem", {component + " component", "QString name"});
        method("bool", "setDefaultPageVisible", {"int page", "bool visible"});
        method("void", "setValidatorForCustomPage", {component + " component", "QString name", "QString callbackName"});
        QTest::newRow("core") << false << core;

        // The three slots are private yet still appear, since the meta-object lists slots whatever
        // their access.
        QTest::newRow("private part")
            << true
            << QStringList{QStringLiteral("public signal void installationStarted()"),
                           QStringLiteral("public signal void installationFinished()"),
                           QStringLiteral("public signal void uninstallationStarted()"),
                           QStringLiteral("public signal void uninstallationFinished()"),
                           QStringLiteral("private slot void infoMessage(XoJob*, QString message)"),
                           // moc spells quint64 as qulonglong.
                           QStringLiteral("private slot void infoProgress(XoJob*, qulonglong progress, qulonglong)"),
                           QStringLiteral("private slot void handleMethodInvocationRequest(QString "
                                          "invokableMethodName)")};
    }

    void publishedInterface()
    {
        QFETCH(bool, privatePart);
        QFETCH(QStringList, expected);
        const QStringList actual = published(privatePart ? PackageManagerCorePrivate::staticMetaObject
                                                         : PackageManagerCore::staticMetaObject);
        // Comparing entry by entry first makes a failure show the first line that differs. The
        // size check afterwards catches extra or missing entries at the end.
        for (int i = 0; i < qMin(actual.size(), expected.size()); ++i) {
            QCOMPARE(actual.at(i), expected.at(i));
        }
        QCOMPARE(actual.size(), expected.size());
    }

    // The one property and the two enumerations; the component type flags
    // stay unpublished.
    void propertyAndEnumerations()
    {
        const QMetaObject &metaObject = PackageManagerCore::staticMetaObject;
        // Subtracting the offset leaves out objectName, which is inherited from QObject.
        QCOMPARE(metaObject.propertyCount() - metaObject.propertyOffset(), 1);
        const QMetaProperty status = metaObject.property(metaObject.propertyOffset());
        QCOMPARE(status.name(), "status");
        QCOMPARE(status.typeName(), "int");
        QVERIFY(status.isReadable());
        // Scripts can read the status and follow it through statusChanged, but not set it.
        QVERIFY(!status.isWritable());
        QVERIFY(status.isScriptable());
        QVERIFY(status.isDesignable());
        QVERIFY(status.isStored());
        QCOMPARE(status.notifySignal().name(), QByteArray("statusChanged"));

        QCOMPARE(metaObject.enumeratorCount() - metaObject.enumeratorOffset(), 2);
        // Lists names with their values in base 16, the form in which the page numbers are easy to
        // read: Introduction=1000 stands for 4096.
        const auto keys = [](const QMetaEnum &enumeration) {
            QStringList pairs;
            for (int i = 0; i < enumeration.keyCount(); ++i) {
                pairs.append(QStringLiteral("%1=%2").arg(QLatin1String(enumeration.key(i))).arg(enumeration.value(i),
                                                                                                  0, 16));
            }
            return pairs;
        };
        // Enumerators are found by position, so Status must come before WizardPage in the
        // meta-object.
        const QMetaEnum statusEnum = metaObject.enumerator(metaObject.enumeratorOffset());
        QCOMPARE(statusEnum.name(), "Status");
        QVERIFY(!statusEnum.isFlag());
        // The values matter as well as the names: the run tests below compare statuses as plain
        // numbers, such as [2,0,2,1].
        QCOMPARE(keys(statusEnum), QStringList({"Success=0", "Failure=1", "Running=2", "Canceled=3", "Unfinished=4",
                                                "ForceUpdate=5"}));
        const QMetaEnum pageEnum = metaObject.enumerator(metaObject.enumeratorOffset() + 1);
        QCOMPARE(pageEnum.name(), "WizardPage");
        QVERIFY(!pageEnum.isFlag());
        QCOMPARE(keys(pageEnum), QStringList({"Introduction=1000", "TargetDirectory=2000", "ComponentSelection=3000",
                                              "LicenseCheck=4000", "StartMenuSelection=5000",
                                              "ReadyForInstallation=6000", "PerformInstallation=7000",
                                              "InstallationFinished=8000", "End=ffff"}));
    }

    // A script that leaves out an argument reaches the shorter entry, which
    // passes the default.
    void omittedDefaults_data()
    {
        // The expression is JavaScript and the expected text is its result as json writes it, so
        // an empty string is a pair of quotes.
        QTest::addColumn<QString>("expression");
        QTest::addColumn<QString>("expected");
        QTest::newRow("value of an unknown key") << "installer.value('NoSuchKey')" << "\"\"";
        QTest::newRow("value with a default") << "installer.value('NoSuchKey', 'fallback')" << "\"fallback\"";
        // The comma operator runs the setter first and yields the value of the last call.
        QTest::newRow("value of a variable")
            << "(installer.setValue('Set', 'here'), installer.value('Set', 'fallback'))" << "\"here\"";
        QTest::newRow("values of an unknown key") << "installer.values('NoSuchKey')" << "[]";
        QTest::newRow("shared flag with only a key")
            << "(installer.setSharedFlag('Flag'), installer.sharedFlag('Flag'))" << "true";
        // The one-argument call sets the flag to true, so the second call has something to clear.
        QTest::newRow("shared flag set false")
            << "(installer.setSharedFlag('Flag'), installer.setSharedFlag('Flag', false), installer.sharedFlag('Flag'))"
            << "false";
        QTest::newRow("shared flag never set") << "installer.sharedFlag('Flag')" << "false";
        // The arguments hold characters a shell would interpret. They come back unchanged, so each
        // reaches the program as one plain argument.
        QTest::newRow("execute without input") << "installer.execute('printf', ['%s|%s', 'a;b', '$(c)'])"
                                               << "[\"a;b|$(c)\",0]";
        QTest::newRow("execute with only a program") << "installer.execute('true')" << "[\"\",0]";
        // controller.qs does exist in the test's folder, yet without a list of paths nothing is
        // found.
        QTest::newRow("path searched nowhere") << "installer.findPath('controller.qs')" << "\"\"";
    }

    void omittedDefaults()
    {
        QFETCH(QString, expression);
        QFETCH(QString, expected);
        QVERIFY(createCore(PackageManagerCore::InstallerMarker, {}));
        // The expression runs in the constructor, so the result is ready once loading returns and
        // no further call is needed.
        QVERIFY(loadController("function Controller() { this.result = " + expression.toUtf8() + "; }"));
        QCOMPARE(json(recorded(QStringLiteral("result"))), expected);
    }

    // Temporary repositories join the configured ones unless the script asks
    // to replace them; the fetched tree shows which repositories were read.
    void temporaryRepositories_data()
    {
        // The call refers to the variable temporary, which the test declares in front of it with
        // the repository's URL.
        QTest::addColumn<QString>("call");
        QTest::addColumn<QStringList>("roots");
        QTest::newRow("replace left out") << "installer.setTemporaryRepositories([temporary])"
                                          << QStringList({"Configured", "Temporary"});
        QTest::newRow("replace false") << "installer.setTemporaryRepositories([temporary], false)"
                                       << QStringList({"Configured", "Temporary"});
        QTest::newRow("replace true") << "installer.setTemporaryRepositories([temporary], true)"
                                      << QStringList({"Temporary"});
    }

    void temporaryRepositories()
    {
        QFETCH(QString, call);
        QFETCH(QStringList, roots);
        // Each repository holds one package named after it, so the root components tell which
        // repositories were read.
        const QString configured =
            localRepository(QStringLiteral("configured"), {{QStringLiteral("Configured"), QStringLiteral("1.0"), {}, {}}});
        const QString temporary =
            localRepository(QStringLiteral("temporary"), {{QStringLiteral("Temporary"), QStringLiteral("1.0"), {}, {}}});
        QVERIFY(!configured.isEmpty() && !temporary.isEmpty());
        QVERIFY(createCore(PackageManagerCore::InstallerMarker, {configured}));
        QVERIFY(loadController("function Controller() { var temporary = '" + temporary.toUtf8() + "'; "
                               + call.toUtf8() + "; }"));

        // Fetched after the script is loaded, because loading runs the constructor that sets the
        // temporary repositories.
        QVERIFY2(m_core->fetchRemotePackagesTree(), qPrintable(m_core->error()));
        QStringList names;
        for (const Vantle::Component *component : m_core->components(PackageManagerCore::RootComponents)) {
            names.append(component->name());
        }
        // Sorted because the order of the roots is not what is tested.
        names.sort();
        QCOMPARE(names, roots);
    }

    // An installation from an http repository whose archive is broken, as
    // the wizard runs it: the tree fetched for the introduction page, then the
    // run, here started by the control script. The script reads the failure
    // from the property, saw each status change once, heard the metadata
    // job's messages through the core, and no signal the core never sends.
    void failedInstallationSeenFromTheScript()
    {
        // The last true marks the archive as broken. The package description stays intact, so the
        // fetch can succeed and the run fails later, at the data.
        const QString repository = servedRepository(
            QStringLiteral("broken"), {{QStringLiteral("A"), QStringLiteral("1.0"), "<Default>true</Default>",
                                        {{"a/file.txt", QByteArray(64 * 1024, 'a')}}, true}});
        QVERIFY(!repository.isEmpty());
        QVERIFY(createCore(PackageManagerCore::InstallerMarker, {repository}));
        QVERIFY(loadController(recordingController));
        // Counts the same signal from C++, to compare with what the script heard.
        QSignalSpy statusSpy(m_core.get(), &PackageManagerCore::statusChanged);

        // The controller is loaded before the fetch, so its record includes the fetch's signals.
        QVERIFY2(m_core->fetchRemotePackagesTree(), qPrintable(m_core->error()));
        QVERIFY(!call(QStringLiteral("install")).isUndefined());

        QCOMPARE(recorded(QStringLiteral("result")).toBool(), false);
        // 1 is Failure. The script stored it right after runInstaller returned, so the property
        // had already changed by then.
        QCOMPARE(json(recorded(QStringLiteral("statusAfterRun"))), QStringLiteral("1"));
        QCOMPARE(m_core->status(), int(PackageManagerCore::Failure));
        QVERIFY2(!m_core->error().isEmpty(), "the failure keeps its reason");

        // Running and Success of the fetch, Running and Failure of the run.
        QCOMPARE(statuses(), QStringLiteral("[2,0,2,1]"));
        // Equal to the number of entries the script recorded, so none was lost or sent twice on
        // the way.
        QCOMPARE(statusSpy.count(), 4);

        QVERIFY(recorded(QStringLiteral("messages"))
                    .toVariant()
                    .toStringList()
                    .contains(QStringLiteral("Preparing meta information download...")));
        QCOMPARE(fired(QStringLiteral("componentAdded")), 1);
        QCOMPARE(fired(QStringLiteral("finishAllComponentsReset")), 1);
        // Start and finish are both sent once, although the run failed.
        QCOMPARE(fired(QStringLiteral("installationStarted")), 1);
        QCOMPARE(fired(QStringLiteral("installationFinished")), 1);
        QCOMPARE(fired(QStringLiteral("rootComponentsAdded")), 0);
        QCOMPARE(fired(QStringLiteral("updaterComponentsAdded")), 0);
        QCOMPARE(fired(QStringLiteral("updateFinished")), 0);
        // No wizard is attached: nothing changes pages.
        QCOMPARE(fired(QStringLiteral("currentPageChanged")), 0);
        // Nothing of the broken archive's file may be left in the target.
        QVERIFY(!QFile::exists(target(QStringLiteral("a/file.txt"))));
    }

    // A maintenance tool's update of one component, started by the control
    // script: the update arrives and the run ends as an installation does;
    // the update-only signals stay silent.
    void updateRunSeenFromTheScript()
    {
        // Records version 1.0 of A as installed. The repository below offers 2.0, which makes it
        // an update.
        QVERIFY(write(target(QStringLiteral("components.xml")),
                      "<Packages><ApplicationName>Product</ApplicationName>"
                      "<ApplicationVersion>1.0</ApplicationVersion><Package><Name>A</Name><Title>A</Title>"
                      "<Version>1.0</Version></Package></Packages>"));
        const QString repository = servedRepository(
            QStringLiteral("updates"),
            {{QStringLiteral("A"), QStringLiteral("2.0"), QByteArray(), {{"a/file.txt", "second version\n"}}}});
        QVERIFY(!repository.isEmpty());
        QVERIFY(createCore(PackageManagerCore::UpdaterMarker, {repository}));
        QVERIFY(loadController(recordingController));
        // The run rewrites the maintenance tool's data from the data it finds.
        QVERIFY(ToolFixture::writeEmptyMaintenanceData(
            target(m_core->settings().maintenanceToolName() + QStringLiteral(".dat"))));

        QVERIFY2(m_core->fetchRemotePackagesTree(), qPrintable(m_core->error()));
        QCOMPARE(m_core->components(PackageManagerCore::RootComponents).size(), 1);
        QVERIFY(!call(QStringLiteral("update")).isUndefined());

        QVERIFY2(recorded(QStringLiteral("result")).toBool(), qPrintable(m_core->error()));
        QCOMPARE(json(recorded(QStringLiteral("statusAfterRun"))), QStringLiteral("0"));
        // Running and Success twice: once for the fetch and once for the run.
        QCOMPARE(statuses(), QStringLiteral("[2,0,2,0]"));
        // The file's content shows that the update's data reached the target.
        QFile installed(target(QStringLiteral("a/file.txt")));
        QVERIFY(installed.open(QIODevice::ReadOnly));
        QCOMPARE(installed.readAll(), QByteArray("second version\n"));

        QCOMPARE(fired(QStringLiteral("componentAdded")), 1);
        // The updater's tree reports its end through this signal, where the installer above sends
        // finishAllComponentsReset.
        QCOMPARE(fired(QStringLiteral("finishUpdaterComponentsReset")), 1);
        QCOMPARE(fired(QStringLiteral("installationFinished")), 1);
        QCOMPARE(fired(QStringLiteral("rootComponentsAdded")), 0);
        QCOMPARE(fired(QStringLiteral("updaterComponentsAdded")), 0);
        QCOMPARE(fired(QStringLiteral("updateFinished")), 0);
        QCOMPARE(fired(QStringLiteral("currentPageChanged")), 0);
    }

    // With a wizard attached the script follows its pages, each change once.
    void currentPageChangedFollowsTheWizard()
    {
        QVERIFY(createCore(PackageManagerCore::InstallerMarker, {}));
        QVERIFY(loadController(recordingController));
        {
            // The inner block destroys the wizard while the core it was given still exists.
            PageWizard wizard(m_core.get(), {});
            wizard.restart();
            wizard.next();
            QCOMPARE(wizard.currentId(), int(PackageManagerCore::TargetDirectory));
        }
        // restart shows the introduction and next the target directory. The script's list holds
        // these two pages and nothing more, so neither change was reported twice.
        QCOMPARE(recorded(QStringLiteral("pages")).toVariant().toList(),
                 (QVariantList{int(PackageManagerCore::Introduction), int(PackageManagerCore::TargetDirectory)}));
    }
};

// Builds a QApplication, which the wizard test needs for its widgets.
QTEST_MAIN(tst_ScriptSurface)

#include "tst_scriptsurface.moc"
