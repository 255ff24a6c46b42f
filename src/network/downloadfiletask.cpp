#include "network/downloadfiletask.h"

#include "network/authenticationrequiredexception.h"
#include "network/downloadfiletask_p.h"
#include "network/filedownloaderproxyfactory.h"
#include "network/taskexception.h"
#include "network/transferlimits.h"

#include "network/filedownloader.h"

#include <QAuthenticator>
#include <QCoreApplication>
#include <QDebug>
#include <QEventLoop>
#include <QFileInfo>
#include <QNetworkRequest>
#include <QTemporaryFile>
#include <QThread>
#include <QTimer>
#include <QTimerEvent>

#include <algorithm>

namespace Vantle {

namespace {

constexpr int MaxRedirects = 10;
constexpr qint64 BufferSize = 32768;
// Enough to keep a server's connections busy; every reply in flight holds
// buffers and is visited by the network layer.
constexpr int MaxTransfersInFlight = 8;
// Network threads for one run: each reads its replies' status lines and
// headers byte by byte, which for many small files is most of a transfer's
// cost, and one of them alone cannot keep up with a local server.
constexpr int MaxManagers = 4;

// A password in a URL must not reach messages or the log.
QString shown(const QUrl &url)
{
    return url.toString(QUrl::RemovePassword);
}

QString shown(const QString &source)
{
    const QUrl url(source, QUrl::TolerantMode);
    return url.isValid() ? shown(url) : source;
}

int effectivePort(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    const int fallback = scheme == QLatin1String("https") ? 443 : scheme == QLatin1String("ftp") ? 21 : 80;
    return url.port(fallback);
}

// Credentials belong to one server: host and port. The upgrade of a default
// http address to the default https one stays with the same server.
bool isSameServer(const QUrl &a, const QUrl &b)
{
    if (a.host().compare(b.host(), Qt::CaseInsensitive) != 0) {
        return false;
    }
    const int portA = effectivePort(a);
    const int portB = effectivePort(b);
    return portA == portB || (portA == 80 && portB == 443 && a.port() < 0 && b.port() < 0);
}

// Same scheme, or an upgrade from http to https; a downgrade would hand the
// transfer to anyone on the path.
bool isRedirectAllowed(const QUrl &from, const QUrl &to)
{
    const QString source = from.scheme().toLower();
    const QString target = to.scheme().toLower();
    return source == target || (source == QLatin1String("http") && target == QLatin1String("https"));
}

// Why a reply failed, without the address it went to: a server's answer by
// its status, else the network layer's words, in which the request's address
// (query included) is shown without its password and query.
QString networkFailureReason(const QNetworkReply *reply)
{
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && status.toInt() >= 400) {
        return Downloader::tr("The server answered %1 %2.")
            .arg(QString::number(status.toInt()),
                 reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString());
    }
    QString text = reply->errorString();
    const QUrl url = reply->url();
    text.replace(url.toString(), url.toString(QUrl::RemovePassword | QUrl::RemoveQuery));
    return text;
}

// A chunked body ends with its last chunk, whatever length stands beside it.
bool isChunked(const QNetworkReply *reply)
{
    return reply->rawHeader("Transfer-Encoding").toLower().contains("chunked");
}

} // namespace

// -- DownloadFileTask

DownloadFileTask::DownloadFileTask(const QList<FileTaskItem> &items)
{
    setTaskItems(items);
}

DownloadFileTask::~DownloadFileTask() = default;

void DownloadFileTask::setAuthenticator(const QAuthenticator &authenticator)
{
    m_authenticator = authenticator;
}

void DownloadFileTask::setProxyFactory(XoUpdater::FileDownloaderProxyFactory *factory)
{
    if (factory != m_proxyFactory.get()) {
        m_proxyFactory.reset(factory);
    }
}

void DownloadFileTask::setMaximumSize(qint64 bytes)
{
    m_maximumSize = qMax<qint64>(0, bytes);
}

void DownloadFileTask::setTransferTimeout(int msecs)
{
    m_transferTimeout = msecs;
}

