/*
 * Drives the component selection page of the wizard in the installer, package manager and updater
 * roles, and checks its tree, buttons, labels and script calls. Tests describe a tree as Package
 * values; openPage() turns them into components of a fresh core, announces them and shows a wizard
 * on the page. From then on tests act through mouse clicks, button clicks or script lines, and
 * read the outcome from the view's model, the wizard's Next button or the core's own install and
 * uninstall lists. The fixture, core, page and wizard are shared members, so openPage() has to
 * come first in a test, and cleanup() takes them down after it.
 */
#include "components/component.h"
#include "components/componentmodel.h"
#include "components/scriptengine.h"
#include "core/packagemanagercore.h"
#include "core/componentselection.h"
#include "core/packagemanagercore_p.h"
#include "foundation/messageboxhandler.h"
#include "ui/componentselectionpage.h"
#include "ui/licenseagreementpage.h"

#include "wizardfixture.h"

#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeView>
#include <QtTest>

using Vantle::ComponentModel;
using Vantle::ComponentSelectionPage;
using Vantle::PackageManagerCore;

class tst_ComponentSelectionPage : public QObject
{
    Q_OBJECT

private:
    // The three owners are declared apart, but their order of release matters; cleanup() sets it
    // explicitly instead of leaving it to the destructors.
    std::unique_ptr<CoreFixture> m_fixture;
    std::unique_ptr<PackageManagerCore> m_core;
    // Not owned through this pointer: openPage() creates the page and hands it to the wizard. It
    // is set anew by each openPage(), and the lookup helpers below dereference it without a check.
    ComponentSelectionPage *m_page = nullptr;
    std::unique_ptr<PageWizard> m_wizard;

    // One component of the tree: its values, whether it is checked (or
    // installed, in the maintenance roles), and whether it can be unchecked.
    struct Package
    {
        QString name;
        // Becomes the component's Description value, which is the text the description label is
        // searched for.
        QString extra;
        // In the installer role this is just the initial check state. In the other roles the
        // package is also written to the installation record and marked as installed in version
        // 1.0.
        bool checked = false;
        // Sets ForcedInstallation. Unless forced installations are switched off, it also checks
        // the component and takes away its checkability, whatever the checked field says.
        bool forced = false;
        // In bytes: 1536 is shown as 1.50 KiB by the size label.
        qint64 size = 0;
        // The text of the Dependencies value: a bare name such as "App", or a name with a version
        // condition such as "App->=2.0".
        QString dependencies = QString();
    };

    // A core of the marker's role with this tree; a name with a dot is a
    // child of the package named before the dot. The core announces the new
    // tree as its tree builders do, then the wizard opens on the selection
    // page. Maintenance roles find the checked packages installed.
    void openPage(qint64 marker, const QList<Package> &packages)
    {
        m_fixture = std::make_unique<CoreFixture>();
        QString error;
        QVERIFY2(m_fixture->useConfig(QByteArray(), &error), qPrintable(error));
        const bool installer = marker == PackageManagerCore::InstallerMarker;
        // Stays empty in the installer role, where nothing is installed beforehand and no record
        // is written.
        QStringList installed;
        for (const Package &package : packages) {
            if (!installer && package.checked) {
                installed.append(package.name);
            }
        }
        // The record is written before the core is created, so that a core in a maintenance role
        // starts with its installation already described on disk.
        if (!installer) {
            QVERIFY(m_fixture->writeRecord(installed));
        }
        m_core = m_fixture->create(marker);

        // Lets a child find its parent while the list is still being walked. A parent must
        // therefore be listed before its children: for an unknown name value() gives a null
        // pointer, which is dereferenced below.
        QHash<QString, Vantle::Component *> byName;
        QList<Vantle::Component *> roots;
        for (const Package &package : packages) {
            auto *component = new Vantle::Component(m_core.get());
            component->setValue(QStringLiteral("Name"), package.name);
            component->setValue(QStringLiteral("DisplayName"), package.name);
            component->setValue(QStringLiteral("Description"), package.extra);
            // The offered version is the same for each package and higher than the installed 1.0
            // set below, so an installed package has something to update to and a condition such
            // as "App->=2.0" is met by the offered version.
            component->setValue(QStringLiteral("Version"), QStringLiteral("2.0"));
            component->setValue(QStringLiteral("ReleaseDate"), QStringLiteral("2026-12-01"));
            component->setValue(QStringLiteral("UncompressedSize"), QString::number(package.size));
            component->setValue(QStringLiteral("Dependencies"), package.dependencies);
            if (!installer && package.checked) {
                component->setValue(QStringLiteral("InstalledVersion"), QStringLiteral("1.0"));
                component->setInstalled();
            }
            if (package.forced) {
                component->setValue(QStringLiteral("ForcedInstallation"), QStringLiteral("true"));
                // The switch is static and is read here, while the tree is built. A test that
                // wants it on has to set it before calling openPage().
                if (!PackageManagerCore::noForceInstallation()) {
                    component->setCheckable(false);
                }
            }
            // A forced package is checked even if its checked field is false, which matches it
            // being uncheckable at the same time. With forced installations off, only the checked
            // field counts.
            if (package.checked || (package.forced && !PackageManagerCore::noForceInstallation())) {
                component->setCheckState(Qt::Checked);
            }
            byName.insert(package.name, component);
            // The last dot separates the parent: for "P.x" it is at 1, and left(1) gives "P". A
            // deeper name such as "P.x.y" would look for "P.x". Names without a dot give -1 and
            // become roots.
            const int dot = package.name.lastIndexOf(QLatin1Char('.'));
            if (dot > 0) {
                byName.value(package.name.left(dot))->appendComponent(component);
            } else if (marker == PackageManagerCore::UpdaterMarker) {
                // Updater roots are gathered in a list of their own, because that role reads
                // updaterComponents and not the root components that appendRootComponent() fills.
                component->setUpdateAvailable(true);
                roots.append(component);
            } else {
                m_core->appendRootComponent(component);
            }
        }

        // The page is built before the tree is announced, so it lives through the announcement and
        // has to take up the model's state from it or on entry.
        m_page = new ComponentSelectionPage(m_core.get());
        if (marker == PackageManagerCore::UpdaterMarker) {
            // The list goes into the core's private data before the signal is sent, so whoever
            // handles the signal and asks the core finds the same roots as in the argument.
            m_core->d_func()->updaterComponents = roots;
            emit m_core->finishUpdaterComponentsReset(roots);
        } else {
            emit m_core->finishAllComponentsReset(m_core->components(PackageManagerCore::RootComponents));
        }
        m_wizard = std::make_unique<PageWizard>(
            m_core.get(), QHash<int, Vantle::PackageManagerPage *>{
                              {PackageManagerCore::ComponentSelection, m_page},
                              {PackageManagerCore::LicenseCheck, new Vantle::LicenseAgreementPage(m_core.get())}});
        // Has to precede show(): a QWizard that has no current page yet starts at its start id
        // when it is first shown.
        m_wizard->setStartId(PackageManagerCore::ComponentSelection);
        m_wizard->show();
        // Clicks are aimed at positions computed from the view's geometry, so the window must be
        // on screen before a test goes on.
        QVERIFY(QTest::qWaitForWindowExposed(m_wizard.get()));
        QCOMPARE(m_wizard->currentId(), int(PackageManagerCore::ComponentSelection));
    }

