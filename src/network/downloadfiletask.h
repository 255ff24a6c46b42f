#pragma once

#include "network/abstractfiletask.h"
#include "network/transferlimits.h"

#include <QAuthenticator>

#include <memory>

namespace XoUpdater {
class FileDownloaderProxyFactory;
}

namespace Vantle {

// Downloads its items on a pool worker (see runTask) and reports one
// FileTaskResult per finished file, progress, and every failure as a
// TaskException or AuthenticationRequiredException through the future. A
// file without a target goes to a temporary file that outlives the task.
//
// The first failure ends the run: the transfers still going are dropped. At
// most a few transfers are in flight at once. TLS errors fail the transfer
// with their reasons; redirects are followed at most ten times,
// within the same scheme or from http to https; credentials go only to the
// host and port of the item's own source.
class DownloadFileTask : public AbstractFileTask
{
    Q_OBJECT

public:
    explicit DownloadFileTask(const QList<FileTaskItem> &items = {});
    ~DownloadFileTask() override;

    // Given to every item that brings no credentials of its own.
    void setAuthenticator(const QAuthenticator &authenticator);
    // Takes ownership (null allowed); each network manager of a run uses a
    // clone of it.
    void setProxyFactory(XoUpdater::FileDownloaderProxyFactory *factory);

    // The largest file accepted, by its announced length and by the bytes
    // received (0, the default: any).
    void setMaximumSize(qint64 bytes);
    // A transfer that receives nothing for this long fails; 60 s unless set.
    void setTransferTimeout(int msecs);
    // The pace the run keeps (see TransferLimits::Pace); none unless set.
    void setPace(const TransferLimits::Pace &pace);

    void doTask(QFutureInterface<FileTaskResult> &futureInterface) override;

private:
    qint64 m_maximumSize = 0;
    int m_transferTimeout = TransferLimits::DefaultTransferTimeout;
    TransferLimits::Pace m_pace;
    QAuthenticator m_authenticator;
    std::unique_ptr<XoUpdater::FileDownloaderProxyFactory> m_proxyFactory;
};

} // namespace Vantle
