#include "components/uninstallercalculator.h"

#include "components/component.h"
#include "components/selectionindex.h"
#include "core/componentreference.h"
#include "core/packagemanagercore.h"
#include "foundation/logging.h"

#include <algorithm>
#include <functional>

namespace Vantle {

namespace {

// By name; the pointers order components of equal names, so that the same
// component twice ends up adjacent.
bool nameLessThan(const Component *lhs, const Component *rhs)
{
    const int order = QString::compare(lhs->name(), rhs->name());
    return order != 0 ? order < 0 : std::less<const Component *>()(lhs, rhs);
}

} // namespace

UninstallerCalculator::UninstallerCalculator(const QList<Component *> &installedComponents)
    : m_installedComponents(installedComponents)
{
}

UninstallerCalculator::~UninstallerCalculator() = default;

QSet<Component *> UninstallerCalculator::componentsToUninstall() const
{
    return m_componentsToUninstall;
}

void UninstallerCalculator::findIndex(const Component *component)
{
    if (!m_indexFound) {
        m_indexFound = true;
        if (PackageManagerCore *core = component->packageManagerCore()) {
            m_index = SelectionIndex::of(core->components(PackageManagerCore::All));
        }
    }
}

QList<Component *> UninstallerCalculator::dependees(const Component *component)
{
    findIndex(component);
    const int position = m_index ? m_index->position(component) : -1;
    if (position >= 0) {
        QList<Component *> result;
        for (int dependant : m_index->dependants(position)) {
            result.append(m_index->at(dependant));
        }
        return result;
    }

    if (!m_dependeeIndexBuilt) {
        m_dependeeIndexBuilt = true;
        // The same entries PackageManagerCore::dependees() reads, indexed
        // once: asking the core for every collected component would walk all
        // components each time.
        if (PackageManagerCore *core = component->packageManagerCore()) {
            const QList<Component *> all = core->components(PackageManagerCore::All);
            m_dependeeIndex.reserve(all.size());
            for (Component *candidate : all) {
                const QStringList entries = candidate->dependencies();
                for (const QString &entry : entries) {
                    const QPair<QString, QString> reference = splitComponentReference(entry);
                    if (!reference.first.isEmpty()) {
                        m_dependeeIndex.insert(reference.first, qMakePair(candidate, reference.second));
                    }
                }
            }
        }
    }

    const QString name = component->name();
    QList<Component *> result;
    for (auto it = m_dependeeIndex.constFind(name); it != m_dependeeIndex.cend() && it.key() == name; ++it) {
        if (componentMatchesReference(component, name, it.value().second)) {
            result.append(it.value().first);
        }
    }
    // Each once.
    std::sort(result.begin(), result.end(), nameLessThan);
    result.erase(std::unique(result.begin(), result.end()), result.end());
    return result;
}

void UninstallerCalculator::appendComponentToUninstall(Component *component)
{
    if (!component || !component->isInstalled() || m_componentsToUninstall.contains(component)) {
        return;
    }
    // Counted as collected from here on, so that a cycle of dependants ends.
    m_componentsToUninstall.insert(component);

    const QList<Component *> dependants = dependees(component);
    for (Component *dependant : dependants) {
        appendComponentToUninstall(dependant);
    }
}

void UninstallerCalculator::appendComponentsToUninstall(const QList<Component *> &components)
{
    // Found again for each call: the tree may have changed since the last.
    m_indexFound = false;
    m_index.reset();
    for (Component *component : components) {
        appendComponentToUninstall(component);
    }

    if (!m_installedComponents.isEmpty()) {
        findIndex(m_installedComponents.first());
    }
    const SelectionIndex *index = m_index.get();

    // What stays: the installed components not collected, and what they
    // replace. A component collected here is gone, so an automatic
    // dependency on it no longer holds. Names the index knows are marked by
    // their numbers, without hashing a text.
    std::vector<char> presentIds(index ? size_t(index->size()) : 0, 0);
    QSet<QString> presentElsewhere;
    const auto markPresent = [&](int id, const QString &name) {
        if (id >= 0) {
            presentIds[size_t(id)] = 1;
        } else {
            presentElsewhere.insert(name);
        }
    };
    const auto isPresent = [&](int id, const QString &name) {
        return id >= 0 ? presentIds[size_t(id)] != 0 : presentElsewhere.contains(name);
    };
    const auto nameIdOf = [index](const QString &name) { return index ? index->nameId(name) : -1; };
    for (const Component *component : qAsConst(m_installedComponents)) {
        if (m_componentsToUninstall.contains(const_cast<Component *>(component))) {
            continue;
        }
        const int position = index ? index->position(component) : -1;
        if (position >= 0) {
            markPresent(index->nameId(position), index->name(position));
            const int *id = index->replacedNameIds(position).begin();
            for (const QString &replaced : index->replacedEntries(position)) {
                markPresent(*id++, replaced);
            }
            continue;
        }
        const QString name = component->name();
        markPresent(nameIdOf(name), name);
        // Most components replace nothing: no split for them.
        const QString replacesValue = component->value(QStringLiteral("Replaces"));
        if (replacesValue.isEmpty()) {
            continue;
        }
        const QStringList replaces = replacesValue.split(commaRegExp(), Qt::SkipEmptyParts);
        for (const QString &replaced : replaces) {
            markPresent(nameIdOf(replaced), replaced);
        }
    }

    QList<Component *> noted;
    for (Component *component : qAsConst(m_installedComponents)) {
        if (!component->isInstalled() || m_componentsToUninstall.contains(component)) {
            continue;
        }
        const int position = index ? index->position(component) : -1;
        bool allPresent = true;
        if (position >= 0) {
            // The index answers without a look into the component.
            const SelectionIndex::Range<QString> entries = index->autoDependencyEntries(position);
            if (entries.isEmpty() || entries.begin()->compare(QLatin1String("script"), Qt::CaseInsensitive) == 0) {
                continue;
            }
            const int *id = index->autoDependencyNameIds(position).begin();
            for (const QString &entry : entries) {
                if (!isPresent(*id++, entry)) {
                    allPresent = false;
                    break;
                }
            }
        } else {
            const QStringList autoDependencies = component->autoDependencies();
            if (autoDependencies.isEmpty()
                || autoDependencies.first().compare(QLatin1String("script"), Qt::CaseInsensitive) == 0) {
                continue;
            }
            allPresent = std::all_of(autoDependencies.cbegin(), autoDependencies.cend(),
                                     [&](const QString &name) { return isPresent(nameIdOf(name), name); });
        }
        if (!allPresent) {
            noted.append(component);
        }
    }

    if (!noted.isEmpty()) {
        appendComponentsToUninstall(noted);
    }
}

} // namespace Vantle
