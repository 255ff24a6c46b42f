#pragma once

#include "core/packagemanagercore.h"
#include "foundation/packagemanagercoredata.h"
#include "metadata/application.h"
#include "metadata/configurationinterface.h"
#include "metadata/metadatajob.h"
#include "metadata/packagesinfo.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVector>

#include <functional>
#include <memory>
#include <vector>

QT_BEGIN_NAMESPACE
class QFile;
class QFileDevice;
class QFileInfo;
class QNetworkProxy;
class QXmlStreamReader;
QT_END_NAMESPACE

namespace XoUpdater {
struct ProcessInfo;
class Update;
class UpdateFinder;
class UpdateOperation;
}

namespace Vantle {

class BinaryLayout;
class ComponentSelection;
class RemoteFileEngineHandler;

// The updater application's key-value store in a core: keeps nothing, so
// nothing the application stores through it survives the process.
class DummyConfigurationInterface : public XoUpdater::ConfigurationInterface
{
public:
    ~DummyConfigurationInterface() override;
    QVariant value(const QString &key) const override;
    void setValue(const QString &key, const QVariant &value) override;
};

// What one write of the maintenance tool does, chosen by its caller.
struct MaintenanceToolWrite
{
    // Journal: the run's journal is open. Every file is finished under
    // the first free name of "<file>.new[.N]", named in the journal before
    // it is made, the target's file system is synced, the
    // journal's commit names the files, the installed-components record
    // is written and the data file renamed over its old one; the settings
    // files and the tool follow (a start after a kill finishes what is
    // left). Alone: the settings files are replaced in place, then the data
    // file and the tool are renamed over their old ones; the record is not
    // written.
    enum Through { Alone, Journal };
    // The INI file and network.xml: written anew, or kept as they are.
    enum Settings { WriteSettings, KeepSettings };
    // The executable: the replacement a script asked for, when there is
    // one; or the one in place, whatever a script asked (the executable
    // is written all the same where the data must come from it).
    enum Executable { AsAsked, KeepExecutable };
    Through through = Alone;
    Settings settings = WriteSettings;
    Executable executable = AsAsked;
};

// Whether the caller runs on the application's main thread (or before there
// is an application): the core's runs, steps and rights are main thread only,
// and assert it.
inline bool isMainThread()
{
    const QCoreApplication *application = QCoreApplication::instance();
    return !application || QThread::currentThread() == application->thread();
}

// The state of a PackageManagerCore, shared by the parts of the core
// subsystem. Main thread only, except status(), which is atomic.
class PackageManagerCorePrivate : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(PackageManagerCorePrivate)

public:
    // Recreates the stored operations from operations; does not take
    // ownership of core.
    PackageManagerCorePrivate(PackageManagerCore *core, qint64 marker, const QList<OperationBlob> &operations);
    ~PackageManagerCorePrivate() override;

    // Replaces the error text always; statusChanged only when status differs.
    void setStatus(int status, const QString &error = QString());
    bool statusCanceledOrFailed() const;
    // Where an installation or update run no longer stops for a cancel:
    // throws Vantle::Error when one was asked for before, otherwise marks
    // the run past that point (isRunPastPointOfNoReturn()).
    void passPointOfNoReturn();

    bool isInstaller() const;
    bool isUninstaller() const;
    bool isUpdater() const;
    bool isPackageManager() const;
    // How deep the announcements of a run's end are nested, and who is told
    // when they are over.
    int runEndAnnouncements = 0;
    QVector<QPair<QPointer<QObject>, std::function<void()>>> afterRunEndAnnounced;
    bool isOfflineOnly() const;

    // Rebuilds the variable store from params (throws Vantle::Error when the
    // configuration cannot be read), reads the maintenance files back in a
    // maintenance tool, links the stored operations to the core, and points
    // the installed-packages record at the target directory.
    void initialize(const QHash<QString, QString> &params);
    // initialize() in its two halves: the variable store from params, then
    // what is read of the installation. Between the two the core's
    // construction puts back what a stopped run left.
    void initializeData(const QHash<QString, QString> &params);
    void readInstallation();
    // In a maintenance tool that may change its installation: carries out
    // the journal a stopped run left beside the tool's data file (put back,
    // or finished), before anything of the installation is read.
    void recoverStoppedRun();
    // An installer's run takes the installation's lock in target (made, where
    // only root may write, by the privileged server for everybody) before it
    // writes anything there, carries out what a killed run left there
    // (finishStoppedRun()), and refuses a target that then holds another
    // installation's maintenance tool or its data. Throws Vantle::Error; a
    // refusal leaves the target to its owner, the log included.
    void takeInstallationTarget(const QString &target);
    // Takes the installation's lock in target for this process, as
    // takeInstallationTarget() does. Throws Vantle::Error when another run
    // holds it or it cannot be had.
    void lockInstallationIn(const QString &target);
    // Under the installation's lock in folder: the journal a killed run left
    // there is carried out as a maintenance tool's start does it, then the
    // remains of a killed uninstallation are finished
    // (finishRemovedInstallation()). Throws Vantle::Error when the journal
    // stays, with its reason.
    void finishStoppedRun(const QString &folder);
    // Whether folder holds a journal of its installation or the remains of
    // a killed uninstallation.
    bool leftByStoppedRun(const QString &folder) const;
    // A data file that names no component's step, a record that names none
    // (or none at all), and no maintenance tool's executable: what an
    // uninstallation killed after it wrote what was left, while it removed
    // the tool and its files, leaves.
    bool holdsRemainsOfUninstallation(const QString &folder) const;
    // Removes what such an uninstallation had left to remove: what is left of
    // the tool's bundle, its settings files, the log, the empty record, and
    // the data file last. The user's own files stay. Throws Vantle::Error.
    void finishRemovedInstallation(const QString &folder);
    // The lock held in a folder without an installation goes with this run
    // when it leaves the folder again (see releaseInstallationTarget()).
    void adoptLockOfNoInstallation(const QString &target);
    // For the installer's folder page: finishStoppedRun() under the lock
    // taken for it and let go again, with the rights where the folder is
    // root's. False with the reason when it cannot be done.
    bool finishStoppedRunAt(const QString &folder, QString *error);
    // The maintenance tool's executable and data file of an installation in
    // folder, and whether either is there.
    QString toolExecutableIn(const QString &folder) const;
    QString dataFileIn(const QString &folder) const;
    bool holdsInstallationIn(const QString &folder) const;
    enum class TargetRelease { AsTheCoreEnds, AfterFailure };
    // Lets the lock go that takeInstallationTarget() took. After a failure,
    // before the run removes the target folder it made (the lock's file is
    // in it), a lock file the server made (or one this run adopted) goes
    // too: a failed run leaves the folder as it found it.
    void releaseInstallationTarget(TargetRelease how);
    // Once an uninstallation removed the installation from folder, the lock
    // file beside its data goes too, while this process still holds it (a
    // file the server made, for all the installation's users, through the
    // server): nothing of the installation is left behind.
    void removeLockOfRemovedInstallation(const QString &folder);

