#pragma once

#include <QObject>
#include <QUrl>

#include <memory>

namespace XoUpdater {

// Fetches one remote Updates.xml into a temporary file for the update finder.
// It offers the part of the downloader interface the finder calls, so that
// the downloader family can take its place: every started download ends with
// exactly one of downloadCompleted(), downloadAborted() or downloadCanceled().
// Main thread only.
class DescriptionDownload : public QObject
{
    Q_OBJECT

public:
    // Null for a scheme it cannot fetch ("http", and "https" where TLS is
    // available, are supported).
    static DescriptionDownload *create(const QString &scheme, QObject *parent);
    ~DescriptionDownload() override;

    void setUrl(const QUrl &url);
    QUrl url() const;
    // With true, the downloaded file is removed when this object is deleted.
    void setAutoRemoveDownloadedFile(bool autoRemove);

    // Starts asynchronously and returns at once.
    void download();
    void cancelDownload();

    bool isDownloaded() const;
    QString downloadedFileName() const;
    QString errorString() const;

signals:
    void downloadCompleted();
    void downloadAborted(const QString &reason);
    void downloadCanceled();

private:
    explicit DescriptionDownload(QObject *parent);
    void start();
    void onReadyRead();
    void onFinished();

    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace XoUpdater
