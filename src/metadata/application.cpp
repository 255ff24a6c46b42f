/*
 * Holds the updater library's shared context and passes most calls on to the packages record, the
 * update-sources record or the key-value store. Construction retries the deletions left over in
 * the store, creates both records and points them at the executable's folder before the object
 * becomes instance(). Destruction runs in the opposite direction, with the records going before
 * the store. The list of files to delete lives in memory and in the store under one key, and each
 * change writes the whole list back.
 */
#include "metadata/application.h"

#include "metadata/configurationinterface.h"
#include "metadata/packagesinfo.h"
#include "metadata/updatesourcesinfo.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>

namespace XoUpdater {

static Application *theInstance = nullptr;
static const char filesForDelayedDeletionKey[] = "FilesForDelayedDeletion";

struct Application::ApplicationData
{
    QString applicationDirectory;
    PackagesInfo *packagesInfo = nullptr;
    // Both records are also QObject children of the Application, but its destructor deletes them
    // explicitly.
    UpdateSourcesInfo *updateSourcesInfo = nullptr;
    QStringList filesForDelayedDeletion;
    std::unique_ptr<ConfigurationInterface> configurationInterface;
};

Application::Application(ConfigurationInterface *configurationInterface, QObject *parent)
    : QObject(parent)
    , d(new ApplicationData)
{
    d->configurationInterface.reset(configurationInterface ? configurationInterface : new ConfigurationInterface);

    const QStringList files =
        d->configurationInterface->value(QLatin1String(filesForDelayedDeletionKey)).toStringList();
    QStringList stillPending;
    // A file that no longer exists counts as done. If "a" can be deleted and "b" cannot, the
    // stored list shrinks from "a", "b" to "b".
    for (const QString &path : files) {
        QFile file(path);
        if (file.exists() && !file.remove()) {
            qWarning("Could not delete file %s: %s", qPrintable(path), qPrintable(file.errorString()));
            stillPending.append(path);
        }
    }
    // Kept in memory too, so that a later addition does not drop a path that
    // could not be removed this time from the stored list.
    d->filesForDelayedDeletion = stillPending;
    d->configurationInterface->setValue(QLatin1String(filesForDelayedDeletionKey), stillPending);

    // The records must exist before setApplicationDirectory() runs, because it hands each of them
    // its file name.
    d->packagesInfo = new PackagesInfo(this);
    d->updateSourcesInfo = new UpdateSourcesInfo(this);

    setApplicationDirectory(QCoreApplication::applicationDirPath());

    theInstance = this;
}

Application::~Application()
{
    // A later Application may have taken over the pointer; it then stays in place.
    if (theInstance == this) {
        theInstance = nullptr;
    }
    // Left to QObject, the children would be deleted after the members of this class, when d and
    // the store in it are already gone.
    delete d->packagesInfo;
    d->packagesInfo = nullptr;
    // The update sources save pending changes when destroyed, before the store goes.
    delete d->updateSourcesInfo;
    d->updateSourcesInfo = nullptr;
}

Application *Application::instance()
{
    return theInstance;
}

void Application::setApplicationDirectory(const QString &directory)
{
    // For the directory already held nothing changes, so file names set separately survive; a
    // different directory replaces both of them.
    if (d->applicationDirectory == directory) {
        return;
    }
    d->applicationDirectory = QDir(directory).absolutePath();
    setPackagesXMLFileName(QStringLiteral("%1/Packages.xml").arg(directory));
    setUpdateSourcesXMLFileName(QStringLiteral("%1/UpdateSources.xml").arg(directory));
}

QString Application::applicationDirectory() const
{
    return d->applicationDirectory;
}

QString Application::applicationName() const
{
    if (d->packagesInfo->isValid()) {
        return d->packagesInfo->applicationName();
    }
    return QCoreApplication::applicationName();
}

QString Application::applicationVersion() const
{
    if (d->packagesInfo->isValid()) {
        return d->packagesInfo->applicationVersion();
    }
    // Unlike the name, the version has no fallback to the running program: without valid package
    // data it is empty.
    return QString();
}

void Application::setPackagesXMLFileName(const QString &fileName)
{
    d->packagesInfo->setFileName(fileName);
}

QString Application::packagesXMLFileName() const
{
    return d->packagesInfo->fileName();
}

void Application::setUpdateSourcesXMLFileName(const QString &fileName)
{
    d->updateSourcesInfo->setFileName(fileName);
}

QString Application::updateSourcesXMLFileName() const
{
    return d->updateSourcesInfo->fileName();
}

PackagesInfo *Application::packagesInfo() const
{
    return d->packagesInfo;
}

UpdateSourcesInfo *Application::updateSourcesInfo() const
{
    return d->updateSourcesInfo;
}

void Application::addUpdateSource(const QString &name, const QString &title, const QString &description,
                                  const QUrl &url, int priority, const UpdatesInfo &parsed)
{
    UpdateSourceInfo info;
    info.name = name;
    info.title = title;
    info.description = description;
    info.url = url;
    info.priority = priority;
    info.parsed = parsed;
    d->updateSourcesInfo->addUpdateSourceInfo(info);
}

QStringList Application::filesForDelayedDeletion() const
{
    return d->filesForDelayedDeletion;
}

void Application::addFilesForDelayedDeletion(const QStringList &files)
{
    // Nothing is deleted here; the next construction tries. Duplicates are kept, and once the
    // first entry's file has been removed, the second finds it missing and is dropped.
    d->filesForDelayedDeletion.append(files);
    d->configurationInterface->setValue(QLatin1String(filesForDelayedDeletionKey), d->filesForDelayedDeletion);
}

void Application::printError(int errorCode, const QString &error)
{
    qDebug() << errorCode << error;
}

} // namespace XoUpdater