    // The INI file named by the configuration and network.xml in directory,
    // with the secrets file's user names and passwords where this process
    // may read it. Missing files change nothing; a settings file that is
    // there but cannot be read throws Vantle::Error saying so.
    void readMaintenanceConfigFiles(const QString &directory);
    // The files into targetDir(). In a folder of another user's, readable and
    // writable by their owner only, each holding its secrets. In a folder of
    // root's, which every user's tool reads: the INI file and network.xml
    // readable by all and without secrets, the user names and passwords of
    // the repositories and proxies in the secrets file, readable by its owner
    // only; written with the server's rights, all stay root's.
    // Throws Vantle::Error when the INI file cannot be written, and in an
    // installer when network.xml cannot be written either; a maintenance
    // tool warns and keeps the old network.xml.
    void writeMaintenanceConfigFiles();
    enum class ConfigFilesWrite { InPlace, Beside };
    // As writeMaintenanceConfigFiles(); Beside writes each file whole under
    // the first free name "<file>.new[.N]" and answers the pairs (written
    // file, final name) that the caller renames into place, network.xml
    // only when it was written. Each written file is on the disk. Either
    // way each passing name is named in the run's journal (when one is
    // open) and in made (when not null) before it is made: an entry of the
    // user's at such a name stays.
    QVector<QPair<QString, QString>> writeMaintenanceConfigFiles(ConfigFilesWrite where, QStringList *made = nullptr);
    // The names of the maintenance tool's settings files in the target
    // folder: the INI file, network.xml and the secrets file.
    QStringList maintenanceSettingsFileNames() const;

    QString targetDir() const;
    // Whether this process may make entries in folder by itself (access(2)),
    // the test of whether administrator rights are needed there. Nothing is
    // made for it: a probe file would stay behind a process killed meanwhile.
    static bool canWriteIn(const QString &folder);
    // The maintenance tool's data file: "<TargetDir>/<MaintenanceToolName>.dat".
    QString dataFilePath() const;
    QString configurationFileName() const;
    QString componentsXmlPath() const;

    // The installed-components record, named and read as
    // localInstalledPackages() needs it; sets Failure when it cannot be read.
    // Null for an installer, which reads none.
    XoUpdater::PackagesInfo *installedRecord();
    QHash<QString, XoUpdater::PackageInfo> localInstalledPackages();
    // The keys of localInstalledPackages(), read the same way, without a copy
    // of every record.
    QSet<QString> localInstalledPackageNames();
    // Brings recordNames in step with the record; false when there is none
    // or a cancel cut the reading short, with what was read in partial.
    bool readRecordNames(QSet<QString> &partial);
    // The names of the record as last read whole, with the record's revision
    // then.
    bool recordNamesRead = false;
    quint64 recordNamesRevision = 0;
    QSet<QString> recordNames;

