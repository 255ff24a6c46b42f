/*
 * Downloads one repository's Updates.xml and checks that it parses as XML. doStart() makes a
 * downloader for the URL's scheme and connects it; the job then ends in downloadCompleted(), in
 * downloadAborted() or, when it is cancelled, in doCancel(). m_downloader is the state they share:
 * it is null before the first start and after a completed download, and releaseDownloader() is the
 * one place that gives it up. Credentials travel both ways, from m_repository to the downloader
 * and back when they change.
 */
#include "metadata/testrepository.h"

#include "metadata/updatesinfo.h"
#include "network/filedownloader.h"
#include "network/filedownloaderfactory.h"

#include <QAuthenticator>
#include <QDomDocument>
#include <QFile>

namespace Vantle {

namespace {
constexpr int InvalidUrl = 150276;
constexpr int DownloadFailed = 150278;
constexpr int NotWellFormed = 150279;
} // namespace

TestRepository::TestRepository(QObject *parent) : XoJob(parent)
{
    setTimeout(10000);
    setAutoDelete(false);
    setCapabilities(Cancelable);
}

TestRepository::~TestRepository()
{
    releaseDownloader();
}

Repository TestRepository::repository() const
{
    return m_repository;
}

void TestRepository::setRepository(const Repository &repository)
{
    // Cancelled while the old repository is still in place, because doCancel() may put its display
    // name into the message. The error is cleared afterwards, as a cancelled test leaves one
    // behind.
    cancel();
    setError(NoError);
    setErrorString(QString());
    m_repository = repository;
}

void TestRepository::releaseDownloader()
{
    if (m_downloader) {
        // deleteLater() keeps the object alive until the event loop runs again, so its signals are
        // cut off first.
        m_downloader->disconnect(this);
        // Deleting it removes the downloaded file as well.
        m_downloader->deleteLater();
    }
    m_downloader = nullptr;
}

void TestRepository::doStart()
{
    // An aborted or cancelled test leaves its downloader in place; it goes here at the next start,
    // or in the destructor.
    releaseDownloader();

    const QUrl url = m_repository.url();
    if (url.isEmpty()) {
        emitFinishedWithError(InvalidUrl, tr("Empty repository URL."));
        return;
    }
    m_downloader = XoUpdater::FileDownloaderFactory::instance().create(url.scheme(), this);
    if (!m_downloader) {
        emitFinishedWithError(
            InvalidUrl, tr("URL scheme not supported: %1 (%2).").arg(url.scheme(), url.toString(QUrl::RemovePassword)));
        return;
    }

    QAuthenticator authenticator;
    authenticator.setUser(m_repository.username());
    authenticator.setPassword(m_repository.password());
    m_downloader->setAuthenticator(authenticator);

    connect(m_downloader.data(), &XoUpdater::FileDownloader::downloadCompleted, this,
            &TestRepository::downloadCompleted, Qt::DirectConnection);
    connect(m_downloader.data(), &XoUpdater::FileDownloader::authenticatorChanged, this,
            &TestRepository::onAuthenticatorChanged, Qt::DirectConnection);
    // Queued, so an abort reported from inside download() is handled only after doStart() has
    // returned to the event loop.
    connect(m_downloader.data(), &XoUpdater::FileDownloader::downloadAborted, this, &TestRepository::downloadAborted,
            Qt::QueuedConnection);

    m_downloader->setAutoRemoveDownloadedFile(true);
    // As the metadata job: a description larger than any real one is refused while it arrives.
    m_downloader->setMaximumSize(XoUpdater::UpdatesInfo::MaximumFileSize);
    m_downloader->setUrl(QUrl(Repository::fileUrl(url.toString(), QStringLiteral("Updates.xml"))));
    m_downloader->download();
}

void TestRepository::downloadCompleted()
{
    if (m_downloader && m_downloader->isDownloaded()) {
        QFile file(m_downloader->downloadedFileName());
        if (file.exists() && file.open(QIODevice::ReadOnly)) {
            QDomDocument document;
            QString message;
            // Only the form is checked: a document with any root element passes.
            if (!document.setContent(&file, &message)) {
                emitFinishedWithError(NotWellFormed, tr("Could not parse Updates.xml! Error: %1.").arg(message));
            } else {
                emitFinished();
            }
        } else {
            emitFinishedWithError(DownloadFailed, tr("Updates.xml could not be opened for reading!"));
        }
    } else {
        emitFinishedWithError(DownloadFailed, tr("Updates.xml could not be found on server!"));
    }
    // Comes last, since the file read above belongs to the downloader.
    releaseDownloader();
}

void TestRepository::downloadAborted(const QString &reason)
{
    emitFinishedWithError(DownloadFailed, reason);
}

void TestRepository::onAuthenticatorChanged(const QAuthenticator &authenticator)
{
    m_repository.setUsername(authenticator.user());
    m_repository.setPassword(authenticator.password());
}

void TestRepository::doCancel()
{
    if (!m_downloader) {
        return;
    }
    QString text = m_downloader->errorString();
    if (text.isEmpty()) {
        text = tr("Got a timeout while testing: '%1'").arg(m_repository.displayname());
    }
    // Disconnected before the cancel: a signal sent by cancelDownload() would otherwise finish the
    // job a second time.
    m_downloader->disconnect(this);
    m_downloader->cancelDownload();
    emitFinishedWithError(Canceled, text);
}

} // namespace Vantle
