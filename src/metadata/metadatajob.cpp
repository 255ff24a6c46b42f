/*
 * Fetches the description of each enabled repository, then the meta archives those descriptions
 * list, and unpacks them into one temporary folder per repository. Control runs from
 * fetchDescriptions() through xmlTaskFinished() and parseUpdatesXml() to metadataTaskFinished(),
 * the extraction tasks and finishFetch(). m_fetches holds one entry per repository, and its index
 * identifies the repository for the whole pass. New credentials or changed repositories discard
 * the pass and queue startOver(). Signals and dialogs can let a cancel in, which resets all of
 * this state, so error() is checked after them before anything is touched again.
 */
#include "metadata/metadatajob.h"

#include "archive/lib7z_exception.h"
#include "archive/lib7z_facade.h"
#include "core/componentreference.h"
#include "core/packagemanagercore.h"
#include "foundation/errors.h"
#include "foundation/logging.h"
#include "foundation/messageboxhandler.h"
#include "foundation/runtemporaryfolders.h"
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
#include "platform/oserror.h"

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
    // For example, "a/b?" becomes "a%2Fb%3F".
    return QString::fromLatin1(QUrl::toPercentEncoding(part));
}

// A relative address is resolved against the address the description was fetched from: "../extra"
// in a description at /repo/Updates.xml means /extra on the same server.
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
        // What a fetch for updates chooses by.
        QString dependencies;
        QString replaces;
        // Tells a missing element from an empty one: an empty Essential element still counts as
        // essential in packageLinks.
        bool hasEssential = false;
        QString essential;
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
    // Names are compared as written, prefix included, and an undeclared prefix is not an error.
    reader.setNamespaceProcessing(false);
    if (reader.readNextStartElement()) {
        bool repositoryUpdateSeen = false;
        // Each branch has to consume its element up to the end tag. If one did not, the next call
        // would step into that element's children and take them for children of the root.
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
                    } else if (child == QLatin1String("Dependencies")) {
                        package.dependencies = XoUpdater::Internal::elementText(reader);
                    } else if (child == QLatin1String("Replaces")) {
                        package.replaces = XoUpdater::Internal::elementText(reader);
                    } else if (child == QLatin1String("Essential")) {
                        package.hasEssential = true;
                        package.essential = XoUpdater::Internal::elementText(reader);
                    } else {
                        reader.skipCurrentElement();
                    }
                }
                outline->packages.append(package);
            } else if (name == QLatin1String("RepositoryUpdate") && !repositoryUpdateSeen) {
                repositoryUpdateSeen = true;
                while (reader.readNextStartElement()) {
                    if (reader.qualifiedName() == QLatin1String("Repository")) {
                        // The attributes and the line belong to the start tag, so they are taken
                        // before the reader moves on.
                        outline->repositoryChanges.append({reader.attributes(), reader.lineNumber()});
                    }
                    reader.skipCurrentElement();
                }
            } else {
                reader.skipCurrentElement();
            }
        }
    }
    // The loops above stop at the root's end tag or at the first error. Reading on to the end also
    // finds trailing content that makes the document malformed. An outline filled before an error
    // stays partly filled and is of use only when the result is true.
    while (!reader.atEnd()) {
        reader.readNext();
    }
    if (reader.hasError()) {
        *error = reader.errorString();
        return false;
    }
    return true;
}

// Keeps the task alive until its run has ended, then deletes it.
template <typename T> void deleteWhenDone(QObject *task, const QFuture<T> &future)
{
    // The watcher is a child of the task and goes with it. It is connected before it gets the
    // future, so that a run which ends at once is still noticed.
    auto *watcher = new QFutureWatcher<T>(task);
    QObject::connect(watcher, &QFutureWatcherBase::finished, task, &QObject::deleteLater);
    watcher->setFuture(future);
}

// Descriptions that are not read go with the pass: those of results from
// index from on.
void removeDescriptions(const QList<QPair<int, FileTaskResult>> &results, int from)
{
    for (int i = from; i < results.size(); ++i) {
        QFile::remove(results.at(i).second.target());
    }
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
        // An exception cannot cross threads by itself; it is stored in the future and thrown again
        // by waitForFinished() in unzipTaskFinished().
        future.reportException(UnzipArchiveException(
            MetadataJob::tr("Could not open %1 for reading. Error: %2").arg(m_archive, archive.errorString())));
        return;
    }
    // Whatever the extraction throws becomes an UnzipArchiveException, so that the receiver gets a
    // message naming the archive.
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
}

MetadataJob::~MetadataJob()
{
    endTransfers();
}

