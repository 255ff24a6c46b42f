#pragma once

#include "foundation/settings.h"

#include <QDialog>
#include <QList>

#include <memory>

QT_BEGIN_NAMESPACE
class QTreeWidgetItem;
QT_END_NAMESPACE

class PasswordDelegate;
class Ui_SettingsDialog;

namespace Vantle {
class PackageManagerCore;
class TestRepository;
} // namespace Vantle

// The maintenance tool's network settings: the proxy mode with a manual HTTP
// and FTP proxy, and the default, temporary and user repositories with their
// credentials, each testable against its server. Edits a working copy only:
// OK emits networkSettingsChanged() with the network part of the settings
// when it differs from the core's, and the receiver applies it. Passwords are
// masked unless the user asks to see them, and never logged.
class SettingsDialog : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY(SettingsDialog)

public:
    // Does not take ownership of core, which must outlive the dialog.
    explicit SettingsDialog(Vantle::PackageManagerCore *core, QWidget *parent = nullptr);
    ~SettingsDialog() override;

public Q_SLOTS:
    void accept() override;

Q_SIGNALS:
    // Only the repository sets with the replace flag, the proxy type and,
    // in manual mode, the two proxies.
    void networkSettingsChanged(const Vantle::Settings &settings);

private Q_SLOTS:
    void addRepository();
    void testRepository();
    void updatePasswords();
    void removeRepository();
    void useTmpRepositoriesOnly(bool use);
    void currentRepositoryChanged(QTreeWidgetItem *current, QTreeWidgetItem *previous);

private:
    void setupRepositoriesTreeWidget();
    void insertRepositories(const QSet<Vantle::Repository> &repositories, QTreeWidgetItem *rootItem);
    void setGroupsEnabled(bool enabled);

    std::unique_ptr<Ui_SettingsDialog> m_ui;
    PasswordDelegate *m_delegate = nullptr;
    Vantle::PackageManagerCore *m_core;
    bool m_showPasswords = false;
    // A child named "RepositoryTest"; its timeout() is the budget of one test.
    Vantle::TestRepository *m_repositoryTest;
    // Default, temporary and user group, in that order; owned by the tree.
    QList<QTreeWidgetItem *> m_rootItems;
};
