// The core's component lists and the look-ups over them.

#include "core/packagemanagercore.h"
#include "core/packagemanagercore_p.h"
#include "core/componentreference.h"
#include "core/componentselection.h"

#include "components/component.h"
#include "components/component_p.h"
#include "metadata/compareversion.h"

#include <QRegularExpression>

namespace Vantle {

// Splits at the first dash, so later ones belong to the requirement: "a.b->=1.2-3" gives "a.b" and
// ">=1.2-3". Without a dash the requirement is empty.
QPair<QString, QString> splitComponentReference(const QString &reference)
{
    const int dash = reference.indexOf(QLatin1Char('-'));
    if (dash < 0) {
        return qMakePair(reference, QString());
    }
    return qMakePair(reference.left(dash), reference.mid(dash + 1));
}

// The name must be equal, including case. An empty requirement, as in "a" or "a-", accepts any
// version.
bool componentMatchesReference(const Component *component, const QString &name, const QString &requirement)
{
    if (name.isEmpty() || component->name() != name) {
        return false;
    }
    if (requirement.isEmpty()) {
        return true;
    }
    return PackageManagerCore::versionMatches(component->value(QStringLiteral("Version")), requirement);
}

const QList<Component *> &PackageManagerCorePrivate::replacementDependencyComponents() const
{
    return isUpdater() ? updaterDependencyReplacements : rootDependencyReplacements;
}

// Lists are put together once per mask and mode, then answered from the copy kept by the
// selection. Their order is fixed: roots or updates, replacements, descendants, then the updater's
// dependencies. Look-ups that take the first match depend on it.
QList<Component *> PackageManagerCore::components(ComponentTypes mask) const
{
    const bool updater = isUpdater();
    // The extra bit keeps the updater's list for a mask apart from the list the other modes have
    // for the same mask.
    const int key = int(mask) | (updater ? 0x100 : 0);
    if (const QList<Component *> *kept = d->selection->componentList(key)) {
        return *kept;
    }
    QList<Component *> result;
    if (mask.testFlag(RootComponents)) {
        result += updater ? d->updaterComponents : d->rootComponents;
    }
    if (mask.testFlag(Replacements)) {
        result += d->replacementDependencyComponents();
    }
    // The updater's lists take no descendants, even when the mask asks for them.
    if (!updater && mask.testFlag(Descendants)) {
        for (const Component *component : qAsConst(d->rootComponents)) {
            result += component->descendantComponents();
        }
    }
    if (updater && mask.testFlag(UpdaterDependencies)) {
        result += d->updaterComponentsDeps;
    }
    d->selection->keepComponentList(key, result);
    return result;
}

void PackageManagerCore::appendRootComponent(Component *component)
{
    d->rootComponents.append(component);
    // Comes before the signal, so that slots called directly by it run when the selection already
    // knows of the change.
    d->selection->treeChanged();
    emit componentAdded(component);
}

Component *PackageManagerCore::componentByName(const QString &name) const
{
    return componentByName(name, components(AllNoReplacements));
}

// The name may carry a version requirement. If several components match, the first in list order
// is returned.
Component *PackageManagerCore::componentByName(const QString &name, const QList<Component *> &components)
{
    if (name.isEmpty()) {
        return nullptr;
    }
    const QPair<QString, QString> reference = splitComponentReference(name);
    for (Component *component : components) {
        if (componentMatchesReference(component, reference.first, reference.second)) {
            return component;
        }
    }
    return nullptr;
}

// Compares the whole text without splitting it: "a-b" finds a component of just that name here,
// whereas componentByName() would look for "a" in version "b".
Component *PackageManagerCore::componentByExactName(const QString &name) const
{
    if (name.isEmpty()) {
        return nullptr;
    }
    const QList<Component *> all = components(AllNoReplacements);
    for (Component *component : all) {
        if (component->name() == name) {
            return component;
        }
    }
    return nullptr;
}

bool PackageManagerCore::versionMatches(const QString &version, const QString &requirement)
{
    static const QRegularExpression operatorsAndVersion(QStringLiteral("^([<=>]+)(.*)$"),
                                                        QRegularExpression::DotMatchesEverythingOption);
    QString operators = QStringLiteral("=");
    QString required = requirement;
    const QRegularExpressionMatch match = operatorsAndVersion.match(requirement);
    if (match.hasMatch()) {
        operators = match.captured(1);
        required = match.captured(2);
    }
    // Equality is one of text, not of version order: "1.0" does not equal "1.0.0" here.
    if (operators.contains(QLatin1Char('=')) && version == required) {
        return true;
    }
    // The required version is the first argument, so a positive result means that version is the
    // lower one.
    if (operators.contains(QLatin1Char('<')) && XoUpdater::compareVersion(required, version) > 0) {
        return true;
    }
    if (operators.contains(QLatin1Char('>')) && XoUpdater::compareVersion(required, version) < 0) {
        return true;
    }
    return false;
}

// Goes through the dependency entries of all components on each call. A candidate is added once
// per matching entry, so one with two entries for this component appears twice.
QList<Component *> PackageManagerCore::dependees(const Component *component) const
{
    QList<Component *> result;
    if (!component) {
        return result;
    }
    const QList<Component *> all = components(All);
    for (Component *candidate : all) {
        const QStringList dependencies = candidate->dependencies();
        for (const QString &dependency : dependencies) {
            const QPair<QString, QString> reference = splitComponentReference(dependency);
            if (componentMatchesReference(component, reference.first, reference.second)) {
                result.append(candidate);
            }
        }
    }
    return result;
}

// The page is removed by whoever receives the signal. True means that the component has a widget
// of this name and the request was sent, not that a page is gone.
bool PackageManagerCore::removeWizardPage(Component *component, const QString &name)
{
    QWidget *widget = component ? component->userInterface(name) : nullptr;
    if (!widget) {
        return false;
    }
    emit wizardPageRemovalRequested(widget);
    return true;
}

// Finds the widget as removeWizardPage() does, but sends the request for a single widget within a
// page.
bool PackageManagerCore::removeWizardPageItem(Component *component, const QString &name)
{
    QWidget *widget = component ? component->userInterface(name) : nullptr;
    if (!widget) {
        return false;
    }
    emit wizardWidgetRemovalRequested(widget);
    return true;
}

// Passes the request on as it is, without looking up the page or the callback.
void PackageManagerCore::setValidatorForCustomPage(Component *component, const QString &name,
                                                   const QString &callbackName)
{
    emit setValidatorForCustomPageRequested(component, name, callbackName);
}

void PackageManagerCore::languageChanged()
{
    // A list of its own, so that the loop stays valid if a component's handler changes the core's
    // lists.
    const QList<Component *> all = components(All);
    for (Component *component : all) {
        component->languageChanged();
    }
}

} // namespace Vantle