void MetadataJob::endTransfers()
{
    // reset() cancels the running transfers but does not wait for them. The loop below does, using
    // the futures kept in m_downloads, so that no transfer is still running when the destructor
    // goes on.
    reset();
    // A transfer of a discarded fetch is cancelled already; each ends at its
    // next look at the future.
    for (QFuture<FileTaskResult> &future : m_downloads) {
        future.cancel();
        // Waiting throws the exception of a transfer that failed.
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
    // m_directories was filled in the configuration's order, so the records are returned in that
    // order rather than in the map's.
    for (const QString &directory : m_directories) {
        records.append(m_metadata.value(directory));
    }
    return records;
}

Repository MetadataJob::repositoryForDirectory(const QString &directory) const
{
    return m_metadata.value(directory).repository;
}

QList<UnreadableRepository> MetadataJob::unreadableRepositories() const
{
    return m_unreadable;
}

QString MetadataJob::shownName(const Repository &repository)
{
    const QUrl url = repository.url();
    const QString name = repository.displayname();
    // Without a name of its own a repository goes by its address, which may
    // carry credentials.
    if (name.isEmpty() || name == url.toString()) {
        return url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
    }
    return name;
}

// One entry with the reason "Timed out." gives: Could not read the repository "A": Timed out. Two
// entries give: Could not read 2 repositories: "A" (Timed out); "B" (Refused). Line breaks inside
// a reason are folded into spaces.
QString MetadataJob::describe(const QList<UnreadableRepository> &repositories)
{
    // Inside the line a reason goes without its full stop.
    const auto reasonOf = [](const UnreadableRepository &entry) {
        QString reason = entry.reason.simplified();
        while (reason.endsWith(QLatin1Char('.'))) {
            reason.chop(1);
        }
        return reason;
    };
    if (repositories.isEmpty()) {
        return QString();
    }
    if (repositories.size() == 1) {
        const UnreadableRepository &entry = repositories.first();
        return tr("Could not read the repository \"%1\": %2.").arg(shownName(entry.repository), reasonOf(entry));
    }
    QStringList parts;
    for (const UnreadableRepository &entry : repositories) {
        parts.append(tr("\"%1\" (%2)").arg(shownName(entry.repository), reasonOf(entry)));
    }
    return tr("Could not read %1 repositories: %2.")
        .arg(QString::number(repositories.size()), parts.join(QLatin1String("; ")));
}

// Discards everything a pass has produced and returns the job to its state before a fetch. It may
// be called from a slot of one of the watchers it releases, which is why they are disconnected and
// deleted later instead of at once. It also clears the error, so callers that end the job with an
// error must report it afterwards.
void MetadataJob::reset()
{
    m_metadata.clear();
    m_directories.clear();
    m_fetchedPackages.clear();
    m_unreadable.clear();
    setError(NoError);
    setErrorString(QString());
    setCapabilities(Cancelable);

    // Must come before m_fetches is cleared, as the watchers are reached through its entries.
    releaseTransfers();
    m_fetches.clear();
    m_fetchingArchives = false;

    // The folders go below; an extraction still writing into one must end
    // first, or it would fill a folder that nobody owns any more.
    m_pendingUnzips.clear();
    m_nextUnzip = 0;
    // The member is emptied before the waiting starts, and the loop works on a copy:
    // unzipTaskFinished() ignores a watcher it no longer finds there.
    const auto unzipTasks = m_unzipTasks;
    m_unzipTasks.clear();
    for (auto it = unzipTasks.cbegin(); it != unzipTasks.cend(); ++it) {
        QFutureWatcher<void> *watcher = it.key();
        watcher->disconnect(this);
        // An extraction that has not begun sees the cancel in doTask() and returns; one that is
        // under way is waited for. The task may be deleted after that, when no worker uses it any
        // more.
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

// Lets go of the watchers without waiting, so the caller is not held up by a slow server. The
// cancelled runs go on to their end by themselves; their futures stay in m_downloads for
// endTransfers().
void MetadataJob::releaseTransfers()
{
    for (Fetch &fetch : m_fetches) {
        if (fetch.transfer) {
            fetch.transfer->disconnect(this);
            fetch.transfer->cancel();
            // Possibly the sender of the slot that is resetting.
            fetch.transfer->deleteLater();
            fetch.transfer = nullptr;
        }
    }
    m_transfersRunning = 0;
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
    // The order matters: reset() sets the error back to NoError, so it has to run before the job
    // ends with the new one.
    reset();
    emitFinishedWithError(error, text);
}

void MetadataJob::doStart()
{
    // These three values outlive the restarts of one job. A login or proxy dialog the user has
    // declined is therefore not shown again in the next pass, but a new start asks afresh.
    m_passes = 0;
    m_refusedLogins.clear();
    m_proxyCredentialsRefused = false;
    fetchDescriptions();
}

void MetadataJob::startOver()
{
    // A cancel or a failure since the restart was queued has ended the job.
    if (error() != NoError) {
        return;
    }
    // The first pass runs with m_passes at 0 and nine restarts raise it to 9, which makes ten
    // fetches. The tenth restart reaches MaxPasses and ends the job.
    if (++m_passes >= MaxPasses) {
        qWarning() << "The repositories kept changing after" << MaxPasses << "fetches.";
        finishWithError(MetadataFetchFailed, tr("Failure to fetch repositories."));
        return;
    }
    fetchDescriptions();
}

void MetadataJob::setTransferTimeout(int msecs)
{
    // Read when a download is created, so a new value does not affect transfers already running.
    m_transferTimeout = msecs;
}

void MetadataJob::setPace(const TransferLimits::Pace &pace)
{
    m_pace = pace;
}

DownloadFileTask *MetadataJob::startDownload(QFutureWatcher<FileTaskResult> *watcher,
                                             const QList<FileTaskItem> &items, qint64 maximumSize)
{
    auto *task = new DownloadFileTask(items);
    task->setProxyFactory(m_core->proxyFactory());
    task->setMaximumSize(maximumSize);
    task->setTransferTimeout(m_transferTimeout);
    task->setPace(m_pace);
    const QFuture<FileTaskResult> future = runTask<FileTaskResult>(task);
    deleteWhenDone(task, future);
    // Finished futures are dropped whenever a new one is added, or the list would hold their
    // results until the job ends. The new future is kept here as well as in the watcher, because
    // releaseTransfers() gives up the watcher while endTransfers() still has to wait for the run.
    m_downloads.erase(std::remove_if(m_downloads.begin(), m_downloads.end(),
                                     [](const QFuture<FileTaskResult> &running) { return running.isFinished(); }),
                      m_downloads.end());
    m_downloads.append(future);
    watcher->setFuture(future);
    return task;
}

void MetadataJob::startTransfer(int fetch, const QList<FileTaskItem> &items, qint64 maximumSize)
{
    // Each repository's own transfer: one that fails or asks for a login
    // stops none of the others.
    auto *transfer = new QFutureWatcher<FileTaskResult>(this);
    m_fetches[fetch].transfer = transfer;
    ++m_transfersRunning;
    // The connections are made before startDownload() gives the watcher its future, so no signal
    // of a fast transfer is missed.
    connect(transfer, &QFutureWatcherBase::finished, this, &MetadataJob::transferFinished);
    if (m_fetchingArchives) {
        connect(transfer, &QFutureWatcherBase::progressValueChanged, this, [this, fetch](int progress) {
            // The index stays valid, because releaseTransfers() cuts this connection before
            // m_fetches is cleared.
            m_fetches[fetch].progress = qBound(0, progress, 100);
            updateProgress();
        });
    }
    m_fetches[fetch].task = startDownload(transfer, items, maximumSize);
}

void MetadataJob::transferFinished()
{
    // Counts down to the last transfer of the round: with three running, the first two calls leave
    // 2 and 1 and return, and the third goes on. Failed transfers finish too and are counted like
    // the others; their exceptions are looked at in the next step.
    if (error() != NoError || --m_transfersRunning > 0) {
        return;
    }
    if (m_fetchingArchives) {
        metadataTaskFinished();
    } else {
        xmlTaskFinished();
    }
}

void MetadataJob::updateProgress()
{
    // The meta archives' progress over all repositories, each weighed by its
    // number of archives.
    qint64 done = 0;
    qint64 total = 0;
    for (const Fetch &fetch : qAsConst(m_fetches)) {
        done += qint64(fetch.progress) * fetch.packageCount;
        total += fetch.packageCount;
    }
    if (total > 0) {
        // Ten archives at 50 percent and thirty at 100 percent give (500 + 3000) / 40, shown as
        // 87. The check above keeps a round without archives from dividing by zero.
        setProcessedAmount(quint64(done / total));
    }
}

// Sets one repository aside while the others go on. The first reason is kept and later ones are
// ignored. With keepFolder the folder stays until finishFetch(), for the case that extractions are
// still writing into it. The entry keeps its directory either way, so fetchForDirectory() can
// still find it.
void MetadataJob::setUnreadable(int fetch, const QString &reason, bool keepFolder)
{
    Fetch &entry = m_fetches[fetch];
    if (!entry.failure.isEmpty()) {
        return;
    }
    // An empty failure marks a readable repository, so an empty reason must be replaced by some
    // text.
    entry.failure = reason.isEmpty() ? tr("Unknown exception during download.") : reason;
    entry.packages.clear();
    if (!entry.directory.isEmpty()) {
        m_metadata.remove(entry.directory);
        m_directories.removeAll(entry.directory);
        if (!keepFolder) {
            m_tempDirDeleter.releaseAndDelete(entry.directory);
        }
    }
}

// Returns -1 when no repository of this pass uses the folder.
int MetadataJob::fetchForDirectory(const QString &directory) const
{
    for (int i = 0; i < m_fetches.size(); ++i) {
        if (m_fetches.at(i).directory == directory) {
            return i;
        }
    }
    return -1;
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
    // An offline-only installer, or a run that is neither installer, updater nor package manager,
    // needs no remote data and ends successfully with an empty result.
    if (!wanted) {
        emitFinished();
        return;
    }

    const QList<Repository> repositories = m_core->settings().orderedRepositories();
    for (const Repository &repository : repositories) {
        if (repository.isEnabled()) {
            Fetch fetch;
            fetch.repository = repository;
            m_fetches.append(fetch);
        }
    }
    if (m_fetches.isEmpty()) {
        // Without repositories no transfer will ever report back, so the next step is called
        // directly. It finds nothing to parse or extract, and the job finishes without an error.
        xmlTaskFinished();
        return;
    }
    const QString query = m_core->value(QStringLiteral("UrlQueryString"));
    for (int i = 0; i < m_fetches.size(); ++i) {
        const Repository repository = m_fetches.at(i).repository;
        QString url = Repository::fileUrl(repository.url().toString(), QStringLiteral("Updates.xml?"));
        if (!query.isEmpty()) {
            url += query + QLatin1Char('&');
        }
        // The random number makes each request's address different, so that a cache on the way
        // does not answer with an old description. With the query "channel=a" the address ends in
        // "Updates.xml?channel=a&" and the number.
        url += QString::number(QRandomGenerator::global()->bounded(std::numeric_limits<qint32>::max()));
        FileTaskItem item(url);
        // The repository travels with the request and comes back in the result and in a login
        // exception, where parseUpdatesXml() and askForCredentials() read it.
        item.insert(TaskRole::UserRole, QVariant::fromValue(repository));
        item.insert(TaskRole::Authenticator, QVariant::fromValue(credentials(repository)));
        // The update search's limit: a description is refused while it arrives.
        startTransfer(i, {item}, XoUpdater::UpdatesInfo::MaximumFileSize);
    }
}

// Returns 0 when new credentials were stored and the fetch has to start over, and 1 when the
// repository was set aside or the job was ended while a dialog was open. The caller tells these
// last two apart by error().
int MetadataJob::askForCredentials(int fetch, const AuthenticationRequiredException &exception)
{
    qDebug().noquote() << exception.message();
    if (exception.type() == AuthenticationRequiredException::Type::Server) {
        const QString refused = tr("Authentication failed.");
        const FileTaskItem item = exception.taskItem();
        const Repository failing = item.value(TaskRole::UserRole).value<Repository>();
        // A login that was declined in this job, or a dialog that is answered automatically, sets
        // the repository aside without asking.
        if (m_refusedLogins.contains(failing.url()) || !canAsk(ServerAuthenticationIdentifier)) {
            setUnreadable(fetch, refused);
            return 1;
        }
        ServerAuthenticationDialog dialog(exception.message(), item);
        const bool accepted = dialog.exec() == QDialog::Accepted;
        if (error() != NoError) {
            return 1; // cancelled while the dialog was open: the pass is gone
        }
        if (!accepted) {
            m_refusedLogins.insert(failing.url());
            setUnreadable(fetch, refused);
            return 1;
        }
        Repository replacement = failing;
        replacement.setUsername(dialog.user());
        replacement.setPassword(dialog.password());

        Settings &settings = m_core->settings();
        QSet<Repository> temporary = settings.temporaryRepositories();
        // Temporary repositories are kept in a set of their own, so the old entry is exchanged
        // there and the stored lists below are left alone.
        if (temporary.contains(failing)) {
            temporary.remove(failing);
            temporary.insert(replacement);
            settings.setTemporaryRepositories(temporary, true);
            return 0;
        }
        Settings::RepositoryRequests requests;
        requests.insert(QStringLiteral("replace"), qMakePair(failing, replacement));
        // The user's list is tried only when the default list reported no change. A changed list
        // is written out at once by the updater and the package manager; in an installer this step
        // is skipped.
        if (settings.updateDefaultRepositories(requests) == Settings::RepositoriesChanged ||
            settings.updateUserRepositories(requests) == Settings::RepositoriesChanged) {
            if (m_core->isUpdater() || m_core->isPackageManager()) {
                m_core->writeMaintenanceConfigFiles();
            }
        }
        // Starts over even if neither list reported a change; the limit on passes bounds the
        // repetition.
        return 0;
    }

    if (exception.type() == AuthenticationRequiredException::Type::Proxy) {
        const QString refused = tr("Missing proxy credentials.");
        if (m_proxyCredentialsRefused || !canAsk(ProxyCredentialsIdentifier)) {
            // Remembered for the whole job and not per repository: once the proxy login is
            // declined, other repositories that need it are set aside without another dialog.
            m_proxyCredentialsRefused = true;
            setUnreadable(fetch, refused);
            return 1;
        }
        ProxyCredentialsDialog dialog(exception.proxy());
        const bool accepted = dialog.exec() == QDialog::Accepted;
        if (error() != NoError) {
            return 1;
        }
        if (!accepted) {
            m_proxyCredentialsRefused = true;
            setUnreadable(fetch, refused);
            return 1;
        }
        qDebug() << "Retrying with new credentials ...";
        PackageManagerProxyFactory *factory = m_core->proxyFactory();
        factory->setProxyCredentials(exception.proxy(), dialog.userName(), dialog.password());
        m_core->setProxyFactory(factory);
        return 0;
    }
    setUnreadable(fetch, tr("Failure to fetch repositories."));
    return 1;
}

void MetadataJob::xmlTaskFinished()
{
    if (error() != NoError) {
        return; // cancelled: late results change nothing
    }
    // In the configuration's order: it decides between equal offers of two
    // repositories.
    QList<QPair<int, FileTaskResult>> results;
    std::vector<std::pair<int, AuthenticationRequiredException>> logins;
    for (int i = 0; i < m_fetches.size(); ++i) {
        try {
            // results() throws the exception a transfer ended with, so this loop sorts the
            // repositories into three groups: results to parse, logins to ask for, and failures
            // that are set aside. The logins wait until the loop is done, because a dialog may let
            // a cancel in and empty m_fetches.
            const QList<FileTaskResult> arrived = m_fetches.at(i).transfer->future().results();
            for (const FileTaskResult &result : arrived) {
                results.append(qMakePair(i, result));
            }
            // A transfer that ended without an exception and without a result counts as a failure
            // too.
            if (arrived.isEmpty()) {
                setUnreadable(i, tr("Unknown exception during download."));
            }
        } catch (const AuthenticationRequiredException &exception) {
            logins.emplace_back(i, exception);
        } catch (const TaskException &exception) {
            setUnreadable(i, exception.reason());
        } catch (const QUnhandledException &exception) {
            setUnreadable(i, QString::fromLatin1(exception.what()));
        } catch (...) {
            setUnreadable(i, tr("Unknown exception during download."));
        }
    }
    // The first login that gets credentials ends the pass, and logins still open come up again in
    // the next one. A declined login only sets its repository aside, and the loop goes on to the
    // next.
    for (const auto &login : logins) {
        int answer = 1;
        try {
            answer = askForCredentials(login.first, login.second);
        } catch (const Vantle::Error &failure) {
            // No description has been moved into a folder of the job yet, so all of them are
            // removed from where the download put them.
            removeDescriptions(results, 0);
            finishWithError(MetadataFetchFailed, failure.message());
            return;
        }
        if (error() != NoError || answer == 0) {
            removeDescriptions(results, 0);
            if (error() == NoError) {
                // Queued, so that this slot has returned before the new pass resets the state it
                // works on. A cancel in between is noticed by startOver().
                QMetaObject::invokeMethod(this, &MetadataJob::startOver, Qt::QueuedConnection);
            }
            return;
        }
    }

    // parseUpdatesXml() answers 0 when the repositories changed and the fetch must start over, 2
    // when the archives can be fetched, and 1 when the pass failed.
    int status = 1;
    try {
        status = parseUpdatesXml(results);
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
        return;
    }
    if (status != 2) {
        finishWithError(MetadataFetchFailed, tr("Failure to fetch repositories."));
        return;
    }

    // The descriptions' transfers are done with.
    releaseTransfers();
    // With no enabled repository m_fetches is empty as well, and the job then continues to its
    // normal end instead of stopping here.
    if (m_directories.isEmpty() && !m_fetches.isEmpty()) {
        finishFetch(); // none could be read
        return;
    }
    if (m_forUpdates) {
        choosePackagesForUpdates();
    }
    // Must be set before the transfers start: startTransfer() connects the progress only when it
    // is set, and transferFinished() chooses the next step by it.
    m_fetchingArchives = true;
    setProcessedAmount(0);
    for (int i = 0; i < m_fetches.size(); ++i) {
        Fetch &fetch = m_fetches[i];
        if (!fetch.failure.isEmpty() || fetch.packages.isEmpty()) {
            continue;
        }
        const QList<FileTaskItem> packages = fetch.packages;
        // The transfer holds the requests; the results carry each one back.
        fetch.packages.clear();
        // The weight of this repository in updateProgress(), kept because the list itself has just
        // been emptied.
        fetch.packageCount = packages.size();
        startTransfer(i, packages, 0);
    }
    emit infoMessage(this, tr("Retrieving meta information from remote repository..."));
    // When no repository has an archive to fetch, no transfer will call the next step, so it is
    // called here.
    if (error() == NoError && m_transfersRunning == 0) {
        metadataTaskFinished();
    }
}

// Moves each description into a new folder, reads its outline and builds the archive requests. A
// malformed description or a refused package name costs only that repository, which is set aside
// before the loop continues. A folder or file that cannot be made, moved or opened ends the whole
// pass with 1. A change to the repositories ends it with 0, and 2 means that every result was
// handled.
int MetadataJob::parseUpdatesXml(const QList<QPair<int, FileTaskResult>> &results)
{
    for (int next = 0; next < results.size(); ++next) {
        const int fetch = results.at(next).first;
        const FileTaskResult &result = results.at(next).second;
        if (error() != NoError) {
            removeDescriptions(results, next);
            return 1;
        }
        // Marked with this process, so that a later start removes it when a
        // kill keeps this run from doing so.
        QString reason;
        const QString directory = makeRunTemporaryFolder(&reason);
        if (directory.isEmpty()) {
            qDebug().noquote() << "Could not create unique temporary directory:" << reason;
            removeDescriptions(results, next);
            return 1;
        }
        // Registered at once, so that each later exit leaves the folder to reset(), which deletes
        // it.
        m_tempDirDeleter.add(directory);
        m_fetches[fetch].directory = directory;

        // rename(2) only: the description must not be copied on the way.
        const QString updatesXml = directory + QLatin1String("/Updates.xml");
        if (std::rename(QFile::encodeName(result.target()).constData(), QFile::encodeName(updatesXml).constData()) !=
            0) {
            qDebug() << "Could not rename target to Updates.xml. Error:" << osErrorText(errno);
            // The description at this index is still where the download put it and must be removed
            // too. After the rename it lies in the registered folder, so the later exits begin
            // with the next index.
            removeDescriptions(results, next);
            return 1;
        }
        QFile file(updatesXml);
        if (!file.open(QIODevice::ReadOnly)) {
            qDebug() << "Could not open Updates.xml for reading. Error:" << file.errorString();
            removeDescriptions(results, next + 1);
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
            setUnreadable(fetch, tr("Its Updates.xml is not well-formed: %1").arg(parseError));
            continue;
        }
        file.close();

        const bool hasScheme = !repository.url().scheme().isEmpty();
        const QString scheme = repository.url().scheme().toLower();
        if (scheme == QLatin1String("http") || scheme == QLatin1String("ftp")) {
            // Meta archives carry scripts that run with the installer's rights.
            qWarning().noquote() << "Repository" << repository.url().toString(QUrl::RemoveUserInfo)
                                 << "is fetched over an unauthenticated connection.";
        }

        // A missing Checksum element has two effects: the meta archives are still checked against
        // their SHA1, while checksumsRequired below stays false. The value "true" turns both on,
        // and any other value turns both off.
        const bool testChecksum = !outline.hasChecksum || outline.checksum.toLower() == QLatin1String("true");

        const QString repositoryUrl = repository.url().toString(QUrl::FullyEncoded);
        // One for all requests of the repository: copies of the value share it.
        const QVariant authenticator = QVariant::fromValue(credentials(repository));
        QList<FileTaskItem> requests;
        requests.reserve(outline.packages.size());
        QVector<PackageLinks> links;
        if (m_forUpdates) {
            links.reserve(outline.packages.size());
        }
        // As the update list reads them: the dependencies as a component
        // takes them, with the variables replaced; the other two as they
        // stand.
        const auto packageLinks = [this](const DescriptionOutline::Package &package) {
            PackageLinks result;
            result.name = package.name;
            const QStringList dependencies =
                m_core->replaceVariables(package.dependencies).split(commaRegExp(), Qt::SkipEmptyParts);
            for (const QString &entry : dependencies) {
                result.dependencies.append(splitComponentReference(entry).first);
            }
            // A package counts as offered anyway when its Essential element says anything but
            // "false", or when it replaces something installed.
            result.offeredAnyway = package.hasEssential && package.essential.toLower() != QLatin1String("false");
            const QStringList replaces = package.replaces.split(commaRegExp(), Qt::SkipEmptyParts);
            for (const QString &replaced : replaces) {
                result.offeredAnyway = result.offeredAnyway || m_installed.contains(replaced);
            }
            return result;
        };
        QString refused;
        for (const DescriptionOutline::Package &package : qAsConst(outline.packages)) {
            const QString &name = package.name;
            // For a repository address without a scheme the version is left out: package "a" in
            // version "1.0" is requested as "a/meta.7z" instead of "a/1.0meta.7z".
            const QString version = hasScheme ? package.version : QString();
            const QString sha1 = testChecksum ? package.sha1 : QString();
            // The readers' own rule: nothing may step out of the repository,
            // also not through percent-encoding.
            if (!XoUpdater::UpdatesInfo::isSafeName(name) || !XoUpdater::UpdatesInfo::isSafeVersion(version)) {
                refused = tr("Invalid package name or version '%1 %2'.").arg(name, version);
                break;
            }
            FileTaskItem request(
                Repository::fileUrl(repositoryUrl,
                                    QStringLiteral("%1/%2meta.7z").arg(urlSegment(name), urlSegment(version))),
                directory + QStringLiteral("/%1-%2-meta.7z").arg(name, version));
            // In the archive requests this role carries the target folder, not the repository as
            // in the description requests. metadataTaskFinished() reads it to know where to
            // unpack.
            request.insert(TaskRole::UserRole, directory);
            request.insert(TaskRole::Checksum, sha1.toLatin1());
            request.insert(TaskRole::Authenticator, authenticator);
            requests.append(request);
            if (m_forUpdates) {
                links.append(packageLinks(package));
            }
        }
        outline.packages.clear();
        if (!refused.isEmpty()) {
            setUnreadable(fetch, refused);
            continue;
        }
        // Requests and links have the same length and order when a fetch for updates is set;
        // choosePackagesForUpdates() pairs them by index.
        m_fetches[fetch].packages = requests;
        m_fetches[fetch].links = links;
        const bool checksumsRequired = outline.hasChecksum && outline.checksum.toLower() == QLatin1String("true");
        // Read whole once the archives are in (finishFetch): read here, it
        // would be held through every transfer and extraction.
        m_metadata.insert(directory, Metadata{directory, repository, checksumsRequired, {}});
        m_directories.append(directory);

        Settings::RepositoryRequests changes;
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
                changes.insert(action, qMakePair(added, Repository()));
                qDebug() << "Repository to add:" << added.displayname();
            } else if (action == QLatin1String("remove")) {
                Repository removed(resolveUrl(result, attribute("url")), true);
                removed.setDisplayName(attribute("displayname"));
                changes.insert(action, qMakePair(removed, Repository()));
                qDebug() << "Repository to remove:" << removed.displayname();
            } else if (action == QLatin1String("replace")) {
                const Repository oldRepository(resolveUrl(result, attribute("oldUrl")), true);
                Repository newRepository(resolveUrl(result, attribute("newUrl")), true);
                newRepository.setUsername(attribute("username"));
                newRepository.setPassword(attribute("password"));
                newRepository.setDisplayName(attribute("displayname"));
                changes.insert(action, qMakePair(oldRepository, newRepository));
                qDebug() << "Replace repository:" << oldRepository.displayname()
                         << "with:" << newRepository.displayname();
            } else {
                // An unknown action is logged and skipped; the other changes of the description
                // still apply.
                qDebug() << "Invalid additional repositories action set in Updates.xml fetched from:"
                         << repository.displayname() << "Line:" << change.line;
            }
        }
        if (changes.isEmpty()) {
            continue;
        }

        Settings &settings = m_core->settings();
        const QSet<Repository> temporary = settings.temporaryRepositories();
        if (!temporary.contains(repository)) {
            // Starting over is needed only when the settings really changed. In the next pass the
            // same description no longer changes them, and the loop goes on, which is how the
            // restarts come to an end.
            if (settings.updateDefaultRepositories(changes) == Settings::RepositoriesChanged) {
                removeDescriptions(results, next + 1);
                if (m_core->isUpdater() || m_core->isPackageManager()) {
                    m_core->writeMaintenanceConfigFiles();
                }
                return 0;
            }
            continue;
        }
        // A temporary repository can only bring in further temporary ones: additions and the new
        // side of replacements are taken, removals are not.
        QSet<Repository> added;
        for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
            if (it.key() == QLatin1String("add")) {
                added.insert(it.value().first);
            } else if (it.key() == QLatin1String("replace")) {
                added.insert(it.value().second);
            }
        }
        // What is known already is taken out, so the same description adds nothing in the next
        // pass and does not restart it again.
        added.subtract(temporary);
        if (!added.isEmpty()) {
            settings.addTemporaryRepositories(added, true);
            removeDescriptions(results, next + 1);
            return 0;
        }
    }
    return 2;
}

