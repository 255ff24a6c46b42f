#pragma once

#include "components/scriptengine.h"
#include "core/packagemanagercore.h"
#include "ui/packagemanagerpage.h"

#include <QWizard>

#include <algorithm>

namespace Vantle {

// Makes every page of wizard a global of both script engines under its
// object name, in ascending id order (control script first). Pages build
// their widgets when first shown; an engine that runs already sees them
// whole at once, one that starts later makes the wizard complete them then.
inline void publishWizardPages(QWizard *wizard, PackageManagerCore *core)
{
    QList<int> ids = wizard->pageIds();
    std::sort(ids.begin(), ids.end());
    const bool running = core->controlScriptEngine()->isStarted() || core->componentScriptEngine()->isStarted();
    for (int id : qAsConst(ids)) {
        auto *page = qobject_cast<PackageManagerPage *>(wizard->page(id));
        if (running && page) {
            page->ensureContent();
        }
        core->controlScriptEngine()->addToGlobalObject(wizard->page(id));
        core->componentScriptEngine()->addToGlobalObject(wizard->page(id));
    }
}

} // namespace Vantle
