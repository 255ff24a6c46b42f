#include "ui/componentselectionpage.h"

#include "components/component.h"
#include "components/componentmodel.h"
#include "core/packagemanagercore.h"
#include "foundation/fileutils.h"
#include "ui/packagemanagergui.h"

#include <QBoxLayout>
#include <QDebug>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QShowEvent>
#include <QSpacerItem>
#include <QTreeView>
#include <QWizard>

#include <optional>

namespace Vantle {

namespace {

// A note beside the tree: plain text that wraps to the column's width, so
// that all of it shows, and takes no width from the tree.
class NoteLabel : public QLabel
{
public:
    explicit NoteLabel(QWidget *parent) : QLabel(parent)
    {
        setTextFormat(Qt::PlainText);
        setWordWrap(true);
        QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Minimum);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    void setLine(const QString &text)
    {
        setText(text);
        setToolTip(text);
    }
};

} // namespace

class ComponentSelectionPage::Private : public QObject
{
    Q_OBJECT

public:
    Private(ComponentSelectionPage *page, PackageManagerCore *core);

    // The page's widgets, made when it is first shown.
    void build();
    void updateTreeView();
    void fitColumns();
    void growWindow();
    void setCheckedState(ComponentModel::ModelStateFlag state) { currentModel->setCheckedState(state); }
    // False when the model shown has no such component.
    bool setCheckState(const QString &id, Qt::CheckState state)
    {
        const QModelIndex index = currentModel->indexFromComponentName(id);
        if (!index.isValid()) {
            return false;
        }
        currentModel->setData(index, state, Qt::CheckStateRole);
        return true;
    }

public Q_SLOTS:
    void currentSelectedChanged(const QModelIndex &current);
    void selectAll() { setCheckedState(ComponentModel::AllChecked); }
    void deselectAll() { setCheckedState(ComponentModel::AllUnchecked); }
    void selectDefault() { setCheckedState(ComponentModel::DefaultChecked); }
    void onModelStateChanged(Vantle::ComponentModel::ModelState state);

public:
    void updateButtons(ComponentModel::ModelState state);
    void enableButtons(ComponentModel::ModelState state);

    ComponentSelectionPage *const page;
    PackageManagerCore *const core;
    QTreeView *treeView = nullptr;
    QBoxLayout *treeLayout = nullptr;
    ComponentModel *allModel = nullptr;
    ComponentModel *updaterModel = nullptr;
    ComponentModel *currentModel = nullptr;
    QLabel *sizeLabel = nullptr;
    QLabel *descriptionLabel = nullptr;
    QPushButton *checkAll = nullptr;
    QPushButton *uncheckAll = nullptr;
    std::optional<ComponentModel::ModelState> pendingState;
    QPushButton *checkDefault = nullptr;
    NoteLabel *repositoryErrorLabel = nullptr;
    QString repositoryError;
    // Components a script asked for on this visit that no component of the
    // core has: perhaps one of a repository that could not be read.
    QStringList missingComponents;

