/*
 * Opens the Start Menu page in a shown wizard over a real core and checks which folders it lists,
 * what its name field shows and which path it leaves in the core's StartMenuDir. Tests call
 * openPage(), which fills the core, builds page and wizard and walks forward to the page; they
 * then act on the page's child widgets and read the core back. Folders below one temporary
 * directory, made once in initTestCase(), serve as the two Start Menus.
 */
#include "core/packagemanagercore.h"
#include "ui/startmenudirectorypage.h"

#include "wizardfixture.h"

#include <QLineEdit>
#include <QListWidget>
#include <QtTest>

using Vantle::PackageManagerCore;
using Vantle::StartMenuDirectoryPage;

class tst_StartMenuDirectoryPage : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_tmp;
    CoreFixture m_fixture;
    std::unique_ptr<PackageManagerCore> m_core;
    // Handed to the wizard and not deleted here, so use it only between openPage() and cleanup().
    StartMenuDirectoryPage *m_page = nullptr;
    std::unique_ptr<PageWizard> m_wizard;

    QString tmp(const QString &relative) const { return m_tmp.filePath(relative); }

    // The page is built from the values the core holds at that moment.
    void openPage(const QHash<QString, QString> &values)
    {
        m_core = m_fixture.create();
        for (auto it = values.cbegin(); it != values.cend(); ++it) {
            m_core->setValue(it.key(), it.value());
        }
        m_page = new StartMenuDirectoryPage(m_core.get());
        m_wizard = std::make_unique<PageWizard>(
            m_core.get(), QHash<int, Vantle::PackageManagerPage *>{{PackageManagerCore::StartMenuSelection, m_page}});
        m_wizard->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_wizard.get()));
        while (m_wizard->currentId() != PackageManagerCore::StartMenuSelection) {
            const int before = m_wizard->currentId();
            m_wizard->next();
            // A next() that stays on its page would make this loop endless. QVERIFY returns from
            // openPage() only, so the calling test still runs on after a failure here.
            QVERIFY(m_wizard->currentId() != before);
        }
    }

    QLineEdit *lineEdit() const { return m_page->findChild<QLineEdit *>(QStringLiteral("StartMenuPathLineEdit")); }
    QListWidget *list() const { return m_page->findChild<QListWidget *>(); }

    QStringList listed() const
    {
        QStringList names;
        for (int i = 0; i < list()->count(); ++i) {
            names.append(list()->item(i)->text());
        }
        return names;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_fixture.useConfig(QByteArray(), &error), qPrintable(error));
        // Office lies in both trees and Science only in the second, so folders() can tell a merged
        // list from a doubled one.
        for (const char *folder : {"user/Games", "user/Office", "user/Tools", "all/Office", "all/Science"}) {
            QVERIFY(QDir().mkpath(tmp(QString::fromLatin1(folder))));
        }
        // A plain file among the folders: no row of folders_data() expects it in the list.
        QFile file(tmp(QStringLiteral("user/not-a-folder.lnk")));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    void cleanup()
    {
        // The wizard and its page hold a plain pointer to the core, so they go first.
        m_wizard.reset();
        m_core.reset();
    }

    void widgets()
    {
        openPage({});
        QCOMPARE(m_page->objectName(), QStringLiteral("StartMenuDirectoryPage"));
        QVERIFY(m_page->title().contains(QStringLiteral("Start Menu shortcuts")));
        QVERIFY(m_page->subTitle().contains(QStringLiteral("Select the Start Menu in which you would like to create "
                                                           "the program's shortcuts. You can also enter a name to "
                                                           "create a new folder.")));
        // Without a configured folder name the product's name is offered.
        QCOMPARE(lineEdit()->text(), QStringLiteral("My App"));
    }

    void folders_data()
    {
        QTest::addColumn<QString>("allUsers");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QString>("storedBelow");

        QTest::newRow("current user") << QStringLiteral("false") << QStringList{"Games", "Office", "Tools"}
                                      << QStringLiteral("user");
        // The user's folders come first, then those the other tree adds: its Office is already
        // listed, so only Science follows.
        QTest::newRow("all users") << QStringLiteral("true") << QStringList{"Games", "Office", "Tools", "Science"}
                                   << QStringLiteral("all");
        // The value is compared by case: "True" is not "true", so the current user's folders are
        // used.
        QTest::newRow("all users, other case")
            << QStringLiteral("True") << QStringList{"Games", "Office", "Tools"} << QStringLiteral("user");
    }

    void folders()
    {
        QFETCH(QString, allUsers);
        QFETCH(QStringList, expected);
        QFETCH(QString, storedBelow);
        openPage({{QStringLiteral("UserStartMenuProgramsPath"), tmp(QStringLiteral("user"))},
                  {QStringLiteral("AllUsersStartMenuProgramsPath"), tmp(QStringLiteral("all"))},
                  {QStringLiteral("AllUsers"), allUsers},
                  {QStringLiteral("StartMenuDir"), QStringLiteral("Configured")}});
        QCOMPARE(lineEdit()->text(), QStringLiteral("Configured"));
        QCOMPARE(listed(), expected);

        // Picking an entry names it; leaving stores it below the listed folder.
        list()->setCurrentRow(int(expected.indexOf(QStringLiteral("Office"))));
        QCOMPARE(lineEdit()->text(), QStringLiteral("Office"));
        m_wizard->next();
        // The storing tree depends on AllUsers, not on where the entry was listed: for "all
        // users", Office comes up once in the list and is stored as all/Office.
        QCOMPARE(m_core->value(QStringLiteral("StartMenuDir")), tmp(storedBelow + QStringLiteral("/Office")));
    }

    void typedNameIsStoredTrimmedEvenBackwards()
    {
        openPage({{QStringLiteral("UserStartMenuProgramsPath"), tmp(QStringLiteral("user"))}});
        lineEdit()->setText(QStringLiteral("  New Folder "));
        QCOMPARE(m_page->startMenuDir(), QStringLiteral("New Folder"));
        // Going back stores the name as well, trimmed at both ends with the inner blank kept.
        m_wizard->back();
        QCOMPARE(m_core->value(QStringLiteral("StartMenuDir")), tmp(QStringLiteral("user/New Folder")));

        m_page->setStartMenuDir(QStringLiteral(" Set "));
        QCOMPARE(lineEdit()->text(), QStringLiteral("Set"));
    }

    void missingStartMenuFolder()
    {
        openPage({{QStringLiteral("UserStartMenuProgramsPath"), tmp(QStringLiteral("missing"))},
                  {QStringLiteral("StartMenuDir"), QStringLiteral("Mine")}});
        // A folder that does not exist gives an empty list, yet the name is still stored below it.
        QCOMPARE(list()->count(), 0);
        m_wizard->next();
        QCOMPARE(m_core->value(QStringLiteral("StartMenuDir")), tmp(QStringLiteral("missing/Mine")));
    }
};

QTEST_MAIN(tst_StartMenuDirectoryPage)
#include "tst_startmenudirectorypage.moc"
