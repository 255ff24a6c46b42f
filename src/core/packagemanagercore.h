#pragma once

#include "data/binarycontent.h"
#include "data/operationblob.h"
#include "foundation/settings.h"
#include "metadata/metadata.h"
#include "server/protocol.h"

#include <QFlags>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <functional>
#include <memory>

QT_BEGIN_NAMESPACE
class QFont;
class QWidget;
QT_END_NAMESPACE

namespace XoUpdater {
struct PackageInfo;
class Update;
class UpdateOperation;
}

namespace Vantle {

class Component;
class ComponentModel;
class PackageManagerCorePrivate;
class PackageManagerProxyFactory;
class ScriptEngine;

// The one object through which every subsystem works with an installation:
// its role (installer, updater, package manager, uninstaller), status,
// variables over the configuration, the operations earlier processes
// performed, and the maintenance tool's settings files. Lives on the main
// thread; status() may be read from any thread.
class PackageManagerCore : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(PackageManagerCore)
    Q_PROPERTY(int status READ status NOTIFY statusChanged)

public:
    enum Status {
        Success = 0,
        Failure = 1,
        Running = 2,
        Canceled = 3,
        Unfinished = 4,
        ForceUpdate = 5
    };
    Q_ENUM(Status)

    enum WizardPage {
        Introduction = 0x1000,
        TargetDirectory = 0x2000,
        ComponentSelection = 0x3000,
        LicenseCheck = 0x4000,
        StartMenuSelection = 0x5000,
        ReadyForInstallation = 0x6000,
        PerformInstallation = 0x7000,
        InstallationFinished = 0x8000,
        End = 0xffff
    };
    Q_ENUM(WizardPage)

    enum ComponentType {
        RootComponents = 0x1,
        Descendants = 0x2,
        UpdaterDependencies = 0x4,
        Replacements = 0x8,
        AllNoReplacements = RootComponents | Descendants | UpdaterDependencies,
        All = AllNoReplacements | Replacements
    };
    Q_DECLARE_FLAGS(ComponentTypes, ComponentType)

    // The run-mode markers; the installer data carries the same values.
    static constexpr qint64 InstallerMarker = Vantle::InstallerMarker;
    static constexpr qint64 UninstallerMarker = Vantle::UninstallerMarker;
    static constexpr qint64 UpdaterMarker = Vantle::UpdaterMarker;
    static constexpr qint64 PackageManagerMarker = Vantle::PackageManagerMarker;

    // An installer core that reads nothing: an empty configuration, no stored
    // operations, and the privileged client left alone. For code that needs
    // only values, settings and status without installer data.
    PackageManagerCore();

    // What a core may do to the installation it finds. Full: a maintenance
    // tool first carries out what a killed run of it left in its journal
    // (asking for administrator rights where the run held them). ReadOnly,
    // for a road that only looks (the update check), which holds no lock
    // against a running tool: it leaves the journal to the tool, never asks
    // for administrator rights and writes nothing into the installation (no
    // log, no settings files).
    enum class Access { Full, ReadOnly };

    // A core for the role the marker names. The stored operations are
    // recreated through the operation factory; a blob whose name is unknown or
    // whose XML does not load is dropped with a warning. The privileged
    // client is prepared with the socket name and key. Reads the configuration
    // from the installer data (throws Vantle::Error when that fails) and, in a
    // maintenance tool, the INI file and network.xml beside its bundle; shows
    // the box "Corrupt_Installation_Error" when the installed components and
    // the stored operations do not match.
    PackageManagerCore(qint64 marker, const QList<OperationBlob> &operations, const QString &socketName,
                       const QString &key, Protocol::Mode mode, Access access = Access::Full);

    // Names the installation log (unless an uninstaller, a cancelled
    // installer or a run that left the target as it was), frees everything, and stops a privileged server this
    // process started.
    ~PackageManagerCore() override;

