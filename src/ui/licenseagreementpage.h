#pragma once

#include "ui/packagemanagerpage.h"

#include <QHash>
#include <QPair>

#include <memory>

QT_BEGIN_NAMESPACE
class QListWidgetItem;
class QUrl;
QT_END_NAMESPACE

namespace Vantle {

// The page that shows the licences of the components about to be installed
// and lets the user accept or reject them; Next is enabled only while they
// are accepted. The list and texts are rebuilt on every visit, the choice is
// kept for the page's life. Links in a licence open in the desktop's browser
// (http and https only); the page's browser never follows them. Main thread
// only.
class LicenseAgreementPage : public PackageManagerPage
{
    Q_OBJECT
    Q_DISABLE_COPY(LicenseAgreementPage)

public:
    // Does not take ownership of core, which must outlive the page.
    explicit LicenseAgreementPage(PackageManagerCore *core);
    ~LicenseAgreementPage() override;

    // True exactly while the licences are accepted.
    bool isComplete() const override;

protected:
    void buildContent() override;
    void entering() override;

private Q_SLOTS:
    void openLicenseUrl(const QUrl &url);
    void currentItemChanged(QListWidgetItem *current);

private:
    // One item per licence: name to (file name, text).
    void addLicenseItem(const QHash<QString, QPair<QString, QString>> &hash);
    void updateUi();

    class ClickForwarder;
    class Private;
    std::unique_ptr<Private> d;
};

} // namespace Vantle
