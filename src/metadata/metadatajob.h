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
#include <QSet>
#include <QUrl>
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
// Each repository is fetched on its own: one that cannot be read (its
// description or a meta archive does not arrive or is refused, a login is
// refused) is set aside with its reason, and the others are kept. The job
// fails only when none of the enabled repositories could be read, and then
// names each with its reason.
//
// Main thread; transfers and extractions run on the global thread pool.
// Finishes with 0, 1 (cancelled) or 150278 (no repository could be read, or
// the fetch itself failed). A failed or cancelled job keeps no folder and no
// record.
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
    // The pace each repository's transfers keep, or the repository is
    // named unreadable and the fetch goes on with the others;
    // TransferLimits::metadataPace() unless set.
    void setPace(const TransferLimits::Pace &pace);

    // From the next fetch on, the meta archives only of what an update of
    // the installed packages (their names) can bring: the installed
    // packages, those that replace one, the essential ones, and what these
    // depend on, over every repository; taken from the descriptions alone.
    // Every package's meta archive again after fetchEveryPackage().
    void fetchForUpdatesOf(const QSet<QString> &installed);
    void fetchEveryPackage();
    // Whether the fetches are made for the updates of installed packages,
    // and of which.
    bool fetchesForUpdates() const { return m_forUpdates; }
    QSet<QString> updatesOf() const { return m_installed; }
    // The packages, by name, whose meta archives the last fetch for updates
    // holds; the others of the descriptions have none.
    QSet<QString> fetchedPackages() const { return m_fetchedPackages; }

    // In the order of the repositories in the configuration.
    QList<Metadata> metadata() const;
    // An empty repository when no record has this directory.
    Repository repositoryForDirectory(const QString &directory) const;
    // Drops the records' descriptions once their reader has them; the
    // folders and everything else stay.
    void releaseDescriptions();

    // The repositories the last run could not read, in the configuration's
    // order; also after a run that failed because none could be read.
    QList<UnreadableRepository> unreadableRepositories() const;

    // How a user knows the repository: its display name as set in the
    // settings or, without one, its address without credentials and query.
    static QString shownName(const Repository &repository);
    // One line that names each repository with its reason.
    static QString describe(const QList<UnreadableRepository> &repositories);

public Q_SLOTS:
    // As XoJob::cancel(), and a fetch that has finished is discarded as well.
    void cancel();

private Q_SLOTS:
    void doStart() override;
    void doCancel() override;
    void xmlTaskFinished();
    void metadataTaskFinished();
    void startOver();

private:
    // What the choice of packages for updates reads of one package of a
    // description.
    struct PackageLinks
    {
        QString name;
        // The names of the packages it depends on.
        QStringList dependencies;
        // It replaces an installed package, or is essential.
        bool offeredAnyway = false;
    };

    // One enabled repository of the current pass.
    struct Fetch
    {
        Repository repository;
        // The transfer of its current stage; owned, released with the pass.
        QFutureWatcher<FileTaskResult> *transfer = nullptr;
        // The meta archives' task, whose requests go once they are in.
        QPointer<DownloadFileTask> task;
        // Its folder, once its description is processed.
        QString directory;
        // Its meta-archive requests until their transfer takes them.
        QList<FileTaskItem> packages;
        // Beside packages, one for each, in a fetch for updates.
        QVector<PackageLinks> links;
        int packageCount = 0;
        // The progress of its meta archives, in percent.
        int progress = 0;
        // Why it could not be read; empty while it can.
        QString failure;
    };

    // Starts fetch's transfer of items for the current stage; finished
    // leads to transferFinished().
    void startTransfer(int fetch, const QList<FileTaskItem> &items, qint64 maximumSize);
    void transferFinished();
    void updateProgress();
    // Sets the repository aside with its reason (the first one counts); its
    // folder goes at once unless extractions may still write into it
    // (keepFolder).
    void setUnreadable(int fetch, const QString &reason, bool keepFolder = false);
    // The pass's fetch that holds directory; -1 when none does.
    int fetchForDirectory(const QString &directory) const;
    // Ends the job with its records, or with 150278 and the unreadable
    // repositories when none was read.
    void finishFetch();
    void unzipTaskFinished(QFutureWatcher<void> *watcher);
    // Starts waiting extractions while fewer than the pool can keep busy run.
    void startUnzipTasks();
    void fetchDescriptions();
    // 2: all processed, 0: the repositories changed, start over, 1: failure.
    int parseUpdatesXml(const QList<QPair<int, FileTaskResult>> &results);
    // In a fetch for updates, keeps of each repository's meta-archive
    // requests those of the packages an update needs, over all repositories:
    // a dependency may come from another one.
    void choosePackagesForUpdates();
    // 0: start over with new credentials; 1: refused, the repository is set
    // aside. Throws what storing new credentials throws.
    int askForCredentials(int fetch, const AuthenticationRequiredException &exception);
    void finishWithError(int error, const QString &text);
    // maximumSize: the largest file accepted (0: any). The task deletes
    // itself once its run has ended.
    DownloadFileTask *startDownload(QFutureWatcher<FileTaskResult> *watcher, const QList<FileTaskItem> &items,
                                    qint64 maximumSize);
    // Releases the transfers' watchers of the pass; their fetches stay.
    void releaseTransfers();

    PackageManagerCore *m_core = nullptr;
    TempDirDeleter m_tempDirDeleter;
    QHash<QString, Metadata> m_metadata;
    // The keys of m_metadata in the configuration's order.
    QStringList m_directories;
    // The enabled repositories of the current pass, in the configuration's
    // order.
    QVector<Fetch> m_fetches;
    int m_transfersRunning = 0;
    // The pass's transfers are those of the meta archives.
    bool m_fetchingArchives = false;
    QList<UnreadableRepository> m_unreadable;
    // Logins the user refused in this run: not asked for again.
    QSet<QUrl> m_refusedLogins;
    bool m_proxyCredentialsRefused = false;
    QHash<QFutureWatcher<void> *, QObject *> m_unzipTasks;
    // The extractions not started yet, each an archive and its folder, in
    // order from m_nextUnzip: a started one holds a task, a future and a
    // watcher, too much to hold for every package at once.
    QVector<QPair<QString, QString>> m_pendingUnzips;
    int m_nextUnzip = 0;
    // Transfer runs that may still be going after a reset; their proxy
    // factories use the core, so the job outlives none of them.
    QList<QFuture<FileTaskResult>> m_downloads;
    int m_passes = 0;
    bool m_forUpdates = false;
    QSet<QString> m_installed;
    QSet<QString> m_fetchedPackages;
    int m_transferTimeout = TransferLimits::DefaultTransferTimeout;
    TransferLimits::Pace m_pace = TransferLimits::metadataPace();
};

} // namespace Vantle