    // Repository metadata and the component lists built from it.
    //
    // Runs the metadata job once (until networkSettingsChanged); false with
    // Failure and the reason, a cancellation included.
    bool fetchMetaInformationFromRepositories();
    // Cancels the metadata job, deletes what it fetched and clears the three
    // flags: the next tree fetch downloads, registers and searches again.
    void discardMetadata();
    // Makes each fetched repository folder an update source (priority 1; an
    // installer's own descriptions keep priority 0) and, with readChecksum,
    // takes each repository's "Checksum" rule for its archives. Once until
    // the metadata changes; false with Failure (Canceled kept).
    bool addUpdateResourcesFromRepositories(bool readChecksum);
    // The update finder's packages, searched once until the sources change;
    // empty with Failure when it finds none. After a metadata fetch for the
    // updates of the installed packages, only the packages fetched, and
    // empty without a failure when the repositories offer only others.
    QList<XoUpdater::Update *> remotePackages();
    // Whether the archives of the repository fetched into directory are
    // checked against their ".sha1"; false for a folder no repository has.
    bool checksumRequired(const QString &directory) const;
    // Delete the components of one side and the component script engine; in
    // an updater or package manager also every "installer://" collection.
    void clearAllComponentLists();
    void clearUpdaterComponentLists();
    // The "installer://" collections and the component script engine alone.
    void cleanUpComponentEnvironment();
    // Hangs each component under its nearest existing dotted ancestor, makes
    // the rest roots, loads scripts (loadScripts), sets the initial check
    // states and proves that the dependencies resolve. Takes ownership of
    // the components in every case. False with Failure and the box "Error"
    // after a script error, with the box "Unresolved dependencies" after a
    // failed proof.
    bool buildComponentTree(QHash<QString, Component *> &components, bool loadScripts);
    // After a script error: the side's lists go, its finishing signal carries
    // nothing, Failure with message and the box "Error".
    void failComponentBuild(const QString &message);
    // The replaced components of the side the core is on, by name, with the
    // component that replaces each.
    QHash<QString, QPair<Component *, Component *>> &componentsToReplace();
    QList<Component *> &replacementDependencyComponents();

    // Compares the installed components with the components the stored
    // operations belong to; a mismatch is logged and reported in the box
    // "Corrupt_Installation_Error".
    void checkStoredOperations();

    // Running operations. Each step runs on a worker of the global thread
    // pool while the calling (main) thread keeps processing events: the
    // operation's queued progress and text signals, timers, user input.
    enum OperationType { Backup = 0, Perform = 1, Undo = 2 };
    // The step's result; a backup always counts as done.
    static bool performOperationThreaded(XoUpdater::UpdateOperation *operation, OperationType type);
    // Operations that report their progress through progressChanged(double).
    static int countProgressOperations(const QList<XoUpdater::UpdateOperation *> &operations);
    // Over every component's operations(), which creates them where they are
    // not made yet. Throws Vantle::Error as operations() does.
    static int countProgressOperations(const QList<Component *> &components);
    // The part of a run's progress that downloading the components' archives
    // takes: their compressed bytes against those bytes and the uncompressed
    // bytes to extract; a third when the components announce no sizes.
    static double downloadProgressShare(const QList<Component *> &components);
    // Spreads whole over the progress operations of the components and
    // extraOperations more: each extraction by its component's uncompressed
    // bytes, and every progress operation a small equal part besides (all
    // equal without sizes). Keeps the shares for connectOperationToInstaller()
    // until clearOperationShares(); returns the equal part, the share of each
    // extra operation.
    double shareOperationProgress(const QList<Component *> &components, double whole, int extraOperations);
    void clearOperationShares() { operationShares.clear(); }
    // Each component's beginInstallation(), in list order.
    static void callBeginInstallation(const QList<Component *> &components);
    // Its text lines to the details view, the core's installationInterrupted()
    // to its cancelOperation(), its progress to the coordinator with the share
    // operationPartSize, or the one shareOperationProgress() gave it.
    // Operations that are no QObject are left alone.
    void connectOperationToInstaller(XoUpdater::UpdateOperation *operation, double operationPartSize);
    // Lets the operation run one of its invokable methods on this thread
    // through requestBlockingExecution(QString); the worker waits meanwhile.
    void connectOperationCallMethodRequest(XoUpdater::UpdateOperation *operation);

    // Progress shares by operation for the run in progress.
    QHash<const XoUpdater::UpdateOperation *, double> operationShares;

    // Operations the core makes for itself. The owned list keeps them (null
    // for an unknown type) until taken; take returns null for an operation
    // that is not owned, and the caller then owns the one it gets.
    XoUpdater::UpdateOperation *createOwnedOperation(const QString &type);
    XoUpdater::UpdateOperation *takeOwnedOperation(XoUpdater::UpdateOperation *operation);

    // A never-performed operation whose undo removes the path: "Mkdir" for a
    // real folder, "Copy" with an empty source for anything else (a link
    // included). Stays owned.
    XoUpdater::UpdateOperation *createPathOperation(const QFileInfo &fileInfo, const QString &componentName);
    // Records, for each (path, wipe) in order, the operations that remove the
    // path when the component is undone; variables in the path are resolved
    // now. A folder without wipe gets one operation per entry below it as
    // well, so that only what is there now goes. Paths that are the root or
    // home folder, or not really inside the target folder, are refused with
    // a warning: their undo would delete them recursively. Every operation
    // carries the value "registered-path": an update or reinstall of the
    // component keeps it. Entries named in existedBefore (see
    // entriesBeforeInstallation) are not the run's and are not recorded, nor
    // is what a stored operation of the component records already.
    void registerPathsForUninstallation(const QList<QPair<QString, bool>> &pathsForUninstallation,
                                        const QString &componentName,
                                        const QSet<QString> &existedBefore = QSet<QString>());
    // The folders registered without wipe that exist now, and every entry
    // below them (links not followed), as registerPathsForUninstallation()
    // names them: what the user had there before the component's operations.
    QSet<QString> entriesBeforeInstallation(const QList<QPair<QString, bool>> &pathsForUninstallation) const;

