/*
 * Maps URL schemes to downloader classes in one process-wide object and hands each new downloader
 * the current settings. The constructor fills the registry; create() looks a scheme up there and
 * then configures the result. The static functions reach the same object through instance(), so a
 * changed redirect or proxy setting reaches the downloaders created afterwards. Certificate
 * acceptances are looked up when asked for, not copied into downloaders.
 */
#include "network/filedownloaderfactory.h"

#include "network/filedownloaderproxyfactory.h"
#include "network/httpdownloader.h"
#include "network/localfiledownloader.h"
#include "network/resourcefiledownloader.h"

#include <QDebug>
#include <QMultiHash>
#include <QSslCertificate>
#include <QSslSocket>

#include <mutex>

namespace XoUpdater {

namespace {

const QLatin1String TlsScheme("https");

} // namespace

class FileDownloaderFactory::Private
{
public:
    // Asking whether TLS works loads the TLS libraries, which costs a start
    // that never downloads over https a good part of its time: it is asked
    // once, when an answer is first needed.
    bool tlsAvailable()
    {
        // Callers that arrive during the first check wait for it and then read the same answer,
        // and the warning is logged at most once.
        std::call_once(tlsChecked, [this] {
            tls = QSslSocket::supportsSsl();
            if (!tls) {
                qWarning() << "Could not register file downloader for https protocol: QSslSocket::supportsSsl() "
                              "returns false";
            }
        });
        return tls;
    }

    bool followRedirects = false;
    QStringList supportedSchemes;
    std::unique_ptr<FileDownloaderProxyFactory> proxyFactory;
    QMultiHash<QString, QSslCertificate> acceptedCertificates;

private:
    std::once_flag tlsChecked;
    bool tls = false;
};

FileDownloaderFactory &FileDownloaderFactory::instance()
{
    static FileDownloaderFactory theFactory;
    return theFactory;
}

FileDownloaderFactory::FileDownloaderFactory()
    : d(new Private)
{
    // Each scheme goes into both the registry, which create() uses, and the list, which
    // supportedSchemes() returns; the two must be kept in step by hand.
    registerType<LocalFileDownloader>(QStringLiteral("file"));
    d->supportedSchemes.append(QStringLiteral("file"));
    registerType<HttpDownloader>(QStringLiteral("ftp"));
    d->supportedSchemes.append(QStringLiteral("ftp"));
    registerType<HttpDownloader>(QStringLiteral("http"));
    d->supportedSchemes.append(QStringLiteral("http"));
    registerType<ResourceFileDownloader>(QStringLiteral("resource"));
    d->supportedSchemes.append(QStringLiteral("resource"));
    // Registered now, so that the table never changes under a reader; it
    // creates downloaders only while TLS is available.
    registerType<HttpDownloader>(TlsScheme);
}

FileDownloaderFactory::~FileDownloaderFactory() = default;

FileDownloader *FileDownloaderFactory::create(const QString &scheme, QObject *parent) const
{
    // Asked before the lookup, since the registry holds https whether or not TLS works; other
    // schemes skip the check.
    if (scheme == TlsScheme && !d->tlsAvailable()) {
        return nullptr;
    }
    FileDownloader *downloader = createInstance(scheme);
    if (!downloader) {
        return nullptr;
    }
    downloader->setParent(parent);
    downloader->setScheme(scheme);
    downloader->setFollowRedirects(d->followRedirects);
    // The downloader takes ownership of what it is given, so it gets a clone; the held factory
    // stays with d.
    if (d->proxyFactory) {
        downloader->setProxyFactory(d->proxyFactory->clone());
    }
    return downloader;
}

QStringList FileDownloaderFactory::supportedSchemes()
{
    Private &d = *instance().d;
    // A copy, so that https is appended to this answer only and the stored list does not grow with
    // each call.
    QStringList schemes = d.supportedSchemes;
    if (d.tlsAvailable()) {
        schemes.append(TlsScheme);
    }
    return schemes;
}

bool FileDownloaderFactory::isSupportedScheme(const QString &scheme)
{
    return supportedSchemes().contains(scheme, Qt::CaseInsensitive);
}

bool FileDownloaderFactory::followRedirects()
{
    return instance().d->followRedirects;
}

void FileDownloaderFactory::setFollowRedirects(bool follow)
{
    instance().d->followRedirects = follow;
}

void FileDownloaderFactory::setProxyFactory(FileDownloaderProxyFactory *factory)
{
    instance().d->proxyFactory.reset(factory);
}

const FileDownloaderProxyFactory *FileDownloaderFactory::proxyFactory()
{
    return instance().d->proxyFactory.get();
}

void FileDownloaderFactory::acceptCertificate(const QString &host, const QSslCertificate &certificate)
{
    // The multi-hash would store an equal pair again, so a repeated acceptance is dropped here.
    if (!isCertificateAccepted(host, certificate)) {
        instance().d->acceptedCertificates.insert(host, certificate);
    }
}

bool FileDownloaderFactory::isCertificateAccepted(const QString &host, const QSslCertificate &certificate)
{
    // A null certificate never counts as accepted, whatever was inserted for the host.
    return !certificate.isNull() && instance().d->acceptedCertificates.contains(host, certificate);
}

} // namespace XoUpdater
