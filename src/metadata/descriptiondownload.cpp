/*
 * Downloads one URL into a temporary file and reports the outcome by signal. download() only
 * queues start(), which opens the file and sends the request; onReadyRead() writes the data as it
 * arrives, and onFinished() sorts the outcome into canceled, aborted or completed. The canceled
 * flag and the error text carry the cause of an abort from the place that calls it to
 * onFinished().
 */
#include "metadata/descriptiondownload.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslSocket>
#include <QTemporaryFile>
#include <QTimer>

namespace XoUpdater {

struct DescriptionDownload::Private
{
    QUrl url;
    bool autoRemove = false;
    bool downloaded = false;
    bool canceled = false;
    QString errorText;
    QString fileName;
    QNetworkAccessManager *manager = nullptr;
    QPointer<QNetworkReply> reply;
    std::unique_ptr<QTemporaryFile> file;
};

DescriptionDownload *DescriptionDownload::create(const QString &scheme, QObject *parent)
{
    if (scheme == QLatin1String("http") || (scheme == QLatin1String("https") && QSslSocket::supportsSsl())) {
        return new DescriptionDownload(parent);
    }
    return nullptr;
}

DescriptionDownload::DescriptionDownload(QObject *parent)
    : QObject(parent)
    , d(new Private)
{
    d->manager = new QNetworkAccessManager(this);
}

DescriptionDownload::~DescriptionDownload()
{
    // abort() emits finished() during the call, so the connection is cut first; otherwise
    // onFinished() would run and emit signals from an object being destroyed.
    if (d->reply) {
        d->reply->disconnect(this);
        d->reply->abort();
    }
    if (d->file) {
        d->file->setAutoRemove(d->autoRemove);
    }
}

void DescriptionDownload::setUrl(const QUrl &url)
{
    d->url = url;
}

QUrl DescriptionDownload::url() const
{
    return d->url;
}

void DescriptionDownload::setAutoRemoveDownloadedFile(bool autoRemove)
{
    d->autoRemove = autoRemove;
}

void DescriptionDownload::download()
{
    // Going through the event loop lets the caller connect to the signals after calling
    // download(), and the timer is dropped if this object is deleted first.
    QTimer::singleShot(0, this, &DescriptionDownload::start);
}

void DescriptionDownload::cancelDownload()
{
    if (d->reply) {
        // Set before abort(), because onFinished() runs inside that call and reads the flag.
        d->canceled = true;
        d->reply->abort();
    }
}

bool DescriptionDownload::isDownloaded() const
{
    return d->downloaded;
}

QString DescriptionDownload::downloadedFileName() const
{
    return d->fileName;
}

QString DescriptionDownload::errorString() const
{
    return d->errorText;
}

void DescriptionDownload::start()
{
    d->downloaded = false;
    d->canceled = false;
    d->errorText.clear();
    // Replacing the file object destroys the previous one, so the flag is applied to the earlier
    // download's file here.
    if (d->file) {
        d->file->setAutoRemove(d->autoRemove);
    }
    d->file.reset(new QTemporaryFile);
    // Removal is decided when this object goes, by the auto-remove flag.
    d->file->setAutoRemove(false);
    if (!d->file->open()) {
        d->errorText = tr("Cannot create a temporary file for %1: %2").arg(d->url.toString(), d->file->errorString());
        emit downloadAborted(d->errorText);
        return;
    }
    d->fileName = d->file->fileName();

    QNetworkRequest request(d->url);
    // Redirects are not followed: a 302 arrives as a normal reply and fails the 200 to 299 check
    // in onFinished().
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    d->reply = d->manager->get(request);
    connect(d->reply, &QNetworkReply::readyRead, this, [this] { onReadyRead(); });
    connect(d->reply, &QNetworkReply::finished, this, [this] { onFinished(); });
}

void DescriptionDownload::onReadyRead()
{
    const QByteArray data = d->reply->readAll();
    if (d->file->write(data) != data.size()) {
        // The text is set before abort(), so that onFinished() keeps this cause instead of the
        // reply's own "canceled" error.
        d->errorText = tr("Cannot write %1: %2").arg(d->fileName, d->file->errorString());
        d->reply->abort();
    }
}

void DescriptionDownload::onFinished()
{
    QNetworkReply *reply = d->reply;
    // This slot runs inside the reply's own signal, so the reply cannot be deleted directly.
    reply->deleteLater();
    d->reply = nullptr;

    if (d->canceled) {
        d->errorText = tr("Download canceled.");
        emit downloadCanceled();
        return;
    }
    if (d->errorText.isEmpty()) {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() != QNetworkReply::NoError) {
            d->errorText = reply->errorString();
        } else if (status < 200 || status >= 300) {
            d->errorText = tr("Server answered %1 for %2.").arg(status).arg(d->url.toString());
        } else {
            const QByteArray rest = reply->readAll();
            // Flushing brings out write errors still hidden in the buffer, such as a full disk,
            // before success is announced.
            if (d->file->write(rest) != rest.size() || !d->file->flush()) {
                d->errorText = tr("Cannot write %1: %2").arg(d->fileName, d->file->errorString());
            }
        }
    }
    d->file->close();
    if (!d->errorText.isEmpty()) {
        emit downloadAborted(d->errorText);
        return;
    }
    d->downloaded = true;
    emit downloadCompleted();
}

} // namespace XoUpdater