    // Each component's name with the names it depends on (entries may carry
    // a version requirement), as the core lists its components.
    using ComponentDependencies = QList<QPair<QString, QStringList>>;
    // The operations without a component first, then each component's after
    // those of the components it depends on; operations of a component that
    // is in none of the lists last, with a warning, so that their undo is
    // kept. Throws Vantle::Error on a dependency cycle.
    static QList<XoUpdater::UpdateOperation *>
    sortOperationsBasedOnComponentDependencies(const QList<XoUpdater::UpdateOperation *> &operations,
                                               const ComponentDependencies &components);

    // The same over the core's components and their dependencies.
    QList<XoUpdater::UpdateOperation *>
    sortOperationsBasedOnComponentDependencies(const QList<XoUpdater::UpdateOperation *> &operations) const;

    // A process runs whose path, file name or base name is name (exactly).
    static bool isProcessRunning(const QString &name, const QList<XoUpdater::ProcessInfo> &processes);
    // Asks ("stopProcessesForUpdates": Retry, Ignore, Cancel) until none of
    // the named processes (variables resolved) runs or the user ignores them.
    // Cancel sets Canceled and throws Vantle::Error; answered automatically,
    // the box gets three retries, then the run fails naming the processes.
    void stopProcessesForUpdates(const QStringList &processNames);
    // The processes the components' scripts asked to have stopped.
    void stopProcessesForUpdates(const QList<Component *> &components);

    // Where the maintenance tool's executable lies in the target folder.
    QString maintenanceToolName() const;
    // Removes the running executable, its bundle and the installed-components
    // record beside the bundle; the data, INI and network files stay. Every
    // removal that fails is logged; a bundle that cannot be removed throws
    // Vantle::Error and keeps the record. In root's own folders, while the
    // remote client is active, the privileged server removes them.
    void deleteMaintenanceTool();
    // Removes the maintenance tool's bundle folder with everything in it,
    // through the privileged server in root's own folders. Throws
    // Vantle::Error at the first entry that cannot be removed.
    static void removeBundleTree(const QString &bundle);
    // The folder that holds the running maintenance tool: the folder of its
    // bundle, or of the executable outside one. Real path; empty when it
    // cannot be resolved.
    static QString runningToolFolder();
    // The data file the running executable was started with when it is a
    // maintenance tool: named after its bundle, beside it.
    static QString runningToolDataFile();
    // Why the maintenance tool may not change its installation at the places
    // its settings file (which its user may edit) names: the target, or the
    // folder the installation recorded as its own, is not really the folder
    // that holds the running tool (foreign is then set; only when the
    // executable is a maintenance tool, its data file beside it); the record
    // is not the one the configuration names, or lies outside the target.
    // Empty when it may.
    QString installationPathsRefusal(bool *foreign = nullptr) const;
    // The name of the installation log in the target. A maintenance tool
    // reads the value "LogFileName" back from its settings file, which its
    // user may edit; where the log would lie in root's own folders, root
    // would write and remove whatever that user names there (an
    // administrator's file, a file of the installation): there the name the
    // installation was built with stands (its configuration's value, by
    // default "InstallationLog.txt"), and a different one is said and left
    // alone.
    QString logFileName() const;
    // The log's name that the installation was built with: its configuration's
    // value, by default "InstallationLog.txt"; never one a user may set.
    QString builtInLogFileName() const;
    // Whether a step at path stays inside the target directory: path lies
    // inside it as written, and the folder that really holds it does too.
    bool staysInTarget(const QString &path) const;
    // Whether operation, one of no component, made a part of the tool's
    // bundle: the bundle's undo is its removal, with the tool.
    static bool assemblesBundle(const XoUpdater::UpdateOperation *operation, const QString &bundle);
    // Nothing to register on this platform: it keeps no system list of
    // installed programs for the maintenance tool to appear in, so the tool
    // is found in the target folder (and through the desktop entries that
    // the components' operations write). registerPath() is the key under
    // which such a list would hold the installation: none here, so empty.
    void registerMaintenanceTool();
    QString registerPath() const;

    using ToolWrite = MaintenanceToolWrite;
    // Writes the maintenance tool into the target directory: its bundle (an
    // installer running from a bundle), its executable and stub, the data
    // file beside the bundle with the meta resources and operations (sorted
    // by component dependencies), the INI file and network.xml. Each file is
    // written whole beside its old name and renamed over it, so a failure
    // keeps the old tool usable, and removes what it made (a replacement
    // executable stays for a later write). Moves the performed operations to
    // the stored ones. Throws Vantle::Error, after setting Failure with its
    // text.
    void writeMaintenanceTool(QList<XoUpdater::UpdateOperation *> operations, ToolWrite how = ToolWrite());
    // The first size bytes of input as the tool's executable under the
    // first free name "<tool>.new[.N]" (mode 0755), which it answers and
    // names in made (when not null) and in the run's journal before it is
    // made, and, with writeStub, the bundle's 48-byte stub "installer.dat"
    // (0644) that sends the tool to its data file. An entry of the user's at
    // such a name stays. Throws Vantle::Error ("Maintenance tool is not a
    // bundle" before anything is written when the tool lies in no bundle).
    QString writeMaintenanceToolBinary(QFile *input, qint64 size, bool writeStub, QStringList *made = nullptr);
    // One data block at output's position: the meta resources of layout
    // (segments of input; the first replaced by the file the value
    // "DefaultResourceReplacement" names, which is then deleted), the
    // operations without their value "installer", an empty collection block
    // and the trailer up to the marker; the caller appends the cookie.
    // With passwordsLeft, the configuration of each meta resource goes
    // without its passwords; *passwordsLeft is set when one holds some that
    // could not be taken out.
    void writeMaintenanceToolBinaryData(QFileDevice *output, QFile *input,
                                        const QList<XoUpdater::UpdateOperation *> &operations,
                                        const BinaryLayout &layout, bool *passwordsLeft = nullptr);
    // Whether the installation in folder is root's: one every user of the
    // machine runs the maintenance tool of, whose files are for all to read
    // and whose secrets are root's alone.
    static bool isSharedInstallation(const QString &folder);

