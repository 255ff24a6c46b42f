#pragma once

#include <QCoreApplication>
#include <QList>
#include <QSet>
#include <QString>

#include <memory>
#include <vector>

namespace Vantle {

class Component;
class SelectionIndex;

// Orders the components marked for installation so that every dependency
// comes before the components that need it, pulls in the due dependencies
// and the components whose automatic dependencies the selection satisfies,
// and records why each component is queued. Works in the positions of one
// tree's table: dependencies are found among its Listed components, the
// first in table order that matches, and the automatic pass runs over them
// in that order. One calculator serves one resolution: a second
// appendComponentsToInstall() builds on the first. Does not own the
// components. Main thread only.
class InstallerCalculator
{
    Q_DECLARE_TR_FUNCTIONS(InstallerCalculator)
    Q_DISABLE_COPY(InstallerCalculator)

public:
    enum InstallReasonType {
        Automatic = 0,
        Dependent = 1,
        Resolved = 2,
        Selected = 3
    };

    // allComponents: a tree as its core's components(AllNoReplacements)
    // lists it; the calculator works in that tree's table. installedNames:
    // the names of the installed-components record, which satisfy
    // automatic dependencies as queued components do.
    InstallerCalculator(const QList<Component *> &allComponents, const QSet<QString> &installedNames);
    InstallerCalculator(std::shared_ptr<const SelectionIndex> index, const QSet<QString> &installedNames);
    ~InstallerCalculator();

    // False at the first dependency that names no component, the first
    // dependency cycle, or a given component queued already; what was queued
    // before stays in the result and the message is in the error text.
    // Components the table does not hold are passed over.
    bool appendComponentsToInstall(const QList<Component *> &components);
    // The same for the components at positions of index().
    bool appendComponentsToInstall(const std::vector<int> &positions);
    // Null for a calculator over no tree.
    const std::shared_ptr<const SelectionIndex> &index() const { return m_index; }

    QList<Component *> orderedComponentsToInstall() const;
    const std::vector<int> &orderedPositionsToInstall() const { return m_ordered; }
    QString componentsToInstallError() const;
    // The translated heading of the component's reason.
    QString installReason(const Component *component) const;
    // Selected for a component without recorded reason.
    InstallReasonType installReasonType(const Component *component) const;
    QString installReasonReferencedComponent(const Component *component) const;

private:
    bool appendPositionToInstall(int position);
    void queue(int position);
    bool isQueued(int position) const;
    void insertInstallReason(int position, InstallReasonType type, int referenced = -1);
    bool autoDependenciesSatisfied(int position) const;
    QString recursionError(int position) const;
    void addError(const QString &message);
    // The number of component's name, -1 for a name the table never met.
    int nameIdOf(const Component *component) const;

    std::shared_ptr<const SelectionIndex> m_index;
    // By name number: whether a component of that name is queued, the first
    // reason it came for (-1: none yet) and the position of the component
    // that a Dependent reason names.
    std::vector<char> m_queued;
    std::vector<signed char> m_reasonTypes;
    std::vector<int> m_reasonReferences;
    // By dependency slot: the entries descended into. Each entry of a
    // component finds one component, so a second descent through the same
    // slot is a cycle.
    std::vector<char> m_visited;
    std::vector<int> m_ordered;
    // The installed-components record's names, and by name number whether
    // a name is among them, found when an automatic dependency is first
    // tested.
    QSet<QString> m_installedNameSet;
    std::vector<char> m_installedNames;
    bool m_installedNamesFound = false;
    QString m_error;
};

} // namespace Vantle
