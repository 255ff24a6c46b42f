#include "server/keepaliveobject.h"

#include "server/localsocketaccess.h"
#include "server/protocol.h"
#include "server/remoteclient.h"

#include <QDataStream>
#include <QLocalSocket>
#include <QTimer>

namespace Vantle {

namespace {
constexpr int KeepAliveInterval = 5000;
}

KeepAliveObject::KeepAliveObject() = default;

void KeepAliveObject::start()
{
    m_timer = new QTimer(this);
    m_socket = new QLocalSocket(this);

    connect(m_timer, &QTimer::timeout, this, [this] {
        if (m_socket->state() == QLocalSocket::UnconnectedState) {
            m_socket->connectToServer(RemoteClient::instance().socketName(), QIODevice::ReadWrite);
        }
    });
    // Only a new connection that brings the key counts for the server's
    // watchdog; the key goes only to a server of the user it is meant for.
    connect(m_socket, &QLocalSocket::connected, this, [this] {
        uid_t uid = 0;
        if (!peerUserId(m_socket->socketDescriptor(), &uid) || !RemoteClient::instance().acceptsServerUser(uint(uid))) {
            m_socket->abort();
            return;
        }
        if (!RemoteClient::instance().sendAuthorization(m_socket)) {
            m_socket->abort();
        }
    });
    // The answer says the server took the key: the connection has done its part.
    connect(m_socket, &QLocalSocket::readyRead, m_socket, [this] {
        m_socket->readAll();
        m_socket->close();
    });

    m_timer->setInterval(KeepAliveInterval);
    m_timer->start();
}

} // namespace Vantle
