#include "network/filedownloaderfactory.h"

#include <QDebug>
#include <QSslSocket>

namespace XoUpdater {

namespace {

QStringList registeredSchemes()
{
    QStringList schemes = {QStringLiteral("file"), QStringLiteral("ftp"), QStringLiteral("http"),
                           QStringLiteral("resource")};
    if (QSslSocket::supportsSsl()) {
        schemes.append(QStringLiteral("https"));
    } else {
        qWarning() << "Could not register file downloader for https protocol: QSslSocket::supportsSsl() returns false";
    }
    return schemes;
}

} // namespace

QStringList FileDownloaderFactory::supportedSchemes()
{
    static const QStringList schemes = registeredSchemes();
    return schemes;
}

bool FileDownloaderFactory::isSupportedScheme(const QString &scheme)
{
    return supportedSchemes().contains(scheme, Qt::CaseInsensitive);
}

} // namespace XoUpdater
