#pragma once

#include "metadata/task.h"

#include <QList>
#include <QSet>

#include <memory>

namespace XoUpdater {

class Application;
class Update;

// Collects the packages that the update sources of an application context
// offer to this application, one Update per package name: the highest
// version, and among equal versions the source of higher priority. Local
// sources ("file", "resource") are read directly; a remote description is
// fetched while the finder waits in an event loop, so stop() and other
// events are delivered during the search. Runs once; main thread only.
class UpdateFinder : public Task
{
    Q_OBJECT

public:
    // The finder becomes a QObject child of the application; it does not own it.
    explicit UpdateFinder(Application *application);
    ~UpdateFinder() override;

    // Owned by the finder, in no defined order.
    QList<Update *> updates() const;

    // Before run(): only packages of these names become updates, the others
    // are passed over (a search over descriptions whose other packages have
    // no metadata here). Every package when never called.
    void setPackageNames(const QSet<QString> &names);
    // The packages of the descriptions that the names passed over in the
    // last run.
    int passedOver() const;

private:
    void doRun() override;
    bool doStop() override;
    bool doPause() override;
    bool doResume() override;

private slots:
    void slotDownloadDone();

private:
    class Private;
    std::unique_ptr<Private> d;
};

} // namespace XoUpdater