    // Thread-safe.
    int status() const;
    QString error() const;
    // Success, or a run left the maintenance tool to be written.
    bool finishedWithSuccess() const;
    // Whether a run of this process ended with Success: the installation is
    // no longer what the process found, also after the wizard started over.
    bool changedInstallation() const;
    // While one of the runs goes, its rollback included.
    bool isRunActive() const;
    // For an installer about to judge folder: carries out what a killed run
    // left there, under the installation's lock (with the rights, in a folder
    // of root's), as the maintenance tool's start does: the journal of its
    // installation, and the remains of a killed uninstallation. Nothing to
    // do is success; false with the reason otherwise.
    bool finishStoppedRunIn(const QString &folder, QString *error);
    // Whether the run that goes has passed the point from which a cancel
    // no longer stops it: it completes (or fails) without being undone for
    // the asking. interrupt() does nothing then.
    bool isRunPastPointOfNoReturn() const;

    QString replaceVariables(const QString &text) const;
    QStringList replaceVariables(const QStringList &texts) const;
    QByteArray replaceVariables(const QByteArray &bytes) const;

    // The configuration with the proxy and repository changes made at run time.
    const Settings &settings() const;
    Settings &settings();

    bool isVerbose() const;
    void setVerbose(bool on);

    // For a road that must never start the privileged server (the update
    // check): gainAdminRights() without the rights then throws its
    // elevation error at once.
    void refuseAdminRights();

    // For a new wizard pass: clears the restart and complete-uninstallation
    // flags, sets Unfinished without a signal, forgets the replacement
    // executable and rebuilds the variables from params (a maintenance tool
    // reads its settings files again). Throws as the constructor's reader.
    void reset(const QHash<QString, QString> &params);

    // Does not take ownership of gui.
    void setGuiObject(QObject *gui);
    QObject *guiObject() const;

    // Created on first use, owned by the core; the two engines share no
    // globals.
    ScriptEngine *componentScriptEngine() const;
    ScriptEngine *controlScriptEngine() const;

    static bool virtualComponentsVisible();
    static void setVirtualComponentsVisible(bool visible);
    // A copy of the process-wide font; a default font until one is set.
    static QFont virtualComponentsFont();
    static void setVirtualComponentsFont(const QFont &font);
    static bool noForceInstallation();
    static void setNoForceInstallation(bool value);
    static bool createLocalRepositoryFromBinary();
    static void setCreateLocalRepositoryFromBinary(bool create);

    QString installerBinaryPath() const;

    // Cancels the metadata job and forgets what it fetched; in an updater or package
    // manager rewrites the maintenance files (with administrator rights when
    // the target directory is not writable), renews the downloaders' proxy
    // factory and emits coreNetworkSettingsChanged(). An error of the rights
    // or of the INI writer leaves at once, with nothing renewed.
    void networkSettingsChanged();

    // A new factory that the caller owns: a clone of the held one, or a fresh
    // factory for this core without credentials when none is held.
    PackageManagerProxyFactory *proxyFactory() const;
    // Takes ownership of factory (null allowed) and deletes the one held
    // before. The downloader factory gets a clone of it, or a fresh factory
    // for this core when factory is null.
    void setProxyFactory(PackageManagerProxyFactory *factory);

    bool needsHardRestart() const;
    // Whether the end of a run is being announced: handlers of
    // installationFinished() or uninstallationFinished() have not all
    // returned yet. Not for scripts, as the callback below.
    bool isAnnouncingRunEnd() const;
    // Calls callback in context's thread, in a later turn of its event loop,
    // each time every handler of a run's end has returned.
    void callAfterRunEndAnnounced(QObject *context, const std::function<void()> &callback);
    void setNeedsHardRestart(bool needsHardRestart = true);

    // For a process that ends before it changed anything (a run under a
    // control script that stopped on a page): no installation log is written
    // into the target directory either, which stays as it was. No effect
    // once one of the runs has started in this process.
    void leaveTargetDirectoryAsItWas();