void DownloadFileTask::setPace(const TransferLimits::Pace &pace)
{
    m_pace = pace;
}

void DownloadFileTask::doTask(QFutureInterface<FileTaskResult> &futureInterface)
{
    QEventLoop loop;
    Downloader downloader;
    connect(&downloader, &Downloader::finished, &loop, &QEventLoop::quit);

    QList<FileTaskItem> items = taskItems();
    if (!m_authenticator.isNull()) {
        for (FileTaskItem &item : items) {
            if (!item.value(TaskRole::Authenticator).isValid()) {
                item.insert(TaskRole::Authenticator, QVariant::fromValue(m_authenticator));
            }
        }
    }
    downloader.download(futureInterface, items, m_proxyFactory.get(), m_maximumSize, m_transferTimeout, m_pace);
    loop.exec();
}

// -- Downloader

Downloader::Downloader() = default;

Downloader::~Downloader()
{
    for (const auto &manager : m_managers) {
        manager->disconnect(this);
    }
    for (auto &entry : m_downloads) {
        entry.first->disconnect(this);
        entry.first->abort();
        entry.first->deleteLater();
    }
}

int Downloader::managerCount(int items)
{
    // A run that fills the transfers in flight no more than once gains
    // nothing from a second thread.
    const int wanted = (items + MaxTransfersInFlight - 1) / MaxTransfersInFlight;
    return qBound(1, qMin(wanted, QThread::idealThreadCount()), MaxManagers);
}

void Downloader::download(QFutureInterface<FileTaskResult> &futureInterface, const QList<FileTaskItem> &items,
                          const XoUpdater::FileDownloaderProxyFactory *proxyFactory, qint64 maximumSize,
                          int transferTimeout, const TransferLimits::Pace &pace)
{
    m_items = items;
    m_maximumSize = maximumSize;
    m_transferTimeout = transferTimeout;
    m_pace = pace;
    m_clock.start();
    m_futureInterface = &futureInterface;
    m_futureInterface->reportStarted();
    m_futureInterface->setExpectedResultCount(items.size());
    m_futureInterface->setProgressRange(0, 100);

    const int count = managerCount(items.size());
    for (int i = 0; i < count; ++i) {
        auto manager = std::make_unique<QNetworkAccessManager>();
        manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        if (proxyFactory) {
            // The manager takes ownership.
            manager->setProxyFactory(proxyFactory->clone());
        }
        connect(manager.get(), &QNetworkAccessManager::finished, this, &Downloader::onFinished);
        connect(manager.get(), &QNetworkAccessManager::authenticationRequired, this,
                &Downloader::onAuthenticationRequired);
        connect(manager.get(), &QNetworkAccessManager::proxyAuthenticationRequired, this,
                &Downloader::onProxyAuthenticationRequired);
        m_managers.push_back(std::move(manager));
    }
    m_inFlight.assign(m_managers.size(), 0);
    m_cancelPollTimer = startTimer(100);
    QTimer::singleShot(0, this, &Downloader::doDownload);
}

void Downloader::doDownload()
{
    // Cancelled before the first request: nothing may be asked of the proxy
    // factory, whose owner may be gone.
    if (testCanceled()) {
        finish();
        return;
    }
    if (!startMore() || m_items.isEmpty()) {
        finish();
    }
}

bool Downloader::startMore()
{
    while (!m_ended && m_next < m_items.size() && int(m_downloads.size()) < MaxTransfersInFlight) {
        const FileTaskItem &item = m_items.at(m_next++);
        if (!startDownload(item, QUrl(item.source(), QUrl::TolerantMode), idlestManager())) {
            return false;
        }
    }
    return !m_ended;
}

int Downloader::idlestManager() const
{
    return int(std::min_element(m_inFlight.begin(), m_inFlight.end()) - m_inFlight.begin());
}

