#pragma once

#include "components/componentmodelhelper.h"

#include <QHash>
#include <QJSValue>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <memory>

QT_BEGIN_NAMESPACE
class QDebug;
class QDir;
class QWidget;
QT_END_NAMESPACE

namespace XoUpdater {
class Update;
class UpdateOperation;
struct PackageInfo;
}

namespace Vantle {

class ComponentPrivate;
class PackageManagerCore;

// One installable package: the values of its package description (each
// passed through the core's variable substitution when stored), its place in
// the component tree, its install and request state, the operations it
// creates, and its script, user interfaces, translations and licences.
// Created by the core without QObject parent; owns its children, its
// operations (until markAsPerformedInstallation hands them to the core), its
// widgets and translators. Main thread only. What the selection passes read
// of every component is kept in its ComponentState, not in the object.
class Component : public QObject, public ComponentModelHelper
{
    Q_OBJECT
    Q_DISABLE_COPY(Component)

    Q_PROPERTY(QString name READ name)
    Q_PROPERTY(QString displayName READ displayName)
    Q_PROPERTY(bool autoCreateOperations READ autoCreateOperations WRITE setAutoCreateOperations)
    Q_PROPERTY(QStringList archives READ archives)
    Q_PROPERTY(QStringList userInterfaces READ userInterfaces)
    Q_PROPERTY(QStringList dependencies READ dependencies)
    Q_PROPERTY(QStringList autoDependencies READ autoDependencies)
    Q_PROPERTY(bool fromOnlineRepository READ isFromOnlineRepository)
    Q_PROPERTY(QUrl repositoryUrl READ repositoryUrl)
    Q_PROPERTY(bool default READ isDefault)
    Q_PROPERTY(bool installed READ isInstalled)
    Q_PROPERTY(bool enabled READ isEnabled WRITE setEnabled)

public:
    // Does not take ownership of core.
    explicit Component(PackageManagerCore *core);
    ~Component() override;

    // Higher "SortingPriority" first, then display names in code-unit order.
    struct SortingPriorityGreaterThan
    {
        bool operator()(const Component *lhs, const Component *rhs) const;
        // std::sort with this order, each component's two keys read once
        // instead of at every comparison; the same permutation results.
        static void sort(QList<Component *> &components);
    };

    // Values. Storing an unchanged value does nothing; "Name" also renames.
    Q_INVOKABLE void setValue(const QString &key, const QString &value);
    // "Default" always answers isDefault() as "true" or "false".
    Q_INVOKABLE QString value(const QString &key, const QString &defaultValue = QString()) const;
    QHash<QString, QString> variables() const;

    QString name() const;
    QString displayName() const;
    QString localTempPath() const;
    void setLocalTempPath(const QString &localTempPath);

    // Throw Vantle::Error when a user-interface or licence file named by the
    // entry cannot be read.
    void loadDataFromPackage(const XoUpdater::Update &package);
    // Every element of a package description that the installer reads: the
    // values loadDataFromPackage copies and the elements it reads itself,
    // then those the repository description's reader takes on its own
    // (XoUpdater::UpdatesInfo::ownPackageElements()).
    static QStringList descriptionElements();
    void loadDataFromPackage(const XoUpdater::PackageInfo &package);

    // Never for a virtual component; "script" asks the script's isDefault
    // (an error shows the box "isDefaultError" and answers false).
    Q_INVOKABLE bool isDefault() const;
    bool isVirtual() const;
    bool forcedInstallation() const;
    QStringList dependencies() const;
    QStringList autoDependencies() const;
    Q_INVOKABLE void addDependency(const QString &newDependency);
    Q_INVOKABLE bool isAutoDependOn(const QSet<QString> &componentsToInstall) const;
    // The uncompressed size of what the selection installs or keeps here and
    // below, stored as "UncompressedSizeSum".
    quint64 updateUncompressedSize();
    // Stores size as "UncompressedSizeSum" and shows it in the size role, as
    // updateUncompressedSize() does with the sum it found; a sum of 0 shows
    // potential, the size of the component and those below it, which a
    // package nobody ticked would take.
    void showUncompressedSize(quint64 size, quint64 potential);

    // Tree.
    PackageManagerCore *packageManagerCore() const;
    Component *parentComponent() const;
    // Throws Vantle::Error in updater mode. Takes ownership of component; a
    // component that already is a child here is moved, never doubled.
    void appendComponent(Component *component);
    // As appendComponent() for each in turn, with the children sorted once
    // for all instead of once per child.
    void appendComponents(const QList<Component *> &components);
    void removeComponent(Component *component);
    // The non-virtual children, sorted; and every child: those, then the
    // virtual ones in the order they came.
    QList<Component *> visibleChildComponents() const;
    QList<Component *> allChildComponents() const;
    QList<Component *> descendantComponents() const;
    // From now on the core owns the operations.
    void markAsPerformedInstallation();