void MetadataJob::fetchForUpdatesOf(const QSet<QString> &installed)
{
    // Takes effect while descriptions are parsed, so it has to be set before the job starts. It
    // stays in force for later starts until fetchEveryPackage() is called.
    m_forUpdates = true;
    m_installed = installed;
}

void MetadataJob::fetchEveryPackage()
{
    m_forUpdates = false;
    m_installed.clear();
}

// Reduces the requests to what an update could need: installed packages, packages offered anyway,
// and everything these depend on, directly or through others. If "A" is installed and needs "B",
// which needs "C", the archives of all three are fetched, while an unrelated "D" is left out.
void MetadataJob::choosePackagesForUpdates()
{
    // Every version of a name counts, in every repository: the update list
    // takes the highest, and a superset costs a few archives at most.
    QHash<QString, QVector<const PackageLinks *>> byName;
    QStringList queue;
    QSet<QString> chosen;
    const auto choose = [&queue, &chosen](const QString &name) {
        if (!chosen.contains(name)) {
            chosen.insert(name);
            queue.append(name);
        }
    };
    for (const Fetch &fetch : qAsConst(m_fetches)) {
        if (!fetch.failure.isEmpty()) {
            continue;
        }
        for (const PackageLinks &links : fetch.links) {
            // These pointers lead into the links of m_fetches, so the links must stay unchanged
            // until the dependencies have been followed.
            byName[links.name].append(&links);
            if (links.offeredAnyway || m_installed.contains(links.name)) {
                choose(links.name);
            }
        }
    }
    // The queue grows while it is walked, so it is read by index and its size is looked up each
    // time. A name enters it once, which ends the walk even when packages depend on each other in
    // a circle.
    for (int i = 0; i < queue.size(); ++i) {
        const QVector<const PackageLinks *> versions = byName.value(queue.at(i));
        for (const PackageLinks *links : versions) {
            for (const QString &dependency : links->dependencies) {
                // A dependency that no readable repository offers has no archive to fetch and is
                // passed over.
                if (byName.contains(dependency)) {
                    choose(dependency);
                }
            }
        }
    }
    for (Fetch &fetch : m_fetches) {
        QList<FileTaskItem> kept;
        // A repository set aside has an empty request list, so nothing is kept for it.
        for (int i = 0; i < fetch.packages.size() && i < fetch.links.size(); ++i) {
            if (chosen.contains(fetch.links.at(i).name)) {
                kept.append(fetch.packages.at(i));
            }
        }
        fetch.packages = kept;
        fetch.links = QVector<PackageLinks>();
    }
    m_fetchedPackages = chosen;
}

