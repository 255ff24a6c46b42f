/*
 * Shows what the coming run will do and decides whether the user may start it. entering() picks
 * the texts for the mode; for an uninstaller it completes the page and stops there. Otherwise
 * calculateComponents() resolves the components and renders them as HTML, and checkDiskSpace() may
 * then take the completeness away again. The first reason found against the run is kept in
 * m_refusal, which stopScriptedRun() hands to the wizard. leaving() gives back the button text and
 * the Return button.
 */
#include "ui/readyforinstallationpage.h"

#include "components/component.h"
#include "core/packagemanagercore.h"
#include "foundation/utils.h"
#include "foundation/volumeinfo.h"
#include "ui/diskspacecheck.h"
#include "ui/packagemanagergui.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace Vantle {

namespace {

// Names and texts come from packages and scripts: never markup of their own.
QString escaped(const QString &text)
{
    // Turns <, >, & and double quotes into entities, so a name such as a<b shows as written
    // instead of opening a tag.
    return text.toHtmlEscaped();
}

} // namespace

ReadyForInstallationPage::ReadyForInstallationPage(PackageManagerCore *core)
    : PackageManagerPage(core)
{
    setPixmap(QWizard::WatermarkPixmap, QPixmap());
    setObjectName(QStringLiteral("ReadyForInstallationPage"));
    // Past a commit page QWizard offers no way back, which fits the last stop before files change.
    setCommitPage(true);
}

void ReadyForInstallationPage::buildContent()
{
    // Null until this point, so entering() calls ensureContent() before it touches the label or
    // the browser.
    m_msgLabel = new QLabel(this);

    auto *baseLayout = new QVBoxLayout();
    baseLayout->setObjectName(QStringLiteral("BaseLayout"));

    auto *topLayout = new QVBoxLayout();
    topLayout->setObjectName(QStringLiteral("TopLayout"));

    m_msgLabel->setWordWrap(true);
    m_msgLabel->setObjectName(QStringLiteral("MessageLabel"));
    m_msgLabel->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    topLayout->addWidget(m_msgLabel);
    baseLayout->addLayout(topLayout);

    m_taskDetailsBrowser = new QTextBrowser(this);
    m_taskDetailsBrowser->setReadOnly(true);
    m_taskDetailsBrowser->setObjectName(QStringLiteral("TaskDetailsBrowser"));
    m_taskDetailsBrowser->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Stays hidden until entering() knows whether there is something to show.
    m_taskDetailsBrowser->setVisible(false);

    auto *bottomLayout = new QVBoxLayout();
    bottomLayout->setObjectName(QStringLiteral("BottomLayout"));
    bottomLayout->addStretch();
    bottomLayout->addWidget(m_taskDetailsBrowser);
    // Item 0 is the stretch, item 1 the browser, which gets the free height while it is visible.
    bottomLayout->setStretch(1, 10);
    baseLayout->addLayout(bottomLayout);

    setLayout(baseLayout);
}

ReadyForInstallationPage::~ReadyForInstallationPage() = default;