    // The installed packages by name, from the record that the values
    // "TargetDir" and "TargetConfigurationFile" name now; empty for an
    // installer. A record that cannot be read sets Failure and gives nothing.
    QHash<QString, XoUpdater::PackageInfo> localInstalledPackages();
    // The names of localInstalledPackages(), with the same effects; cheaper
    // where only the names count.
    QSet<QString> localInstalledPackageNames();

    // Component trees. Each fetch sets Running first and ends with Success,
    // or with false and the failing step's status and error(). Main thread.
    //
    // The package manager's tree from the installed-components record alone.
    bool fetchLocalPackagesTree();
    // The tree of the repositories and, in an installer, of its own package
    // descriptions (installer, package manager), or the list of updates
    // (updater). The repositories' metadata is fetched, registered and
    // searched once and reused by later calls until networkSettingsChanged();
    // while it downloads the caller waits in a nested event loop. A package
    // manager whose essential update must come first gets ForceUpdate.
    // Component scripts are loaded; a script error gives Failure and the box
    // "Error", unresolvable dependencies the box "Unresolved dependencies".
    bool fetchRemotePackagesTree();
    // The repositories the last fetch of metadata could not read, each with
    // its reason, in the configuration's order: their components are not
    // offered, the readable repositories' are. A fetch that could read none
    // fails with all of them named in error().
    QList<UnreadableRepository> unreadableRepositories() const;
    // One line that names each of them with its reason; empty when every
    // repository was read.
    QString unreadableRepositoriesText() const;
    // Where the installation log is appended when this core goes, as things
    // stand now (the folder must still exist then); empty when this run
    // writes none: an uninstaller, a cancelled installer, an installation
    // that failed in a folder it did not make, a place this process cannot
    // write to (one of root's without a privileged server of this run).
    QString installationLogPath() const;
    // The steps of the installation a maintenance run works on, as they
    // stand while it performs a step: those it keeps, those its undo set
    // aside for its rollback, and those it performed; of an installer's
    // run, those it performed so far. On the main thread, or on a step's
    // thread while the main thread waits for the step.
    QList<XoUpdater::UpdateOperation *> installationSteps() const;
    // Of those, the ones the run's undo set aside: no longer installed
    // unless the run fails.
    QList<XoUpdater::UpdateOperation *> setAsideSteps() const;
    // What undos left to the user (their edit of a file a step wrote, their
    // entry at its name), each once, sorted: as the steps of
    // installationSteps() keep it among their values, the steps of an
    // earlier run read from the data file among them, as the steps this
    // core's undos took leave it (those the run dropped since), and as the
    // installation's settings keep it for earlier runs whose steps are gone.
    // On the main thread, or on a step's thread while the main thread waits.
    QStringList leftToUser() const;
    // Sets each component's "DisplayVersion" from "InstalledVersion" and the
    // value displayKey from "Version", both through "inheritVersionFrom"
    // chains; a chain that breaks off or runs in a circle shows "invalid".
    void updateDisplayVersions(const QString &displayKey);
    // The packages the last search found; owned by the core until the next
    // search. Searches when none was made since the metadata changed.
    QList<XoUpdater::Update *> remotePackages();
    // Takes ownership of component, marks its update available and emits
    // componentAdded().
    void appendUpdaterComponent(Component *component);

    // Writes the INI file and network.xml into the target directory (0600);
    // nothing in a core with read-only access. Throws Vantle::Error when the
    // INI file cannot be written.
    void writeMaintenanceConfigFiles();

    // The wizard's entry, after an update or package-management run left the
    // tool to be written: writes it and the installed-components record, then
    // nothing more until a run asks again. A failure shows the box
    // "WriteError" and sets Failure with its text.
    void writeMaintenanceTool();

    // The maintenance tool's executable in the target folder: inside its
    // bundle when this executable runs from one.
    QString maintenanceToolName() const;

