#pragma once

#include "ui/packagemanagerpage.h"

#include <memory>

namespace Vantle {

// The page that shows the core's component tree with check boxes, the
// current component's description and size, and buttons that check all,
// uncheck all, or go back to the default (installer) or installed
// (maintenance) selection. The check states live in the core's component
// models; the page edits them and decides when Next is allowed: an installer
// or updater needs something checked, a package manager a change. Main
// thread only.
class ComponentSelectionPage : public PackageManagerPage
{
    Q_OBJECT
    Q_DISABLE_COPY(ComponentSelectionPage)

public:
    // Does not take ownership of core, which must outlive the page and owns
    // the models the page shows.
    explicit ComponentSelectionPage(PackageManagerCore *core);
    ~ComponentSelectionPage() override;

    bool isComplete() const override;

    // For scripts: the same as the buttons, on the model the page shows.
    Q_INVOKABLE void selectAll();
    Q_INVOKABLE void deselectAll();
    // Installer only; nothing in the maintenance tool.
    Q_INVOKABLE void selectDefault();
    // As a click on the component's box; an unknown name only warns in the
    // log. A scripted run that asked for a component no component of the
    // core has, while a repository could not be read, ends with a failure
    // that names the repository when it goes on from the page.
    Q_INVOKABLE void selectComponent(const QString &id);
    Q_INVOKABLE void deselectComponent(const QString &id);

    // Why the package manager offers only the installed components: the
    // repositories could not be read (error names the failure). Shown, with
    // the repositories the core could not read, in one line with the
    // component's description; empty leaves only those.
    void setRepositoryError(const QString &error);

    bool validatePage() override;

protected:
    void buildContent() override;
    void entering() override;
    // The core restores the selection last calculated before the page shows.
    void showEvent(QShowEvent *event) override;
    // A package manager's selection that changes nothing has nothing to do.
    void stopScriptedRun(PackageManagerGui *gui) override;

private Q_SLOTS:
    void setModified(bool modified);

private:
    // Ends a scripted run that asked for components that no component is,
    // naming the repositories that could not be read, if any; false when
    // there is no such request.
    bool endRunForMissingComponents(PackageManagerGui *gui);

    class Private;
    std::unique_ptr<Private> d;
};

} // namespace Vantle
