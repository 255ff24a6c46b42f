#include "network/downloadarchivesjob.h"

#include "foundation/logging.h"

#include "components/component.h"
#include "core/packagemanagercore.h"
#include "data/binaryformatenginehandler.h"
#include "foundation/messageboxhandler.h"
#include "network/filedownloader.h"
#include "network/filedownloaderfactory.h"
#include "network/httpdownloader.h"
#include "server/targetfilesystem.h"

#include <QAuthenticator>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QRegularExpression>
#include <QTimerEvent>
#include <QUrl>

namespace Vantle {

namespace {

const QString checksumSuffix = QStringLiteral(".sha1");
const QString resourcePrefix = QStringLiteral("installer://");

// How often a failed transfer or checksum is tried again when nobody answers
// the box: an unattended run prefers Retry, and the box must not loop.
const int automaticRetries = 3;

// A URL as texts show it: never with the user information it may carry.
QString displayUrl(const QUrl &url)
{
    return url.toString(QUrl::RemoveUserInfo);
}

QString displayUrl(const QString &url)
{
    return displayUrl(QUrl(url));
}

// The checksum file's first field, as `sha1sum` writes it ("hash  name"),
// when it is 40 hexadecimal digits; empty otherwise.
QByteArray checksumField(const QByteArray &content)
{
    const QByteArray field = content.simplified().split(' ').value(0).toLower();
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{40}$"));
    return hex.match(QString::fromLatin1(field)).hasMatch() ? field : QByteArray();
}

bool isLocalScheme(const QString &scheme)
{
    return scheme == QLatin1String("file") || scheme == QLatin1String("resource");
}

} // namespace

class DownloadArchivesJobPrivate
{
public:
    explicit DownloadArchivesJobPrivate(DownloadArchivesJob *job, PackageManagerCore *core)
        : q(job)
        , core(core)
    {
    }

    // What the first pending pair refers to, or the reason it cannot be fetched.
    struct Target
    {
        Component *component = nullptr;
        QString fileName;
        QString error;
    };
    Target currentTarget() const;
    // Sets target to the pair to fetch next; false when the job ends here
    // instead: cancelled, done, or the pair refused.
    bool nextTarget(Target *target);

    void fetchNextArchiveHash();
    void finishedHashDownload();
    void fetchNextArchive();
    XoUpdater::FileDownloader *setupDownloader(const Target &target, const QString &suffix, const QString &query);
    void registerFile();
    // senderUrl: the URL of the transfer that failed, the archive or its checksum.
    void downloadFailed(const QString &senderUrl, const QString &error);
    void downloadCanceled();
    void finishWithError(const QString &error, const QString &url);
    // Whether the failed pair may start again after the box with this
    // identifier was answered with Retry; false once an unattended run has
    // retried often enough.
    bool mayRetry(const QString &identifier);
    void releaseDownloader();
    void queue(void (DownloadArchivesJobPrivate::*step)());
    bool stopped() const { return finished || canceled; }

    double fraction() const
    {
        const double current = pendingWeights.isEmpty() ? 0 : pendingWeights.first() * lastFileProgress;
        return totalWeight > 0 ? qBound(0.0, (downloadedWeight + current) / totalWeight, 1.0) : 0;
    }

