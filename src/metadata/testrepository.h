#pragma once

#include "foundation/repository.h"
#include "foundation/xojob.h"

#include <QPointer>

QT_BEGIN_NAMESPACE
class QAuthenticator;
QT_END_NAMESPACE

namespace XoUpdater {
class FileDownloader;
}

namespace Vantle {

// Tests one repository: downloads its Updates.xml with the repository's
// credentials and checks that it is well-formed XML. Finishes with 0,
// 1 (cancelled or timed out, 10 s by default), 150276 (unusable URL), 150278
// (download failed) or 150279 (not well-formed). Kept for reuse: autoDelete
// is off. Main thread.
class TestRepository : public XoJob
{
    Q_OBJECT

public:
    explicit TestRepository(QObject *parent = nullptr);
    ~TestRepository() override;

    // With the credentials a person typed during the test, if any.
    Repository repository() const;
    // Cancels a running test, then clears the error.
    void setRepository(const Repository &repository);

private Q_SLOTS:
    void doStart() override;
    void doCancel() override;
    void downloadCompleted();
    void downloadAborted(const QString &reason);
    void onAuthenticatorChanged(const QAuthenticator &authenticator);

private:
    void releaseDownloader();

    Repository m_repository;
    QPointer<XoUpdater::FileDownloader> m_downloader;
};

} // namespace Vantle
