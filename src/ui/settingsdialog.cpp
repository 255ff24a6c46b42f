/*
 * Lets the user edit the repositories and the proxy of the core's settings. The constructor fills
 * the widgets from the core; the repositories hang as rows under three group items, and the button
 * slots work on the current row. testRepository() runs a job while the dialog goes on handling
 * events, under a deadline that pauses for questions. accept() builds new settings from the
 * widgets, compares them with the core's and sends them out by signal if they differ; the dialog
 * does not write to the core itself.
 */
#include "ui/settingsdialog.h"
#include "ui_settingsdialog.h"

#include "core/packagemanagercore.h"
#include "metadata/testrepository.h"
#include "network/httpdownloader.h"
#include "network/httpdownloaderdialogprompt.h"
#include "ui/passworddelegate.h"
#include "ui/repositoryitem.h"

#include <QHeaderView>
#include <QMessageBox>
#include <QNetworkProxy>
#include <QPointer>
#include <QTimer>

using Vantle::PackageManagerCore;
using Vantle::Repository;
using Vantle::Settings;

namespace {

// The values are indexes into m_rootItems, so setupRepositoriesTreeWidget() has to append the
// groups in this order.
enum RootItem { DefaultGroup = 0, TemporaryGroup = 1, UserGroup = 2 };

// The questions the HTTP downloader puts to a person during a repository
// test, passed on to the prompt in place (or to the dialogs when none is), with
// the test's deadline stopped while a question is open: a person typing a
// password is not cut off, and a time-out never frees the transfer under an
// open dialog. Installed for the lifetime of the object.
class DeadlinePausingPrompt : public XoUpdater::HttpDownloaderPrompt
{
public:
    // The prompt in place is remembered before this one replaces it; it may be null, which
    // target() handles.
    explicit DeadlinePausingPrompt(QTimer *deadline)
        : m_previous(XoUpdater::HttpDownloader::prompt()), m_deadline(deadline)
    {
        XoUpdater::HttpDownloader::setPrompt(this);
    }

    // Puts back what the constructor found, so two such objects must go in the reverse order of
    // their making.
    ~DeadlinePausingPrompt() override { XoUpdater::HttpDownloader::setPrompt(m_previous); }

    Answer askCredentials(const QString &siteDescription, QString *user, QString *password) override
    {
        // Lives until the answer is there, then lets the deadline run on.
        const Pause pause(m_deadline);
        return target()->askCredentials(siteDescription, user, password);
    }

    Answer askCertificate(const QUrl &url, const QList<QSslError> &errors) override
    {
        const Pause pause(m_deadline);
        return target()->askCertificate(url, errors);
    }

private:
    // Stops the timer while it exists and then starts it with the time that was left. With a
    // deadline of 30000 ms and a question after 12000 ms, 18000 ms remain, however long the answer
    // takes.
    class Pause
    {
    public:
        // State and remaining time are read before the stop; a stopped timer reports -1.
        explicit Pause(QTimer *timer)
            : m_timer(timer), m_wasActive(timer->isActive()), m_remaining(timer->remainingTime())
        {
            m_timer->stop();
        }
        ~Pause()
        {
            // The timer goes with the test that owns it.
            if (m_timer && m_wasActive) {
                // An overdue timer has 0 left and fires on the next pass of the event loop; the
                // lower bound keeps a negative interval out.
                m_timer->start(qMax(m_remaining, 0));
            }
        }

    private:
        // Becomes null if the timer is destroyed while the question is open.
        QPointer<QTimer> m_timer;
        // False for a timer that was not running, such as when the job has no time limit; it is
        // then not started afterwards either.
        const bool m_wasActive;
        const int m_remaining;
    };

    XoUpdater::HttpDownloaderPrompt *target() { return m_previous ? m_previous : &m_dialogs; }

