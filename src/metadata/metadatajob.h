#pragma once

#include "foundation/repository.h"
#include "foundation/tempdirdeleter.h"
#include "foundation/xojob.h"
#include "metadata/metadata.h"
#include "network/filetaskresult.h"
#include "network/transferlimits.h"

#include <QFutureWatcher>
#include <QHash>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QVector>

namespace Vantle {

class AuthenticationRequiredException;
class DownloadFileTask;
class PackageManagerCore;

// Fetches every enabled repository's Updates.xml, applies the repository
// updates the descriptions ask for (starting over, at most ten passes), then
// downloads each package's meta archive and unpacks it into a folder of the
// repository's own ("remoterepo-*" in the temporary directory). Asks for
// server and proxy credentials with modal dialogs unless message boxes are
// answered automatically.
//
// Main thread; transfers and extractions run on the global thread pool.
// Finishes with 0, 1 (cancelled), 150278 (fetching and downloading) or 150281
// (unpacking). A failed or cancelled job keeps no folder and no record.
class MetadataJob : public XoJob
{
    Q_OBJECT

public:
    explicit MetadataJob(QObject *parent = nullptr);
    ~MetadataJob() override;

    // Does not take ownership; the core must outlive every run.
    void setCore(PackageManagerCore *core);

    // Forgets everything fetched and deletes the folders, after the running
    // extractions have ended.
    void reset();
    // As reset(), then waits until every transfer started by this job, in
    // this fetch or a discarded one, has stopped. Their proxy factories read
    // the core's settings on the transfers' threads, so the core ends them
    // before its own state goes.
    void endTransfers();

    // A transfer that receives nothing for this long fails the job; 60 s
    // unless set.
    void setTransferTimeout(int msecs);

    // In the order of the repositories in the configuration.
    QList<Metadata> metadata() const;
    // An empty repository when no record has this directory.
    Repository repositoryForDirectory(const QString &directory) const;
    // Drops the records' descriptions once their reader has them; the
    // folders and everything else stay.
    void releaseDescriptions();

public Q_SLOTS:
    // As XoJob::cancel(), and a fetch that has finished is discarded as well.
    void cancel();

private Q_SLOTS:
    void doStart() override;
    void doCancel() override;
    void xmlTaskFinished();
    void metadataTaskFinished();
    void progressChanged(int progress);
    void startOver();

private:
    void unzipTaskFinished(QFutureWatcher<void> *watcher);
    // Starts waiting extractions while fewer than the pool can keep busy run.
    void startUnzipTasks();
    void fetchDescriptions();
    // 2: all processed, 0: the repositories changed, start over, 1: failure.
    int parseUpdatesXml(const QList<FileTaskResult> &results);
    // As parseUpdatesXml; -1 when the job has ended.
    int askForCredentials(const AuthenticationRequiredException &exception);
    void finishWithError(int error, const QString &text);
    // maximumSize: the largest file accepted (0: any). The task deletes
    // itself once its run has ended.
    DownloadFileTask *startDownload(QFutureWatcher<FileTaskResult> *watcher, const QList<FileTaskItem> &items,
                                    qint64 maximumSize);
    // Reads the descriptions and ends the job successfully.
    void finishFetch();

    PackageManagerCore *m_core = nullptr;
    QList<FileTaskItem> m_packages;
    TempDirDeleter m_tempDirDeleter;
    QHash<QString, Metadata> m_metadata;
    // The keys of m_metadata in the configuration's order.
    QStringList m_directories;
    QFutureWatcher<FileTaskResult> m_xmlTask;
    QFutureWatcher<FileTaskResult> m_metadataTask;
    QPointer<DownloadFileTask> m_metadataDownload;
    QHash<QFutureWatcher<void> *, QObject *> m_unzipTasks;
    // The extractions not started yet, each an archive and its folder, in
    // order from m_nextUnzip: a started one holds a task, a future and a
    // watcher, too much to hold for every package at once.
    QVector<QPair<QString, QString>> m_pendingUnzips;
    int m_nextUnzip = 0;
    // Transfer runs that may still be going after a reset; their proxy
    // factories use the core, so the job outlives none of them.
    QList<QFuture<FileTaskResult>> m_downloads;
    // Set by the processing for a refusal of its own; "Failure to fetch
    // repositories." otherwise.
    QString m_processingError;
    int m_passes = 0;
    int m_transferTimeout = TransferLimits::DefaultTransferTimeout;
};

} // namespace Vantle
