#pragma once

#include "network/filedownloader.h"

namespace XoUpdater {

// Copies a local file ("file" URLs) into a named or a new temporary file, one
// chunk of 32768 bytes per event-loop pass.
class LocalFileDownloader : public FileDownloader
{
    Q_OBJECT

public:
    explicit LocalFileDownloader(QObject *parent = nullptr);
    // Deletes the downloaded file while auto-removal is on.
    ~LocalFileDownloader() override;

    bool canDownload() const override;
    bool isDownloaded() const override;
    QString downloadedFileName() const override;
    void setDownloadedFileName(const QString &name) override;
    LocalFileDownloader *clone(QObject *parent = nullptr) const override;

public Q_SLOTS:
    void cancelDownload() override;

protected:
    void timerEvent(QTimerEvent *event) override;
    void onError() override;
    void onSuccess() override;

private Q_SLOTS:
    void doDownload() override;

private:
    void copyChunk();

    class Private;
    std::unique_ptr<Private> d;
};

} // namespace XoUpdater
