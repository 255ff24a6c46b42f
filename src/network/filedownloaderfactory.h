#pragma once

#include "foundation/xogenericfactory.h"
#include "network/filedownloader.h"

#include <QStringList>

#include <memory>

QT_BEGIN_NAMESPACE
class QSslCertificate;
QT_END_NAMESPACE

namespace XoUpdater {

class FileDownloaderProxyFactory;

// The process-wide registry that turns a URL scheme into a new downloader, and
// the download settings every new downloader receives. Settings are not
// locked: they are used from the main thread only.
class FileDownloaderFactory : public XoGenericFactory<FileDownloader, QString, QString>
{
public:
    // The single factory, built on first use (thread-safe).
    static FileDownloaderFactory &instance();

    // A new downloader for exactly this scheme (letter case counts), or null;
    // null for "https" too when TLS is not available.
    // It carries the scheme, the follow-redirects setting and a clone of the
    // proxy factory. The parent owns it, or the caller when parent is null.
    FileDownloader *create(const QString &scheme, QObject *parent = nullptr) const;

    // The schemes in registration order: "file", "ftp", "http", "resource",
    // then "https" only when TLS is available. Whether it is, is found out
    // (loading the TLS libraries) on the first call that needs to know.
    static QStringList supportedSchemes();
    // Whether supportedSchemes() holds scheme, compared without letter case.
    static bool isSupportedScheme(const QString &scheme);

    static bool followRedirects();
    static void setFollowRedirects(bool follow);

    // Takes ownership of factory (null allowed) and deletes the one held
    // before. Downloaders created earlier keep their own clones.
    static void setProxyFactory(FileDownloaderProxyFactory *factory);
    // The factory held now (null when none); the factory keeps ownership.
    static const FileDownloaderProxyFactory *proxyFactory();

    // Certificates a person has accepted despite TLS errors, per host name
    // (as QUrl::host gives it). An acceptance holds for that host only, for
    // the life of the process.
    static void acceptCertificate(const QString &host, const QSslCertificate &certificate);
    static bool isCertificateAccepted(const QString &host, const QSslCertificate &certificate);

    ~FileDownloaderFactory() override;

private:
    FileDownloaderFactory();
    FileDownloaderFactory(const FileDownloaderFactory &) = delete;
    FileDownloaderFactory &operator=(const FileDownloaderFactory &) = delete;

    class Private;
    std::unique_ptr<Private> d;
};

} // namespace XoUpdater
