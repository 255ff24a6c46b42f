#include "network/filedownloaderfactory.h"

#include "network/filedownloaderproxyfactory.h"
#include "network/httpdownloader.h"
#include "network/localfiledownloader.h"
#include "network/resourcefiledownloader.h"

#include <QDebug>
#include <QMultiHash>
#include <QSslCertificate>
#include <QSslSocket>

namespace XoUpdater {

class FileDownloaderFactory::Private
{
public:
    bool followRedirects = false;
    QStringList supportedSchemes;
    std::unique_ptr<FileDownloaderProxyFactory> proxyFactory;
    QMultiHash<QString, QSslCertificate> acceptedCertificates;
};

FileDownloaderFactory &FileDownloaderFactory::instance()
{
    static FileDownloaderFactory theFactory;
    return theFactory;
}

FileDownloaderFactory::FileDownloaderFactory()
    : d(new Private)
{
    registerType<LocalFileDownloader>(QStringLiteral("file"));
    d->supportedSchemes.append(QStringLiteral("file"));
    registerType<HttpDownloader>(QStringLiteral("ftp"));
    d->supportedSchemes.append(QStringLiteral("ftp"));
    registerType<HttpDownloader>(QStringLiteral("http"));
    d->supportedSchemes.append(QStringLiteral("http"));
    registerType<ResourceFileDownloader>(QStringLiteral("resource"));
    d->supportedSchemes.append(QStringLiteral("resource"));

    if (QSslSocket::supportsSsl()) {
        registerType<HttpDownloader>(QStringLiteral("https"));
        d->supportedSchemes.append(QStringLiteral("https"));
    } else {
        qWarning() << "Could not register file downloader for https protocol: QSslSocket::supportsSsl() returns false";
    }
}

FileDownloaderFactory::~FileDownloaderFactory() = default;

FileDownloader *FileDownloaderFactory::create(const QString &scheme, QObject *parent) const
{
    FileDownloader *downloader = createInstance(scheme);
    if (!downloader) {
        return nullptr;
    }
    downloader->setParent(parent);
    downloader->setScheme(scheme);
    downloader->setFollowRedirects(d->followRedirects);
    if (d->proxyFactory) {
        downloader->setProxyFactory(d->proxyFactory->clone());
    }
    return downloader;
}

QStringList FileDownloaderFactory::supportedSchemes()
{
    return instance().d->supportedSchemes;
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
    if (!isCertificateAccepted(host, certificate)) {
        instance().d->acceptedCertificates.insert(host, certificate);
    }
}

bool FileDownloaderFactory::isCertificateAccepted(const QString &host, const QSslCertificate &certificate)
{
    return !certificate.isNull() && instance().d->acceptedCertificates.contains(host, certificate);
}

} // namespace XoUpdater
