/*
 * Searches the update sources in steps that doRun() calls one after the other: readDescriptions()
 * makes an entry per source and fetches the remote ones, computeUpdates() turns the entries into
 * one Update per package name, and the result moves to a plain list for readers. The downloaders'
 * signals go through downloadEnded() and slotDownloadDone(), which count the ends and wake the
 * event loop the search sleeps in. doStop() raises a flag and wakes the same loop; the search sees
 * the flag at its next check and returns, and doRun() then clears what was collected.
 */
#include "metadata/updatefinder.h"

#include "foundation/logging.h"
#include "metadata/application.h"
#include "metadata/compareversion.h"
#include "network/filedownloader.h"
#include "network/filedownloaderfactory.h"
#include "foundation/fileutils.h"
#include "metadata/packagesinfo.h"
#include "metadata/update.h"
#include "metadata/updatesinfo.h"
#include "metadata/updatesourcesinfo.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEventLoop>
#include <QFileInfo>
#include <QHash>
#include <QPair>
#include <QVector>

namespace XoUpdater {

class UpdateFinder::Private
{
    Q_DECLARE_TR_FUNCTIONS(XoUpdater::UpdateFinder)

public:
    struct Data
    {
        UpdateSourceInfo info;
        // A child of the finder; null for a local source.
        FileDownloader *downloader = nullptr;
        // The downloader's own reason when its download failed.
        QString downloadError;
        // Set by the first end of the download: a downloader may report the
        // same end twice (aborted and canceled), the count takes it once.
        bool downloadEnded = false;
    };
    // The description (owned) and its source, in source order: ties between
    // equal entries go to the earlier source in every run.
    using Entry = QPair<UpdatesInfo *, Data>;

    explicit Private(UpdateFinder *finder)
        : q(finder)
    {
    }

    ~Private() { clear(); }

    UpdateFinder *q;
    Application *application = nullptr;
    // By name while the search runs; then, in the same order, the list it
    // found, which is all a reader asks for and a pointer per package.
    QHash<QString, Update *> updates;
    QList<Update *> found;
    // Raised by doStop() and lowered at the start of doRun(). It interrupts nothing by itself:
    // each step that lets events in has to check it afterwards.
    bool cancel = false;
    // Counts ended downloads, failed ones included; the wait is over when it equals downloadCount.
    int downloadCompleteCount = 0;
    int downloadCount = 0;
    QVector<Entry> updatesInfos;
    // Only these names become updates when names is set.
    bool namesSet = false;
    QSet<QString> names;
    int passedOver = 0;
    // The loop the search sleeps in while descriptions download; null otherwise.
    QEventLoop *waitLoop = nullptr;

