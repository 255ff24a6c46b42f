#include "metadata/updatefinder.h"

#include "foundation/logging.h"
#include "metadata/application.h"
#include "metadata/compareversion.h"
#include "metadata/descriptiondownload.h"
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

namespace XoUpdater {

class UpdateFinder::Private
{
    Q_DECLARE_TR_FUNCTIONS(XoUpdater::UpdateFinder)

public:
    struct Data
    {
        UpdateSourceInfo info;
        // A child of the finder; null for a local source.
        DescriptionDownload *downloader = nullptr;
    };

    explicit Private(UpdateFinder *finder)
        : q(finder)
    {
    }

    ~Private() { clear(); }

    UpdateFinder *q;
    Application *application = nullptr;
    QHash<QString, Update *> updates;
    bool cancel = false;
    int downloadCompleteCount = 0;
    int downloadCount = 0;
    QHash<UpdatesInfo *, Data> updatesInfos;
    // The loop the search sleeps in while descriptions download; null otherwise.
    QEventLoop *waitLoop = nullptr;

    void clear();
    bool computeUpdates();
    bool readDescriptions();
    bool startRemoteDownloads();
    bool waitForDownloads();
    void takeDownloadedFiles();
    QList<UpdateInfo> applicableUpdates(UpdatesInfo *updatesInfo) const;
    void createUpdateObjects(const UpdateSourceInfo &sourceInfo, const QList<UpdateInfo> &updateInfoList);
    bool shouldReplace(const UpdateSourceInfo &sourceInfo, const UpdateInfo &updateInfo, Update *existing) const;
};

void UpdateFinder::Private::clear()
{
    qDeleteAll(updates);
    updates.clear();

    for (auto it = updatesInfos.begin(); it != updatesInfos.end(); ++it) {
        delete it.value().downloader;
    }
    qDeleteAll(updatesInfos.keys());
    updatesInfos.clear();

    downloadCompleteCount = 0;
    downloadCount = 0;
}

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
        const UpdateSourceInfo info = sources->updateSourceInfo(i);
        const QUrl url(QStringLiteral("%1/Updates.xml").arg(info.url.toString()));
        const QString scheme = url.scheme();

        if (scheme != QLatin1String("resource") && scheme != QLatin1String("file")) {
            DescriptionDownload *downloader = DescriptionDownload::create(scheme, q);
            if (!downloader) {
                break;
            }
            downloader->setUrl(url);
            downloader->setAutoRemoveDownloadedFile(true);
            connect(downloader, &DescriptionDownload::downloadCanceled, q, &UpdateFinder::slotDownloadDone);
            connect(downloader, &DescriptionDownload::downloadCompleted, q, &UpdateFinder::slotDownloadDone);
            connect(downloader, &DescriptionDownload::downloadAborted, q, &UpdateFinder::slotDownloadDone);
            updatesInfos.insert(new UpdatesInfo, Data{info, downloader});
        } else {
            auto *updatesInfo = new UpdatesInfo;
            updatesInfo->setFileName(Vantle::pathFromUrl(url));
            updatesInfos.insert(updatesInfo, Data{info, nullptr});
        }
    }

    if (!startRemoteDownloads()) {
        return false;
    }
    takeDownloadedFiles();

    for (auto it = updatesInfos.begin(); it != updatesInfos.end();) {
        UpdatesInfo *updatesInfo = it.key();
        if (updatesInfo->isValid()) {
            ++it;
            continue;
        }
        q->reportError(updatesInfo->errorString());
        delete it.value().downloader;
        delete updatesInfo;
        it = updatesInfos.erase(it);
    }

    if (updatesInfos.isEmpty()) {
        return false;
    }
    q->reportProgress(49, tr("Updates.xml file(s) downloaded from update sources."));
    return true;
}