void MetadataJob::metadataTaskFinished()
{
    if (error() != NoError) {
        return;
    }
    m_pendingUnzips.clear();
    m_nextUnzip = 0;
    for (int i = 0; i < m_fetches.size(); ++i) {
        Fetch &fetch = m_fetches[i];
        QFutureWatcher<FileTaskResult> *transfer = fetch.transfer;
        // No transfer was started for a repository that was set aside or has no archives to fetch.
        if (!transfer) {
            continue;
        }
        fetch.transfer = nullptr;
        transfer->disconnect(this);
        try {
            // Throws before anything is queued if one of the archives failed, so such a repository
            // contributes no extraction at all.
            const QList<FileTaskResult> results = transfer->future().results();
            for (const FileTaskResult &result : results) {
                const FileTaskItem item = result.value(TaskRole::TaskItem).value<FileTaskItem>();
                m_pendingUnzips.append(qMakePair(result.target(), item.value(TaskRole::UserRole).toString()));
            }
        } catch (const TaskException &exception) {
            // Named by its package: the repository's name stands beside it.
            const QStringList path = QUrl(exception.source()).path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
            // Keeps the last two parts of the address: for /repo/pkg/1.0meta.7z the reason starts
            // with "pkg/1.0meta.7z: ". A shorter path leaves the reason as it is.
            setUnreadable(i, path.size() < 2 ? exception.reason()
                                             : tr("%1: %2").arg(path.mid(path.size() - 2).join(QLatin1Char('/')),
                                                               exception.reason()));
        } catch (const QUnhandledException &exception) {
            setUnreadable(i, QString::fromLatin1(exception.what()));
        } catch (...) {
            setUnreadable(i, tr("Unknown exception during download."));
        }
        // The results, each with its whole request, live in the future as
        // long as somebody holds it; the extractions took what they need.
        transfer->setFuture(QFuture<FileTaskResult>());
        // Notifications already queued for the old future would otherwise keep waiting for this
        // watcher until it is deleted.
        QCoreApplication::removePostedEvents(transfer, QEvent::FutureCallOut);
        transfer->deleteLater();
        if (fetch.task) {
            fetch.task->clearTaskItems();
        }
    }
    // m_downloads holds its own copy of each future, so the finished ones have to go from here as
    // well before their results are freed.
    m_downloads.erase(std::remove_if(m_downloads.begin(), m_downloads.end(),
                                     [](const QFuture<FileTaskResult> &done) { return done.isFinished(); }),
                      m_downloads.end());
    if (m_pendingUnzips.isEmpty()) {
        finishFetch();
        return;
    }
#if defined(__GLIBC__)
    // The requests and their results were freed just now, the results into
    // the arena of the transfers' thread: given back before the extractions'
    // arenas grow on top of them.
    malloc_trim(0);
#endif
    emit infoMessage(this, tr("Extracting meta information..."));
    if (error() != NoError) {
        return;
    }
    startUnzipTasks();
}

