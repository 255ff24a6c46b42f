#include "server/keepaliveobject.h"

#include "server/remoteclient.h"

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
    // Only the new connection counts for the server's watchdog.
    connect(m_socket, &QLocalSocket::connected, m_socket, &QLocalSocket::close);

    m_timer->setInterval(KeepAliveInterval);
    m_timer->start();
}

} // namespace Vantle
