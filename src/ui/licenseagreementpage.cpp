/*
 * Shows the licenses of the components to be installed and ties the page's completeness to the
 * accept button. The widgets are created in buildContent, which entering() triggers through
 * ensureContent before it touches them. Each visit asks the core for the components, adds one list
 * item per license with the text stored in the item, and selects the first. That selection reaches
 * currentItemChanged, which puts the stored text into the browser.
 */
#include "ui/licenseagreementpage.h"

#include "components/component.h"
#include "core/packagemanagercore.h"

#include <QBoxLayout>
#include <QDesktopServices>
#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QRadioButton>
#include <QTextBrowser>
#include <QUrl>
#include <QWizard>

namespace Vantle {

// Lets a click on a label beside a radio button act as a click on the
// button; owned by the button it serves.
class LicenseAgreementPage::ClickForwarder : public QObject
{
public:
    explicit ClickForwarder(QAbstractButton *button) : QObject(button), m_button(button) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::MouseButtonRelease) {
            m_button->click();
            // Ends the handling of the release here, so the label does not process it as well.
            // Other events go on to the label unchanged.
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QAbstractButton *const m_button;
};

// The pointers stay null until buildContent has run, and isComplete relies on that to answer
// before the first visit.
class LicenseAgreementPage::Private
{
public:
    QTextBrowser *textBrowser = nullptr;
    QListWidget *licenseList = nullptr;
    QRadioButton *acceptButton = nullptr;
    QRadioButton *rejectButton = nullptr;
    QLabel *acceptLabel = nullptr;
    QLabel *rejectLabel = nullptr;
};

LicenseAgreementPage::LicenseAgreementPage(PackageManagerCore *core) : PackageManagerPage(core), d(new Private)
{
    // An empty pixmap leaves this page without a watermark image.
    setPixmap(QWizard::WatermarkPixmap, QPixmap());
    setObjectName(QStringLiteral("LicenseAgreementPage"));
    setColoredTitle(tr("License Agreement"));
}

void LicenseAgreementPage::buildContent()
{
    d->licenseList = new QListWidget(this);
    d->licenseList->setObjectName(QStringLiteral("LicenseListWidget"));
    d->licenseList->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Expanding);
    // Connected before any item exists, so the selection made in entering() already fills the
    // browser.
    connect(d->licenseList, &QListWidget::currentItemChanged, this, &LicenseAgreementPage::currentItemChanged);

    d->textBrowser = new QTextBrowser(this);
    d->textBrowser->setReadOnly(true);
    // Links go through openLicenseUrl only: the browser neither follows them
    // nor hands them to the desktop itself.
    d->textBrowser->setOpenLinks(false);
    d->textBrowser->setOpenExternalLinks(false);
    d->textBrowser->setObjectName(QStringLiteral("LicenseTextBrowser"));
    d->textBrowser->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Expanding);
    connect(d->textBrowser, &QTextBrowser::anchorClicked, this, &LicenseAgreementPage::openLicenseUrl);

    auto *licenseBoxLayout = new QHBoxLayout;
    licenseBoxLayout->addWidget(d->licenseList);
    licenseBoxLayout->addWidget(d->textBrowser);

    d->acceptButton = new QRadioButton(this);
    d->acceptButton->setObjectName(QStringLiteral("AcceptLicenseRadioButton"));
    //: agree license
    d->acceptButton->setShortcut(QKeySequence(tr("Alt+A")));
    d->acceptLabel = new QLabel(this);
    d->acceptLabel->setWordWrap(true);
    d->acceptLabel->setObjectName(QStringLiteral("AcceptLicenseLabel"));
    d->acceptLabel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    // The label is a separate widget because a radio button cannot wrap its text; the filter makes
    // a click on it count as one on the button.
    d->acceptLabel->installEventFilter(new ClickForwarder(d->acceptButton));

    d->rejectButton = new QRadioButton(this);
    d->rejectButton->setObjectName(QStringLiteral("RejectLicenseRadioButton"));
    //: do not agree license
    d->rejectButton->setShortcut(QKeySequence(tr("Alt+D")));
    d->rejectLabel = new QLabel(this);
    d->rejectLabel->setWordWrap(true);
    d->rejectLabel->setObjectName(QStringLiteral("RejectLicenseLabel"));
    d->rejectLabel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    d->rejectLabel->installEventFilter(new ClickForwarder(d->rejectButton));

    auto *gridLayout = new QGridLayout;
    // The text column takes the spare width, which keeps the labels next to their buttons.
    gridLayout->setColumnStretch(1, 1);
    gridLayout->addWidget(d->acceptButton, 0, 0);
    gridLayout->addWidget(d->acceptLabel, 0, 1);
    gridLayout->addWidget(d->rejectButton, 1, 0);
    gridLayout->addWidget(d->rejectLabel, 1, 1);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(licenseBoxLayout);
    layout->addLayout(gridLayout);

    // Makes the wizard ask isComplete again when the choice changes, which is what switches Next
    // on or off.
    connect(d->acceptButton, &QAbstractButton::toggled, this, &QWizardPage::completeChanged);
    connect(d->rejectButton, &QAbstractButton::toggled, this, &QWizardPage::completeChanged);

    // The page starts out rejected, so accepting takes a deliberate choice. Both buttons have the
    // page as parent, which makes them exclusive.
    d->rejectButton->setChecked(true);
}