// Called once to begin and again after each finished extraction, so the number of open tasks stays
// level instead of one task per archive being created up front.
void MetadataJob::startUnzipTasks()
{
    // Enough to keep every worker busy while the finished ones are handled.
    const int running = std::max(2, QThreadPool::globalInstance()->maxThreadCount() * 2);
    while (error() == NoError && m_unzipTasks.size() < running && m_nextUnzip < m_pendingUnzips.size()) {
        const QPair<QString, QString> next = m_pendingUnzips.at(m_nextUnzip);
        // The entry is emptied as soon as it is taken, so its two strings are freed before the
        // whole list is done.
        m_pendingUnzips[m_nextUnzip++] = QPair<QString, QString>();
        const int fetch = fetchForDirectory(next.second);
        if (fetch >= 0 && !m_fetches.at(fetch).failure.isEmpty()) {
            continue; // its repository is set aside already
        }
        auto *task = new UnzipArchiveTask(next.first, next.second);
        auto *watcher = new QFutureWatcher<void>;
        // From here the map owns the task. It is deleted by unzipTaskFinished() or by reset(),
        // whichever takes it out of the map.
        m_unzipTasks.insert(watcher, task);
        // The watcher is handed over: finding the sender walks every
        // connected watcher.
        connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] { unzipTaskFinished(watcher); });
        watcher->setFuture(runTask<void>(task));
    }
    // Once every entry has been handed out the list gives its memory back. Later calls compare 0
    // with 0 and change nothing.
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
    QString failure;
    try {
        // The run has ended, so this does not block; it is called to throw the exception stored by
        // doTask().
        watcher->waitForFinished();
    } catch (const UnzipArchiveException &exception) {
        failure = exception.message();
    } catch (const QUnhandledException &exception) {
        failure = QString::fromLatin1(exception.what());
    } catch (...) {
        failure = tr("Unknown exception during extracting.");
    }
    auto *task = static_cast<UnzipArchiveTask *>(m_unzipTasks.take(watcher));
    const QString directory = task->targetDir();
    delete task;
    watcher->deleteLater();
    if (!failure.isEmpty()) {
        // Other extractions may still write into its folder: it goes at the
        // end of the fetch.
        const int fetch = fetchForDirectory(directory);
        if (fetch >= 0) {
            setUnreadable(fetch, failure, true);
        }
    }
    // Refilled before the check below: an empty map then means that no archive is waiting and none
    // is being unpacked, so the fetch can be closed.
    startUnzipTasks();
    if (m_unzipTasks.isEmpty()) {
        setProcessedAmount(100);
        finishFetch();
    }
}

