#include "operations/journalformat.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QIODevice>

#include <array>
#include <memory>

namespace Vantle {

namespace JournalFormat {

namespace {

const QByteArray magic = QByteArrayLiteral("VantleJournal3");
// The format before the envelopes: records without length, the created, moved
// and put-back entries and the rollback's end carried as tagged names of
// Kept records.
const QByteArray earlierMagic = QByteArrayLiteral("VantleKeptAside2");
// One fixed version, so that a tool built with another Qt reads what this
// one wrote.
constexpr QDataStream::Version streamVersion = QDataStream::Qt_5_15;
// Type (2), length (4) before the payload; the checksum (4) after it.
constexpr int envelopeHead = 6;
constexpr int envelopeTail = 4;

quint32 crc32(const char *bytes, int size, quint32 crc = 0)
{
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> entries{};
        for (quint32 i = 0; i < 256; ++i) {
            quint32 value = i;
            for (int bit = 0; bit < 8; ++bit) {
                value = (value & 1) ? 0xEDB88320u ^ (value >> 1) : value >> 1;
            }
            entries[i] = value;
        }
        return entries;
    }();
    crc = ~crc;
    for (int i = 0; i < size; ++i) {
        crc = table[(crc ^ quint8(bytes[i])) & 0xFF] ^ (crc >> 8);
    }
    return ~crc;
}

quint32 readBigEndian32(const char *bytes)
{
    return (quint32(quint8(bytes[0])) << 24) | (quint32(quint8(bytes[1])) << 16) | (quint32(quint8(bytes[2])) << 8) |
           quint32(quint8(bytes[3]));
}

void appendBigEndian32(QByteArray *bytes, quint32 value)
{
    bytes->append(char(value >> 24)).append(char(value >> 16)).append(char(value >> 8)).append(char(value));
}

bool isKnown(quint16 type)
{
    return type >= quint16(RecordType::Kept) && type <= quint16(RecordType::Replacing);
}

// Reads the fields in order; false when they are cut short.
template <typename... Fields>
bool readFields(QDataStream &stream, Fields &...fields)
{
    (stream >> ... >> fields);
    return stream.status() == QDataStream::Ok;
}

// The earlier format's records. Created, moved and put-back entries and the
// rollback's end were Kept records with no original, under a tag and their
// fields in base64url; a kind it did not know ended its reading.
void readEarlierRecords(QDataStream &stream, Journal *journal)
{
    enum Kind : quint8 { Kept = 1, Succeeded = 2, Saved = 3, Committed = 4, Owed = 5, SetAside = 6, Copied = 7 };
    const QString createdTag = QStringLiteral("vantle-created:");
    const QString putBackTag = QStringLiteral("vantle-put-back:");
    const QString rolledBackTag = QStringLiteral("vantle-rolled-back:");
    const QString movedTag = QStringLiteral("vantle-moved:");
    const auto tagged = [](const QString &text, const QString &tag) {
        QDataStream *fields = new QDataStream(
            QByteArray::fromBase64(text.mid(tag.size()).toLatin1(), QByteArray::Base64UrlEncoding));
        fields->setVersion(streamVersion);
        return std::unique_ptr<QDataStream>(fields);
    };
    for (;;) {
        quint8 kind = 0;
        if (!readFields(stream, kind)) {
            return;
        }
        Record record;
        switch (kind) {
        case Succeeded:
            record.type = RecordType::Succeeded;
            break;
        case Kept:
        case SetAside:
        case Copied: {
            if (!readFields(stream, record.path, record.other)) {
                return;
            }
            record.type = kind == Kept ? RecordType::Kept : kind == SetAside ? RecordType::SetAside : RecordType::Copied;
            if (kind != Kept || !record.path.isEmpty()) {
                break;
            }
            const QString name = record.other;
            if (name.startsWith(createdTag)) {
                record = Record{RecordType::Created, {}, {}, {}, {}, {}, false, 0};
                if (!readFields(*tagged(name, createdTag), record.time, record.paths)) {
                    continue;
                }
            } else if (name.startsWith(movedTag)) {
                EntryIdentity moved;
                record = Record{RecordType::Moved, {}, {}, {}, {}, {}, false, 0};
                if (!readFields(*tagged(name, movedTag), record.time, record.path, record.other, moved.device,
                                moved.inode) ||
                    record.path.isEmpty() || record.other.isEmpty()) {
                    continue;
                }
                // Which entry, without what it held: no type, so that it
                // counts for no entry under the rule of identities.
                record.identities = {moved};
            } else if (name == rolledBackTag) {
                record = Record{RecordType::RolledBack, {}, {}, {}, {}, {}, false, 0};
            } else if (name.startsWith(putBackTag)) {
                record = Record{RecordType::PutBack, {}, {}, {}, {}, {}, false, 0};
                if (!readFields(*tagged(name, putBackTag), record.path, record.other) || record.path.isEmpty()) {
                    continue;
                }
            }
            break;
        }
        case Saved:
            record.type = RecordType::Saved;
            if (!readFields(stream, record.path, record.flag, record.data)) {
                return;
            }
            break;
        case Committed:
            record.type = RecordType::Committed;
            if (!readFields(stream, record.path, record.data)) {
                return;
            }
            break;
        case Owed:
            record.type = RecordType::Owed;
            if (!readFields(stream, record.path, record.other, record.data)) {
                return;
            }
            break;
        default:
            return;
        }
        journal->records.append(record);
    }
}

// Whether bytes are the start of a header and no more: what a process
// killed while it made the journal, or wrote its header, leaves.
bool isCutHeader(const QByteArray &bytes)
{
    for (const QByteArray &format : {magic, earlierMagic}) {
        QByteArray start;
        QDataStream stream(&start, QIODevice::WriteOnly);
        stream.setVersion(streamVersion);
        stream << format;
        // The owner's id (8 bytes), the length of its start mark (4) and
        // the mark (a few dozen bytes) may follow in part; a header read
        // whole never comes here.
        const int longestRest = int(sizeof(qint64)) + int(sizeof(quint32)) + 64;
        if (start.startsWith(bytes) || (bytes.startsWith(start) && bytes.size() < start.size() + longestRest)) {
            return true;
        }
    }
    return false;
}

} // namespace

QByteArray encodeHeader(qint64 owner, const QByteArray &ownerStart)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream.setVersion(streamVersion);
    stream << magic << owner << ownerStart;
    return bytes;
}

