#include "metadata/metadatajob.h"

#include "archive/lib7z_exception.h"
#include "archive/lib7z_facade.h"
#include "core/packagemanagercore.h"
#include "foundation/errors.h"
#include "foundation/messageboxhandler.h"
#include "foundation/settings.h"
#include "metadata/metadatajob_p.h"
#include "metadata/updatesinfo.h"
#include "metadata/updatesinfo_p.h"
#include "network/authenticationrequiredexception.h"
#include "network/downloadfiletask.h"
#include "network/filedownloader.h"
#include "network/packagemanagerproxyfactory.h"
#include "network/proxycredentialsdialog.h"
#include "network/serverauthenticationdialog.h"

#include <QAuthenticator>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QXmlStreamReader>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace Vantle {

namespace {

constexpr int MetadataFetchFailed = 150278;
constexpr int MetadataExtractionFailed = 150281;
// Descriptions whose repository updates undo each other would restart the
// fetch for ever.
constexpr int MaxPasses = 10;

const QString ServerAuthenticationIdentifier = QStringLiteral("ServerAuthenticationDialog");
const QString ProxyCredentialsIdentifier = QStringLiteral("ProxyCredentialsDialog");

// Dialogs need widgets and somebody to answer them.
bool canAsk(const QString &identifier)
{
    return !MessageBoxHandler::instance()->isAutomatic(identifier);
}

QAuthenticator credentials(const Repository &repository)
{
    QAuthenticator authenticator;
    authenticator.setUser(repository.username());
    authenticator.setPassword(repository.password());
    return authenticator;
}

// A name or version becomes a path segment of the request: percent-encoded,
// so that nothing in it reads as a separator, a query or an escape.
QString urlSegment(const QString &part)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(part));
}

QUrl resolveUrl(const FileTaskResult &result, const QString &text)
{
    const QUrl url(text, QUrl::TolerantMode);
    if (url.isRelative()) {
        const FileTaskItem item = result.value(TaskRole::TaskItem).value<FileTaskItem>();
        return QUrl(item.source(), QUrl::TolerantMode).resolved(url);
    }
    return url;
}

// What the job itself takes from a description, read as a stream: the
// description of many packages would take many times its size as a tree.
struct DescriptionOutline
{
    struct Package
    {
        QString name;
        QString version;
        QString sha1;
    };
    struct RepositoryChange
    {
        QXmlStreamAttributes attributes;
        qint64 line = 0;
    };
    // The root's first Checksum element, when there is one.
    bool hasChecksum = false;
    QString checksum;
    QVector<Package> packages;
    // The Repository elements of the root's first RepositoryUpdate element.
    QVector<RepositoryChange> repositoryChanges;
};

// Reads the outline of a description; false, with the parser's reason, when
// the document is not well-formed.
bool readOutline(QIODevice *device, DescriptionOutline *outline, QString *error)
{
    QXmlStreamReader reader(device);
    reader.setNamespaceProcessing(false);
    if (reader.readNextStartElement()) {
        bool repositoryUpdateSeen = false;
        while (reader.readNextStartElement()) {
            const QStringRef name = reader.qualifiedName();
            if (name == QLatin1String("Checksum") && !outline->hasChecksum) {
                outline->hasChecksum = true;
                outline->checksum = XoUpdater::Internal::elementText(reader);
            } else if (name == QLatin1String("PackageUpdate")) {
                DescriptionOutline::Package package;
                while (reader.readNextStartElement()) {
                    const QStringRef child = reader.qualifiedName();
                    if (child == QLatin1String("Name")) {
                        package.name = XoUpdater::Internal::elementText(reader);
                    } else if (child == QLatin1String("Version")) {
                        package.version = XoUpdater::Internal::elementText(reader);
                    } else if (child == QLatin1String("SHA1")) {
                        package.sha1 = XoUpdater::Internal::elementText(reader);
                    } else {
                        reader.skipCurrentElement();
                    }
                }
                outline->packages.append(package);
            } else if (name == QLatin1String("RepositoryUpdate") && !repositoryUpdateSeen) {
                repositoryUpdateSeen = true;
                while (reader.readNextStartElement()) {
                    if (reader.qualifiedName() == QLatin1String("Repository")) {
                        outline->repositoryChanges.append({reader.attributes(), reader.lineNumber()});
                    }
                    reader.skipCurrentElement();
                }
            } else {
                reader.skipCurrentElement();
            }
        }
    }
    while (!reader.atEnd()) {
        reader.readNext();
    }
    if (reader.hasError()) {
        *error = reader.errorString();
        return false;
    }
    return true;
}

