/*
 * Holds what wizard pages share: title colouring, pixmaps, completeness, delayed widget building
 * and the choice of the following page. The constructor reads the colour and pixmaps from the core
 * once, but makes no content. Showing a page, inserting a widget or looking one up goes through
 * ensureContent(), which runs the derived page's buildContent() at most once. When the wizard
 * moves on, validatePage() may ask a component, and nextId() lets the core work out the install
 * list to decide whether the licence page is needed. The entering and leaving hooks are empty
 * here, for derived pages to fill.
 */
#include "ui/packagemanagerpage.h"

#include "components/component.h"

#include <QPointer>

#include "core/packagemanagercore.h"
#include "ui/packagemanagergui.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QPalette>
#include <QStyle>
#include <QWizard>

#include <algorithm>

namespace Vantle {

class PackageManagerPage::Private
{
public:
    explicit Private(PackageManagerCore *core)
        : core(core)
    {
    }

    // True from the start, so a page that never calls setComplete() does not hold Next back.
    bool complete = true;
    bool contentBuilt = false;
    QString titleColor;
    bool requestsSettingsButton = false;
    PackageManagerCore *const core;
    // The component may go with its tree while the page lives.
    QPointer<Component> validatePageComponent;
};

PackageManagerPage::PackageManagerPage(PackageManagerCore *core)
    : d(new Private(core))
{
    d->titleColor = core->settings().titleColor();
    // Without a configured colour the style's standard text colour serves, as a name such as
    // "#000000", so the font tags built later carry a colour.
    if (d->titleColor.isEmpty()) {
        d->titleColor = style()->standardPalette().color(QPalette::Current, QPalette::Text).name();
    }

    // Called during construction: always the base implementations.
    setPixmap(QWizard::WatermarkPixmap, PackageManagerPage::watermarkPixmap());
    setPixmap(QWizard::BannerPixmap, PackageManagerPage::bannerPixmap());
    setPixmap(QWizard::LogoPixmap, PackageManagerPage::logoPixmap());
}

PackageManagerPage::~PackageManagerPage() = default;

bool PackageManagerPage::validatePage()
{
    // The pointer turns null when the component is deleted, and the page then validates as if none
    // had been set.
    return d->validatePageComponent ? d->validatePageComponent->validatePage() : true;
}

void PackageManagerPage::setValidatePageComponent(Component *component)
{
    d->validatePageComponent = component;
}

Component *PackageManagerPage::validatePageComponent() const
{
    return d->validatePageComponent.data();
}

bool PackageManagerPage::isComplete() const
{
    return d->complete;
}

int PackageManagerPage::nextId() const
{
    // Any answer other than the licence page passes through untouched, so the core calculates
    // nothing for it. QWizard also calls nextId() while it updates its buttons, so this can run
    // without a click.
    const int next = QWizardPage::nextId();
    if (next != PackageManagerCore::LicenseCheck) {
        return next;
    }

    // The licence page is shown only when something about to be installed
    // brings a licence; otherwise the page after it follows.
    int afterLicense = -1;
    // Finds the smallest page id above LicenseCheck: if that were 20 among the ids 10, 20 and 30,
    // upper_bound() would stop at 30. With no later page, or outside a wizard, -1 stays, which
    // tells QWizard that no page follows.
    if (QWizard *wizard = this->wizard()) {
        QList<int> ids = wizard->pageIds();
        std::sort(ids.begin(), ids.end());
        const auto it = std::upper_bound(ids.cbegin(), ids.cend(), int(PackageManagerCore::LicenseCheck));
        if (it != ids.cend()) {
            afterLicense = *it;
        }
    }

    PackageManagerCore *core = d->core;
    if (core->isUninstaller()) {
        return afterLicense;
    }
    // Must come before orderedComponentsToInstall(), so that the list read below reflects the
    // current selection.
    core->calculateComponentsToInstall();
    const bool maintenance = core->isUpdater() || core->isPackageManager();
    const QList<Component *> components = core->orderedComponentsToInstall();
    for (const Component *component : components) {
        if (maintenance && component->isInstalled()) {
            continue;
        }
        // One licence is enough to show the page, so the search ends at the first.
        if (!component->licenses().isEmpty()) {
            return PackageManagerCore::LicenseCheck;
        }
    }
    return afterLicense;
}

QPixmap PackageManagerPage::logoPixmap() const
{
    return QPixmap(d->core->value(QStringLiteral("LogoPixmap")));
}

QString PackageManagerPage::productName() const
{
    return d->core->value(QStringLiteral("ProductName"));
}

QPixmap PackageManagerPage::watermarkPixmap() const
{
    return QPixmap(d->core->value(QStringLiteral("WatermarkPixmap")));
}

QPixmap PackageManagerPage::bannerPixmap() const
{
    return QPixmap(d->core->value(QStringLiteral("BannerPixmap")));
}

bool PackageManagerPage::isInterruptible() const
{
    return false;
}

void PackageManagerPage::ensureContent()
{
    if (d->contentBuilt) {
        return;
    }
    // Set first: whatever the build reaches that asks again finds it done.
    d->contentBuilt = true;
    // Virtual, so it is reached from here and not from the base constructor, where the derived
    // page does not exist yet.
    buildContent();
}

bool PackageManagerPage::hasContent() const
{
    return d->contentBuilt;
}

void PackageManagerPage::buildContent()
{
}

void PackageManagerPage::setVisible(bool visible)
{
    // Before the show: the new widgets are shown with the page.
    if (visible) {
        ensureContent();
    }
    QWizardPage::setVisible(visible);
}

void PackageManagerPage::stopScriptedRun(PackageManagerGui *gui)
{
    gui->endScriptedRunWithFailure(
        tr("The page %1 did not go on when the control script asked it to.").arg(objectName()));
}

void PackageManagerPage::insertWidget(QWidget *widget, const QString &siblingName, int offset)
{
    // Without this, a sibling that buildContent() makes would not be found on a page not shown so
    // far.
    ensureContent();
    QWidget *sibling = findChild<QWidget *>(siblingName);
    QWidget *parent = sibling ? sibling->parentWidget() : nullptr;
    auto *layout = qobject_cast<QBoxLayout *>(parent ? parent->layout() : nullptr);
    if (layout) {
        // With the sibling at index 2, offset 0 puts the widget at 2, before the sibling, and
        // offset 1 puts it at 3, right after.
        layout->insertWidget(layout->indexOf(sibling) + offset, widget);
    }
}

QWidget *PackageManagerPage::findWidget(const QString &objectName) const
{
    // The cast lets a const look-up build the page on first use; later calls change nothing.
    const_cast<PackageManagerPage *>(this)->ensureContent();
    return findChild<QWidget *>(objectName);
}

PackageManagerCore *PackageManagerPage::packageManagerCore() const
{
    return d->core;
}

void PackageManagerPage::setColoredTitle(const QString &title)
{
    // The two-argument arg() replaces both places in one pass, so a "%1" inside the title stays as
    // it is.
    setTitle(QStringLiteral("<font color=\"%1\">%2</font>").arg(d->titleColor, title));
}

void PackageManagerPage::setColoredSubTitle(const QString &subTitle)
{
    setSubTitle(QStringLiteral("<font color=\"%1\">%2</font>").arg(d->titleColor, subTitle));
    auto *gui = qobject_cast<PackageManagerGui *>(wizard());
    // Only the current page's subtitle is in the header; fitting it for another page would measure
    // the wrong text.
    if (gui && gui->currentPage() == this) {
        gui->fitSubTitle();
    }
}

void PackageManagerPage::setComplete(bool complete)
{
    d->complete = complete;
    // Signalled first: the wizard enables Next on it, and a disabled button
    // cannot take the focus.
    emit completeChanged();
    if (QWizard *wizard = this->wizard()) {
        QAbstractButton *cancel = wizard->button(QWizard::CancelButton);
        // Focus on any other widget is left alone, so a user who is typing is not interrupted. If
        // Next is still disabled, setFocus() has no effect and Cancel keeps the focus.
        if (cancel && cancel->hasFocus()) {
            if (QAbstractButton *next = wizard->button(QWizard::NextButton)) {
                next->setFocus(Qt::OtherFocusReason);
            }
        }
    }
}

bool PackageManagerPage::requestsSettingsButton() const
{
    return d->requestsSettingsButton;
}

void PackageManagerPage::setRequestsSettingsButton(bool request)
{
    d->requestsSettingsButton = request;
}

void PackageManagerPage::entering()
{
}

void PackageManagerPage::leaving()
{
}

} // namespace Vantle