// Closes the pass. Repositories set aside become the list of unreadable ones and lose their
// folders. The job still succeeds when at least one repository could be read, and
// unreadableRepositories() then tells what is absent.
void MetadataJob::finishFetch()
{
    for (const Fetch &fetch : qAsConst(m_fetches)) {
        if (!fetch.failure.isEmpty()) {
            m_unreadable.append({fetch.repository, fetch.failure});
            // No extraction writes into it any more.
            if (!fetch.directory.isEmpty()) {
                m_tempDirDeleter.releaseAndDelete(fetch.directory);
            }
        }
    }
    releaseTransfers();
    m_fetches.clear();
    if (m_directories.isEmpty() && !m_unreadable.isEmpty()) {
        // reset() clears the list, so it is carried across in a copy; the reasons stay available
        // after the job has failed.
        const QList<UnreadableRepository> unreadable = m_unreadable;
        reset();
        m_unreadable = unreadable;
        emitFinishedWithError(MetadataFetchFailed, describe(unreadable));
        return;
    }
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

// Drops the parsed descriptions to free their memory. The records, their folders and the files in
// them stay until the next reset.
void MetadataJob::releaseDescriptions()
{
    for (Metadata &record : m_metadata) {
        record.description = XoUpdater::UpdatesInfo();
    }
}

} // namespace Vantle