// The position of a description's repository in the configuration.
constexpr int RepositoryIndexRole = TaskRole::UserRole + 1;

int repositoryIndex(const FileTaskResult &result)
{
    return result.value(TaskRole::TaskItem).value<FileTaskItem>().value(RepositoryIndexRole).toInt();
}

// Keeps the task alive until its run has ended, then deletes it.
template <typename T> void deleteWhenDone(QObject *task, const QFuture<T> &future)
{
    auto *watcher = new QFutureWatcher<T>(task);
    QObject::connect(watcher, &QFutureWatcherBase::finished, task, &QObject::deleteLater);
    watcher->setFuture(future);
}

} // namespace

// -- UnzipArchiveTask

UnzipArchiveTask::UnzipArchiveTask(const QString &archive, const QString &targetDir)
    : m_archive(archive), m_targetDir(targetDir)
{
}

void UnzipArchiveTask::doTask(QFutureInterface<void> &future)
{
    future.reportStarted();
    future.setExpectedResultCount(1);
    if (future.isCanceled()) {
        return;
    }
    QFile archive(m_archive);
    if (!archive.open(QIODevice::ReadOnly)) {
        future.reportException(UnzipArchiveException(
            MetadataJob::tr("Could not open %1 for reading. Error: %2").arg(m_archive, archive.errorString())));
        return;
    }
    try {
        Lib7z::extractArchive(&archive, m_targetDir, nullptr);
    } catch (const Lib7z::SevenZipException &exception) {
        future.reportException(UnzipArchiveException(
            MetadataJob::tr("Error while extracting '%1': %2").arg(m_archive, exception.message())));
    } catch (...) {
        future.reportException(
            UnzipArchiveException(MetadataJob::tr("Unknown exception caught while extracting %1.").arg(m_archive)));
    }
}

// -- MetadataJob

MetadataJob::MetadataJob(QObject *parent) : XoJob(parent), m_tempDirDeleter(QStringList())
{
    setCapabilities(Cancelable);
    // Kept for reuse, often by value: it must never delete itself.
    setAutoDelete(false);
    connect(&m_xmlTask, &QFutureWatcherBase::finished, this, &MetadataJob::xmlTaskFinished);
    connect(&m_metadataTask, &QFutureWatcherBase::finished, this, &MetadataJob::metadataTaskFinished);
    connect(&m_metadataTask, &QFutureWatcherBase::progressValueChanged, this, &MetadataJob::progressChanged);
}

MetadataJob::~MetadataJob()
{
    endTransfers();
}

void MetadataJob::endTransfers()
{
    reset();
    // A transfer of a discarded fetch is cancelled already; each ends at its
    // next look at the future.
    for (QFuture<FileTaskResult> &future : m_downloads) {
        future.cancel();
        try {
            future.waitForFinished();
        } catch (...) {
            // Its outcome no longer matters.
        }
    }
    m_downloads.clear();
}

void MetadataJob::setCore(PackageManagerCore *core)
{
    m_core = core;
}

QList<Metadata> MetadataJob::metadata() const
{
    QList<Metadata> records;
    records.reserve(m_directories.size());
    for (const QString &directory : m_directories) {
        records.append(m_metadata.value(directory));
    }
    return records;
}

Repository MetadataJob::repositoryForDirectory(const QString &directory) const
{
    return m_metadata.value(directory).repository;
}

