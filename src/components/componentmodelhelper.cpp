#include "components/componentmodelhelper.h"

#include "components/component_p.h"
#include "core/packagemanagercore.h"

namespace Vantle {

namespace {

const Qt::ItemFlags defaultFlags = Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;

int storedRole(int role)
{
    return role == Qt::EditRole ? int(Qt::DisplayRole) : role;
}

int installActionMetaType()
{
    static const int type = qRegisterMetaType<ComponentModelHelper::InstallAction>(
        "Vantle::ComponentModelHelper::InstallAction");
    return type;
}

} // namespace

ComponentModelHelper::ComponentModelHelper()
{
    setData(int(Qt::Unchecked), Qt::CheckStateRole);
    setData(int(defaultFlags), ItemFlagsRole);
}

ComponentModelHelper::~ComponentModelHelper() = default;

void ComponentModelHelper::setPrivate(ComponentPrivate *componentPrivate)
{
    m_componentPrivate = componentPrivate;
}

ComponentPrivate *ComponentModelHelper::componentPrivate() const
{
    return m_componentPrivate;
}

namespace {

const QList<Component *> &shownChildren(const ComponentPrivate *d)
{
    return PackageManagerCore::virtualComponentsVisible() ? d->allChildComponents : d->childComponents;
}

} // namespace

int ComponentModelHelper::childCount() const
{
    return m_componentPrivate ? shownChildren(m_componentPrivate).size() : 0;
}

Component *ComponentModelHelper::childAt(int position) const
{
    if (!m_componentPrivate || position < 0 || position >= childCount()) {
        return nullptr;
    }
    return shownChildren(m_componentPrivate).at(position);
}

QList<Component *> ComponentModelHelper::childItems() const
{
    QList<Component *> result;
    if (!m_componentPrivate) {
        return result;
    }
    const QList<Component *> children = shownChildren(m_componentPrivate);
    for (Component *child : children) {
        result.append(child);
        result.append(child->childItems());
    }
    return result;
}

QVariant ComponentModelHelper::data(int role) const
{
    return m_values.value(storedRole(role));
}

void ComponentModelHelper::setData(const QVariant &value, int role)
{
    m_values.insert(storedRole(role), value);
}

Qt::CheckState ComponentModelHelper::checkState() const
{
    const QVariant value = data(Qt::CheckStateRole);
    if (value.userType() == QMetaType::Int) {
        return Qt::CheckState(value.toInt());
    }
    bool ok = false;
    const int state = value.toInt(&ok);
    return ok ? Qt::CheckState(state) : Qt::Unchecked;
}

void ComponentModelHelper::setCheckState(Qt::CheckState state)
{
    setData(int(state), Qt::CheckStateRole);
}

Qt::ItemFlags ComponentModelHelper::flags() const
{
    const QVariant value = data(ItemFlagsRole);
    if (!value.isValid()) {
        return defaultFlags;
    }
    return Qt::ItemFlags(value.toInt());
}

void ComponentModelHelper::setFlags(Qt::ItemFlags flags)
{
    setData(int(flags), ItemFlagsRole);
}

void ComponentModelHelper::changeFlags(bool enable, Qt::ItemFlags itemFlags)
{
    setFlags(enable ? flags() | itemFlags : flags() & ~itemFlags);
}

bool ComponentModelHelper::isSelectable() const
{
    return flags().testFlag(Qt::ItemIsSelectable);
}

void ComponentModelHelper::setSelectable(bool selectable)
{
    changeFlags(selectable, Qt::ItemIsSelectable);
}

bool ComponentModelHelper::isCheckable() const
{
    return flags().testFlag(Qt::ItemIsUserCheckable);
}

void ComponentModelHelper::setCheckable(bool checkable)
{
    if (checkable && !isCheckable() && !data(Qt::CheckStateRole).isValid()) {
        setCheckState(Qt::Unchecked);
    }
    changeFlags(checkable, Qt::ItemIsUserCheckable);
}

bool ComponentModelHelper::isEnabled() const
{
    return flags().testFlag(Qt::ItemIsEnabled);
}

void ComponentModelHelper::setEnabled(bool enabled)
{
    changeFlags(enabled, Qt::ItemIsEnabled);
}

bool ComponentModelHelper::isTristate() const
{
    return flags().testFlag(Qt::ItemIsAutoTristate);
}

void ComponentModelHelper::setTristate(bool tristate)
{
    changeFlags(tristate, Qt::ItemIsAutoTristate);
}

ComponentModelHelper::InstallAction ComponentModelHelper::installAction() const
{
    const QVariant value = data(InstallActionRole);
    if (value.userType() == installActionMetaType()) {
        return value.value<InstallAction>();
    }
    bool ok = false;
    const int action = value.toInt(&ok);
    return ok && action >= Install && action <= KeepUninstalled ? InstallAction(action) : Install;
}

void ComponentModelHelper::setInstallAction(InstallAction action)
{
    installActionMetaType();
    setData(QVariant::fromValue(action), InstallActionRole);
}

} // namespace Vantle
