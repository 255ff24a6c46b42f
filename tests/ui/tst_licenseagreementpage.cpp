/*
 * Drives the licence page inside a wizard, with licences read from real files. init() makes a new
 * core for each test, addComponent() fills it, and only then does openWizard() build the page on
 * that core and go to it. The tests then look up the page's widgets by object name, click them and
 * compare texts, geometry and the state of Next. Links that the page opens end in a recorder
 * shared by the tests, which init() empties.
 */
#include "components/component.h"
#include "core/packagemanagercore.h"
#include "ui/licenseagreementpage.h"

#include "wizardfixture.h"

#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QListWidget>
#include <QRadioButton>
#include <QTextBrowser>
#include <QtTest>

using Vantle::Component;
using Vantle::LicenseAgreementPage;
using Vantle::PackageManagerCore;

namespace {

// Records what QDesktopServices was asked to open.
class UrlRecorder : public QObject
{
    Q_OBJECT

public:
    // In the order opened. The recorder lives as long as the test object, so init() clears this
    // list between tests.
    QList<QUrl> opened;

public Q_SLOTS:
    // QDesktopServices calls the handler by its name with one QUrl, so it has to stay an invokable
    // slot with this signature.
    void open(const QUrl &url) { opened.append(url); }
};

} // namespace

class tst_LicenseAgreementPage : public QObject
{
    Q_OBJECT

private:
    // Shared by the tests. Component "A" of a later test reuses the folder of an earlier one, and
    // opening license1.txt with WriteOnly truncates the old text.
    QTemporaryDir m_tmp;
    CoreFixture m_fixture;
    // Declared before m_wizard, so that it is also destroyed after it when the test object goes.
    std::unique_ptr<PackageManagerCore> m_core;
    // Set by openWizard() and not reset by cleanup(), so it may be used only between openWizard()
    // and the end of the same test.
    LicenseAgreementPage *m_page = nullptr;
    std::unique_ptr<PageWizard> m_wizard;
    UrlRecorder m_recorder;

    // A checked root component with these licences (name to text), read from
    // files as the package loader reads them.
    void addComponent(const QString &name, const QList<QPair<QString, QString>> &licenses)
    {
        const QString folder = m_tmp.filePath(name);
        // QVERIFY leaves the function with a plain return, which is why the helpers that use it
        // return void.
        QVERIFY(QDir().mkpath(folder));
        // Licence name to file name. A hash keeps no order, so the licences of one component may
        // be listed in any order, and two of the same name in one component would become one.
        QHash<QString, QVariant> files;
        int number = 0;
        for (const auto &license : licenses) {
            // The first file is license1.txt. Numbering the files keeps licence names out of the
            // file system, where some characters might not be allowed.
            const QString fileName = QStringLiteral("license%1.txt").arg(++number);
            QFile file(folder + QLatin1Char('/') + fileName);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(license.second.toUtf8());
            // Writes the buffered text to disk before loadLicenses() reads the file.
            file.close();
            files.insert(license.first, fileName);
        }
        auto *component = new Component(m_core.get());
        component->setValue(QStringLiteral("Name"), name);
        component->setValue(QStringLiteral("Version"), QStringLiteral("1.0"));
        component->loadLicenses(folder + QLatin1Char('/'), files);
        component->setCheckState(Qt::Checked);
        m_core->appendRootComponent(component);
    }

    // From the selection page, so that Back has somewhere to go. With
    // startOnPage the wizard starts on the licence page itself, which the
    // page before it would skip when nothing brings a licence.
    void openWizard(bool startOnPage = false)
    {
        m_page = new LicenseAgreementPage(m_core.get());
        m_wizard = std::make_unique<PageWizard>(
            m_core.get(), QHash<int, Vantle::PackageManagerPage *>{{PackageManagerCore::LicenseCheck, m_page}});
        m_wizard->setStartId(startOnPage ? PackageManagerCore::LicenseCheck : PackageManagerCore::ComponentSelection);
        m_wizard->show();
        // The tests check visibility and geometry and send mouse clicks, which need a window that
        // is really on screen and laid out.
        QVERIFY(QTest::qWaitForWindowExposed(m_wizard.get()));
        goToPage();
    }

    void goToPage()
    {
        // A wizard started on the licence page is already there, and next() would leave it.
        if (m_wizard->currentId() != PackageManagerCore::LicenseCheck) {
            m_wizard->next();
        }
        QCOMPARE(m_wizard->currentId(), int(PackageManagerCore::LicenseCheck));
    }

