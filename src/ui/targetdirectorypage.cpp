#include "ui/targetdirectorypage.h"

#include "core/packagemanagercore.h"
#include "foundation/fileutils.h"
#include "foundation/messageboxhandler.h"
#include "operations/operationpaths.h"
#include "platform/bundle.h"
#include "ui/packagemanagergui.h"

#include <QBoxLayout>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QRegularExpression>
#include <QVariant>
#include <QWizard>

#include <cerrno>

#include <unistd.h>

namespace Vantle {

namespace {

// Characters that break the operations' argument lists, variable references
// or the shell, or that the file system does not take everywhere. Two
// expressions are kept so that the current setting decides, not the one in
// force at the first check.
const QRegularExpression &forbiddenCharacters(bool allowSpace)
{
    static const QRegularExpression withBlank(QStringLiteral("[~<>|?*!@#$%^&:,; \\\\]"),
                                              QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression withoutBlank(QStringLiteral("[~<>|?*!@#$%^&:,;\\\\]"),
                                                 QRegularExpression::CaseInsensitiveOption);
    return allowSpace ? withoutBlank : withBlank;
}

// The folders of the system itself, as they are and as their links lead
// (a merged /bin is /usr/bin): an installation there would be wiped with
// what the system keeps in them.
bool isSystemFolder(const QString &canonicalPath)
{
    QStringList folders{QStringLiteral("/usr"), QStringLiteral("/etc"), QStringLiteral("/var"),
                        QStringLiteral("/bin"), QStringLiteral("/opt"),
                        QStringLiteral("/srv"), QStringLiteral("/boot")};
    const QStringList libraries =
        QDir(QDir::rootPath()).entryList({QStringLiteral("lib*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &library : libraries) {
        folders.append(QDir::rootPath() + library);
    }
    for (const QString &folder : qAsConst(folders)) {
        if (canonicalPath == folder || canonicalPath == QFileInfo(folder).canonicalFilePath()) {
            return true;
        }
    }
    return false;
}

// The root, the home folder, the folders above it and the system's own:
// removing the installation deletes its folder, and the removal refuses
// these, so an installation there could never be removed.
bool isForbiddenFolder(const QString &canonicalPath)
{
    if (canonicalPath.isEmpty()) {
        return false;
    }
    const QDir folder(canonicalPath);
    if (folder == QDir(QDir::rootPath()) || folder == QDir(QDir::homePath())) {
        return true;
    }
    if (XoUpdater::isProtectedPath(canonicalPath) || isSystemFolder(canonicalPath)) {
        return true;
    }
    // The home folder may itself be reached through a link.
    const QString canonicalHome = QFileInfo(QDir::homePath()).canonicalFilePath();
    return !canonicalHome.isEmpty() && XoUpdater::isInside(canonicalHome, canonicalPath);
}

// The deepest folder of an absolute, clean path that exists (through links):
// the file system that would hold the rest. Never empty for an absolute path.
QString nearestExistingFolder(const QString &path)
{
    QString folder = path;
    while (!QFileInfo(folder).isDir()) {
        const int slash = folder.lastIndexOf(QLatin1Char('/'));
        if (slash <= 0) {
            return QDir::rootPath();
        }
        folder.truncate(slash);
    }
    return folder;
}

// A limit of the file system that holds folder, as pathconf(3) gives it;
// -1 when it has none or does not say.
long fileSystemLimit(const QString &folder, int name)
{
    errno = 0;
    const long limit = ::pathconf(QFile::encodeName(folder).constData(), name);
    return limit > 0 ? limit : -1;
}

} // namespace

class TargetDirectoryPage::Private
{
public:
    QLineEdit *lineEdit = nullptr;
    QLabel *warningLabel = nullptr;
    // Why the last press of Next was refused; empty when it was not.
    QString refusal;
};

TargetDirectoryPage::TargetDirectoryPage(PackageManagerCore *core) : PackageManagerPage(core), d(new Private)
{
    setPixmap(QWizard::WatermarkPixmap, QPixmap());
    setObjectName(QStringLiteral("TargetDirectoryPage"));
    setColoredTitle(tr("Installation Folder"));

    auto *layout = new QVBoxLayout(this);

    auto *messageLabel = new QLabel(this);
    messageLabel->setWordWrap(true);
    messageLabel->setObjectName(QStringLiteral("MessageLabel"));
    messageLabel->setText(tr("Please specify the folder where %1 will be installed.").arg(productName()));
    layout->addWidget(messageLabel);

    auto *row = new QHBoxLayout;
    d->lineEdit = new QLineEdit(this);
    d->lineEdit->setObjectName(QStringLiteral("TargetDirectoryLineEdit"));
    connect(d->lineEdit, &QLineEdit::textChanged, this, &QWizardPage::completeChanged);
    row->addWidget(d->lineEdit);

    auto *browseButton = new QPushButton(this);
    browseButton->setObjectName(QStringLiteral("BrowseDirectoryButton"));
    browseButton->setText(tr("B&rowse..."));
    //: browse file system to choose a file
    browseButton->setShortcut(QKeySequence(tr("Alt+R")));
    connect(browseButton, &QAbstractButton::clicked, this, &TargetDirectoryPage::dirRequested);
    row->addWidget(browseButton);
    layout->addLayout(row);

    d->warningLabel = new QLabel(this);
    d->warningLabel->setWordWrap(true);
    d->warningLabel->setObjectName(QStringLiteral("WarningLabel"));
    QPalette palette = d->warningLabel->palette();
    palette.setColor(QPalette::WindowText, Qt::red);
    d->warningLabel->setPalette(palette);
    layout->addWidget(d->warningLabel);
}

TargetDirectoryPage::~TargetDirectoryPage() = default;

QString TargetDirectoryPage::targetDir() const
{
    return d->lineEdit->text().trimmed();
}

void TargetDirectoryPage::setTargetDir(const QString &dirName)
{
    d->lineEdit->setText(dirName);
}

void TargetDirectoryPage::initializePage()
{
    QString folder = packageManagerCore()->value(QStringLiteral("TargetDir"));
    if (folder.isEmpty()) {
        folder = QDir::homePath() + QDir::separator();
        if (packageManagerCore()->settings().allowSpaceInPath()) {
            folder += productName();
        } else {
            if (folder.contains(QLatin1Char(' '))) {
                folder = QDir::rootPath();
            }
            folder += productName().remove(QLatin1Char(' '));
        }
    }
    setTargetDir(QDir::toNativeSeparators(QDir(folder).absolutePath()));
    PackageManagerPage::initializePage();
}

QString TargetDirectoryPage::targetDirWarning() const
{
    const QString folder = targetDir();
    if (folder.isEmpty()) {
        return tr("The installation path cannot be empty, please specify a valid folder.");
    }
    const QDir dir(folder);
    if (dir.isRelative()) {
        return tr("The installation path cannot be relative, please specify an absolute path.");
    }

    const Settings &settings = packageManagerCore()->settings();
    const QString path = QDir::toNativeSeparators(dir.absolutePath());
    if (!settings.allowNonAsciiCharacters()) {
        for (const QChar character : path) {
            if (character.unicode() > 127) {
                return tr("The path or installation directory contains non ASCII characters. This is currently not "
                          "supported! Please choose a different path or installation directory.");
            }
        }
    }

    const QString canonical = QFileInfo(folder).canonicalFilePath();
    if (isForbiddenFolder(canonical)) {
        return tr("As the install directory is completely deleted, installing in %1 is forbidden.")
            .arg(QDir::toNativeSeparators(canonical));
    }

    const QRegularExpressionMatch match = forbiddenCharacters(settings.allowSpaceInPath()).match(path);
    if (match.hasMatch()) {
        return tr("The installation path must not contain '%1', please specify a valid folder.").arg(match.captured(0));
    }
    return fileSystemWarning(dir.absolutePath());
}

QString TargetDirectoryPage::fileSystemWarning(const QString &absolutePath) const
{
    // Asked of the file system that would hold the new folders: a name it
    // cannot hold fails however it is made, with administrator rights too,
    // so it is refused here, where it can still be changed.
    const QString existing = nearestExistingFolder(absolutePath);
    const QString shownExisting = QDir::toNativeSeparators(existing);
    const long nameMax = fileSystemLimit(existing, _PC_NAME_MAX);
    if (nameMax > 0) {
        const QStringList names =
            absolutePath.mid(existing.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
        for (const QString &name : names) {
            const int bytes = QFile::encodeName(name).size();
            if (bytes > nameMax) {
                return tr("A folder name in the installation path is %1 bytes long, but the file system at %2 "
                          "holds names of at most %3 bytes. Please choose a shorter name.")
                    .arg(QString::number(bytes), shownExisting, QString::number(nameMax));
            }
        }
    }
    const long pathMax = fileSystemLimit(existing, _PC_PATH_MAX);
    // The limit counts the terminating null byte.
    const int bytes = QFile::encodeName(absolutePath).size();
    if (pathMax > 0 && bytes >= pathMax) {
        return tr("The installation path is %1 bytes long, but paths at %2 can be at most %3 bytes long. Please "
                  "choose a shorter path.")
            .arg(QString::number(bytes), shownExisting, QString::number(pathMax - 1));
    }
    return QString();
}

bool TargetDirectoryPage::holdsInstallation(const QString &folder) const
{
    // Where the tool writer puts the maintenance tool of an installation, and
    // its data beside it.
    const QString name = packageManagerCore()->settings().maintenanceToolName();
    const QString base = folder + QLatin1Char('/') + name;
    const QString tool = isInBundle(QCoreApplication::applicationDirPath())
                             ? Bundle::executablePath(base + QLatin1String(".app"))
                             : base;
    return XoUpdater::entryExists(tool) || XoUpdater::entryExists(base + QLatin1String(".dat"));
}

bool TargetDirectoryPage::isComplete() const
{
    const QString warning = targetDirWarning();
    d->warningLabel->setText(warning);
    return warning.isEmpty();
}

bool TargetDirectoryPage::validatePage()
{
    d->refusal.clear();
    if (!isVisible()) {
        return true;
    }
    // Next is disabled then; the wizard's next() called from code is not.
    if (!targetDirWarning().isEmpty()) {
        return false;
    }
    const QString folder = targetDir();
    const QFileInfo info(folder);
    // What a killed run left in the folder is carried out first, as the
    // maintenance tool's start would: the folder is judged as it is then.
    if (info.isDir()) {
        QString reason;
        if (!packageManagerCore()->finishStoppedRunIn(folder, &reason)) {
            return failWithError(QStringLiteral("TargetDirectoryInUse"), reason);
        }
    }
    // Whatever the uninstallation does with the folder: installed over, an
    // installation would lose the record of its steps, and nothing would
    // ever undo them.
    if (info.isDir() && holdsInstallation(folder)) {
        return failWithError(QStringLiteral("TargetDirectoryInUse"),
                             tr("The folder you selected already exists and contains an installation. Choose "
                                "a different target for installation."));
    }
    // Read as QVariant reads a text: "", "0" and "false" are false.
    if (!QVariant(packageManagerCore()->value(QStringLiteral("RemoveTargetDir"))).toBool()) {
        return true;
    }

    const QDir dir(folder);
    // Hidden entries are the user's too (a repository's ".git", notes); only
    // the Finder's ".DS_Store" alone leaves a folder empty.
    QStringList entries = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    entries.removeAll(QStringLiteral(".DS_Store"));
    if (dir.exists() && entries.isEmpty()) {
        return true;
    }

    if (info.isDir()) {
        if (askQuestion(QStringLiteral("OverwriteTargetDirectory"),
                        tr("You have selected an existing, non-empty folder for installation.\n"
                           "Note that it will be completely wiped on uninstallation of this application.\n"
                           "It is not advisable to install into this folder as installation might fail.\n"
                           "Do you want to continue?"))) {
            return true;
        }
        d->refusal = tr("Installing into the non-empty folder %1 was not confirmed.")
                         .arg(QDir::toNativeSeparators(folder));
        return false;
    }
    if (info.isFile() || info.isSymLink()) {
        return failWithError(QStringLiteral("WrongTargetDirectory"),
                             tr("You have selected an existing file or symlink, please choose a different target "
                                "for installation."));
    }
    return true;
}

void TargetDirectoryPage::entering()
{
    if (QWizard *wizard = this->wizard()) {
        if (auto *next = qobject_cast<QPushButton *>(wizard->button(QWizard::NextButton))) {
            next->setDefault(true);
        }
    }
}

void TargetDirectoryPage::leaving()
{
    packageManagerCore()->setValue(QStringLiteral("TargetDir"), targetDir());
}

void TargetDirectoryPage::dirRequested()
{
    const QString current = targetDir();
    const QString chosen =
        QFileDialog::getExistingDirectory(this, tr("Select Installation Folder"), current, QFileDialog::ShowDirsOnly);
    if (!chosen.isEmpty() && chosen != current) {
        d->lineEdit->setText(QDir::toNativeSeparators(chosen));
    }
}

bool TargetDirectoryPage::failWithError(const QString &identifier, const QString &message)
{
    d->refusal = message;
    MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(), identifier, tr("Error"), message);
    return false;
}

void TargetDirectoryPage::stopScriptedRun(PackageManagerGui *gui)
{
    QString reason = d->refusal;
    if (reason.isEmpty()) {
        reason = targetDirWarning();
    }
    if (reason.isEmpty()) {
        PackageManagerPage::stopScriptedRun(gui);
        return;
    }
    gui->endScriptedRunWithFailure(reason);
}

bool TargetDirectoryPage::askQuestion(const QString &identifier, const QString &message)
{
    // Answered without a look, the question keeps the user's folder.
    return MessageBoxHandler::warning(MessageBoxHandler::currentBestSuitParent(), identifier, tr("Warning"), message,
                                      QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

} // namespace Vantle
