/*
 * Drives the settings dialog through its widgets and checks what it shows, what it enables and
 * what it reports. The usual path is to fill the Settings of a core, build the dialog from it,
 * edit rows or fields found by object name, click OK and inspect the Settings carried by
 * networkSettingsChanged, which is expected only when something really differs. Repository tests
 * run against a local server that initTestCase() starts once and that serves files from a shared
 * temporary directory. Message boxes and the credentials dialog open while a click is still being
 * handled, so their answerers have to exist before that click.
 */
#include "core/packagemanagercore.h"
#include "foundation/settings.h"
#include "metadata/testrepository.h"
#include "ui/passworddelegate.h"
#include "ui/repositoryitem.h"
#include "ui/settingsdialog.h"

#include "../foundation/messagecapture.h"
#include "../network/testserver.h"
#include "dialoganswerer.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QNetworkProxy>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

#include <memory>

using Vantle::PackageManagerCore;
using Vantle::Repository;
using Vantle::Settings;

Q_DECLARE_METATYPE(Settings::ProxyType)

namespace {

// Stands for one hidden character: a password of five letters is expected as five of these, an
// empty one as an empty string.
const QChar Circle(0x25CF);

// The flag says whether it is a default repository. User name and password may be left out and are
// then null strings.
Repository repository(const QString &url, bool isDefault, const QString &user = QString(),
                      const QString &password = QString())
{
    Repository result{QUrl(url), isDefault};
    result.setUsername(user);
    result.setPassword(password);
    return result;
}

// The dialog's widgets by their object names.
template <typename T> T *child(QWidget *dialog, const char *name)
{
    T *widget = dialog->findChild<T *>(QLatin1String(name));
    if (!widget) {
        // Ends the whole test program and names the widget, so callers can use the result without
        // a null check.
        qFatal("no widget %s", name);
    }
    return widget;
}

QTreeWidget *tree(QWidget *dialog)
{
    return child<QTreeWidget>(dialog, "m_repositoriesView");
}

QTreeWidgetItem *group(QWidget *dialog, int index)
{
    // Gives null for an index without a top-level row.
    return tree(dialog)->topLevelItem(index);
}

// The values are positions in the tree, used as indexes by group(), so they must follow the order
// in which the dialog adds its groups. cellsAndRoles() checks the three headings against them.
enum Group { DefaultGroup = 0, TemporaryGroup = 1, UserGroup = 2 };

QString cellText(QWidget *dialog, QTreeWidgetItem *item, int column)
{
    // Masking happens in the column's delegate, while the item's own data is the plain value.
    // Reading only the item would therefore show a password even when the user sees circles.
    // Columns without a styled delegate fall back to the plain text.
    QTreeWidget *view = tree(dialog);
    auto *delegate = qobject_cast<QStyledItemDelegate *>(view->itemDelegateForColumn(column));
    const QVariant value = item->data(column, Qt::DisplayRole);
    return delegate ? delegate->displayText(value, QLocale()) : value.toString();
}

void clickOk(QWidget *dialog)
{
    // Clicks the real button instead of calling accept(), so the connection from the button box to
    // the dialog is tested as well.
    child<QDialogButtonBox>(dialog, "buttonBox")->button(QDialogButtonBox::Ok)->click();
}

// Answers the dialog's own question box with button.
DialogAnswerer *answerBox(QMessageBox::StandardButton button, QString *detailedText = nullptr)
{
    // The caller owns the answerer and has to keep it, and the string behind detailedText, alive
    // until the box has been dealt with. The text is copied before the click, because the click
    // closes the box.
    return new DialogAnswerer(DialogAnswerer::byType<QMessageBox>(), [button, detailedText](QWidget *widget) {
        auto *box = static_cast<QMessageBox *>(widget);
        if (detailedText) {
            *detailedText = box->detailedText();
        }
        box->button(button)->click();
    });
}

} // namespace

class tst_SettingsDialog : public QObject
{
    Q_OBJECT

private:
    // Gives one default repository, one user repository with credentials and no temporary one.
    // Tests rely on these counts, on the five-letter password and on the user row being child 0 of
    // its group. None of the tests that use this core clicks the button that tests a repository.
    std::unique_ptr<PackageManagerCore> makeCore()
    {
        auto core = std::make_unique<PackageManagerCore>();
        Settings &settings = core->settings();
        settings.setDefaultRepositories({repository(QStringLiteral("http://example.com/default"), true)});
        settings.setUserRepositories({repository(QStringLiteral("http://example.com/user"), false,
                                                 QStringLiteral("alice"), QStringLiteral("abcde"))});
        return core;
    }

