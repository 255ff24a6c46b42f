#include "operations/createlocalrepositoryoperation.h"

#include "archive/lib7z_facade.h"
#include "core/packagemanagercore.h"
#include "data/binarycontent.h"
#include "data/fileio.h"
#include "data/resource.h"
#include "data/resourcecollectionmanager.h"
#include "foundation/errors.h"
#include "foundation/fileutils.h"
#include "operations/copydirectoryoperation.h"
#include "operations/mkdiroperation.h"
#include "operations/operationpaths.h"
#include "server/targetfilesystem.h"

#include <QDir>
#include <QDirIterator>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QtDebug>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Vantle {

namespace {

const QString filesKey = QStringLiteral("files");
const QString createdDirKey = QStringLiteral("createddir");
const QString localRepoKey = QStringLiteral("local-repo");
const char kPerformFunction[] = "virtual bool Vantle::CreateLocalRepositoryOperation::performOperation()";

QString tr(const char *text)
{
    return CreateLocalRepositoryOperation::tr(text);
}

QString withoutTrailingSlash(const QString &path)
{
    QString result = path;
    while (result.size() > 1 && result.endsWith(QLatin1Char('/'))) {
        result.chop(1);
    }
    return result;
}

// The record of one perform or undo call: on every way out it reports the
// step as complete and stores what it created as "files", so that an undo
// after a failure still finds everything.
class AutoHelper
{
    Q_DISABLE_COPY(AutoHelper)

public:
    explicit AutoHelper(CreateLocalRepositoryOperation *operation)
        : m_operation(operation)
    {
    }
    ~AutoHelper()
    {
        m_operation->emitFullProgress();
        m_operation->setValue(filesKey, files);
    }

    // Most recent first.
    QStringList files;

private:
    CreateLocalRepositoryOperation *m_operation;
};

namespace Static {

// Gives every regular file below folder the mode rw-r--r--, so that the files
// copied from the read-only resources can be replaced and removed. Hidden
// entries are not visited and no link is followed: each entry is pinned
// without following a link and changed through that handle, so a link
// planted in the tree never hands its target's mode to anyone. Throws
// Vantle::Error "Could not set file permissions %1!".
void fixPermissions(const QString &folder)
{
    QDirIterator it(folder, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo entry(path);
        // setMode changes the entry itself and refuses a link put there since.
        if (entry.isFile() && !entry.isSymLink()
            && !TargetFileSystem::setMode(path, S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH)) {
            throw Error(tr("Could not set file permissions %1!").arg(path));
        }
    }
}

// Removes the folder tree (links as links) and drops from the record every
// file below it that is gone, also when the removal stopped half-way; throws
// Vantle::Error as removeDirectory does.
void removeDirectory(const QString &folder, AutoHelper *helper)
{
    const QString prefix = withoutTrailingSlash(folder) + QLatin1Char('/');
    const auto dropRemoved = [&] {
        for (int i = helper->files.size() - 1; i >= 0; --i) {
            const QString &file = helper->files.at(i);
            if (file.startsWith(prefix) && !XoUpdater::entryExists(file)) {
                helper->files.removeAt(i);
            }
        }
    };
    try {
        Vantle::removeDirectory(folder, false);
    } catch (...) {
        dropRemoved();
        throw;
    }
    dropRemoved();
}

} // namespace Static

// The package name to version map of the description: later entries of the
// same name win. Names and versions become paths, so only plain names pass.
QMap<QString, QString> packageVersions(const QDomDocument &document, const QString &path)
{
    QMap<QString, QString> versions;
    const QDomNodeList children = document.documentElement().childNodes();
    for (int i = 0; i < children.count(); ++i) {
        const QDomElement element = children.at(i).toElement();
        if (element.isNull() || element.tagName() != QLatin1String("PackageUpdate")) {
            continue;
        }
        QString name;
        QString version;
        const QDomNodeList fields = element.childNodes();
        for (int j = 0; j < fields.count(); ++j) {
            const QDomElement field = fields.at(j).toElement();
            if (field.tagName() == QLatin1String("Name")) {
                name = field.text();
            } else if (field.tagName() == QLatin1String("Version")) {
                version = field.text();
            }
        }
        if (!XoUpdater::isPlainFileName(name)) {
            throw Error(tr("Invalid package name \"%1\" in %2.").arg(name, path));
        }
        if (!version.isEmpty() && !XoUpdater::isPlainFileName(version)) {
            throw Error(tr("Invalid version \"%1\" of package %2 in %3.").arg(version, name, path));
        }
        versions.insert(name, version);
    }
    return versions;
}

// A file the operation is about to create in folder: it must really lie in
// the repository, and no link may stand in its place.
void checkNewFile(const QString &path, const QString &repository)
{
    if (!XoUpdater::isRealParentInside(path, repository) || QFileInfo(path).isSymLink()) {
        throw Error(tr("Could not create %1: the path leads out of the repository folder.").arg(path));
    }
}

void closeChecked(QFile *file)
{
    if (!file->flush()) {
        throw Error(tr("Could not write file %1: %2").arg(file->fileName(), file->errorString()));
    }
    file->close();
    if (file->error() != QFileDevice::NoError) {
        throw Error(tr("Could not write file %1: %2").arg(file->fileName(), file->errorString()));
    }
}

} // namespace

