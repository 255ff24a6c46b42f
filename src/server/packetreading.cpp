#include "server/packetreading.h"

#include "foundation/repository.h"

#include <QIODevice>
#include <QMetaType>
#include <QtEndian>

namespace Vantle {

namespace {

// What a string or byte array announces for a null one.
constexpr quint32 NullMarker = 0xffffffffu;
// The fewest bytes a QVariant takes: its type and its null flag.
constexpr qint64 MinimumVariantSize = 5;
// The program's own values nest two levels (a list of repositories, a map of
// texts); a client that nests deeper gets nothing the server needs to follow,
// and Qt's reader would follow it until the thread's stack runs out.
constexpr int MaxNesting = 32;

const char *const CountTooLarge = "a count exceeds the bytes left in the packet";

qint64 bytesLeft(QDataStream &stream)
{
    return stream.device() ? stream.device()->bytesAvailable() : 0;
}

// The 32-bit count the stream reads next, left unread; false when fewer than
// four bytes are left.
bool peekCount(QDataStream &stream, quint32 *count)
{
    const QByteArray bytes = stream.device() ? stream.device()->peek(int(sizeof(quint32))) : QByteArray();
    if (bytes.size() != int(sizeof(quint32))) {
        return false;
    }
    *count = stream.byteOrder() == QDataStream::BigEndian ? qFromBigEndian<quint32>(bytes.constData())
                                                          : qFromLittleEndian<quint32>(bytes.constData());
    return true;
}

// Throws when the count the stream reads next, times size, is more bytes
// than follow the count.
void checkCount(QDataStream &stream, qint64 size)
{
    quint32 count = 0;
    if (peekCount(stream, &count) && qint64(count) * size > bytesLeft(stream) - qint64(sizeof(quint32))) {
        throw MalformedPacket(CountTooLarge);
    }
}

// The count of a string or a byte array is its size in bytes.
void checkByteCount(QDataStream &stream)
{
    quint32 count = 0;
    if (peekCount(stream, &count) && count != NullMarker
        && qint64(count) > bytesLeft(stream) - qint64(sizeof(quint32))) {
        throw MalformedPacket(CountTooLarge);
    }
}

// A bit array counts bits.
void checkBitCount(QDataStream &stream)
{
    quint32 bits = 0;
    if (peekCount(stream, &bits) && (qint64(bits) + 7) / 8 > bytesLeft(stream) - qint64(sizeof(quint32))) {
        throw MalformedPacket(CountTooLarge);
    }
}

// Goes through the elements of a list or map as QDataStream does: a count,
// then the elements until one fails. Each element takes at least
// minimumSize bytes.
template <typename ReadElement>
void readElements(QDataStream &stream, qint64 minimumSize, ReadElement readElement)
{
    checkCount(stream, minimumSize);
    quint32 count = 0;
    stream >> count;
    for (quint32 i = 0; i < count; ++i) {
        readElement();
        if (stream.status() != QDataStream::Ok) {
            break;
        }
    }
}

// A date and time whose spec names a time zone makes Qt read that zone's
// file, by a name the sender chose: no value of a packet opens a file. The
// stream stays where it was.
void checkDateTime(QDataStream &stream)
{
    QIODevice *device = stream.device();
    const qint64 start = device->pos();
    const QDataStream::Status status = stream.status();
    qint64 julianDay = 0;
    quint32 milliseconds = 0;
    qint8 spec = 0;
    stream >> julianDay >> milliseconds >> spec;
    const bool namesZone = stream.status() == QDataStream::Ok && spec == qint8(Qt::TimeZone);
    device->seek(start);
    stream.resetStatus();
    stream.setStatus(status);
    if (namesZone) {
        throw MalformedPacket("a date and time in a time zone named by the packet");
    }
}

bool isRepository(int type)
{
    return type == qMetaTypeId<Repository>();
}

// Values without counts of their own (or only those of strings and byte
// arrays, which Qt reads as the bytes arrive), which Qt makes and reads
// without a window system.
bool isPlainType(int type)
{
    switch (type) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::QChar:
    case QMetaType::QBitArray:
    case QMetaType::QDate:
    case QMetaType::QTime:
    case QMetaType::QDateTime:
    case QMetaType::QUrl:
    case QMetaType::QLocale:
    case QMetaType::QRect:
    case QMetaType::QRectF:
    case QMetaType::QSize:
    case QMetaType::QSizeF:
    case QMetaType::QLine:
    case QMetaType::QLineF:
    case QMetaType::QPoint:
    case QMetaType::QPointF:
    case QMetaType::QRegExp:
    case QMetaType::QUuid:
    case QMetaType::Long:
    case QMetaType::Short:
    case QMetaType::Char:
    case QMetaType::ULong:
    case QMetaType::UShort:
    case QMetaType::UChar:
    case QMetaType::Float:
    case QMetaType::SChar:
    case QMetaType::QRegularExpression:
    case QMetaType::QJsonValue:
    case QMetaType::QJsonObject:
    case QMetaType::QJsonArray:
    case QMetaType::QJsonDocument:
    case QMetaType::Nullptr:
    case QMetaType::QCborSimpleType:
    // Settings files of graphical programs hold these; they are plain numbers
    // and texts.
    case QMetaType::QFont:
    case QMetaType::QColor:
    case QMetaType::QTextLength:
    case QMetaType::QMatrix:
    case QMetaType::QTransform:
    case QMetaType::QMatrix4x4:
    case QMetaType::QVector2D:
    case QMetaType::QVector3D:
    case QMetaType::QVector4D:
    case QMetaType::QQuaternion:
    case QMetaType::QSizePolicy:
        return true;
    default:
        return isRepository(type);
    }
}

// Reads one QVariant as QVariant::load does, without keeping it, and throws
// where a count does not fit or a type is not plain.
void walkVariant(QDataStream &stream, int depth)
{
    if (depth > MaxNesting) {
        throw MalformedPacket("values nested too deeply");
    }
    quint32 type = 0;
    qint8 isNull = 0;
    stream >> type >> isNull;
    if (stream.status() != QDataStream::Ok) {
        // QVariant::load makes an invalid value of a cut header.
        return;
    }
    if (type == quint32(QVariant::UserType)) {
        QByteArray name;
        readChecked(stream, name);
        type = quint32(QMetaType::type(name.constData()));
        if (type == quint32(QMetaType::UnknownType) || !isRepository(int(type))) {
            throw MalformedPacket("a value of a type the server does not make");
        }
    }

    switch (type) {
    case QMetaType::UnknownType:
        return;
    case QMetaType::QVariant:
        walkVariant(stream, depth + 1);
        return;
    case QMetaType::QVariantList:
        readElements(stream, MinimumVariantSize, [&] { walkVariant(stream, depth + 1); });
        return;
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash:
        readElements(stream, qint64(sizeof(quint32)) + MinimumVariantSize, [&] {
            QString key;
            readChecked(stream, key);
            walkVariant(stream, depth + 1);
        });
        return;
    case QMetaType::QStringList:
        readElements(stream, qint64(sizeof(quint32)), [&] {
            QString item;
            readChecked(stream, item);
        });
        return;
    case QMetaType::QByteArrayList:
        readElements(stream, qint64(sizeof(quint32)), [&] {
            QByteArray item;
            readChecked(stream, item);
        });
        return;
    case QMetaType::QString: {
        QString text;
        readChecked(stream, text);
        return;
    }
    case QMetaType::QByteArray: {
        QByteArray bytes;
        readChecked(stream, bytes);
        return;
    }
    case QMetaType::QBitArray:
        checkBitCount(stream);
        break;
    case QMetaType::QDateTime:
        checkDateTime(stream);
        break;
    default:
        if (!isPlainType(int(type))) {
            throw MalformedPacket("a value of a type the server does not make");
        }
        break;
    }
    QVariant scratch(int(type), nullptr);
    if (!QMetaType::load(stream, int(type), scratch.data())) {
        stream.setStatus(QDataStream::ReadCorruptData);
    }
}

} // namespace

