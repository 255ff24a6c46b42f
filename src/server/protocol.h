#pragma once

#include <QByteArray>
#include <QDataStream>
#include <QString>

class QIODevice;

namespace Vantle {

// Vocabulary of the local-socket protocol between the user-interface process
// and the privileged server. Both ends are the same executable.
namespace Protocol {

enum Mode {
    Debug = 0,
    Production = 1
};

enum StartAs {
    User = 0,
    SuperUser = 1
};

inline constexpr char ModeDebug[] = "DEBUG";
inline constexpr char ModeProduction[] = "PRODUCTION";

inline constexpr char DefaultSocket[] = "vtl_srv";

// The default of the debug-mode key. Use debugServerKey(): the environment
// variable DebugServerKeyVariable replaces this value when it is set.
inline constexpr char DebugServerKey[] = "VantleDebugServerKeyVtl";
static_assert(sizeof(DebugServerKey) == 24, "the debug key is 23 letters");
inline constexpr char DebugServerKeyVariable[] = "VANTLE_DEBUG_SERVER_KEY";

// The key of a debug-mode server or client when none is given, and the
// initial key of client and server objects.
QString debugServerKey();

inline constexpr char Authorize[] = "Authorize";
inline constexpr char Create[] = "Create";
inline constexpr char Destroy[] = "Destroy";
inline constexpr char GetQProcessSignals[] = "GetQProcessSignals";
inline constexpr char Shutdown[] = "Shutdown";
inline constexpr char Reply[] = "Reply";
// The answer to a command the server does not know; its data block holds that
// command's name (QString), so that a waiting getter learns it gets no value.
inline constexpr char UnknownCommand[] = "UnknownCommand";

inline constexpr char QProcess[] = "QProcess";
inline constexpr char QSettings[] = "QSettings";
inline constexpr char QAbstractFileEngine[] = "QAbstractFileEngine";

// Data blocks are written as Qt 5.6 wrote them, whatever Qt runs the peer.
inline constexpr int DataStreamVersion = QDataStream::Qt_5_6;

// The longest packet a connection accepts before it is authorized: an
// "Authorize" carries only a key, so anything longer is refused unread.
inline constexpr qint32 MaxUnauthorizedPacketLength = 4096;
// The longest packet an authorized connection accepts; a longer announced
// length ends the connection instead of making the server buffer it.
inline constexpr qint32 MaxPacketLength = 64 * 1024 * 1024;

// A connection that has not authorized within this time (ms) is closed.
inline constexpr int AuthorizationTimeout = 10000;
// Connections that may wait for authorization at the same time; further ones
// are closed as they are accepted.
inline constexpr int MaxUnauthorizedConnections = 32;

// The longest key a production server reads from its standard input, in bytes.
inline constexpr int MaxKeyLength = 1024;

} // namespace Protocol

// Writes one packet: a native-order 32-bit length, the command bytes, a NUL
// byte and the data block. Does not flush. A device that refuses a write ends
// the attempt; the packet is then incomplete and the peer never reads it.
void sendPacket(QIODevice *device, const QByteArray &command, const QByteArray &data);

// Takes one whole packet off the device. False while no whole packet is
// buffered; the device's bytes and the outputs are then untouched. A packet
// that announces a negative length is never whole.
bool receivePacket(QIODevice *device, QByteArray *command, QByteArray *data);

// The length that the next packet on the device announces, without consuming
// anything. False while fewer than 4 bytes are buffered.
bool peekPacketLength(QIODevice *device, qint32 *length);

} // namespace Vantle
