/*
 * Checks the form's layout and object names, its details toggle and the way it shows what
 * ProgressCoordinator reports. Each test sets the form up on a bare QWidget, finds the children by
 * name, and drives either the form's own methods or the coordinator. The coordinator is a single
 * instance shared by the tests, so it is reset before each of them.
 */
#include "core/progresscoordinator.h"
#include "ui/lazyplaintextedit.h"
#include "ui/performinstallationform.h"

#include <QBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

using Vantle::PerformInstallationForm;
using Vantle::ProgressCoordinator;

class tst_PerformInstallationForm : public QObject
{
    Q_OBJECT

private:
    // Searches all descendants and matches name and type together; the result is null when either
    // differs.
    template <typename T> static T *child(QWidget *widget, const char *name)
    {
        return widget->findChild<T *>(QLatin1String(name));
    }

private Q_SLOTS:
    // Qt Test calls this before each test function. Percentage points add up in the coordinator,
    // so the 50 points of one test would otherwise still be there in the next.
    void init() { ProgressCoordinator::instance()->reset(); }

    void widgetsCarryTheirNames()
    {
        QWidget widget;
        PerformInstallationForm form;
        form.setupUi(&widget);

        auto *base = qobject_cast<QVBoxLayout *>(widget.layout());
        QVERIFY(base);
        QCOMPARE(base->objectName(), QStringLiteral("BaseLayout"));
        QCOMPARE(base->itemAt(0)->layout()->objectName(), QStringLiteral("TopLayout"));
        QLayout *bottom = base->itemAt(1)->layout();
        QCOMPARE(bottom->objectName(), QStringLiteral("BottomLayout"));
        // The stretch factor belongs to item 1, which the next check identifies as the details
        // browser.
        QCOMPARE(static_cast<QBoxLayout *>(bottom)->stretch(1), 10);
        QCOMPARE(bottom->itemAt(1)->widget(), child<QWidget>(&widget, "DetailsBrowser"));

        QLayout *top = base->itemAt(0)->layout();
        QStringList names;
        // Names are collected in layout order, so the comparison fixes the order of the widgets as
        // well as their names. Each item has to be a widget, because widget() is null for spacers
        // and nested layouts.
        for (int i = 0; i < top->count(); ++i) {
            names.append(top->itemAt(i)->widget()->objectName());
        }
        QCOMPARE(names, QStringList({"ProgressBar", "ProgressLabel", "DownloadStatus", "DetailsButton"}));
        QCOMPARE(child<QProgressBar>(&widget, "ProgressBar")->maximum(), 100);
        QCOMPARE(child<QPushButton>(&widget, "DetailsButton")->text(), QStringLiteral("&Show Details"));
        auto *browser = child<LazyPlainTextEdit>(&widget, "DetailsBrowser");
        QVERIFY(browser->isReadOnly());
        QCOMPARE(browser->lineWrapMode(), QPlainTextEdit::NoWrap);
    }

    void detailsToggleAndSignal()
    {
        QWidget widget;
        PerformInstallationForm form;
        form.setupUi(&widget);
        widget.show();
        auto *button = child<QPushButton>(&widget, "DetailsButton");
        // The spy counts changes of the details state: none for enableDetails() at the start, then
        // one for each click and one for the direct toggleDetails() call.
        QSignalSpy changed(&form, &PerformInstallationForm::showDetailsChanged);

        form.enableDetails();
        QVERIFY(!form.isShowingDetails());
        QCOMPARE(changed.count(), 0);

        button->click();
        QVERIFY(form.isShowingDetails());
        QCOMPARE(button->text(), QStringLiteral("&Hide Details"));
        QCOMPARE(changed.count(), 1);
        button->click();
        QVERIFY(!form.isShowingDetails());
        QCOMPARE(button->text(), QStringLiteral("&Show Details"));
        QCOMPARE(changed.count(), 2);

        form.toggleDetails();
        form.setDetailsButtonEnabled(false);
        QVERIFY(!button->isEnabled());
        // Besides enabling the button, this call puts the details back to hidden and restores the
        // button text. It does so without a signal, so the count stays at the 3 reached by
        // toggleDetails().
        form.enableDetails();
        QVERIFY(button->isEnabled());
        QVERIFY(!form.isShowingDetails());
        QCOMPARE(button->text(), QStringLiteral("&Show Details"));
        QCOMPARE(changed.count(), 3);

        form.setDetailsWidgetVisible(false);
        // isHidden() looks at the button's own state and does not depend on whether its parents
        // are on screen.
        QVERIFY(button->isHidden());
    }