    // Components. The lists are in the order the flags name them (roots or
    // updates, replacements, then descendants or updater dependencies),
    // nothing de-duplicated.
    QList<Component *> components(ComponentTypes mask) const;
    // Takes ownership of component and emits componentAdded().
    void appendRootComponent(Component *component);
    // name is a component name, optionally followed by "-" and a version
    // requirement ("A->=1.0"); the first match of components(AllNoReplacements).
    Component *componentByName(const QString &name) const;
    static Component *componentByName(const QString &name, const QList<Component *> &components);
    // The first component of components(AllNoReplacements) named exactly
    // name: what the runs recorded ("my-docs") is a name, never a reference.
    Component *componentByExactName(const QString &name) const;
    // Every component with a dependency entry naming component, once per entry.
    QList<Component *> dependees(const Component *component) const;

    // Selection. The install calculator orders what the check states mark
    // for installation, the uninstall calculator collects what goes with the
    // requested removals (calculateComponentsToInstall() and
    // calculateComponentsToUninstall() below). Nothing here throws: a failed
    // resolution leaves its text in componentsToInstallError().
    // Installer side: selected, or installed and kept; updater side: updates
    // requested. Over the roots and their descendants, in order.
    QList<Component *> componentsMarkedForInstallation() const;
    // In install order: every dependency before its dependants.
    QList<Component *> orderedComponentsToInstall() const;
    // By name.
    QList<Component *> componentsToUninstall() const;
    // The installed components that components about to be installed or
    // updated take the place of ("Replaces"): each replaced name with the
    // replacing component's name, by the replaced name. Valid after
    // calculateComponentsToInstall().
    QList<QPair<QString, QString>> componentsToBeReplaced() const;
    QString componentsToInstallError() const;
    // The heading under which the wizard lists the component.
    QString installReason(Component *component) const;
    // The component's value of that name as a number of bytes when its
    // install action is Install, else 0; a value that is no number is 0.
    qint64 size(Component *component, const QString &valueName) const;
    // The models behind the selection pages: all components, and the
    // updates. Created on first use as children of the core; filled whenever
    // the matching component list is rebuilt. Thread-safe.
    ComponentModel *defaultComponentModel() const;
    ComponentModel *updaterComponentModel() const;
    // Gives every component the check state stored before the last
    // calculation, and forgets the resolution; nothing when none is stored.
    void restoreCheckState();

    // The run of the role: the installation, the uninstallation, or the
    // update and package-manager run; false for a core of no known role.
    bool run();
    // Fetches the archives the components to install need from their
    // repositories and registers each as "installer://component/entry", with
    // partProgressSize as the download's share of the progress. Returns the
    // number fetched. Throws Vantle::Error when the download fails or is
    // cancelled (the status is then Canceled).
    int downloadNeededArchives(double partProgressSize);
    // Undoes this process's performed operations, newest first, and takes
    // each undone component out of the installed-components record (deleting
    // the record in an installer once it is empty). Never throws: failures are
    // reported in boxes and the rollback goes on.
    void rollBackInstallation();

    PackageManagerCorePrivate *d_func() const { return d.get(); }

    // What scripts reach through the global "installer", with the slots and
    // signals below: the meta-object publishes the signals first, then the
    // slots, then these, each in the order declared here. Members keep their
    // place; what scripts need not reach is no invokable. A parameter with a
    // default gives scripts and by-name calls a shorter form.
    //
    // Process and system services among them never throw: a failure is a
    // false, empty or null result. Programs get their arguments as a list;
    // nothing goes through a shell.

