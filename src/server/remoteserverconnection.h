#pragma once

#include "server/protocol.h"

#include <QBuffer>
#include <QDataStream>
#include <QThread>

namespace Vantle {

// One client connection of the privileged server, served in a thread of its
// own that polls the socket (no event loop). The connection must authorize
// with the key before any other command is executed.
class RemoteServerConnection : public QThread
{
    Q_OBJECT
    Q_DISABLE_COPY(RemoteServerConnection)

public:
    // Takes over the socket descriptor, which run() adopts.
    RemoteServerConnection(qintptr socketDescriptor, const QString &key, QObject *parent);
    ~RemoteServerConnection() override;

    // Sends one "Reply" packet holding the value. Does not flush.
    template <typename T>
    static void sendData(QIODevice *device, const T &value)
    {
        QByteArray block;
        QDataStream stream(&block, QIODevice::WriteOnly);
        stream.setVersion(Protocol::DataStreamVersion);
        stream << value;
        sendPacket(device, QByteArray(Protocol::Reply), block);
    }

signals:
    void shutdownRequested();

protected:
    void run() override;

private:
    qintptr m_socketDescriptor;
    QString m_key;
};

} // namespace Vantle
