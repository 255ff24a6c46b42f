#pragma once

#include <QByteArray>
#include <QDataStream>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <exception>
#include <type_traits>

namespace Vantle {

// A packet's data block that announces more elements or bytes than it holds,
// nests values deeper than the server follows, or holds a value the server
// does not make. The connection that sent it ends; the server goes on.
class MalformedPacket : public std::exception
{
public:
    explicit MalformedPacket(const char *reason)
        : m_reason(reason)
    {
    }
    const char *what() const noexcept override
    {
        return m_reason;
    }

private:
    const char *m_reason;
};

// Reads one value from a packet's data block as QDataStream reads it, after
// checking every count the value holds against the bytes left in the block:
// QDataStream reserves room for as many elements as a list announces before
// it reads one, so a forged count would make the server allocate gigabytes
// for nothing, or throw out of it. Throws MalformedPacket instead. A value
// cut short by the end of the block reads as QDataStream reads it (zero,
// empty or invalid). The stream must work on a QBuffer, or another device
// that can seek.
void readChecked(QDataStream &stream, QString &value);
void readChecked(QDataStream &stream, QByteArray &value);
void readChecked(QDataStream &stream, QStringList &value);
void readChecked(QDataStream &stream, QList<qint64> &value);
void readChecked(QDataStream &stream, QList<quint32> &value);
// Only the types a client's values can take (Qt's plain value types, their
// lists and maps, repositories) nested at most a few levels; values of the
// window system, which a server without one cannot always make (a QBitmap
// aborts it), are refused.
void readChecked(QDataStream &stream, QVariant &value);

// Numbers, flags and enumerators hold no count.
template <typename T>
std::enable_if_t<std::is_arithmetic<T>::value> readChecked(QDataStream &stream, T &value)
{
    stream >> value;
}

} // namespace Vantle