    // This and the next three helpers search anew on each call, so nothing is kept from the page
    // of an earlier test. They return null when the object name does not match, and callers use
    // the result unchecked.
    QListWidget *list() const { return m_page->findChild<QListWidget *>(QStringLiteral("LicenseListWidget")); }
    QTextBrowser *browser() const { return m_page->findChild<QTextBrowser *>(QStringLiteral("LicenseTextBrowser")); }
    QRadioButton *accept() const
    {
        return m_page->findChild<QRadioButton *>(QStringLiteral("AcceptLicenseRadioButton"));
    }
    QRadioButton *reject() const
    {
        return m_page->findChild<QRadioButton *>(QStringLiteral("RejectLicenseRadioButton"));
    }
    QString label(const char *name) const { return m_page->findChild<QLabel *>(QLatin1String(name))->text(); }

    // The label of the wizard's header that shows the page's subtitle.
    QLabel *subtitleLabel() const
    {
        const QList<QLabel *> labels = m_wizard->findChildren<QLabel *>();
        for (QLabel *label : labels) {
            // QWizard gives no access to its header labels, so the label is known by three signs:
            // it is visible, it lies outside the page, and its text equals the page's subtitle.
            if (label->isVisible() && !m_page->isAncestorOf(label) && label->text() == m_page->subTitle()) {
                return label;
            }
        }
        return nullptr;
    }

    QStringList listed() const
    {
        QStringList names;
        for (int i = 0; i < list()->count(); ++i) {
            names.append(list()->item(i)->text());
        }
        return names;
    }

