/*
 * Checks the installation folder page in a shown wizard: the warning that follows the typed path
 * and disables Next, the questions and refusals that come only when Next is pressed, and the path
 * that leaving the page stores as TargetDir. openPage() builds fixture, core, page and wizard anew
 * for one configuration, so HOME and the folders on disk must be ready before it. Table cells
 * carry placeholders that resolve() fills when the row runs. Automatic answers belong to a shared
 * message box handler and outlast the test that sets them; captured log lines tell which box came
 * up.
 */
#include "core/packagemanagercore.h"
#include "foundation/fileutils.h"
#include "foundation/messageboxhandler.h"
#include "ui/targetdirectorypage.h"

#include "../foundation/messagecapture.h"
#include "dialoganswerer.h"
#include "wizardfixture.h"
#include "../support/programend.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <unistd.h>

using Vantle::MessageBoxHandler;
using Vantle::PackageManagerCore;
using Vantle::TargetDirectoryPage;

class tst_TargetDirectoryPage : public QObject
{
    Q_OBJECT

private:
    // One directory for the whole run. What a test creates is still there for the next one, which
    // is why tests and table rows work in subfolders of their own.
    QTemporaryDir m_tmp;
    QByteArray m_oldHome;
    std::unique_ptr<CoreFixture> m_fixture;
    // Made by the fixture and used by the wizard through a plain pointer. Members are destroyed
    // from the last to the first, so this order takes the wizard down before the core, and the
    // core before the fixture.
    std::unique_ptr<PackageManagerCore> m_core;
    // Handed to the wizard and not deleted here; each openPage() replaces it, and it must not be
    // used after cleanup().
    TargetDirectoryPage *m_page = nullptr;
    std::unique_ptr<PageWizard> m_wizard;

    QString tmp(const QString &relative) const { return m_tmp.filePath(relative); }

    // Replaces the placeholders %tmp% and %home% of a table cell.
    QString resolve(QString text) const
    {
        // Has to happen while the row runs: Qt Test fills a table before init() sets HOME for its
        // rows, so a home path put in there could be an outdated one. With the usual HOME,
        // "%home%/apps" becomes above/home/apps below the temporary directory.
        return text.replace(QLatin1String("%home%"), QDir::homePath()).replace(QLatin1String("%tmp%"), m_tmp.path());
    }

    void setHome(const QString &path)
    {
        // The folder is created first, so HOME names one that exists.
        QVERIFY(QDir().mkpath(path));
        qputenv("HOME", QFile::encodeName(path));
    }