    DownloadArchivesJob *const q;
    PackageManagerCore *const core;
    QPointer<XoUpdater::FileDownloader> downloader;
    // One for the whole job: its archives share the connections to their
    // servers instead of opening new ones for each file.
    QNetworkAccessManager network;
    int archivesDownloaded = 0;
    int archivesToDownload = 0;
    QList<QPair<QString, QString>> pendingArchives;
    // Each pending archive's part of the whole download, in bytes as its
    // component announces them; the progress moves with the bytes.
    QList<double> pendingWeights;
    double downloadedWeight = 0;
    double totalWeight = 0;
    bool canceled = false;
    bool finished = false;
    // The text of a failed transfer given up on; see failureText().
    QString failure;
    int retriesWithoutUser = 0;
    QByteArray expectedHash;
    double lastFileProgress = 0;
    int progressTimerId = 0;
};

DownloadArchivesJobPrivate::Target DownloadArchivesJobPrivate::currentTarget() const
{
    Target target;
    const QString name = pendingArchives.first().first;
    const QString entry = name.startsWith(resourcePrefix) ? name.mid(resourcePrefix.size()) : QString();
    const QString componentName = entry.section(QLatin1Char('/'), 0, 0);
    target.fileName = entry.section(QLatin1Char('/'), -1);
    // The archive is stored as its last name element in the component's own
    // folder; a name that could point anywhere else is refused.
    if (componentName.isEmpty() || !entry.contains(QLatin1Char('/')) || target.fileName.isEmpty() ||
        entry.contains(QLatin1Char('\\')) || entry.split(QLatin1Char('/')).contains(QLatin1String("..")) ||
        target.fileName == QLatin1String(".")) {
        target.error = DownloadArchivesJob::tr("Invalid archive name: %1").arg(name);
        return target;
    }
    target.component = core->componentByExactName(componentName);
    if (!target.component) {
        target.error = DownloadArchivesJob::tr("Could not find component for: %1.").arg(componentName);
    }
    return target;
}

void DownloadArchivesJobPrivate::queue(void (DownloadArchivesJobPrivate::*step)())
{
    QMetaObject::invokeMethod(q, [this, step] { (this->*step)(); }, Qt::QueuedConnection);
}

void DownloadArchivesJobPrivate::releaseDownloader()
{
    if (downloader) {
        downloader->disconnect(q);
        downloader->deleteLater();
    }
    downloader = nullptr;
}

bool DownloadArchivesJobPrivate::nextTarget(Target *target)
{
    if (finished) {
        return false;
    }
    if (canceled) {
        finishWithError(DownloadArchivesJob::tr("Canceled"), QString());
        return false;
    }
    if (pendingArchives.isEmpty()) {
        finished = true;
        q->emitFinished();
        return false;
    }
    *target = currentTarget();
    if (!target->component) {
        emit q->outputTextChanged(target->error);
        finishWithError(target->error, pendingArchives.first().second);
        return false;
    }
    return true;
}

void DownloadArchivesJobPrivate::fetchNextArchiveHash()
{
    Target target;
    if (!nextTarget(&target)) {
        return;
    }
    if (!target.component->checksumRequired()) {
        queue(&DownloadArchivesJobPrivate::fetchNextArchive);
        return;
    }
    releaseDownloader();
    downloader = setupDownloader(target, checksumSuffix, QString());
    if (!downloader) {
        return;
    }
    QObject::connect(
        downloader.data(), &XoUpdater::FileDownloader::downloadCompleted, q,
        [this] { finishedHashDownload(); }, Qt::QueuedConnection);
    downloader->download();
}

void DownloadArchivesJobPrivate::finishedHashDownload()
{
    if (stopped() || !downloader) {
        return;
    }
    QFile file(downloader->downloadedFileName());
    if (!file.open(QIODevice::ReadOnly)) {
        finishWithError(DownloadArchivesJob::tr("Downloading hash signature failed."), displayUrl(downloader->url()));
        return;
    }
    expectedHash = checksumField(file.read(4096));
    fetchNextArchive();
}

void DownloadArchivesJobPrivate::fetchNextArchive()
{
    Target target;
    if (!nextTarget(&target)) {
        return;
    }
    releaseDownloader();
    const QString query = core->value(QStringLiteral("UrlQueryString"));
    downloader = setupDownloader(target, QString(), query);
    if (!downloader) {
        return;
    }
    if (!target.component->checksumRequired() && !isLocalScheme(downloader->url().scheme())) {
        qWarning().noquote() << "Downloading" << displayUrl(downloader->url())
                             << "without a checksum: its repository does not ask for one.";
    }
    lastFileProgress = 0;
    emit q->progressChanged(fraction());
    QObject::connect(downloader.data(), qOverload<double>(&XoUpdater::FileDownloader::downloadProgress), q,
                     [this](double progress) {
                         lastFileProgress = progress;
                         if (progressTimerId == 0) {
                             progressTimerId = q->startTimer(5, Qt::CoarseTimer);
                         }
                     });
    QObject::connect(
        downloader.data(), &XoUpdater::FileDownloader::downloadCompleted, q, [this] { registerFile(); },
        Qt::QueuedConnection);
    downloader->download();
}

XoUpdater::FileDownloader *DownloadArchivesJobPrivate::setupDownloader(const Target &target, const QString &suffix,
                                                                       const QString &query)
{
    const QPair<QString, QString> &pair = pendingArchives.first();
    QString source = pair.second + suffix;
    if (!query.isEmpty()) {
        source += QLatin1Char('?') + query;
    }
    const QUrl url(source);
    XoUpdater::FileDownloader *created = XoUpdater::FileDownloaderFactory::instance().create(url.scheme(), q);
    if (!created) {
        const QString error =
            DownloadArchivesJob::tr("Scheme not supported: %1 (%2)").arg(url.scheme(), displayUrl(url));
        emit q->outputTextChanged(error);
        finishWithError(error, displayUrl(pair.second));
        return nullptr;
    }
    if (auto *http = qobject_cast<XoUpdater::HttpDownloader *>(created)) {
        http->setNetworkAccessManager(&network);
    }
    created->setUrl(url);
    created->setAutoRemoveDownloadedFile(false);
    const QPair<QString, QString> credentials = target.component->repositoryCredentials();
    QAuthenticator authenticator;
    authenticator.setUser(credentials.first);
    authenticator.setPassword(credentials.second);
    created->setAuthenticator(authenticator);

    QObject::connect(created, &XoUpdater::FileDownloader::downloadCanceled, q, [this] { downloadCanceled(); });
    QObject::connect(
        created, &XoUpdater::FileDownloader::downloadAborted, q,
        [this, sender = QPointer<XoUpdater::FileDownloader>(created)](const QString &error) {
            downloadFailed(sender ? displayUrl(sender->url()) : QString(), error);
        },
        Qt::QueuedConnection);
    QObject::connect(created, &XoUpdater::FileDownloader::downloadStatus, q,
                     &DownloadArchivesJob::downloadStatusChanged);

    const QString folder = target.component->localTempPath() + QLatin1Char('/') + target.component->name();
    QString reason;
    if (!TargetFileSystem::makePath(folder, &reason)) {
        qWarning().noquote() << "Cannot create the folder" << folder << ":" << reason;
    }
    created->setDownloadedFileName(folder + QLatin1Char('/') + target.fileName + suffix);
    emit q->outputTextChanged(DownloadArchivesJob::tr("Downloading archive '%1' for component: %2")
                                  .arg(target.fileName + suffix, target.component->displayName()));
    return created;
}

void DownloadArchivesJobPrivate::registerFile()
{
    if (stopped() || !downloader) {
        return;
    }
    const Target target = currentTarget();
    if (!target.component) {
        finishWithError(target.error, pendingArchives.first().second);
        return;
    }
    if (target.component->checksumRequired() && downloader->sha1Sum().toHex() != expectedHash) {
        // Not a passing fault that a retry cures: the file is not the one
        // the repository describes. The run says so, once.
        finished = true;
        q->emitFinishedWithError(
            DownloadArchivesJob::DownloadFailed,
            DownloadArchivesJob::tr("The downloaded file %1 does not match the repository's checksum.")
                .arg(displayUrl(pendingArchives.first().second)));
        return;
    }

    ++archivesDownloaded;
    retriesWithoutUser = 0;
    if (progressTimerId != 0) {
        q->killTimer(progressTimerId);
        progressTimerId = 0;
    }
    downloadedWeight += pendingWeights.takeFirst();
    lastFileProgress = 0;
    emit q->progressChanged(fraction());
    const QPair<QString, QString> pair = pendingArchives.takeFirst();
    BinaryFormatEngineHandler::instance()->registerResource(pair.first, downloader->downloadedFileName());
    fetchNextArchiveHash();
}

void DownloadArchivesJobPrivate::downloadFailed(const QString &senderUrl, const QString &error)
{
    if (stopped() || pendingArchives.isEmpty()) {
        return;
    }
    const QString identifier = QStringLiteral("archiveDownloadError");
    const QString url = displayUrl(pendingArchives.first().second);
    // A downloader's text mostly names the URL it failed on (the archive's or
    // its checksum's): the URL is then not said again.
    const QString text = error.contains(url)
        ? DownloadArchivesJob::tr("Could not download archive: %1").arg(error)
        : DownloadArchivesJob::tr("Could not download archive: %1 : %2").arg(url, error);
    const QMessageBox::StandardButton answer =
        MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(), identifier,
                                    DownloadArchivesJob::tr("Download Error"), text,
                                    QMessageBox::Retry | QMessageBox::Cancel);
    if (stopped()) {
        return;
    }
    if (answer == QMessageBox::Retry && mayRetry(identifier)) {
        queue(&DownloadArchivesJobPrivate::fetchNextArchiveHash);
        return;
    }
    if (answer == QMessageBox::Retry) {
        finishWithError(text, senderUrl);
        return;
    }
    // Given up without a person: the box's text is the only word of why the
    // run stops here.
    MessageBoxHandler *boxes = MessageBoxHandler::instance();
    if (boxes->isAutomatic(identifier)) {
        // Rejected because nobody is there to answer (an unattended run):
        // nobody canceled, the download failed, for the reason the box
        // gives. A script that answers this very box with Cancel asks for
        // the cancellation itself.
        if (!boxes->hasAutomaticAnswer(identifier)) {
            finished = true;
            q->emitFinishedWithError(DownloadArchivesJob::DownloadFailed, text);
            return;
        }
        reportReason(text);
    }
    // Canceled, as the box's answer says, with the reason for the run's end.
    failure = text;
    downloadCanceled();
}