    // What one run keeps while it undoes operations (its rollback, its undo
    // of what is installed) and does root's work after them: the run's own,
    // never the core's, so that no run inherits what an earlier one met.
    struct UndoContext
    {
        // The run holds administrator rights for all it does: no operation
        // gains or drops them for itself.
        bool adminRightsGained = false;
        // The privileged server was found lost and no new one could be had:
        // not tried again by this run, whose work of root's stays undone.
        bool lostServerNotRegained = false;

        // Of the list being undone (see beginUndoList()):
        enum Kind {
            // A failed run's rollback: every operation is tried once (once
            // more with a new server), whatever fails; nothing is asked.
            Rollback,
            // The undo of what is installed: a failed undo of a component's
            // operation is offered with Retry and Ignore; rights that cannot
            // be gained stop the undo with the error.
            Maintenance
        };
        Kind kind = Rollback;
        // The privileged client was active when the list began: whatever
        // the run did may be root's.
        bool elevated = false;
        // Per component name, its operations in the list not yet undone.
        QHash<QString, int> operationsLeft;
        // Components with an operation whose undo failed: still installed,
        // they stay in the installed-components record.
        QSet<QString> keptComponents;
        // The list is set aside by an update or a removal: what the other
        // operations of a component that stays had undone comes back before
        // the run says that it stays (keepNotUndoneOperations()).
        bool keptComponentsComeBack = false;
    };
    // The maintenance runs. Each catches the Vantle::Error of its steps,
    // sets Failure (or keeps Canceled), and reports through its started and
    // finished signals; true when it ended with Success.
    // Undoes every stored operation newest first, writes the record and the
    // data file with what is left through its journal, in one step, deletes
    // the tool and, when "RemoveTargetDir" says so, the target directory;
    // rolls nothing back.
    bool runUninstaller();
    // Throws Vantle::Error with installationPathsRefusal() when there is one;
    // a foreign installation's is remembered in refusedForeignInstallation.
    void refuseForeignInstallation();
    // Undoes the stored operations of the components that are deselected,
    // updated or replaced, installs the components to install and leaves
    // the maintenance tool written; on failure (or cancel) rolls back
    // what it installed and puts back what it undid, record and stored
    // operations included. The record and the data file are written once,
    // together, at its end; until then its journal lets the start after a
    // killed run find the installed version's record, data and files again.
    // With the complete-uninstallation flag it is runUninstaller().
    bool runPackageUpdater();
    // What runUndoOperations() does with an operation it has undone: leave
    // it where it is, delete it (it leaves the stored operations), or set it
    // aside in undoneInstallation (it leaves the stored operations too).
    enum class UndoneOperation { Keep, Delete, SetAside };
    // Undoes each operation in list order through undoStep(), which asks
    // "installationErrorWithRetry" (Retry, Ignore) while an undo of a
    // component's operation fails; a component leaves the installed-components
    // record, which is then written, with its last operation in the list. Set aside, the
    // operations are first asked for a reversible undo. Set aside, the record
    // is changed in memory only: the run writes it with the data file, or
    // puts it back. Throws
    // Vantle::Error, after writing the record, when the run is canceled or
    // failed before an operation, or an error leaves a step.
    // An operation whose undo failed keeps its component in the record and
    // stays among the stored operations (kept, not deleted); set aside, it
    // is named in undoneInstallation.notUndone. The run's context says
    // whether it holds rights and whether its server was lost for good.
    void runUndoOperations(const QList<XoUpdater::UpdateOperation *> &undoOperations, double progressSize,
                           UndoContext *context, UndoneOperation undone);
    // As above, with a context of its own.
    void runUndoOperations(const QList<XoUpdater::UpdateOperation *> &undoOperations, double progressSize,
                           bool adminRightsGained, UndoneOperation undone);
    // Starts keeping what the run undoes: the stored operations and the
    // record as they are now.
    void beginReversibleUndo();
    // Before a successful update is written: each operation set aside whose
    // undo failed and whose component this run did not install again goes
    // back to the stored operations, where it still names what it made, as
    // the record still names its component. So do the other operations of
    // that component set aside, each performed again first (oldest first,
    // with the rights of its undo), which puts back what its undo took away:
    // the component stays whole, and the output says it stays only then.
    // Answers the text that names each component that stays and the steps
    // of it that could not be undone, empty when none stays: the run that
    // meant to remove it has failed at that, whatever else it did.
    QString keepNotUndoneOperations(const QList<Component *> &installed, UndoContext *context);
    // Performs an operation set aside again, with the rights its undo had (a
    // new server where the first was lost). False, with the warning "Could
    // not restore …", when it failed.
    bool performSetAsideAgain(XoUpdater::UpdateOperation *operation, UndoContext *context);
    // After a successful update: what the undone operations kept goes, and
    // so do they, but those stored again.
    void dropUndoneInstallation();
    // Does nothing on this platform.
    void unregisterMaintenanceTool();

