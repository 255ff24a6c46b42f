/*
 * Keeps the item data of one component in two places: a small role table that gives back what was
 * stored, and an entry of the state table that holds the check state, flags and install action in
 * decoded form. The typed setters all end in setData(), which updates both; the typed readers look
 * only at the state entry. data() answers from the component's own values first, where a role is
 * set to show them, and from the role table otherwise. Children and mirrored values can be reached
 * only after setPrivate().
 */
#include "components/componentmodelhelper.h"

#include "components/component_p.h"
#include "components/componentstate.h"
#include "core/packagemanagercore.h"

#include <algorithm>

namespace Vantle {

namespace {

const Qt::ItemFlags defaultFlags = Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;

// Display and edit data share one entry, so every lookup and write in the role table must use the
// role returned here.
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

// A value that cannot be converted, such as an invalid QVariant, counts as unchecked.
Qt::CheckState decodeCheckState(const QVariant &value)
{
    if (value.userType() == QMetaType::Int) {
        return Qt::CheckState(value.toInt());
    }
    bool ok = false;
    const int state = value.toInt(&ok);
    return ok ? Qt::CheckState(state) : Qt::Unchecked;
}

Qt::ItemFlags decodeFlags(const QVariant &value)
{
    // Only an invalid value falls back to the defaults; a stored 0 stays 0 and means no flags at
    // all.
    return value.isValid() ? Qt::ItemFlags(value.toInt()) : defaultFlags;
}

ComponentModelHelper::InstallAction decodeInstallAction(const QVariant &value)
{
    // setInstallAction() stores the enum's own type, which is taken as it is. Anything else must
    // convert to a number from 0 to 3: 2 gives KeepInstalled, while 5 or plain text gives Install.
    if (value.userType() == installActionMetaType()) {
        return value.value<ComponentModelHelper::InstallAction>();
    }
    bool ok = false;
    const int action = value.toInt(&ok);
    return ok && action >= ComponentModelHelper::Install && action <= ComponentModelHelper::KeepUninstalled
        ? ComponentModelHelper::InstallAction(action)
        : ComponentModelHelper::Install;
}

// The roles that mirror one of the component's values, and the keys of
// those values, by the role's bit.
struct ShownValue
{
    int role;
    QString key;
};

const ShownValue *shownValues()
{
    // The position in this array is the role's bit in m_valuesShown: 1 for the display name, 2 for
    // the release date, 4 and 8 for the two versions.
    static const ShownValue values[] = {
        {Qt::DisplayRole, QStringLiteral("DisplayName")},
        {ComponentModelHelper::ReleaseDateRole, QStringLiteral("ReleaseDate")},
        {ComponentModelHelper::DisplayVersionRole, QStringLiteral("DisplayVersion")},
        {ComponentModelHelper::RemoteDisplayVersionRole, QStringLiteral("RemoteDisplayVersion")},
    };
    return values;
}
// Must match the number of entries above, since the loops index the array up to it. The bits are
// kept in a quint8, so eight entries are the limit.
constexpr int shownValueCount = 4;

// The bit of a role that can mirror a value, 0 for any other role.
quint8 valueShownBit(int role)
{
    for (int i = 0; i < shownValueCount; ++i) {
        if (shownValues()[i].role == role) {
            return quint8(1u << i);
        }
    }
    return 0;
}

} // namespace

ComponentModelHelper::ComponentModelHelper()
    : m_state(ComponentState::take())
{
    // Going through setData() fills the role table and the state entry together, so data() and the
    // typed readers agree from the start.
    setData(int(Qt::Unchecked), Qt::CheckStateRole);
    setData(int(defaultFlags), ItemFlagsRole);
}

ComponentModelHelper::~ComponentModelHelper()
{
    // The entry is given up here, so a pointer obtained from selectionState() must not outlive
    // this object.
    ComponentState::giveBack(m_state);
}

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
    // The visibility setting is read on every call, so the same component can report other
    // children once it changes; positions obtained before that no longer hold.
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

namespace {

// Depth first into one list: a list per level would copy every component
// once for each of its ancestors.
void appendChildItems(const ComponentPrivate *d, QList<Component *> &result)
{
    if (!d) {
        return;
    }
    const QList<Component *> children = shownChildren(d);
    for (Component *child : children) {
        // A child comes before its own descendants: A with child A1, followed by B, gives A, A1,
        // B.
        result.append(child);
        appendChildItems(child->componentPrivate(), result);
    }
}

} // namespace

QList<Component *> ComponentModelHelper::childItems() const
{
    QList<Component *> result;
    appendChildItems(m_componentPrivate, result);
    return result;
}

QVariant ComponentModelHelper::data(int role) const
{
    const int stored = storedRole(role);
    // While the flag is set, the description takes precedence over the role table.
    if (stored == Qt::ToolTipRole && m_descriptionAsToolTip && m_componentPrivate) {
        return QStringLiteral("<html><body>%1</body></html>")
            .arg(m_componentPrivate->vars.value(QStringLiteral("Description")));
    }
    // Without component data the bits have no effect and the lookup goes on to the role table.
    if (m_valuesShown && m_componentPrivate) {
        for (int i = 0; i < shownValueCount; ++i) {
            if (shownValues()[i].role == stored && (m_valuesShown & (1u << i))) {
                return m_componentPrivate->vars.value(shownValues()[i].key);
            }
        }
    }
    for (const auto &entry : m_values) {
        if (entry.first == stored) {
            return entry.second;
        }
    }
    return QVariant();
}

void ComponentModelHelper::setData(const QVariant &value, int role)
{
    const int stored = storedRole(role);
    // A role set no longer shows the value it mirrored.
    m_valuesShown &= ~valueShownBit(stored);
    // data() gives back what was given; the state entry holds the check
    // state, flags and install action decoded, for the readers below and
    // the selection passes.
    setStoredData(stored, value);
    // These roles have a second copy or a flag beside the role table, which has to follow every
    // write.
    switch (stored) {
    case Qt::ToolTipRole:
        m_descriptionAsToolTip = false;
        break;
    case Qt::CheckStateRole:
        m_state->checkState = int(decodeCheckState(value));
        break;
    case ItemFlagsRole:
        m_state->flags = int(decodeFlags(value));
        break;
    case InstallActionRole:
        m_state->installAction = decodeInstallAction(value);
        break;
    case UncompressedSizeRole:
        // Component::updateUncompressedSize() writes the size again.
        m_state->uncompressedSizeShown = false;
        break;
    default:
        break;
    }
}

void ComponentModelHelper::setStoredData(int role, const QVariant &value)
{
    // Each role has at most one entry, because an existing one is overwritten in place, even with
    // an invalid value.
    const auto entry = std::find_if(m_values.begin(), m_values.end(),
                                    [role](const std::pair<int, QVariant> &each) { return each.first == role; });
    if (entry != m_values.end()) {
        entry->second = value;
        return;
    }
    if (m_values.size() == m_values.capacity()) {
        // Four hold the roles every component of a repository sets: its
        // check state, flags, install action and size (its tooltip is made
        // when asked for and its texts are among its values); more come
        // four at a time, not by doubling.
        m_values.reserve(m_values.size() + 4);
    }
    m_values.emplace_back(role, value);
}

void ComponentModelHelper::showValueAsRole(int role)
{
    const quint8 bit = valueShownBit(role);
    // Leaving before the erase keeps the stored value of a role that mirrors nothing. Qt::EditRole
    // is not translated here and has no bit, so the display name must be asked for as
    // Qt::DisplayRole.
    if (!bit) {
        return;
    }
    m_values.erase(std::remove_if(m_values.begin(), m_values.end(),
                                  [role](const std::pair<int, QVariant> &each) { return each.first == role; }),
                   m_values.end());
    m_valuesShown |= bit;
}

void ComponentModelHelper::showDescriptionAsToolTip()
{
    m_values.erase(std::remove_if(m_values.begin(), m_values.end(),
                                  [](const std::pair<int, QVariant> &each) { return each.first == Qt::ToolTipRole; }),
                   m_values.end());
    // Holds until setData() is called for the tooltip role, which clears the flag again.
    m_descriptionAsToolTip = true;
}

Qt::CheckState ComponentModelHelper::checkState() const
{
    return Qt::CheckState(m_state->checkState);
}

void ComponentModelHelper::setCheckState(Qt::CheckState state)
{
    setData(int(state), Qt::CheckStateRole);
}

Qt::ItemFlags ComponentModelHelper::flags() const
{
    return Qt::ItemFlags(m_state->flags);
}

void ComponentModelHelper::setFlags(Qt::ItemFlags flags)
{
    setData(int(flags), ItemFlagsRole);
}

void ComponentModelHelper::changeFlags(bool enable, Qt::ItemFlags itemFlags)
{
    // Other flags are left alone: from the default 1 + 16 + 32 = 49, disabling the item gives 17,
    // and turning on tristate (64) gives 113.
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
    // The raw value is tested because checkState() reports Qt::Unchecked for a missing state as
    // well.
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
    return m_state->installAction;
}

void ComponentModelHelper::setInstallAction(InstallAction action)
{
    // Registers the type under its qualified name before a value of it is stored.
    installActionMetaType();
    setData(QVariant::fromValue(action), InstallActionRole);
}

} // namespace Vantle
