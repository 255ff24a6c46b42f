#pragma once

#include "archive/lib7z_extractcallback.h"
#include "core/packagemanagercore.h"
#include "foundation/entryidentity.h"
#include "operations/extractarchiveoperation.h"

#include <QAtomicInt>
#include <QFileDevice>
#include <QHash>
#include <QMutex>
#include <QPair>
#include <QRunnable>
#include <QSet>
#include <QStringList>
#include <QThread>
#include <QVector>

#include <functional>

namespace Vantle {

// Tells the callback's thread that reports wait: emitted on the extracting
// thread, once for a batch of them.
class ExtractionReportBatch : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

signals:
    void ready();
};

// The extraction hooks of one perform step: moves an existing file aside
// before the archive's file replaces it, reports every path and the progress,
// and stops the extraction once the installation has failed or was cancelled.
//
// Thread: lives on the performing thread, where statusChanged() is called and
// its signals are emitted; the archive library calls the hooks on the
// extracting thread and on threads of its own. A queued call per file would
// cost more than writing a small file, so the reports travel in batches: the
// first at once, later ones at most every few hundredths of a second, the rest
// with flushReports(). Read backupFiles() only after the extraction has
// returned.
class ExtractArchiveOperation::Callback : public QObject, public Lib7z::ExtractCallback
{
    Q_OBJECT

public:
    // (path of the existing file, path of its backup), in the order of the moves.
    using BackupFiles = QVector<QPair<QString, QString>>;

    explicit Callback(QObject *parent = nullptr);
    ~Callback() override;

    BackupFiles backupFiles() const;
    // The names in backupFiles() under which entries of the user's are kept
    // for good (see setUsersEntries()).
    QSet<QString> keptForUser() const { return m_keptForUser; }
    // The names in backupFiles() under which the installer's run keeps the
    // entries that stood at its paths before the installation: for good
    // once it succeeded, put back (or kept for a later start to put back)
    // when it fails, as what it keeps for its rollback.
    QSet<QString> keptBeforeInstallation() const { return m_keptBeforeInstallation; }
    // Tells, for the path of an entry that stands where the archive writes
    // a file, whether it is the user's: it is then kept for good beside
    // the new file (KeptAsideJournal::keepForUser()) instead of for the
    // run's rollback alone. Called on the extracting thread; set before the
    // extraction. Without it every entry is kept for the rollback alone.
    void setUsersEntries(std::function<bool(const QString &path)> isUsers) { m_isUsers = std::move(isUsers); }
    // The extraction is one of the installer's run: the user's entries are
    // those that were there before the installation, and the output says
    // so of each one kept.
    void setInstallersRun(bool installers) { m_installersRun = installers; }
    // Every path reported so far, in the order of the reports.
    QStringList paths() const;

    // path + ".tmpUpdate", or the first of path + ".tmpUpdate.0", ".1", ...
    // at which nothing exists.
    static QString generateBackupName(const QString &path);

    // Emits what was reported and not yet delivered. On the callback's
    // thread, once the extraction has returned.
    void flushReports();

    // Names in the run's journal what the extraction left at the paths it
    // named before it made them (see KeptAsideJournal::recordMade), in one
    // record for the archive. On the extraction's thread, once it has
    // returned whole. False with the reason when it cannot be written.
    bool recordMade(QString *error);
    // What recordMade() named, by path: the entries as the extraction left
    // them. Read after the extraction has returned.
    const QHash<QString, EntryIdentity> &madeIdentities() const { return m_made; }

signals:
    void currentFileChanged(const QString &filename);
    void progressChanged(double progress);

public slots:
    // Failure and Canceled stop the extraction at the next progress report;
    // other statuses change nothing.
    void statusChanged(Vantle::PackageManagerCore::Status status);

protected:
    bool prepareForItems(const QStringList &paths) override;
    bool prepareForFile(const QString &filePath) override;
    // Names the entry in the run's journal as made (KeptAsideJournal::
    // recordMaking()): a start after a kill removes it only while it is
    // what the extraction made.
    bool entryMade(const QString &path, int fd) override;
    // Names the files of a batch, or a larger file the server writes once
    // whole, in one record (KeptAsideJournal::recordMaking()), where the
    // server did not name them itself.
    bool filesMade(const QStringList &paths, const QVector<EntryIdentity> &made) override;
    // The run's journal (KeptAsideJournal::path()), where the privileged
    // server names a batch's files itself.
    QString journalOfMadeFiles() const override;
    // Names the passing name of a link in the run's journal before the
    // link is made there (KeptAsideJournal::recordCreated(), as passing),
    // and the link as made there before the rename that gives it its name
    // (KeptAsideJournal::recordReplacing()): a start after a kill removes
    // it at either name while it is the link made.
    bool passingNamed(const QString &path, const QString &passing) override;
    bool entryRenaming(const QString &path, const QString &passing, const EntryIdentity &made) override;
    void setCurrentFile(const QString &path) override;
    Lib7z::Abi::HRESULT setCompleted(quint64 completed, quint64 total) override;

private:
    // With m_pathsMutex held, on any thread: whether a batch goes now (the
    // first path goes at once), and if so noted as on its way.
    bool batchDue(bool first);
    // On the callback's thread: the paths and the progress not yet emitted.
    void deliverReports();