QNetworkReply *Downloader::startDownload(const FileTaskItem &item, const QUrl &origin, int manager)
{
    const QUrl url(item.source(), QUrl::TolerantMode);
    if (!url.isValid()) {
        fail(tr("Invalid source '%1'. Error: %2.").arg(shown(item.source()), url.errorString()),
             tr("The address is not valid: %1.").arg(url.errorString()), shown(item.source()));
        return nullptr;
    }

    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (m_transferTimeout > 0) {
        request.setTransferTimeout(m_transferTimeout);
    }
    QNetworkReply *reply = m_managers[manager]->get(request);
    ++m_inFlight[manager];
    auto data = std::make_unique<DownloadData>(item);
    data->manager = manager;
    data->requested = m_clock.elapsed();
    data->origin = origin;
    data->visited.insert(url);
    m_downloads[reply] = std::move(data);

    connect(reply, &QNetworkReply::metaDataChanged, this, [this] { serverAnswered(); });
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] { onReadyRead(reply); });
    connect(reply, &QNetworkReply::errorOccurred, this,
            [this, reply](QNetworkReply::NetworkError error) { onError(reply, error); });
    connect(reply, &QNetworkReply::sslErrors, this,
            [this, reply](const QList<QSslError> &errors) { onSslErrors(reply, errors); });
    connect(reply, &QNetworkReply::downloadProgress, this,
            [this, reply](qint64, qint64 bytesTotal) { onDownloadProgress(reply, bytesTotal); });
    return reply;
}

bool Downloader::testCanceled()
{
    if (m_futureInterface->isPaused()) {
        m_futureInterface->togglePaused();
        reportFailure(tr("Pause and resume not supported by network transfers."));
    }
    return m_futureInterface->isCanceled();
}

void Downloader::finish()
{
    if (m_ended) {
        return;
    }
    m_ended = true;
    if (m_cancelPollTimer >= 0) {
        killTimer(m_cancelPollTimer);
        m_cancelPollTimer = -1;
    }
    // The future is reported finished by the task's runner once doTask has
    // returned, so that the task's owner cannot delete it while it still runs.
    emit finished();
}

void Downloader::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_cancelPollTimer) {
        return;
    }
    if (testCanceled()) {
        finish();
        return;
    }
    checkPace();
}

void Downloader::checkPace()
{
    if (m_ended || m_downloads.empty()) {
        return;
    }
    const qint64 now = m_clock.elapsed();
    if (m_pace.deadline > 0) {
        for (const auto &entry : m_downloads) {
            const DownloadData *data = entry.second.get();
            if (now - data->requested > m_pace.deadline) {
                const QString reason = TransferLimits::tooLateReason(m_pace);
                fail(TransferLimits::cannotDownloadText(data->origin, reason), reason, shown(data->origin));
                return;
            }
        }
    }
    if (m_windowStart < 0) {
        return;
    }
    const qint64 elapsed = now - m_windowStart;
    if (m_pace.minimumRate <= 0 || m_pace.window <= 0 || elapsed < m_pace.window) {
        return;
    }
    if (m_windowBytes * 1000 < m_pace.minimumRate * elapsed) {
        // The run as a whole is too slow; the transfer that has waited
        // longest stands for it.
        const DownloadData *oldest = nullptr;
        for (const auto &entry : m_downloads) {
            if (!oldest || entry.second->requested < oldest->requested) {
                oldest = entry.second.get();
            }
        }
        const QString reason = TransferLimits::tooSlowReason(m_pace);
        fail(TransferLimits::cannotDownloadText(oldest->origin, reason), reason, shown(oldest->origin));
        return;
    }
    m_windowStart = now;
    m_windowBytes = 0;
}

void Downloader::serverAnswered()
{
    if (m_windowStart < 0) {
        m_windowStart = m_clock.elapsed();
        m_windowBytes = 0;
    }
}

void Downloader::reportFailure(const QString &message, const QString &reason, const QString &source)
{
    m_futureInterface->reportException(TaskException(message, reason, source));
}

void Downloader::fail(const QString &message, const QString &reason, const QString &source)
{
    reportFailure(message, reason, source);
    finish();
}