void MetadataJob::reset()
{
    m_packages.clear();
    m_metadata.clear();
    m_directories.clear();
    m_processingError.clear();
    setError(NoError);
    setErrorString(QString());
    setCapabilities(Cancelable);

    m_xmlTask.cancel();
    m_metadataTask.cancel();
    m_metadataDownload = nullptr;

    // The folders go below; an extraction still writing into one must end
    // first, or it would fill a folder that nobody owns any more.
    m_pendingUnzips.clear();
    m_nextUnzip = 0;
    const auto unzipTasks = m_unzipTasks;
    m_unzipTasks.clear();
    for (auto it = unzipTasks.cbegin(); it != unzipTasks.cend(); ++it) {
        QFutureWatcher<void> *watcher = it.key();
        watcher->disconnect(this);
        watcher->cancel();
        try {
            watcher->waitForFinished();
        } catch (...) {
            // Its failure no longer matters: the pass is being discarded.
        }
        // Possibly the sender of the slot that is resetting.
        watcher->deleteLater();
        delete it.value();
    }

    m_tempDirDeleter.releaseAndDeleteAll();
}

void MetadataJob::cancel()
{
    // XoJob::cancel() ignores a job that has finished; its folders must go
    // all the same.
    reset();
    XoJob::cancel();
}

void MetadataJob::doCancel()
{
    finishWithError(Canceled, tr("Meta data download canceled."));
}

void MetadataJob::finishWithError(int error, const QString &text)
{
    reset();
    emitFinishedWithError(error, text);
}

void MetadataJob::doStart()
{
    m_passes = 0;
    fetchDescriptions();
}

void MetadataJob::startOver()
{
    // A cancel or a failure since the restart was queued has ended the job.
    if (error() != NoError) {
        return;
    }
    if (++m_passes >= MaxPasses) {
        qWarning() << "The repositories kept changing after" << MaxPasses << "fetches.";
        finishWithError(MetadataFetchFailed, tr("Failure to fetch repositories."));
        return;
    }
    fetchDescriptions();
}

void MetadataJob::setTransferTimeout(int msecs)
{
    m_transferTimeout = msecs;
}

DownloadFileTask *MetadataJob::startDownload(QFutureWatcher<FileTaskResult> *watcher,
                                             const QList<FileTaskItem> &items, qint64 maximumSize)
{
    auto *task = new DownloadFileTask(items);
    task->setProxyFactory(m_core->proxyFactory());
    task->setMaximumSize(maximumSize);
    task->setTransferTimeout(m_transferTimeout);
    const QFuture<FileTaskResult> future = runTask<FileTaskResult>(task);
    deleteWhenDone(task, future);
    m_downloads.erase(std::remove_if(m_downloads.begin(), m_downloads.end(),
                                     [](const QFuture<FileTaskResult> &running) { return running.isFinished(); }),
                      m_downloads.end());
    m_downloads.append(future);
    watcher->setFuture(future);
    return task;
}

void MetadataJob::fetchDescriptions()
{
    reset();
    if (!m_core) {
        emitFinishedWithError(Canceled, tr("Missing package manager core engine."));
        return;
    }
    emit infoMessage(this, tr("Preparing meta information download..."));
    if (error() != NoError) {
        return; // cancelled by a receiver of the message
    }

    const bool wanted =
        (m_core->isInstaller() && !m_core->isOfflineOnly()) || m_core->isUpdater() || m_core->isPackageManager();
    if (!wanted) {
        emitFinished();
        return;
    }

    const QString query = m_core->value(QStringLiteral("UrlQueryString"));
    QList<FileTaskItem> items;
    const QList<Repository> repositories = m_core->settings().orderedRepositories();
    for (const Repository &repository : repositories) {
        if (!repository.isEnabled()) {
            continue;
        }
        QString url = repository.url().toString() + QLatin1String("/Updates.xml?");
        if (!query.isEmpty()) {
            url += query + QLatin1Char('&');
        }
        url += QString::number(QRandomGenerator::global()->bounded(std::numeric_limits<qint32>::max()));
        FileTaskItem item(url);
        item.insert(TaskRole::UserRole, QVariant::fromValue(repository));
        item.insert(RepositoryIndexRole, items.size());
        item.insert(TaskRole::Authenticator, QVariant::fromValue(credentials(repository)));
        items.append(item);
    }
    // The update search's limit: a description is refused while it arrives.
    startDownload(&m_xmlTask, items, XoUpdater::UpdatesInfo::MaximumFileSize);
}

