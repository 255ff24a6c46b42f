/*
 * Keeps the client's end of one connection per object. connectToServer() takes over a released
 * socket or has authorize() make one, then sends "Create", so that later commands reach a served
 * counterpart. The templates in the header write those commands and read the replies on the same
 * m_socket. A connected m_socket counts as authorized throughout, so a failed authorization has to
 * delete it and leave null behind.
 */
#include "server/remoteobject.h"

#include "server/localsocketaccess.h"
#include "server/remoteclient.h"

#include <QElapsedTimer>
#include <QThread>

#include <memory>
#include <utility>

namespace {

// The pause before a shed connection is tried again (ms).
constexpr unsigned long RetryInterval = 50;

} // namespace

namespace Vantle {

RemoteObject::RemoteObject(const QString &type, QObject *parent)
    : QObject(parent)
    , m_type(type)
{
}

RemoteObject::~RemoteObject()
{
    if (m_socket) {
        // A socket may be used only in the thread that made it.
        if (QThread::currentThread() == m_socket->thread()) {
            // No answer is awaited; writeData() flushes the packet to the socket before the delete
            // below closes it.
            callRemoteMethod(QString::fromLatin1(Protocol::Destroy), m_type);
        }
        delete m_socket;
        m_socket = nullptr;
    }
}

bool RemoteObject::isConnectedToServer() const
{
    return m_socket && RemoteClient::instance().isActive() && m_socket->state() == QLocalSocket::ConnectedState;
}

void RemoteObject::callRemoteMethod(const QString &name)
{
    writeData(name, dummy, dummy, dummy);
}

bool RemoteObject::authorize()
{
    // A connected socket was authorized when it was stored, so it needs no second exchange. One
    // that has dropped is deleted first, because a QLocalSocket made anew starts without leftover
    // data.
    if (m_socket) {
        if (m_socket->state() == QLocalSocket::ConnectedState) {
            return true;
        }
        delete m_socket;
        m_socket = nullptr;
    }

    // A busy server sheds connections that wait for authorization beyond its
    // bound: such a connection closes under the "Authorize", and is tried
    // again until the server's own authorization wait has passed.
    QElapsedTimer waited;
    waited.start();
    // Leaving by break is final: no connection, a listener that is not accepted, a key that could
    // not be sent, or the answer false. Only an Error from readReply(), as when the connection
    // closes before the answer, leads to another round.
    for (;;) {
        m_socket = new QLocalSocket;
        m_socket->connectToServer(RemoteClient::instance().socketName(), QIODevice::ReadWrite);
        if (!m_socket->waitForConnected(30000) || !isTrustedServer()) {
            break;
        }
        try {
            // Straight from the key's own buffer: no copy of it stays behind.
            if (!RemoteClient::instance().sendAuthorization(m_socket)) {
                break;
            }
            if (readReply<bool>(QString::fromLatin1(Protocol::Authorize))) {
                return true;
            }
            break;
        } catch (const Error &) {
            // Looked at only after a failed round, so at least one try is made. The wait inside
            // readReply() has no limit of its own, and this check does not cut it short.
            if (waited.elapsed() > Protocol::AuthorizationTimeout) {
                break;
            }
        }
        delete m_socket;
        m_socket = nullptr;
        QThread::msleep(RetryInterval);
    }
    delete m_socket;
    m_socket = nullptr;
    return false;
}

bool RemoteObject::connectToServer(const QVariantList &arguments)
{
    return connectToServer(arguments, nullptr);
}

bool RemoteObject::connectToServer(const QVariantList &arguments, QLocalSocket *connection)
{
    // Owns the passed socket from here on, so the early returns below delete it; it lives on only
    // through release().
    std::unique_ptr<QLocalSocket> reused(connection);
    if (!RemoteClient::instance().isActive()) {
        return false;
    }
    if (m_socket && m_socket->state() == QLocalSocket::ConnectedState) {
        return true;
    }
    if (!RemoteClient::instance().servesThisThread()) {
        return false;
    }
    // Unread bytes would be taken for the reply to this object's next command, so a socket that
    // holds some is dropped and a new one authorized.
    if (reused && reused->state() == QLocalSocket::ConnectedState && reused->bytesAvailable() == 0) {
        delete m_socket;
        m_socket = reused.release();
    } else if (!authorize()) {
        RemoteClient::instance().noteServerLost();
        return false;
    }

    QByteArray data;
    QDataStream stream(&data, QIODevice::WriteOnly);
    stream.setVersion(Protocol::DataStreamVersion);
    stream << m_type;
    for (const QVariant &argument : arguments) {
        stream << argument;
    }
    // Nothing confirms the "Create": true means that it was sent, not that the server has made the
    // object.
    sendPacket(m_socket, QByteArray(Protocol::Create), data);
    m_socket->flush();
    return true;
}

bool RemoteObject::isTrustedServer() const
{
    // Whoever listens on the socket gets the key: it must be the server that
    // was asked for, not a process of another user that took its place.
    uid_t uid = 0;
    // A peer whose user cannot be told is refused like a wrong one, since authorize() sends the
    // key right after this check.
    if (!peerUserId(m_socket->socketDescriptor(), &uid)) {
        qWarning("Cannot tell who listens on %s.", qPrintable(m_socket->fullServerName()));
        return false;
    }
    if (!RemoteClient::instance().acceptsServerUser(uint(uid))) {
        qWarning("Refused to authorize with a server of user id %u on %s.", uint(uid),
            qPrintable(m_socket->fullServerName()));
        return false;
    }
    return true;
}

QString RemoteObject::unreachableText()
{
    return QCoreApplication::translate("Vantle", "Cannot reach the privileged server at %1.")
        .arg(RemoteClient::instance().socketName());
}

QString RemoteObject::lostText()
{
    return QCoreApplication::translate("Vantle", "The privileged server stopped answering.");
}

void RemoteObject::throwConnectionLost(const QString &command) const
{
    RemoteClient::instance().noteServerLost();
    throw Error(QCoreApplication::translate("Vantle::RemoteObject",
                    "Could not read all data after sending command: %1. Bytes expected: %2, "
                    "Bytes received: %3. Error: %4")
                    .arg(command, pendingPacketSize(), QString::number(m_socket->bytesAvailable()),
                        m_socket->errorString())
        + QLatin1Char(' ') + lostText());
}

QLocalSocket *RemoteObject::releaseConnection()
{
    // A socket may be used only in the thread that made it.
    if (!m_socket || m_socket->thread() != QThread::currentThread()) {
        return nullptr;
    }
    // With m_socket null, the destructor sends no "Destroy", which would otherwise end the served
    // object that the caller still counts on.
    return std::exchange(m_socket, nullptr);
}

void RemoteObject::disconnectFromServer()
{
    // Unlike the destructor, this sends no "Destroy"; the socket is just closed.
    delete m_socket;
    m_socket = nullptr;
}

QString RemoteObject::unknownCommandName(const QByteArray &data)
{
    QDataStream stream(data);
    stream.setVersion(Protocol::DataStreamVersion);
    QString command;
    stream >> command;
    return command;
}

void RemoteObject::throwUnknownCommand(const QString &name)
{
    throw Error(
        QCoreApplication::translate("Vantle::RemoteObject", "The server does not know the command %1.").arg(name));
}

QString RemoteObject::pendingPacketSize() const
{
    qint32 length = 0;
    if (!peekPacketLength(m_socket, &length)) {
        return QCoreApplication::translate("Vantle::RemoteObject", "unknown");
    }
    // The total counts the length field too: an announced length of 120 gives 124. Widening to
    // qint64 first keeps a length near the qint32 limit from overflowing.
    return QString::number(qint64(sizeof(length)) + length);
}

} // namespace Vantle
