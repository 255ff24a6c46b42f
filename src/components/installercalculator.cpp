#include "components/installercalculator.h"

#include "components/component.h"
#include "core/componentreference.h"
#include "core/packagemanagercore.h"

#include <QDebug>

#include <algorithm>

namespace Vantle {

namespace {

// A component is due when installing it changes something.
bool isDue(const Component *component)
{
    return !component->isInstalled() || component->updateRequested();
}

} // namespace

InstallerCalculator::InstallerCalculator(const QList<Component *> &allComponents)
    : m_allComponents(allComponents)
{
    // Backwards: a multi-hash hands out the last inserted value of a key
    // first.
    m_componentsByName.reserve(allComponents.size());
    for (auto it = allComponents.crbegin(); it != allComponents.crend(); ++it) {
        m_componentsByName.insert((*it)->name(), *it);
    }
}

InstallerCalculator::~InstallerCalculator() = default;

QList<Component *> InstallerCalculator::orderedComponentsToInstall() const
{
    return m_orderedComponentsToInstall;
}

QString InstallerCalculator::componentsToInstallError() const
{
    return m_error;
}

QString InstallerCalculator::installReason(const Component *component) const
{
    switch (installReasonType(component)) {
    case Automatic:
        return tr("Components added as automatic dependencies:");
    case Dependent:
        return tr("Components added as dependency for '%1':").arg(installReasonReferencedComponent(component));
    case Resolved:
        return tr("Components that have resolved dependencies:");
    case Selected:
        return tr("Selected components without dependencies:");
    }
    return QString();
}

InstallerCalculator::InstallReasonType InstallerCalculator::installReasonType(const Component *component) const
{
    const auto it = m_installReasons.constFind(component->name());
    return it == m_installReasons.cend() ? Selected : it->first;
}

QString InstallerCalculator::installReasonReferencedComponent(const Component *component) const
{
    const auto it = m_installReasons.constFind(component->name());
    return it == m_installReasons.cend() ? QString() : it->second;
}

void InstallerCalculator::insertInstallReason(const Component *component, InstallReasonType type,
                                              const QString &referencedComponent)
{
    // The first reason stays: a component reached again keeps why it came.
    if (!m_installReasons.contains(component->name())) {
        m_installReasons.insert(component->name(), qMakePair(type, referencedComponent));
    }
}

void InstallerCalculator::realAppendToInstallComponents(Component *component)
{
    if (isDue(component)) {
        m_orderedComponentsToInstall.append(component);
        m_toInstallNames.insert(component->name());
    }
}

QString InstallerCalculator::recursionError(const Component *component) const
{
    return tr("Recursion detected, component '%1' already added with reason: '%2'")
        .arg(component->name(), installReason(component));
}

void InstallerCalculator::addError(const QString &message)
{
    qWarning().noquote() << message;
    m_error.append(message);
}

Component *InstallerCalculator::findComponent(const QString &reference) const
{
    if (reference.isEmpty()) {
        return nullptr;
    }
    const QPair<QString, QString> parts = splitComponentReference(reference);
    for (auto it = m_componentsByName.constFind(parts.first); it != m_componentsByName.cend() && it.key() == parts.first;
         ++it) {
        if (componentMatchesReference(it.value(), parts.first, parts.second)) {
            return it.value();
        }
    }
    return nullptr;
}

bool InstallerCalculator::autoDependenciesSatisfied(const Component *component,
                                                    const QSet<QString> &installedNames) const
{
    // Component::isAutoDependOn() asks; this checks each entry against the
    // sets instead of every name against the entries, which keeps the pass
    // linear in the number of components.
    const QStringList entries = component->autoDependencies();
    if (entries.isEmpty()) {
        return false;
    }
    for (const QString &entry : entries) {
        if (!m_toInstallNames.contains(entry) && !installedNames.contains(entry)) {
            return false;
        }
    }
    return true;
}

bool InstallerCalculator::appendComponentsToInstall(const QList<Component *> &components)
{
    InstalledNames installed;
    return appendComponentsToInstall(components, installed);
}

bool InstallerCalculator::appendComponentsToInstall(const QList<Component *> &components, InstalledNames &installed)
{
    if (components.isEmpty()) {
        return true;
    }

    QList<Component *> withDependencies;
    for (Component *component : components) {
        if (m_toInstallNames.contains(component->name())) {
            addError(recursionError(component));
            return false;
        }
        if (component->dependencies().isEmpty()) {
            realAppendToInstallComponents(component);
        } else {
            withDependencies.append(component);
        }
    }

    for (Component *component : qAsConst(withDependencies)) {
        if (!appendComponentToInstall(component)) {
            return false;
        }
    }

    // The record does not change while one call resolves: read once per
    // call, not once per pass.
    PackageManagerCore *core = components.first()->packageManagerCore();
    if (!installed.read || installed.core != core) {
        installed.read = true;
        installed.core = core;
        installed.names = core ? core->localInstalledPackageNames() : QSet<QString>();
    }
    const QSet<QString> &installedNames = installed.names;

    // Nothing is queued during the pass: every component is tested against
    // the names as the passes above left them.
    QList<Component *> automatic;
    for (Component *component : qAsConst(m_allComponents)) {
        // Cheapest test first: most components have no automatic dependency.
        if (component->autoDependencies().isEmpty() || !isDue(component)) {
            continue;
        }
        if (!m_toInstallNames.contains(component->name()) && autoDependenciesSatisfied(component, installedNames)) {
            automatic.append(component);
            insertInstallReason(component, Automatic);
        }
    }
    return automatic.isEmpty() || appendComponentsToInstall(automatic, installed);
}

bool InstallerCalculator::appendComponentToInstall(Component *component)
{
    // Entries by name, each once: the order users see must not depend on the
    // per-process hash seed.
    QStringList entries = component->dependencies();
    if (entries.size() > 1) {
        std::sort(entries.begin(), entries.end());
        entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
    }

    for (const QString &entry : qAsConst(entries)) {
        Component *dependency = findComponent(entry);
        if (!dependency) {
            addError(tr("Cannot find missing dependency '%1' for '%2'.").arg(entry, component->name()));
            return false;
        }
        if (!isDue(dependency) || m_toInstallNames.contains(dependency->name())) {
            continue;
        }
        const QPair<Component *, Component *> edge(component, dependency);
        if (m_visitedDependencies.contains(edge)) {
            addError(recursionError(component));
            return false;
        }
        m_visitedDependencies.insert(edge);
        insertInstallReason(dependency, Dependent, component->name());
        if (!appendComponentToInstall(dependency)) {
            return false;
        }
    }

    if (!m_toInstallNames.contains(component->name())) {
        realAppendToInstallComponents(component);
        insertInstallReason(component, Resolved);
    }
    return true;
}

} // namespace Vantle