int MetadataJob::askForCredentials(const AuthenticationRequiredException &exception)
{
    qDebug().noquote() << exception.message();
    if (exception.type() == AuthenticationRequiredException::Type::Server) {
        const QString refused = tr("Authentication failed.");
        if (!canAsk(ServerAuthenticationIdentifier)) {
            finishWithError(MetadataFetchFailed, refused);
            return -1;
        }
        const FileTaskItem item = exception.taskItem();
        ServerAuthenticationDialog dialog(exception.message(), item);
        if (dialog.exec() != QDialog::Accepted) {
            finishWithError(MetadataFetchFailed, refused);
            return -1;
        }
        const Repository failing = item.value(TaskRole::UserRole).value<Repository>();
        Repository replacement = failing;
        replacement.setUsername(dialog.user());
        replacement.setPassword(dialog.password());

        Settings &settings = m_core->settings();
        QSet<Repository> temporary = settings.temporaryRepositories();
        if (temporary.contains(failing)) {
            temporary.remove(failing);
            temporary.insert(replacement);
            settings.setTemporaryRepositories(temporary, true);
            return 0;
        }
        Settings::RepositoryRequests requests;
        requests.insert(QStringLiteral("replace"), qMakePair(failing, replacement));
        if (settings.updateDefaultRepositories(requests) == Settings::RepositoriesChanged ||
            settings.updateUserRepositories(requests) == Settings::RepositoriesChanged) {
            if (m_core->isUpdater() || m_core->isPackageManager()) {
                m_core->writeMaintenanceConfigFiles();
            }
        }
        return 0;
    }

    if (exception.type() == AuthenticationRequiredException::Type::Proxy) {
        const QString refused = tr("Missing proxy credentials.");
        if (!canAsk(ProxyCredentialsIdentifier)) {
            finishWithError(MetadataFetchFailed, refused);
            return -1;
        }
        ProxyCredentialsDialog dialog(exception.proxy());
        if (dialog.exec() != QDialog::Accepted) {
            finishWithError(MetadataFetchFailed, refused);
            return -1;
        }
        qDebug() << "Retrying with new credentials ...";
        PackageManagerProxyFactory *factory = m_core->proxyFactory();
        factory->setProxyCredentials(exception.proxy(), dialog.userName(), dialog.password());
        m_core->setProxyFactory(factory);
        return 0;
    }
    return 1;
}

void MetadataJob::xmlTaskFinished()
{
    if (error() != NoError) {
        return; // cancelled: late results change nothing
    }
    int status = 1;
    try {
        status = parseUpdatesXml(m_xmlTask.future().results());
    } catch (const AuthenticationRequiredException &exception) {
        try {
            status = askForCredentials(exception);
        } catch (const Vantle::Error &failure) {
            finishWithError(MetadataFetchFailed, failure.message());
            return;
        }
        if (status < 0) {
            return;
        }
    } catch (const TaskException &exception) {
        finishWithError(MetadataFetchFailed, exception.message());
        return;
    } catch (const QUnhandledException &exception) {
        finishWithError(MetadataFetchFailed, QString::fromLatin1(exception.what()));
        return;
    } catch (const Vantle::Error &failure) {
        finishWithError(MetadataFetchFailed, failure.message());
        return;
    } catch (...) {
        finishWithError(MetadataFetchFailed, tr("Unknown exception during download."));
        return;
    }
    if (error() != NoError) {
        return;
    }

    if (status == 0) {
        QMetaObject::invokeMethod(this, &MetadataJob::startOver, Qt::QueuedConnection);
    } else if (status == 2) {
        setProcessedAmount(0);
        m_metadataDownload = startDownload(&m_metadataTask, m_packages, 0);
        // The download holds the requests; the results carry each one back.
        m_packages.clear();
        emit infoMessage(this, tr("Retrieving meta information from remote repository..."));
    } else {
        const QString text = m_processingError.isEmpty() ? tr("Failure to fetch repositories.") : m_processingError;
        finishWithError(MetadataFetchFailed, text);
    }
}