    // The standard tree: A is the sole default selection and has a description and a size, B has a
    // size but is not checked, and P has two children, which allows a partially checked parent.
    // Tests rely on these values, for example 1536 bytes for the size text of A.
    static QList<Package> tree()
    {
        return {{QStringLiteral("A"), QStringLiteral("First component"), true, false, 1536},
                {QStringLiteral("B"), QString(), false, false, 4096},
                {QStringLiteral("P"), QString(), false, false, 0},
                {QStringLiteral("P.x"), QString(), false, false, 0},
                {QStringLiteral("P.y"), QString(), false, false, 0}};
    }

    QTreeView *view() const { return m_page->findChild<QTreeView *>(QStringLiteral("ComponentsTreeView")); }
    // Taken from the view on each call, so helpers and tests see the model the page really shows:
    // the updater's own model in the updater role, the default one otherwise.
    ComponentModel *model() const { return qobject_cast<ComponentModel *>(view()->model()); }
    QPushButton *button(const char *name) const { return m_page->findChild<QPushButton *>(QLatin1String(name)); }
    // The label must exist, since its text is read without a check for null.
    QString label(const char *name) const { return m_page->findChild<QLabel *>(QLatin1String(name))->text(); }

    // Reads the model's set of checked components. A partially checked parent is not in it: with
    // P.x unchecked and P.y checked, P is missing from the names.
    QStringList checkedNames() const
    {
        QStringList names;
        const QSet<Vantle::Component *> checked = model()->checked();
        for (const Vantle::Component *component : checked) {
            names.append(component->name());
        }
        // A QSet has no dependable order. Sorting makes the result comparable, and expected lists
        // have to be written in sorted order too.
        names.sort();
        return names;
    }

