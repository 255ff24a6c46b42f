#pragma once

#include "network/filedownloader.h"

#include <QNetworkReply>
#include <QSslError>

QT_BEGIN_NAMESPACE
class QAuthenticator;
class QNetworkAccessManager;
QT_END_NAMESPACE

namespace XoUpdater {

class HttpDownloaderPrompt;

// Fetches "http", "https" and "ftp" URLs with a QNetworkAccessManager of its
// own, writing and hashing the data as it arrives. Follows at most ten
// redirects when asked to, never from https to http nor to another scheme.
// Answers a server's request for credentials first from the stored
// authenticator (only for the host and port of url()), then through the prompt. TLS
// errors abort the download unless a person accepts the certificate through
// the prompt; the acceptance holds for that host only.
class HttpDownloader : public FileDownloader
{
    Q_OBJECT

public:
    explicit HttpDownloader(QObject *parent = nullptr);
    // Deletes the downloaded file while auto-removal is on.
    ~HttpDownloader() override;

    // The process-wide prompt. Does not take ownership; null: nobody answers.
    static void setPrompt(HttpDownloaderPrompt *prompt);
    static HttpDownloaderPrompt *prompt();

    bool canDownload() const override;
    bool isDownloaded() const override;
    QString downloadedFileName() const override;
    void setDownloadedFileName(const QString &name) override;
    HttpDownloader *clone(QObject *parent = nullptr) const override;

    // How long a running transfer may go without a byte before it is aborted
    // with a time-out error; 60 seconds unless set.
    int transferTimeout() const;
    void setTransferTimeout(int msecs);

    // Transfers go through manager, which other downloaders may share, so
    // that they share its connections (null: the downloader's own manager).
    // The manager must outlive the downloader. Call before download().
    void setNetworkAccessManager(QNetworkAccessManager *manager);

public Q_SLOTS:
    void cancelDownload() override;

protected:
    void timerEvent(QTimerEvent *event) override;
    void onError() override;
    void onSuccess() override;

private Q_SLOTS:
    void doDownload() override;
    void httpReadyRead();
    void httpReadProgress(qlonglong done, qlonglong total);
    void httpError(QNetworkReply::NetworkError code);
    void httpDone(bool error);
    void httpReqFinished();
    void onAuthenticationRequired(QNetworkReply *reply, QAuthenticator *authenticator);
    void onSslErrors(QNetworkReply *reply, const QList<QSslError> &errors);

private:
    bool startDownload(const QUrl &url);
    void releaseReply();
    void dropDestination();
    void abortRequest(const QString &text);

    class Private;
    std::unique_ptr<Private> d;
};

} // namespace XoUpdater