int MetadataJob::parseUpdatesXml(const QList<FileTaskResult> &arrived)
{
    // Transfers end in any order; the records keep the configuration's, which
    // decides between equal offers of two repositories.
    QList<FileTaskResult> results = arrived;
    std::stable_sort(results.begin(), results.end(), [](const FileTaskResult &a, const FileTaskResult &b) {
        return repositoryIndex(a) < repositoryIndex(b);
    });
    for (const FileTaskResult &result : qAsConst(results)) {
        if (error() != NoError) {
            return 1;
        }
        QTemporaryDir tempDir(QDir::tempPath() + QLatin1String("/remoterepo-XXXXXX"));
        if (!tempDir.isValid()) {
            qDebug() << "Could not create unique temporary directory.";
            return 1;
        }
        tempDir.setAutoRemove(false);
        const QString directory = tempDir.path();
        m_tempDirDeleter.add(directory);

        // rename(2) only: the description must not be copied on the way.
        const QString updatesXml = directory + QLatin1String("/Updates.xml");
        if (std::rename(QFile::encodeName(result.target()).constData(), QFile::encodeName(updatesXml).constData()) !=
            0) {
            qDebug() << "Could not rename target to Updates.xml. Error:" << qt_error_string(errno);
            QFile::remove(result.target());
            return 1;
        }
        QFile file(updatesXml);
        if (!file.open(QIODevice::ReadOnly)) {
            qDebug() << "Could not open Updates.xml for reading. Error:" << file.errorString();
            return 1;
        }

        const FileTaskItem item = result.value(TaskRole::TaskItem).value<FileTaskItem>();
        const Repository repository = item.value(TaskRole::UserRole).value<Repository>();
        DescriptionOutline outline;
        QString parseError;
        if (!readOutline(&file, &outline, &parseError)) {
            qDebug().noquote() << QStringLiteral("Could not fetch a valid version of Updates.xml from repository: "
                                                 "%1. Error: %2")
                                      .arg(repository.displayname(), parseError);
            return 1;
        }
        file.close();

        const bool hasScheme = !repository.url().scheme().isEmpty();
        const QString scheme = repository.url().scheme().toLower();
        if (scheme == QLatin1String("http") || scheme == QLatin1String("ftp")) {
            // Meta archives carry scripts that run with the installer's rights.
            qWarning().noquote() << "Repository" << repository.url().toString(QUrl::RemoveUserInfo)
                                 << "is fetched over an unauthenticated connection.";
        }

        const bool testChecksum = !outline.hasChecksum || outline.checksum.toLower() == QLatin1String("true");

        const QString repositoryUrl = repository.url().toString(QUrl::FullyEncoded);
        // One for all requests of the repository: copies of the value share it.
        const QVariant authenticator = QVariant::fromValue(credentials(repository));
        m_packages.reserve(m_packages.size() + outline.packages.size());
        for (const DescriptionOutline::Package &package : qAsConst(outline.packages)) {
            const QString &name = package.name;
            const QString version = hasScheme ? package.version : QString();
            const QString sha1 = testChecksum ? package.sha1 : QString();
            // The readers' own rule: nothing may step out of the repository,
            // also not through percent-encoding.
            if (!XoUpdater::UpdatesInfo::isSafeName(name) || !XoUpdater::UpdatesInfo::isSafeVersion(version)) {
                m_processingError =
                    tr("Invalid package name or version '%1 %2' in %3.").arg(name, version, repository.displayname());
                return 1;
            }
            FileTaskItem request(
                QStringLiteral("%1/%2/%3meta.7z").arg(repositoryUrl, urlSegment(name), urlSegment(version)),
                directory + QStringLiteral("/%1-%2-meta.7z").arg(name, version));
            request.insert(TaskRole::UserRole, directory);
            request.insert(TaskRole::Checksum, sha1.toLatin1());
            request.insert(TaskRole::Authenticator, authenticator);
            m_packages.append(request);
        }
        outline.packages.clear();
        const bool checksumsRequired = outline.hasChecksum && outline.checksum.toLower() == QLatin1String("true");
        // Read whole once the archives are in (finishFetch): read here, it
        // would be held through every transfer and extraction.
        m_metadata.insert(directory, Metadata{directory, repository, checksumsRequired, {}});
        m_directories.append(directory);

        Settings::RepositoryRequests requests;
        for (const DescriptionOutline::RepositoryChange &change : qAsConst(outline.repositoryChanges)) {
            const QXmlStreamAttributes &attributes = change.attributes;
            const auto attribute = [&attributes](const char *name) {
                return attributes.value(QLatin1String(name)).toString();
            };
            const QString action = attribute("action");
            if (action == QLatin1String("add")) {
                Repository added(resolveUrl(result, attribute("url")), true);
                added.setUsername(attribute("username"));
                added.setPassword(attribute("password"));
                added.setDisplayName(attribute("displayname"));
                requests.insert(action, qMakePair(added, Repository()));
                qDebug() << "Repository to add:" << added.displayname();
            } else if (action == QLatin1String("remove")) {
                Repository removed(resolveUrl(result, attribute("url")), true);
                removed.setDisplayName(attribute("displayname"));
                requests.insert(action, qMakePair(removed, Repository()));
                qDebug() << "Repository to remove:" << removed.displayname();
            } else if (action == QLatin1String("replace")) {
                const Repository oldRepository(resolveUrl(result, attribute("oldUrl")), true);
                Repository newRepository(resolveUrl(result, attribute("newUrl")), true);
                newRepository.setUsername(attribute("username"));
                newRepository.setPassword(attribute("password"));
                newRepository.setDisplayName(attribute("displayname"));
                requests.insert(action, qMakePair(oldRepository, newRepository));
                qDebug() << "Replace repository:" << oldRepository.displayname()
                         << "with:" << newRepository.displayname();
            } else {
                qDebug() << "Invalid additional repositories action set in Updates.xml fetched from:"
                         << repository.displayname() << "Line:" << change.line;
            }
        }
        if (requests.isEmpty()) {
            continue;
        }

        Settings &settings = m_core->settings();
        const QSet<Repository> temporary = settings.temporaryRepositories();
        if (!temporary.contains(repository)) {
            if (settings.updateDefaultRepositories(requests) == Settings::RepositoriesChanged) {
                if (m_core->isUpdater() || m_core->isPackageManager()) {
                    m_core->writeMaintenanceConfigFiles();
                }
                return 0;
            }
            continue;
        }
        QSet<Repository> added;
        for (auto it = requests.cbegin(); it != requests.cend(); ++it) {
            if (it.key() == QLatin1String("add")) {
                added.insert(it.value().first);
            } else if (it.key() == QLatin1String("replace")) {
                added.insert(it.value().second);
            }
        }
        added.subtract(temporary);
        if (!added.isEmpty()) {
            settings.addTemporaryRepositories(added, true);
            return 0;
        }
    }
    return 2;
}

