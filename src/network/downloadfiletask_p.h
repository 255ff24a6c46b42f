#pragma once

#include "network/filetaskobserver.h"
#include "network/filetaskresult.h"
#include "network/transferlimits.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFutureInterface>
#include <QHash>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QSet>
#include <QSslError>
#include <QUrl>

#include <memory>
#include <unordered_map>
#include <vector>

namespace XoUpdater {
class FileDownloaderProxyFactory;
}

namespace Vantle {

// One running reply: the request (its source follows redirects), the output
// file once data or the end arrives, and the observer that counts and hashes.
struct DownloadData
{
    explicit DownloadData(const FileTaskItem &item)
        : taskItem(item), observer(new FileTaskObserver(QCryptographicHash::Sha1))
    {
    }
    DownloadData(const DownloadData &) = delete;
    DownloadData &operator=(const DownloadData &) = delete;

    FileTaskItem taskItem;
    // The request's own source: its credentials belong to this host and port.
    QUrl origin;
    // Every URL this transfer has visited, the first included.
    QSet<QUrl> visited;
    int redirects = 0;
    // The user of credentials already spent, to show when new ones are asked for.
    QString offeredUser;
    std::unique_ptr<FileTaskObserver> observer;
    std::unique_ptr<QFile> file;
    // This transfer's share of the running progress sum.
    int progress = 0;
    // Why the server's certificate was refused, for the handshake's failure.
    QList<QSslError> sslErrors;
    // The index of the manager that carries this transfer.
    int manager = 0;
    // When the item was first requested, on the run's clock: its redirects
    // count against its deadline.
    qint64 requested = 0;
};

// The transfers of one DownloadFileTask run, on the worker thread with its
// own event loop. Everything, the managers and their replies included,
// belongs to that thread; the waiting side acts only through the future.
//
// The transfers are dealt over a few managers: each manager reads the
// status line and headers of all its replies in one network thread of its
// own, and for many small files that reading, not the worker, is what
// limits the run.
class Downloader : public QObject
{
    Q_OBJECT

public:
    Downloader();
    ~Downloader() override;

    // Every manager gets a clone of proxyFactory (null: the application's
    // proxy settings). Returns at once; finished() ends the run.
    // maximumSize: the largest file accepted (0: any); transferTimeout: the
    // silence after which a transfer fails; pace: the rate and deadline the
    // run keeps.
    void download(QFutureInterface<FileTaskResult> &futureInterface, const QList<FileTaskItem> &items,
                  const XoUpdater::FileDownloaderProxyFactory *proxyFactory, qint64 maximumSize,
                  int transferTimeout, const TransferLimits::Pace &pace = {});

    // How many managers a run of that many items uses.
    static int managerCount(int items);

signals:
    void finished();

private slots:
    void doDownload();
    void onFinished(QNetworkReply *reply);
    void onAuthenticationRequired(QNetworkReply *reply, QAuthenticator *authenticator);
    void onProxyAuthenticationRequired(const QNetworkProxy &proxy, QAuthenticator *authenticator);

private:
    // The replies are handed to these by the connections themselves: looking
    // up the sender costs a walk over every connected reply, per chunk.
    void onReadyRead(QNetworkReply *reply);
    void onError(QNetworkReply *reply, QNetworkReply::NetworkError error);
    void onSslErrors(QNetworkReply *reply, const QList<QSslError> &sslErrors);
    void onDownloadProgress(QNetworkReply *reply, qint64 bytesTotal);

    // Starts items until the cap of transfers in flight is reached; false
    // when one could not start (the run has failed).
    bool startMore();
    QNetworkReply *startDownload(const FileTaskItem &item, const QUrl &origin, int manager);
    // The manager with the fewest transfers in flight.
    int idlestManager() const;
    bool testCanceled();
    void finish();
    // Reports the failure and ends the run: the first failed transfer stops
    // the others. reason and source: see TaskException.
    void fail(const QString &message, const QString &reason = QString(), const QString &source = QString());
    bool openFile(DownloadData *data);
    void releaseReply(QNetworkReply *reply);
    void reportFailure(const QString &message, const QString &reason = QString(),
                       const QString &source = QString());
    bool exceedsMaximumSize(DownloadData *data, qint64 bytes);
    bool consume(QNetworkReply *reply, DownloadData *data);
    void reportProgress(QNetworkReply *reply, DownloadData *data);
    // Fails the run when it keeps no longer to its pace.
    void checkPace();
    // Opens the rate rule's first window, when the server first answers.
    void serverAnswered();

protected:
    // Notices a cancel from the waiting side even while no data arrives.
    void timerEvent(QTimerEvent *event) override;

private:
    int m_cancelPollTimer = -1;

    QFutureInterface<FileTaskResult> *m_futureInterface = nullptr;
    int m_finished = 0;
    // The next item of m_items to start.
    int m_next = 0;
    // The sum of the progress of the transfers in flight.
    qint64 m_progressSum = 0;
    qint64 m_maximumSize = 0;
    int m_transferTimeout = 0;
    TransferLimits::Pace m_pace;
    // The run's clock; the window of the rate rule started at m_windowStart
    // and has received m_windowBytes since. The first window opens with the
    // server's first answer (-1 until then): the wait for it is a silence,
    // which the transfer time-out bounds, not a slow line.
    QElapsedTimer m_clock;
    qint64 m_windowStart = -1;
    qint64 m_windowBytes = 0;
    bool m_ended = false;
    std::vector<std::unique_ptr<QNetworkAccessManager>> m_managers;
    // The transfers in flight per manager, by the managers' index.
    std::vector<int> m_inFlight;
    QList<FileTaskItem> m_items;
    std::unordered_map<QNetworkReply *, std::unique_ptr<DownloadData>> m_downloads;
};

} // namespace Vantle
