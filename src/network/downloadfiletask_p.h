#pragma once

#include "network/filetaskobserver.h"
#include "network/filetaskresult.h"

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

QT_BEGIN_NAMESPACE
class QNetworkProxyFactory;
QT_END_NAMESPACE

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
};

// The transfers of one DownloadFileTask run, on the worker thread with its
// own event loop. Everything, the manager and its replies included, belongs
// to that thread; the waiting side acts only through the future.
class Downloader : public QObject
{
    Q_OBJECT

public:
    Downloader();
    ~Downloader() override;

    // Takes ownership of proxyFactory (null: the application's proxy
    // settings). Returns at once; finished() ends the run.
    void download(QFutureInterface<FileTaskResult> &futureInterface, const QList<FileTaskItem> &items,
                  QNetworkProxyFactory *proxyFactory);

signals:
    void finished();

private slots:
    void doDownload();
    void onReadyRead();
    void onFinished(QNetworkReply *reply);
    void onError(QNetworkReply::NetworkError error);
    void onSslErrors(const QList<QSslError> &sslErrors);
    void onDownloadProgress(qint64 bytesReceived, qint64 bytesTotal);
    void onAuthenticationRequired(QNetworkReply *reply, QAuthenticator *authenticator);
    void onProxyAuthenticationRequired(const QNetworkProxy &proxy, QAuthenticator *authenticator);

private:
    QNetworkReply *startDownload(const FileTaskItem &item, const QUrl &origin);
    bool testCanceled();
    void finish();
    bool openFile(DownloadData *data);
    void releaseReply(QNetworkReply *reply);
    void reportFailure(const QString &message);
    bool consume(QNetworkReply *reply, DownloadData *data);
    void reportProgress(QNetworkReply *reply, DownloadData *data);

protected:
    // Notices a cancel from the waiting side even while no data arrives.
    void timerEvent(QTimerEvent *event) override;

private:
    int m_cancelPollTimer = -1;

    QFutureInterface<FileTaskResult> *m_futureInterface = nullptr;
    int m_finished = 0;
    bool m_ended = false;
    QNetworkAccessManager m_nam;
    QList<FileTaskItem> m_items;
    std::unordered_map<QNetworkReply *, std::unique_ptr<DownloadData>> m_downloads;
};

} // namespace Vantle
