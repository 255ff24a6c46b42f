#pragma once

#include <QCoreApplication>
#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>

#include "foundation/scratchvector.h"

#include <memory>
#include <vector>

namespace Vantle {

class Component;
class PackageManagerCore;
class SelectionIndex;

// Orders the components marked for installation so that every dependency
// comes before the components that need it, pulls in the due dependencies
// and the components whose automatic dependencies the selection satisfies,
// and records why each component is queued. One calculator serves one
// resolution: a second appendComponentsToInstall() builds on the first.
// Does not own the components. Main thread only.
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

    // allComponents is where dependency names are looked up and over which
    // the automatic-dependency pass runs, in its order.
    explicit InstallerCalculator(const QList<Component *> &allComponents);
    ~InstallerCalculator();

    // False at the first dependency that names no component, the first
    // dependency cycle, or a given component queued already; what was queued
    // before stays in the result and the message is in the error text.
    bool appendComponentsToInstall(const QList<Component *> &components);
    // The same for the components at positions in index(), in that order:
    // the calculation then reads their states by position instead of
    // looking into each.
    bool appendComponentsToInstall(const std::vector<int> &positions);
    // The index of allComponents.
    const std::shared_ptr<const SelectionIndex> &index() const { return m_index; }

    QList<Component *> orderedComponentsToInstall() const;
    // Their positions in index(), -1 for a component outside it.
    const std::vector<int> &orderedPositionsToInstall() const { return m_orderedPositions; }
    QString componentsToInstallError() const;
    // The translated heading of the component's reason.
    QString installReason(const Component *component) const;
    // Selected for a component without recorded reason.
    InstallReasonType installReasonType(const Component *component) const;
    QString installReasonReferencedComponent(const Component *component) const;

private:
    // The installed packages' names as the automatic-dependency passes of
    // one appendComponentsToInstall() call see them; read once per call.
    struct InstalledNames
    {
        bool read = false;
        PackageManagerCore *core = nullptr;
        QSet<QString> names;
    };

    // A component as the passes handle it: with its position in the index
    // (-1 outside it) and its name number (-1 for a name the index does not
    // know), found once. A listed component is then not looked into: its
    // states are read from the index by position.
    struct Item
    {
        Component *component;
        int position;
        int nameId;
    };

    // Either components, with their positions in the index or null to look
    // them up, or, with components null, the components at positions.
    bool appendItemsToInstall(const QList<Component *> *components, const std::vector<int> *positions,
                              InstalledNames &installed);
    bool appendItemToInstall(const Item &item);
    void realAppendToInstallComponents(const Item &item);
    void insertInstallReason(const Item &item, InstallReasonType type, const Item *referenced = nullptr);
    QString recursionError(const Component *component) const;
    bool autoDependenciesSatisfied(int position, const QSet<QString> &installedNames) const;
    void addError(const QString &message);
    // The number of the component's name in the index, -1 when no component
    // of allComponents has that name.
    int nameIdOf(const Component *component) const;
    int nameIdOf(const Item &item) const;
    bool isQueued(const Item &item) const;
    bool isDue(const Item &item) const;
    // The first position of the component at position: a component listed
    // twice counts by its first place.
    int firstPosition(int position) const;

    // allComponents with its look-ups, shared with every calculation over
    // the same components.
    std::shared_ptr<const SelectionIndex> m_index;
    // The names queued for installation: by name number, and the names that
    // no component of allComponents has by text.
    // The flat marks and the result's arrays are lent from the thread's
    // scratch arrays: the selection is calculated anew at every change of a
    // check state, and arrays of the same sizes would otherwise be allocated
    // and paged in anew each time.
    ScratchVector<char> m_queuedScratch;
    std::vector<char> &m_queued = *m_queuedScratch;
    QSet<QString> m_queuedElsewhere;
    // Dependency slots of the index descended into, and the (component,
    // dependency) pairs of components outside it: a second descent through
    // the same edge is a cycle.
    ScratchVector<char> m_visitedSlotsScratch;
    std::vector<char> &m_visitedSlots = *m_visitedSlotsScratch;
    QSet<QPair<Component *, Component *>> m_visitedElsewhere;
    QString m_error;
    // The result, gathered in a plain array and handed out as a list made
    // at the size it ends with: a list grown component by component moves
    // its whole content at every growth and lets go of memory the next
    // calculation takes anew.
    ScratchVector<Component *> m_orderedScratch;
    std::vector<Component *> &m_ordered = *m_orderedScratch;
    QList<Component *> m_orderedComponentsToInstall;
    ScratchVector<int> m_orderedPositionsScratch;
    std::vector<int> &m_orderedPositions = *m_orderedPositionsScratch;
    // The list takes what the array has gained since.
    void updateOrderedList();
    // The first reason of every name: by name number (-1: none yet), and by
    // text for the names outside allComponents.
    ScratchVector<signed char> m_reasonTypesScratch;
    std::vector<signed char> &m_reasonTypes = *m_reasonTypesScratch;
    // The position of the component a Dependent reason names; -1 with the
    // name in m_referencesElsewhere when that component is not listed.
    ScratchVector<int> m_reasonReferencesScratch;
    std::vector<int> &m_reasonReferences = *m_reasonReferencesScratch;
    QHash<int, QString> m_referencesElsewhere;
    QHash<QString, QPair<InstallReasonType, QString>> m_reasonsElsewhere;
};

} // namespace Vantle
