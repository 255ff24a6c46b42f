#pragma once

#include "network/filedownloader.h"

namespace XoUpdater {

// Reads a compiled-in Qt resource ("resource" URLs) through once, one chunk of
// 32768 bytes per event-loop pass, hashing it; the resource itself is then the
// downloaded file. Emits no speed, status or time-left ticks.
class ResourceFileDownloader : public FileDownloader
{
    Q_OBJECT

public:
    explicit ResourceFileDownloader(QObject *parent = nullptr);
    ~ResourceFileDownloader() override;

    bool canDownload() const override;
    bool isDownloaded() const override;
    // The ":" path of the resource.
    QString downloadedFileName() const override;
    // Ignored: the resource is not copied.
    void setDownloadedFileName(const QString &name) override;
    ResourceFileDownloader *clone(QObject *parent = nullptr) const override;

public Q_SLOTS:
    void cancelDownload() override;

protected:
    void timerEvent(QTimerEvent *event) override;
    void onError() override;
    void onSuccess() override;

private Q_SLOTS:
    void doDownload() override;

private:
    void readChunk();

    class Private;
    std::unique_ptr<Private> d;
};

} // namespace XoUpdater