bool Downloader::exceedsMaximumSize(DownloadData *data, qint64 bytes)
{
    if (m_maximumSize <= 0 || bytes <= m_maximumSize) {
        return false;
    }
    const QUrl source(data->taskItem.source(), QUrl::TolerantMode);
    fail(TransferLimits::tooLargeText(source, m_maximumSize), TransferLimits::tooLargeReason(m_maximumSize),
         shown(source));
    return true;
}

bool Downloader::openFile(DownloadData *data)
{
    const QString target = data->taskItem.value(TaskRole::TargetFile).toString();
    if (target.isEmpty()) {
        auto temporary = std::make_unique<QTemporaryFile>();
        // The caller takes the file over; it must outlive the transfer.
        temporary->setAutoRemove(false);
        if (!temporary->open()) {
            fail(tr("Could not open target '%1' for write. Error: %2.")
                     .arg(temporary->fileTemplate(), temporary->errorString()));
            return false;
        }
        data->file = std::move(temporary);
        return true;
    }

    const QFileInfo info(target);
    if (info.exists() && !info.isFile()) {
        fail(tr("Target file '%1' already exists but is not a file.").arg(target));
        return false;
    }
    auto file = std::make_unique<QFile>(target);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        fail(tr("Could not open target '%1' for write. Error: %2.").arg(target, file->errorString()));
        return false;
    }
    data->file = std::move(file);
    return true;
}

bool Downloader::consume(QNetworkReply *reply, DownloadData *data)
{
    if (!data->file && !openFile(data)) {
        return false;
    }
    if (!data->file->isOpen()) {
        fail(tr("Target '%1' not open for write. Error: %2.").arg(data->file->fileName(), data->file->errorString()));
        return false;
    }

    // The reply announces its size only after its first data was read: a
    // body that arrives in one piece would otherwise show no progress.
    if (data->observer->bytesToTransfer() <= 0) {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid()) {
            data->observer->setBytesToTransfer(length.toLongLong());
        }
    }
    // The announced length first: a file too large is refused before its
    // first byte is written.
    if (!isChunked(reply) && exceedsMaximumSize(data, data->observer->bytesToTransfer())) {
        return false;
    }
    QByteArray buffer(int(BufferSize), Qt::Uninitialized);
    while (reply->bytesAvailable() > 0) {
        if (testCanceled()) {
            finish();
            return false;
        }
        const qint64 read = reply->read(buffer.data(), BufferSize);
        if (read <= 0) {
            break;
        }
        qint64 written = 0;
        while (written < read) {
            const qint64 count = data->file->write(buffer.constData() + written, read - written);
            if (count < 0) {
                fail(tr("Writing to target '%1' failed. Error: %2.")
                         .arg(data->file->fileName(), data->file->errorString()));
                return false;
            }
            written += count;
        }
        m_windowBytes += read;
        data->observer->addSample(read);
        data->observer->addBytesTransfered(read);
        data->observer->addCheckSumData(buffer.constData(), int(read));
        // Then the running count, for a body that announced nothing or less.
        if (exceedsMaximumSize(data, data->file->size())) {
            return false;
        }
        reportProgress(reply, data);
    }
    return true;
}

void Downloader::reportProgress(QNetworkReply *reply, DownloadData *data)
{
    if (m_items.isEmpty() || reply->attribute(QNetworkRequest::RedirectionTargetAttribute).isValid()) {
        return;
    }
    const int value = data->observer->progressValue();
    m_progressSum += value - data->progress;
    data->progress = value;
    const qint64 progress = qint64(m_finished) * 100 + m_progressSum;
    m_futureInterface->setProgressValueAndText(int(progress / m_items.size()), data->observer->progressText());
}

void Downloader::onReadyRead(QNetworkReply *reply)
{
    if (m_ended) {
        return;
    }
    if (testCanceled()) {
        finish();
        return;
    }
    const auto it = m_downloads.find(reply);
    if (it == m_downloads.end()) {
        return;
    }
    // Not every scheme announces its headers first.
    serverAnswered();
    if (reply->error() != QNetworkReply::NoError) {
        return; // an error page is no content of the requested file
    }
    consume(reply, it->second.get());
}