    XoUpdater::HttpDownloaderPrompt *const m_previous;
    Vantle::HttpDownloaderDialogPrompt m_dialogs;
    QTimer *const m_deadline;
};

QNetworkProxy manualProxy(const QString &host, int port, const QNetworkProxy &stored)
{
    QNetworkProxy proxy(QNetworkProxy::HttpProxy, host, quint16(port));
    // The dialog has no fields for proxy credentials: those the user gave
    // earlier stay with the proxy they were given for.
    if (stored.hostName() == host && stored.port() == proxy.port()) {
        // Host and port must both match: changing port 8080 to 8081 makes it another proxy, and
        // the credentials are left out.
        proxy.setUser(stored.user());
        proxy.setPassword(stored.password());
    }
    return proxy;
}

} // namespace

SettingsDialog::SettingsDialog(PackageManagerCore *core, QWidget *parent)
    : QDialog(parent), m_ui(new Ui_SettingsDialog), m_core(core), m_repositoryTest(new Vantle::TestRepository(this))
{
    // Lets the settings travel as a signal argument through queued connections, which look the
    // type up at run time.
    qRegisterMetaType<Settings>("Vantle::Settings");

    m_ui->setupUi(this);
    const QList<QWidget *> manualWidgets = {
        m_ui->m_httpProxyLabel, m_ui->m_httpProxy,     m_ui->m_httpProxyPortLabel, m_ui->m_httpProxyPort,
        m_ui->m_httpAuthWidget, m_ui->m_ftpProxyLabel, m_ui->m_ftpProxy,           m_ui->m_ftpProxyPortLabel,
        m_ui->m_ftpProxyPort,   m_ui->m_ftpAuthWidget};
    for (QWidget *widget : manualWidgets) {
        // Connected before the switch below checks a button, so a stored manual proxy reaches
        // these widgets as well.
        connect(m_ui->m_manualProxySettings, &QAbstractButton::toggled, widget, &QWidget::setEnabled);
    }

    m_repositoryTest->setObjectName(QStringLiteral("RepositoryTest"));
    setupRepositoriesTreeWidget();

    const Settings &settings = m_core->settings();
    switch (settings.proxyType()) {
    case Settings::SystemProxy:
        m_ui->m_systemProxySettings->setChecked(true);
        break;
    case Settings::ManualProxy:
        m_ui->m_manualProxySettings->setChecked(true);
        break;
    default:
        m_ui->m_noProxySettings->setChecked(true);
        break;
    }

    const QNetworkProxy ftpProxy = settings.ftpProxy();
    m_ui->m_ftpProxy->setText(ftpProxy.hostName());
    m_ui->m_ftpProxyPort->setValue(ftpProxy.port());
    const QNetworkProxy httpProxy = settings.httpProxy();
    m_ui->m_httpProxy->setText(httpProxy.hostName());
    m_ui->m_httpProxyPort->setValue(httpProxy.port());

    connect(m_ui->m_addRepository, &QAbstractButton::clicked, this, &SettingsDialog::addRepository);
    connect(m_ui->m_showPasswords, &QAbstractButton::clicked, this, &SettingsDialog::updatePasswords);
    connect(m_ui->m_removeRepository, &QAbstractButton::clicked, this, &SettingsDialog::removeRepository);
    // clicked() comes from the user's click and not from setChecked(), so code that sets this box
    // also has to call setGroupsEnabled() itself.
    connect(m_ui->m_useTmpRepositories, &QAbstractButton::clicked, this, &SettingsDialog::useTmpRepositoriesOnly);
    connect(m_ui->m_repositoriesView, &QTreeWidget::currentItemChanged, this,
            &SettingsDialog::currentRepositoryChanged);
    connect(m_ui->m_testRepository, &QAbstractButton::clicked, this, &SettingsDialog::testRepository);

    const bool replace = settings.hasReplacementRepos();
    setGroupsEnabled(!replace);
    m_ui->m_useTmpRepositories->setChecked(replace);
    m_ui->m_useTmpRepositories->setEnabled(replace);
    // The connection to currentRepositoryChanged() is already made, so this first choice also sets
    // the states of the add, remove and test buttons. With replacement repositories the default
    // group is disabled, hence the temporary one.
    m_ui->m_repositoriesView->setCurrentItem(replace ? m_rootItems.at(TemporaryGroup) : m_rootItems.at(DefaultGroup));

    if (!settings.repositorySettingsPageVisible()) {
        // Out of the tab widget, which then drops its tab.
        m_ui->m_repositories->setParent(this);
        // Hidden explicitly, so that showing the dialog does not bring it up as a loose child.
        m_ui->m_repositories->hide();
    }
}

