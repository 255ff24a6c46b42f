#include "server/remoteclient.h"

#include "server/adminauthorization.h"
#include "foundation/messageboxhandler.h"
#include "server/keepaliveobject.h"
#include "server/localsocketaccess.h"
#include "server/remoteclient_p.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

namespace Vantle {

namespace {
constexpr int StartTimeout = 30000;
const QLatin1String MaskedKey("********");
} // namespace

RemoteClientPrivate::RemoteClientPrivate(RemoteClient *owner)
    : RemoteObject(QStringLiteral("RemoteClientPrivate"))
    , q(owner)
{
    keepAliveThread.setObjectName(QStringLiteral("KeepAlive"));
}

RemoteClientPrivate::~RemoteClientPrivate()
{
    stopKeepAlive();
    maybeStopServer();
}

void RemoteClientPrivate::init(
    const QString &socketName, const QString &key, Protocol::Mode mode, Protocol::StartAs startAs)
{
    this->socketName = socketPath(socketName);
    this->key = key;
    this->mode = mode;
    if (mode != Protocol::Production) {
        return;
    }

    this->startAs = startAs;
    serverCommand = QCoreApplication::applicationFilePath();
    serverArguments = QStringList{QStringLiteral("--startserver"),
        QStringLiteral("%1,%2,%3").arg(QLatin1String(Protocol::ModeProduction), this->socketName, key)};

    auto *keepAlive = new KeepAliveObject;
    keepAlive->moveToThread(&keepAliveThread);
    QObject::connect(&keepAliveThread, &QThread::started, keepAlive, &KeepAliveObject::start);
    QObject::connect(&keepAliveThread, &QThread::finished, keepAlive, &QObject::deleteLater);
    keepAliveThread.start(QThread::InheritPriority);
}

void RemoteClientPrivate::setActive(bool active)
{
    this->active = active;
    if (active) {
        maybeStartServer();
        this->active = serverStarted;
    }
}

QString RemoteClientPrivate::maskedServerCommand() const
{
    QStringList arguments = serverArguments;
    if (!arguments.isEmpty()) {
        arguments.last() = QStringLiteral("%1,%2,%3")
                               .arg(QLatin1String(Protocol::ModeProduction), socketName, MaskedKey);
    }
    return serverCommand + QLatin1Char(' ') + arguments.join(QLatin1Char(' '));
}

void RemoteClientPrivate::maybeStartServer()
{
    if (mode == Protocol::Debug) {
        serverStarted = true;
        return;
    }
    if (serverStarted) {
        return;
    }

    QMutexLocker locker(&mutex);
    if (serverStarted) {
        return;
    }
    serverStarted = false;

    bool started = false;
    if (startAs == Protocol::SuperUser) {
        started = AdminAuthorization::execute(nullptr, serverCommand, serverArguments);
        if (!started) {
            // The key stays out of the box: its text may be logged or read aloud.
            const QString title = QCoreApplication::translate("RemoteClient", "Could not get authorization.");
            const QString text = QCoreApplication::translate("RemoteClient",
                "Could not get authorization that is needed for continuing the installation.\n Either abort the "
                "installation or use the fallback solution by running\n\n%1\n\nas root and then clicking OK.")
                                     .arg(maskedServerCommand());
            started = MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
                          QStringLiteral("AuthorizationError"), title, text,
                          QMessageBox::Ok | QMessageBox::Abort, QMessageBox::Ok)
                == QMessageBox::Ok;
        }
    } else {
        started = QProcess::startDetached(serverCommand, serverArguments, QCoreApplication::applicationDirPath());
    }

    if (started) {
        QElapsedTimer elapsed;
        elapsed.start();
        bool authorized = false;
        while (!authorized && elapsed.elapsed() < StartTimeout) {
            authorized = authorize();
        }
        serverStarted = authorized;
    }
}

void RemoteClientPrivate::maybeStopServer()
{
    if (mode == Protocol::Debug) {
        serverStarted = false;
        return;
    }
    if (!serverStarted) {
        return;
    }

    QMutexLocker locker(&mutex);
    if (serverStarted && authorize()) {
        serverStarted = !callRemoteMethod<bool>(QString::fromLatin1(Protocol::Shutdown), dummy, dummy, dummy);
    }
}

void RemoteClientPrivate::stopKeepAlive()
{
    keepAliveThread.quit();
    keepAliveThread.wait();
}

RemoteClient::RemoteClient()
    : d(new RemoteClientPrivate(this))
{
}

RemoteClient::~RemoteClient() = default;

RemoteClient &RemoteClient::instance()
{
    static RemoteClient client;
    return client;
}

void RemoteClient::init(const QString &socketName, const QString &key, Protocol::Mode mode, Protocol::StartAs startAs)
{
    d->init(socketName, key, mode, startAs);
}

void RemoteClient::shutdown()
{
    d->stopKeepAlive();
    d->maybeStopServer();
    d.reset(new RemoteClientPrivate(this));
}

bool RemoteClient::isActive() const
{
    return d->active;
}

void RemoteClient::setActive(bool active)
{
    d->setActive(active);
}

QString RemoteClient::socketName() const
{
    return d->socketName;
}

QString RemoteClient::authorizationKey() const
{
    return d->key;
}

} // namespace Vantle
