#pragma once

#include <QList>
#include <QStringList>

namespace Vantle {

class Component;

// Looks at one component's package settings and returns warnings for the
// package author about combinations that contradict each other or that the
// dependency resolution and the component model do not handle well. Changes
// nothing and never fails.
class ComponentChecker
{
public:
    // Empty for a null component, one without a core, or nothing to report.
    // allComponents: the core's components (PackageManagerCore::All), built
    // once by the caller that checks them all.
    static QStringList checkComponent(Component *component, const QList<Component *> &allComponents);
};

} // namespace Vantle
