#include "network/httpdownloader.h"

#include "network/filedownloaderfactory.h"
#include "network/filedownloaderproxyfactory.h"
#include "network/httpdownloaderprompt.h"
#include "network/transferlimits.h"

#include <QAuthenticator>
#include <QDebug>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslCertificate>
#include <QTemporaryFile>
#include <QTimerEvent>

namespace XoUpdater {

namespace {

constexpr int MaxRedirects = 10;
constexpr qint64 BufferSize = 16384;

HttpDownloaderPrompt *thePrompt = nullptr;

// Same scheme, or an upgrade from http to https; never a downgrade from https
// to http, and never to ftp or file.
bool isRedirectAllowed(const QUrl &from, const QUrl &to)
{
    const QString source = from.scheme().toLower();
    const QString target = to.scheme().toLower();
    return source == target || (source == QLatin1String("http") && target == QLatin1String("https"));
}

int effectivePort(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    const int fallback = scheme == QLatin1String("https") ? 443 : scheme == QLatin1String("ftp") ? 21 : 80;
    return url.port(fallback);
}

// The same server: host and port. Another port on the same address may be
// another service with another owner. The upgrade of a default http address
// to the default https one stays with the same server.
bool isSameHost(const QUrl &a, const QUrl &b)
{
    if (a.host().compare(b.host(), Qt::CaseInsensitive) != 0) {
        return false;
    }
    const int portA = effectivePort(a);
    const int portB = effectivePort(b);
    return portA == portB || (portA == 80 && portB == 443 && a.port() < 0 && b.port() < 0);
}

// A password in a URL's user info must not reach messages or the log.
QString shown(const QUrl &url)
{
    return url.toString(QUrl::RemovePassword);
}

// The network layer quotes the URL, password included, in its error texts.
QString withoutPassword(QString text, const QUrl &url)
{
    if (!url.password().isEmpty()) {
        text.replace(url.toString(), shown(url));
    }
    return text;
}

} // namespace

class HttpDownloader::Private
{
public:
    QNetworkAccessManager ownManager;
    // ownManager, or one the downloader shares with others.
    QPointer<QNetworkAccessManager> manager;
    // Guarded: a shared manager may go first and take its replies with it.
    QPointer<QNetworkReply> reply;
    QPointer<QFile> destination;
    QString destinationFileName;
    bool downloaded = false;
    bool aborted = false;
    int authenticationCount = 0;
    int redirectCount = 0;
    int transferTimeout = Vantle::TransferLimits::DefaultTransferTimeout;
};

HttpDownloader::HttpDownloader(QObject *parent)
    : FileDownloader(QStringLiteral("http"), parent)
    , d(new Private)
{
    setNetworkAccessManager(nullptr);
}

void HttpDownloader::setNetworkAccessManager(QNetworkAccessManager *manager)
{
    if (d->manager) {
        d->manager->disconnect(this);
    }
    d->manager = manager ? manager : &d->ownManager;
    // Every downloader on a shared manager hears of every reply; each takes
    // only its own.
    connect(d->manager.data(), &QNetworkAccessManager::sslErrors, this, &HttpDownloader::onSslErrors);
    connect(d->manager.data(), &QNetworkAccessManager::authenticationRequired, this,
            &HttpDownloader::onAuthenticationRequired);
}

HttpDownloader::~HttpDownloader()
{
    // None of the replies may call back into a downloader that is half
    // destroyed. The own manager takes its replies with it; on a shared one
    // the transfer must stop here.
    if (d->manager) {
        d->manager->disconnect(this);
    }
    if (d->reply) {
        d->reply->disconnect(this);
        if (d->manager != &d->ownManager) {
            d->reply->abort();
            d->reply->deleteLater();
        }
    }
    if (isAutoRemoveDownloadedFile() && !d->destinationFileName.isEmpty()) {
        QFile::remove(d->destinationFileName);
    }
}

void HttpDownloader::setPrompt(HttpDownloaderPrompt *prompt)
{
    thePrompt = prompt;
}

HttpDownloaderPrompt *HttpDownloader::prompt()
{
    return thePrompt;
}

bool HttpDownloader::canDownload() const
{
    return true;
}

bool HttpDownloader::isDownloaded() const
{
    return d->downloaded;
}

QString HttpDownloader::downloadedFileName() const
{
    return d->destinationFileName;
}

void HttpDownloader::setDownloadedFileName(const QString &name)
{
    d->destinationFileName = name;
}

HttpDownloader *HttpDownloader::clone(QObject *parent) const
{
    return new HttpDownloader(parent);
}

void HttpDownloader::doDownload()
{
    if (d->downloaded || d->reply) {
        return;
    }
    d->redirectCount = 0;
    if (startDownload(url())) {
        runDownloadSpeedTimer();
        emit downloadStarted();
    }
}

bool HttpDownloader::startDownload(const QUrl &url)
{
    d->authenticationCount = 0;
    d->manager->setProxyFactory(proxyFactory());

    QNetworkRequest request(url);
    request.setTransferTimeout(d->transferTimeout);
    d->reply = d->manager->get(request);
    connect(d->reply, &QNetworkReply::readyRead, this, &HttpDownloader::httpReadyRead);
    connect(d->reply, &QNetworkReply::downloadProgress, this, &HttpDownloader::httpReadProgress);
    connect(d->reply, &QNetworkReply::finished, this, &HttpDownloader::httpReqFinished);
    connect(d->reply, &QNetworkReply::errorOccurred, this, &HttpDownloader::httpError);

    if (!d->destinationFileName.isEmpty()) {
        d->destination = new QFile(d->destinationFileName, this);
        d->destination->open(QIODevice::ReadWrite | QIODevice::Truncate);
    } else {
        d->destination = new QTemporaryFile(this);
        d->destination->open(QIODevice::ReadWrite);
    }

    if (d->destination->isOpen()) {
        return true;
    }

    const QString reason = d->destination->errorString();
    const QString fileName = d->destination->fileName();
    releaseReply();
    dropDestination();
    resetCheckSumData();
    stopDownloadSpeedTimer();
    setDownloadAborted(tr("Cannot download %1: Could not create %2: %3").arg(shown(url), fileName, reason));
    return false;
}

void HttpDownloader::releaseReply()
{
    if (!d->reply) {
        return;
    }
    d->reply->disconnect(this);
    d->reply->deleteLater();
    d->reply = nullptr;
}

void HttpDownloader::dropDestination()
{
    if (d->destination) {
        d->destination->close();
        d->destination->deleteLater();
    }
}

void HttpDownloader::abortRequest(const QString &text)
{
    if (d->reply) {
        // Stops the transfer at once; its signals no longer reach us.
        d->reply->disconnect(this);
        d->reply->abort();
    }
    releaseReply();
    onError();
    setDownloadAborted(text);
}

int HttpDownloader::transferTimeout() const
{
    return d->transferTimeout;
}

void HttpDownloader::setTransferTimeout(int msecs)
{
    d->transferTimeout = msecs;
}

void HttpDownloader::httpReadyRead()
{
    static char buffer[BufferSize];
    while (d->reply && d->reply->bytesAvailable() > 0) {
        const qint64 read = d->reply->read(buffer, BufferSize);
        if (read <= 0) {
            break;
        }
        qint64 written = 0;
        while (written < read) {
            const qint64 count = d->destination->write(buffer + written, read - written);
            if (count < 0) {
                const QString reason = d->destination->errorString();
                const QString fileName = d->destination->fileName();
                releaseReply();
                dropDestination();
                resetCheckSumData();
                stopDownloadSpeedTimer();
                setDownloadAborted(tr("Cannot download %1: Writing to file '%2' failed: %3")
                                       .arg(shown(url()), fileName, reason));
                return;
            }
            written += count;
        }
        addSample(written);
        addCheckSumData(buffer, int(read));
        QString tooLarge;
        if (exceedsMaximumSize(d->destination->size(), &tooLarge)) {
            abortRequest(tooLarge);
            return;
        }
    }
}

void HttpDownloader::httpReadProgress(qlonglong done, qlonglong total)
{
    // QNetworkReply::abort() reports progress once more from within the call.
    if (d->aborted) {
        return;
    }
    if (d->reply && followRedirects()
        && d->reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl().isValid()) {
        return;
    }
    QString tooLarge;
    if (exceedsMaximumSize(qMax(done, total), &tooLarge)) {
        abortRequest(tooLarge);
        return;
    }
    setProgress(done, total);
    // A total the server did not give (-1) has no fraction to report.
    if (total == 0) {
        emit downloadProgress(0.0);
    } else if (total > 0) {
        emit downloadProgress(double(done) / double(total));
    }
}

void HttpDownloader::httpReqFinished()
{
    if (d->aborted) {
        return;
    }

    const QUrl target = d->reply ? d->reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl() : QUrl();
    if (followRedirects() && target.isValid()) {
        const QUrl from = d->reply->url();
        // A relative Location is meant against the request that received it.
        const QUrl next = from.resolved(target);
        if (++d->redirectCount > MaxRedirects) {
            abortRequest(tr("Cannot download %1: Too many redirects (more than %2).")
                             .arg(shown(url()))
                             .arg(MaxRedirects));
            return;
        }
        if (!isRedirectAllowed(from, next)) {
            abortRequest(tr("Cannot download %1: Refused redirect from %2 to %3.")
                             .arg(shown(url()), shown(from), shown(next)));
            return;
        }
        releaseReply();
        dropDestination();
        resetCheckSumData();
        startDownload(next);
        return;
    }

    if (!d->reply) {
        return;
    }
    httpReadyRead();
    if (!d->reply) {
        return; // the last write failed and has been reported
    }
    if (!d->destination->flush()) {
        const QString reason = d->destination->errorString();
        const QString fileName = d->destination->fileName();
        abortRequest(
            tr("Cannot download %1: Writing to file '%2' failed: %3").arg(shown(url()), fileName, reason));
        return;
    }
    // The network layer can report a connection that closed early as a
    // finished transfer. The announced length is what the server promised;
    // the layer drops it when it decompresses a body itself, and a chunked
    // body ends with its last chunk, whatever length stands beside it.
    const QVariant announced = d->reply->header(QNetworkRequest::ContentLengthHeader);
    const bool chunked = d->reply->rawHeader("Transfer-Encoding").toLower().contains("chunked");
    const qint64 received = d->destination->size();
    if (announced.isValid() && !chunked && received < announced.toLongLong()) {
        abortRequest(tr("Cannot download %1: The connection closed after %2 of %3 bytes.")
                         .arg(shown(url()))
                         .arg(received)
                         .arg(announced.toLongLong()));
        return;
    }
    releaseReply();
    setDownloadCompleted();
}

void HttpDownloader::httpError(QNetworkReply::NetworkError code)
{
    if (d->aborted) {
        return;
    }
    // Nobody here aborted it: the transfer time-out did, after a silence.
    if (code == QNetworkReply::OperationCanceledError && d->reply) {
        abortRequest(Vantle::TransferLimits::stalledText(url(), d->transferTimeout));
        return;
    }
    httpDone(true);
}

void HttpDownloader::httpDone(bool error)
{
    if (!error) {
        return;
    }
    QString text;
    if (d->reply) {
        text = withoutPassword(d->reply->errorString(), d->reply->url());
        releaseReply();
        onError();
    }
    if (d->aborted) {
        d->aborted = false;
        setDownloadCanceled();
    } else {
        setDownloadAborted(text);
    }
}

void HttpDownloader::cancelDownload()
{
    // A second call from a signal that the abort itself emits must not report twice.
    if (!d->reply || d->aborted) {
        return;
    }
    d->aborted = true;
    d->reply->abort();
    httpDone(true);
}

void HttpDownloader::onAuthenticationRequired(QNetworkReply *reply, QAuthenticator *authenticator)
{
    if (reply != d->reply) {
        return;
    }
    // Stored credentials belong to the host of url(); a redirect to another
    // host must not receive them.
    const bool knownHost = isSameHost(reply->url(), url());

    if (d->authenticationCount == 0) {
        d->authenticationCount = 1;
        const QAuthenticator stored = FileDownloader::authenticator();
        // Qt takes an empty answer for a refusal and asks no more: with
        // nothing stored, the person is asked at once.
        if (knownHost && !stored.user().isEmpty()) {
            authenticator->setUser(stored.user());
            authenticator->setPassword(stored.password());
            return;
        }
    }
    if (d->authenticationCount != 1) {
        return; // the network layer now fails the request for want of credentials
    }
    d->authenticationCount = 2;

    QString user;
    QString password;
    if (knownHost) {
        const QAuthenticator stored = FileDownloader::authenticator();
        user = stored.user();
        password = stored.password();
    }
    const QString site = tr("%1 at %2").arg(authenticator->realm(), reply->url().host());
    const HttpDownloaderPrompt::Answer answer =
        thePrompt ? thePrompt->askCredentials(site, &user, &password) : HttpDownloaderPrompt::Answer::NoAnswer;
    if (reply != d->reply) {
        return; // cancelled while the person was asked
    }

    switch (answer) {
    case HttpDownloaderPrompt::Answer::Accepted: {
        authenticator->setUser(user);
        authenticator->setPassword(password);
        QAuthenticator entered;
        entered.setUser(user);
        entered.setPassword(password);
        emit authenticatorChanged(entered);
        break;
    }
    case HttpDownloaderPrompt::Answer::Rejected:
        releaseReply();
        dropDestination();
        resetCheckSumData();
        stopDownloadSpeedTimer();
        // One outcome: a refusal is a failed download with its reason.
        setDownloadAborted(tr("Authentication request canceled."));
        break;
    case HttpDownloaderPrompt::Answer::NoAnswer:
        break;
    }
}

void HttpDownloader::onSslErrors(QNetworkReply *reply, const QList<QSslError> &errors)
{
    if (reply != d->reply) {
        return;
    }
    const QString joined = Vantle::TransferLimits::joinedSslErrors(errors);
    qDebug().noquote() << "TLS errors for" << shown(reply->url()) << ":" << joined;

    const QString host = reply->url().host();
    bool accepted = !errors.isEmpty();
    for (const QSslError &error : errors) {
        accepted = accepted && FileDownloaderFactory::isCertificateAccepted(host, error.certificate());
    }
    if (accepted) {
        reply->ignoreSslErrors(errors);
        return;
    }

    const HttpDownloaderPrompt::Answer answer =
        thePrompt ? thePrompt->askCertificate(reply->url().adjusted(QUrl::RemovePassword), errors) : HttpDownloaderPrompt::Answer::NoAnswer;
    if (reply != d->reply || d->aborted) {
        return;
    }

    bool acceptable = answer == HttpDownloaderPrompt::Answer::Accepted;
    for (const QSslError &error : errors) {
        // An error without a certificate names nothing a person could accept.
        acceptable = acceptable && !error.certificate().isNull();
    }
    if (acceptable) {
        for (const QSslError &error : errors) {
            FileDownloaderFactory::acceptCertificate(host, error.certificate());
        }
        reply->ignoreSslErrors(errors);
        return;
    }

    abortRequest(Vantle::TransferLimits::secureConnectionFailedText(url(), host, errors));
}

void HttpDownloader::onSuccess()
{
    d->downloaded = true;
    d->destinationFileName = d->destination->fileName();
    if (auto *temporary = qobject_cast<QTemporaryFile *>(d->destination.data())) {
        temporary->setAutoRemove(false);
    }
    delete d->destination;
    stopDownloadSpeedTimer();
}

void HttpDownloader::onError()
{
    d->downloaded = false;
    d->destinationFileName.clear();
    delete d->destination;
    stopDownloadSpeedTimer();
}

void HttpDownloader::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == downloadSpeedTimerId()) {
        emitDownloadSpeed();
        emitDownloadStatus();
        emitDownloadProgress();
        emitEstimatedDownloadTime();
    }
}

} // namespace XoUpdater
