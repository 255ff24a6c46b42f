#include "server/localserver.h"

#include "server/localsocketaccess.h"
#include "server/remoteserverconnection.h"

#include <QThread>

#include <unistd.h>

namespace Vantle {

LocalServer::LocalServer(const QString &socketName, const QString &key, uid_t clientUserId)
    : QLocalServer(nullptr)
    , m_key(key)
    , m_clientUserId(clientUserId)
{
    // A root server serves an unprivileged client, so the socket itself is open
    // to all; the private folder around it and the peer check keep others out.
    setSocketOptions(QLocalServer::WorldAccessOption);
    if (!isPrivateSocketFolder(socketName, m_clientUserId)) {
        qWarning().noquote() << "Not listening on" << socketName
                             << "because its folder is open to other users or is not a folder.";
        return;
    }
    if (!listen(socketName)) {
        qWarning().noquote() << "Cannot listen on" << socketName << ':' << errorString();
    }
}

LocalServer::~LocalServer()
{
    shutdown();
}

void LocalServer::incomingConnection(quintptr socketDescriptor)
{
    if (m_shutdown) {
        ::close(int(socketDescriptor));
        return;
    }
    uid_t uid = 0;
    if (!peerUserId(qintptr(socketDescriptor), &uid) || (uid != 0 && uid != m_clientUserId)) {
        qWarning("Refused a connection from user id %u.", uint(uid));
        ::close(int(socketDescriptor));
        return;
    }

    auto *connection = new RemoteServerConnection(qintptr(socketDescriptor), m_key, this);
    connect(connection, &QThread::finished, connection, &QObject::deleteLater);
    connect(connection, &RemoteServerConnection::shutdownRequested, this, &LocalServer::shutdown);
    connection->start(QThread::InheritPriority);
    emit newIncomingConnection();
}

void LocalServer::shutdown()
{
    m_shutdown = true;
    const QList<QThread *> threads = findChildren<QThread *>();
    // A connection whose client stays connected would be waited for forever;
    // asking it to stop ends its loop at its next poll.
    for (QThread *thread : threads) {
        thread->requestInterruption();
        thread->quit();
    }
    for (QThread *thread : threads) {
        thread->wait();
    }
    emit shutdownRequested();
}

} // namespace Vantle