LicenseAgreementPage::~LicenseAgreementPage() = default;

bool LicenseAgreementPage::isComplete() const
{
    // Without its widgets the page has not been shown: nothing accepted yet.
    return d->acceptButton && d->acceptButton->isChecked();
}

void LicenseAgreementPage::entering()
{
    ensureContent();
    // Empties the list and the browser first, since the user may have gone back and chosen other
    // components. Without this, licenses from the last visit would remain beside the new ones.
    d->licenseList->clear();
    d->textBrowser->setHtml(QString());
    d->licenseList->setVisible(false);

    PackageManagerCore *core = packageManagerCore();
    // Has to come before the ordered list is read, so that the list matches the current selection.
    core->calculateComponentsToInstall();
    const QList<Component *> components = core->orderedComponentsToInstall();
    for (const Component *component : components) {
        addLicenseItem(component->licenses());
    }

    const int count = d->licenseList->count();
    if (count > 0) {
        // A list with a single entry offers no choice, so it appears from two licenses upwards.
        // With none, the list stays hidden and the browser empty.
        d->licenseList->setVisible(count > 1);
        d->licenseList->setCurrentItem(d->licenseList->item(0));
    }
    updateUi();
}

void LicenseAgreementPage::openLicenseUrl(const QUrl &url)
{
    // A licence is outside text: only web links leave the page, never a
    // local file, a custom scheme or a relative reference.
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
        QDesktopServices::openUrl(url);
    }
}

void LicenseAgreementPage::currentItemChanged(QListWidgetItem *current)
{
    // The current item is null when the list loses its selection, for example when it is cleared;
    // the text is then left alone.
    if (current) {
        // setText detects whether the license is HTML or plain text, so both kinds can be stored
        // in the item.
        d->textBrowser->setText(current->data(Qt::UserRole).toString());
    }
}

// Adds to what is already in the list, as entering() calls it once per component. The order within
// one component is that of the hash, which is not fixed. Only the text of each pair is kept; the
// file name is not used.
void LicenseAgreementPage::addLicenseItem(const QHash<QString, QPair<QString, QString>> &hash)
{
    for (auto it = hash.cbegin(); it != hash.cend(); ++it) {
        auto *item = new QListWidgetItem(it.key(), d->licenseList);
        item->setData(Qt::UserRole, it.value().second);
    }
}

// Depends on the list's count, so entering() calls it after the items are added. Exactly one
// license gives the singular wording, and other counts, zero included, give the plural.
void LicenseAgreementPage::updateUi()
{
    if (d->licenseList->count() == 1) {
        setColoredSubTitle(tr("Please read the following license agreement. You must accept the terms contained in "
                              "this agreement before continuing with the installation."));
        d->acceptLabel->setText(tr("I accept the license."));
        d->rejectLabel->setText(tr("I do not accept the license."));
    } else {
        setColoredSubTitle(tr("Please read the following license agreements. You must accept the terms contained "
                              "in these agreements before continuing with the installation."));
        d->acceptLabel->setText(tr("I accept the licenses."));
        d->rejectLabel->setText(tr("I do not accept the licenses."));
    }
}

} // namespace Vantle