bool DownloadArchivesJobPrivate::mayRetry(const QString &identifier)
{
    if (!MessageBoxHandler::instance()->isAutomatic(identifier)) {
        return true;
    }
    if (retriesWithoutUser >= automaticRetries) {
        return false;
    }
    ++retriesWithoutUser;
    return true;
}

void DownloadArchivesJobPrivate::downloadCanceled()
{
    if (finished) {
        return;
    }
    finished = true;
    QString text = failure;
    if (text.isEmpty() && downloader) {
        text = downloader->errorString();
    }
    if (text.isEmpty()) {
        text = DownloadArchivesJob::tr("Canceled");
    }
    q->emitFinishedWithError(XoJob::Canceled, text);
}

void DownloadArchivesJobPrivate::finishWithError(const QString &error, const QString &url)
{
    if (finished) {
        return;
    }
    finished = true;
    QString where = url;
    if (where.isEmpty() && downloader) {
        where = displayUrl(downloader->url());
    }
    // Said once: a failed transfer's text names its URL already.
    q->emitFinishedWithError(DownloadArchivesJob::DownloadFailed,
                             error.contains(where)
                                 ? DownloadArchivesJob::tr("Could not fetch archives: %1").arg(error)
                                 : DownloadArchivesJob::tr("Could not fetch archives: %1\nError while loading %2")
                                       .arg(error, where));
}

