#include "components/iconcache.h"

namespace Vantle {

IconCache &IconCache::instance()
{
    // A function-static is made once, thread-safely, and destroyed at exit.
    static IconCache cache;
    return cache;
}

QIcon IconCache::icon(ComponentModelHelper::InstallAction action) const
{
    return m_icons.value(action);
}

} // namespace Vantle