    // State and requests.
    bool isSelected() const;
    bool isSelectedForInstallation() const;
    Q_INVOKABLE void setInstalled();
    Q_INVOKABLE bool isInstalled() const;
    Q_INVOKABLE bool installationRequested() const;
    Q_INVOKABLE void setUninstalled();
    Q_INVOKABLE bool isUninstalled() const;
    Q_INVOKABLE bool uninstallationRequested() const;
    Q_INVOKABLE bool isFromOnlineRepository() const;
    Q_INVOKABLE void setUpdateAvailable(bool isUpdateAvailable);
    Q_INVOKABLE bool updateRequested() const;
    Q_INVOKABLE bool componentChangeRequested() const;
    QUrl repositoryUrl() const;
    void setRepositoryUrl(const QUrl &url);

    // Operations. operations() creates them on first use (script first,
    // else the built-in rule, then "MinimumProgress" and "License"); it
    // throws Vantle::Error when a script function throws.
    QStringList archives() const;
    QList<XoUpdater::UpdateOperation *> operations();
    // The core's variables are substituted in the arguments now. Null when
    // no operation has that name (after the box "OperationDoesNotExistError";
    // Abort clears operationsCreatedSuccessfully()). The caller owns it.
    XoUpdater::UpdateOperation *createOperation(const QString &operation, const QStringList &parameters);
    // Takes ownership of operation.
    void addOperation(XoUpdater::UpdateOperation *operation);
    bool operationsCreatedSuccessfully() const;
    bool autoCreateOperations() const;

    // Scripts: every given argument is kept (a missing text becomes "").
    Q_INVOKABLE bool addOperation(const QString &operation);
    Q_INVOKABLE bool addOperation(const QString &operation, const QString &p1);
    Q_INVOKABLE bool addOperation(const QString &operation, const QString &p1, const QString &p2);
    Q_INVOKABLE bool addOperation(const QString &operation, const QString &p1, const QString &p2, const QString &p3);
    Q_INVOKABLE bool addOperation(const QString &operation, const QString &p1, const QString &p2, const QString &p3,
                                  const QString &p4);
    Q_INVOKABLE bool addOperation(const QString &operation, const QString &p1, const QString &p2, const QString &p3,
                                  const QString &p4, const QString &p5);
    Q_INVOKABLE bool addOperation(const QString &operation, const QString &p1, const QString &p2, const QString &p3,
                                  const QString &p4, const QString &p5, const QString &p6);
    Q_INVOKABLE bool addOperation(const QString &operation, const QString &p1, const QString &p2, const QString &p3,
                                  const QString &p4, const QString &p5, const QString &p6, const QString &p7);
    Q_INVOKABLE bool addOperation(const QString &operation, const QString &p1, const QString &p2, const QString &p3,
                                  const QString &p4, const QString &p5, const QString &p6, const QString &p7,
                                  const QString &p8);
    Q_INVOKABLE bool addOperation(const QString &operation, const QString &p1, const QString &p2, const QString &p3,
                                  const QString &p4, const QString &p5, const QString &p6, const QString &p7,
                                  const QString &p8, const QString &p9);
    Q_INVOKABLE bool addOperation(const QString &operation, const QString &p1, const QString &p2, const QString &p3,
                                  const QString &p4, const QString &p5, const QString &p6, const QString &p7,
                                  const QString &p8, const QString &p9, const QString &p10);
    Q_INVOKABLE bool addOperation(const QString &operation, const QStringList &parameters);

    Q_INVOKABLE bool addElevatedOperation(const QString &operation);
    Q_INVOKABLE bool addElevatedOperation(const QString &operation, const QString &p1);
    Q_INVOKABLE bool addElevatedOperation(const QString &operation, const QString &p1, const QString &p2);
    Q_INVOKABLE bool addElevatedOperation(const QString &operation, const QString &p1, const QString &p2,
                                          const QString &p3);
    Q_INVOKABLE bool addElevatedOperation(const QString &operation, const QString &p1, const QString &p2,
                                          const QString &p3, const QString &p4);
    Q_INVOKABLE bool addElevatedOperation(const QString &operation, const QString &p1, const QString &p2,
                                          const QString &p3, const QString &p4, const QString &p5);
    Q_INVOKABLE bool addElevatedOperation(const QString &operation, const QString &p1, const QString &p2,
                                          const QString &p3, const QString &p4, const QString &p5, const QString &p6);
    Q_INVOKABLE bool addElevatedOperation(const QString &operation, const QString &p1, const QString &p2,
                                          const QString &p3, const QString &p4, const QString &p5, const QString &p6,
                                          const QString &p7);
    Q_INVOKABLE bool addElevatedOperation(const QString &operation, const QString &p1, const QString &p2,
                                          const QString &p3, const QString &p4, const QString &p5, const QString &p6,
                                          const QString &p7, const QString &p8);
    Q_INVOKABLE bool addElevatedOperation(const QString &operation, const QString &p1, const QString &p2,
                                          const QString &p3, const QString &p4, const QString &p5, const QString &p6,
                                          const QString &p7, const QString &p8, const QString &p9);
    Q_INVOKABLE bool addElevatedOperation(const QString &operation, const QString &p1, const QString &p2,
                                          const QString &p3, const QString &p4, const QString &p5, const QString &p6,
                                          const QString &p7, const QString &p8, const QString &p9,
                                          const QString &p10);
    Q_INVOKABLE bool addElevatedOperation(const QString &operation, const QStringList &parameters);

