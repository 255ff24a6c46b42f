/*
 * Frames and unframes the packets that cross a QIODevice, and picks the debug key. sendPacket puts
 * a length in front of each packet. peekPacketLength looks at that length without consuming it,
 * and receivePacket relies on this to leave a packet in place until it has arrived whole.
 */
#include "server/protocol.h"

#include <QIODevice>

#include <cstring>

namespace Vantle {

QString Protocol::debugServerKey()
{
    // A variable that is set but empty counts as not set.
    const QString key = qEnvironmentVariable(DebugServerKeyVariable);
    return key.isEmpty() ? QString::fromLatin1(DebugServerKey) : key;
}

void sendPacket(QIODevice *device, const QByteArray &command, const QByteArray &data)
{
    // Counts the NUL but not its own four bytes: "Reply" with 10 data bytes gives 16, and 20 bytes
    // go out.
    const qint32 length = qint32(command.size() + 1 + data.size());
    QByteArray packet;
    packet.reserve(int(sizeof(length)) + length);
    packet.append(reinterpret_cast<const char *>(&length), int(sizeof(length)));
    packet.append(command);
    packet.append('\0');
    packet.append(data);

    while (!packet.isEmpty()) {
        const qint64 written = device->write(packet);
        if (written <= 0) {
            return;
        }
        // The device may take only part of the packet; the rest goes out in the next round.
        packet.remove(0, int(written));
    }
}

bool peekPacketLength(QIODevice *device, qint32 *length)
{
    if (device->bytesAvailable() < qint64(sizeof(qint32))) {
        return false;
    }
    const QByteArray head = device->peek(int(sizeof(qint32)));
    if (head.size() != int(sizeof(qint32))) {
        return false;
    }
    std::memcpy(length, head.constData(), sizeof(qint32));
    return true;
}

bool receivePacket(QIODevice *device, QByteArray *command, QByteArray *data)
{
    qint32 length = 0;
    if (!peekPacketLength(device, &length) || length < 0) {
        return false;
    }
    // Only whole packets are taken, so a partial one waits in the device's
    // buffer for the rest.
    if (device->bytesAvailable() < qint64(sizeof(length)) + length) {
        return false;
    }
    device->skip(sizeof(length));
    const QByteArray body = device->read(length);
    // The first NUL ends the command, so the data may hold further ones.
    const int separator = body.indexOf('\0');
    if (separator < 0) {
        *command = QByteArray();
        *data = body;
    } else {
        *command = body.left(separator);
        *data = body.mid(separator + 1);
    }
    return true;
}

} // namespace Vantle