CreateLocalRepositoryOperation::CreateLocalRepositoryOperation(QObject *parent)
    : QObject(parent)
{
    setName(QStringLiteral("CreateLocalRepository"));
}

CreateLocalRepositoryOperation::~CreateLocalRepositoryOperation() = default;

void CreateLocalRepositoryOperation::backup()
{
}

void CreateLocalRepositoryOperation::emitFullProgress()
{
    emit progressChanged(1.0);
}

bool CreateLocalRepositoryOperation::performOperation()
{
    AutoHelper helper(this);
    emit progressChanged(0.0);

    if (!checkArgumentCount(2)) {
        return false;
    }

    try {
        const QStringList args = arguments();
        const QString binaryDataPath = QFileInfo(args.at(0)).absoluteFilePath();
        const QString repoFolder = QDir::cleanPath(QFileInfo(args.at(1)).absoluteFilePath());
        const QString repoPath = withoutTrailingSlash(repoFolder) + QLatin1Char('/');

        const PackageManagerCore *core = value(QStringLiteral("installer")).value<PackageManagerCore *>();
        if (core && !core->isOfflineOnly()) {
            throw Error(tr("Installer needs to be an offline version: %1.")
                            .arg(QDir::toNativeSeparators(binaryDataPath)));
        }

        const QFileInfo existing(repoFolder);
        if (existing.exists() || existing.isSymLink()) {
            if (XoUpdater::isProtectedPath(repoFolder)) {
                throw Error(tr("Refusing to replace %1: the root folder, the home folder and the folders above it "
                               "are never removed.")
                                .arg(QDir::toNativeSeparators(repoFolder)));
            }
            // A link in the repository's place goes as a link: nothing it
            // points to is touched.
            if (existing.isDir() && !existing.isSymLink()) {
                Static::fixPermissions(repoFolder);
            }
            Vantle::removeDirectory(repoFolder, false);
        }

        XoUpdater::MkdirOperation mkdir;
        mkdir.setArguments(QStringList(repoPath));
        mkdir.backup();
        if (!mkdir.performOperation()) {
            setError(mkdir.error(), mkdir.errorString());
            return false;
        }
        setValue(createdDirKey, mkdir.value(createdDirKey));

        CopyDirectoryOperation copy;
        copy.setArguments({QStringLiteral(":/metadata/"), repoPath});
        connect(&copy, &CopyDirectoryOperation::outputTextChanged, this,
                &CreateLocalRepositoryOperation::outputTextChanged, Qt::DirectConnection);
        const bool copied = copy.performOperation();
        helper.files = copy.value(filesKey).toStringList();
        if (!copied) {
            setError(copy.error(), copy.errorString());
            return false;
        }

        emit progressChanged(0.25);
        Static::fixPermissions(repoPath);

        const QString updatesXmlPath = repoPath + QStringLiteral("Updates.xml");
        QFile updatesXml(updatesXmlPath);
        if (!updatesXml.exists() || !updatesXml.open(QIODevice::ReadOnly)) {
            throw Error(tr("Could not open file: %1").arg(updatesXmlPath));
        }
        QDomDocument document;
        QString parseError;
        if (!document.setContent(&updatesXml, false, &parseError)) {
            throw Error(tr("Could not read: %1. Error: %2").arg(updatesXmlPath, parseError));
        }
        updatesXml.close();
        const QMap<QString, QString> versions = packageVersions(document, updatesXmlPath);

        emit progressChanged(0.5);
        ResourceCollectionManager manager;
        {
            QFile binaryData(binaryDataPath);
            if (!binaryData.open(QIODevice::ReadOnly)) {
                throw Error(tr("Could not open file: %1. Error: %2").arg(binaryDataPath, binaryData.errorString()));
            }
            BinaryContent::readBinaryContent(&binaryData, nullptr, &manager, nullptr, InstallerCookie);
        }

        emit progressChanged(0.65);
        int i = 0;
        for (auto it = versions.cbegin(); it != versions.cend(); ++it, ++i) {
            const QString packageFolder = repoPath + it.key();
            if (!QDir().mkpath(packageFolder) || !XoUpdater::isRealParentInside(packageFolder, repoPath)) {
                throw Error(tr("Could not create target dir: %1.").arg(packageFolder));
            }

            const QString archiveName = QStringLiteral("/%1meta.7z").arg(it.value());
            const QString temporaryArchive = repoPath + archiveName.mid(1);
            {
                checkNewFile(temporaryArchive, repoPath);
                QFile archive(temporaryArchive);
                openForWrite(&archive);
                // Listed while it exists: a failure from here on leaves it
                // for the undo to remove.
                helper.files.prepend(temporaryArchive);
                Lib7z::createArchive(&archive, {packageFolder});
                closeChecked(&archive);
            }

            // What is at the top of the package folder now lives in the archive.
            const QFileInfoList entries = QDir(packageFolder).entryInfoList(
                QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
            for (const QFileInfo &entry : entries) {
                if (entry.isDir() && !entry.isSymLink()) {
                    continue;
                }
                const QString path = entry.absoluteFilePath();
                QFile file(path);
                if (!file.remove()) {
                    throw Error(tr("Could not remove file %1: %2").arg(path, file.errorString()));
                }
                helper.files.removeAll(path);
            }

            const QString archivePath = packageFolder + archiveName;
            checkNewFile(archivePath, repoPath);
            QString reason;
            if (!TargetFileSystem::renameReplacing(temporaryArchive, archivePath, &reason)) {
                throw Error(tr("Could not move file %1 to %2. Error: %3").arg(temporaryArchive, archivePath, reason));
            }
            helper.files.removeAll(temporaryArchive);
            helper.files.prepend(archivePath);
            emit outputTextChanged(archivePath);

            const ResourceCollection collection = manager.collectionByName(it.key().toUtf8());
            const QList<QSharedPointer<Resource>> resources = collection.resources();
            for (const QSharedPointer<Resource> &resource : resources) {
                const bool wasOpen = resource->isOpen();
                if (!wasOpen && !resource->open()) {
                    continue;
                }
                const QString resourceName = QString::fromUtf8(resource->name());
                if (!XoUpdater::isPlainFileName(resourceName)) {
                    if (!wasOpen) {
                        resource->close();
                    }
                    throw Error(tr("Invalid resource name \"%1\" in package %2.").arg(resourceName, it.key()));
                }
                const QString path = packageFolder + QDir::separator() + resourceName;
                checkNewFile(path, repoPath);
                QFile target(path);
                try {
                    openForWrite(&target);
                    helper.files.prepend(path);
                    Resource::copyData(resource.data(), &target);
                    closeChecked(&target);
                } catch (...) {
                    if (!wasOpen) {
                        resource->close();
                    }
                    throw;
                }
                emit outputTextChanged(path);
                if (!wasOpen) {
                    resource->close();
                }
            }
            emit progressChanged(0.65 + 0.25 * double(i) / double(versions.size()));
        }
        emit progressChanged(0.95);

        // What the installer needs for itself is no part of a repository; a
        // leftover here is harmless, so it fails nothing.
        try {
            Static::removeDirectory(QDir::cleanPath(repoPath + QStringLiteral("/installer-config")), &helper);
            Static::removeDirectory(QDir::cleanPath(repoPath + QStringLiteral("/config")), &helper);
            const QStringList resourceFiles = QDir(repoPath).entryList({QStringLiteral("*.qrc")}, QDir::Files,
                                                                       QDir::Unsorted);
            for (const QString &name : resourceFiles) {
                const QString path = QDir::cleanPath(repoPath + name);
                if (QFile::remove(path)) {
                    helper.files.removeAll(path);
                }
            }
        } catch (...) {
        }

        setValue(localRepoKey, repoPath);
        return true;
    } catch (const Lib7z::SevenZipException &e) {
        setError(OperationError, e.message());
    } catch (const Error &e) {
        setError(OperationError, e.message());
    } catch (...) {
        setError(OperationError, tr("Unknown exception caught: %1.").arg(QLatin1String(kPerformFunction)));
    }
    return false;
}

bool CreateLocalRepositoryOperation::undoOperation()
{
    AutoHelper helper(this);
    emit progressChanged(0.0);

    const QString createdDir = value(createdDirKey).toString();
    QString repoFolder = value(localRepoKey).toString();
    if (repoFolder.isEmpty() && arguments().size() == 2) {
        repoFolder = QFileInfo(arguments().at(1)).absoluteFilePath();
    }
    repoFolder = withoutTrailingSlash(QDir::cleanPath(repoFolder));

    // Folders that become empty are the operation's own up to the folder it
    // created (the repository folder or one above it); without that record it
    // removes no folder at all.
    QString topFolder;
    if (!createdDir.isEmpty() && !repoFolder.isEmpty()) {
        const QString created = withoutTrailingSlash(QDir::cleanPath(QFileInfo(createdDir).absoluteFilePath()));
        // The root folder means the perform created none.
        if ((created == repoFolder || XoUpdater::isInside(repoFolder, created))
            && !XoUpdater::isProtectedPath(created)) {
            topFolder = created;
        }
    }

    const QStringList files = value(filesKey).toStringList();
    for (const QString &file : files) {
        emit outputTextChanged(tr("Removing file: %0").arg(file));
        // A list that names something outside the repository was not written
        // by this operation: nothing there is deleted.
        const QFileInfo parent(QFileInfo(file).absolutePath());
        if (repoFolder.isEmpty() || !XoUpdater::isInside(file, repoFolder)
            || (parent.exists() && !XoUpdater::isRealParentInside(file, repoFolder))) {
            qWarning().noquote() << QStringLiteral("Not removing %1: it lies outside the repository folder %2.")
                                        .arg(file, repoFolder);
            continue;
        }
        // One the user deleted is gone already: nothing of it is left to
        // take away.
        if (!QFile::remove(file) && XoUpdater::entryExists(file)) {
            setError(OperationError, tr("Could not remove %0.").arg(file));
            return false;
        }
        if (topFolder.isEmpty()) {
            continue;
        }
        QString folder = QFileInfo(file).absolutePath();
        while ((folder == topFolder || XoUpdater::isInside(folder, topFolder)) && QDir().rmdir(folder)) {
            folder = QFileInfo(folder).absolutePath();
        }
    }
    helper.files.clear();
    setValue(filesKey, QStringList());

    if (topFolder.isEmpty() || !QDir(topFolder).exists()) {
        return true;
    }
    removeSystemGeneratedFiles(topFolder);
    QString reason;
    if (!TargetFileSystem::removeFolder(topFolder, &reason)) {
        // What the user put in it keeps the folder, theirs now, named; the
        // undo has taken what was the repository's.
        QStringList held;
        for (const QString &entry : XoUpdater::entriesHeldBelow(topFolder)) {
            const QFileInfo info(entry);
            if (!info.isDir() || info.isSymLink()) {
                held.append(entry);
            }
        }
        if (!held.isEmpty()) {
            qWarning().noquote() << QStringLiteral("Not removing %1: it still holds %2.")
                                        .arg(topFolder, XoUpdater::heldEntriesText(held));
            return true;
        }
        setError(OperationError, tr("Cannot remove directory %1: %2").arg(topFolder, reason));
        return false;
    }
    return true;
}

bool CreateLocalRepositoryOperation::testOperation()
{
    return true;
}

Operation *CreateLocalRepositoryOperation::clone() const
{
    return new CreateLocalRepositoryOperation();
}

} // namespace Vantle