SettingsDialog::~SettingsDialog() = default;

void SettingsDialog::setupRepositoriesTreeWidget()
{
    QTreeWidget *treeWidget = m_ui->m_repositoriesView;
    treeWidget->header()->setVisible(true);
    treeWidget->setHeaderLabels({QString(), tr("Use"), tr("Username"), tr("Password"), tr("Repository")});
    m_rootItems.append(new RepositoryItem(tr("Default repositories")));
    m_rootItems.append(new RepositoryItem(tr("Temporary repositories")));
    m_rootItems.append(new RepositoryItem(tr("User defined repositories")));
    // The tree owns the groups from here on, and m_rootItems only points at them. They must be in
    // the tree before insertRepositories() spans their first column, which has no effect on an
    // item without one.
    treeWidget->addTopLevelItems(m_rootItems);

    const Settings &settings = m_core->settings();
    insertRepositories(settings.userRepositories(), m_rootItems.at(UserGroup));
    insertRepositories(settings.defaultRepositories(), m_rootItems.at(DefaultGroup));
    insertRepositories(settings.temporaryRepositories(), m_rootItems.at(TemporaryGroup));

    treeWidget->expandAll();
    // After the rows are in and expanded, so that their contents count for the widths.
    for (int i = 0; i < treeWidget->columnCount(); ++i) {
        treeWidget->resizeColumnToContents(i);
    }
    treeWidget->header()->setSectionResizeMode(0, QHeaderView::Fixed);
    treeWidget->header()->setSectionResizeMode(1, QHeaderView::Fixed);
    treeWidget->header()->setMinimumSectionSize(treeWidget->columnWidth(1));

    // Plain texts that never open an editor; the check box still toggles.
    for (int column : {0, 1}) {
        auto *delegate = new PasswordDelegate(treeWidget);
        delegate->showPasswords(true);
        delegate->disableEditing(true);
        treeWidget->setItemDelegateForColumn(column, delegate);
    }
    // Kept in a member because updatePasswords() switches it later; passwords start out hidden.
    m_delegate = new PasswordDelegate(treeWidget);
    m_delegate->showPasswords(false);
    m_delegate->disableEditing(false);
    treeWidget->setItemDelegateForColumn(3, m_delegate);
}

void SettingsDialog::insertRepositories(const QSet<Repository> &repositories, QTreeWidgetItem *rootItem)
{
    rootItem->setFirstColumnSpanned(true);
    // A set has no fixed order, so the rows of a group may come in a different order each time.
    for (const Repository &repository : repositories) {
        rootItem->addChild(new RepositoryItem(repository));
    }
}

// The temporary group is left out, being the one that stays in use when the others are switched
// off. Disabling a group disables its rows with it.
void SettingsDialog::setGroupsEnabled(bool enabled)
{
    for (RootItem group : {DefaultGroup, UserGroup}) {
        QTreeWidgetItem *item = m_rootItems.at(group);
        item->setFlags(enabled ? item->flags() | Qt::ItemIsEnabled : item->flags() & ~Qt::ItemIsEnabled);
    }
}

void SettingsDialog::currentRepositoryChanged(QTreeWidgetItem *current, QTreeWidgetItem *previous)
{
    Q_UNUSED(previous)
    if (!current) {
        return;
    }
    QTreeWidgetItem *defaultGroup = m_rootItems.at(DefaultGroup);
    // A group caption has nothing to test. On a user-defined row all three buttons are on, on its
    // caption only adding is possible, and on a default repository only testing.
    m_ui->m_testRepository->setEnabled(!m_rootItems.contains(current));
    m_ui->m_removeRepository->setEnabled(!current->data(0, Qt::UserRole).toBool());
    m_ui->m_addRepository->setEnabled(current != defaultGroup && current->parent() != defaultGroup);
}

