/*
 * Runs a LocalServer in a thread of its own and ties its lifetime to this object. init() and the
 * client setters only store values, which start() hands over when it creates the LocalServer, so
 * they have to come first. A shutdown request, or in Production mode a watchdog that runs out,
 * deletes this object, and its destructor then stops the thread.
 */
#include "server/remoteserver.h"

#include "foundation/repository.h"
#include "server/clientprocess.h"
#include "server/localserver.h"
#include "server/localsocketaccess.h"

#include <QThread>
#include <QTimer>

namespace Vantle {

namespace {
constexpr int WatchdogInterval = 30000;
}

class RemoteServerPrivate
{
public:
    explicit RemoteServerPrivate(RemoteServer *owner)
        : q(owner)
        , watchdog(new QTimer)
    {
        watchdog->setSingleShot(true);
        watchdog->setInterval(WatchdogInterval);
        thread.setObjectName(QStringLiteral("RemoteServer"));
    }

    RemoteServer *q;
    LocalServer *localServer = nullptr;
    QString key = Protocol::debugServerKey();
    QString socketName;
    QString errorString;
    QThread thread;
    Protocol::Mode mode = Protocol::Debug;
    std::unique_ptr<QTimer> watchdog;
    uid_t clientUserId = invokingUserId();
    // Not owned: nothing here deletes it, and it stays null unless setClient() is called.
    const ClientProcess *client = nullptr;
};

RemoteServer::RemoteServer(QObject *parent)
    : QObject(parent)
    , d(new RemoteServerPrivate(this))
{
    // Settings values that hold repositories (the maintenance tool's INI
    // file) must survive the trip through the server.
    Repository::registerMetaType();
}

RemoteServer::~RemoteServer()
{
    // The thread's finished signal triggers the LocalServer's deleteLater(), which Qt carries out
    // before the thread ends, so the LocalServer is gone once wait() returns.
    d->thread.quit();
    d->thread.wait();
    d->watchdog.reset();
}

void RemoteServer::init(const QString &socketName, const QString &key, Protocol::Mode mode)
{
    d->socketName = socketPath(socketName);
    if (d->socketName.isEmpty()) {
        // init() returns nothing, so the failure shows later: start() returns false on the empty
        // name and errorString() gives this reason.
        d->errorString = tr("No private folder for the socket %1.").arg(socketName);
    }
    d->key = key;
    d->mode = mode;
}

void RemoteServer::setClientUserId(uint uid)
{
    d->clientUserId = uid_t(uid);
}

void RemoteServer::setClient(const ClientProcess *client)
{
    // The pointer is dereferenced at once and must not be null. Its user id replaces one set
    // earlier by setClientUserId().
    d->client = client;
    d->clientUserId = client->userId();
}

bool RemoteServer::start()
{
    if (d->localServer) {
        return true;
    }
    if (d->socketName.isEmpty()) {
        return false;
    }

    d->localServer = new LocalServer(d->socketName, d->key, d->clientUserId, d->client);
    if (!d->localServer->isListening()) {
        d->errorString = d->localServer->errorString();
        delete d->localServer;
        d->localServer = nullptr;
        return false;
    }
    // Possible only because the LocalServer has no parent. A failed one is deleted above, while it
    // still belongs to the calling thread.
    d->localServer->moveToThread(&d->thread);
    connect(&d->thread, &QThread::finished, d->localServer, &QObject::deleteLater);
    connect(d->localServer, &LocalServer::newIncomingConnection, this, &RemoteServer::restartWatchdog);
    connect(d->localServer, &LocalServer::shutdownRequested, this, &QObject::deleteLater);
    d->thread.start(QThread::InheritPriority);

    if (d->mode == Protocol::Production) {
        // In other modes the timer may still be started by restartWatchdog(), but its timeout has
        // no effect.
        connect(d->watchdog.get(), &QTimer::timeout, this, &QObject::deleteLater);
        d->watchdog->start();
    }
    return true;
}

QString RemoteServer::errorString() const
{
    return d->errorString;
}

QString RemoteServer::socketName() const
{
    return d->socketName;
}

QString RemoteServer::authorizationKey() const
{
    return d->key;
}

void RemoteServer::restartWatchdog()
{
    d->watchdog->start();
}

} // namespace Vantle
