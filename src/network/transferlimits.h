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

// The pace a transfer of repository metadata must keep; 0 switches a rule
// off. A run of transfers that receives fewer than minimumRate bytes a second
// over a whole window (window milliseconds) is given up, and so is a file
// that is not complete within deadline milliseconds of its request.
struct Pace
{
    qint64 minimumRate = 0;
    int window = 0;
    int deadline = 0;
};

// A repository whose server trickles (a byte a second, or a body that never
// ends) would hold the whole fetch, healthy repositories included, for as
// long as it sends: the silence limit above never fires while bytes come.
// Any server in use sends a description or a meta archive at many times
// this; a line too slow for it is too slow for the archives that follow.
constexpr qint64 MinimumMetadataRate = 1024;
// Long enough for a slow start (a connection, a server's first answer).
constexpr int MinimumRateWindow = 30 * 1000;
// However fast a file seems to come, it is complete within this: the largest
// description accepted (64 MiB) arrives in it at 110 KiB/s, a meta archive of
// a few MiB at a few KiB/s.
constexpr int MetadataFileDeadline = 10 * 60 * 1000;

inline Pace metadataPace()
{
    return {MinimumMetadataRate, MinimumRateWindow, MetadataFileDeadline};
}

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

inline QString tooSlowReason(const Pace &pace)
{
    return QCoreApplication::translate("XoUpdater::HttpDownloader",
                                       "Less than %1 bytes a second arrived for %2 seconds.")
        .arg(pace.minimumRate)
        .arg(pace.window / 1000.0);
}

inline QString tooLateReason(const Pace &pace)
{
    return QCoreApplication::translate("XoUpdater::HttpDownloader", "It did not arrive within %1 seconds.")
        .arg(pace.deadline / 1000.0);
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