void Downloader::releaseReply(QNetworkReply *reply)
{
    reply->disconnect(this);
    const auto it = m_downloads.find(reply);
    if (it != m_downloads.end()) {
        m_progressSum -= it->second->progress;
        --m_inFlight[it->second->manager];
        m_downloads.erase(it);
    }
    reply->deleteLater();
}

void Downloader::onFinished(QNetworkReply *reply)
{
    const auto it = m_downloads.find(reply);
    if (it == m_downloads.end() || m_ended) {
        return;
    }
    DownloadData *data = it->second.get();

    const QVariant redirect = reply->attribute(QNetworkRequest::RedirectionTargetAttribute);
    if (!testCanceled() && reply->error() == QNetworkReply::NoError && redirect.isValid()) {
        const QUrl target = reply->url().resolved(redirect.toUrl());
        QString failure;
        QString reason;
        if (data->visited.contains(target)) {
            failure = tr("Redirect loop detected '%1'.").arg(shown(target));
            reason = tr("Its redirects lead in a circle.");
        } else if (data->redirects >= MaxRedirects) {
            failure = tr("Too many redirects while downloading '%1'.").arg(shown(data->origin));
            reason = tr("It is redirected too many times.");
        } else if (!isRedirectAllowed(reply->url(), target)) {
            failure = tr("Refused redirect from '%1' to '%2'.").arg(shown(reply->url()), shown(target));
            reason = tr("Refused redirect to '%1'.").arg(shown(target));
        }
        if (!failure.isEmpty()) {
            fail(failure, reason, shown(data->origin));
            return;
        }

        if (data->file) {
            data->file->remove();
            data->file.reset();
        }
        FileTaskItem item = data->taskItem;
        item.insert(TaskRole::SourceFile, target.toString());
        const QUrl origin = data->origin;
        QSet<QUrl> visited = data->visited;
        const int redirects = data->redirects + 1;
        const qint64 requested = data->requested;
        // The same manager: the credentials it has cached and the
        // connections it has authenticated stay with the transfer.
        const int manager = data->manager;
        releaseReply(reply);

        QNetworkReply *next = startDownload(item, origin, manager);
        if (!next) {
            return;
        }
        DownloadData *nextData = m_downloads[next].get();
        nextData->visited.unite(visited);
        nextData->redirects = redirects;
        nextData->requested = requested;
        return;
    }

    if (!testCanceled() && reply->error() == QNetworkReply::NoError) {
        // Bytes still buffered, and an empty body: the target exists (empty)
        // and is reported like any other download.
        if (consume(reply, data)) {
            const QString fileName = data->file->fileName();
            data->file->close();
            if (data->file->error() != QFileDevice::NoError) {
                fail(tr("Writing to target '%1' failed. Error: %2.").arg(fileName, data->file->errorString()));
                return;
            } else {
                const QByteArray expected = data->taskItem.value(TaskRole::Checksum).toByteArray();
                const QByteArray sum = data->observer->checkSum();
                if (!expected.isEmpty() && expected != sum.toHex()) {
                    fail(tr("Checksum mismatch detected '%1'.").arg(shown(reply->url())),
                         tr("The downloaded file does not match the repository's checksum."),
                         shown(data->origin));
                    return;
                } else {
                    m_futureInterface->reportResult(FileTaskResult(fileName, sum, data->taskItem));
                }
            }
        }
    }

    if (m_ended) {
        return; // failed on the way; the replies go with the downloader
    }
    if (reply->error() != QNetworkReply::NoError && !testCanceled()) {
        // Reported by onError, which has ended the run already unless the
        // layer finished the reply without telling.
        fail(tr("Network error while downloading '%1': %2.").arg(shown(data->taskItem.source()), reply->errorString()),
             networkFailureReason(reply), shown(data->origin));
        return;
    }
    releaseReply(reply);
    ++m_finished;
    if (testCanceled() || !startMore() || m_downloads.empty()) {
        finish();
    }
}

