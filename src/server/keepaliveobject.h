#pragma once

#include <QObject>

class QLocalSocket;
class QTimer;

namespace Vantle {

// Runs in the remote client's keep-alive thread and opens a short connection
// that authorizes with the client's key to the server every 5 seconds, so
// that the server's watchdog does not end it while the client lives.
class KeepAliveObject : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(KeepAliveObject)

public:
    KeepAliveObject();

public slots:
    void start();

private:
    QTimer *m_timer = nullptr;
    QLocalSocket *m_socket = nullptr;
};

} // namespace Vantle
