#include "components/component.h"
#include "core/packagemanagercore.h"
#include "core/packagemanagercore_p.h"
#include "foundation/messageboxhandler.h"
#include "foundation/repository.h"
#include "network/filedownloaderfactory.h"
#include "ui/componentselectionpage.h"
#include "ui/introductionpage.h"

#include "../foundation/messagecapture.h"
#include "repositoryfixture.h"
#include "wizardfixture.h"

#include <QLabel>
#include <QProgressBar>
#include <QRadioButton>
#include <QTextDocument>
#include <QTreeView>
#include <QtTest>

using Vantle::IntroductionPage;
using Vantle::PackageManagerCore;
using Vantle::Repository;

class tst_IntroductionPage : public QObject
{
    Q_OBJECT

private:
    RepositoryFixture m_repositories;
    std::unique_ptr<CoreFixture> m_fixture;
    std::unique_ptr<PackageManagerCore> m_core;
    IntroductionPage *m_page = nullptr;
    std::unique_ptr<PageWizard> m_wizard;

    // A core of the marker's role whose repositories are these URLs (enabled
    // unless listed in disabled); maintenance roles find package A 1.0
    // installed.
    void createCore(qint64 marker, const QStringList &urls, const QStringList &disabled = {})
    {
        m_fixture = std::make_unique<CoreFixture>();
        QString error;
        QVERIFY2(m_fixture->useConfig(QByteArray(), &error), qPrintable(error));
        if (marker != PackageManagerCore::InstallerMarker) {
            QVERIFY(m_fixture->writeRecord({QStringLiteral("A")}));
        }
        m_core = m_fixture->create(marker);
        QSet<Repository> repositories;
        for (const QString &url : urls + disabled) {
            Repository repository(QUrl(url), true);
            repository.setEnabled(!disabled.contains(url));
            repositories.insert(repository);
        }
        m_core->settings().setDefaultRepositories(repositories);
    }

