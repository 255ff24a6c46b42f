#pragma once

#include "foundation/errors.h"
#include "server/protocol.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QLocalSocket>
#include <QObject>
#include <QVariantList>

#include <type_traits>

namespace Vantle {

// Base of client-side objects whose work can run in the privileged server.
// Each object owns one connection to the server, authorized with the remote
// client's key, on which the server holds the object's served counterpart.
// Getters block until the server's reply arrives; setters return at once.
// One call at a time; the connection belongs to the thread that made it.
class RemoteObject : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(RemoteObject)

protected:
    // Marks the argument positions a call leaves empty; never written.
    struct Dummy
    {
    };
    Dummy *dummy = nullptr;

public:
    // type: the served object's type name, sent with "Create" and "Destroy".
    explicit RemoteObject(const QString &type, QObject *parent = nullptr);
    ~RemoteObject() override = 0;

    // Whether the object has a connected socket while the remote client is active.
    bool isConnectedToServer() const;

    // Sends a command without arguments and without reply.
    void callRemoteMethod(const QString &name);

    // Setters: send the command with its arguments; no reply.
    template <typename T1>
    void callRemoteMethod(const QString &name, const T1 &arg1)
    {
        writeData(name, arg1, dummy, dummy);
    }
    template <typename T1, typename T2>
    void callRemoteMethod(const QString &name, const T1 &arg1, const T2 &arg2)
    {
        writeData(name, arg1, arg2, dummy);
    }
    template <typename T1, typename T2, typename T3,
        typename = std::enable_if_t<!std::is_same<T2, Dummy *>::value && !std::is_same<T3, Dummy *>::value>>
    void callRemoteMethod(const QString &name, const T1 &arg1, const T2 &arg2, const T3 &arg3)
    {
        writeData(name, arg1, arg2, arg3);
    }

    // Getter: sends the command and waits, without time-out, for the reply.
    // Throws Vantle::Error when the connection breaks first.
    template <typename R, typename T1, typename T2, typename T3>
    R callRemoteMethod(const QString &name, const T1 &arg1, const T2 &arg2, const T3 &arg3) const
    {
        writeData(name, arg1, arg2, arg3);
        while (m_socket->bytesToWrite() > 0) {
            if (!m_socket->waitForBytesWritten(30000)) {
                break;
            }
        }
        return readReply<R>(name);
    }

    // Waits, without time-out, for the reply to the command name sent last.
    // Throws Vantle::Error when the connection breaks first.
    template <typename R>
    R readReply(const QString &name) const
    {
        QByteArray command;
        QByteArray data;
        for (;;) {
            while (!receivePacket(m_socket, &command, &data)) {
                if (!m_socket->waitForReadyRead(-1)) {
                    throwConnectionLost(name);
                }
            }
            if (command != Protocol::UnknownCommand) {
                break;
            }
            // The answer to an unknown setter sent before is skipped; one to
            // this very command means no value will come.
            if (unknownCommandName(data) == name) {
                throwUnknownCommand(name);
            }
        }

        QDataStream stream(data);
        stream.setVersion(Protocol::DataStreamVersion);
        R result;
        stream >> result;
        return result;
    }

    template <typename T1, typename T2, typename T3>
    void writeData(const QString &name, const T1 &arg1, const T2 &arg2, const T3 &arg3) const
    {
        QByteArray data;
        QDataStream stream(&data, QIODevice::WriteOnly);
        stream.setVersion(Protocol::DataStreamVersion);
        writeArgument(stream, arg1);
        writeArgument(stream, arg2);
        writeArgument(stream, arg3);
        sendPacket(m_socket, name.toLatin1(), data);
        m_socket->flush();
    }

    // Makes sure the object holds an authorized connection to the server.
    bool authorize();

    // Why work for the privileged server was not done: it cannot be reached,
    // or it stopped answering.
    static QString unreachableText();
    static QString lostText();

protected:
    // Drops the connection, if any; the next call makes a new one.
    void disconnectFromServer();

    // True when calls may go to the server. A new connection is authorized and
    // gets "Create" with the type name and the arguments (each as a QVariant).
    bool connectToServer(const QVariantList &arguments = QVariantList());
    // As above, on connection, an authorized one that an object of the same
    // type let go of (see releaseConnection()), when it is still connected:
    // the "Create" then replaces that object on the server without a new
    // authorization. Without one, a new connection is made. The object owns
    // connection afterwards in either case.
    bool connectToServer(const QVariantList &arguments, QLocalSocket *connection);
    // Hands the connection, if any and when it belongs to this thread, to the
    // caller without ending it: the served object stays until the next
    // "Create" on it. The object then has none; null when it had none.
    QLocalSocket *releaseConnection();

private:
    template <typename T>
    static void writeArgument(QDataStream &stream, const T &value)
    {
        if constexpr (!std::is_same<T, Dummy *>::value) {
            if constexpr (std::is_enum<T>::value) {
                stream << qint32(value);
            } else {
                stream << value;
            }
        }
    }

    // Tells the remote client that the connection broke while it waited for
    // the reply to command, and throws why.
    [[noreturn]] void throwConnectionLost(const QString &command) const;
    // The length announced by a packet that is only partly there, if any.
    QString pendingPacketSize() const;
    // Whether the process listening on the connected socket may get the key.
    bool isTrustedServer() const;
    static QString unknownCommandName(const QByteArray &data);
    [[noreturn]] static void throwUnknownCommand(const QString &name);

    const QString m_type;
    QLocalSocket *m_socket = nullptr;
};

} // namespace Vantle