    void progressFollowsTheCoordinator()
    {
        QWidget widget;
        PerformInstallationForm form;
        form.setupUi(&widget);
        // A fixed width of 400 gives the long text further down something it cannot fit into.
        widget.resize(400, 300);
        widget.show();
        auto *bar = child<QProgressBar>(&widget, "ProgressBar");
        auto *label = child<QLabel>(&widget, "ProgressLabel");
        ProgressCoordinator *coordinator = ProgressCoordinator::instance();

        form.startUpdateProgress();
        coordinator->setLabelText(QStringLiteral("Copying files"));
        coordinator->addManualPercentagePoints(40);
        // The form refreshes itself after startUpdateProgress(), so the checks keep the event loop
        // running until the new values arrive.
        QTRY_COMPARE(bar->value(), 40);
        QTRY_COMPARE(label->text(), QStringLiteral("Copying files"));

        // Laid out again only when the coordinator's text changes.
        label->setText(QStringLiteral("untouched"));
        // The bar going from 40 to 50 proves that an update took place, so the unchanged label
        // means the update left it alone.
        coordinator->addManualPercentagePoints(10);
        QTRY_COMPARE(bar->value(), 50);
        QCOMPARE(label->text(), QStringLiteral("untouched"));

        // With the automatic updates stopped, the single updateProgress() call below sets the
        // label, and the checks need no waiting.
        form.stopUpdateProgress();
        const QString longText = QStringLiteral("Extracting ") + QString(500, QLatin1Char('x'));
        coordinator->setLabelText(longText);
        form.updateProgress();
        QVERIFY(label->text().endsWith(QChar(0x2026)));
        QVERIFY(label->text().length() < longText.length());
        // Dropping the ellipsis must leave a prefix of the 511 characters, which shows that the
        // text was cut at its end and not in the middle.
        QVERIFY(longText.startsWith(label->text().chopped(1)));
    }

    void downloadStatusAndDetailsFromTheCoordinator()
    {
        QWidget widget;
        PerformInstallationForm form;
        form.setupUi(&widget);
        widget.resize(400, 300);
        widget.show();
        // The details need this connection, made by the test; the download status reaches its
        // label without one.
        connect(ProgressCoordinator::instance(), &ProgressCoordinator::detailTextChanged, &form,
                &PerformInstallationForm::appendProgressDetails);
        ProgressCoordinator::instance()->emitDownloadStatus(QStringLiteral("1 MiB of 2 MiB"));
        QCOMPARE(child<QLabel>(&widget, "DownloadStatus")->text(), QStringLiteral("1 MiB of 2 MiB"));

        form.enableDetails();
        // The details are opened before the text is sent, and the check below gives the browser
        // time to show it.
        form.toggleDetails();
        ProgressCoordinator::instance()->emitDetailTextChanged(QStringLiteral("Extracting a.7z"));
        auto *browser = child<LazyPlainTextEdit>(&widget, "DetailsBrowser");
        QTRY_COMPARE(browser->toPlainText(), QStringLiteral("Extracting a.7z"));
        form.clearDetailsBrowser();
        QVERIFY(browser->toPlainText().isEmpty());
    }
};

QTEST_MAIN(tst_PerformInstallationForm)
#include "tst_performinstallationform.moc"
