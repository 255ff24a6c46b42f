#include "server/remoteserverconnection.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QVariantList>

namespace Vantle {

namespace {

// How long the accepting thread waits for a new connection thread (ms).
constexpr int StartTimeout = 10000;
// The time a reply may take to leave while the client reads nothing (ms).
constexpr int WriteTimeout = 30000;
constexpr int PollInterval = 250;
// A command name may be as long as a packet; the log gets its beginning.
constexpr int MaxLoggedCommandLength = 100;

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

// The socket may be closed right after a reply, so the peer must still get it.
// A client that reads nothing must not hold the thread, least of all while the
// server shuts down: the wait ends when nothing leaves for WriteTimeout or
// when the thread is asked to stop.
bool flushSocket(QLocalSocket *socket, const QThread *thread)
{
    socket->flush();
    QElapsedTimer stalled;
    stalled.start();
    while (socket->bytesToWrite() > 0) {
        if (thread->isInterruptionRequested() || stalled.elapsed() > WriteTimeout
            || socket->state() != QLocalSocket::ConnectedState) {
            return false;
        }
        if (socket->waitForBytesWritten(PollInterval)) {
            stalled.restart();
        }
    }
    return true;
}

} // namespace

RemoteServerConnection::RemoteServerConnection(
    qintptr socketDescriptor, const QString &key, std::atomic<int> *unauthorized, QObject *parent)
    : QThread(parent)
    , m_socketDescriptor(socketDescriptor)
    , m_key(key)
    , m_unauthorized(unauthorized)
{
    setObjectName(QStringLiteral("RemoteServerConnection(%1)").arg(socketDescriptor));
}

RemoteServerConnection::~RemoteServerConnection() = default;

void RemoteServerConnection::waitUntilRunning()
{
    m_running.tryAcquire(1, StartTimeout);
}

void RemoteServerConnection::run()
{
    m_running.release();
    QLocalSocket socket;
    socket.setSocketDescriptor(m_socketDescriptor, QLocalSocket::ConnectedState, QIODevice::ReadWrite);

    bool authorized = false;
    // Whether this connection still counts as one waiting for authorization.
    bool waiting = true;
    const auto stopWaiting = [&] {
        if (waiting) {
            waiting = false;
            m_unauthorized->fetch_sub(1);
        }
    };
    QElapsedTimer age;
    age.start();

    while (socket.state() == QLocalSocket::ConnectedState && !isInterruptionRequested()) {
        if (waiting && age.elapsed() > Protocol::AuthorizationTimeout) {
            qDebug() << "No authorization in time on" << objectName();
            break;
        }
        qint32 length = 0;
        if (peekPacketLength(&socket, &length)
            && (length <= 0
                || length > (authorized ? Protocol::MaxPacketLength : Protocol::MaxUnauthorizedPacketLength))) {
            qDebug() << "Refused a packet of length" << length << "on" << objectName();
            break;
        }

        QByteArray commandBytes;
        QByteArray data;
        if (!receivePacket(&socket, &commandBytes, &data)) {
            socket.waitForReadyRead(PollInterval);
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
            flushSocket(&socket, this);
            socket.close();
            emit shutdownRequested();
            break;
        }

        if (command == QLatin1String(Protocol::Authorize)) {
            QString key;
            stream >> key;
            authorized = keysMatch(key, m_key);
            if (authorized) {
                stopWaiting();
            }
            sendData(&socket, authorized);
            if (!flushSocket(&socket, this) || !authorized) {
                break;
            }
            continue;
        }

        if (!authorized) {
            qDebug() << "Unknown command:" << command.left(MaxLoggedCommandLength);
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
            // Without a served process no signal was recorded.
            sendData(&socket, QVariantList());
        } else {
            // A getter waits for an answer without time-out, so every unknown
            // command gets one that says so.
            qDebug() << "Unknown command:" << command.left(MaxLoggedCommandLength);
            QByteArray name;
            QDataStream nameStream(&name, QIODevice::WriteOnly);
            nameStream.setVersion(Protocol::DataStreamVersion);
            nameStream << command;
            sendPacket(&socket, QByteArray(Protocol::UnknownCommand), name);
        }
        if (!flushSocket(&socket, this)) {
            break;
        }
    }
    stopWaiting();
    socket.abort();
}

} // namespace Vantle