    Q_INVOKABLE void setDependsOnLocalInstallerBinary();
    // Always true on this platform.
    Q_INVOKABLE bool localInstallerBinaryUsed();
    // Runs program with arguments (variables replaced in both and in stdIn)
    // and waits for its end, in the privileged server while it is active:
    // [standard output up to its first NUL byte, exit code], texts in the
    // locale's encoding. A null stdIn opens the program read-only and writes
    // nothing; any other is written. The input is closed either way, so that
    // a program reading it ends. Empty when the program does not start
    // within 30 s. Blocks without an event loop.
    Q_INVOKABLE QVariantList execute(const QString &program, const QStringList &arguments = QStringList(),
                                     const QString &stdIn = QString()) const;
    // Starts program in this process's context (never the server's), in
    // workingDirectory or, when that is empty, the current folder.
    Q_INVOKABLE bool executeDetached(const QString &program, const QStringList &arguments = QStringList(),
                                     const QString &workingDirectory = QString()) const;
    // Null for an empty name or an unset variable.
    Q_INVOKABLE QString environmentVariable(const QString &name) const;
    Q_INVOKABLE bool operationExists(const QString &name);
    // Creates the operation by name, replaces variables in the arguments and
    // runs backup, then perform on a worker thread; undoes it when perform
    // fails. Not recorded: no rollback or uninstallation undoes it.
    Q_INVOKABLE bool performOperation(const QString &name, const QStringList &arguments);
    // A requirement is an optional run of "<", "=", ">" and a version; "="
    // compares the texts, "<" and ">" the version order.
    Q_INVOKABLE static bool versionMatches(const QString &version, const QString &requirement);
    // The first "lib<name>.so", else the first "lib<name>.a", in paths or by
    // default in "/lib", "/usr/lib", "/usr/local/lib", "/opt/local/lib" and
    // the system's multiarch library folder. Empty when none is found.
    Q_INVOKABLE static QString findLibrary(const QString &name, const QStringList &paths = QStringList());
    // The first file (hidden ones too) matching the name filter name in the
    // first of paths that has one; empty when none has.
    Q_INVOKABLE static QString findPath(const QString &name, const QStringList &paths = QStringList());
    // The executable that the next maintenance-tool write copies instead of
    // the running one.
    Q_INVOKABLE void setInstallerBaseBinary(const QString &path);

    Q_INVOKABLE bool containsValue(const QString &key) const;
    // Substitutes variables in value first; valueChanged only on a real change.
    Q_INVOKABLE void setValue(const QString &key, const QString &value);
    // The variable, else the configuration value, else the default.
    Q_INVOKABLE QString value(const QString &key, const QString &defaultValue = QString()) const;
    Q_INVOKABLE QStringList values(const QString &key, const QStringList &defaultValue = QStringList()) const;
    // Deprecated flags shared between scripts; false when never set.
    Q_INVOKABLE bool sharedFlag(const QString &key) const;
    Q_INVOKABLE void setSharedFlag(const QString &key, bool value = true);

    // Each text as Repository::fromUserInput reads it.
    Q_INVOKABLE void addUserRepositories(const QStringList &repositories);
    // With replace the temporary repositories are the only ones used.
    Q_INVOKABLE void setTemporaryRepositories(const QStringList &repositories, bool replace = false);

    Q_INVOKABLE void autoAcceptMessageBoxes();
    Q_INVOKABLE void autoRejectMessageBoxes();
    Q_INVOKABLE void setMessageBoxAutomaticAnswer(const QString &identifier, int button);

    // Whether the shared MIME database (the system's and the user's) gives
    // file names ending in "." and the extension a type of their own: a
    // glob "*.extension", in any letter case. The extension comes without
    // its dot.
    Q_INVOKABLE bool isFileExtensionRegistered(const QString &extension) const;
    Q_INVOKABLE bool fileExists(const QString &filePath) const;

    // Resolves unless the last resolution succeeded (then it is reused);
    // emits aboutCalculateComponentsToInstall() and
    // finishedCalculateComponentsToInstall() either way.
    Q_INVOKABLE bool calculateComponentsToInstall();
    // Collects the removals the check states request (nothing on the updater
    // side); always true.
    Q_INVOKABLE bool calculateComponentsToUninstall();

