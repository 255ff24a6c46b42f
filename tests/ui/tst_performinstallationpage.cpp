#include "core/packagemanagercore.h"
#include "core/packagemanagercore_p.h"
#include "core/progresscoordinator.h"
#include "foundation/messageboxhandler.h"
#include "foundation/utils.h"
#include "ui/finishedpage.h"
#include "ui/lazyplaintextedit.h"
#include "ui/packagemanagergui.h"
#include "ui/packagemanagerpage.h"
#include "ui/performinstallationpage.h"

#include "../components/componentfixture.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QtTest>

using Vantle::FinishedPage;
using Vantle::PackageManagerCore;
using Vantle::PackageManagerGui;
using Vantle::PackageManagerPage;
using Vantle::PerformInstallationPage;

namespace {

// The page that runs the core between a plain first page and the finished
// page.
class RunWizard : public PackageManagerGui
{
    Q_OBJECT

public:
    explicit RunWizard(PackageManagerCore *core) : PackageManagerGui(core)
    {
        setPage(PackageManagerCore::Introduction, new PackageManagerPage(core));
        perform = new PerformInstallationPage(core);
        setPage(PackageManagerCore::PerformInstallation, perform);
        setPage(PackageManagerCore::InstallationFinished, new FinishedPage(core));
    }

    // Enters the page; the run starts 30 ms later.
    void toPerformPage()
    {
        show();
        restart();
        next();
    }

    QPushButton *detailsButton() const { return perform->findChild<QPushButton *>(QStringLiteral("DetailsButton")); }
    LazyPlainTextEdit *details() const
    {
        return perform->findChild<LazyPlainTextEdit *>(QStringLiteral("DetailsBrowser"));
    }
    QAbstractButton *cancel() const { return button(QWizard::CancelButton); }

    PerformInstallationPage *perform = nullptr;
};

} // namespace

class tst_PerformInstallationPage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { Vantle::setVerbose(false); }

    void uninstallationCannotBeCancelled()
    {
        ComponentFixture fixture{ComponentFixture::PackageManager};
        QVERIFY(fixture.build({"A installed"}));
        PackageManagerCore *core = fixture.core.get();
        core->setUninstaller();
        core->setValue(QStringLiteral("ProductName"), QStringLiteral("Product"));
        RunWizard wizard(core);
        bool cancelEnabledWhenStarted = true;
        connect(core, &PackageManagerCore::uninstallationStarted, this,
                [&] { cancelEnabledWhenStarted = wizard.cancel()->isEnabled(); });
        QSignalSpy finished(core, &PackageManagerCore::uninstallationFinished);
        wizard.toPerformPage();

        QCOMPARE(wizard.perform->buttonText(QWizard::CommitButton), QStringLiteral("U&ninstall"));
        QVERIFY(wizard.perform->title().contains(QStringLiteral("Uninstalling Product")));
        QVERIFY(wizard.cancel()->isEnabled());
        QVERIFY(!wizard.perform->isComplete());
        QTRY_COMPARE(finished.count(), 1);
        QVERIFY(!cancelEnabledWhenStarted);
        QTRY_COMPARE(wizard.currentId(), int(PackageManagerCore::InstallationFinished));
    }
};

QTEST_MAIN(tst_PerformInstallationPage)
#include "tst_performinstallationpage.moc"