void MetadataJob::progressChanged(int progress)
{
    setProcessedAmount(quint64(qMax(progress, 0)));
}

void MetadataJob::metadataTaskFinished()
{
    if (error() != NoError) {
        return;
    }
    try {
        QList<FileTaskResult> results = m_metadataTask.future().results();
        // The results, each with its whole request, live in the future as long
        // as somebody holds it; each extraction takes what it needs. The empty
        // future's replayed "finished" must not come back here.
        m_metadataTask.setFuture(QFuture<FileTaskResult>());
        QCoreApplication::removePostedEvents(&m_metadataTask, QEvent::FutureCallOut);
        m_downloads.erase(std::remove_if(m_downloads.begin(), m_downloads.end(),
                                         [](const QFuture<FileTaskResult> &done) { return done.isFinished(); }),
                          m_downloads.end());
        if (results.isEmpty()) {
            finishFetch();
            return;
        }
        emit infoMessage(this, tr("Extracting meta information..."));
        if (error() != NoError) {
            return;
        }
        m_pendingUnzips.clear();
        m_nextUnzip = 0;
        m_pendingUnzips.reserve(results.size());
        for (const FileTaskResult &result : results) {
            const FileTaskItem item = result.value(TaskRole::TaskItem).value<FileTaskItem>();
            m_pendingUnzips.append(qMakePair(result.target(), item.value(TaskRole::UserRole).toString()));
        }
        results = QList<FileTaskResult>();
        // The task goes only later; its requests, one per package, now.
        if (m_metadataDownload) {
            m_metadataDownload->clearTaskItems();
        }
#if defined(__GLIBC__)
        // The requests and their results were freed just now, the results
        // into the arena of the transfers' thread: given back before the
        // extractions' arenas grow on top of them.
        malloc_trim(0);
#endif
        startUnzipTasks();
    } catch (const TaskException &exception) {
        finishWithError(MetadataFetchFailed, exception.message());
    } catch (const QUnhandledException &exception) {
        finishWithError(MetadataFetchFailed, QString::fromLatin1(exception.what()));
    } catch (...) {
        finishWithError(MetadataFetchFailed, tr("Unknown exception during download."));
    }
}

