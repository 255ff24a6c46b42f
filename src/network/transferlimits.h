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

inline QString tooLargeText(const QUrl &url, qint64 maximum)
{
    return QCoreApplication::translate("XoUpdater::FileDownloader", "Cannot download %1: It is larger than %2 bytes.")
        .arg(url.toString(QUrl::RemovePassword))
        .arg(maximum);
}

inline QString stalledText(const QUrl &url, int transferTimeout)
{
    return QCoreApplication::translate("XoUpdater::HttpDownloader",
                                       "Cannot download %1: No data arrived for %2 seconds.")
        .arg(url.toString(QUrl::RemovePassword))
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
// than url's.
inline QString secureConnectionFailedText(const QUrl &url, const QString &host, const QList<QSslError> &errors)
{
    return QCoreApplication::translate("XoUpdater::HttpDownloader",
                                       "Cannot download %1: The secure connection to %2 failed: %3")
        .arg(url.toString(QUrl::RemovePassword), host, joinedSslErrors(errors));
}

} // namespace Vantle::TransferLimits
