#pragma once

#include "components/componentmodelhelper.h"

#include <QIcon>
#include <QMap>

namespace Vantle {

// Icons by install action for the component model's action column. The map
// starts empty and nothing fills it, so every action answers a null icon.
class IconCache
{
public:
    // Created on first use under a mutex; destroyed at exit.
    static IconCache &instance();

    // A null icon for an action without one.
    QIcon icon(ComponentModelHelper::InstallAction action) const;

private:
    IconCache() = default;

    QMap<ComponentModelHelper::InstallAction, QIcon> m_icons;
};

} // namespace Vantle