    QString url(const QString &path) const
    {
        // The port is known only once the server has started, so this is for test functions, not
        // for data set up earlier. With port 5000 and the path "/tree/good" the result ends in
        // ":5000/tree/good".
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.port()).arg(path);
    }

    static bool write(const QString &path, const QByteArray &data)
    {
        // Creates missing parent directories first, since opening a file doesn't. A failed
        // mkpath() needs no check of its own: the open then fails and the function returns false,
        // as it does after a short write.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
    }

    // Tests the user group's only row; the test's time budget is budgetMs.
    void testUserRow(SettingsDialog *dialog, int budgetMs)
    {
        // The job is a child of the dialog, so its budget can be changed from outside before the
        // click. The callers look at the outcome right after this function returns, so the click
        // has to last until the test has ended.
        auto *job = dialog->findChild<Vantle::TestRepository *>(QStringLiteral("RepositoryTest"));
        QVERIFY(job);
        QCOMPARE(job->timeout(), 10000);
        job->setTimeout(budgetMs);
        tree(dialog)->setCurrentItem(group(dialog, UserGroup)->child(0));
        child<QPushButton>(dialog, "m_testRepository")->click();
        // The dialog must not put its own 10000 ms back when it starts the job, or the short
        // budgets of the tests would have no effect.
        QCOMPARE(job->timeout(), budgetMs);
    }

    // Declared before the server: members are destroyed in reverse order, so the server goes first
    // and the directory it serves goes last.
    QTemporaryDir m_root;
    TestServer m_server;