void ReadyForInstallationPage::entering()
{
    ensureContent();
    setComplete(false);
    // A user can go back, change the selection and return; the reason found on the earlier visit
    // must not survive that.
    m_refusal.clear();

    PackageManagerCore *core = packageManagerCore();
    if (core->isUninstaller()) {
        // A removal has no component list, and an earlier visit may have left one open.
        m_taskDetailsBrowser->setVisible(false);
        // Its own key: Alt+N is Next on every other page, and a habit of
        // pressing it must not delete the installation.
        setButtonText(QWizard::CommitButton, tr("&Uninstall"));
        setColoredTitle(tr("Ready to Uninstall"));
        // Both values go in with one arg() call. Chained calls would replace a %2 that is part of
        // the product name.
        m_msgLabel->setText(
            tr("Setup is now ready to begin removing %1 from your computer.<br>"
               "<font color=\"red\">The program directory %2 will be deleted completely</font>, "
               "including all content in that directory!")
                .arg(productName(),
                     QDir::toNativeSeparators(QDir(core->value(QStringLiteral("TargetDir"))).absolutePath())));
        // There is nothing to resolve and no space to check, so the page is complete at once and
        // the return below skips both steps.
        setComplete(true);
        // Return, pressed for Next on the page before, removes nothing.
        if (auto *gui = qobject_cast<PackageManagerGui *>(wizard())) {
            gui->setReturnButton(QWizard::NoButton);
            // Tells leaving() that there is a Return button to give back; in the other modes it is
            // left alone.
            m_returnButtonTaken = true;
        }
        return;
    }
    if (core->isPackageManager() || core->isUpdater()) {
        setButtonText(QWizard::CommitButton, tr("U&pdate"));
        setColoredTitle(tr("Ready to Update Packages"));
        m_msgLabel->setText(tr("Setup is now ready to begin updating your installation."));
    } else {
        setButtonText(QWizard::CommitButton, tr("&Install"));
        setColoredTitle(tr("Ready to Install"));
        m_msgLabel->setText(tr("Setup is now ready to begin installing %1 on your computer.").arg(productName()));
    }

    QString htmlOutput;
    const bool componentsOk = calculateComponents(&htmlOutput);
    if (!componentsOk) {
        // Without an error text from the core the pattern leaves a space at the end, which
        // trimmed() removes.
        m_refusal = QStringLiteral("%1 %2").arg(tr("Cannot resolve all dependencies."),
                                                core->componentsToInstallError()).trimmed();
    }
    m_taskDetailsBrowser->setHtml(htmlOutput);
    // A plain run that resolves shows the message alone; the list opens for a failure or in
    // verbose mode.
    m_taskDetailsBrowser->setVisible(!componentsOk || isVerbose());
    setComplete(componentsOk);

    // Has to come last: it extends the message set above, and it only ever lowers the completeness
    // set just before. Run earlier, its refusal would be overwritten.
    checkDiskSpace();
}

void ReadyForInstallationPage::checkDiskSpace()
{
    PackageManagerCore *core = packageManagerCore();
    const XoUpdater::VolumeInfo temporaryVolume = XoUpdater::VolumeInfo::fromPath(QDir::tempPath());
    const XoUpdater::VolumeInfo targetVolume =
        XoUpdater::VolumeInfo::fromPath(core->value(QStringLiteral("TargetDir")));

    // Stays 0 unless an installer makes a local repository out of its own executable; then the
    // size of that file is counted as well.
    quint64 localRepositorySize = 0;
    if (PackageManagerCore::createLocalRepositoryFromBinary() && core->isInstaller()) {
        localRepositorySize = quint64(QFileInfo(QCoreApplication::applicationFilePath()).size());
    }
    // The maintenance tool is part of what the run writes: a copy of the
    // executable, often larger than the components themselves.
    const DiskSpaceCheck check(temporaryVolume, targetVolume,
                               core->requiredDiskSpace() + core->maintenanceToolDiskSpace(),
                               core->requiredTemporaryDiskSpace(), localRepositorySize);
    QString text;
    // The message shown so far goes in and the text for the label comes back. Results other than
    // NotEnoughSpace leave the completeness as the components decided it.
    if (check.run(m_msgLabel->text(), &text) == DiskSpaceCheck::NotEnoughSpace) {
        setComplete(false);
        // Unresolved components are the earlier reason and stay. If both checks fail, a scripted
        // run reports the dependencies and not the space.
        if (m_refusal.isEmpty()) {
            m_refusal = text;
        }
    }
    m_msgLabel->setText(text);
}