    // Clicks the link whose text is linkText, where the user would.
    void clickLink(const QString &linkText)
    {
        QTextCursor cursor = browser()->document()->find(linkText);
        QVERIFY(!cursor.isNull());
        // One character into the link, so for "the full terms" the cursor stands between "t" and
        // "h". At the very start it would stand on the border to the text before, where the click
        // could miss the link.
        cursor.setPosition(cursor.selectionStart() + 1);
        const QPoint position = browser()->cursorRect(cursor).center();
        // Without this check a click that missed the link would look like a link the page refused
        // to open.
        QVERIFY(!browser()->anchorAt(position).isEmpty());
        QTest::mouseClick(browser()->viewport(), Qt::LeftButton, Qt::NoModifier, position);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_fixture.useConfig(QByteArray(), &error), qPrintable(error));
        // Covers the schemes in links_data(), so that a link the page does open reaches the
        // recorder and not the desktop. The empty scheme is for the relative link: a QUrl made
        // from "other.html" has none.
        for (const char *scheme : {"http", "https", "file", "vantle-test", ""}) {
            QDesktopServices::setUrlHandler(QLatin1String(scheme), &m_recorder, "open");
        }
    }

    void init()
    {
        m_core = m_fixture.create();
        m_recorder.opened.clear();
    }

    void cleanup()
    {
        // The wizard and its page were built on the core, so they have to go first.
        m_wizard.reset();
        m_core.reset();
    }

    void oneLicense()
    {
        addComponent(QStringLiteral("A"), {{QStringLiteral("GPL"), QStringLiteral("The GPL text.")}});
        openWizard();
        QCOMPARE(m_page->objectName(), QStringLiteral("LicenseAgreementPage"));
        QVERIFY(m_page->title().contains(QStringLiteral("License Agreement")));

        // With one licence there is nothing to choose from: the list is filled but hidden.
        QVERIFY(!list()->isVisible());
        QCOMPARE(listed(), QStringList{QStringLiteral("GPL")});
        QCOMPARE(browser()->toPlainText(), QStringLiteral("The GPL text."));
        QVERIFY(m_page->subTitle().contains(
            QStringLiteral("Please read the following license agreement. You must accept the terms contained in "
                           "this agreement before continuing with the installation.")));
        QCOMPARE(label("AcceptLicenseLabel"), QStringLiteral("I accept the license."));
        QCOMPARE(label("RejectLicenseLabel"), QStringLiteral("I do not accept the license."));

        // The licence starts rejected; the choice gates Next.
        QVERIFY(reject()->isChecked());
        QVERIFY(!m_wizard->nextEnabled());
        accept()->click();
        QVERIFY(m_wizard->nextEnabled());
        reject()->click();
        QVERIFY(!m_wizard->nextEnabled());
    }

    void threeLicensesFromTwoComponents()
    {
        addComponent(QStringLiteral("A"), {{QStringLiteral("First"), QStringLiteral("first text")},
                                           {QStringLiteral("Second"), QStringLiteral("second text")}});
        addComponent(QStringLiteral("B"), {{QStringLiteral("First"), QStringLiteral("other first text")}});
        openWizard();

        QVERIFY(list()->isVisible());
        const QStringList names = listed();
        // Two components may bring licences of the same name; both stay, because their texts can
        // differ.
        QCOMPARE(names.size(), 3);
        // Component A's two licences come first, then B's of the same name.
        QCOMPARE(QSet<QString>(names.cbegin(), names.cbegin() + 2),
                 (QSet<QString>{QStringLiteral("First"), QStringLiteral("Second")}));
        QCOMPARE(names.at(2), QStringLiteral("First"));
        QCOMPARE(list()->currentRow(), 0);
        // Row 0 can be either of A's licences, so the expected text is taken from the item itself,
        // which carries it under UserRole.
        QCOMPARE(browser()->toPlainText(), list()->item(0)->data(Qt::UserRole).toString());

        list()->setCurrentRow(2);
        QCOMPARE(browser()->toPlainText(), QStringLiteral("other first text"));

        QVERIFY(m_page->subTitle().contains(
            QStringLiteral("Please read the following license agreements. You must accept the terms contained in "
                           "these agreements before continuing with the installation.")));
        QCOMPARE(label("AcceptLicenseLabel"), QStringLiteral("I accept the licenses."));
        QCOMPARE(label("RejectLicenseLabel"), QStringLiteral("I do not accept the licenses."));
    }

    void noLicense()
    {
        addComponent(QStringLiteral("A"), {});
        // Starting on the page itself is the one way to see it empty, since next() would pass over
        // it.
        openWizard(true);
        QVERIFY(!list()->isVisible());
        QCOMPARE(list()->count(), 0);
        QVERIFY(browser()->toPlainText().isEmpty());
        // The plural wording is for any number other than one, so it also appears with no licence.
        QCOMPARE(label("AcceptLicenseLabel"), QStringLiteral("I accept the licenses."));
    }

    void choiceSurvivesAVisit()
    {
        addComponent(QStringLiteral("A"), {{QStringLiteral("GPL"), QStringLiteral("text")}});
        openWizard();
        accept()->click();
        m_wizard->back();
        goToPage();
        QVERIFY(accept()->isChecked());
        QVERIFY(m_wizard->nextEnabled());
        // The list is rebuilt, not appended to.
        QCOMPARE(listed(), QStringList{QStringLiteral("GPL")});
    }

    // The wizard's header shows the subtitle whole on every visit: the
    // window is wide enough for it in the lines the header keeps, the same
    // each time.
    void subtitleIsWholeOnEveryVisit()
    {
        addComponent(QStringLiteral("A"), {{QStringLiteral("GPL"), QStringLiteral("text")}});
        openWizard();
        const auto header = [this]() -> QLabel * {
            const QList<QLabel *> labels = m_wizard->findChildren<QLabel *>();
            for (QLabel *label : labels) {
                if (label->isVisible() && !m_page->isAncestorOf(label) && label->text() == m_page->subTitle()) {
                    return label;
                }
            }
            return nullptr;
        };
        // The width the label shows its text in: the window's, less the
        // margin it keeps on both sides.
        const auto shownWidth = [this](QLabel *label) {
            // A label can be laid out wider than the part of it the window shows. In a window 600
            // wide, a label that starts at x = 10 and is 700 wide counts as min(700, 600 - 20) =
            // 580.
            return qMin(label->width(), m_wizard->width() - 2 * label->mapTo(m_wizard.get(), QPoint(0, 0)).x());
        };
        QList<QRect> shown;
        for (int visit = 0; visit < 3; ++visit) {
            QLabel *label = header();
            QVERIFY(label);
            // heightForWidth() gives the height the wrapped text needs at that width; more than
            // the label's height means cut-off lines. It is retried because the layout may settle
            // only after the page change.
            QTRY_VERIFY2(label->heightForWidth(shownWidth(label)) <= label->height(),
                         qPrintable(QStringLiteral("visit %1: %2 needs %3, has %4")
                                        .arg(visit)
                                        .arg(shownWidth(label))
                                        .arg(label->heightForWidth(shownWidth(label)))
                                        .arg(label->height())));
            shown.append(QRect(label->geometry().topLeft(), QSize(shownWidth(label), label->height())));
            m_wizard->back();
            goToPage();
        }
        // Position, shown width and height have to match the first visit, so a header that grows
        // or moves from visit to visit fails here.
        QCOMPARE(shown.at(1), shown.at(0));
        QCOMPARE(shown.at(2), shown.at(0));
    }

    // The page fits the window the wizard opened with: going to it, back and
    // to it again never widens the window, and the header shows the whole
    // subtitle each time.
    void windowKeepsItsWidthOnEveryVisit()
    {
        addComponent(QStringLiteral("A"), {{QStringLiteral("GPL"), QStringLiteral("text")}});
        // The steps of openWizard() without its final goToPage(), because the width has to be
        // measured before the licence page is shown for the first time.
        m_page = new LicenseAgreementPage(m_core.get());
        m_wizard = std::make_unique<PageWizard>(
            m_core.get(), QHash<int, Vantle::PackageManagerPage *>{{PackageManagerCore::LicenseCheck, m_page}});
        m_wizard->setStartId(PackageManagerCore::ComponentSelection);
        m_wizard->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_wizard.get()));
        // What the wizard queued when it showed its first page.
        QCoreApplication::sendPostedEvents();
        const int width = m_wizard->width();
        QList<int> widths;
        for (int visit = 0; visit < 3; ++visit) {
            goToPage();
            // Delivers the layout requests that the page change posted, so that the width read
            // next is the one after any resize.
            QCoreApplication::sendPostedEvents();
            widths.append(m_wizard->width());
            QLabel *label = subtitleLabel();
            QVERIFY(label);
            QVERIFY2(label->heightForWidth(label->width()) <= label->height(),
                     qPrintable(QStringLiteral("visit %1: %2 pixels wide needs %3 high, has %4")
                                    .arg(visit)
                                    .arg(label->width())
                                    .arg(label->heightForWidth(label->width()))
                                    .arg(label->height())));
            m_wizard->back();
            QCoreApplication::sendPostedEvents();
        }
        QCOMPARE(widths, (QList<int>{width, width, width}));
        // The loop ends with a step back, and that must not change the width either.
        QCOMPARE(m_wizard->width(), width);
    }

    void labelClickChecksItsButton()
    {
        addComponent(QStringLiteral("A"), {{QStringLiteral("GPL"), QStringLiteral("text")}});
        openWizard();
        QSignalSpy toggled(accept(), &QAbstractButton::toggled);
        QTest::mouseClick(m_page->findChild<QLabel *>(QStringLiteral("AcceptLicenseLabel")), Qt::LeftButton);
        QVERIFY(accept()->isChecked());
        // One click on the label switches the button once. A label that passed the click on twice
        // would show a higher count.
        QCOMPARE(toggled.count(), 1);
        QVERIFY(m_wizard->nextEnabled());
        QTest::mouseClick(m_page->findChild<QLabel *>(QStringLiteral("RejectLicenseLabel")), Qt::LeftButton);
        QVERIFY(reject()->isChecked());
        QVERIFY(!m_wizard->nextEnabled());
    }

    void links_data()
    {
        QTest::addColumn<QString>("href");
        QTest::addColumn<bool>("opens");
        // The second column says whether a click may reach the desktop. That holds for http and
        // https in either case, and not for local files, other schemes or relative addresses.
        QTest::newRow("http") << QStringLiteral("http://example.org/terms") << true;
        QTest::newRow("https") << QStringLiteral("https://example.org/terms") << true;
        QTest::newRow("upper-case scheme") << QStringLiteral("HTTPS://example.org/terms") << true;
        QTest::newRow("file") << QStringLiteral("file:///etc/passwd") << false;
        QTest::newRow("custom scheme") << QStringLiteral("vantle-test:run") << false;
        QTest::newRow("relative") << QStringLiteral("other.html") << false;
    }

    void links()
    {
        QFETCH(QString, href);
        QFETCH(bool, opens);
        addComponent(QStringLiteral("A"),
                     {{QStringLiteral("Terms"),
                       QStringLiteral("<html><body><h1>Terms</h1><p>Read <a href=\"%1\">the full terms</a> now.</p>"
                                      "</body></html>")
                           .arg(href)}});
        openWizard();
        // Shown formatted, not as markup.
        QVERIFY(browser()->toPlainText().startsWith(QStringLiteral("Terms\nRead the full terms now.")));

        clickLink(QStringLiteral("the full terms"));
        if (opens) {
            // Comparing the whole list also catches a link that is opened twice. QUrl turns the
            // scheme to lower case on both sides, so the upper-case row matches too.
            QCOMPARE(m_recorder.opened, QList<QUrl>{QUrl(href)});
        } else {
            // The message may be built even when the check passes. value(0) then gives an empty
            // QUrl, where first() must not be called on an empty list.
            QVERIFY2(m_recorder.opened.isEmpty(), qPrintable(m_recorder.opened.value(0).toString()));
        }
        // The browser stays on the licence.
        QVERIFY(browser()->source().isEmpty());
        // Following the link inside the browser would have replaced the licence text by the
        // target.
        QVERIFY(browser()->toPlainText().startsWith(QStringLiteral("Terms\nRead the full terms now.")));
    }
};

QTEST_MAIN(tst_LicenseAgreementPage)
#include "tst_licenseagreementpage.moc"