    Q_INVOKABLE bool isInstaller() const;
    // Only an installer whose ":/config/config-internal.ini" says "offlineOnly".
    Q_INVOKABLE bool isOfflineOnly() const;
    // No signal; there is no way back to the installer role.
    Q_INVOKABLE void setUninstaller();
    Q_INVOKABLE bool isUninstaller() const;
    Q_INVOKABLE void setUpdater();
    Q_INVOKABLE bool isUpdater() const;
    Q_INVOKABLE void setPackageManager();
    Q_INVOKABLE bool isPackageManager() const;

    // True at once with administrator rights; otherwise activates the
    // privileged client. Throws Vantle::Error when it cannot be activated.
    Q_INVOKABLE bool gainAdminRights();
    // The server keeps running.
    Q_INVOKABLE void dropAdminRights();

    // "UncompressedSize" over the install order.
    Q_INVOKABLE quint64 requiredDiskSpace() const;
    // "CompressedSize" over the install order; 0 for an offline-only
    // installer, which downloads nothing.
    Q_INVOKABLE quint64 requiredTemporaryDiskSpace() const;
    // What a run writes into the target beside the components' files: the
    // maintenance tool's executable (an installer's, or a replacement that a
    // script gave) and its data file, which a maintenance run writes anew
    // beside the old one, with an allowance for the tool's settings, the
    // record of installed components and the log.
    quint64 maintenanceToolDiskSpace() const;

    // Whether a running process has this full path, file name or base name.
    Q_INVOKABLE bool isProcessRunning(const QString &name) const;
    // Ends the first process whose executable is absoluteFilePath (variables
    // replaced, "\" read as "/", the path cleaned): terminate, up to 30 s,
    // then kill, while the event loop runs. True when it is gone or none
    // runs; false when it could not be ended.
    Q_INVOKABLE bool killProcess(const QString &absoluteFilePath) const;

