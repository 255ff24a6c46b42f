#pragma once

// Plain forms of the selection: the install and uninstall calculators, the
// core's recalculation of actions and sizes, and the component model's walk
// of check states, written as directly as the rules read, over the
// components' values and the core's lists. The selection oracle runs them
// beside the real ones on a twin tree and compares every result. Nothing here
// is fast; everything here is meant to be obviously right.

#include "components/component.h"
#include "core/packagemanagercore.h"

#include <QAbstractItemModel>
#include <QCoreApplication>
#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>

namespace SelectionReference {

using Vantle::Component;
using Vantle::PackageManagerCore;

// The rules, from the values a component keeps. Whether an update is
// available is not among its values: the world that built the tree knows.
QStringList dependencies(const Component *component);
QStringList autoDependencies(const Component *component);
bool isInstalled(const Component *component);
bool isSelected(const Component *component);
bool uninstallationRequested(const Component *component);
bool isSelectedForInstallation(const Component *component);
// A component reference: a name, optionally "-" and a version requirement.
QPair<QString, QString> splitReference(const QString &reference);
bool matchesReference(const Component *component, const QString &name, const QString &requirement);

class Selection;

class InstallerCalculator
{
    Q_DECLARE_TR_FUNCTIONS(InstallerCalculator)

public:
    enum InstallReasonType { Automatic, Dependent, Resolved, Selected };

    InstallerCalculator(const QList<Component *> &allComponents, const Selection *selection);

    bool appendComponentsToInstall(const QList<Component *> &components);
    QList<Component *> orderedComponentsToInstall() const { return m_orderedComponentsToInstall; }
    QString componentsToInstallError() const { return m_error; }
    QString installReason(const Component *component) const;

private:
    bool isDue(const Component *component) const;
    bool appendComponentToInstall(Component *component);
    void realAppendToInstallComponents(Component *component);
    void insertInstallReason(const Component *component, InstallReasonType type,
                             const QString &referencedComponent = QString());
    QString recursionError(const Component *component) const;
    Component *findComponent(const QString &reference) const;
    bool autoDependenciesSatisfied(const Component *component, const QSet<QString> &installedNames) const;
    void addError(const QString &message);

    const Selection *m_selection;
    QList<Component *> m_allComponents;
    QHash<Component *, QSet<Component *>> m_visitedDependencies;
    QSet<QString> m_toInstallNames;
    QString m_error;
    QList<Component *> m_orderedComponentsToInstall;
    QHash<QString, QPair<InstallReasonType, QString>> m_installReasons;
};

class UninstallerCalculator
{
public:
    explicit UninstallerCalculator(const QList<Component *> &installedComponents);

    void appendComponentsToUninstall(const QList<Component *> &components);
    QSet<Component *> componentsToUninstall() const { return m_componentsToUninstall; }

private:
    void appendComponentToUninstall(Component *component);
    QList<Component *> dependees(const Component *component) const;

    QList<Component *> m_installedComponents;
    QSet<Component *> m_componentsToUninstall;
};

// The core's side of the selection: what is marked, the two calculations,
// the install actions and the size sums that follow.
class Selection
{
public:
    explicit Selection(PackageManagerCore *core);

    // Components whose update is available, as the tree's builder set them.
    QSet<const Component *> updates;
    bool updateRequested(const Component *component) const;

    QList<Component *> componentsMarkedForInstallation() const;
    // componentsToInstallNeedsRecalculation(): actions stored into the
    // components, sums kept here.
    void recalculate();
    bool calculateComponentsToInstall();
    bool calculateComponentsToUninstall();
    void restoreCheckState();

    QList<Component *> orderedComponentsToInstall();
    QString componentsToInstallError();
    QString installReason(Component *component);
    QSet<Component *> componentsToUninstall();
    // The sums the last recalculation found, for the components below the
    // roots.
    QHash<const Component *, quint64> sizeSums;

private:
    InstallerCalculator *installerCalculator();
    UninstallerCalculator *uninstallerCalculator();
    void storeCheckState();
    quint64 sumSizes(const Component *component);

    PackageManagerCore *m_core;
    std::unique_ptr<InstallerCalculator> m_installer;
    std::unique_ptr<UninstallerCalculator> m_uninstaller;
    bool m_calculated = false;
    QHash<Component *, Qt::CheckState> m_stored;
};

class ComponentModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    enum ModelStateFlag { AllChecked = 0x01, AllUnchecked = 0x02, DefaultChecked = 0x04, PartiallyChecked = 0x08 };
    Q_DECLARE_FLAGS(ModelState, ModelStateFlag)

    // The model's state changes recalculate selection, as the core's models
    // recalculate the core's.
    ComponentModel(int columns, PackageManagerCore *core, Selection *selection);
    ~ComponentModel() override;

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    Component *componentFromIndex(const QModelIndex &index) const;
    QModelIndex indexFromComponentName(const QString &name) const;
    QSet<Component *> checked() const;
    QSet<Component *> partially() const;
    QSet<Component *> unchecked() const;
    QSet<Component *> uncheckable() const;
    ModelState checkedState() const;

    void setRootComponents(QList<Component *> rootComponents);
    void setCheckedState(ModelStateFlag state);

Q_SIGNALS:
    void checkStateChanged(const QModelIndex &index);
    void checkStateChanged(SelectionReference::ComponentModel::ModelState state);

private:
    void slotModelReset();
    void onVirtualStateChanged();

    QList<QModelIndex> updateCheckedState(const QSet<Component *> &components, Qt::CheckState state);
    void updateAndEmitModelState();
    void collectComponents(Component *component, const QModelIndex &index,
                           QHash<QString, QModelIndex> &byName) const;
    void emitCheckStateChanged(const QList<QModelIndex> &changed);
    void resetCheckStateSets();
    void updateNeeded();
    bool isNeeded(const Component *component) const;
    QList<Component *> listedComponents() const;
    QHash<QString, QList<Component *>> componentsByName() const;
    QList<Component *> dependenciesOf(const Component *dependant,
                                      const QHash<QString, QList<Component *>> &byName) const;
    QSet<Component *> uncheckedInstalledDependencies(const QSet<Component *> &components) const;
    bool uncheckRemovedComponents();

    PackageManagerCore *const m_core;
    Selection *const m_selection;
    ModelState m_modelState = DefaultChecked;
    QSet<Component *> m_uncheckable;
    int m_columns;
    QList<Component *> m_rootComponents;
    QHash<Qt::CheckState, QSet<Component *>> m_initialCheckedState;
    QHash<Qt::CheckState, QSet<Component *>> m_currentCheckedState;
    QSet<const Component *> m_needed;
    // The shown tree as indexFromComponentName() last found it, and the
    // index of each name in it.
    mutable QVector<const Component *> m_shownForNames;
    mutable QHash<QString, QModelIndex> m_indexByName;
};

} // namespace SelectionReference

Q_DECLARE_OPERATORS_FOR_FLAGS(SelectionReference::ComponentModel::ModelState)
Q_DECLARE_METATYPE(SelectionReference::ComponentModel::ModelState)