void readChecked(QDataStream &stream, QString &value)
{
    checkByteCount(stream);
    stream >> value;
}

void readChecked(QDataStream &stream, QByteArray &value)
{
    checkByteCount(stream);
    stream >> value;
}

void readChecked(QDataStream &stream, QStringList &value)
{
    value.clear();
    checkCount(stream, qint64(sizeof(quint32)));
    quint32 count = 0;
    stream >> count;
    value.reserve(int(count));
    for (quint32 i = 0; i < count; ++i) {
        QString item;
        readChecked(stream, item);
        if (stream.status() != QDataStream::Ok) {
            value.clear();
            return;
        }
        value.append(item);
    }
}

void readChecked(QDataStream &stream, QList<qint64> &value)
{
    checkCount(stream, qint64(sizeof(qint64)));
    stream >> value;
}

void readChecked(QDataStream &stream, QList<quint32> &value)
{
    checkCount(stream, qint64(sizeof(quint32)));
    stream >> value;
}

void readChecked(QDataStream &stream, QVariant &value)
{
    // The checks follow QVariant::load of Qt 5's forms.
    Q_ASSERT(stream.version() >= QDataStream::Qt_5_0);
    QIODevice *device = stream.device();
    if (!device || device->isSequential()) {
        throw MalformedPacket("a value that cannot be checked before it is read");
    }
    // Gone through once for the checks, then read by Qt from the same place.
    const qint64 start = device->pos();
    const QDataStream::Status status = stream.status();
    walkVariant(stream, 0);
    device->seek(start);
    stream.resetStatus();
    stream.setStatus(status);
    stream >> value;
}

} // namespace Vantle
