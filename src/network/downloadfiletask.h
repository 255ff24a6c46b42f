#pragma once

#include "network/abstractfiletask.h"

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
// TLS errors fail the transfer; redirects are followed at most ten times,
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
    // Takes ownership (null allowed); each run uses a clone of it.
    void setProxyFactory(XoUpdater::FileDownloaderProxyFactory *factory);

    void doTask(QFutureInterface<FileTaskResult> &futureInterface) override;

private:
    QAuthenticator m_authenticator;
    std::unique_ptr<XoUpdater::FileDownloaderProxyFactory> m_proxyFactory;
};

} // namespace Vantle