// Resolves removals and installations in the core and writes the outcome as HTML: lists of names
// on success, a red heading with the core's error otherwise. Returns whether both resolved.
bool ReadyForInstallationPage::calculateComponents(QString *displayString)
{
    PackageManagerCore *core = packageManagerCore();
    QString htmlOutput;
    // The second calculation is skipped when the first one fails, since && stops there. The error
    // read further down may then be empty, and its list entry is left out.
    bool componentsOk = core->calculateComponentsToUninstall() && core->calculateComponentsToInstall();
    if (componentsOk) {
        if (!core->isUpdater()) {
            const QList<Component *> uninstallList = core->componentsToUninstall();
            if (!uninstallList.isEmpty()) {
                htmlOutput.append(QStringLiteral("<h3>%1</h3><ul>").arg(tr("Components about to be removed.")));
                for (Component *component : uninstallList) {
                    htmlOutput.append(QStringLiteral("<li> %1 </li>").arg(escaped(component->name())));
                }
                htmlOutput.append(QLatin1String("</ul>"));
            }
        }

        const QList<QPair<QString, QString>> replaced = core->componentsToBeReplaced();
        if (!replaced.isEmpty()) {
            htmlOutput.append(QStringLiteral("<h3>%1</h3><ul>").arg(tr("Components about to be replaced.")));
            for (const QPair<QString, QString> &replacement : replaced) {
                // Escaped after the two names are joined, so one call covers both names and the
                // translated text between them.
                htmlOutput.append(QStringLiteral("<li> %1 </li>")
                                      .arg(escaped(tr("%1, by %2").arg(replacement.first, replacement.second))));
            }
            htmlOutput.append(QLatin1String("</ul>"));
        }

        QString lastInstallReason;
        const QList<Component *> installList = core->orderedComponentsToInstall();
        for (Component *component : installList) {
            const QString reason = core->installReason(component);
            // Opens a new heading whenever the reason differs from that of the component before,
            // which keeps the core's install order. Reasons A, A, B give two headings with two
            // entries and one; A, B, A would give three.
            if (lastInstallReason != reason) {
                // Before the first heading the last reason is still empty and there is no list to
                // close.
                if (!lastInstallReason.isEmpty()) {
                    htmlOutput.append(QLatin1String("</ul>"));
                }
                htmlOutput.append(QStringLiteral("<h3>%1</h3><ul>").arg(escaped(reason)));
                lastInstallReason = reason;
            }
            htmlOutput.append(QStringLiteral("<li> %1 </li>").arg(escaped(component->name())));
        }
        htmlOutput.append(QLatin1String("</ul>"));
    } else {
        htmlOutput.append(
            QStringLiteral("<h2><font color=\"red\">%1</font></h2><ul>").arg(tr("Cannot resolve all dependencies.")));
        const QString error = core->componentsToInstallError();
        if (!error.isEmpty()) {
            htmlOutput.append(QStringLiteral("<li> %1 </li>").arg(escaped(error)));
        }
        htmlOutput.append(QLatin1String("</ul>"));
    }
    // A caller that only wants the result may pass null.
    if (displayString) {
        *displayString = htmlOutput;
    }
    return componentsOk;
}

void ReadyForInstallationPage::stopScriptedRun(PackageManagerGui *gui)
{
    // With no refusal of its own the page leaves the matter to the base class.
    if (m_refusal.isEmpty()) {
        PackageManagerPage::stopScriptedRun(gui);
        return;
    }
    gui->endScriptedRunWithFailure(m_refusal);
}

void ReadyForInstallationPage::leaving()
{
    if (auto *gui = qobject_cast<PackageManagerGui *>(wizard())) {
        setButtonText(QWizard::CommitButton, gui->defaultButtonText(QWizard::CommitButton));
        if (m_returnButtonTaken) {
            // Cleared before the button is given back, so leaving the page again without a new
            // entry in uninstall mode restores nothing twice.
            m_returnButtonTaken = false;
            gui->restoreReturnButton();
        }
    }
}

} // namespace Vantle
