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

QList<Component *> UninstallerCalculator::dependees(const Component *component)
{
    if (!m_indexFound) {
        m_indexFound = true;
        if (PackageManagerCore *core = component->packageManagerCore()) {
            m_index = SelectionIndex::of(core->components(PackageManagerCore::All));
        }
    }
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
    for (Component *component : components) {
        appendComponentToUninstall(component);
    }

    // What stays: the installed components not collected, and what they
    // replace. A component collected here is gone, so an automatic
    // dependency on it no longer holds.
    QSet<QString> present;
    for (const Component *component : qAsConst(m_installedComponents)) {
        if (m_componentsToUninstall.contains(const_cast<Component *>(component))) {
            continue;
        }
        present.insert(component->name());
        // Most components replace nothing: no split for them.
        const QString replacesValue = component->value(QStringLiteral("Replaces"));
        if (replacesValue.isEmpty()) {
            continue;
        }
        const QStringList replaces = replacesValue.split(commaRegExp(), Qt::SkipEmptyParts);
        for (const QString &replaced : replaces) {
            present.insert(replaced);
        }
    }

    QList<Component *> noted;
    for (Component *component : qAsConst(m_installedComponents)) {
        if (!component->isInstalled() || m_componentsToUninstall.contains(component)) {
            continue;
        }
        const QStringList autoDependencies = component->autoDependencies();
        if (autoDependencies.isEmpty()
            || autoDependencies.first().compare(QLatin1String("script"), Qt::CaseInsensitive) == 0) {
            continue;
        }
        const bool allPresent = std::all_of(autoDependencies.cbegin(), autoDependencies.cend(),
                                            [&present](const QString &name) { return present.contains(name); });
        if (!allPresent) {
            noted.append(component);
        }
    }

    if (!noted.isEmpty()) {
        appendComponentsToUninstall(noted);
    }
}

} // namespace Vantle
