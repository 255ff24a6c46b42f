/*
 * Reads one component's settings and collects a warning text for each questionable combination it
 * recognises. The settings are read once into locals, then three independent groups of checks
 * append to one list: combinations with auto dependencies, rules that matter only in an installer,
 * and the form of the name. Past the opening guards nothing returns early, so one component can
 * draw several warnings, listed in the order of the checks. Names in the component's own lists are
 * looked up among the caller's components, while the reverse question, who depends on this one,
 * goes to the core.
 */
#include "components/componentchecker.h"

#include "components/component.h"
#include "core/packagemanagercore.h"

namespace Vantle {

QStringList ComponentChecker::checkComponent(Component *component, const QList<Component *> &allComponents)
{
    QStringList checkResult;
    if (!component) {
        return checkResult;
    }
    PackageManagerCore *core = component->packageManagerCore();
    // The core answers isInstaller() and dependees() below, so without one even the checks that
    // need only the component are skipped.
    if (!core) {
        return checkResult;
    }

    // The raw value: the evaluated isDefault() would run the script.
    const QString defaultValue = component->variables().value(QStringLiteral("Default"));
    // Case is ignored, so "Script" sets this flag and "TRUE" the next one. At most one of the two
    // is set; any other text, an empty one included, sets neither and draws no warning about
    // "Default".
    const bool defaultPropertyScriptValue = defaultValue.compare(QLatin1String("script"), Qt::CaseInsensitive) == 0;
    const bool defaultPropertyValue = defaultValue.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
    const QStringList autoDependencies = component->autoDependencies();
    const QStringList dependencies = component->dependencies();
    const QString name = component->name();

    // These checks run in every mode of the core. For example, a component with "b" in both lists
    // and "Default" set to "true" gets the "Default" warning first and the superfluous dependency
    // warning after it, provided "b" is found.
    if (!autoDependencies.isEmpty()) {
        if (component->forcedInstallation()) {
            checkResult.append(QStringLiteral("Component %1 specifies \"ForcedInstallation\" property together "
                                              "with \"AutoDependOn\" list. This combination of states may not "
                                              "work properly.")
                                   .arg(name));
        }
        if (defaultPropertyScriptValue) {
            checkResult.append(QStringLiteral("Component %1 specifies script value for \"Default\" property "
                                              "together with \"AutoDependOn\" list. This combination of states "
                                              "may not work properly.")
                                   .arg(name));
        }
        if (defaultPropertyValue) {
            checkResult.append(QStringLiteral("Component %1 specifies \"Default\" property together with "
                                              "\"AutoDependOn\" list. This combination of states may not work "
                                              "properly.")
                                   .arg(name));
        }
        if (!core->dependees(component).isEmpty()) {
            checkResult.append(
                QStringLiteral("Other components depend on auto dependent component %1. This may not work properly.")
                    .arg(name));
        }
        for (const QString &dependency : dependencies) {
            const Component *target = PackageManagerCore::componentByName(dependency, allComponents);
            // The name of the component found is compared, not the text of the entry, so an entry
            // that is written differently but resolves to the same component still matches. An
            // entry that resolves to nothing is passed over silently.
            if (target && autoDependencies.contains(target->name())) {
                // Both names go into one arg() call: with chained calls, a "%1" or "%2" inside the
                // first name would be taken for a placeholder by the second.
                checkResult.append(QStringLiteral("Component %1 specifies both dependency and auto dependency on "
                                                  "component %2. The dependency might be superfluous.")
                                       .arg(name, target->name()));
            }
        }
    }

    if (core->isInstaller()) {
        // Not being a leaf is judged by the tristate flag here, whereas the block on children
        // below counts them.
        if (component->isTristate()) {
            if (defaultPropertyScriptValue) {
                checkResult.append(QStringLiteral("Component %1 specifies script value for \"Default\" property "
                                                  "while not being a leaf node. The \"Default\" property will get a "
                                                  "\"false\" value.")
                                       .arg(name));
            }
            if (defaultPropertyValue) {
                checkResult.append(QStringLiteral("Component %1 specifies \"Default\" property while not being a "
                                                  "leaf node. The \"Default\" property will get a \"false\" value.")
                                       .arg(name));
            }
        }
        // Independent of the tristate test: a component that meets both conditions is warned about
        // "Default" twice, each time with a different reason.
        if (!component->isCheckable()) {
            if (defaultPropertyScriptValue) {
                checkResult.append(QStringLiteral("Component %1 specifies script value for \"Default\" property "
                                                  "while being not checkable. The \"Default\" property will get a "
                                                  "\"false\" value.")
                                       .arg(name));
            }
            if (defaultPropertyValue) {
                checkResult.append(QStringLiteral("Component %1 specifies \"Default\" property while being not "
                                                  "checkable. The \"Default\" property will get a \"false\" value.")
                                       .arg(name));
            }
        }
        // Each condition inside has its own warning, so a parent with both lists filled and with
        // dependees gets three from this block, on top of those from the auto dependency checks.
        if (component->childCount() > 0) {
            if (!autoDependencies.isEmpty()) {
                checkResult.append(QStringLiteral("Component %1 auto depends on other components while having "
                                                  "children components. This will not work properly.")
                                       .arg(name));
            }
            if (!dependencies.isEmpty()) {
                checkResult.append(QStringLiteral("Component %1 depends on other components while having children "
                                                  "components. This will not work properly.")
                                       .arg(name));
            }
            if (!core->dependees(component).isEmpty()) {
                checkResult.append(QStringLiteral("Other components depend on component %1 which has children "
                                                  "components. This will not work properly.")
                                       .arg(name));
            }
        }
        // Here the children of the target count, not the component's own, so the loop stands
        // outside the block above. Duplicate entries are not filtered: each one that resolves to a
        // parent adds a warning.
        for (const QString &autoDependency : autoDependencies) {
            const Component *target = PackageManagerCore::componentByName(autoDependency, allComponents);
            if (target && target->childCount() > 0) {
                checkResult.append(QStringLiteral("Component %1 auto depends on component %2 which has children "
                                                  "components. This will not work properly.")
                                       .arg(name, target->name()));
            }
        }
    }

    // A reference splits at its first "-" ("my-tool" is "my" with the
    // requirement "tool"), so such a component can never be named by one.
    if (name.contains(QLatin1Char('-'))) {
        // Reported in every mode, and once however many dashes the name has: "a-b-c" gives a
        // single warning.
        checkResult.append(QStringLiteral("Component %1 has a name that contains \"-\". References read the part "
                                          "after the first \"-\" as a version requirement, so no dependency can "
                                          "name this component.")
                               .arg(name));
    }
    return checkResult;
}

} // namespace Vantle