    // A wizard on the target directory page, over a core with this extra
    // configuration.
    void openPage(const QByteArray &config, bool withTargetDir = false)
    {
        // Takes down what an earlier call in the same test may have left, users before what they
        // use.
        m_wizard.reset();
        m_core.reset();
        m_fixture = std::make_unique<CoreFixture>();
        QString error;
        // The configuration has to be in place before create() builds a core from it.
        QVERIFY2(m_fixture->useConfig(config, &error, withTargetDir), qPrintable(error));
        m_core = m_fixture->create();
        m_page = new TargetDirectoryPage(m_core.get());
        m_wizard = std::make_unique<PageWizard>(
            m_core.get(), QHash<int, Vantle::PackageManagerPage *>{{PackageManagerCore::TargetDirectory, m_page}});
        // QWizard enters its start page when it is first shown, so next() below has a page to
        // leave only after this.
        m_wizard->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_wizard.get()));
        m_wizard->next();
        // A failure returns from openPage() only; the calling test goes on, on whatever page the
        // wizard shows.
        QCOMPARE(m_wizard->currentId(), int(PackageManagerCore::TargetDirectory));
    }

    QLineEdit *lineEdit() const { return m_page->findChild<QLineEdit *>(QStringLiteral("TargetDirectoryLineEdit")); }
    QString warning() const { return m_page->findChild<QLabel *>(QStringLiteral("WarningLabel"))->text(); }

    // Creates the missing parent folders too. The result of mkpath() is not looked at, since
    // open() fails when the folder is missing. The default content makes a file of one byte.
    static bool writeFile(const QString &path, const QByteArray &content = "x")
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        m_oldHome = qgetenv("HOME");
        // Used by the "link to root" row. Made once, because QFile::link() fails when the name is
        // already taken.
        QVERIFY(QFile::link(QStringLiteral("/"), tmp(QStringLiteral("rootlink"))));
    }

    // Runs before each row, because prefill() moves HOME elsewhere. The extra level "above"
    // provides a folder that contains the home folder without being it.
    void init() { setHome(tmp(QStringLiteral("above/home"))); }

    void cleanup()
    {
        m_wizard.reset();
        m_core.reset();
        m_fixture.reset();
    }

    void cleanupTestCase() { qputenv("HOME", m_oldHome); }

    void widgets()
    {
        openPage(QByteArray());
        QCOMPARE(m_page->objectName(), QStringLiteral("TargetDirectoryPage"));
        QVERIFY(m_page->title().contains(QStringLiteral("Installation Folder")));
        QCOMPARE(m_page->findChild<QLabel *>(QStringLiteral("MessageLabel"))->text(),
                 QStringLiteral("Please specify the folder where My App will be installed."));
        auto *browse = m_page->findChild<QPushButton *>(QStringLiteral("BrowseDirectoryButton"));
        QVERIFY(browse);
        QCOMPARE(browse->text(), QStringLiteral("B&rowse..."));
        auto *label = m_page->findChild<QLabel *>(QStringLiteral("WarningLabel"));
        // A palette keeps separate colours for active and inactive windows, so both are checked:
        // the warning stays red when the window loses the focus.
        QCOMPARE(label->palette().color(QPalette::Inactive, QPalette::WindowText), QColor(Qt::red));
        QCOMPARE(label->palette().color(QPalette::Active, QPalette::WindowText), QColor(Qt::red));
        // Return in the line edit presses Next.
        QVERIFY(qobject_cast<QPushButton *>(m_wizard->button(QWizard::NextButton))->isDefault());
    }

    void warnings_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");

        const QString empty = QStringLiteral("The installation path cannot be empty, please specify a valid folder.");
        const QString nonAscii = QStringLiteral(
            "The path or installation directory contains non ASCII characters. This is currently not supported! "
            "Please choose a different path or installation directory.");
        // %1 is the folder as the page resolves it, which may differ from the text typed.
        const QString forbidden =
            QStringLiteral("As the install directory is completely deleted, installing in %1 is forbidden.");
        const QString character =
            QStringLiteral("The installation path must not contain '%1', please specify a valid folder.");
        const QByteArray noSpaces = "<AllowSpaceInPath>false</AllowSpaceInPath>";

        QTest::newRow("empty") << QByteArray() << QString() << empty;
        // The text is trimmed before it is checked, so blanks alone count as empty and not as a
        // relative path.
        QTest::newRow("blanks only") << QByteArray() << QStringLiteral("   ") << empty;
        QTest::newRow("relative") << QByteArray() << QStringLiteral("apps/x")
                                  << QStringLiteral(
                                         "The installation path cannot be relative, please specify an absolute path.");
        // This text breaks three rules at once, being relative, non-ASCII and holding a colon.
        // Only the first of them is reported.
        QTest::newRow("relative before other rules")
            << QByteArray() << QStringLiteral("caf\u00e9:x")
            << QStringLiteral("The installation path cannot be relative, please specify an absolute path.");
        QTest::newRow("non-ASCII") << QByteArray() << QStringLiteral("%tmp%/caf\u00e9") << nonAscii;
        // Second in the order: the non-ASCII rule is reported before the one on forbidden
        // characters.
        QTest::newRow("non-ASCII before colon") << QByteArray() << QStringLiteral("%tmp%/caf\u00e9:x") << nonAscii;
        QTest::newRow("non-ASCII allowed") << QByteArray("<AllowNonAsciiCharacters>true</AllowNonAsciiCharacters>")
                                           << QStringLiteral("%tmp%/caf\u00e9") << QString();
        QTest::newRow("tilde") << QByteArray() << QStringLiteral("%tmp%/a~b") << character.arg(QLatin1Char('~'));
        QTest::newRow("colon") << QByteArray() << QStringLiteral("/Applications/A:B")
                               << character.arg(QLatin1Char(':'));
        // Both ';' and '&' stand in the path; the warning names just the ';', which comes first.
        QTest::newRow("first forbidden character")
            << QByteArray() << QStringLiteral("%tmp%/a;b&c") << character.arg(QLatin1Char(';'));
        QTest::newRow("blank, spaces not allowed")
            << noSpaces << QStringLiteral("/Applications/My App") << character.arg(QLatin1Char(' '));
        QTest::newRow("blank, spaces allowed") << QByteArray() << QStringLiteral("/Applications/My App") << QString();
        // Even where blanks are not allowed, those around the path do no harm, as they are trimmed
        // off before the check.
        QTest::newRow("surrounding blanks are trimmed") << noSpaces << QStringLiteral("  %tmp%/x  ") << QString();
        QTest::newRow("root") << QByteArray() << QStringLiteral("/") << forbidden.arg(QLatin1Char('/'));
        // arg() replaces numbered markers only, so the %home% inserted here stays in the text
        // until resolve() fills it.
        QTest::newRow("home") << QByteArray() << QStringLiteral("%home%") << forbidden.arg(QStringLiteral("%home%"));
        // The warning shows the cleaned path, without the slash that was typed.
        QTest::newRow("home with trailing slash")
            << QByteArray() << QStringLiteral("%home%/") << forbidden.arg(QStringLiteral("%home%"));
        // Deleting this folder would delete the home folder inside it, so it is refused like the
        // home folder itself.
        QTest::newRow("above home") << QByteArray() << QStringLiteral("%tmp%/above")
                                    << forbidden.arg(QStringLiteral("%tmp%/above"));
        // The link is followed: the warning names "/" and not the link.
        QTest::newRow("link to root") << QByteArray() << QStringLiteral("%tmp%/rootlink")
                                      << forbidden.arg(QLatin1Char('/'));
        // The system's own folders, named as they are or through their links.
        for (const QString &system : {QStringLiteral("/usr"), QStringLiteral("/etc"), QStringLiteral("/var"),
                                      QStringLiteral("/bin"), QStringLiteral("/lib"), QStringLiteral("/opt"),
                                      QStringLiteral("/srv"), QStringLiteral("/boot")}) {
            // Empty for a folder this system does not have, and such a row is left out. Where /bin
            // is a link to /usr/bin, the warning expected for "/bin" names /usr/bin.
            const QString real = QFileInfo(system).canonicalFilePath();
            if (!real.isEmpty()) {
                QTest::newRow(qPrintable(QStringLiteral("system folder ") + system))
                    << QByteArray() << system << forbidden.arg(real);
            }
        }
        // Just the system folder itself is refused, not a folder below it; the same goes for the
        // home folder in the next row.
        QTest::newRow("below /opt") << QByteArray() << QStringLiteral("/opt/app") << QString();
        QTest::newRow("below home") << QByteArray() << QStringLiteral("%home%/apps") << QString();
        QTest::newRow("new folder") << QByteArray() << QStringLiteral("%tmp%/fresh/app") << QString();
    }

    void warnings()
    {
        QFETCH(QByteArray, config);
        QFETCH(QString, text);
        QFETCH(QString, expected);
        // The home folder of this row exists, so that it can be recognised.
        QVERIFY(QDir().mkpath(tmp(QStringLiteral("above/home/apps"))));
        openPage(config);

        lineEdit()->setText(resolve(text));
        // Read straight after setText(): the page checks the text on each change, with no event
        // loop turn needed.
        QCOMPARE(warning(), resolve(expected));
        QCOMPARE(m_page->targetDirWarning(), resolve(expected));
        // The label, targetDirWarning() and the Next button have to agree: Next is enabled exactly
        // when there is no warning.
        QCOMPARE(m_wizard->nextEnabled(), expected.isEmpty());
    }

    void warningFollowsEveryEdit()
    {
        openPage(QByteArray());
        lineEdit()->setText(QStringLiteral("relative"));
        QVERIFY(!warning().isEmpty());
        QVERIFY(!m_wizard->nextEnabled());
        // A valid path takes back both effects of the one before, the warning and the disabled
        // button.
        lineEdit()->setText(tmp(QStringLiteral("good")));
        QVERIFY(warning().isEmpty());
        QVERIFY(m_wizard->nextEnabled());
    }

    // A folder the file system cannot hold is refused on the page, with the
    // reason, while it can still be changed: Next stays disabled, so no run
    // starts and nobody is asked for administrator rights that could not
    // make the folder either. The limits are the file system's own.
    void folderTheFileSystemCannotHold_data()
    {
        QTest::addColumn<QString>("below");
        QTest::addColumn<QString>("reason");

        // pathconf() is asked about a folder that exists, and answers -1 when it fails or sets no
        // limit. The check below then ends the table, as the rows need real numbers.
        const long nameMax = ::pathconf(QFile::encodeName(m_tmp.path()).constData(), _PC_NAME_MAX);
        const long pathMax = ::pathconf(QFile::encodeName(m_tmp.path()).constData(), _PC_PATH_MAX);
        QVERIFY(nameMax > 0 && pathMax > 0);
        // The limits count bytes. An ASCII letter takes one byte, so here the length in characters
        // is also the length in bytes: with a limit of 255, this name has 255 and tooLong 256.
        const QString longest(int(nameMax), QLatin1Char('n'));
        const QString tooLong = longest + QLatin1Char('n');
        const QString name = QStringLiteral("A folder name in the installation path is %1 bytes long, but the file "
                                            "system at %2 holds names of at most %3 bytes. Please choose a shorter "
                                            "name.");
        // Relies on a limit below 260, such as the common 255.
        QTest::newRow("260 characters") << QString(260, QLatin1Char('x'))
                                        << name.arg(QStringLiteral("260"), m_tmp.path(), QString::number(nameMax));
        // The folder "fresh" does not exist, so the warning names the nearest one above it that
        // does, the temporary directory.
        QTest::newRow("one byte too many, below a new folder")
            << QStringLiteral("fresh/") + tooLong + QStringLiteral("/app")
            << name.arg(QString::number(nameMax + 1), m_tmp.path(), QString::number(nameMax));
        // The counterpart to the row before: "above" exists by the time the row runs, so it is the
        // folder named.
        QTest::newRow("below an existing folder")
            << QStringLiteral("above/") + tooLong
            << name.arg(QString::number(nameMax + 1), tmp(QStringLiteral("above")), QString::number(nameMax));
        // The limit itself is still allowed; an empty reason means that the page accepts the path.
        QTest::newRow("as long as it holds") << longest << QString();
        // Six names of 200 letters with their slashes make 1206 bytes: each name fits, and so does
        // the whole path where the limit is 4096.
        QTest::newRow("many long names") << (longest.left(200) + QLatin1Char('/')).repeated(6) << QString();

        QString deep;
        // Each round adds 201 bytes, so the loop ends on the first path that reaches the limit, at
        // most 200 bytes above it. Names of 200 letters keep the rule on single names out of play.
        while (QFile::encodeName(m_tmp.path() + QLatin1Char('/') + deep).size() < pathMax) {
            deep += longest.left(200) + QLatin1Char('/');
        }
        deep.chop(1);
        const QString path = m_tmp.path() + QLatin1Char('/') + deep;
        // The system's path limit counts the closing null byte, so a path can use one byte less:
        // with 4096, at most 4095.
        QTest::newRow("path too long")
            << deep
            << QStringLiteral("The installation path is %1 bytes long, but paths at %2 can be at most %3 bytes long. "
                              "Please choose a shorter path.")
                   .arg(QString::number(QFile::encodeName(path).size()), m_tmp.path(), QString::number(pathMax - 1));
    }

    void folderTheFileSystemCannotHold()
    {
        QFETCH(QString, below);
        QFETCH(QString, reason);
        QVERIFY(QDir().mkpath(tmp(QStringLiteral("above"))));
        openPage(QByteArray());
        MessageCapture capture;
        lineEdit()->setText(tmp(below));
        QCOMPARE(warning(), reason);
        QCOMPARE(m_wizard->nextEnabled(), reason.isEmpty());
        // The rows that fit are done here; the rest is about the refusal.
        if (reason.isEmpty()) {
            return;
        }
        // The window keeps its width: the reason names no long word.
        const int width = m_wizard->width();
        // Gives the layout a turn to react to the long warning before the width is compared.
        QCoreApplication::processEvents();
        QCOMPARE(m_wizard->width(), width);
        m_wizard->button(QWizard::NextButton)->click();
        QCOMPARE(m_wizard->currentId(), int(PackageManagerCore::TargetDirectory));
        // Nor does the wizard's next() get past it.
        m_wizard->next();
        QCOMPARE(m_wizard->currentId(), int(PackageManagerCore::TargetDirectory));
        // The refused folder has not been created, not even as an attempt.
        QVERIFY(!QFileInfo::exists(tmp(below)));
        QVERIFY2(!capture.contains(QStringLiteral("message box")), qPrintable(capture.lines().join(QLatin1Char('\n'))));
    }

    void prefill_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QString>("home");
        QTest::addColumn<QString>("expected");

        const QByteArray noSpaces = "<AllowSpaceInPath>false</AllowSpaceInPath>";
        QTest::newRow("spaces allowed") << QByteArray() << QStringLiteral("%tmp%/jo")
                                        << QStringLiteral("%tmp%/jo/My App");
        // The home folder has no blank, so only the product's name has to change: "My App" becomes
        // "MyApp".
        QTest::newRow("spaces not allowed")
            << noSpaces << QStringLiteral("%tmp%/jo") << QStringLiteral("%tmp%/jo/MyApp");
        // The home folder itself holds a blank, so any path below it would be refused. The page
        // offers the name directly below "/" instead.
        QTest::newRow("home with a blank, spaces not allowed")
            << noSpaces << QStringLiteral("%tmp%/jo doe") << QStringLiteral("/MyApp");
        QTest::newRow("home with a blank, spaces allowed")
            << QByteArray() << QStringLiteral("%tmp%/jo doe") << QStringLiteral("%tmp%/jo doe/My App");
        // A leading "~" in the configuration means the home folder, although a '~' typed on the
        // page is refused.
        QTest::newRow("configured below home") << QByteArray("<TargetDir>~/apps/x</TargetDir>")
                                               << QStringLiteral("%tmp%/jo") << QStringLiteral("%tmp%/jo/apps/x");
        QTest::newRow("configured with a variable") << QByteArray("<TargetDir>/opt/@ProductName@</TargetDir>")
                                                    << QStringLiteral("%tmp%/jo") << QStringLiteral("/opt/My App");
        // Cleaning merges the double slash, lets "x/.." cancel out and drops the last slash:
        // "/opt//x/../y/" gives "/opt/y".
        QTest::newRow("configured, cleaned") << QByteArray("<TargetDir>/opt//x/../y/</TargetDir>")
                                             << QStringLiteral("%tmp%/jo") << QStringLiteral("/opt/y");
    }

    void prefill()
    {
        QFETCH(QByteArray, config);
        QFETCH(QString, home);
        QFETCH(QString, expected);
        // Has to come before openPage(), as the field is filled in while the wizard opens the
        // page.
        setHome(resolve(home));
        openPage(config);
        QCOMPARE(lineEdit()->text(), resolve(expected));
    }

    void configuredTargetDirPrefills()
    {
        // With true, the fixture's configuration also names a target folder, the one compared
        // below.
        openPage(QByteArray(), true);
        QCOMPARE(lineEdit()->text(), m_fixture->target.path());
    }

    void leavingStoresTheFolderEvenBackwards()
    {
        openPage(QByteArray());
        lineEdit()->setText(QStringLiteral("  ") + tmp(QStringLiteral("chosen")) + QStringLiteral(" "));
        // Going back stores the path just as going forward does, and without the blanks typed
        // around it.
        m_wizard->back();
        QCOMPARE(m_wizard->currentId(), int(PackageManagerCore::Introduction));
        QCOMPARE(m_core->value(QStringLiteral("TargetDir")), tmp(QStringLiteral("chosen")));

        // Going forward again brings back the folder typed before.
        m_wizard->next();
        QCOMPARE(lineEdit()->text(), tmp(QStringLiteral("chosen")));
        lineEdit()->setText(tmp(QStringLiteral("other")));
        // The folder "other" does not exist, so no question comes up and the wizard moves on.
        m_wizard->next();
        QCOMPARE(m_wizard->currentId(), int(PackageManagerCore::ComponentSelection));
        QCOMPARE(m_core->value(QStringLiteral("TargetDir")), tmp(QStringLiteral("other")));
    }

    // Return on the question keeps the user's folder: No is its default.
    // Before next(), whose automatic answers stay with the handler.
    void overwriteQuestionDefaultsToNo()
    {
        const QString folder = tmp(QStringLiteral("default/notes"));
        QVERIFY(writeFile(folder + QStringLiteral("/.notes")));
        openPage(QByteArray());
        lineEdit()->setText(folder);
        QString defaultButton;
        // A real box has to open here, so no automatic answer may be set for this question yet. Qt
        // Test runs the slots in the order of their declaration, which is why the place of this
        // test matters.
        DialogAnswerer answerer(DialogAnswerer::byType<QMessageBox>(), [&defaultButton](QWidget *widget) {
            auto *box = static_cast<QMessageBox *>(widget);
            if (box->defaultButton()) {
                // Copied while the box is open, since the box is not there to ask once next() has
                // returned.
                defaultButton = box->defaultButton()->text();
            }
            QTest::keyClick(box, Qt::Key_Return);
        });
        m_wizard->next();
        QVERIFY(answerer.answered());
        // The expected label is read from a fresh box, so it matches whatever text Qt gives the No
        // button in this environment.
        QCOMPARE(defaultButton, QMessageBox(QMessageBox::Warning, QString(), QString(), QMessageBox::No)
                                    .button(QMessageBox::No)
                                    ->text());
        QCOMPARE(m_wizard->currentId(), int(PackageManagerCore::TargetDirectory));
        QVERIFY(QFileInfo(folder + QStringLiteral("/.notes")).isFile());
    }

    // Each row names a layout that next() builds on disk, the answer given should the overwrite
    // question appear, the one box expected (empty for none), and whether the wizard leaves the
    // page.
    void next_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QString>("layout");
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("box");
        QTest::addColumn<bool>("goesOn");

        const int yes = QMessageBox::Yes;
        const int no = QMessageBox::No;
        const QByteArray keep = "<RemoveTargetDir>false</RemoveTargetDir>";
        QTest::newRow("nothing there") << QByteArray() << QStringLiteral("none") << yes << QString() << true;
        // Answered No on purpose: if the question came up after all, the wizard would stay and the
        // row would fail twice over.
        QTest::newRow("empty folder") << QByteArray() << QStringLiteral("empty") << no << QString() << true;
        QTest::newRow("hidden files only") << QByteArray() << QStringLiteral("hidden") << no
                                           << QStringLiteral("OverwriteTargetDirectory") << false;
        QTest::newRow("hidden files only, Yes") << QByteArray() << QStringLiteral("hidden") << yes
                                                << QStringLiteral("OverwriteTargetDirectory") << true;
        // A folder that holds nothing but .DS_Store counts as empty, unlike one with other hidden
        // files.
        QTest::newRow("only .DS_Store") << QByteArray() << QStringLiteral("finder") << no << QString() << true;
        // This box only informs. The Yes belongs to the overwrite question, which is not asked, so
        // the page stays.
        QTest::newRow("previous installation")
            << QByteArray() << QStringLiteral("installation") << yes << QStringLiteral("TargetDirectoryInUse") << false;
        QTest::newRow("named maintenance tool")
            << QByteArray("<MaintenanceToolName>Maintain</MaintenanceToolName>") << QStringLiteral("named tool") << yes
            << QStringLiteral("TargetDirectoryInUse") << false;
        // The same folder as in the row before, but without the configured name: "Maintain" is
        // then an ordinary file, and the folder is merely not empty.
        QTest::newRow("other tool name is no installation") << QByteArray() << QStringLiteral("named tool") << yes
                                                            << QStringLiteral("OverwriteTargetDirectory") << true;
        QTest::newRow("non-empty, Yes") << QByteArray() << QStringLiteral("full") << yes
                                        << QStringLiteral("OverwriteTargetDirectory") << true;
        QTest::newRow("non-empty, No") << QByteArray() << QStringLiteral("full") << no
                                       << QStringLiteral("OverwriteTargetDirectory") << false;
        QTest::newRow("file") << QByteArray() << QStringLiteral("file") << yes << QStringLiteral("WrongTargetDirectory")
                              << false;
        QTest::newRow("link to a file") << QByteArray() << QStringLiteral("file link") << yes
                                        << QStringLiteral("WrongTargetDirectory") << false;
        // A target that is not removed on uninstallation puts the user's files at no such risk, so
        // the question is left out.
        QTest::newRow("kept target, non-empty") << keep << QStringLiteral("full") << no << QString() << true;
        // Kept or not, the folder holds another installation's steps.
        QTest::newRow("kept target, installation")
            << keep << QStringLiteral("installation") << no << QStringLiteral("TargetDirectoryInUse") << false;
        // The data file alone is enough to recognise an installation; the executable need not be
        // there.
        QTest::newRow("kept target, an installation's data only")
            << keep << QStringLiteral("data only") << no << QStringLiteral("TargetDirectoryInUse") << false;
        // "0" reads as false, so the target is kept; in the row below "yes" does not, so the
        // question is asked.
        QTest::newRow("kept target given as 0")
            << QByteArray("<RemoveTargetDir>0</RemoveTargetDir>") << QStringLiteral("full") << no << QString() << true;
        QTest::newRow("removed target given as yes")
            << QByteArray("<RemoveTargetDir>yes</RemoveTargetDir>") << QStringLiteral("full") << no
            << QStringLiteral("OverwriteTargetDirectory") << false;
    }

    void next()
    {
        QFETCH(QByteArray, config);
        QFETCH(QString, layout);
        QFETCH(int, answer);
        QFETCH(QString, box);
        QFETCH(bool, goesOn);

        // A folder per row, since the temporary directory is shared. Blanks and commas become
        // dashes: "non-empty, Yes" gives "non-empty--Yes".
        const QString folder = tmp(QStringLiteral("next/") + QString::fromLatin1(QTest::currentDataTag())
                                                                 .replace(QLatin1Char(' '), QLatin1Char('-'))
                                                                 .replace(QLatin1Char(','), QLatin1Char('-')));
        // The layout "none" matches no branch, so the folder does not exist when Next is pressed.
        if (layout == QLatin1String("empty")) {
            QVERIFY(QDir().mkpath(folder));
        } else if (layout == QLatin1String("hidden")) {
            QVERIFY(writeFile(folder + QStringLiteral("/.hidden")));
            QVERIFY(QDir().mkpath(folder + QStringLiteral("/.git")));
        } else if (layout == QLatin1String("finder")) {
            QVERIFY(writeFile(folder + QStringLiteral("/.DS_Store")));
        } else if (layout == QLatin1String("installation")) {
            // The tool writer's layout for a program that runs outside a
            // bundle, as this test does: the executable beside its data.
            QVERIFY(writeFile(folder + QStringLiteral("/maintenancetool")));
            QVERIFY(writeFile(folder + QStringLiteral("/maintenancetool.dat")));
        } else if (layout == QLatin1String("data only")) {
            QVERIFY(writeFile(folder + QStringLiteral("/maintenancetool.dat")));
        } else if (layout == QLatin1String("named tool")) {
            QVERIFY(writeFile(folder + QStringLiteral("/Maintain")));
        } else if (layout == QLatin1String("full")) {
            QVERIFY(writeFile(folder + QStringLiteral("/readme.txt")));
        } else if (layout == QLatin1String("file")) {
            QVERIFY(writeFile(folder));
        } else if (layout == QLatin1String("file link")) {
            // The real file lies beside the link, under the folder's name with ".target" added.
            // Writing it also creates the parent folder that the link needs.
            QVERIFY(writeFile(folder + QStringLiteral(".target")));
            QVERIFY(QFile::link(folder + QStringLiteral(".target"), folder));
        }
        MessageBoxHandler *handler = MessageBoxHandler::instance();
        // Set for all three boxes before Next is pressed, as a box without an answer would wait
        // for a person. The answers stay with the handler after this test.
        handler->setAutomaticAnswer(QStringLiteral("TargetDirectoryInUse"), QMessageBox::Ok);
        handler->setAutomaticAnswer(QStringLiteral("WrongTargetDirectory"), QMessageBox::Ok);
        handler->setAutomaticAnswer(QStringLiteral("OverwriteTargetDirectory"), QMessageBox::StandardButton(answer));

        openPage(config);
        lineEdit()->setText(folder);
        // None of these folders gives a warning while typing; they are judged only when Next is
        // pressed.
        QVERIFY2(m_wizard->nextEnabled(), qPrintable(warning()));
        {
            // The block limits the capture to the click, so that nothing logged while the page
            // opened is taken for a box.
            MessageCapture capture;
            m_wizard->button(QWizard::NextButton)->click();
            const QStringList boxes = capture.lines().filter(QStringLiteral("message box"));
            if (box.isEmpty()) {
                QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join(QLatin1Char('\n'))));
            } else {
                // Exactly one box: a refusal is not followed by a second question about the same
                // folder.
                QCOMPARE(boxes.size(), 1);
                QVERIFY2(boxes.first().contains(box), qPrintable(boxes.first()));
            }
        }
        QCOMPARE(m_wizard->currentId(),
                 int(goesOn ? PackageManagerCore::ComponentSelection : PackageManagerCore::TargetDirectory));
        // A refused box leaves the folder as it was.
        QCOMPARE(lineEdit()->text(), folder);
    }

    // A program that runs from a bundle writes the maintenance tool as a
    // bundle too; the page then looks for that bundle's executable. Run in a
    // copy of this test placed inside a bundle.
    void previousInstallationFromABundle()
    {
        if (!Vantle::isInBundle(QCoreApplication::applicationDirPath())) {
            const QString folder = tmp(QStringLiteral("Runner.app/Contents/MacOS"));
            QVERIFY(QDir().mkpath(folder));
            const QString copy = folder + QStringLiteral("/Runner");
            // A copy and not a link: on Linux, Qt takes the program's path from /proc/self/exe,
            // which resolves links, so a linked program would not find itself inside the bundle.
            QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), copy));
            QProcess child;
            // Merges both channels, so that the message below shows everything the child printed
            // when it fails.
            child.setProcessChannelMode(QProcess::MergedChannels);
            // The argument limits the child to this one test function. There the bundle check is
            // true, so it skips this branch and runs the part below.
            child.start(copy, {QStringLiteral("previousInstallationFromABundle")});
            QVERIFY(TestSupport::waitForProgram(child, 60000).ended());
            QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, child.readAll().constData());
            return;
        }

        MessageBoxHandler *handler = MessageBoxHandler::instance();
        handler->setAutomaticAnswer(QStringLiteral("TargetDirectoryInUse"), QMessageBox::Ok);
        handler->setAutomaticAnswer(QStringLiteral("OverwriteTargetDirectory"), QMessageBox::No);
        const QString bundled = tmp(QStringLiteral("bundled"));
        QVERIFY(writeFile(bundled + QStringLiteral("/maintenancetool.app/Contents/MacOS/maintenancetool")));
        QVERIFY(writeFile(bundled + QStringLiteral("/maintenancetool.dat")));
        const QString flat = tmp(QStringLiteral("flat"));
        // The executable alone, outside a bundle. A program in a bundle does not look there, so
        // this folder counts as merely not empty.
        QVERIFY(writeFile(flat + QStringLiteral("/maintenancetool")));

        openPage(QByteArray());
        // Both folders are refused, so the wizard stays on the page and one page serves both
        // rounds.
        for (const QString &folder : {bundled, flat}) {
            lineEdit()->setText(folder);
            MessageCapture capture;
            m_wizard->next();
            QCOMPARE(m_wizard->currentId(), int(PackageManagerCore::TargetDirectory));
            // The page stays in both rounds, so only the name of the box tells a recognised
            // installation from a folder that is just not empty.
            QVERIFY(capture.contains(folder == bundled ? QStringLiteral("box TargetDirectoryInUse")
                                                       : QStringLiteral("box OverwriteTargetDirectory")));
        }
    }

    void overwriteQuestionText()
    {
        QVERIFY(writeFile(tmp(QStringLiteral("question/file"))));
        // With No the page stays; what matters here is the text in the log.
        MessageBoxHandler::instance()->setAutomaticAnswer(QStringLiteral("OverwriteTargetDirectory"), QMessageBox::No);
        openPage(QByteArray());
        lineEdit()->setText(tmp(QStringLiteral("question")));
        MessageCapture capture;
        m_wizard->next();
        // The log quotes the text, so its line feeds show escaped.
        QVERIFY(capture.contains(QStringLiteral(
            "created warning message box OverwriteTargetDirectory: 'Warning', You have selected an existing, "
            "non-empty folder for installation.\\nNote that it will be completely wiped on uninstallation of this "
            "application.\\nIt is not advisable to install into this folder as installation might fail.\\n"
            "Do you want to continue?")));
    }

    // A folder refused when a script presses Next: under a control script
    // nobody could put it right, so the run ends with 1 and the reason (the
    // wizard closes); a person gets the page back and the run goes on.
    void refusedFolderEndsOnlyAScriptedRun_data()
    {
        QTest::addColumn<bool>("scripted");
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QString>("reason");
        // %1 stays open here, because the row's folder is made up only in the test itself, which
        // fills it in at the end.
        const QString notConfirmed = QStringLiteral("Installing into the non-empty folder %1 was not confirmed.");
        QTest::newRow("interactive, non-empty folder") << false << QStringLiteral("full") << notConfirmed;
        // Layout and answer are those of the row above; only the control script makes the
        // difference.
        QTest::newRow("scripted, non-empty folder") << true << QStringLiteral("full") << notConfirmed;
        QTest::newRow("scripted, installation")
            << true << QStringLiteral("installation")
            << QStringLiteral("The folder you selected already exists and contains an installation.");
        QTest::newRow("scripted, warning") << true << QStringLiteral("relative")
                                           << QStringLiteral("The installation path cannot be relative");
        QTest::newRow("scripted, name too long") << true << QStringLiteral("too long")
                                                 << QStringLiteral("A folder name in the installation path is 260 "
                                                                   "bytes long");
    }

    void refusedFolderEndsOnlyAScriptedRun()
    {
        QFETCH(bool, scripted);
        QFETCH(QString, layout);
        QFETCH(QString, reason);
        QString folder = tmp(QStringLiteral("refused/") + QString::fromLatin1(QTest::currentDataTag())
                                                              .replace(QLatin1Char(' '), QLatin1Char('-'))
                                                              .replace(QLatin1Char(','), QLatin1Char('-')));
        // The last branch serves the layout "relative": its path needs no folder on disk.
        if (layout == QLatin1String("full")) {
            QVERIFY(writeFile(folder + QStringLiteral("/readme.txt")));
        } else if (layout == QLatin1String("installation")) {
            QVERIFY(writeFile(folder + QStringLiteral("/maintenancetool")));
        } else if (layout == QLatin1String("too long")) {
            folder += QLatin1Char('/') + QString(260, QLatin1Char('x'));
        } else {
            folder = QStringLiteral("apps/x");
        }
        MessageBoxHandler *handler = MessageBoxHandler::instance();
        handler->setAutomaticAnswer(QStringLiteral("OverwriteTargetDirectory"), QMessageBox::No);
        handler->setAutomaticAnswer(QStringLiteral("TargetDirectoryInUse"), QMessageBox::Ok);
        openPage(QByteArray());
        if (scripted) {
            const QString script = tmp(QStringLiteral("refused/control.qs"));
            // The constructor does nothing. Loading the script is enough to make this a scripted
            // run.
            QVERIFY(writeFile(script, "function Controller() {}\n"));
            m_wizard->loadControlScript(script);
        }
        lineEdit()->setText(folder);

        MessageCapture capture;
        // Presses Next through the wizard, as a script would. In the rows with a warning the
        // button is disabled, and a click() on a disabled button does nothing.
        m_wizard->clickButton(QWizard::NextButton);
        // The run's own loop, which a scripted end leaves with its code. For
        // a person the page stays after its box and this test ends the loop;
        // a run that waits for ever is stopped after a minute and fails.
        QTimer handled;
        // Polls for the interactive row: once a box has been logged and the wizard is still
        // visible, the loop ends with 0.
        connect(&handled, &QTimer::timeout, this, [this] {
            if (m_wizard->isVisible() && MessageCapture::contains(QStringLiteral("message box"))) {
                QCoreApplication::exit(0);
            }
        });
        handled.start(10);
        QTimer guard;
        guard.setSingleShot(true);
        // The code 2 is neither of the two expected results, so the comparison below fails in each
        // row when the guard fires.
        connect(&guard, &QTimer::timeout, this, [] { QCoreApplication::exit(2); });
        guard.start(60000);
        // QCoreApplication::exit() has no effect while no loop runs, so the end of a scripted run
        // has to arrive within this call.
        const int code = QCoreApplication::exec();
        QCOMPARE(code, scripted ? 1 : 0);
        QCOMPARE(m_wizard->isVisible(), !scripted);
        QCOMPARE(m_wizard->currentId(), int(PackageManagerCore::TargetDirectory));
        // Only reasons with a marker go through arg(), which logs a warning of its own when there
        // is nothing to replace.
        const QString expected = reason.contains(QLatin1String("%1")) ? reason.arg(QDir::toNativeSeparators(folder))
                                                                      : reason;
        // Compared with scripted, so it checks both ways: a scripted run must log the reason, an
        // interactive one must not.
        QVERIFY2(capture.contains(expected) == scripted, qPrintable(capture.lines().join(QLatin1Char('\n'))));
    }

    void browsing_data()
    {
        QTest::addColumn<QString>("choice");
        QTest::addColumn<QString>("expected");
        QTest::newRow("another folder") << QStringLiteral("%tmp%/browse/b") << QStringLiteral("%tmp%/browse/b");
        // Choosing the folder that is already there leaves the text alone: the trailing blank from
        // the test is still in the field.
        QTest::newRow("the same folder") << QStringLiteral("%tmp%/browse/a") << QStringLiteral("%tmp%/browse/a ");
        // An empty choice makes the test press Cancel.
        QTest::newRow("cancelled") << QString() << QStringLiteral("%tmp%/browse/a ");
    }

    // Answers the folder dialog as a person would: once it is up and its
    // file name field has the focus, types the folder's name there (or
    // cancels), then presses "Choose" once the dialog takes that folder as
    // its selection. QFileDialog::selectFile() leaves a focused name field
    // alone, so selecting before the dialog is active races its activation.
    void browsing()
    {
        QFETCH(QString, choice);
        QFETCH(QString, expected);
        QVERIFY(QDir().mkpath(tmp(QStringLiteral("browse/a"))));
        QVERIFY(QDir().mkpath(tmp(QStringLiteral("browse/b"))));
        openPage(QByteArray());
        // A trailing blank shows whether the text was replaced.
        lineEdit()->setText(tmp(QStringLiteral("browse/a ")));

        const QString wanted = resolve(choice);
        QString caption;
        QString start;
        // A failure inside the timer is noted here and checked after the click. A QVERIFY in the
        // lambda would leave the dialog open, and the click would not return.
        QString stuck;
        bool typed = false;
        QDeadlineTimer deadline(30000);
        QTimer answer;
        // Captures locals by reference, which holds because the dialog runs inside the click()
        // below, while all of them are still alive.
        connect(&answer, &QTimer::timeout, this, [&] {
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            auto *name = dialog ? dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")) : nullptr;
            auto *buttons = dialog ? dialog->findChild<QDialogButtonBox *>() : nullptr;
            if (deadline.hasExpired()) {
                answer.stop();
                stuck = dialog ? QStringLiteral("selection %1").arg(dialog->selectedFiles().join(QLatin1Char(',')))
                               : QStringLiteral("no folder dialog");
                // Closing the dialog is what lets the blocked click() return, so that the test can
                // report the failure.
                if (dialog) {
                    dialog->reject();
                }
                return;
            }
            // Not up yet, or not fully built: the next tick looks again.
            if (!dialog || !name || !buttons) {
                return;
            }
            if (!typed) {
                if (!dialog->isActiveWindow() || !name->hasFocus()) {
                    return;
                }
                // Recorded before setDirectory() below moves the dialog elsewhere.
                caption = dialog->windowTitle();
                start = dialog->directory().absolutePath();
                if (wanted.isEmpty()) {
                    answer.stop();
                    buttons->button(QDialogButtonBox::Cancel)->click();
                    return;
                }
                // Splits the path as a person would: for browse/b the dialog goes to "browse" and
                // "b" is typed as the name.
                dialog->setDirectory(QFileInfo(wanted).absolutePath());
                name->setText(QFileInfo(wanted).fileName());
                // Later ticks skip the typing and only wait for the selection to follow.
                typed = true;
            }
            QPushButton *choose = buttons->button(QDialogButtonBox::Open);
            // Pressed only when the selection is exactly the wanted folder, as an earlier press
            // could accept another one.
            if (choose && choose->isEnabled() && dialog->selectedFiles() == QStringList(wanted)) {
                answer.stop();
                choose->click();
            }
        });
        // Has to run before the click, which returns only after the dialog has closed; the ticks
        // come from the dialog's own event loop.
        answer.start(10);
        m_page->findChild<QPushButton *>(QStringLiteral("BrowseDirectoryButton"))->click();
        QVERIFY2(stuck.isEmpty(), qPrintable(stuck));
        QCOMPARE(caption, QStringLiteral("Select Installation Folder"));
        // The dialog opens at the folder in the field, without the trailing blank.
        QCOMPARE(start, tmp(QStringLiteral("browse/a")));
        QCOMPARE(lineEdit()->text(), resolve(expected));
    }
};

QTEST_MAIN(tst_TargetDirectoryPage)
#include "tst_targetdirectorypage.moc"