void SettingsDialog::addRepository()
{
    QTreeWidget *treeWidget = m_ui->m_repositoriesView;
    QTreeWidgetItem *current = treeWidget->currentItem();
    if (!current) {
        return;
    }
    // The new row takes the place of the current one and pushes it down: with the row at index 2
    // selected, the new one gets 2 and the old one moves to 3. On a caption the new row becomes
    // the first of that group.
    QTreeWidgetItem *group = current;
    int index = 0;
    if (!m_rootItems.contains(current)) {
        group = current->parent();
        index = group->indexOfChild(current);
    }

    Repository repository;
    repository.setEnabled(true);
    auto *item = new RepositoryItem(repository);
    group->insertChild(index, item);
    // An editor opens only for an item that is in the tree; column 4 is the URL, which a new
    // repository needs first.
    treeWidget->editItem(item, 4);
    treeWidget->scrollToItem(item, QAbstractItemView::EnsureVisible);
    treeWidget->setCurrentItem(item);

    // removeRepository() is the counterpart and locks the box again when the last temporary row
    // goes.
    if (group == m_rootItems.at(TemporaryGroup)) {
        m_ui->m_useTmpRepositories->setEnabled(group->childCount() > 0);
    }
}

void SettingsDialog::removeRepository()
{
    QTreeWidgetItem *current = m_ui->m_repositoriesView->currentItem();
    if (!current || m_rootItems.contains(current)) {
        return;
    }
    // Read before the removal, after which the row has no parent.
    QTreeWidgetItem *group = current->parent();
    group->removeChild(current);
    // removeChild() only detaches the row and leaves its deletion to the caller.
    delete current;

    if (group == m_rootItems.at(TemporaryGroup) && group->childCount() == 0) {
        // With no temporary repository left, using those alone would leave nothing to use. The
        // groups are enabled by hand, since setChecked() below does not trigger
        // useTmpRepositoriesOnly().
        setGroupsEnabled(true);
        m_ui->m_useTmpRepositories->setChecked(false);
        m_ui->m_useTmpRepositories->setEnabled(false);
    }
}

void SettingsDialog::useTmpRepositoriesOnly(bool use)
{
    setGroupsEnabled(!use);
}

void SettingsDialog::updatePasswords()
{
    m_showPasswords = !m_showPasswords;
    m_delegate->showPasswords(m_showPasswords);
    m_ui->m_showPasswords->setText(m_showPasswords ? tr("Hide Passwords") : tr("Show Passwords"));
    // The delegate's new mode changes no item data, so the view would not repaint by itself.
    m_ui->m_repositoriesView->viewport()->update();
}