    void clear();
    void releaseDescriptions();
    void downloadEnded(FileDownloader *downloader, const QString &error);
    bool computeUpdates();
    bool readDescriptions();
    bool startRemoteDownloads();
    bool waitForDownloads();
    void takeDownloadedFiles();
    QList<UpdateInfo> applicableUpdates(UpdatesInfo *updatesInfo) const;
    // Takes the entries out of the list one by one.
    void createUpdateObjects(const UpdateSourceInfo &sourceInfo, QList<UpdateInfo> &updateInfoList);
    bool shouldReplace(const UpdateSourceInfo &sourceInfo, const UpdateInfo &updateInfo, Update *existing) const;
};

// Frees the result of the last run and whatever an interrupted one left. An Update is in updates
// or in found, not in both, so nothing is deleted twice. Pointers a caller got from updates() are
// invalid afterwards.
void UpdateFinder::Private::clear()
{
    qDeleteAll(updates);
    updates.clear();
    qDeleteAll(found);
    found.clear();
    releaseDescriptions();

    downloadCompleteCount = 0;
    downloadCount = 0;
    passedOver = 0;
}

void UpdateFinder::Private::releaseDescriptions()
{
    // Either pointer may be null: a local source has no downloader, and computeUpdates() has
    // already deleted the descriptions it went through. Deleting null does nothing.
    for (const Entry &entry : qAsConst(updatesInfos)) {
        delete entry.second.downloader;
        delete entry.first;
    }
    updatesInfos.clear();
    updatesInfos.squeeze();
}

// Builds the entries, waits for the remote ones and drops those that could not be read. A faulty
// source is reported and left out while the others go on; false means that the search was stopped
// or that no valid description is left.
bool UpdateFinder::Private::readDescriptions()
{
    if (!application) {
        return false;
    }
    UpdateSourcesInfo *sources = application->updateSourcesInfo();
    if (!sources) {
        return false;
    }

    for (int i = 0; i < sources->updateSourceInfoCount(); ++i) {
        // Taken first: the copy of the source kept below must not hold it.
        const UpdatesInfo parsed = sources->takeParsed(i);
        const UpdateSourceInfo info = sources->updateSourceInfo(i);
        const QUrl url(QStringLiteral("%1/Updates.xml").arg(info.url.toString()));
        const QString scheme = url.scheme();

        if (scheme != QLatin1String("resource") && scheme != QLatin1String("file")) {
            FileDownloader *downloader = FileDownloaderFactory::instance().create(scheme, q);
            if (!downloader) {
                // One source nobody can fetch must not hide the ones after it.
                qWarning().noquote() << tr("Skipping update source %1 (%2): no downloader for the scheme \"%3\".")
                                            .arg(info.name, info.url.toString(QUrl::RemovePassword), scheme);
                continue;
            }
            // The downloader stays in the entry until the description has been read, because the
            // downloaded file is removed along with it.
            downloader->setUrl(url);
            downloader->setAutoRemoveDownloadedFile(true);
            downloader->setMaximumSize(UpdatesInfo::MaximumFileSize);
            // All three ways a download can end lead to downloadEnded(). The downloader's pointer
            // is captured because it is the key by which the entry is found there.
            connect(downloader, &FileDownloader::downloadCanceled, q,
                    [this, downloader] { downloadEnded(downloader, tr("The download was canceled.")); });
            connect(downloader, &FileDownloader::downloadCompleted, q,
                    [this, downloader] { downloadEnded(downloader, QString()); });
            connect(downloader, &FileDownloader::downloadAborted, q,
                    [this, downloader](const QString &error) { downloadEnded(downloader, error); });
            updatesInfos.append(Entry(new UpdatesInfo, Data{info, downloader}));
        } else if (!parsed.fileName().isEmpty()) {
            // Parsed by whoever fetched it: one parse serves both.
            updatesInfos.append(Entry(new UpdatesInfo(parsed), Data{info, nullptr}));
        } else {
            auto *updatesInfo = new UpdatesInfo;
            // Parses the file at once, so a local entry is complete when it is appended; a remote
            // one stays empty until takeDownloadedFiles().
            updatesInfo->setFileName(Vantle::pathFromUrl(url));
            updatesInfos.append(Entry(updatesInfo, Data{info, nullptr}));
        }
    }

    if (!startRemoteDownloads()) {
        return false;
    }
    takeDownloadedFiles();

    for (auto it = updatesInfos.begin(); it != updatesInfos.end();) {
        UpdatesInfo *updatesInfo = it->first;
        // A description that was never given a file counts as invalid too, so failed downloads are
        // dropped here together with faulty documents.
        if (updatesInfo->isValid()) {
            ++it;
            continue;
        }
        const FileDownloader *downloader = it->second.downloader;
        // A description that never arrived has nothing to say; the
        // downloader knows why it did not.
        q->reportError(downloader && !downloader->isDownloaded() ? it->second.downloadError
                                                                 : updatesInfo->errorString());
        delete it->second.downloader;
        delete updatesInfo;
        it = updatesInfos.erase(it);
    }

    if (updatesInfos.isEmpty()) {
        return false;
    }
    // Reading takes the progress up to 49; computeUpdates() goes on from 51.
    q->reportProgress(49, tr("Updates.xml file(s) downloaded from update sources."));
    return true;
}

// The only step that touches the network: starts every remote description and
// waits until each has ended. Local sources never get here.
bool UpdateFinder::Private::startRemoteDownloads()
{
    downloadCompleteCount = 0;
    downloadCount = 0;
    for (const Entry &entry : qAsConst(updatesInfos)) {
        if (entry.second.downloader) {
            // Counted before the start: a download that ends inside download() then finds a total
            // of at least 1, and the number of ended downloads cannot exceed it.
            ++downloadCount;
            entry.second.downloader->download();
        }
    }
    return waitForDownloads();
}

bool UpdateFinder::Private::waitForDownloads()
{
    // Delivers what is already pending, so that a stop or a quick end of a download is noticed
    // before the search goes to sleep.
    QCoreApplication::processEvents();
    if (cancel) {
        return false;
    }
    // Also the way out when there are local sources only: 0 equals 0, and no loop is entered.
    if (downloadCompleteCount == downloadCount) {
        return true;
    }

    const int percent = downloadCount == 0 ? 0 : downloadCompleteCount * 100 / downloadCount;
    q->reportProgress(percent, tr("Downloading Updates.xml from update sources."));

    // Sleep in an event loop instead of polling: the downloaders' signals, a
    // stop() and other events wake it, and nothing burns CPU meanwhile.
    QEventLoop loop;
    // Lets slotDownloadDone() and doStop() reach the loop, which lives on this function's stack;
    // the pointer has to be null again before the function returns.
    waitLoop = &loop;
    loop.exec();
    waitLoop = nullptr;
    // The last download and a stop both end the loop, so the flag has to tell them apart.
    return !cancel;
}

// Hands each finished file to its description, which parses it at once. A source whose download
// failed keeps an unread description, and readDescriptions() removes it afterwards.
void UpdateFinder::Private::takeDownloadedFiles()
{
    for (const Entry &entry : qAsConst(updatesInfos)) {
        FileDownloader *downloader = entry.second.downloader;
        if (!downloader) {
            continue;
        }
        if (downloader->isDownloaded()) {
            entry.first->setFileName(downloader->downloadedFileName());
        } else {
            q->reportError(tr("Could not download update source %1 from ('%2')")
                               .arg(entry.second.info.name, entry.second.info.url.toString()));
        }
    }
}

// Returns the packages of a description meant for this application, or an empty list. The result
// is an implicitly shared copy, so it outlives the description it came from.
QList<UpdateInfo> UpdateFinder::Private::applicableUpdates(UpdatesInfo *updatesInfo) const
{
    if (!updatesInfo || updatesInfo->updateInfoCount() == 0) {
        return QList<UpdateInfo>();
    }
    if (!application || !application->packagesInfo()) {
        return QList<UpdateInfo>();
    }

    const QString appName = updatesInfo->applicationName();
    if (appName == QLatin1String("{AnyApplication}")) {
        return updatesInfo->updatesInfo();
    }

    QString names = appName;
    // Removes a blank next to a comma, first after it and then before it: "Foo , Bar" becomes "Foo
    // ,Bar" and then "Foo,Bar". Without this a name would keep its blank and fail the exact
    // comparison below.
    names.replace(QLatin1String(", "), QLatin1String(","));
    names.replace(QLatin1String(" ,"), QLatin1String(","));
    const QStringList appNames = names.split(Vantle::commaRegExp(), Qt::SkipEmptyParts);
    if (!appNames.contains(application->applicationName())) {
        return QList<UpdateInfo>();
    }
    return updatesInfo->updatesInfo();
}

static QString sourceName(const QUrl &url)
{
    return QFileInfo(url.toLocalFile()).fileName();
}

// Decides between two entries of the same name. The version counts first and the priority only
// breaks a tie: 2.0 from a source of priority 1 replaces 1.9 from one of priority 5, but 2.0 of
// priority 5 replaces 2.0 of priority 1.
bool UpdateFinder::Private::shouldReplace(const UpdateSourceInfo &sourceInfo, const UpdateInfo &updateInfo,
                                          Update *existing) const
{
    const QString name = updateInfo.data.value(QStringLiteral("Name")).toString();
    const QString version = updateInfo.data.value(QStringLiteral("Version")).toString();
    const QString existingVersion = existing->data(QStringLiteral("Version")).toString();

    const int match = compareVersion(version, existingVersion);
    if (match > 0) {
        qDebug().noquote() << QStringLiteral("Remove Package 'Name: %1, Version: %2, Source: %3' found a package "
                                             "with higher version 'Name: %4, Version: %5, Source: %6'")
                                  .arg(name, existingVersion, sourceName(existing->sourceInfoUrl()), name, version,
                                       sourceName(sourceInfo.url));
        return true;
    }
    if (match < 0) {
        return false;
    }
    // Strictly greater: with equal version and priority the existing entry stays, which is the one
    // from the earlier source or from earlier in the same description.
    if (sourceInfo.priority > existing->priority()) {
        qDebug().noquote() << QStringLiteral("Remove Package 'Name: %1, Priority: %2, Source: %3' found a package "
                                             "with higher priority 'Name: %4, Priority: %5, Source: %6'")
                                  .arg(name, QString::number(existing->priority()),
                                       sourceName(existing->sourceInfoUrl()), name,
                                       QString::number(sourceInfo.priority), sourceName(sourceInfo.url));
        return true;
    }
    return false;
}

void UpdateFinder::Private::createUpdateObjects(const UpdateSourceInfo &sourceInfo,
                                                QList<UpdateInfo> &updateInfoList)
{
    while (!updateInfoList.isEmpty()) {
        const UpdateInfo info = updateInfoList.takeFirst();
        const QString name = info.data.value(QStringLiteral("Name")).toString();
        // An empty set of names that was set on purpose passes over every package; namesSet tells
        // it from a set that was never given.
        if (namesSet && !names.contains(name)) {
            // Counts entries, not names: a package that two sources offer counts twice.
            ++passedOver;
            continue;
        }
        Update *existing = updates.value(name, nullptr);
        if (existing) {
            if (!shouldReplace(sourceInfo, info, existing)) {
                continue;
            }
            // The hash does not own its values, so the replaced object is deleted by hand. Its
            // entry dangles until the insert below overwrites it, and nothing reads the hash in
            // between.
            delete existing;
        }
        updates.insert(name, new Update(sourceInfo.priority, sourceInfo.url, info.data));
    }
}

// Goes through the descriptions in source order and uses each one up. Returns false only after a
// stop; a search that finds nothing applicable still succeeds.
bool UpdateFinder::Private::computeUpdates()
{
    int i = 0;
    const int count = updatesInfos.count();
    for (Entry &entry : updatesInfos) {
        // Has to be fetched before the description is deleted. While the description still shared
        // the list, the first takeFirst() would copy the whole of it and no record would be freed.
        QList<UpdateInfo> updateInfoList = applicableUpdates(entry.first);
        // Each entry goes as its update is made, so that the updates take
        // the room of the description instead of adding to it.
        delete entry.first;
        // releaseDescriptions() deletes this pointer as well, so it must not keep the old address.
        entry.first = nullptr;
        if (updateInfoList.isEmpty()) {
            continue;
        }
        if (cancel) {
            return false;
        }
        createUpdateObjects(entry.second.info, updateInfoList);
        if (cancel) {
            return false;
        }
        // Maps the work to 51 and above: with 4 descriptions and i at 2, value is 50, and 50 * 49
        // / 100 + 51 gives 75. Descriptions without applicable packages do not advance i, so the
        // last value may stay well below the 99 reported at the end.
        const int value = count == 0 ? 0 : i * 100 / count;
        q->reportProgress(value * 49 / 100 + 51, tr("Computing applicable updates."));
        ++i;
    }
    q->reportProgress(99, tr("Application updates computed."));
    return true;
}

// Records how a download ended and passes on only the first end of each. A second count for one
// downloader would let the wait finish while another is still running.
void UpdateFinder::Private::downloadEnded(FileDownloader *downloader, const QString &error)
{
    for (Entry &entry : updatesInfos) {
        if (entry.second.downloader != downloader) {
            continue;
        }
        if (entry.second.downloadEnded) {
            return;
        }
        entry.second.downloadEnded = true;
        entry.second.downloadError = error;
        q->slotDownloadDone();
        return;
    }
}

UpdateFinder::UpdateFinder(Application *application)
    : Task(QStringLiteral("UpdateFinder"), Stoppable, application)
    , d(new Private(this))
{
    d->application = application;
}

// Defaulted here, where Private is a complete type, as std::unique_ptr needs. Private's destructor
// deletes the downloaders before QObject's destructor deals with the remaining children.
UpdateFinder::~UpdateFinder() = default;

QList<Update *> UpdateFinder::updates() const
{
    return d->found;
}

void UpdateFinder::setPackageNames(const QSet<QString> &names)
{
    // Stays set for later runs as well; clear() does not touch the names.
    d->namesSet = true;
    d->names = names;
}

int UpdateFinder::passedOver() const
{
    return d->passedOver;
}

// Starts from an empty state and checks what the application provides before any source is read.
// The early returns skip reportDone(), so a search that fails or is stopped does not reach the
// finished state from here.
void UpdateFinder::doRun()
{
    d->clear();
    d->cancel = false;

    PackagesInfo *packages = d->application ? d->application->packagesInfo() : nullptr;
    if (!packages) {
        reportError(tr("Could not access the package information of this application."));
        return;
    }
    if (!packages->isValid()) {
        reportError(packages->errorString());
        return;
    }

    UpdateSourcesInfo *sources = d->application->updateSourcesInfo();
    if (!sources) {
        reportError(tr("Could not access the update sources information of this application."));
        return;
    }
    if (!sources->isValid()) {
        reportError(sources->errorString());
        return;
    }

    // False covers a stop as well as a search without one usable description; the faults of single
    // sources have been reported by then.
    if (!d->readDescriptions() || d->cancel) {
        d->clear();
        return;
    }

    if (!d->computeUpdates() || d->cancel) {
        d->clear();
        return;
    }
    // The updates hold what they need of the descriptions; these are the
    // size of every package's record again.
    d->releaseDescriptions();
    // The ownership moves with the pointers. The hash is emptied without deleting its values, as
    // clear() would otherwise delete each Update through both containers.
    d->found = d->updates.values();
    d->updates = QHash<QString, Update *>();

    reportProgress(100, tr("%n update(s) found.", "", d->found.count()));
    reportDone();
}

// Called while doRun() is still on the stack, from an event or signal delivered during the search.
// It therefore deletes nothing and returns at once; the search cleans up on its own way out.
bool UpdateFinder::doStop()
{
    d->cancel = true;
    if (d->waitLoop) {
        d->waitLoop->quit();
    }
    return true;
}

// The constructor declares the task Stoppable only, so pausing and resuming are refused.
bool UpdateFinder::doPause()
{
    return false;
}

bool UpdateFinder::doResume()
{
    return false;
}

void UpdateFinder::slotDownloadDone()
{
    ++d->downloadCompleteCount;
    // Downloads fill the range up to 45: after 2 of 3, value is 66, and 66 * 45 / 100 gives 29.
    // Failed downloads advance it like successful ones.
    const int value = d->downloadCount == 0 ? 0 : d->downloadCompleteCount * 100 / d->downloadCount;
    reportProgress(value * 45 / 100, tr("Downloading Updates.xml from update sources."));
    // The loop may not exist yet when a download ends early; waitForDownloads() then compares the
    // counts itself before it sleeps.
    if (d->waitLoop && d->downloadCompleteCount == d->downloadCount) {
        d->waitLoop->quit();
    }
}

} // namespace XoUpdater