private Q_SLOTS:
    void initTestCase()
    {
        // The first file is a complete document. The second breaks off inside an element, so it
        // downloads well and fails only when it is parsed.
        QVERIFY(write(m_root.filePath(QStringLiteral("good/Updates.xml")), "<Updates><ApplicationName/></Updates>"));
        QVERIFY(write(m_root.filePath(QStringLiteral("broken/Updates.xml")), "<Updates><PackageUpdate><Name>A"));
        QString error;
        // The user name and password given here are the ones that
        // credentialsAskedDuringATestDoNotTimeOut() types into the dialog.
        QVERIFY2(m_server.start(QStringLiteral("../network/testserver.py"),
                                {"--root", m_root.path(), "--user", "alice", "--password", "s3cret"}, &error),
                 qPrintable(error));
    }

    void proxyTypes_data()
    {
        // An int column, so that a value outside the enum can be tested too.
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("checked");
        QTest::addColumn<bool>("emitsOnOk");
        QTest::addColumn<int>("emittedType");

        QTest::newRow("none") << 0 << "m_noProxySettings" << false << 0;
        QTest::newRow("system") << 1 << "m_systemProxySettings" << false << 1;
        QTest::newRow("manual") << 2 << "m_manualProxySettings" << false << 2;
        // The dialog has no button for 5 and falls back to "no proxy". OK then yields type 0 where
        // the core holds 5, which is a change although the user touched nothing. The three rows
        // above yield the type they started with and stay silent.
        QTest::newRow("unknown type 5") << 5 << "m_noProxySettings" << true << 0;
    }

    void proxyTypes()
    {
        QFETCH(int, type);
        QFETCH(QString, checked);
        QFETCH(bool, emitsOnOk);
        QFETCH(int, emittedType);

        auto core = makeCore();
        core->settings().setProxyType(Settings::ProxyType(type));
        core->settings().setHttpProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("proxy.lan"), 3128));
        core->settings().setFtpProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("ftp.lan"), 2121));
        SettingsDialog dialog(core.get());
        // The signal carries a Settings, and QSignalSpy can record it only if the type is
        // registered by its full name.
        QVERIFY(QMetaType::type("Vantle::Settings") != QMetaType::UnknownType);

        const QList<QRadioButton *> radios = dialog.findChildren<QRadioButton *>();
        QCOMPARE(radios.size(), 3);
        // Exactly one of the three buttons may be checked, the one named in the row.
        for (QRadioButton *radio : radios) {
            QCOMPARE(radio->isChecked(), radio->objectName() == checked);
        }
        // Filled in every mode, usable only in manual mode.
        QCOMPARE(child<QLineEdit>(&dialog, "m_httpProxy")->text(), QStringLiteral("proxy.lan"));
        QCOMPARE(child<QSpinBox>(&dialog, "m_httpProxyPort")->value(), 3128);
        QCOMPARE(child<QLineEdit>(&dialog, "m_ftpProxy")->text(), QStringLiteral("ftp.lan"));
        QCOMPARE(child<QSpinBox>(&dialog, "m_ftpProxyPort")->value(), 2121);
        for (const char *name :
             {"m_httpProxyLabel", "m_httpProxy", "m_httpProxyPortLabel", "m_httpProxyPort", "m_httpAuthWidget",
              "m_ftpProxyLabel", "m_ftpProxy", "m_ftpProxyPortLabel", "m_ftpProxyPort", "m_ftpAuthWidget"}) {
            QCOMPARE(child<QWidget>(&dialog, name)->isEnabled(), type == 2);
        }
        // Switches to manual and back, so the fields are seen to follow the buttons and not just
        // the state at opening. The original button is restored before OK, otherwise the switch
        // itself would be a change to report.
        child<QRadioButton>(&dialog, "m_manualProxySettings")->setChecked(true);
        QVERIFY(child<QWidget>(&dialog, "m_ftpProxyPort")->isEnabled());
        child<QRadioButton>(&dialog, checked.toLatin1().constData())->setChecked(true);
        QCOMPARE(child<QWidget>(&dialog, "m_ftpProxyPort")->isEnabled(), type == 2);

        QSignalSpy changed(&dialog, &SettingsDialog::networkSettingsChanged);
        clickOk(&dialog);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(changed.count(), emitsOnOk ? 1 : 0);
        if (emitsOnOk) {
            // First emission, first argument. Only the row with type 5 gets here.
            const Settings emitted = changed.at(0).at(0).value<Settings>();
            QCOMPARE(int(emitted.proxyType()), emittedType);
            QCOMPARE(emitted.userRepositories(), core->settings().userRepositories());
            // The core still has an HTTP proxy with host and port, but with "no proxy" chosen the
            // reported settings carry an empty one.
            QCOMPARE(emitted.httpProxy(), QNetworkProxy());
        }
    }

    void manualProxyKeepsCredentialsOfTheSameProxy_data()
    {
        QTest::addColumn<QString>("httpHost");
        QTest::addColumn<int>("httpPort");
        QTest::addColumn<bool>("emitted");

        // The dialog is given no new credentials in these rows. With host and port untouched the
        // stored ones are kept, so the result equals the core's and nothing is reported.
        QTest::newRow("unchanged") << "proxy.lan" << 3128 << false;
        QTest::newRow("other host") << "other.lan" << 3128 << true;
        QTest::newRow("other port") << "proxy.lan" << 8080 << true;
    }

    void manualProxyKeepsCredentialsOfTheSameProxy()
    {
        QFETCH(QString, httpHost);
        QFETCH(int, httpPort);
        QFETCH(bool, emitted);

        auto core = makeCore();
        core->settings().setProxyType(Settings::ManualProxy);
        // Both proxies carry a user and a password, so losing them would make the settings differ.
        core->settings().setHttpProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("proxy.lan"), 3128,
                                                    QStringLiteral("bob"), QStringLiteral("proxypass")));
        core->settings().setFtpProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("ftp.lan"), 2121,
                                                   QStringLiteral("carol"), QStringLiteral("ftppass")));
        SettingsDialog dialog(core.get());
        child<QLineEdit>(&dialog, "m_httpProxy")->setText(httpHost);
        child<QSpinBox>(&dialog, "m_httpProxyPort")->setValue(httpPort);

        QSignalSpy changed(&dialog, &SettingsDialog::networkSettingsChanged);
        clickOk(&dialog);
        QCOMPARE(changed.count(), emitted ? 1 : 0);
        if (emitted) {
            const Settings settings = changed.at(0).at(0).value<Settings>();
            QCOMPARE(settings.proxyType(), Settings::ManualProxy);
            // QNetworkProxy compares user and password too, so this also proves that the
            // credentials of the old host or port are not carried over to the new one.
            QCOMPARE(settings.httpProxy(), QNetworkProxy(QNetworkProxy::HttpProxy, httpHost, quint16(httpPort)));
            // Only the HTTP fields were edited; the FTP proxy must come through with its
            // credentials.
            QCOMPARE(settings.ftpProxy(), core->settings().ftpProxy());
        }
    }

    void passwordsAreMaskedUntilShown()
    {
        // Installed before the core and the dialog exist, so that messages from their construction
        // are captured as well. The check at the end looks for the password in them.
        MessageCapture capture;
        auto core = makeCore();
        // A user name with an empty password: its cell must stay empty, so that no circles suggest
        // a password that isn't there. The false keeps the other repositories in use.
        core->settings().setTemporaryRepositories(
            {repository(QStringLiteral("http://example.com/temporary"), false, QStringLiteral("dave"), QString())},
            false);
        SettingsDialog dialog(core.get());
        QTreeWidgetItem *user = group(&dialog, UserGroup)->child(0);
        QTreeWidgetItem *temporary = group(&dialog, TemporaryGroup)->child(0);
        auto *showButton = child<QPushButton>(&dialog, "m_showPasswords");

        QCOMPARE(cellText(&dialog, user, 3), QString(5, Circle));
        QCOMPARE(cellText(&dialog, temporary, 3), QString());
        QCOMPARE(cellText(&dialog, user, 2), QStringLiteral("alice"));
        QCOMPARE(cellText(&dialog, user, 4), QStringLiteral("http://example.com/user"));
        QCOMPARE(showButton->text(), QStringLiteral("Show Passwords"));

        // An editor opened while hidden keeps its echo mode.
        dialog.show();
        // The editor is a child of the view's viewport and is found there by type, which works
        // while only one is open.
        tree(&dialog)->editItem(user, 3);
        auto *editor = tree(&dialog)->viewport()->findChild<QLineEdit *>();
        QVERIFY(editor);
        QCOMPARE(editor->echoMode(), QLineEdit::Password);
        // The editor holds the real password behind its echo mode, so it can be edited without
        // being shown.
        QCOMPARE(editor->text(), QStringLiteral("abcde"));

        // The button changes what the cells display in both directions, while the open editor
        // remains masked throughout.
        showButton->click();
        QCOMPARE(showButton->text(), QStringLiteral("Hide Passwords"));
        QCOMPARE(cellText(&dialog, user, 3), QStringLiteral("abcde"));
        QCOMPARE(editor->echoMode(), QLineEdit::Password);
        showButton->click();
        QCOMPARE(showButton->text(), QStringLiteral("Show Passwords"));
        QCOMPARE(cellText(&dialog, user, 3), QString(5, Circle));
        QVERIFY(!MessageCapture::contains(QStringLiteral("abcde")));
    }

    void cellsAndRoles()
    {
        auto core = makeCore();
        // Takes the place of the user repository from makeCore(), so it is the only row in its
        // group. Its display name is what column 4 shows instead of the URL.
        Repository named = repository(QStringLiteral("http://example.com/named"), false);
        named.setDisplayName(QStringLiteral("Named one"));
        core->settings().setUserRepositories({named});
        SettingsDialog dialog(core.get());
        QTreeWidget *view = tree(&dialog);

        QCOMPARE(view->columnCount(), 5);
        QStringList headers;
        for (int i = 0; i < 5; ++i) {
            headers.append(view->headerItem()->text(i));
        }
        QCOMPARE(headers, QStringList({QString(), "Use", "Username", "Password", "Repository"}));
        QCOMPARE(group(&dialog, DefaultGroup)->text(0), QStringLiteral("Default repositories"));
        QCOMPARE(group(&dialog, TemporaryGroup)->text(0), QStringLiteral("Temporary repositories"));
        QCOMPARE(group(&dialog, UserGroup)->text(0), QStringLiteral("User defined repositories"));

        // Tree items are not QObjects, so there is no checked Qt cast for them. The static cast
        // holds because the rows below a group are RepositoryItems, unlike the groups themselves;
        // 1000 is QTreeWidgetItem::UserType, the first value open to custom items.
        auto *row = static_cast<RepositoryItem *>(group(&dialog, UserGroup)->child(0));
        QCOMPARE(row->type(), 1000);
        QCOMPARE(row->data(0, Qt::DisplayRole).toString(), QStringLiteral(" "));
        QCOMPARE(row->data(1, Qt::CheckStateRole).toInt(), int(Qt::Checked));
        QCOMPARE(row->data(4, Qt::DisplayRole).toString(), QStringLiteral("Named one"));
        QCOMPARE(row->data(3, Qt::ToolTipRole).toString(),
                 QStringLiteral("Add the password to authenticate on the server."));
        // A user repository can be edited in place, a default one can't.
        QVERIFY(row->flags() & Qt::ItemIsEditable);
        QVERIFY(!(group(&dialog, DefaultGroup)->child(0)->flags() & Qt::ItemIsEditable));

        // A new URL, the display name stays.
        row->setData(4, Qt::EditRole, QStringLiteral("http://example.com/moved"));
        QCOMPARE(row->repository().url(), QUrl(QStringLiteral("http://example.com/moved")));
        QCOMPARE(row->data(4, Qt::DisplayRole).toString(), QStringLiteral("Named one"));
        // A plain path without a scheme is taken as a local directory and becomes a file URL.
        row->setData(4, Qt::EditRole, QStringLiteral("/srv/repository"));
        QCOMPARE(row->repository().url(), QUrl::fromLocalFile(QStringLiteral("/srv/repository")));
        // The check box in column 1 writes straight through to the repository's enabled flag.
        row->setData(1, Qt::CheckStateRole, Qt::Unchecked);
        QVERIFY(!row->repository().isEnabled());

        QSignalSpy changed(&dialog, &SettingsDialog::networkSettingsChanged);
        clickOk(&dialog);
        QCOMPARE(changed.count(), 1);
        // The three edits arrive together in one emission: the last URL, the cleared flag and the
        // display name that outlived both URL changes. A single entry shows that the row was
        // changed and not added beside its old state.
        const QSet<Repository> users = changed.at(0).at(0).value<Settings>().userRepositories();
        QCOMPARE(users.size(), 1);
        const Repository emitted = *users.begin();
        QCOMPARE(emitted.url(), QUrl::fromLocalFile(QStringLiteral("/srv/repository")));
        QVERIFY(!emitted.isEnabled());
        QCOMPARE(emitted.displayname(), QStringLiteral("Named one"));
    }

    void buttonsFollowTheCurrentRow_data()
    {
        // A child index of -1 means the group row itself.
        QTest::addColumn<int>("groupIndex");
        QTest::addColumn<int>("childIndex");
        QTest::addColumn<bool>("add");
        QTest::addColumn<bool>("remove");
        QTest::addColumn<bool>("test");

        // Default repositories can be tested but not added or removed. The other two groups accept
        // new rows, removing and testing need a repository row. There is no row for a temporary
        // repository because makeCore() has none.
        QTest::newRow("default group") << int(DefaultGroup) << -1 << false << false << false;
        QTest::newRow("default repository") << int(DefaultGroup) << 0 << false << false << true;
        QTest::newRow("temporary group") << int(TemporaryGroup) << -1 << true << false << false;
        QTest::newRow("user group") << int(UserGroup) << -1 << true << false << false;
        QTest::newRow("user repository") << int(UserGroup) << 0 << true << true << true;
    }

    void buttonsFollowTheCurrentRow()
    {
        QFETCH(int, groupIndex);
        QFETCH(int, childIndex);
        QFETCH(bool, add);
        QFETCH(bool, remove);
        QFETCH(bool, test);

        auto core = makeCore();
        SettingsDialog dialog(core.get());
        // The default group opens as current.
        QCOMPARE(tree(&dialog)->currentItem(), group(&dialog, DefaultGroup));
        QTreeWidgetItem *item = group(&dialog, groupIndex);
        if (childIndex >= 0) {
            item = item->child(childIndex);
        }
        // Making the row current is what updates the three buttons; nothing is clicked here.
        tree(&dialog)->setCurrentItem(item);
        QCOMPARE(child<QPushButton>(&dialog, "m_addRepository")->isEnabled(), add);
        QCOMPARE(child<QPushButton>(&dialog, "m_removeRepository")->isEnabled(), remove);
        QCOMPARE(child<QPushButton>(&dialog, "m_testRepository")->isEnabled(), test);
    }

    void addAndRemoveRepositories()
    {
        auto core = makeCore();
        SettingsDialog dialog(core.get());
        dialog.show();
        auto *replace = child<QCheckBox>(&dialog, "m_useTmpRepositories");
        QTreeWidgetItem *temporary = group(&dialog, TemporaryGroup);
        QTreeWidgetItem *users = group(&dialog, UserGroup);
        // Without a temporary repository there is nothing that could replace the others, so the
        // box starts disabled.
        QVERIFY(!replace->isEnabled());

        // Under a group at its top, under a row before it.
        tree(&dialog)->setCurrentItem(users);
        // The new row goes to index 0 and pushes the existing one to index 1. It also becomes
        // current and opens its editor, which the next steps use.
        child<QPushButton>(&dialog, "m_addRepository")->click();
        QCOMPARE(users->childCount(), 2);
        auto *added = static_cast<RepositoryItem *>(users->child(0));
        QCOMPARE(tree(&dialog)->currentItem(), added);
        QVERIFY(added->repository().isEnabled());
        QVERIFY(!added->repository().isDefault());
        // The URL's editor is open on the new row.
        auto *editor = tree(&dialog)->viewport()->findChild<QLineEdit *>();
        QVERIFY(editor);
        QTest::keyClicks(editor, QStringLiteral("http://example.com/new"));
        QTest::keyClick(editor, Qt::Key_Return);
        // The delegate commits after Return through a queued call, so the URL arrives only once
        // the event loop has run. A plain comparison here would come too early.
        QTRY_COMPARE(added->repository().url(), QUrl(QStringLiteral("http://example.com/new")));
        // Index 1 is the original repository. Adding with it current inserts the new row before
        // it, so it moves on to index 2.
        tree(&dialog)->setCurrentItem(users->child(1));
        child<QPushButton>(&dialog, "m_addRepository")->click();
        QCOMPARE(users->childCount(), 3);
        QCOMPARE(static_cast<RepositoryItem *>(users->child(2))->repository().url(),
                 QUrl(QStringLiteral("http://example.com/user")));

        // The second new row has an editor open as well. It is closed, and its deletion awaited,
        // before the next row is added, so that the old editor doesn't linger in the viewport.
        QTest::keyClick(tree(&dialog)->viewport()->findChild<QLineEdit *>(), Qt::Key_Return);
        QTRY_VERIFY(!tree(&dialog)->viewport()->findChild<QLineEdit *>());
        tree(&dialog)->setCurrentItem(temporary);
        child<QPushButton>(&dialog, "m_addRepository")->click();
        QCOMPARE(temporary->childCount(), 1);
        QVERIFY(replace->isEnabled());
        // Replacing means that only the temporary repositories count, which the tree shows by
        // disabling the two other groups.
        replace->click();
        QVERIFY(replace->isChecked());
        QVERIFY(!(group(&dialog, DefaultGroup)->flags() & Qt::ItemIsEnabled));
        QVERIFY(!(users->flags() & Qt::ItemIsEnabled));

        // Removing the last temporary repository must also clear and disable the box. If it stayed
        // checked, the other groups would remain disabled with nothing to take their place.
        tree(&dialog)->setCurrentItem(temporary->child(0));
        child<QPushButton>(&dialog, "m_removeRepository")->click();
        QCOMPARE(temporary->childCount(), 0);
        QVERIFY(!replace->isChecked());
        QVERIFY(!replace->isEnabled());
        QVERIFY(group(&dialog, DefaultGroup)->flags() & Qt::ItemIsEnabled);
        QVERIFY(users->flags() & Qt::ItemIsEnabled);

        // Cancel drops every edit.
        QSignalSpy changed(&dialog, &SettingsDialog::networkSettingsChanged);
        // Two user repositories were added above and are still in the tree, so there is something
        // to lose here; rejecting must not report it.
        child<QDialogButtonBox>(&dialog, "buttonBox")->button(QDialogButtonBox::Cancel)->click();
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QCOMPARE(changed.count(), 0);
    }

    void replacementRepositoriesOpenTheTemporaryGroup()
    {
        auto core = makeCore();
        // The true marks the temporary repositories as a replacement for the others, so the dialog
        // has to open with the box already checked.
        core->settings().setTemporaryRepositories({repository(QStringLiteral("http://example.com/tmp"), false)}, true);
        SettingsDialog dialog(core.get());
        auto *replace = child<QCheckBox>(&dialog, "m_useTmpRepositories");
        QVERIFY(replace->isChecked());
        QVERIFY(replace->isEnabled());
        // The default group, normally current at the start, is disabled in this state.
        QCOMPARE(tree(&dialog)->currentItem(), group(&dialog, TemporaryGroup));
        QVERIFY(!(group(&dialog, DefaultGroup)->flags() & Qt::ItemIsEnabled));
        QVERIFY(!(group(&dialog, UserGroup)->flags() & Qt::ItemIsEnabled));
        QVERIFY(group(&dialog, TemporaryGroup)->flags() & Qt::ItemIsEnabled);

        QSignalSpy changed(&dialog, &SettingsDialog::networkSettingsChanged);
        // Clearing the box is the only edit. The emission therefore comes from the replacement
        // flag alone, and the temporary repository itself stays in the list.
        replace->click();
        QVERIFY(group(&dialog, UserGroup)->flags() & Qt::ItemIsEnabled);
        clickOk(&dialog);
        QCOMPARE(changed.count(), 1);
        const Settings emitted = changed.at(0).at(0).value<Settings>();
        QVERIFY(!emitted.hasReplacementRepos());
        QCOMPARE(emitted.temporaryRepositories(), core->settings().temporaryRepositories());
    }

    void okReportsOnlyRealChanges_data()
    {
        // A keyword that okReportsOnlyRealChanges() turns into one edit. The empty one matches no
        // branch, so OK is clicked on an untouched dialog.
        QTest::addColumn<QString>("edit");
        QTest::addColumn<bool>("emitted");

        QTest::newRow("nothing") << "" << false;
        // Writes the value that is already there. The dialog has to compare contents; a mere "was
        // edited" mark would report this row.
        QTest::newRow("same user name again") << "same user" << false;
        QTest::newRow("user name") << "user" << true;
        QTest::newRow("password") << "password" << true;
        QTest::newRow("use") << "use" << true;
        QTest::newRow("system proxy") << "system" << true;
    }

    void okReportsOnlyRealChanges()
    {
        QFETCH(QString, edit);
        QFETCH(bool, emitted);

        auto core = makeCore();
        SettingsDialog dialog(core.get());
        QTreeWidgetItem *row = group(&dialog, UserGroup)->child(0);
        // Column 1 is the use check box, 2 the user name and 3 the password. The edits go through
        // the item's setData(), as they would from an editor.
        if (edit == QLatin1String("same user")) {
            row->setData(2, Qt::EditRole, QStringLiteral("alice"));
        } else if (edit == QLatin1String("user")) {
            row->setData(2, Qt::EditRole, QStringLiteral("bob"));
        } else if (edit == QLatin1String("password")) {
            row->setData(3, Qt::EditRole, QStringLiteral("other"));
        } else if (edit == QLatin1String("use")) {
            row->setData(1, Qt::CheckStateRole, Qt::Unchecked);
        } else if (edit == QLatin1String("system")) {
            child<QRadioButton>(&dialog, "m_systemProxySettings")->setChecked(true);
        }
        // Set up after the edit and before OK, so what is counted is the report made on OK.
        QSignalSpy changed(&dialog, &SettingsDialog::networkSettingsChanged);
        clickOk(&dialog);
        QCOMPARE(changed.count(), emitted ? 1 : 0);
        if (emitted) {
            // The network part only.
            const Settings settings = changed.at(0).at(0).value<Settings>();
            QCOMPARE(settings.defaultRepositories(), core->settings().defaultRepositories());
            // General settings such as the application's name stay out of the report, so a
            // receiver can't mistake it for a complete set.
            QVERIFY(!settings.containsValue(QStringLiteral("Name")));
        }
    }

    void hiddenRepositoryPageShowsOnlyTheNetwork()
    {
        auto core = makeCore();
        // Has to be set before the dialog is built, since the constructor is where the test
        // expects the page to be dropped.
        core->settings().setRepositorySettingsPageVisible(false);
        SettingsDialog dialog(core.get());
        auto *tabs = child<QTabWidget>(&dialog, "tabWidget");
        // The repository page is gone from the tabs, not just disabled. The core still has its
        // repositories, and OK must not take the hidden page for a change to them.
        QCOMPARE(tabs->count(), 1);
        QCOMPARE(tabs->tabText(0), QStringLiteral("Network"));
        QSignalSpy changed(&dialog, &SettingsDialog::networkSettingsChanged);
        clickOk(&dialog);
        QCOMPARE(changed.count(), 0);
    }

    void testingRepositories_data()
    {
        // The path is completed by url() at run time. An answer of 0 names no button, which is
        // fine for the good row because no box may appear there.
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("boxShown");
        QTest::addColumn<bool>("enabledAfter");
        QTest::addColumn<QString>("detail");

        QTest::newRow("good") << "/tree/good" << 0 << false << true << "";
        // Yes agrees to disable the failing repository, No keeps it in use. Only the start of the
        // detail is compared, as the parser's own message follows it.
        QTest::newRow("broken, disabled")
            << "/tree/broken" << int(QMessageBox::Yes) << true << false << "Could not parse Updates.xml! Error:";
        QTest::newRow("broken, kept") << "/tree/broken" << int(QMessageBox::No) << true << true
                                      << "Could not parse Updates.xml! Error:";
    }

    void testingRepositories()
    {
        QFETCH(QString, path);
        QFETCH(int, answer);
        QFETCH(bool, boxShown);
        QFETCH(bool, enabledAfter);
        QFETCH(QString, detail);

        // A bare core instead of makeCore(), so the row under test is the only one in the user
        // group and points to the local server.
        auto core = std::make_unique<PackageManagerCore>();
        core->settings().setUserRepositories({repository(url(path), false)});
        SettingsDialog dialog(core.get());
        dialog.show();
        QString detailedText;
        // Must exist before testUserRow(), which does not return until the box has been answered.
        // For the good row it simply stays unanswered.
        std::unique_ptr<DialogAnswerer> box(answerBox(QMessageBox::StandardButton(answer), &detailedText));

        testUserRow(&dialog, 10000);
        QCOMPARE(box->answered(), boxShown);
        if (boxShown) {
            QVERIFY2(detailedText.startsWith(detail), qPrintable(detailedText));
        }
        auto *row = static_cast<RepositoryItem *>(group(&dialog, UserGroup)->child(0));
        QCOMPARE(row->repository().isEnabled(), enabledAfter);
        // The dialog locks its tabs and buttons while a test runs; both have to be usable again
        // after success and after failure.
        QVERIFY(child<QTabWidget>(&dialog, "tabWidget")->isEnabled());
        QVERIFY(child<QDialogButtonBox>(&dialog, "buttonBox")->isEnabled());
    }

    // The test's budget does not run while a person types credentials.
    void credentialsAskedDuringATestDoNotTimeOut()
    {
        MessageCapture capture;
        auto core = std::make_unique<PackageManagerCore>();
        core->settings().setUserRepositories({repository(url(QStringLiteral("/authtree/good")), false)});
        SettingsDialog dialog(core.get());
        dialog.show();
        // Waits for the box that reports a failed test. It is expected not to turn up, which is
        // checked with found() afterwards.
        std::unique_ptr<DialogAnswerer> box(answerBox(QMessageBox::No));
        bool tabsDisabledMeanwhile = false;
        // The handler works on locals by reference, so the dialog and the flag are declared before
        // this object and outlive it.
        DialogAnswerer credentials(
            DialogAnswerer::byName(QStringLiteral("Dialog")),
            [&](QWidget *widget) {
                // Read while the test is waiting for input: with the tabs locked the user can't
                // edit or remove the row being tested.
                tabsDisabledMeanwhile = !child<QTabWidget>(&dialog, "tabWidget")->isEnabled();
                child<QLineEdit>(widget, "userEdit")->setText(QStringLiteral("alice"));
                child<QLineEdit>(widget, "passwordEdit")->setText(QStringLiteral("s3cret"));
                static_cast<QDialog *>(widget)->accept();
            },
            // Three times the budget: the deadline would have ended the test
            // twice over if it ran on.
            3000);

        // The credentials come after 3000 ms, the budget is 1000 ms. The test can succeed only if
        // the clock stands still while the credentials dialog is open.
        testUserRow(&dialog, 1000);
        QVERIFY(credentials.answered());
        QVERIFY(tabsDisabledMeanwhile);
        QVERIFY(!box->found());
        // A copy of the row's repository, which now has to hold what was typed and still be
        // enabled. It also serves as the expected value for the settings reported on OK.
        const Repository tested = static_cast<RepositoryItem *>(group(&dialog, UserGroup)->child(0))->repository();
        QCOMPARE(tested.username(), QStringLiteral("alice"));
        QCOMPARE(tested.password(), QStringLiteral("s3cret"));
        QVERIFY(tested.isEnabled());
        // The password passed through the dialog, the job and the request, and none of them may
        // have written it to the messages.
        QVERIFY(!MessageCapture::contains(QStringLiteral("s3cret")));

        // The credentials reach the settings the dialog reports.
        QSignalSpy changed(&dialog, &SettingsDialog::networkSettingsChanged);
        clickOk(&dialog);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).value<Settings>().userRepositories(), QSet<Repository>{tested});
    }

    void aServerThatNeverAnswersTimesOut()
    {
        // Listens, but nothing here reads a request or writes a reply. The client can connect and
        // then waits, which is the case only the budget can end.
        QTcpServer silent;
        // No port is given, so the system picks a free one; serverPort() is valid only after this
        // call.
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        auto core = std::make_unique<PackageManagerCore>();
        Repository mute = repository(QStringLiteral("http://127.0.0.1:%1/repo").arg(silent.serverPort()), false);
        // The timeout message names the repository by its display name, so the expected text needs
        // neither the URL nor the changing port.
        mute.setDisplayName(QStringLiteral("Mute"));
        core->settings().setUserRepositories({mute});
        SettingsDialog dialog(core.get());
        dialog.show();
        QString detailedText;
        std::unique_ptr<DialogAnswerer> box(answerBox(QMessageBox::Yes, &detailedText));

        // 300 ms instead of the usual 10000, so that the test spends little time on waiting for
        // the deadline.
        testUserRow(&dialog, 300);
        QVERIFY(box->answered());
        QCOMPARE(detailedText, QStringLiteral("Got a timeout while testing: 'Mute'"));
        // A timeout is handled like other failures: the box asks, and Yes disables the repository.
        QVERIFY(!static_cast<RepositoryItem *>(group(&dialog, UserGroup)->child(0))->repository().isEnabled());
    }
};

// Supplies main() with a QApplication and runs the private slots, initTestCase() first. The moc
// file is included below because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(tst_SettingsDialog)
#include "tst_settingsdialog.moc"