void SettingsDialog::testRepository()
{
    QTreeWidgetItem *current = m_ui->m_repositoriesView->currentItem();
    if (!current || current->type() != RepositoryItem::Type || m_rootItems.contains(current)) {
        return;
    }
    auto *item = static_cast<RepositoryItem *>(current);

    // Events are still handled during the test. Were the controls left on, the user could remove
    // the tested row, which is written to afterwards, or accept the dialog halfway.
    m_ui->tabWidget->setEnabled(false);
    m_ui->buttonBox->setEnabled(false);

    // The job's own time-out would also run while a credential dialog is
    // open; a deadline of the dialog's stands in for it and pauses then.
    const int budget = m_repositoryTest->timeout();
    QTimer deadline;
    deadline.setSingleShot(true);
    // Running out of time cancels the job, which ends the wait below.
    connect(&deadline, &QTimer::timeout, m_repositoryTest, &XoJob::cancel);
    // Turns null when the dialog is destroyed during the wait; its members and the row must not be
    // touched then.
    const QPointer<SettingsDialog> self(this);
    {
        // The block ends its life right after the wait, so the previous prompt is back before the
        // result is looked at, and also when the dialog has gone.
        const DeadlinePausingPrompt prompt(&deadline);
        m_repositoryTest->setRepository(item->repository());
        // Switches the job's own limit off for this test; the saved value is put back afterwards.
        m_repositoryTest->setTimeout(-1);
        m_repositoryTest->start();
        // A negative budget means no time limit, so no deadline is started either.
        if (budget >= 0) {
            deadline.start(budget);
        }
        m_repositoryTest->waitForFinished();
    }
    if (!self) {
        return; // closed with its window while the test ran
    }
    deadline.stop();
    m_repositoryTest->setTimeout(budget);

    // Done before the error is looked at, so the row takes over the job's repository on success
    // and failure alike.
    item->setRepository(m_repositoryTest->repository());

    if (m_repositoryTest->error() > 0) {
        QMessageBox box(this);
        box.setWindowModality(Qt::WindowModal);
        box.setIcon(QMessageBox::Question);
        box.setText(tr("There was an error testing this repository."));
        box.setInformativeText(tr("Do you want to disable the tested repository?"));
        box.setDetailedText(m_repositoryTest->errorString());
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::Yes);
        const int answer = box.exec();
        if (!self) {
            return;
        }
        if (answer == QMessageBox::Yes) {
            // Through setData(), which disables the repository in the row and updates the check
            // box in one step.
            item->setData(1, Qt::CheckStateRole, Qt::Unchecked);
        }
    }

    m_ui->tabWidget->setEnabled(true);
    m_ui->buttonBox->setEnabled(true);
}

void SettingsDialog::accept()
{
    // Starts from default settings, not from a copy: the three repository sets, the proxy type
    // and, for a manual proxy, the two proxies are filled in below.
    Settings newSettings;
    const Settings &settings = m_core->settings();

    // The cast holds because setupRepositoriesTreeWidget() puts nothing but RepositoryItem objects
    // into the list.
    newSettings.setDefaultRepositories(static_cast<RepositoryItem *>(m_rootItems.at(DefaultGroup))->repositories());
    bool changed = newSettings.defaultRepositories() != settings.defaultRepositories();

    newSettings.setTemporaryRepositories(static_cast<RepositoryItem *>(m_rootItems.at(TemporaryGroup))->repositories(),
                                         m_ui->m_useTmpRepositories->isChecked());
    changed |= newSettings.temporaryRepositories() != settings.temporaryRepositories();
    // Ticking the box alone counts as a change, even when the repositories are the same.
    changed |= newSettings.hasReplacementRepos() != settings.hasReplacementRepos();

    newSettings.setUserRepositories(static_cast<RepositoryItem *>(m_rootItems.at(UserGroup))->repositories());
    changed |= newSettings.userRepositories() != settings.userRepositories();

    // Stays in force when neither of the two buttons below is checked.
    Settings::ProxyType type = Settings::NoProxy;
    if (m_ui->m_systemProxySettings->isChecked()) {
        type = Settings::SystemProxy;
    } else if (m_ui->m_manualProxySettings->isChecked()) {
        type = Settings::ManualProxy;
    }
    newSettings.setProxyType(type);
    changed |= type != settings.proxyType();

    // For the other types host and port are neither taken over nor compared, so edits to them
    // count only together with the manual setting.
    if (type == Settings::ManualProxy) {
        newSettings.setFtpProxy(
            manualProxy(m_ui->m_ftpProxy->text(), m_ui->m_ftpProxyPort->value(), settings.ftpProxy()));
        newSettings.setHttpProxy(
            manualProxy(m_ui->m_httpProxy->text(), m_ui->m_httpProxyPort->value(), settings.httpProxy()));
        changed |= newSettings.ftpProxy() != settings.ftpProxy() || newSettings.httpProxy() != settings.httpProxy();
    }

    if (changed) {
        // Sent before the dialog closes, and not at all when nothing differs, so pressing OK
        // without an edit causes no work for the receivers.
        emit networkSettingsChanged(newSettings);
    }
    QDialog::accept();
}
