/*
 * Fills a line edit and a list from core variables and turns the chosen name back into a core
 * variable. The constructor fixes the base path and fills the list; picking an entry overwrites
 * the line edit, which alone decides the name that leaving() appends to that base.
 */
#include "ui/startmenudirectorypage.h"

#include "core/packagemanagercore.h"

#include <QBoxLayout>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QWizard>

namespace Vantle {

class StartMenuDirectoryPage::Private
{
public:
    // The folder whose entries were listed; leaving() puts the name below it.
    QString startMenuPath;
    QLineEdit *lineEdit = nullptr;
    QListWidget *folderList = nullptr;
};

namespace {

QStringList subfolders(const QString &path)
{
    // A path that does not exist yields an empty list, so the page then offers just the name
    // field.
    return QDir(path).entryList(QDir::AllDirs | QDir::NoDotAndDotDot);
}

} // namespace

StartMenuDirectoryPage::StartMenuDirectoryPage(PackageManagerCore *core) : PackageManagerPage(core), d(new Private)
{
    setPixmap(QWizard::WatermarkPixmap, QPixmap());
    setObjectName(QStringLiteral("StartMenuDirectoryPage"));
    setColoredTitle(tr("Start Menu shortcuts"));
    setColoredSubTitle(tr("Select the Start Menu in which you would like to create the program's shortcuts. You can "
                          "also enter a name to create a new folder."));

    d->lineEdit = new QLineEdit(this);
    d->lineEdit->setObjectName(QStringLiteral("StartMenuPathLineEdit"));
    // The variable always exists, empty when the configuration names no folder.
    const QString configured = core->value(QStringLiteral("StartMenuDir"));
    d->lineEdit->setText(configured.isEmpty() ? productName() : configured);

    d->startMenuPath = core->value(QStringLiteral("UserStartMenuProgramsPath"));
    QStringList folders = subfolders(d->startMenuPath);
    // For all users both menus are listed, but the base path switches to the shared one: a name
    // picked from the user's own menu is also stored below the shared path.
    if (core->value(QStringLiteral("AllUsers")) == QLatin1String("true")) {
        d->startMenuPath = core->value(QStringLiteral("AllUsersStartMenuProgramsPath"));
        folders += subfolders(d->startMenuPath);
    }
    // With "A", "B" in the user's menu and "B", "C" in the shared one, the list shows A, B, C.
    folders.removeDuplicates();

    d->folderList = new QListWidget(this);
    d->folderList->addItems(folders);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(d->lineEdit);
    layout->addWidget(d->folderList);

    connect(d->folderList, &QListWidget::currentItemChanged, this, &StartMenuDirectoryPage::currentItemChanged);
}

// Defined here because unique_ptr needs the complete Private to delete it.
StartMenuDirectoryPage::~StartMenuDirectoryPage() = default;

QString StartMenuDirectoryPage::startMenuDir() const
{
    return d->lineEdit->text().trimmed();
}

void StartMenuDirectoryPage::setStartMenuDir(const QString &startMenuDir)
{
    d->lineEdit->setText(startMenuDir.trimmed());
}

void StartMenuDirectoryPage::leaving()
{
    // Built from the bare name in the line edit, not from the stored value, so leaving the page
    // again does not prefix the path twice.
    packageManagerCore()->setValue(QStringLiteral("StartMenuDir"),
                                   d->startMenuPath + QDir::separator() + startMenuDir());
}

void StartMenuDirectoryPage::currentItemChanged(QListWidgetItem *current)
{
    // Null when the list has no current item any more; the typed name then stays.
    if (current) {
        setStartMenuDir(current->data(Qt::DisplayRole).toString());
    }
}

} // namespace Vantle