DownloadArchivesJob::DownloadArchivesJob(PackageManagerCore *core)
    : XoJob(core)
    , d(new DownloadArchivesJobPrivate(this, core))
{
    setCapabilities(Cancelable);
}

DownloadArchivesJob::~DownloadArchivesJob()
{
    d->releaseDownloader();
}

void DownloadArchivesJob::setArchivesToDownload(const QList<QPair<QString, QString>> &archives)
{
    d->pendingArchives = archives;
    d->archivesToDownload = archives.size();

    // A component's compressed size, shared by its archives; an archive of
    // a component without one counts as the mean of the others.
    QHash<QString, int> archivesPerComponent;
    QStringList componentNames;
    for (const QPair<QString, QString> &archive : archives) {
        const QString entry =
            archive.first.startsWith(resourcePrefix) ? archive.first.mid(resourcePrefix.size()) : QString();
        componentNames.append(entry.section(QLatin1Char('/'), 0, 0));
        ++archivesPerComponent[componentNames.last()];
    }
    d->pendingWeights.clear();
    double known = 0;
    int knownCount = 0;
    for (const QString &name : qAsConst(componentNames)) {
        const Component *component = name.isEmpty() ? nullptr : d->core->componentByName(name);
        const double size =
            component ? component->value(QStringLiteral("CompressedSize")).toDouble() : 0;
        const double weight = size > 0 ? size / archivesPerComponent.value(name) : 0;
        if (weight > 0) {
            known += weight;
            ++knownCount;
        }
        d->pendingWeights.append(weight);
    }
    const double unknownWeight = knownCount > 0 ? known / knownCount : 1;
    d->totalWeight = 0;
    for (double &weight : d->pendingWeights) {
        if (weight <= 0) {
            weight = unknownWeight;
        }
        d->totalWeight += weight;
    }
    d->downloadedWeight = 0;
}

int DownloadArchivesJob::downloadedArchivesCount() const
{
    return d->archivesDownloaded;
}

QString DownloadArchivesJob::failureText() const
{
    return d->failure;
}

void DownloadArchivesJob::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != d->progressTimerId) {
        return;
    }
    killTimer(d->progressTimerId);
    d->progressTimerId = 0;
    emit progressChanged(d->fraction());
}

void DownloadArchivesJob::doStart()
{
    d->archivesDownloaded = 0;
    d->canceled = false;
    d->finished = false;
    d->failure.clear();
    d->retriesWithoutUser = 0;
    d->fetchNextArchiveHash();
}

void DownloadArchivesJob::doCancel()
{
    d->canceled = true;
    if (d->downloader) {
        d->downloader->cancelDownload();
    }
}

} // namespace Vantle