void Downloader::onError(QNetworkReply *reply, QNetworkReply::NetworkError error)
{
    if (m_ended) {
        return;
    }
    const auto it = m_downloads.find(reply);
    if (it == m_downloads.end()) {
        return;
    }
    DownloadData *data = it->second.get();
    const QUrl source(data->taskItem.source(), QUrl::TolerantMode);
    // Nobody here aborts a reply it still listens to: the transfer time-out
    // did, after a silence.
    if (error == QNetworkReply::OperationCanceledError && !testCanceled()) {
        fail(TransferLimits::stalledText(source, m_transferTimeout), TransferLimits::stalledReason(m_transferTimeout),
             shown(data->origin));
        return;
    }
    if (error == QNetworkReply::SslHandshakeFailedError && !data->sslErrors.isEmpty()) {
        fail(TransferLimits::secureConnectionFailedText(source, reply->url().host(), data->sslErrors),
             TransferLimits::secureConnectionFailedReason(reply->url().host(), data->sslErrors), shown(data->origin));
        return;
    }
    // A request for credentials has been reported already (a later report is
    // dropped by the future); one without a challenge still fails here.
    QString text = reply->errorString();
    const QUrl url = reply->url();
    if (!url.password().isEmpty()) {
        text.replace(url.toString(), shown(url));
    }
    fail(tr("Network error while downloading '%1': %2.").arg(shown(data->taskItem.source()), text),
         networkFailureReason(reply), shown(data->origin));
}

void Downloader::onSslErrors(QNetworkReply *reply, const QList<QSslError> &sslErrors)
{
    // Not ignored: the handshake fails and onError reports it with these.
    for (const QSslError &error : sslErrors) {
        qDebug().noquote() << "SSL error:" << error.errorString();
    }
    const auto it = m_downloads.find(reply);
    if (it != m_downloads.end()) {
        it->second->sslErrors = sslErrors;
    }
}

void Downloader::onDownloadProgress(QNetworkReply *reply, qint64 bytesTotal)
{
    if (m_ended) {
        return;
    }
    const auto it = m_downloads.find(reply);
    if (it != m_downloads.end()) {
        it->second->observer->setBytesToTransfer(bytesTotal);
        if (!isChunked(reply)) {
            exceedsMaximumSize(it->second.get(), bytesTotal);
        }
    }
}

void Downloader::onAuthenticationRequired(QNetworkReply *reply, QAuthenticator *authenticator)
{
    if (!reply || !authenticator) {
        return;
    }
    const auto it = m_downloads.find(reply);
    if (it == m_downloads.end()) {
        return;
    }
    DownloadData *data = it->second.get();
    const QAuthenticator offered = data->taskItem.value(TaskRole::Authenticator).value<QAuthenticator>();
    // Credentials go only to the server they belong to, never to one a
    // redirect led to; and only once, so that wrong ones reach the caller.
    if (!offered.user().isEmpty() && isSameServer(reply->url(), data->origin)) {
        authenticator->setUser(offered.user());
        authenticator->setPassword(offered.password());
        data->offeredUser = offered.user();
        data->taskItem.insert(TaskRole::Authenticator, QVariant());
        return;
    }

    AuthenticationRequiredException exception(AuthenticationRequiredException::Type::Server,
                                              QCoreApplication::translate("AuthenticationRequiredException", "%1 at %2")
                                                  .arg(authenticator->realm(), reply->url().host()));
    QAuthenticator request = *authenticator;
    if (request.user().isEmpty() && isSameServer(reply->url(), data->origin)) {
        request.setUser(offered.user().isEmpty() ? data->offeredUser : offered.user());
    }
    request.setPassword(QString());
    data->taskItem.insert(TaskRole::Authenticator, QVariant::fromValue(request));
    exception.setTaskItem(data->taskItem);
    m_futureInterface->reportException(exception);
}

void Downloader::onProxyAuthenticationRequired(const QNetworkProxy &proxy, QAuthenticator *authenticator)
{
    Q_UNUSED(authenticator)
    AuthenticationRequiredException exception(
        AuthenticationRequiredException::Type::Proxy,
        QCoreApplication::translate("AuthenticationRequiredException", "Proxy requires authentication."));
    exception.setProxy(proxy);
    m_futureInterface->reportException(exception);
}

} // namespace Vantle