    void openWizard(const QHash<int, Vantle::PackageManagerPage *> &otherPages = {})
    {
        m_page = new IntroductionPage(m_core.get());
        QHash<int, Vantle::PackageManagerPage *> pages = otherPages;
        pages.insert(PackageManagerCore::Introduction, m_page);
        m_wizard = std::make_unique<PageWizard>(m_core.get(), pages);
        m_wizard->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_wizard.get()));
        QCOMPARE(m_wizard->currentId(), int(PackageManagerCore::Introduction));
    }

    template <typename T> T *widget(const char *name) const { return m_page->findChild<T *>(QLatin1String(name)); }
    QString errorText() const { return widget<QLabel>("ErrorLabel")->text(); }
    // The error label's text as the user reads it.
    QString shownError() const
    {
        QTextDocument document;
        document.setHtml(errorText());
        return document.toPlainText();
    }
    QColor errorColor() const { return widget<QLabel>("ErrorLabel")->palette().color(QPalette::WindowText); }
    // The line of the component page about the repositories; empty while
    // it is hidden.
    static QString repositoryLine(const Vantle::ComponentSelectionPage *selection)
    {
        const auto *label = selection->findChild<QLabel *>(QStringLiteral("RepositoryErrorLabel"));
        return label && label->isVisible() ? label->text() : QString();
    }

    QStringList requests()
    {
        QStringList lines;
        m_repositories.newRequests(&lines);
        return lines;
    }

    QStringList visibleFetchWidgets() const
    {
        QStringList names;
        for (const char *name : {"InformationLabel", "InformationProgressBar", "PackageManagerRadioButton",
                                 "UpdaterRadioButton", "UninstallerRadioButton"}) {
            if (m_page->findChild<QWidget *>(QLatin1String(name))->isVisible()) {
                names.append(QLatin1String(name));
            }
        }
        return names;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_repositories.start(&error), qPrintable(error));
        QVERIFY(m_repositories.addPackage(QStringLiteral("repo"), QStringLiteral("A"), QStringLiteral("1.0"),
                                          "<Default>true</Default>"));
        QVERIFY(m_repositories.addPackage(QStringLiteral("repo"), QStringLiteral("B"), QStringLiteral("1.0")));
        QVERIFY(m_repositories.addPackage(QStringLiteral("newer"), QStringLiteral("A"), QStringLiteral("2.0")));
        QVERIFY(m_repositories.addPackage(QStringLiteral("onlyb"), QStringLiteral("B"), QStringLiteral("1.0")));
        QVERIFY(m_repositories.addPackage(QStringLiteral("needs"), QStringLiteral("C"), QStringLiteral("1.0"),
                                          "<Dependencies>D</Dependencies>"));
        QVERIFY(m_repositories.replaceFile(QStringLiteral("garbled/Updates.xml"), "<Updates><PackageUpdate>"));
        // A description beside meta archives of another publication.
        QVERIFY(m_repositories.addPackage(QStringLiteral("changed"), QStringLiteral("A"), QStringLiteral("2.0")));
        QVERIFY(m_repositories.replaceFile(QStringLiteral("changed/A/2.0meta.7z"), "not the archive described"));
        Vantle::MessageBoxHandler::instance()->setAutomaticAnswer(QStringLiteral("Corrupt_Installation_Error"),
                                                                  QMessageBox::Ok);
    }

    void init() { requests(); }

    void cleanup()
    {
        m_wizard.reset();
        m_core.reset();
        m_fixture.reset();
        XoUpdater::FileDownloaderFactory::setProxyFactory(nullptr);
    }

    void installerLayout()
    {
        createCore(PackageManagerCore::InstallerMarker, {m_repositories.url(QStringLiteral("repo"))});
        openWizard();
        QCOMPARE(m_page->objectName(), QStringLiteral("IntroductionPage"));
        QVERIFY(m_page->title().contains(QStringLiteral("Setup - My App")));
        QCOMPARE(widget<QLabel>("MessageLabel")->text(), QStringLiteral("Welcome to the My App Setup Wizard."));
        QCOMPARE(visibleFetchWidgets(), QStringList());
        for (const char *name : {"PackageManagerRadioButton", "UpdaterRadioButton", "UninstallerRadioButton"}) {
            QVERIFY(!widget<QRadioButton>(name)->isChecked());
        }
        QVERIFY(m_page->requestsSettingsButton());
        QCOMPARE(m_wizard->button(QWizard::CancelButton)->text(), QStringLiteral("Quit"));
        m_page->setText(QStringLiteral("Hello"));
        QCOMPARE(widget<QLabel>("MessageLabel")->text(), QStringLiteral("Hello"));
    }

    void maintenanceLayout_data()
    {
        QTest::addColumn<qint64>("marker");
        QTest::addColumn<QString>("checked");
        QTest::addColumn<bool>("settingsButton");
        QTest::newRow("package manager") << qint64(PackageManagerCore::PackageManagerMarker)
                                         << QStringLiteral("PackageManagerRadioButton") << true;
        QTest::newRow("updater") << qint64(PackageManagerCore::UpdaterMarker) << QStringLiteral("UpdaterRadioButton")
                                 << true;
        QTest::newRow("uninstaller") << qint64(PackageManagerCore::UninstallerMarker)
                                     << QStringLiteral("UninstallerRadioButton") << false;
    }

    void maintenanceLayout()
    {
        QFETCH(qint64, marker);
        QFETCH(QString, checked);
        QFETCH(bool, settingsButton);
        createCore(marker, {m_repositories.url(QStringLiteral("repo"))});
        openWizard();
        QCOMPARE(visibleFetchWidgets(),
                 (QStringList{"PackageManagerRadioButton", "UpdaterRadioButton", "UninstallerRadioButton"}));
        const QList<QRadioButton *> buttons = m_page->findChildren<QRadioButton *>();
        QCOMPARE(buttons.size(), 3);
        for (QRadioButton *button : buttons) {
            QCOMPARE(button->isChecked(), button->objectName() == checked);
            QVERIFY(button->isEnabled());
        }
        QCOMPARE(m_page->requestsSettingsButton(), settingsButton);
        QCOMPARE(m_core->d_func()->completeUninstallation, marker == PackageManagerCore::UninstallerMarker);
    }

    void installerFetchesOnce()
    {
        createCore(PackageManagerCore::InstallerMarker, {m_repositories.url(QStringLiteral("repo"))});
        openWizard();

        // What the page shows while the job reports, read right after it did.
        QStringList shownMessages;
        QList<QPair<int, int>> shownProgress;
        connect(m_core.get(), &PackageManagerCore::metaJobInfoMessage, this, [&](const QString &message) {
            if (widget<QLabel>("InformationLabel")->text() == message) {
                shownMessages.append(message);
            }
        });
        connect(m_core.get(), &PackageManagerCore::metaJobProgress, this, [&](int progress) {
            auto *bar = widget<QProgressBar>("InformationProgressBar");
            shownProgress.append(qMakePair(bar->value(), bar->maximum()));
            QCOMPARE(bar->value(), progress);
        });
        QSignalSpy messages(m_core.get(), &PackageManagerCore::metaJobInfoMessage);
        QSignalSpy progress(m_core.get(), &PackageManagerCore::metaJobProgress);

        m_wizard->next();
        QCOMPARE(m_wizard->currentId(), int(PackageManagerCore::TargetDirectory));
        QVERIFY(!messages.isEmpty());
        QCOMPARE(shownMessages.size(), messages.size());
        QVERIFY(!progress.isEmpty());
        QCOMPARE(shownProgress.size(), progress.size());
        QCOMPARE(shownProgress.last(), qMakePair(100, 100));
        QCOMPARE(requests().filter(QStringLiteral("/tree/repo/Updates.xml")).size(), 1);
        QVERIFY(m_core->componentByName(QStringLiteral("A")));
        // Leaving restores the busy bar and the default Cancel text.
        QCOMPARE(widget<QProgressBar>("InformationProgressBar")->maximum(), 0);
        QCOMPARE(m_wizard->button(QWizard::CancelButton)->text(), m_wizard->defaultButtonText(QWizard::CancelButton));

        // The tree is not fetched again on the way back and forth.
        m_wizard->back();
        m_wizard->next();
        QCOMPARE(m_wizard->currentId(), int(PackageManagerCore::TargetDirectory));
        QCOMPARE(requests().filter(QStringLiteral("Updates.xml")), QStringList());

        // New network settings make the next Next fetch again.
        m_wizard->back();
        m_core->networkSettingsChanged();
        m_wizard->next();
        QCOMPARE(m_wizard->currentId(), int(PackageManagerCore::TargetDirectory));
        QCOMPARE(requests().filter(QStringLiteral("/tree/repo/Updates.xml")).size(), 1);
    }

    void noEnabledRepository_data()
    {
        QTest::addColumn<qint64>("marker");
        QTest::newRow("installer") << qint64(PackageManagerCore::InstallerMarker);
        QTest::newRow("updater") << qint64(PackageManagerCore::UpdaterMarker);
        QTest::newRow("package manager") << qint64(PackageManagerCore::PackageManagerMarker);
    }

    void noEnabledRepository()
    {
        QFETCH(qint64, marker);
        createCore(marker, {}, {m_repositories.url(QStringLiteral("repo"))});
        openWizard();
        m_wizard->next();
        QCOMPARE(m_wizard->currentId(), int(PackageManagerCore::Introduction));
        QCOMPARE(errorText(), QStringLiteral("<font color=\"red\">At least one valid and enabled repository required "
                                             "for this action to succeed.</font>"));
        QVERIFY(!m_wizard->nextEnabled());
        QCOMPARE(requests(), QStringList());
    }

    void deadRepository_data()
    {
        QTest::addColumn<QString>("url");
        QTest::newRow("plain") << RepositoryFixture::deadUrl();
        // The error names the repository: its markup must show as text.
        QTest::newRow("markup in the address") << QStringLiteral("http://127.0.0.1:1/<b>bold</b>&amp;");
    }

    void deadRepository()
    {
        QFETCH(QString, url);
        createCore(PackageManagerCore::InstallerMarker, {url});
        openWizard();
        m_wizard->next();
        QCOMPARE(m_wizard->currentId(), int(PackageManagerCore::Introduction));
        QCOMPARE(m_core->status(), int(PackageManagerCore::Failure));
        QVERIFY(!m_core->error().isEmpty());
        // The core's words are shown as text, whatever they hold.
        QCOMPARE(shownError(), m_core->error());
        QCOMPARE(errorColor(), QColor(Qt::red));
        QCOMPARE(visibleFetchWidgets(), QStringList());
        // A failed fetch is tried again on the next Next.
        QSignalSpy messages(m_core.get(), &PackageManagerCore::metaJobInfoMessage);
        m_page->validatePage();
        QVERIFY(!messages.isEmpty());
    }

    void updaterWithoutUpdates()
    {
        createCore(PackageManagerCore::UpdaterMarker, {m_repositories.url(QStringLiteral("repo"))});
        openWizard();
        m_wizard->next();
        QCOMPARE(m_wizard->currentId(), int(PackageManagerCore::Introduction));
        QCOMPARE(errorText(), QStringLiteral("<b>No updates available.</b>"));
        QVERIFY(errorColor() != QColor(Qt::red));
        QCOMPARE(requests().filter(QStringLiteral("/tree/repo/Updates.xml")).size(), 1);
        // The radio buttons are back and usable after the fetch.
        QCOMPARE(visibleFetchWidgets().size(), 3);
        QVERIFY(widget<QRadioButton>("UpdaterRadioButton")->isEnabled());

        QVERIFY(!m_page->validatePage());
        QCOMPARE(errorText(), QStringLiteral("<b>No updates available.</b>"));
        QCOMPARE(requests(), QStringList());
    }

    void updaterWithUpdates()
    {
        // The served A is newer than the installed one.
        createCore(PackageManagerCore::UpdaterMarker, {m_repositories.url(QStringLiteral("newer"))});
        openWizard();
        m_wizard->next();
        QCOMPARE(m_wizard->currentId(), int(PackageManagerCore::ComponentSelection));
        QVERIFY(errorText().isEmpty());
    }

    // Only when no repository can be read does the package manager fall
    // back to the installed components; each repository is named, with its
    // reason, on this page and in one line of the next, whose tree keeps
    // its room.
    void packageManagerFallsBackToLocalPackages()
    {
        const QString other = QStringLiteral("http://127.0.0.1:1/other");
        createCore(PackageManagerCore::PackageManagerMarker, {RepositoryFixture::deadUrl(), other});
        auto *selection = new Vantle::ComponentSelectionPage(m_core.get());
        openWizard({{PackageManagerCore::ComponentSelection, selection}});
        QString remoteError;
        connect(m_core.get(), &PackageManagerCore::statusChanged, this, [&](PackageManagerCore::Status status) {
            if (status == PackageManagerCore::Failure && remoteError.isEmpty()) {
                remoteError = m_core->error();
            }
        });
        MessageCapture log;
        m_wizard->next();
        QCOMPARE(m_wizard->currentId(), int(PackageManagerCore::ComponentSelection));
        QVERIFY(errorText().startsWith(QStringLiteral("<font color=\"red\">")));
        QVERIFY(errorText().endsWith(QStringLiteral(" Only local package management available.</font>")));
        QCOMPARE(shownError(), remoteError + QStringLiteral(" Only local package management available."));
        for (const QString &url : {RepositoryFixture::deadUrl(), other}) {
            QVERIFY2(remoteError.contains(QStringLiteral("\"%1\" (Connection refused)").arg(url)),
                     qPrintable(remoteError));
            // Each on its own in the log.
            QCOMPARE(log.lines().filter(QStringLiteral("\"%1\": Connection refused.").arg(url)).size(), 1);
        }
        // And all of them once with the fallback, where the run is watched.
        QCOMPARE(log.lines().filter(remoteError + QStringLiteral(" Only local package management available.")).size(),
                 1);
        QVERIFY2(!remoteError.contains(QLatin1Char('?')), qPrintable(remoteError));
        QVERIFY(m_core->componentByName(QStringLiteral("A")));
        QVERIFY(!m_core->componentByName(QStringLiteral("B")));

        // This page is gone: the next one says why only A is offered.
        QCOMPARE(repositoryLine(selection),
                 remoteError + QStringLiteral(" Only the installed components can be managed."));
        // All of it shows: it wraps to the width the page leaves it.
        const auto *note = selection->findChild<QLabel *>(QStringLiteral("RepositoryErrorLabel"));
        QVERIFY(note->wordWrap());
        const auto fits = [note] {
            const QRect room = note->contentsRect();
            const QRect needed =
                note->fontMetrics().boundingRect(QRect(0, 0, room.width(), 100000), Qt::TextWordWrap, note->text());
            return room.width() > 0 && needed.width() <= room.width() && needed.height() <= room.height()
                && note->mapTo(note->window(), QPoint(note->width(), 0)).x() <= note->window()->width();
        };
        QTRY_VERIFY2(fits(), qPrintable(QStringLiteral("%1 in %2x%3")
                                            .arg(note->text())
                                            .arg(note->width())
                                            .arg(note->height())));
        const int treeHeight = selection->findChild<QTreeView *>()->height();

        // Once the repositories answer, the whole tree comes and the line
        // goes, with the room its lines took.
        Repository healthy(QUrl(m_repositories.url(QStringLiteral("repo"))), true);
        m_core->settings().setDefaultRepositories({healthy});
        m_page->onCoreNetworkSettingsChanged();
        m_wizard->back();
        m_wizard->next();
        QCOMPARE(m_wizard->currentId(), int(PackageManagerCore::ComponentSelection));
        QVERIFY(m_core->componentByName(QStringLiteral("B")));
        QCOMPARE(repositoryLine(selection), QString());
        QTRY_VERIFY(selection->findChild<QTreeView *>()->height() > treeHeight);
    }

    // With no repository that can be read, however each fails, the package
    // manager offers the installed components, in the order their
    // packages gave them, and its component page says that only those can
    // be managed.
    void everyRepositoryUnreadable_data()
    {
        QTest::addColumn<QStringList>("urls");
        QTest::newRow("nothing answers") << QStringList{RepositoryFixture::deadUrl()};
        QTest::newRow("not found") << QStringList{m_repositories.url(QStringLiteral("missing"))};
        QTest::newRow("both") << QStringList{RepositoryFixture::deadUrl(), m_repositories.url(QStringLiteral("missing"))};
        QTest::newRow("no description") << QStringList{m_repositories.url(QStringLiteral("garbled"))};
        QTest::newRow("meta archive changed") << QStringList{m_repositories.url(QStringLiteral("changed"))};
    }

    void everyRepositoryUnreadable()
    {
        QFETCH(QStringList, urls);
        m_fixture = std::make_unique<CoreFixture>();
        QString error;
        QVERIFY2(m_fixture->useConfig(QByteArray(), &error), qPrintable(error));
        // As the installation recorded them: the priority each package's
        // description gave, none for Alpha.
        QVERIFY(m_fixture->writeRecord({QStringLiteral("Alpha"), QStringLiteral("Beta"), QStringLiteral("Zulu")},
                                       {{QStringLiteral("Beta"), "<SortingPriority>50</SortingPriority>"},
                                        {QStringLiteral("Zulu"), "<SortingPriority>100</SortingPriority>"}}));
        m_core = m_fixture->create(PackageManagerCore::PackageManagerMarker);
        QSet<Repository> repositories;
        for (const QString &url : qAsConst(urls)) {
            repositories.insert(Repository(QUrl(url), true));
        }
        m_core->settings().setDefaultRepositories(repositories);
        auto *selection = new Vantle::ComponentSelectionPage(m_core.get());
        openWizard({{PackageManagerCore::ComponentSelection, selection}});
        m_wizard->next();
        QCOMPARE(m_wizard->currentId(), int(PackageManagerCore::ComponentSelection));
        QVERIFY2(repositoryLine(selection).endsWith(QStringLiteral(" Only the installed components can be managed.")),
                 qPrintable(repositoryLine(selection)));

        const QAbstractItemModel *tree = selection->findChild<QTreeView *>()->model();
        QStringList shown;
        for (int row = 0; row < tree->rowCount(); ++row) {
            shown.append(tree->index(row, 0).data().toString());
        }
        QCOMPARE(shown, (QStringList{QStringLiteral("Zulu"), QStringLiteral("Beta"), QStringLiteral("Alpha")}));
    }

    // A repository that cannot be read hides nothing of the one beside it:
    // each role offers what the readable one has, and the component page
    // names the other in one line.
    void oneUnreadableRepositoryHidesNothing_data()
    {
        QTest::addColumn<qint64>("marker");
        QTest::addColumn<QString>("repository");
        QTest::addColumn<QString>("offered");
        QTest::newRow("installer") << qint64(PackageManagerCore::InstallerMarker) << "repo" << "B";
        QTest::newRow("package manager") << qint64(PackageManagerCore::PackageManagerMarker) << "repo" << "B";
        // The served A 2.0 updates the installed A 1.0.
        QTest::newRow("updater") << qint64(PackageManagerCore::UpdaterMarker) << "newer" << "A";
    }

    void oneUnreadableRepositoryHidesNothing()
    {
        QFETCH(qint64, marker);
        QFETCH(QString, repository);
        QFETCH(QString, offered);
        createCore(marker, {RepositoryFixture::deadUrl(), m_repositories.url(repository)});
        auto *selection = new Vantle::ComponentSelectionPage(m_core.get());
        openWizard({{PackageManagerCore::ComponentSelection, selection}});
        MessageCapture log;
        m_wizard->next();
        if (marker == PackageManagerCore::InstallerMarker) {
            m_wizard->next(); // the target folder
        }
        QCOMPARE(m_wizard->currentId(), int(PackageManagerCore::ComponentSelection));
        QCOMPARE(m_core->status(), int(PackageManagerCore::Success));
        Vantle::Component *component = m_core->componentByName(offered);
        QVERIFY(component);
        if (marker == PackageManagerCore::UpdaterMarker) {
            QVERIFY(m_core->components(PackageManagerCore::RootComponents).contains(component));
        }
        const QString line = QStringLiteral("Could not read the repository \"%1\": Connection refused.")
                                 .arg(RepositoryFixture::deadUrl());
        QCOMPARE(repositoryLine(selection), line);
        QCOMPARE(log.lines().filter(line).size(), 1);
    }

    // Installed A is offered only by the repository that cannot be read: it
    // stays in the tree as installed, beside what the other one offers.
    void installedComponentOfAnUnreadableRepositoryStays()
    {
        createCore(PackageManagerCore::PackageManagerMarker,
                   {RepositoryFixture::deadUrl(), m_repositories.url(QStringLiteral("onlyb"))});
        openWizard();
        m_wizard->next();
        QCOMPARE(m_wizard->currentId(), int(PackageManagerCore::ComponentSelection));
        Vantle::Component *installed = m_core->componentByName(QStringLiteral("A"));
        QVERIFY(installed);
        QVERIFY(installed->isInstalled());
        QVERIFY(m_core->components(PackageManagerCore::RootComponents).contains(installed));
        Vantle::Component *offered = m_core->componentByName(QStringLiteral("B"));
        QVERIFY(offered);
        QVERIFY(!offered->isInstalled());
    }

    // A component that needs one of the repository that cannot be read has
    // a missing dependency: it is left out, and named, and the run goes on
    // with the rest.
    void dependencyOnAnUnreadableRepositoryIsMissing()
    {
        createCore(PackageManagerCore::InstallerMarker,
                   {RepositoryFixture::deadUrl(), m_repositories.url(QStringLiteral("needs"))});
        openWizard();
        Vantle::MessageBoxHandler::instance()->setAutomaticAnswer(QStringLiteral("Error"), QMessageBox::Ok);
        MessageCapture log;
        m_wizard->next();
        QCOMPARE(m_wizard->currentId(), int(PackageManagerCore::TargetDirectory));
        QVERIFY(!m_core->componentByName(QStringLiteral("C")));
        QCOMPARE(log.lines()
                     .filter(QStringLiteral("The package C is left out: no package of the repositories meets its "
                                            "dependency 'D'."))
                     .size(),
                 1);
        QCOMPARE(m_core->unreadableRepositories().size(), 1);
    }

    // The updater that finds no update in what it could read says which
    // repository it could not.
    void updaterWithoutUpdatesNamesTheUnreadableRepository()
    {
        createCore(PackageManagerCore::UpdaterMarker,
                   {RepositoryFixture::deadUrl(), m_repositories.url(QStringLiteral("repo"))});
        openWizard();
        m_wizard->next();
        QCOMPARE(m_wizard->currentId(), int(PackageManagerCore::Introduction));
        QCOMPARE(shownError(), QStringLiteral("No updates available.\nCould not read the repository \"%1\": "
                                              "Connection refused.")
                                   .arg(RepositoryFixture::deadUrl()));
    }

    void packageManagerFetchesTheWholeTree()
    {
        createCore(PackageManagerCore::PackageManagerMarker, {m_repositories.url(QStringLiteral("repo"))});
        openWizard();
        m_wizard->showSettingsButton(true);
        // While the fetch runs: the modes stay visible but cannot be switched,
        // and the settings cannot be opened.
        QList<bool> enabledDuringFetch;
        connect(m_core.get(), &PackageManagerCore::metaJobInfoMessage, this, [&] {
            enabledDuringFetch.append(m_wizard->button(QWizard::CustomButton1)->isEnabled());
            for (QRadioButton *button : m_page->findChildren<QRadioButton *>()) {
                QVERIFY(button->isVisible());
                enabledDuringFetch.append(button->isEnabled());
            }
        });
        m_wizard->next();
        QCOMPARE(m_wizard->currentId(), int(PackageManagerCore::ComponentSelection));
        QVERIFY(!enabledDuringFetch.isEmpty());
        QVERIFY(!enabledDuringFetch.contains(true));
        QVERIFY(m_wizard->button(QWizard::CustomButton1)->isEnabled());
        QVERIFY(errorText().isEmpty());
        QVERIFY(m_core->componentByName(QStringLiteral("B")));
    }

    void removeAllComponents()
    {
        createCore(PackageManagerCore::PackageManagerMarker, {m_repositories.url(QStringLiteral("repo"))});
        openWizard();
        QSignalSpy typeChanged(m_page, &IntroductionPage::packageManagerCoreTypeChanged);
        m_wizard->showSettingsButton(true);
        QVERIFY(m_wizard->testOption(QWizard::HaveCustomButton1));

        widget<QRadioButton>("UninstallerRadioButton")->click();
        QVERIFY(m_core->isUninstaller());
        QVERIFY(m_core->d_func()->completeUninstallation);
        QVERIFY(!m_wizard->testOption(QWizard::HaveCustomButton1));
        QCOMPARE(typeChanged.count(), 1);
        QCOMPARE(visibleFetchWidgets().size(), 3);

        m_wizard->next();
        QCOMPARE(m_wizard->currentId(), int(PackageManagerCore::ReadyForInstallation));
        QCOMPARE(requests(), QStringList());

        m_wizard->back();
        m_wizard->back();
        m_wizard->back();
        QCOMPARE(m_wizard->currentId(), int(PackageManagerCore::Introduction));
        widget<QRadioButton>("UpdaterRadioButton")->click();
        QVERIFY(m_core->isUpdater());
        QVERIFY(!m_core->d_func()->completeUninstallation);
        QVERIFY(m_wizard->testOption(QWizard::HaveCustomButton1));
        QCOMPARE(typeChanged.count(), 2);
    }

    void modeSwitchClearsMessages()
    {
        createCore(PackageManagerCore::UpdaterMarker, {m_repositories.url(QStringLiteral("repo"))});
        openWizard();
        m_wizard->next();
        QVERIFY(!errorText().isEmpty());
        widget<QRadioButton>("PackageManagerRadioButton")->click();
        QVERIFY(m_core->isPackageManager());
        QVERIFY(errorText().isEmpty());
        QVERIFY(m_wizard->nextEnabled());
    }

    void scriptSetsMessagesAndProgress()
    {
        createCore(PackageManagerCore::InstallerMarker, {m_repositories.url(QStringLiteral("repo"))});
        openWizard();
        m_page->setMessage(QStringLiteral("Working"));
        QCOMPARE(widget<QLabel>("InformationLabel")->text(), QStringLiteral("Working"));
        m_page->onProgressChanged(40);
        QCOMPARE(widget<QProgressBar>("InformationProgressBar")->maximum(), 100);
        QCOMPARE(widget<QProgressBar>("InformationProgressBar")->value(), 40);
    }
};

QTEST_MAIN(tst_IntroductionPage)
#include "tst_introductionpage.moc"
