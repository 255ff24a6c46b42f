#pragma once

#include <QCoreApplication>
#include <QList>
#include <QSslError>
#include <QStringList>
#include <QUrl>

// The limits every transfer of repository data keeps, and the texts it fails
// with: the update search's downloaders and the metadata job's share them.
namespace Vantle::TransferLimits {

// Generous: a slow line still sends something within a minute, a dead one
// must not hold the run for ever.
constexpr int DefaultTransferTimeout = 60 * 1000;

// The causes alone, for a caller that names the file its own way.
inline QString tooLargeReason(qint64 maximum)
{
    return QCoreApplication::translate("XoUpdater::FileDownloader", "It is larger than %1 bytes.").arg(maximum);
}

inline QString stalledReason(int transferTimeout)
{
    return QCoreApplication::translate("XoUpdater::HttpDownloader", "No data arrived for %1 seconds.")
        .arg(transferTimeout / 1000.0);
}

inline QString joinedSslErrors(const QList<QSslError> &errors)
{
    QStringList texts;
    for (const QSslError &error : errors) {
        texts.append(error.errorString());
    }
    return texts.join(QLatin1String(", "));
}

// host: the server that refused, which a redirect may have made another one
// than the requested one.
inline QString secureConnectionFailedReason(const QString &host, const QList<QSslError> &errors)
{
    return QCoreApplication::translate("XoUpdater::HttpDownloader", "The secure connection to %1 failed: %2")
        .arg(host, joinedSslErrors(errors));
}

inline QString cannotDownloadText(const QUrl &url, const QString &reason)
{
    return QCoreApplication::translate("XoUpdater::FileDownloader", "Cannot download %1: %2")
        .arg(url.toString(QUrl::RemovePassword), reason);
}

inline QString tooLargeText(const QUrl &url, qint64 maximum)
{
    return cannotDownloadText(url, tooLargeReason(maximum));
}

inline QString stalledText(const QUrl &url, int transferTimeout)
{
    return cannotDownloadText(url, stalledReason(transferTimeout));
}

inline QString secureConnectionFailedText(const QUrl &url, const QString &host, const QList<QSslError> &errors)
{
    return cannotDownloadText(url, secureConnectionFailedReason(host, errors));
}

} // namespace Vantle::TransferLimits
