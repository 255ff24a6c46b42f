#pragma once

#include "foundation/xojob.h"

#include <QList>
#include <QPair>
#include <QString>

#include <memory>

QT_BEGIN_NAMESPACE
class QTimerEvent;
QT_END_NAMESPACE

namespace Vantle {

class DownloadArchivesJobPrivate;
class PackageManagerCore;

// Fetches the data archives of the components to install, one after the
// other, on the main thread, and registers each as the "installer://"
// resource its pair names. Where a component's repository asks for checksums,
// the archive's ".sha1" companion is fetched first and the archive must match
// it. Files are stored in the component's temporary folder and stay there.
//
// The job ends once: with success when every pair is registered, with code 1
// (Canceled) when cancelled or the user gives up on a failed transfer, or with
// DownloadFailed and a text naming the archive (a pair whose component is
// unknown, whose scheme has no downloader or whose name would leave the
// component's folder, a checksum that cannot be read or does not match, or a
// failure answered automatically too often). Main thread only.
class DownloadArchivesJob : public XoJob
{
    Q_OBJECT
    Q_DISABLE_COPY(DownloadArchivesJob)

public:
    enum Error { DownloadFailed = 0x24B06 };

    // The core is the job's parent and the source of the components.
    explicit DownloadArchivesJob(PackageManagerCore *core);
    ~DownloadArchivesJob() override;

    // Pairs of (target "installer://component/entry", source URL); replaces
    // what was set before. Call before start().
    void setArchivesToDownload(const QList<QPair<QString, QString>> &archives);
    // The archives registered by the last run.
    int downloadedArchivesCount() const;
    // Why the job ended as Canceled when a transfer failed and was not tried
    // again (the box answered with Cancel): the box's text. Empty when it
    // ended otherwise.
    QString failureText() const;

Q_SIGNALS:
    // The job's overall fraction, 0 to 1.
    void progressChanged(double progress);
    // One line per file, or why the job stops at a file.
    void outputTextChanged(const QString &progress);
    // The current downloader's status texts, unchanged.
    void downloadStatusChanged(const QString &status);

protected:
    void timerEvent(QTimerEvent *event) override;
    void doStart() override;
    void doCancel() override;

private:
    friend class DownloadArchivesJobPrivate;
    std::unique_ptr<DownloadArchivesJobPrivate> d;
};

} // namespace Vantle
