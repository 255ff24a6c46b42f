#pragma once

#include <QPixmap>
#include <QString>
#include <QWizardPage>

#include <memory>

namespace Vantle {

class Component;
class PackageManagerCore;
class PackageManagerGui;

// The base of every wizard page: titles in the configured title colour, the
// configured pixmaps, a completeness flag, the Settings-button request, and
// the entering/leaving notifications the wizard sends on each page change.
// Main thread only.
class PackageManagerPage : public QWizardPage
{
    Q_OBJECT
    Q_DISABLE_COPY(PackageManagerPage)

public:
    // Constructed without parent; the wizard adopts the page. Does not take
    // ownership of core, which must outlive the page.
    explicit PackageManagerPage(PackageManagerCore *core);
    ~PackageManagerPage() override;

    // The validating component's answer when one is set, else true.
    bool validatePage() override;
    bool isComplete() const override;
    // The wizard's next page, except that the licence page is passed over
    // when no component about to be installed brings a licence (always in an
    // uninstaller; in an updater or package manager installed components do
    // not count). Lets the core calculate the components to install.
    int nextId() const override;

    virtual QPixmap logoPixmap() const;
    virtual QString productName() const;
    virtual QPixmap watermarkPixmap() const;
    virtual QPixmap bannerPixmap() const;
    // Only the page that runs the installation answers true: cancelling
    // there interrupts the run instead of closing the wizard.
    virtual bool isInterruptible() const;

    // Puts widget into the box layout of the descendant named siblingName,
    // offset places after it; nothing without such a sibling or box layout.
    virtual void insertWidget(QWidget *widget, const QString &siblingName, int offset = 0);
    // The first descendant widget of that name, or null.
    virtual QWidget *findWidget(const QString &objectName) const;

    PackageManagerCore *packageManagerCore() const;

    void setColoredTitle(const QString &title);
    void setColoredSubTitle(const QString &subTitle);

    // Emits completeChanged(), so the wizard re-reads isComplete(); then
    // moves the focus from Cancel to Next, so that Enter does not cancel.
    void setComplete(bool complete);

    // A script-added page asks this component's validator before the wizard
    // moves on. Does not take ownership; null removes it.
    void setValidatePageComponent(Component *component);
    Component *validatePageComponent() const;

    bool requestsSettingsButton() const;
    void setRequestsSettingsButton(bool request);

    // Builds the page's widgets unless they are built: a page makes them
    // when it is first shown or first reached from outside (the wizard's
    // look-ups, a script engine that publishes it), so that a start pays
    // only for the page it shows.
    void ensureContent();
    bool hasContent() const;

    void setVisible(bool visible) override;

Q_SIGNALS:
    void entered();
    void left();

protected:
    // Makes the page's widgets; called once, by ensureContent(). Pages that
    // make them in their constructor leave it empty.
    virtual void buildContent();

    // Called by the wizard only, right before it emits entered() or left().
    virtual void entering();
    virtual void leaving();

    // Called by the wizard only: a control script asked the page to go on,
    // before any run, and it stayed. Nobody is there to put right what holds
    // it, so the run must end (PackageManagerGui::endScriptedRunWithFailure).
    // The base names the page; a page that knows what holds it says that,
    // and a page with nothing to do ends the run as such.
    virtual void stopScriptedRun(PackageManagerGui *gui);

private:
    friend class PackageManagerGui;

    class Private;
    std::unique_ptr<Private> d;
};

} // namespace Vantle
