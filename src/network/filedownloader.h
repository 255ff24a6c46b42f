#pragma once

#include <QAuthenticator>
#include <QObject>
#include <QUrl>

#include <memory>

namespace XoUpdater {

class FileDownloaderProxyFactory;

// Fetches one URL into a local file without blocking, driven by the event loop
// of the thread that owns it (the main thread). One object serves one
// transfer; callers make a new one per attempt. The result arrives as exactly
// one of downloadCompleted(), downloadAborted(text) or downloadCanceled().
// While a transfer runs, a 100 ms tick reports speed, status, byte counts and
// time left.
class FileDownloader : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool autoRemoveDownloadedFile READ isAutoRemoveDownloadedFile WRITE setAutoRemoveDownloadedFile)
    Q_PROPERTY(QUrl url READ url WRITE setUrl)
    Q_PROPERTY(QString scheme READ scheme WRITE setScheme)

public:
    explicit FileDownloader(const QString &scheme, QObject *parent = nullptr);
    ~FileDownloader() override;

    QUrl url() const;
    void setUrl(const QUrl &url);

    QString scheme() const;
    void setScheme(const QString &scheme);

    // Queues the start and returns at once.
    void download();

    // Raw 20-byte SHA-1 of the bytes received so far.
    QByteArray sha1Sum() const;
    // Raw 20-byte SHA-1 the data must have; empty means no check.
    QByteArray assumedSha1Sum() const;
    void setAssumedSha1Sum(const QByteArray &sha1);

    // The text of the last abort; a cancellation leaves it as it is.
    QString errorString() const;

    // The local and network downloaders delete their file on destruction while
    // this is on (the default).
    bool isAutoRemoveDownloadedFile() const;
    void setAutoRemoveDownloadedFile(bool autoRemove);

    bool followRedirects() const;
    void setFollowRedirects(bool follow);

    // Stores and announces credentials unless equal to the stored, non-null ones.
    QAuthenticator authenticator() const;
    void setAuthenticator(const QAuthenticator &authenticator);

    // The most bytes the download may bring; 0 (the default) sets no limit.
    // A download that grows past it is aborted while it runs.
    qint64 maximumSize() const;
    void setMaximumSize(qint64 bytes);

    // Takes ownership of factory (null allowed) and deletes the one held before.
    void setProxyFactory(FileDownloaderProxyFactory *factory);
    // A new clone of the held factory that the caller owns, or null.
    FileDownloaderProxyFactory *proxyFactory() const;

    virtual bool canDownload() const = 0;
    virtual bool isDownloaded() const = 0;
    virtual QString downloadedFileName() const = 0;
    // Empty: a new temporary file.
    virtual void setDownloadedFileName(const QString &name) = 0;
    // A new, unconfigured downloader of the same class.
    virtual FileDownloader *clone(QObject *parent = nullptr) const = 0;

public Q_SLOTS:
    virtual void cancelDownload();

Q_SIGNALS:
    void downloadStarted();
    void downloadCanceled();
    void downloadProgress(double progress);
    void estimatedDownloadTime(int seconds);
    void downloadSpeed(qlonglong bytesPerSecond);
    void downloadStatus(const QString &status);
    void downloadProgress(qlonglong bytesReceived, qlonglong bytesToReceive);
    void authenticatorChanged(const QAuthenticator &authenticator);
    void downloadCompleted();
    void downloadAborted(const QString &errorMessage);

protected:
    virtual void onError() = 0;
    virtual void onSuccess() = 0;

    // The three outcomes; a subclass reports every end through one of them.
    void setDownloadCompleted();
    void setDownloadAborted(const QString &error);
    void setDownloadCanceled();

    void runDownloadSpeedTimer();
    void stopDownloadSpeedTimer();
    int downloadSpeedTimerId() const;

    void addSample(qint64 sample);
    // Whether a download that has bytes (or announces them) exceeds
    // maximumSize(); the text to abort with goes to error.
    bool exceedsMaximumSize(qint64 bytes, QString *error) const;
    void setProgress(qint64 bytesReceived, qint64 bytesToReceive);

    void addCheckSumData(const QByteArray &data);
    void addCheckSumData(const char *data, int length);
    void resetCheckSumData();

    // The outputs of one tick, to be called in this order.
    void emitDownloadSpeed();
    void emitDownloadStatus();
    void emitDownloadProgress();
    void emitEstimatedDownloadTime();

private Q_SLOTS:
    virtual void doDownload() = 0;

private:
    class Private;
    std::unique_ptr<Private> d;
};

} // namespace XoUpdater

// Carried by authenticatorChanged, also through queued connections.
Q_DECLARE_METATYPE(QAuthenticator)
