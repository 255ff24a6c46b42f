#include "components/uninstallercalculator.h"

#include "components/component.h"
#include "core/componentreference.h"
#include "core/packagemanagercore.h"
#include "foundation/logging.h"

#include <algorithm>

namespace Vantle {

namespace {

bool nameLessThan(const Component *lhs, const Component *rhs)
{
    return lhs->name() < rhs->name();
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
    if (!m_dependeeIndexBuilt) {
        m_dependeeIndexBuilt = true;
        // The same entries PackageManagerCore::dependees() reads, indexed
        // once: asking the core for every collected component would walk all
        // components each time.
        if (PackageManagerCore *core = component->packageManagerCore()) {
            const QList<Component *> all = core->components(PackageManagerCore::All);
            for (Component *candidate : all) {
                const QStringList entries = candidate->dependencies();
                for (const QString &entry : entries) {
                    const QPair<QString, QString> reference = splitComponentReference(entry);
                    if (!reference.first.isEmpty()) {
                        m_dependeeIndex[reference.first].append(qMakePair(candidate, reference.second));
                    }
                }
            }
        }
    }

    QSet<Component *> found;
    const auto entries = m_dependeeIndex.constFind(component->name());
    if (entries != m_dependeeIndex.cend()) {
        for (const QPair<Component *, QString> &entry : *entries) {
            if (componentMatchesReference(component, component->name(), entry.second)) {
                found.insert(entry.first);
            }
        }
    }
    QList<Component *> result = found.values();
    std::sort(result.begin(), result.end(), nameLessThan);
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
        const QStringList replaces =
            component->value(QStringLiteral("Replaces")).split(commaRegExp(), Qt::SkipEmptyParts);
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
