#pragma once

#include "components/scriptengine.h"
#include "core/packagemanagercore.h"

#include <QWizard>

#include <algorithm>

namespace Vantle {

// Makes every page of wizard a global of both script engines under its
// object name, in ascending id order (control script first).
inline void publishWizardPages(QWizard *wizard, PackageManagerCore *core)
{
    QList<int> ids = wizard->pageIds();
    std::sort(ids.begin(), ids.end());
    for (int id : qAsConst(ids)) {
        core->controlScriptEngine()->addToGlobalObject(wizard->page(id));
        core->componentScriptEngine()->addToGlobalObject(wizard->page(id));
    }
}

} // namespace Vantle