void MetadataJob::startUnzipTasks()
{
    // Enough to keep every worker busy while the finished ones are handled.
    const int running = std::max(2, QThreadPool::globalInstance()->maxThreadCount() * 2);
    while (error() == NoError && m_unzipTasks.size() < running && m_nextUnzip < m_pendingUnzips.size()) {
        const QPair<QString, QString> next = m_pendingUnzips.at(m_nextUnzip);
        m_pendingUnzips[m_nextUnzip++] = QPair<QString, QString>();
        auto *task = new UnzipArchiveTask(next.first, next.second);
        auto *watcher = new QFutureWatcher<void>;
        m_unzipTasks.insert(watcher, task);
        // The watcher is handed over: finding the sender walks every
        // connected watcher.
        connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] { unzipTaskFinished(watcher); });
        watcher->setFuture(runTask<void>(task));
    }
    if (m_nextUnzip == m_pendingUnzips.size()) {
        m_pendingUnzips.clear();
        m_pendingUnzips.squeeze();
        m_nextUnzip = 0;
    }
}

void MetadataJob::unzipTaskFinished(QFutureWatcher<void> *watcher)
{
    if (!m_unzipTasks.contains(watcher)) {
        return; // released by a reset
    }
    try {
        watcher->waitForFinished();
    } catch (const UnzipArchiveException &exception) {
        finishWithError(MetadataExtractionFailed, exception.message());
    } catch (const QUnhandledException &exception) {
        finishWithError(MetadataFetchFailed, QString::fromLatin1(exception.what()));
    } catch (...) {
        finishWithError(MetadataFetchFailed, tr("Unknown exception during extracting."));
    }
    if (error() != NoError) {
        return;
    }
    delete m_unzipTasks.take(watcher);
    watcher->deleteLater();
    startUnzipTasks();
    if (m_unzipTasks.isEmpty()) {
        setProcessedAmount(100);
        finishFetch();
    }
}

void MetadataJob::finishFetch()
{
#if defined(__GLIBC__)
    // The transfers and extractions ran on worker threads, whose allocator
    // arenas keep what they freed: given back before the descriptions are
    // read and the trees are built, or the process's peak holds both.
    malloc_trim(0);
#endif
    // The readers after the job take each description from here instead of
    // reading the file again.
    for (const QString &directory : qAsConst(m_directories)) {
        m_metadata[directory].description.setFileName(directory + QLatin1String("/Updates.xml"));
    }
    emitFinished();
}

void MetadataJob::releaseDescriptions()
{
    for (Metadata &record : m_metadata) {
        record.description = XoUpdater::UpdatesInfo();
    }
}

} // namespace Vantle