    QAtomicInteger<qint32> m_state;
    const bool m_createBackups = true;
    // What prepareForItems() named, on the extraction's thread.
    QStringList m_named;
    QHash<QString, EntryIdentity> m_made;
    BackupFiles m_backupFiles;
    std::function<bool(const QString &path)> m_isUsers;
    bool m_installersRun = false;
    QSet<QString> m_keptForUser;
    QSet<QString> m_keptBeforeInstallation;
    // The files this extraction has prepared for: one met a second time is
    // its own.
    QSet<QString> m_prepared;
    mutable QMutex m_pathsMutex;
    QStringList m_paths;
    // Guarded by m_pathsMutex: the latest progress, and the time of the last batch sent.
    double m_progress = -1;
    qint64 m_lastBatch = 0;
    bool m_batchPending = false;
    // Only on the callback's thread: what was emitted.
    int m_emittedPaths = 0;
    double m_emittedProgress = -1;
    // A child of the callback: the batches know whose reports they carry.
    ExtractionReportBatch m_batch{this};
};

// Opens the archive and extracts it through the callback, then reports the
// outcome once through finished(). Deleted by the thread pool after run()
// when the pool runs it; whoever calls run() directly keeps ownership.
// Does not take ownership of the callback, which must outlive run().
class ExtractArchiveOperation::Runnable : public QObject, public QRunnable
{
    Q_OBJECT

public:
    Runnable(const QString &archivePath, const QString &targetDirectory, Callback *callback);
    ~Runnable() override;

    // Never throws.
    void run() override;

signals:
    void finished(bool success, const QString &errorString);

private:
    const QString m_archivePath;
    const QString m_targetDirectory;
    Callback *const m_callback;
};

// Carries the runnable's outcome to the thread that waits for it.
class ExtractArchiveOperation::Receiver : public QObject
{
    Q_OBJECT

public:
    explicit Receiver(QObject *parent = nullptr);
    ~Receiver() override;

    bool success() const { return m_success; }
    QString errorString() const { return m_errorString; }

signals:
    void finished();

public slots:
    void runnableFinished(bool ok, const QString &msg);

private:
    bool m_success = false;
    QString m_errorString;
};

// What a reversible undo took away, for the run to put back or drop.
struct UndoneExtraction
{
    // Hidden folders made in the target to hold the files.
    QStringList holders;
    // (recorded path, the name it was moved to), in the order of the moves.
    ExtractArchiveOperation::Callback::BackupFiles moved;
    // Folders removed because they were empty, with their modes, deepest first.
    QVector<QPair<QString, QFileDevice::Permissions>> removedFolders;
    // Folders left because something (such as what was moved aside) was
    // still in them, deepest first.
    QStringList keptFolders;
};

// Removes the paths an extraction recorded, in list order (newest first, so
// files go before the folders created for them). Files and links are deleted
// now or later through the operation; a folder is removed only when nothing
// but system-generated files is left in it. Paths that are gone are passed
// over. Does not take ownership of the operation, which must outlive run().
// With keepAside, files and links are renamed into the holder folder instead
// (beside themselves where that rename fails, such as across file systems)
// and only empty folders are removed; undone() then says what was done.
// Each file is named in the journal of kept-aside files before it moves: the
// files of a batch in one record, synced once, before the first of them.
class WorkerThread : public QThread
{
    Q_OBJECT

public:
    // target is the extraction's target folder: nothing is removed whose real folder lies elsewhere (folders
    // created on the way to the target excepted).
    WorkerThread(ExtractArchiveOperation *operation, const QStringList &files, const QString &target = QString(),
                 QObject *parent = nullptr);
    ~WorkerThread() override;

    // holder: an empty folder in the target, or empty to rename beside.
    void setKeepAside(bool keepAside, const QString &holder)
    {
        m_keepAside = keepAside;
        m_holder = holder;
    }
    // Read after the thread has finished.
    const UndoneExtraction &undone() const { return m_undone; }
    // What could not be removed, one text for each, read after the thread
    // has finished.
    const QStringList &failures() const { return m_failures; }

    void run() override;

signals:
    void currentFileChanged(const QString &filename);
    void progressChanged(double);

private:
    // Names the files of batch (pairs of a position in the list and the
    // name it goes to; none for a path that is no file) in the journal, in
    // one write, then handles every path in its order.
    void keepAside(const QVector<QPair<int, QString>> &batch);
    // Removes, or keeps aside, the path at index of the list; a file to keep
    // aside goes to named when that is not empty (the journal holds it).
    void handle(int index, const QString &named);

    ExtractArchiveOperation *const m_operation;
    const QStringList m_files;
    const QString m_target;
    bool m_keepAside = false;
    QString m_holder;
    UndoneExtraction m_undone;
    QStringList m_failures;
};

} // namespace Vantle