    // A click on the component's check box, where the user would click.
    void clickCheckBox(const QString &name)
    {
        const QModelIndex index = model()->indexFromComponentName(name);
        QVERIFY(index.isValid());
        // Must come before visualRect(): it opens collapsed parents and brings the row into the
        // viewport. A row under a collapsed parent has an empty rectangle and could not be hit.
        view()->scrollTo(index);
        const QRect item = view()->visualRect(index);
        QStyleOptionViewItem option;
        option.initFrom(view());
        option.rect = item;
        // Without this feature flag the style reserves no room for a check box and the rectangle
        // asked for below would be empty.
        option.features |= QStyleOptionViewItem::HasCheckIndicator;
        const QRect box = view()->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, view());
        // The rectangles are in viewport coordinates, and item clicks are handled by the viewport,
        // so the event goes there and not to the view itself.
        QTest::mouseClick(view()->viewport(), Qt::LeftButton, Qt::NoModifier, box.center());
    }

    // The components the tree shows as staying, by name: checked or
    // partially checked; one without a check box as it is.
    QStringList shownKept() const
    {
        QStringList names;
        for (const Vantle::Component *component : m_core->components(PackageManagerCore::All)) {
            // A component the tree does not show has an invalid index, and the model then gives no
            // check state. The component's own state stands in, so hidden components are still
            // compared with what the run keeps.
            const QVariant shown =
                model()->data(model()->indexFromComponentName(component->name()), Qt::CheckStateRole);
            const int state = shown.isValid() ? shown.toInt() : int(component->checkState());
            // Partially checked counts as staying: a parent remains as long as one of its children
            // does.
            if (state != Qt::Unchecked) {
                names.append(component->name());
            }
        }
        names.sort();
        return names;
    }

    // The components a run of the maintenance tool would leave installed.
    QStringList keptByRun() const
    {
        QStringList names;
        const QList<Vantle::Component *> removed = m_core->componentsToUninstall();
        const QList<Vantle::Component *> installed = m_core->orderedComponentsToInstall();
        for (Vantle::Component *component : m_core->components(PackageManagerCore::All)) {
            // Two ways to be kept: installed and not on the removal list, or on the installation
            // list. The second holds even for a component that is also to be removed, since it is
            // there again after the run.
            if ((component->isInstalled() && !removed.contains(component)) || installed.contains(component)) {
                names.append(component->name());
            }
        }
        names.sort();
        return names;
    }

    // Collects header texts in the model's column order, so comparing the result checks which
    // columns show and how they are named and ordered.
    QStringList visibleColumns() const
    {
        QStringList headers;
        for (int column = 0; column < model()->columnCount(); ++column) {
            if (!view()->isColumnHidden(column)) {
                headers.append(model()->headerData(column, Qt::Horizontal).toString());
            }
        }
        return headers;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Registered once, ahead of the first test, so a message box with this identifier is
        // answered with Ok and does not hold up the run waiting for a user.
        Vantle::MessageBoxHandler::instance()->setAutomaticAnswer(QStringLiteral("Corrupt_Installation_Error"),
                                                                  QMessageBox::Ok);
    }

    void cleanup()
    {
        // Users go before what they use: the wizard's pages were built with the core's pointer,
        // and the core was created by the fixture.
        m_wizard.reset();
        m_core.reset();
        m_fixture.reset();
        // The switch is static and outlives the core. Without the reset, a data row that turns it
        // on would change how forced packages are built in later tests.
        PackageManagerCore::setNoForceInstallation(false);
    }

    void installer()
    {
        openPage(PackageManagerCore::InstallerMarker, tree());
        QCOMPARE(m_page->objectName(), QStringLiteral("ComponentSelectionPage"));
        QVERIFY(m_page->title().contains(QStringLiteral("Select Components")));
        QVERIFY(m_page->subTitle().contains(QStringLiteral("Please select the components you want to install.")));
        QCOMPARE(model(), m_core->defaultComponentModel());
        QVERIFY(view()->header()->isHidden());
        QCOMPARE(visibleColumns(), QStringList{QStringLiteral("Component Name")});
        QVERIFY(view()->rootIsDecorated());
        QVERIFY(button("SelectDefaultComponentsButton")->isVisible());
        QCOMPARE(button("SelectDefaultComponentsButton")->text(), QStringLiteral("Def&ault"));
        QCOMPARE(button("SelectAllComponentsButton")->text(), QStringLiteral("&Select All"));
        QCOMPARE(button("DeselectAllComponentsButton")->text(), QStringLiteral("&Deselect All"));
        // Looked up directly because the button must not exist at all in this role. In the updater
        // it does exist and is merely hidden.
        QVERIFY(!m_page->findChild<QPushButton *>(QStringLiteral("ResetComponentsButton")));

        QCOMPARE(checkedNames(), QStringList{QStringLiteral("A")});
        QVERIFY(m_wizard->nextEnabled());
        // The selection is the default one at this point, so going back to the default would
        // change nothing.
        QVERIFY(!button("SelectDefaultComponentsButton")->isEnabled());

        button("DeselectAllComponentsButton")->click();
        QCOMPARE(checkedNames(), QStringList());
        // An installer with nothing selected has nothing to do, so Next is off until a component
        // is checked again; B alone is enough below.
        QVERIFY(!m_wizard->nextEnabled());
        QVERIFY(!button("DeselectAllComponentsButton")->isEnabled());
        QVERIFY(button("SelectDefaultComponentsButton")->isEnabled());

        clickCheckBox(QStringLiteral("B"));
        QCOMPARE(checkedNames(), QStringList{QStringLiteral("B")});
        QVERIFY(m_wizard->nextEnabled());

        button("SelectAllComponentsButton")->click();
        QVERIFY(!button("SelectAllComponentsButton")->isEnabled());
        // Select All reaches children as well as roots.
        QVERIFY(checkedNames().contains(QStringLiteral("P.y")));

        button("SelectDefaultComponentsButton")->click();
        QCOMPARE(checkedNames(), QStringList{QStringLiteral("A")});
        QVERIFY(!button("SelectDefaultComponentsButton")->isEnabled());
        QVERIFY(m_wizard->nextEnabled());
    }

    void packageManager()
    {
        // With this marker A is installed, because it is the checked package of the tree; B, P and
        // its children are merely offered.
        openPage(PackageManagerCore::PackageManagerMarker, tree());
        QVERIFY(m_page->subTitle().contains(
            QStringLiteral("Select the components to install. Deselect installed components to uninstall them.")));
        QCOMPARE(model(), m_core->defaultComponentModel());
        QVERIFY(!view()->header()->isHidden());
        QCOMPARE(visibleColumns(),
                 (QStringList{"Component Name", "Installed Version", "New Version", "Release Date", "Size"}));
        QVERIFY(!m_page->findChild<QPushButton *>(QStringLiteral("SelectDefaultComponentsButton")));
        QPushButton *reset = button("ResetComponentsButton");
        QCOMPARE(reset->text(), QStringLiteral("&Reset"));
        QVERIFY(reset->isVisible());

        // Nothing changed yet.
        QVERIFY(!reset->isEnabled());
        // Next depends on a difference from the installed state here, not on something being
        // checked: A is checked and Next is still off.
        QVERIFY(!m_wizard->nextEnabled());

        clickCheckBox(QStringLiteral("B"));
        QVERIFY(m_wizard->nextEnabled());
        QVERIFY(reset->isEnabled());

        // A script cannot go back to the installed state; the button can.
        m_core->controlScriptEngine()->evaluate(QStringLiteral("ComponentSelectionPage.selectDefault();"));
        QCOMPARE(checkedNames(), (QStringList{"A", "B"}));
        reset->click();
        // Reset drops B and keeps A, the installed state, so both Reset and Next go off again.
        QCOMPARE(checkedNames(), QStringList{QStringLiteral("A")});
        QVERIFY(!reset->isEnabled());
        QVERIFY(!m_wizard->nextEnabled());
    }

    void updater()
    {
        openPage(PackageManagerCore::UpdaterMarker,
                 {{QStringLiteral("A"), QString(), true, false, 0}, {QStringLiteral("B"), QString(), true, false, 0}});
        QVERIFY(m_page->subTitle().contains(QStringLiteral("Please select the components you want to update.")));
        QCOMPARE(model(), m_core->updaterComponentModel());
        QCOMPARE(visibleColumns(),
                 (QStringList{"Component Name", "Installed Version", "New Version", "Release Date", "Size"}));
        // The button is created in this role but kept hidden, so it can be fetched and asked for
        // its visibility.
        QVERIFY(!button("ResetComponentsButton")->isVisible());
        QVERIFY(m_wizard->nextEnabled());

        button("DeselectAllComponentsButton")->click();
        // Unchecking in the updater means not updating, so an empty selection leaves no work and
        // Next goes off. One component out of two turns it on again.
        QVERIFY(!m_wizard->nextEnabled());
        clickCheckBox(QStringLiteral("B"));
        QVERIFY(m_wizard->nextEnabled());
    }

    // The buttons follow the state of the model the page shows from the
    // first entry on, also when that model was filled while the page showed
    // the other one.
    void buttonsFollowTheShownModelOnEntry_data()
    {
        QTest::addColumn<qint64>("marker");
        QTest::newRow("installer") << PackageManagerCore::InstallerMarker;
        QTest::newRow("package manager") << PackageManagerCore::PackageManagerMarker;
        QTest::newRow("updater") << PackageManagerCore::UpdaterMarker;
    }

    void buttonsFollowTheShownModelOnEntry()
    {
        QFETCH(qint64, marker);
        // With both packages checked, Select All has nothing left to add and Deselect All has
        // something to clear. Buttons that had kept the state of an empty or different model would
        // show otherwise.
        openPage(marker,
                 {{QStringLiteral("A"), QString(), true, false, 0}, {QStringLiteral("B"), QString(), true, false, 0}});
        QCOMPARE(checkedNames(), (QStringList{"A", "B"}));
        QVERIFY(!button("SelectAllComponentsButton")->isEnabled());
        QVERIFY(button("DeselectAllComponentsButton")->isEnabled());
    }

    // Every shown column as wide as its header text and its content, and all
    // of them within the window, at the wizard's own size.
    void columnsAreNotClipped_data()
    {
        // The installer has no row here, since it hides the header and shows a single column.
        QTest::addColumn<qint64>("marker");
        QTest::newRow("package manager") << PackageManagerCore::PackageManagerMarker;
        QTest::newRow("updater") << PackageManagerCore::UpdaterMarker;
    }

    void columnsAreNotClipped()
    {
        QFETCH(qint64, marker);
        // A long name and a size of 1.5 MiB (1536 * 1024 bytes) give the name and size columns
        // real content to measure against.
        openPage(marker, {{QStringLiteral("Sample Application"), QString(), true, false, 1536 * 1024},
                          {QStringLiteral("Documentation"), QString(), true, false, 4096}});
        const QHeaderView *header = view()->header();
        // Returns false at the first misfit and leaves its description in problem, with the
        // measured numbers.
        const auto fits = [&](QString *problem) {
            int total = 0;
            for (int column = 0; column < header->count(); ++column) {
                if (view()->isColumnHidden(column)) {
                    continue;
                }
                // The larger of the header's and the content's wish decides. QTreeView declares
                // sizeHintForColumn() protected while QAbstractItemView has it public, hence the
                // cast; the call is virtual, so the tree's version still runs.
                const int needed = qMax(header->sectionSizeHint(column),
                                        static_cast<const QAbstractItemView *>(view())->sizeHintForColumn(column));
                if (header->sectionSize(column) < needed) {
                    *problem = QStringLiteral("\"%1\" is %2 wide, needs %3")
                                   .arg(model()->headerData(column, Qt::Horizontal).toString())
                                   .arg(header->sectionSize(column))
                                   .arg(needed);
                    return false;
                }
                total += header->sectionSize(column);
            }
            // Columns may each be wide enough and together still exceed the viewport, which would
            // bring up a horizontal scroll bar.
            if (total > view()->viewport()->width()) {
                *problem = QStringLiteral("the columns take %1 of %2").arg(total).arg(view()->viewport()->width());
                return false;
            }
            // The window shows the whole tree.
            const QRect tree(view()->mapTo(m_wizard.get(), QPoint(0, 0)), view()->size());
            if (!m_wizard->rect().contains(tree)) {
                *problem = QStringLiteral("the tree reaches %1, the window is %2 wide")
                               .arg(tree.right())
                               .arg(m_wizard->width());
                return false;
            }
            return true;
        };
        QString problem;
        // Layout and column widths may settle only after some events, so the check is repeated
        // until it holds or time runs out. The message then comes from the last attempt.
        QTRY_VERIFY2(fits(&problem), qPrintable(problem));
    }

    void forcedComponentsCountAsNothingChecked_data()
    {
        QTest::addColumn<bool>("noForceInstallation");
        QTest::newRow("forced") << false;
        QTest::newRow("no forced installations") << true;
    }

    void forcedComponentsCountAsNothingChecked()
    {
        QFETCH(bool, noForceInstallation);
        // Comes before openPage(), which reads the switch when it builds F.
        PackageManagerCore::setNoForceInstallation(noForceInstallation);
        openPage(PackageManagerCore::InstallerMarker,
                 {{QStringLiteral("F"), QString(), false, true, 0}, {QStringLiteral("G"), QString(), false, false, 0}});
        clickCheckBox(QStringLiteral("G"));
        // F was checked by openPage() in this row, so the click on G makes two. In the other row F
        // starts unchecked and G is alone.
        if (!noForceInstallation) {
            QCOMPARE(checkedNames(), (QStringList{"F", "G"}));
        }
        button("DeselectAllComponentsButton")->click();
        // Deselect All cannot clear a forced component, as it is not checkable, so F remains in
        // the first row.
        QCOMPARE(checkedNames(), noForceInstallation ? QStringList() : QStringList{QStringLiteral("F")});
        // Off in both rows, even with F still checked: what the user cannot uncheck does not count
        // as something to deselect.
        QCOMPARE(button("DeselectAllComponentsButton")->isEnabled(), false);
        QCOMPARE(button("SelectAllComponentsButton")->isEnabled(), true);

        if (noForceInstallation) {
            // F is a plain component then: checking it is a selection.
            clickCheckBox(QStringLiteral("F"));
            QVERIFY(button("DeselectAllComponentsButton")->isEnabled());
        }
    }

    void descriptionAndSize()
    {
        openPage(PackageManagerCore::InstallerMarker, tree());
        // Row 0 is current after entering.
        const QModelIndex a = model()->indexFromComponentName(QStringLiteral("A"));
        view()->setCurrentIndex(a);
        QVERIFY2(label("ComponentDescriptionLabel").contains(QStringLiteral("First component")),
                 qPrintable(label("ComponentDescriptionLabel")));
        // The size is shown in binary units: 1536 / 1024 = 1.50.
        QCOMPARE(label("ComponentSizeLabel"),
                 QStringLiteral("This component will occupy approximately 1.50 KiB on your hard disk drive."));

        // Unchecked: no size.
        clickCheckBox(QStringLiteral("A"));
        QVERIFY(label("ComponentSizeLabel").isEmpty());
        // A component of size 0, even checked: no size.
        clickCheckBox(QStringLiteral("P"));
        // P is checked by the click, and its size is 0, so the empty label comes from the size and
        // not from the check state.
        view()->setCurrentIndex(model()->indexFromComponentName(QStringLiteral("P")));
        QVERIFY(label("ComponentSizeLabel").isEmpty());
        view()->setCurrentIndex(model()->indexFromComponentName(QStringLiteral("B")));
        clickCheckBox(QStringLiteral("B"));
        // B is made current first and checked afterwards, so the label has to follow a change of
        // check state as well as a change of row: 4096 / 1024 = 4.00.
        QCOMPARE(label("ComponentSizeLabel"),
                 QStringLiteral("This component will occupy approximately 4.00 KiB on your hard disk drive."));
    }

    void scriptSelectsLikeAClick()
    {
        openPage(PackageManagerCore::InstallerMarker, tree());
        // Created after the page is open, so signals sent during setup are not counted.
        QSignalSpy stateChanged(model(), qOverload<ComponentModel::ModelState>(&ComponentModel::checkStateChanged));
        m_core->controlScriptEngine()->evaluate(QStringLiteral("ComponentSelectionPage.selectComponent(\"P\");"));
        QCOMPARE(checkedNames(), (QStringList{"A", "P", "P.x", "P.y"}));
        // Selecting P checks three components, yet the change of state is announced once and not
        // per component.
        QCOMPARE(stateChanged.count(), 1);

        m_core->controlScriptEngine()->evaluate(QStringLiteral("ComponentSelectionPage.deselectComponent(\"P.x\");"));
        // Unchecking one child leaves the parent partially checked, which takes P out of the
        // checked set while P.y stays in it.
        QCOMPARE(checkedNames(), (QStringList{"A", "P.y"}));
        QCOMPARE(model()->data(model()->indexFromComponentName(QStringLiteral("P")), Qt::CheckStateRole).toInt(),
                 int(Qt::PartiallyChecked));

        m_core->controlScriptEngine()->evaluate(QStringLiteral("ComponentSelectionPage.selectComponent(\"none\");"));
        QCOMPARE(checkedNames(), (QStringList{"A", "P.y"}));

        m_core->controlScriptEngine()->evaluate(QStringLiteral("ComponentSelectionPage.deselectAll();"));
        QCOMPARE(checkedNames(), QStringList());
        QVERIFY(!m_wizard->nextEnabled());
        // In the installer the script can restore the default, unlike in the package manager,
        // where the same call changes nothing.
        m_core->controlScriptEngine()->evaluate(QStringLiteral("ComponentSelectionPage.selectDefault();"));
        QCOMPARE(checkedNames(), QStringList{QStringLiteral("A")});
        m_core->controlScriptEngine()->evaluate(QStringLiteral("ComponentSelectionPage.selectAll();"));
        QCOMPARE(checkedNames(), (QStringList{"A", "B", "P", "P.x", "P.y"}));
    }

    // A script that names a component the page does not offer changes
    // nothing, and the log says so: the run would otherwise go on without
    // what the script asked for.
    void scriptNamingAnUnknownComponentWarns()
    {
        openPage(PackageManagerCore::InstallerMarker, tree());
        const QStringList before = checkedNames();
        // Has to be set up before the script runs. It also acts as a check: the test fails if a
        // warning with exactly this text does not come.
        QTest::ignoreMessage(QtWarningMsg, "There is no component \"Missing\" to select.");
        m_core->controlScriptEngine()->evaluate(QStringLiteral("ComponentSelectionPage.selectComponent(\"Missing\");"));
        QTest::ignoreMessage(QtWarningMsg, "There is no component \"Missing\" to deselect.");
        m_core->controlScriptEngine()->evaluate(
            QStringLiteral("ComponentSelectionPage.deselectComponent(\"Missing\");"));
        QCOMPARE(checkedNames(), before);
    }

    // What a checked component needs is installed with it: the tree shows it
    // checked, and a click cannot uncheck it until nothing needs it.
    void neededComponentShowsCheckedWhileNeeded()
    {
        // Examples needs App in version 2.0 or later, which openPage() provides, and Docs is an
        // unrelated selection that must stay untouched throughout.
        openPage(PackageManagerCore::InstallerMarker,
                 {{QStringLiteral("App"), QString(), false, false, 0},
                  {QStringLiteral("Examples"), QString(), false, false, 0, QStringLiteral("App->=2.0")},
                  {QStringLiteral("Docs"), QString(), true, false, 0}});
        const auto shown = [this](const char *name) {
            return model()->data(model()->indexFromComponentName(QLatin1String(name)), Qt::CheckStateRole).toInt();
        };
        const auto userCheckable = [this](const char *name) {
            return model()->flags(model()->indexFromComponentName(QLatin1String(name))) & Qt::ItemIsUserCheckable;
        };
        // Asks the core what it would install, so the tree's display can be checked against the
        // actual result and not just against itself.
        const auto installed = [this]() {
            QStringList names;
            const QList<Vantle::Component *> ordered = m_core->orderedComponentsToInstall();
            for (const Vantle::Component *component : ordered) {
                names.append(component->name());
            }
            names.sort();
            return names;
        };
        QCOMPARE(shown("App"), int(Qt::Unchecked));
        QVERIFY(userCheckable("App"));

        clickCheckBox(QStringLiteral("Examples"));
        QCOMPARE(installed(), (QStringList{"App", "Docs", "Examples"}));
        QCOMPARE(shown("App"), int(Qt::Checked));
        QVERIFY(!userCheckable("App"));
        // The box is not user checkable now, so the click has no effect, and the script call below
        // is refused as well.
        clickCheckBox(QStringLiteral("App"));
        QCOMPARE(shown("App"), int(Qt::Checked));
        m_core->controlScriptEngine()->evaluate(QStringLiteral("ComponentSelectionPage.deselectComponent(\"App\");"));
        QCOMPARE(shown("App"), int(Qt::Checked));
        QCOMPARE(installed(), (QStringList{"App", "Docs", "Examples"}));

        // Not needed any more: as the user left it.
        clickCheckBox(QStringLiteral("Examples"));
        QCOMPARE(installed(), (QStringList{"Docs"}));
        QCOMPARE(shown("App"), int(Qt::Unchecked));
        QVERIFY(userCheckable("App"));

        // Checked by the user first, it stays checked after its dependant goes.
        clickCheckBox(QStringLiteral("App"));
        clickCheckBox(QStringLiteral("Examples"));
        // This click falls while Examples needs App, so it must not be remembered as an uncheck:
        // once Examples goes, App is still checked by the user's own choice.
        clickCheckBox(QStringLiteral("App"));
        QCOMPARE(shown("App"), int(Qt::Checked));
        clickCheckBox(QStringLiteral("Examples"));
        QCOMPARE(shown("App"), int(Qt::Checked));
        QCOMPARE(installed(), (QStringList{"App", "Docs"}));
        QVERIFY(userCheckable("App"));
    }

    // A component to install that the tree does not show still keeps what
    // it needs checked.
    void hiddenComponentKeepsWhatItNeeds()
    {
        openPage(PackageManagerCore::InstallerMarker,
                 {{QStringLiteral("App"), QString(), false, false, 0},
                  {QStringLiteral("Helper"), QString(), true, false, 0, QStringLiteral("App")}});
        // Made virtual after the page is open, so the tree has to drop a row it already had.
        // Helper stays checked and is still to be installed, which is why App remains checked and
        // locked.
        m_core->componentByName(QStringLiteral("Helper"))->setValue(QStringLiteral("Virtual"), QStringLiteral("true"));
        QVERIFY(!model()->indexFromComponentName(QStringLiteral("Helper")).isValid());
        const QModelIndex app = model()->indexFromComponentName(QStringLiteral("App"));
        QCOMPARE(model()->data(app, Qt::CheckStateRole).toInt(), int(Qt::Checked));
        QVERIFY(!(model()->flags(app) & Qt::ItemIsUserCheckable));
    }

    // What the package manager removes is what the tree shows unchecked:
    // the components that depend on a removed one go with it, a checked
    // component brings back the installed ones it needs, and what a
    // component to install needs cannot be unchecked.
    void packageManagerShowsWhatTheRunKeeps()
    {
        // App, Examples and Docs are installed; Plugin is new. Examples and Plugin both need App,
        // and Docs needs nothing, so it shows whether unrelated components are left alone.
        openPage(PackageManagerCore::PackageManagerMarker,
                 {{QStringLiteral("App"), QString(), true, false, 0},
                  {QStringLiteral("Examples"), QString(), true, false, 0, QStringLiteral("App")},
                  {QStringLiteral("Docs"), QString(), true, false, 0},
                  {QStringLiteral("Plugin"), QString(), false, false, 0, QStringLiteral("App->=2.0")}});
        QCOMPARE(shownKept(), (QStringList{"App", "Docs", "Examples"}));
        QCOMPARE(keptByRun(), shownKept());

        clickCheckBox(QStringLiteral("App"));
        QCOMPARE(shownKept(), QStringList{QStringLiteral("Docs")});
        QCOMPARE(keptByRun(), shownKept());
        // Only App was clicked; the removal request on Examples comes from its dependency on App.
        QVERIFY(m_core->componentByName(QStringLiteral("Examples"))->uninstallationRequested());
        QVERIFY(m_wizard->nextEnabled());

        // Back with what it needs.
        clickCheckBox(QStringLiteral("Examples"));
        QCOMPARE(shownKept(), (QStringList{"App", "Docs", "Examples"}));
        QCOMPARE(keptByRun(), shownKept());
        // The selection equals the installed state again, so there is no change to carry out and
        // Next goes off.
        QVERIFY(!m_wizard->nextEnabled());

        // A component to install keeps what it needs, also when that was
        // unchecked before.
        m_core->controlScriptEngine()->evaluate(QStringLiteral("ComponentSelectionPage.deselectComponent(\"App\");"));
        QCOMPARE(shownKept(), QStringList{QStringLiteral("Docs")});
        clickCheckBox(QStringLiteral("Plugin"));
        // Plugin brings App back because it needs it. Examples stays away: it depends on App, but
        // nothing that stays depends on Examples.
        QCOMPARE(shownKept(), (QStringList{"App", "Docs", "Plugin"}));
        QCOMPARE(keptByRun(), shownKept());
        clickCheckBox(QStringLiteral("App"));
        m_core->controlScriptEngine()->evaluate(QStringLiteral("ComponentSelectionPage.deselectComponent(\"App\");"));
        QCOMPARE(shownKept(), (QStringList{"App", "Docs", "Plugin"}));
        QCOMPARE(keptByRun(), shownKept());

        // Deselect All leaves nothing, what was needed included.
        button("DeselectAllComponentsButton")->click();
        // Unchecking App alone was refused because of Plugin. Here Plugin goes in the same step,
        // so nothing is left that needs App.
        QCOMPARE(shownKept(), QStringList());
        QCOMPARE(keptByRun(), shownKept());
        QVERIFY(!button("DeselectAllComponentsButton")->isEnabled());

        button("ResetComponentsButton")->click();
        // Reset returns to what is installed, not to the last selection: Examples is back and
        // Plugin is gone.
        QCOMPARE(shownKept(), (QStringList{"App", "Docs", "Examples"}));
        QCOMPARE(keptByRun(), shownKept());
    }

    // An installed component that something staying or coming needs keeps
    // its check: also when a forced component needs it, when its parent is
    // unchecked, and when it is needed only through installed components
    // listed before and after it. What only an installed component that may
    // go needs may go too, also when a component listed before it that
    // stays away depends on that one.
    static QList<Package> neededTree(const QString &kind)
    {
        // A needs B and B needs C, but A is not installed and not selected. Unchecking C therefore
        // takes B with it, and D alone is kept.
        if (kind == QLatin1String("unneeded")) {
            return {{QStringLiteral("A"), QString(), false, false, 0, QStringLiteral("B")},
                    {QStringLiteral("B"), QString(), true, false, 0, QStringLiteral("C")},
                    {QStringLiteral("C"), QString(), true, false, 0},
                    {QStringLiteral("D"), QString(), true, false, 0}};
        }
        // Core is forced and needs Lib, so Lib survives being unchecked although it is not forced
        // itself.
        if (kind == QLatin1String("forced")) {
            return {{QStringLiteral("Lib"), QString(), true, false, 0},
                    {QStringLiteral("Core"), QString(), true, true, 0, QStringLiteral("Lib")},
                    {QStringLiteral("Docs"), QString(), true, false, 0}};
        }
        // X needs B, B needs C and C needs A. The need for A has to be followed back and forth
        // through the list, since A stands before B and C after it; one pass in list order would
        // not be enough.
        if (kind == QLatin1String("chain")) {
            return {{QStringLiteral("A"), QString(), true, false, 0},
                    {QStringLiteral("B"), QString(), true, false, 0, QStringLiteral("C")},
                    {QStringLiteral("C"), QString(), true, false, 0, QStringLiteral("A")},
                    {QStringLiteral("D"), QString(), true, false, 0},
                    {QStringLiteral("X"), QString(), false, false, 0, QStringLiteral("B")}};
        }
        // Used for every other kind, "parent" included. With X checked, unchecking P removes P.b
        // but not P.a, and P itself stays partially checked, which counts as kept.
        return {{QStringLiteral("P"), QString(), true, false, 0},
                {QStringLiteral("P.a"), QString(), true, false, 0},
                {QStringLiteral("P.b"), QString(), true, false, 0},
                {QStringLiteral("X"), QString(), false, false, 0, QStringLiteral("P.a")}};
    }

    void packageManagerKeepsWhatIsNeeded_data()
    {
        QTest::addColumn<QString>("tree");
        QTest::addColumn<QString>("toCheck");
        QTest::addColumn<QString>("toUncheck");
        QTest::addColumn<QStringList>("kept");

        QTest::newRow("needed by a forced component")
            << "forced" << QString() << QStringLiteral("Lib") << QStringList{"Core", "Docs", "Lib"};
        QTest::newRow("its parent unchecked")
            << "parent" << QStringLiteral("X") << QStringLiteral("P") << QStringList{"P", "P.a", "X"};
        QTest::newRow("needed through installed ones")
            << "chain" << QStringLiteral("X") << QStringLiteral("A") << QStringList{"A", "B", "C", "D", "X"};
        QTest::newRow("needed only by what may go")
            << "unneeded" << QString() << QStringLiteral("C") << QStringList{"D"};
    }

    void packageManagerKeepsWhatIsNeeded()
    {
        QFETCH(QString, tree);
        QFETCH(QString, toCheck);
        QFETCH(QString, toUncheck);
        QFETCH(QStringList, kept);
        openPage(PackageManagerCore::PackageManagerMarker, neededTree(tree));
        // An empty name means that the row starts from the installed state, with nothing new
        // selected.
        if (!toCheck.isEmpty()) {
            clickCheckBox(toCheck);
        }
        // A click does nothing on a box that is locked, so the request goes through the script,
        // which puts it to the page in each row.
        m_core->controlScriptEngine()->evaluate(
            QStringLiteral("ComponentSelectionPage.deselectComponent(\"%1\");").arg(toUncheck));
        QCOMPARE(shownKept(), kept);
        QCOMPARE(keptByRun(), shownKept());

        button("DeselectAllComponentsButton")->click();
        // Rows differ in what may remain, as a forced component can stay, so only the agreement
        // between the tree and the run is required here.
        QCOMPARE(keptByRun(), shownKept());
    }

    void goingBackShowsTheSelectionLastCalculated()
    {
        openPage(PackageManagerCore::InstallerMarker, tree());
        clickCheckBox(QStringLiteral("B"));
        // As for a tree not calculated yet: the next calculation keeps the
        // selection it was made from.
        m_core->d_func()->selection->forgetResolution();
        m_wizard->next();
        QCOMPARE(m_wizard->currentId(), int(PackageManagerCore::StartMenuSelection));

        // A later step changes the components behind the page's back.
        m_core->componentByName(QStringLiteral("B"))->setCheckState(Qt::Unchecked);
        m_core->componentByName(QStringLiteral("P.x"))->setCheckState(Qt::Checked);
        m_wizard->back();
        QCOMPARE(m_wizard->currentId(), int(PackageManagerCore::ComponentSelection));
        const auto shown = [this](const char *name) {
            return model()->data(model()->indexFromComponentName(QLatin1String(name)), Qt::CheckStateRole).toInt();
        };
        QCOMPARE(shown("A"), int(Qt::Checked));
        QCOMPARE(shown("B"), int(Qt::Checked));
        QCOMPARE(shown("P.x"), int(Qt::Unchecked));
    }
};

// Supplies main() with an application object for the widgets. The test class has Q_OBJECT and is
// defined in a source file, so its moc output is included after it.
QTEST_MAIN(tst_ComponentSelectionPage)
#include "tst_componentselectionpage.moc"