    Q_INVOKABLE void registerPathForUninstallation(const QString &path, bool wipe = false);
    QList<QPair<QString, bool>> pathsForUninstallation() const;
    Q_INVOKABLE void addDownloadableArchive(const QString &path);
    Q_INVOKABLE void removeDownloadableArchive(const QString &path);
    QStringList downloadableArchives() const;
    Q_INVOKABLE void addStopProcessForUpdateRequest(const QString &process);
    Q_INVOKABLE void removeStopProcessForUpdateRequest(const QString &process);
    Q_INVOKABLE void setStopProcessForUpdateRequest(const QString &process, bool requested);
    QStringList stopProcessForUpdateRequests() const;

    // Script, user interfaces, translations, licences. The loaders throw
    // Vantle::Error when a file cannot be read or loaded.
    void loadComponentScript();
    void loadComponentScript(const QString &fileName);
    void loadUserInterfaces(const QDir &directory, const QStringList &uis);
    void loadTranslations(const QDir &directory, const QStringList &qms);
    // Names that are absolute or leave the folder are refused with a warning.
    void loadLicenses(const QString &directory, const QHash<QString, QVariant> &licenseHash);
    QStringList userInterfaces() const;
    Q_INVOKABLE QWidget *userInterface(const QString &name) const;
    QHash<QString, QPair<QString, QString>> licenses() const;
    void setValidatorCallbackName(const QString &name);
    // Never throws: a validator that throws is logged and counts as false.
    bool validatePage();

    // Repository credentials for the archive downloads; deliberately no
    // value, property or invokable, so that no script can read them.
    void setRepositoryCredentials(const QString &username, const QString &password);
    QPair<QString, QString> repositoryCredentials() const;
    // Whether the archive downloads check each archive against its ".sha1"
    // companion: the rule of the repository the component comes from. Off
    // until set; like the credentials, out of the scripts' reach.
    void setChecksumRequired(bool required);
    bool checksumRequired() const;

    ComponentPrivate *d_func() const { return d.get(); }

    // These five call the script's function (languageChanged() its
    // "retranslateUi", the others their namesakes) and throw Vantle::Error
    // when it throws.
    // Lets the script retranslate its texts.
    void languageChanged();

    // Script first; the built-in behaviour runs when the script has no such
    // function.
    virtual void beginInstallation();
    virtual void createOperations();
    virtual void createOperationsForArchive(const QString &archive);
    virtual void createOperationsForPath(const QString &path);

    // What scripts call under the names of the members above that throw
    // Vantle::Error: the same members, but an error reaches the calling
    // script as a JavaScript Error with the same text (an exception must
    // never unwind through the script engine). C++ callers keep the throw.
    Q_PRIVATE_SLOT(d_func(), void languageChanged())
    Q_PRIVATE_SLOT(d_func(), void beginInstallation())
    Q_PRIVATE_SLOT(d_func(), void createOperations())
    Q_PRIVATE_SLOT(d_func(), void createOperationsForArchive(const QString &archive))
    Q_PRIVATE_SLOT(d_func(), void createOperationsForPath(const QString &path))

public Q_SLOTS:
    void setAutoCreateOperations(bool autoCreateOperations);

public:
    // Whether anything is connected to virtualStateChanged().
    bool hasVirtualStateReceivers() const;

Q_SIGNALS:
    void loaded();
    // The core tells the component models just before (see
    // ComponentSelection::virtualStateChanged()).
    void virtualStateChanged();
    void valueChanged(const QString &key, const QString &value);

private Q_SLOTS:
    void updateModelData(const QString &key, const QString &value);

private:
    // Places component among the children (virtual ones last), taking it
    // out of its former parent first.
    void insertChild(Component *component);
    bool addOperationFromScript(const QString &operation, const QStringList &parameters, bool elevated);

    std::unique_ptr<ComponentPrivate> d;
};

QDebug operator<<(QDebug dbg, Component *component);

} // namespace Vantle

Q_DECLARE_METATYPE(Vantle::Component *)
Q_DECLARE_METATYPE(QList<Vantle::Component *>)
Q_DECLARE_METATYPE(QSet<QString>)