    // Wizard requests for a component's user interface named name: as a page
    // before page, or as a widget on page. False, with nothing emitted, when
    // the component has none of that name.
    Q_INVOKABLE bool addWizardPage(Vantle::Component *component, const QString &name, int page);
    Q_INVOKABLE bool removeWizardPage(Vantle::Component *component, const QString &name);
    Q_INVOKABLE bool addWizardPageItem(Vantle::Component *component, const QString &name, int page);
    Q_INVOKABLE bool removeWizardPageItem(Vantle::Component *component, const QString &name);
    // Always true, also for a page the wizard does not have.
    Q_INVOKABLE bool setDefaultPageVisible(int page, bool visible);
    Q_INVOKABLE void setValidatorForCustomPage(Vantle::Component *component, const QString &name,
                                               const QString &callbackName);

public Q_SLOTS:
    // Installs the selected components into the target directory and writes
    // the maintenance tool; on failure or cancel rolls back what the run
    // performed. True on success; the status tells why not.
    bool runInstaller();
    // The maintenance runs; true when the run ended with Success.
    // Undoes everything installed and removes the maintenance tool.
    bool runUninstaller();
    // Applies the updates or the changed selection of a maintenance tool;
    // the tool and its data are written before the run reports Success.
    bool runPackageUpdater();
    // The user's cancel: status Canceled, then installationInterrupted().
    void interrupt();
    // Cancels a running metadata fetch, then sets Canceled with an empty
    // error text.
    void setCanceled();
    // Lets every component's script retranslate its texts.
    void languageChanged();
    void setCompleteUninstallation(bool complete);
    // Cancels the repository metadata fetch; what it fetched is discarded.
    void cancelMetaInfoJob();
    // Resolves the marked components and the removals again on fresh
    // calculators and sets every component's install action from the result.
    void componentsToInstallNeedsRecalculation();

Q_SIGNALS:
    void aboutCalculateComponentsToInstall();
    void finishedCalculateComponentsToInstall();
    void aboutCalculateComponentsToUninstall();
    void finishedCalculateComponentsToUninstall();
    void componentAdded(Vantle::Component *comp);
    // Never emitted: the trees announce themselves through
    // finishAllComponentsReset() and finishUpdaterComponentsReset(). Kept
    // because scripts may connect to them.
    void rootComponentsAdded(const QList<Vantle::Component *> &components);
    void updaterComponentsAdded(const QList<Vantle::Component *> &components);
    void valueChanged(const QString &key, const QString &value);
    void statusChanged(Vantle::PackageManagerCore::Status);
    // Emitted by the wizard through the core, so that scripts see them; a
    // core without a wizard never sends them.
    void currentPageChanged(int page);
    void finishButtonClicked();
    void metaJobProgress(int progress);
    void metaJobInfoMessage(const QString &message);
    // Around every rebuild of the installer-side tree and of the updater
    // list; the finishing signals carry the roots or the updates (empty
    // after a script error) and are not sent when a fetch stops earlier. The
    // models refill themselves on the finishing signals.
    void startAllComponentsReset();
    void finishAllComponentsReset(const QList<Vantle::Component *> &rootComponents);
    void startUpdaterComponentsReset();
    void finishUpdaterComponentsReset(const QList<Vantle::Component *> &componentsWithUpdates);
    void installationStarted();
    // The running operation's cancelOperation() is connected to it.
    void installationInterrupted();
    void installationFinished();
    // Never emitted: an update run ends with installationFinished(). Kept
    // because scripts may connect to it.
    void updateFinished();
    void uninstallationStarted();
    void uninstallationFinished();
    // The step a run is in, for the progress page's title.
    void titleMessageChanged(const QString &title);
    // Requests the wizard serves; the widget belongs to a component.
    void wizardPageInsertionRequested(QWidget *widget, Vantle::PackageManagerCore::WizardPage page);
    void wizardPageRemovalRequested(QWidget *widget);
    void wizardWidgetInsertionRequested(QWidget *widget, Vantle::PackageManagerCore::WizardPage page);
    void wizardWidgetRemovalRequested(QWidget *widget);
    void wizardPageVisibilityChangeRequested(bool visible, int page);
    void setValidatorForCustomPageRequested(Vantle::Component *component, const QString &name,
                                            const QString &callbackName);
    // The wizard follows it with its slot of the same name; the core never
    // sends it itself.
    void setAutomatedPageSwitchEnabled(bool request);
    void coreNetworkSettingsChanged();
    void guiObjectChanged(QObject *gui);

private:
    // What one list build hands from package to package.
    struct Data
    {
        XoUpdater::Update *package = nullptr;
        QHash<QString, Component *> *components = nullptr;
        const QHash<QString, XoUpdater::PackageInfo> *installedPackages = nullptr;
        // The names each component replaces.
        QHash<Component *, QStringList> replacesByComponent;
    };

    bool fetchAllPackages(const QList<XoUpdater::Update *> &remotes,
                          const QHash<QString, XoUpdater::PackageInfo> &locals);
    bool fetchUpdaterPackages(const QList<XoUpdater::Update *> &remotes,
                              const QHash<QString, XoUpdater::PackageInfo> &locals);
    // A component for data.package, or null (logged) when its description
    // cannot be loaded or its name is taken. The caller owns it.
    Component *createComponent(Data &data);
    bool updateComponentData(Data &data, Component *component);
    // Takes the replaced components out of components into the replacement
    // lists of the current side. Throws Vantle::Error when a replaced
    // component's script fails; the component is in the lists by then.
    void storeReplacedComponents(QHash<QString, Component *> &components, const Data &data);
    QString findDisplayVersion(const QString &name, const QHash<QString, Component *> &components,
                               const QString &versionKey, QHash<QString, bool> &visited) const;

    std::unique_ptr<PackageManagerCorePrivate> d;
};

} // namespace Vantle

Q_DECLARE_OPERATORS_FOR_FLAGS(Vantle::PackageManagerCore::ComponentTypes)