QByteArray encode(const Record &record)
{
    QByteArray payload;
    {
        QDataStream stream(&payload, QIODevice::WriteOnly);
        stream.setVersion(streamVersion);
        stream << record.path << record.other << record.paths << record.identities << record.data << record.flag
               << record.time;
    }
    QByteArray bytes;
    bytes.reserve(envelopeHead + payload.size() + envelopeTail);
    const quint16 type = quint16(record.type);
    bytes.append(char(type >> 8)).append(char(type));
    appendBigEndian32(&bytes, quint32(payload.size()));
    bytes.append(payload);
    appendBigEndian32(&bytes, crc32(bytes.constData(), bytes.size()));
    return bytes;
}

ReadResult read(QIODevice *device, Journal *journal, QString *reason)
{
    const QByteArray bytes = device->readAll();
    QDataStream header(bytes);
    header.setVersion(streamVersion);
    QByteArray format;
    if (!readFields(header, format, journal->owner, journal->ownerStart) ||
        (format != magic && format != earlierMagic)) {
        return isCutHeader(bytes) ? ReadResult::Unwritten : ReadResult::NotAJournal;
    }
    if (format == earlierMagic) {
        journal->earlierFormat = true;
        readEarlierRecords(header, journal);
        return ReadResult::Read;
    }
    int at = int(header.device()->pos());
    while (at < bytes.size()) {
        const int left = bytes.size() - at;
        if (left < envelopeHead) {
            // The head of a record its process did not finish writing.
            break;
        }
        const quint16 type = quint16((quint8(bytes.at(at)) << 8) | quint8(bytes.at(at + 1)));
        const quint32 length = readBigEndian32(bytes.constData() + at + 2);
        if (quint64(length) + envelopeHead + envelopeTail > quint64(left)) {
            break;
        }
        const int end = at + envelopeHead + int(length) + envelopeTail;
        const bool checked = crc32(bytes.constData() + at, envelopeHead + int(length)) ==
                             readBigEndian32(bytes.constData() + end - envelopeTail);
        if (!checked) {
            if (end == bytes.size()) {
                // Its last bytes never reached the disk.
                break;
            }
            *reason = QCoreApplication::translate("Vantle::KeptAsideJournal", "the record at byte %1 is damaged")
                          .arg(at);
            return ReadResult::Damaged;
        }
        if (isKnown(type)) {
            Record record;
            record.type = RecordType(type);
            QDataStream payload(bytes.mid(at + envelopeHead, int(length)));
            payload.setVersion(streamVersion);
            if (!readFields(payload, record.path, record.other, record.paths, record.identities, record.data,
                            record.flag, record.time)) {
                *reason = QCoreApplication::translate("Vantle::KeptAsideJournal",
                                                      "the record at byte %1 cannot be read")
                              .arg(at);
                return ReadResult::Damaged;
            }
            journal->records.append(record);
        } else {
            ++journal->unknownRecords;
        }
        at = end;
    }
    return ReadResult::Read;
}

} // namespace JournalFormat

} // namespace Vantle