    void showRepositoryError();
};

ComponentSelectionPage::Private::Private(ComponentSelectionPage *page, PackageManagerCore *core)
    : page(page), core(core)
{
    qRegisterMetaType<ComponentModel::ModelState>("Vantle::ComponentModel::ModelState");

    allModel = core->defaultComponentModel();
    updaterModel = core->updaterComponentModel();
    currentModel = allModel;

    const auto stateChanged = qOverload<ComponentModel::ModelState>(&ComponentModel::checkStateChanged);
    connect(allModel, stateChanged, this, &Private::onModelStateChanged);
    connect(updaterModel, stateChanged, this, &Private::onModelStateChanged);
}

void ComponentSelectionPage::Private::build()
{
    treeView = new QTreeView(page);
    treeView->setObjectName(QStringLiteral("ComponentsTreeView"));

    descriptionLabel = new QLabel(page);
    descriptionLabel->setWordWrap(true);
    descriptionLabel->setObjectName(QStringLiteral("ComponentDescriptionLabel"));

    sizeLabel = new QLabel(page);
    sizeLabel->setWordWrap(true);
    sizeLabel->setObjectName(QStringLiteral("ComponentSizeLabel"));

    // Beside or below the tree, where the description leaves room: it takes
    // none from the tree.
    repositoryErrorLabel = new NoteLabel(page);
    repositoryErrorLabel->setObjectName(QStringLiteral("RepositoryErrorLabel"));
    QPalette red = repositoryErrorLabel->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    repositoryErrorLabel->setPalette(red);
    repositoryErrorLabel->setVisible(false);

    auto *descriptionLayout = new QVBoxLayout;
    descriptionLayout->addWidget(descriptionLabel);
    descriptionLayout->addWidget(sizeLabel);
    descriptionLayout->addWidget(repositoryErrorLabel);
    descriptionLayout->addItem(new QSpacerItem(1, 1, QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding));

    treeLayout = new QHBoxLayout;
    treeLayout->addWidget(treeView, 3);
    treeLayout->addLayout(descriptionLayout, 2);

    auto *layout = new QVBoxLayout(page);
    layout->addLayout(treeLayout, 1);

    checkDefault = new QPushButton(page);
    connect(checkDefault, &QAbstractButton::clicked, this, &Private::selectDefault);
    if (core->isInstaller()) {
        checkDefault->setObjectName(QStringLiteral("SelectDefaultComponentsButton"));
        //: select default components
        checkDefault->setShortcut(QKeySequence(ComponentSelectionPage::tr("Alt+A")));
        checkDefault->setText(ComponentSelectionPage::tr("Def&ault"));
    } else {
        checkDefault->setEnabled(false);
        checkDefault->setObjectName(QStringLiteral("ResetComponentsButton"));
        //: reset to already installed components
        checkDefault->setShortcut(QKeySequence(ComponentSelectionPage::tr("Alt+R")));
        checkDefault->setText(ComponentSelectionPage::tr("&Reset"));
    }

    checkAll = new QPushButton(page);
    connect(checkAll, &QAbstractButton::clicked, this, &Private::selectAll);
    checkAll->setObjectName(QStringLiteral("SelectAllComponentsButton"));
    //: select all components
    checkAll->setShortcut(QKeySequence(ComponentSelectionPage::tr("Alt+S")));
    checkAll->setText(ComponentSelectionPage::tr("&Select All"));

    uncheckAll = new QPushButton(page);
    connect(uncheckAll, &QAbstractButton::clicked, this, &Private::deselectAll);
    uncheckAll->setObjectName(QStringLiteral("DeselectAllComponentsButton"));
    //: deselect all components
    uncheckAll->setShortcut(QKeySequence(ComponentSelectionPage::tr("Alt+D")));
    uncheckAll->setText(ComponentSelectionPage::tr("&Deselect All"));

    auto *buttonLayout = new QHBoxLayout;
    buttonLayout->addWidget(checkDefault);
    buttonLayout->addWidget(checkAll);
    buttonLayout->addWidget(uncheckAll);
    buttonLayout->addItem(new QSpacerItem(1, 1, QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding));
    layout->addLayout(buttonLayout, 0);

    if (pendingState) {
        enableButtons(*pendingState);
        pendingState.reset();
    }
}

void ComponentSelectionPage::Private::updateTreeView()
{
    checkDefault->setVisible(core->isInstaller() || core->isPackageManager());
    if (QItemSelectionModel *selection = treeView->selectionModel()) {
        disconnect(selection, &QItemSelectionModel::currentChanged, this, &Private::currentSelectedChanged);
    }

    currentModel = core->isUpdater() ? updaterModel : allModel;
    treeView->setModel(currentModel);
    treeView->setExpanded(currentModel->index(0, 0), true);

    treeView->setColumnHidden(1, true);
    if (core->isInstaller()) {
        treeLayout->setDirection(QBoxLayout::LeftToRight);
        treeView->header()->setVisible(false);
        for (int column = 2; column < currentModel->columnCount(); ++column) {
            treeView->setColumnHidden(column, true);
        }
    } else {
        // The versions, the date and the size need the page's whole width,
        // the description goes below; the names take what the other
        // columns leave, so no column is pushed out of sight.
        treeLayout->setDirection(QBoxLayout::TopToBottom);
        QHeaderView *header = treeView->header();
        header->setVisible(true);
        header->setStretchLastSection(false);
        header->setSectionResizeMode(QHeaderView::ResizeToContents);
        header->setSectionResizeMode(0, QHeaderView::Stretch);
        fitColumns();
    }

    bool hasChildren = false;
    const int rows = currentModel->rowCount();
    for (int row = 0; row < rows && !hasChildren; ++row) {
        hasChildren = currentModel->hasChildren(currentModel->index(row, 0));
    }
    treeView->setRootIsDecorated(hasChildren);

    connect(treeView->selectionModel(), &QItemSelectionModel::currentChanged, this, &Private::currentSelectedChanged);
    treeView->setCurrentIndex(currentModel->index(0, 0));
    // The model shown may have changed its state while the other one was
    // shown: the updater's model is filled before the page is first entered.
    enableButtons(currentModel->checkedState());
    showRepositoryError();
}

// Every shown column as wide as its header and its content: the names'
// column, which takes what the others leave, is never cut below that. The
// window opens at its usual size before the components are known, so it
// grows to what the tree needs, within its screen.
void ComponentSelectionPage::Private::fitColumns()
{
    const QHeaderView *header = treeView->header();
    int needed = 2 * treeView->frameWidth();
    for (int column = 0; column < header->count(); ++column) {
        if (!treeView->isColumnHidden(column)) {
            needed += qMax(header->sectionSizeHint(column),
                           static_cast<const QAbstractItemView *>(treeView)->sizeHintForColumn(column));
        }
    }
    if (treeView->verticalScrollBar()->isVisible()) {
        needed += treeView->verticalScrollBar()->width();
    }
    treeView->setMinimumWidth(needed);
    // Once the window and the page are laid out, also when the page is the
    // first the window shows.
    QMetaObject::invokeMethod(this, &Private::growWindow, Qt::QueuedConnection);
}

void ComponentSelectionPage::Private::growWindow()
{
    QWidget *window = page->window();
    if (window == page || !page->isVisible()) {
        return;
    }
    const int needed = treeView->minimumWidth();
    // The wizard keeps the same margin on both sides of its pages.
    const int margin = treeView->mapTo(window, QPoint(0, 0)).x();
    int width = 2 * margin + needed;
    if (const QScreen *screen = window->screen()) {
        width = qMin(width, screen->availableGeometry().width());
    }
    if (width > window->width()) {
        window->resize(width, window->height());
    }
}

void ComponentSelectionPage::Private::showRepositoryError()
{
    QStringList parts;
    const QString unreadable = core->unreadableRepositoriesText();
    if (!unreadable.isEmpty()) {
        parts.append(unreadable);
    }
    // Only the package manager's tree falls back to the installed components.
    if (core->isPackageManager() && !repositoryError.isEmpty()) {
        if (repositoryError != unreadable) {
            parts.append(repositoryError);
        }
        parts.append(ComponentSelectionPage::tr("Only the installed components can be managed."));
    }
    repositoryErrorLabel->setLine(parts.join(QLatin1Char(' ')).simplified());
    repositoryErrorLabel->setVisible(!parts.isEmpty());
}

void ComponentSelectionPage::Private::currentSelectedChanged(const QModelIndex &current)
{
    if (!current.isValid()) {
        return;
    }
    sizeLabel->setText(QString());
    descriptionLabel->setText(
        currentModel->data(currentModel->index(current.row(), 0, current.parent()), Qt::ToolTipRole).toString());

    Component *component = currentModel->componentFromIndex(current);
    if (!component || core->isUninstaller()) {
        return;
    }
    const qint64 size = component->value(QStringLiteral("UncompressedSizeSum")).toLongLong();
    if (component->isSelected() && size > 0) {
        sizeLabel->setText(ComponentSelectionPage::tr("This component will occupy approximately %1 on your hard "
                                                      "disk drive.")
                               .arg(humanReadableSize(size, 2)));
    }
}

void ComponentSelectionPage::Private::onModelStateChanged(ComponentModel::ModelState state)
{
    // The model not shown may change too (the core resets both with its
    // trees): its state says nothing about the buttons under the shown one.
    if (sender() != currentModel) {
        return;
    }
    updateButtons(state);
}

void ComponentSelectionPage::Private::updateButtons(ComponentModel::ModelState state)
{
    page->setModified(!state.testFlag(ComponentModel::DefaultChecked));
    // Buttons not made yet take the last state when they are made.
    if (treeView) {
        enableButtons(state);
    } else {
        pendingState = state;
    }
}


void ComponentSelectionPage::Private::enableButtons(ComponentModel::ModelState state)
{
    // Components that cannot be unchecked do not count as a selection.
    if (!PackageManagerCore::noForceInstallation() && currentModel->checked() == currentModel->uncheckable()) {
        state |= ComponentModel::AllUnchecked;
    }
    checkAll->setEnabled(!state.testFlag(ComponentModel::AllChecked));
    uncheckAll->setEnabled(!state.testFlag(ComponentModel::AllUnchecked));
    checkDefault->setEnabled(!state.testFlag(ComponentModel::DefaultChecked));

    if (QItemSelectionModel *selection = treeView->selectionModel()) {
        currentSelectedChanged(selection->currentIndex());
    }
}

ComponentSelectionPage::ComponentSelectionPage(PackageManagerCore *core)
    : PackageManagerPage(core), d(new Private(this, core))
{
    setPixmap(QWizard::WatermarkPixmap, QPixmap());
    setObjectName(QStringLiteral("ComponentSelectionPage"));
    setColoredTitle(tr("Select Components"));
}

ComponentSelectionPage::~ComponentSelectionPage() = default;

void ComponentSelectionPage::buildContent()
{
    d->build();
}

bool ComponentSelectionPage::isComplete() const
{
    const PackageManagerCore *core = packageManagerCore();
    if (core->isInstaller() || core->isUpdater()) {
        return !d->currentModel->checked().isEmpty();
    }
    return !d->currentModel->checkedState().testFlag(ComponentModel::DefaultChecked);
}

void ComponentSelectionPage::selectAll()
{
    d->selectAll();
}

void ComponentSelectionPage::deselectAll()
{
    d->deselectAll();
}

void ComponentSelectionPage::selectDefault()
{
    if (packageManagerCore()->isInstaller()) {
        d->selectDefault();
    }
}

void ComponentSelectionPage::selectComponent(const QString &id)
{
    if (d->setCheckState(id, Qt::Checked)) {
        return;
    }
    qWarning().noquote() << tr("There is no component \"%1\" to select.").arg(id);
    if (!packageManagerCore()->componentByName(id) && !d->missingComponents.contains(id)) {
        d->missingComponents.append(id);
    }
}

void ComponentSelectionPage::deselectComponent(const QString &id)
{
    if (!d->setCheckState(id, Qt::Unchecked)) {
        qWarning().noquote() << tr("There is no component \"%1\" to deselect.").arg(id);
    }
}

bool ComponentSelectionPage::endRunForMissingComponents(PackageManagerGui *gui)
{
    if (d->missingComponents.isEmpty() || !gui->hasControlScript()) {
        return false;
    }
    QStringList names;
    for (const QString &name : qAsConst(d->missingComponents)) {
        names.append(QLatin1Char('"') + name + QLatin1Char('"'));
    }
    const QString joined = names.join(QLatin1String(", "));
    const QString unreadable = packageManagerCore()->unreadableRepositoriesText();
    gui->endScriptedRunWithFailure(unreadable.isEmpty()
                                       ? tr("There is no component %1 to select.").arg(joined)
                                       : tr("No repository that could be read offers %1. %2").arg(joined, unreadable));
    return true;
}

bool ComponentSelectionPage::validatePage()
{
    // Going on without what the script asked for would end as if it had
    // been done; it may be in a repository that could not be read.
    auto *gui = qobject_cast<PackageManagerGui *>(wizard());
    if (gui && endRunForMissingComponents(gui)) {
        return false;
    }
    return PackageManagerPage::validatePage();
}

void ComponentSelectionPage::setRepositoryError(const QString &error)
{
    d->repositoryError = error;
    if (hasContent()) {
        d->showRepositoryError();
    }
}

void ComponentSelectionPage::entering()
{
    const PackageManagerCore *core = packageManagerCore();
    if (core->isPackageManager()) {
        setColoredSubTitle(tr("Select the components to install. Deselect installed components to uninstall them."));
    } else if (core->isUninstaller()) {
        setColoredSubTitle(tr("Please select the components you want to uninstall."));
    } else if (core->isInstaller()) {
        setColoredSubTitle(tr("Please select the components you want to install."));
    } else {
        setColoredSubTitle(tr("Please select the components you want to update."));
    }
    ensureContent();
    d->missingComponents.clear();
    d->updateTreeView();
    setComplete(isComplete());
}

void ComponentSelectionPage::showEvent(QShowEvent *event)
{
    if (!event->spontaneous()) {
        packageManagerCore()->restoreCheckState();
    }
    PackageManagerPage::showEvent(event);
}

void ComponentSelectionPage::stopScriptedRun(PackageManagerGui *gui)
{
    if (endRunForMissingComponents(gui)) {
        return;
    }
    // Next stays disabled while the selection keeps every component as it
    // is: like an updater without updates, the run has nothing to do. A
    // script that walks the wizard again after its run has changed the
    // installation ends here too, without saying that nothing changed.
    const PackageManagerCore *core = packageManagerCore();
    if (core->isPackageManager() && !isComplete()) {
        gui->endScriptedRunWithNothingToDo(core->changedInstallation() ? QString()
                                                                        : tr("No components to add or remove."));
        return;
    }
    PackageManagerPage::stopScriptedRun(gui);
}

void ComponentSelectionPage::setModified(bool modified)
{
    setComplete(modified);
}

} // namespace Vantle

#include "componentselectionpage.moc"
