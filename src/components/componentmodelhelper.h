#pragma once

#include <QHash>
#include <QVariant>

#include <utility>
#include <vector>
#include <QMetaType>
#include <QVariant>

namespace Vantle {

class Component;
class ComponentPrivate;
struct ComponentState;

// What a component shows as one item of the component model: values by
// item-data role, the item flags, the check state and the install action.
// A plain part of every component; changing it notifies nobody (the model
// emits its own signals). Main thread only.
class ComponentModelHelper
{
    Q_DISABLE_COPY(ComponentModelHelper)

public:
    enum Roles {
        ItemFlagsRole = Qt::UserRole - 1,
        InstallActionRole = Qt::UserRole + 1,
        DisplayVersionRole,
        RemoteDisplayVersionRole,
        ReleaseDateRole,
        UncompressedSizeRole
    };

    enum InstallAction {
        Install = 0,
        Uninstall = 1,
        KeepInstalled = 2,
        KeepUninstalled = 3
    };

    // Unchecked, and selectable, user-checkable and enabled.
    ComponentModelHelper();
    ~ComponentModelHelper();

    // The owning component's data, through which its children are reached;
    // set once by the component's constructor. Does not take ownership.
    void setPrivate(ComponentPrivate *componentPrivate);
    ComponentPrivate *componentPrivate() const;

    // The children the model shows: all of them while virtual components
    // are visible, else the non-virtual ones. Nothing before setPrivate.
    int childCount() const;
    // Null for a position outside the list.
    Component *childAt(int position) const;
    // Every shown descendant, depth first, the item itself excluded.
    QList<Component *> childItems() const;

    // Qt::EditRole reads and writes Qt::DisplayRole. An invalid value when
    // the role holds nothing.
    QVariant data(int role = Qt::UserRole + 1) const;
    void setData(const QVariant &value, int role = Qt::UserRole + 1);

    Qt::CheckState checkState() const;
    void setCheckState(Qt::CheckState state);

    // A missing or invalid value counts as selectable, user-checkable and
    // enabled.
    Qt::ItemFlags flags() const;
    void setFlags(Qt::ItemFlags flags);
    void changeFlags(bool enable, Qt::ItemFlags itemFlags);

    bool isSelectable() const;
    void setSelectable(bool selectable);
    bool isCheckable() const;
    // Turning it on gives an item without a check state Qt::Unchecked first.
    void setCheckable(bool checkable);
    bool isEnabled() const;
    void setEnabled(bool enabled);
    bool isTristate() const;
    void setTristate(bool tristate);

    // Install when nothing (or nothing convertible) is stored.
    InstallAction installAction() const;
    void setInstallAction(InstallAction action);

    // The entry of the state table that this item's states are kept in:
    // the selection passes read them there by position.
    ComponentState *selectionState() const { return m_state; }

protected:
    // From now on, until a tooltip is set, the tooltip is the component's
    // "Description" value in an html body, made when asked for instead of
    // kept: a copy of every description in every component of a large tree.
    void showDescriptionAsToolTip();
    // From now on, until the role is set, role shows the component's value
    // that it mirrors, read when asked for instead of kept twice: Qt::DisplayRole
    // its "DisplayName", ReleaseDateRole its "ReleaseDate", DisplayVersionRole
    // its "DisplayVersion" and RemoteDisplayVersionRole its
    // "RemoteDisplayVersion". Other roles are left as they are.
    void showValueAsRole(int role);

private:
    // Replaces or adds the role table's entry of role.
    void setStoredData(int role, const QVariant &value);

    // The role table: a few roles, looked up by a walk. A hash per
    // component costs a node per role, with tens of thousands of components.
    std::vector<std::pair<int, QVariant>> m_values;
    ComponentPrivate *m_componentPrivate = nullptr;
    // The values every selection pass reads for every component, as the
    // readers above decode them, kept in step by setData() whatever type
    // they are given in: a pass then reads them without a look-up in the
    // role table, and from one table for all components.
    ComponentState *const m_state;
    bool m_descriptionAsToolTip = false;
    // The roles, by their bits of valueShownBit(), that data() answers from
    // the component's values.
    quint8 m_valuesShown = 0;
};

} // namespace Vantle

Q_DECLARE_METATYPE(Vantle::ComponentModelHelper::InstallAction)
