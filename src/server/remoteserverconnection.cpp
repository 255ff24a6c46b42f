#include "server/remoteserverconnection.h"

#include <QDebug>
#include <QLocalSocket>

namespace Vantle {

namespace {

// Compares the keys in a time that depends only on the offered key, so the
// answer's timing tells nothing about how much of it was right.
bool keysMatch(const QString &offered, const QString &expected)
{
    const QByteArray a = offered.toUtf8();
    const QByteArray b = expected.toUtf8();
    unsigned char difference = a.size() == b.size() ? 0 : 1;
    for (int i = 0; i < a.size(); ++i) {
        difference |= static_cast<unsigned char>(a.at(i) ^ (i < b.size() ? b.at(i) : 0));
    }
    return difference == 0;
}

void flushSocket(QLocalSocket *socket)
{
    socket->flush();
    // The socket may be closed right after a reply; the peer must still get it.
    while (socket->bytesToWrite() > 0 && socket->waitForBytesWritten(30000)) {
    }
}

} // namespace

RemoteServerConnection::RemoteServerConnection(qintptr socketDescriptor, const QString &key, QObject *parent)
    : QThread(parent)
    , m_socketDescriptor(socketDescriptor)
    , m_key(key)
{
    setObjectName(QStringLiteral("RemoteServerConnection(%1)").arg(socketDescriptor));
}

RemoteServerConnection::~RemoteServerConnection() = default;

void RemoteServerConnection::run()
{
    QLocalSocket socket;
    socket.setSocketDescriptor(m_socketDescriptor, QLocalSocket::ConnectedState, QIODevice::ReadWrite);

    bool authorized = false;
    while (socket.state() == QLocalSocket::ConnectedState && !isInterruptionRequested()) {
        qint32 length = 0;
        if (peekPacketLength(&socket, &length)
            && (length < 0 || (!authorized && length > Protocol::MaxUnauthorizedPacketLength))) {
            qDebug() << "Refused a packet of length" << length << "on" << objectName();
            socket.close();
            break;
        }

        QByteArray commandBytes;
        QByteArray data;
        if (!receivePacket(&socket, &commandBytes, &data)) {
            socket.waitForReadyRead(250);
            continue;
        }

        const QString command = QString::fromLatin1(commandBytes);
        QBuffer buffer(&data);
        buffer.open(QIODevice::ReadOnly);
        QDataStream stream(&buffer);
        stream.setVersion(Protocol::DataStreamVersion);

        if (authorized && command == QLatin1String(Protocol::Shutdown)) {
            authorized = false;
            sendData(&socket, true);
            flushSocket(&socket);
            socket.close();
            emit shutdownRequested();
            break;
        }

        if (command == QLatin1String(Protocol::Authorize)) {
            QString key;
            stream >> key;
            authorized = keysMatch(key, m_key);
            sendData(&socket, authorized);
            flushSocket(&socket);
            if (!authorized) {
                socket.close();
                break;
            }
            continue;
        }

        if (!authorized) {
            socket.close();
            qDebug() << "Unknown command:" << command;
            break;
        }

        if (command.isEmpty()) {
            continue;
        }

        if (command == QLatin1String(Protocol::Create)) {
            // The client waits for no reply. A type without a served object
            // of its own is ignored.
            QString type;
            stream >> type;
            continue;
        }

        if (command == QLatin1String(Protocol::Destroy)) {
            QString type;
            stream >> type;
            break;
        }

        if (command == QLatin1String(Protocol::GetQProcessSignals)) {
            // Without a served process there is no record to answer with.
            continue;
        }

        qDebug() << "Unknown command:" << command;
        socket.flush();
    }
}

} // namespace Vantle