    // The installation run; see PackageManagerCore::runInstaller().
    bool runInstaller();
    // Runs run() unless a run of this core is already going: a second run
    // started from inside the first (a script's call while operations are
    // created or performed) would undo and delete what the first still
    // uses. Refused, it is false with a script error for the calling script.
    bool startRun(const char *name, bool (PackageManagerCorePrivate::*run)());
    // Installs one component: performs its operations (a failed one offered
    // with Retry, Ignore and Cancel; answered without a person, retried three
    // times at most), records the performed ones, registers its paths for the
    // uninstallation and enters it in the installed-components record, which
    // an installation writes at once; a maintenance run writes it once, with
    // the data file.
    // Throws Vantle::Error when an operation fails and is not ignored, or the
    // run is cancelled or failed already.
    void installComponent(Component *component, double progressOperationSize, bool adminRightsGained);
    // The archives of components, in their order; see
    // PackageManagerCore::downloadNeededArchives().
    int downloadNeededArchives(const QList<Component *> &components, double partProgressSize);

    // Starts undoing operations, in the order of the list, in context: what
    // the list holds of each component is counted, and the client's state
    // taken.
    static void beginUndoList(UndoContext *context, UndoContext::Kind kind,
                              const QList<XoUpdater::UpdateOperation *> &operations);
    // The one step that undoes one operation, for the rollback and the
    // maintenance undo alike. Gains administrator rights for an operation
    // marked "admin" when the run holds none (dropped again after it),
    // starts a new privileged server where the first was lost and root's
    // work is to be undone, and undoes; a failure the server's loss caused
    // is tried once more with the new one, and a maintenance undo offers a
    // component's failed undo with Retry and Ignore. An undo that is not
    // done is logged "Could not undo …" with its reason. Then the record:
    // the component of the operation leaves the installed-components record
    // (in memory) and is marked uninstalled with its last operation in the
    // list, unless the undo of one of them failed. True when undone.
    // A rollback reports any error in a box and goes on; a maintenance undo
    // throws Vantle::Error when the rights cannot be gained.
    bool undoStep(XoUpdater::UpdateOperation *operation, UndoContext *context);
    // The record's part of undoStep(), for an operation that had nothing
    // to undo (undone) or whose undo was not tried.
    void settleUndo(XoUpdater::UpdateOperation *operation, bool undone, UndoContext *context);
    // "Could not undo …" with the operation's name, its component and its
    // error text, as a warning; unless its component's staying is said
    // later, with "The component stays in the installed components.".
    enum class Staying { SaidNow, SaidLater };
    static void warnNotUndone(const XoUpdater::UpdateOperation *operation, Staying staying = Staying::SaidNow);
    void rollBackInstallation(UndoContext *context);
    // Before and after work of root's in an undo: when the privileged
    // server was lost, a new one is started and authorized as the first
    // elevation did, so that what the run did as root is still undone. True
    // when a new server runs now. When none can be had, the output and a
    // box say so once, and what needs root stays as it is, named by the
    // undo; no further start is tried in this run (context).
    bool regainLostServer(UndoContext *context);
    // The operations an update run's undo set aside for its rollback (see
    // UndoneInstallation), while it goes.
    QList<XoUpdater::UpdateOperation *> setAsideOperations() const { return undoneInstallation.operations; }
    // What the undos of this core's runs left to the user (see leftByUndos),
    // and of earlier runs whose steps are gone (see leftByEarlierRuns).
    QStringList leftByUndosOfRuns() const { return leftByUndos + leftByEarlierRuns; }
    // What the installation's settings keep of what undos left to the user
    // once the steps are gone: leftByEarlierRuns and leftByUndos, each once,
    // sorted, but for entries that are gone and those an extraction of the
    // installation wrote at their names since (the product's again).
    QStringList leftToUserToKeep() const;
    // At the end of a run that keeps the settings files as they were (one
    // that failed, an uninstallation that kept a component): writes
    // leftToUserToKeep() into the INI file, where its undos left entries to
    // the user, changing nothing else of it. A failure is a warning.
    void keepLeftToUserInSettings();

private:
    // The operation loop of installComponent().
    void performComponentOperations(Component *component, const QList<XoUpdater::UpdateOperation *> &operations,
                                    double progressOperationSize, bool adminRightsGained);
    // Failure with message and the box "installationError", unless the user
    // cancelled.
    void failInstallation(const QString &message);
    // The text of the exception being handled; call only inside a catch.
    static QString currentExceptionText();
    // The offline installer's copy of its own data as the tool's repository.
    void createLocalRepository(const QString &target, double share, bool *adminRightsGained);
    // The steps of writeMaintenanceTool(), in their order, over the files of
    // one write. What a step makes that is not in place yet it names in the
    // files' unfinished list, which the write removes when a later step fails.
    struct ToolFiles;
    // The tool's folder (a recorded "Mkdir") and, for an installer running
    // from a bundle, the bundle around it: recorded operations, undone by the
    // run's rollback.
    void makeToolFolder(const ToolFiles &files, QList<XoUpdater::UpdateOperation *> *operations);
    // A bundle's stub this write makes: through the journal it is kept
    // there as none, so a start after a kill removes it. Each new file is
    // written under the first free name "<file>.new[.N]" beside its own,
    // named in the journal before it is made: an entry of the user's at
    // such a name stays, and a start after a kill removes the run's.
    void nameNewStub(ToolFiles *files, ToolWrite how);
    // The replacement a script gave, and the data the meta resources come
    // from: the data file, else (an installer, a data file that cannot be
    // read) an executable's own data, which makes it the executable to write.
    void readDataSource(ToolFiles *files);
    // The executable "<tool>.new[.N]" with the bundle's stub: the replacement,
    // else the executable whose data is used, else none.
    void writeNewExecutable(ToolFiles *files, ToolWrite how);
    void writeNewDataFile(ToolFiles *files, QList<XoUpdater::UpdateOperation *> *operations);
    void writeNewSettingsFiles(ToolFiles *files, ToolWrite how);
    // Syncs, commits through the journal (with the record) and renames the
    // data file, the settings files and the tool into their places.
    void putNewFilesInPlace(ToolFiles *files, ToolWrite how);
    // A run whose data file took its place while its privileged server was
    // lost: a new server is started for what the run still does as root, or
    // the next start finishes it from the journal.
    void regainServerToFinish();
    // A write that failed while its privileged server was lost: a new
    // server is started to remove what the write made as root, which
    // nothing would name after this run.
    void regainServerToClean();
    // A replacement executable below the target is kept aside through the
    // journal before the commit, so that a start after a kill takes it away
    // once the run succeeded; a write that fails puts it back.
    void keepReplacementAside(ToolFiles *files);
    void putReplacementBack(ToolFiles *files);
    // The replacement executable goes once the tool it made is in place.
    void dropReplacement(const ToolFiles &files);
    // PkgInfo, Info.plist (naming the tool), icon, menu, frameworks and
    // plug-ins of the running bundle into the tool's bundle.
    // Assembles the tool's bundle beside its executable; each operation
    // performed is recorded in performedOperations and in operations.
    void writeBundle(const QString &sourceFolder, const QString &toolFolder, const QString &toolPath,
        QList<XoUpdater::UpdateOperation *> *operations);
    // Whether undoing operation, an operation of no component, removes the
    // folder toolHolder (the real folder of the tool's bundle), which holds
    // the tool, its data and the record, or a folder above it.
    static bool removesFolderOf(const XoUpdater::UpdateOperation *operation, const QString &toolHolder);
    // Removes target with what is left in it, when it really is toolHolder
    // (the real folder of the tool's bundle) and no protected folder;
    // otherwise warns and leaves it.
    void removeTargetDirectory(const QString &target, const QString &toolHolder);
    // After a run stopped with stored operations undone: the data file is
    // written again from what is still installed; throughJournal (the run's
    // journal is open), with the record, in one step.
    void keepStoredOperationsAfterStop(bool throughJournal);
    // Unpacks each archive of components (their "installer://" folders) into
    // a scratch folder before an update undoes the installed version. Throws
    // Vantle::Error naming the first archive that does not unpack, or when
    // the run was canceled meanwhile.
    void testArchivesBeforeUndo(const QList<Component *> &components);
    // What an update run has undone of the installed version, kept until the
    // run ends so that a failed or cancelled update leaves that version as
    // it was.
    struct UndoneInstallation
    {
        bool active = false;
        // The stored operations as the run found them, in their order.
        QList<XoUpdater::UpdateOperation *> stored;
        // The installed-components record as the run found it.
        QVector<XoUpdater::PackageInfo> record;
        // The operations set aside, in the order of their undo, with their
        // stored form before it; owned.
        QList<XoUpdater::UpdateOperation *> operations;
        QHash<XoUpdater::UpdateOperation *, QVariantMap> storedForms;
        // Those of them whose undo failed: what they made is still there.
        QList<XoUpdater::UpdateOperation *> notUndone;
    };
    UndoneInstallation undoneInstallation;
    // What the undos of this core's runs left to the user, as each step
    // undone kept it (XoUpdater::StepEntries::leaveToUser()): named and kept
    // by a removal of a folder that holds it once the step is gone (the
    // rollback deleted it, its component left the stored steps).
    QStringList leftByUndos;
    // What the undos of earlier runs left to the user whose steps the data
    // file no longer holds (their component removed): kept in the INI
    // file's variables under an internal key (see leftToUserToKeep()), read
    // back at the start, never a value scripts see.
    QStringList leftByEarlierRuns;
    // After the rollback of what a failed update installed: performs the
    // operations set aside again, oldest first (a failure is a warning and
    // the rest go on), and puts the stored operations and the record, which
    // is written, back as they were. True when the maintenance tool's data
    // must be written again: a perform failed or changed what is stored.
    bool restoreUndoneInstallation(UndoContext *context);
    // The end of an installation or update run that succeeded, once what
    // the operations kept for a rollback is released
    // (dropOperationsRollbackData()): the progress at 100 %, label shown,
    // rights gained by the run dropped, Success and installationFinished().
    void finishSucceededRun(const QString &label, bool *adminRightsGained);
    // The end of a run that did and wrote all it could, but could not
    // remove the components failure names, which stay installed: the run
    // has failed, with that text, and nothing of it is rolled back.
    void finishRunThatKeptComponents(const QString &failure, bool *adminRightsGained);
    // What every stored and performed operation kept for a rollback goes.
    void dropOperationsRollbackData();
    // Splits the stored operations (in dependency order unless stored so)
    // into those to undo, newest first, and those kept; sets requiresAdmin
    // when an operation to undo needs administrator rights.
    void chooseOperationsToUndo(const QList<Component *> &components,
                                QList<XoUpdater::UpdateOperation *> *undoOperations,
                                QList<XoUpdater::UpdateOperation *> *kept, bool *requiresAdmin);

Q_SIGNALS:
    // Emitted by the runs; the core relays each as its own signal.
    void installationStarted();
    void installationFinished();
    void uninstallationStarted();
    void uninstallationFinished();

private Q_SLOTS:
    // Relay the metadata job's reports as the core's own signals; the job
    // and the total are not passed on.
    void infoMessage(XoJob *, const QString &message);
    void infoProgress(XoJob *, quint64 progress, quint64);
    // Runs the invokable method of that name on the operation that sent the
    // request, on this (the main) thread.
    void handleMethodInvocationRequest(const QString &invokableMethodName);

public:
    XoUpdater::Application updaterApplication;
    QAtomicInt status;
    QString error;
    bool needsHardRestart = false;
    bool completeUninstallation = false;
    bool needToWriteMaintenanceTool = false;
    // The target is another installation's: not even the log goes there.
    bool refusedForeignInstallation = false;
    // The wizard ended before it changed anything: the log stays out too,
    // unless a run had started all the same.
    bool targetLeftAsItWas = false;
    // Once one of the runs started in this process.
    bool runStarted = false;
    // Once one of the runs ended with Success in this process.
    bool runSucceeded = false;
    // While one of the runs goes.
    bool runActive = false;
    // The run has passed the point from which it no longer stops for a
    // cancel: it writes what it changed into the maintenance tool's data,
    // and ends with that or, failing, with its rollback.
    bool runPastPointOfNoReturn = false;
    // The installation run made the target folder: it was not there before.
    bool installationMadeTarget = false;
    // Cleared by checkStoredOperations() on a mismatch.
    bool storedOperationsMatch = true;
    // gainAdminRights() never activates the privileged client.
    bool adminRightsRefused = false;
    // Gains administrator rights for a step of a run when the process holds
    // none: true only when this call gained them, so that the caller drops
    // only what it gained. Rights held already (root's own, or gained by a
    // control script or an earlier step) stay. Throws as gainAdminRights().
    bool gainAdminRightsIfNone();