// The only step that touches the network: starts every remote description and
// waits until each has ended. Local sources never get here.
bool UpdateFinder::Private::startRemoteDownloads()
{
    downloadCompleteCount = 0;
    downloadCount = 0;
    for (auto it = updatesInfos.constBegin(); it != updatesInfos.constEnd(); ++it) {
        if (it.value().downloader) {
            ++downloadCount;
            it.value().downloader->download();
        }
    }
    return waitForDownloads();
}

bool UpdateFinder::Private::waitForDownloads()
{
    QCoreApplication::processEvents();
    if (cancel) {
        return false;
    }
    if (downloadCompleteCount == downloadCount) {
        return true;
    }

    const int percent = downloadCount == 0 ? 0 : downloadCompleteCount * 100 / downloadCount;
    q->reportProgress(percent, tr("Downloading Updates.xml from update sources."));

    // Sleep in an event loop instead of polling: the downloaders' signals, a
    // stop() and other events wake it, and nothing burns CPU meanwhile.
    QEventLoop loop;
    waitLoop = &loop;
    loop.exec();
    waitLoop = nullptr;
    return !cancel;
}

void UpdateFinder::Private::takeDownloadedFiles()
{
    for (auto it = updatesInfos.begin(); it != updatesInfos.end(); ++it) {
        DescriptionDownload *downloader = it.value().downloader;
        if (!downloader) {
            continue;
        }
        if (downloader->isDownloaded()) {
            it.key()->setFileName(downloader->downloadedFileName());
        } else {
            q->reportError(tr("Could not download update source %1 from ('%2')")
                               .arg(it.value().info.name, it.value().info.url.toString()));
        }
    }
}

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
                                                const QList<UpdateInfo> &updateInfoList)
{
    for (const UpdateInfo &info : updateInfoList) {
        const QString name = info.data.value(QStringLiteral("Name")).toString();
        Update *existing = updates.value(name, nullptr);
        if (existing) {
            if (!shouldReplace(sourceInfo, info, existing)) {
                continue;
            }
            delete existing;
        }
        updates.insert(name, new Update(sourceInfo.priority, sourceInfo.url, info.data));
    }
}

bool UpdateFinder::Private::computeUpdates()
{
    int i = 0;
    const int count = updatesInfos.count();
    for (auto it = updatesInfos.constBegin(); it != updatesInfos.constEnd(); ++it) {
        const QList<UpdateInfo> updateInfoList = applicableUpdates(it.key());
        if (updateInfoList.isEmpty()) {
            continue;
        }
        if (cancel) {
            return false;
        }
        createUpdateObjects(it.value().info, updateInfoList);
        if (cancel) {
            return false;
        }
        const int value = count == 0 ? 0 : i * 100 / count;
        q->reportProgress(value * 49 / 100 + 51, tr("Computing applicable updates."));
        ++i;
    }
    q->reportProgress(99, tr("Application updates computed."));
    return true;
}

UpdateFinder::UpdateFinder(Application *application)
    : Task(QStringLiteral("UpdateFinder"), Stoppable, application)
    , d(new Private(this))
{
    d->application = application;
}

UpdateFinder::~UpdateFinder() = default;

QList<Update *> UpdateFinder::updates() const
{
    return d->updates.values();
}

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

    if (!d->readDescriptions() || d->cancel) {
        d->clear();
        return;
    }

    if (!d->computeUpdates() || d->cancel) {
        d->clear();
        return;
    }

    reportProgress(100, tr("%n update(s) found.", "", d->updates.count()));
    reportDone();
}

bool UpdateFinder::doStop()
{
    d->cancel = true;
    if (d->waitLoop) {
        d->waitLoop->quit();
    }
    return true;
}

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
    const int value = d->downloadCount == 0 ? 0 : d->downloadCompleteCount * 100 / d->downloadCount;
    reportProgress(value * 45 / 100, tr("Downloading Updates.xml from update sources."));
    if (d->waitLoop && d->downloadCompleteCount == d->downloadCount) {
        d->waitLoop->quit();
    }
}

} // namespace XoUpdater