    // The secrets file of a folder of root's was there but not readable to
    // this process: a later write with the server's rights keeps the
    // secrets this process never saw.
    bool maintenanceSecretsUnread = false;
    // The secrets file that could not be read, while it could not.
    QString maintenanceSecretsPath;
    // Built only to look (the update check): nothing is written into the
    // installation, not even the log.
    bool readOnlyAccess = false;
    // This core took the installation's lock (an installer's run): it lets
    // it go as it ends.
    bool tookInstallationLock = false;
    // ... in a file the privileged server made for it.
    bool lockFileMadeByServer = false;
    // ... in a file left beside no installation that this process may
    // remove itself.
    bool lockFileAdopted = false;
    PackageManagerCoreData data;
    QHash<QString, bool> sharedFlags;
    QString installerBaseBinary;
    // Made by the core for itself and not yet taken; owned.
    QList<XoUpdater::UpdateOperation *> ownedOperations;
    // Performed by earlier processes; owned.
    QList<XoUpdater::UpdateOperation *> storedOperations;
    // Performed (or recorded) by this process; owned.
    QList<XoUpdater::UpdateOperation *> performedOperations;
    bool localInstallerBinaryRequired = false;
    // Owned; deleted with the core, each root with its subtree.
    QList<Component *> rootComponents;
    QList<Component *> rootDependencyReplacements;
    QList<Component *> updaterComponents;
    QList<Component *> updaterComponentsDeps;
    QList<Component *> updaterDependencyReplacements;
    // The replacement list of the side the core is on.
    const QList<Component *> &replacementDependencyComponents() const;
    PackageManagerCore *const core;
    qint64 marker;
    std::unique_ptr<PackageManagerProxyFactory> proxyFactory;
    // Belongs to the wizard.
    QObject *guiObject = nullptr;
    // Made on first use; children of the core, deleted before the rest.
    ScriptEngine *componentScriptEngine = nullptr;
    ScriptEngine *controlScriptEngine = nullptr;
    // Fetches the repositories' metadata; given this core by initialize().
    MetadataJob metadataJob;
    // Set by the core that prepared the privileged client; only that core
    // shuts it down again.
    bool remoteClientInitialized = false;
    // Sends file access on plain paths to the privileged server while the
    // remote client is active.
    std::unique_ptr<RemoteFileEngineHandler> remoteFileEngineHandler;
    // The tables of the component trees, the calculations over them, and
    // the models.
    std::unique_ptr<ComponentSelection> selection;

    // Repository metadata and component lists.
    // Owned; its updates are the remote packages. Null until the first search.
    XoUpdater::UpdateFinder *updateFinder = nullptr;
    // Each step runs once until the network settings change.
    bool metadataFetched = false;
    bool updateSourcesAdded = false;
    bool updatesFetched = false;
    // Each fetched repository folder's "Checksum" rule.
    QHash<QString, bool> checksumByDirectory;
    // Replaced components by name, with the component replacing each; the
    // replaced ones are also in the side's replacement list.
    QHash<QString, QPair<Component *, Component *>> componentsToReplaceAllMode;
    QHash<QString, QPair<Component *, Component *>> componentsToReplaceUpdaterMode;
};

} // namespace Vantle
