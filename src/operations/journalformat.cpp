#include "operations/journalformat.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QIODevice>

#include <algorithm>
#include <array>
#include <memory>

namespace Vantle {

namespace JournalFormat {

namespace {

// The envelopes with a checksum of their head, and a header checksum.
const QByteArray magic = QByteArrayLiteral("VantleJournal4");
// The envelopes before: no checksum of their own on head and header, the
// length believed as it stands.
const QByteArray unsealedMagic = QByteArrayLiteral("VantleJournal3");
// The format before the envelopes: records without length, the created, moved
// and put-back entries and the rollback's end carried as tagged names of
// Kept records.
const QByteArray earlierMagic = QByteArrayLiteral("VantleKeptAside2");
// The first journals: the records of the format after them, the owner by
// its id alone.
const QByteArray firstMagic = QByteArrayLiteral("VantleKeptAside1");
// One fixed version, so that a tool built with another Qt reads what this
// one wrote.
constexpr QDataStream::Version streamVersion = QDataStream::Qt_5_15;
// Type (2) and length (4), then, sealed, their checksum (4) before the
// payload; the checksum over all of it (4) after the payload.
constexpr int envelopeHead = 6;
constexpr int headCheck = 4;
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
    return type >= quint16(RecordType::Kept) && type <= quint16(RecordType::Added);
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

// Whether bytes from from on are zero: what a power cut leaves where the
// file grew and its new bytes never reached the disk.
bool zeroFrom(const QByteArray &bytes, int from)
{
    for (int i = from; i < bytes.size(); ++i) {
        if (bytes.at(i) != '\0') {
            return false;
        }
    }
    return true;
}

enum class Envelope {
    // Whole, and it checks out.
    Whole,
    // Its head does not check out: its length is not to be believed.
    HeadDamaged,
    // It runs past the end of the bytes.
    CutShort,
    // Whole by its length, and its checksum does not check out.
    Damaged
};

int headSize(bool sealed)
{
    return envelopeHead + (sealed ? headCheck : 0);
}

// The envelope at at; end gets the byte after it when its length is
// believed.
Envelope envelopeAt(const QByteArray &bytes, int at, bool sealed, int *end)
{
    const int left = bytes.size() - at;
    const int head = headSize(sealed);
    if (left < head) {
        return Envelope::CutShort;
    }
    if (sealed &&
        crc32(bytes.constData() + at, envelopeHead) != readBigEndian32(bytes.constData() + at + envelopeHead)) {
        return Envelope::HeadDamaged;
    }
    const quint32 length = readBigEndian32(bytes.constData() + at + 2);
    if (quint64(length) + quint64(head) + envelopeTail > quint64(left)) {
        return Envelope::CutShort;
    }
    *end = at + head + int(length) + envelopeTail;
    return crc32(bytes.constData() + at, head + int(length)) == readBigEndian32(bytes.constData() + *end - envelopeTail)
               ? Envelope::Whole
               : Envelope::Damaged;
}

quint16 typeAt(const QByteArray &bytes, int at)
{
    return quint16((quint8(bytes.at(at)) << 8) | quint8(bytes.at(at + 1)));
}

// The payload of a whole envelope of a known type.
bool readPayload(const QByteArray &bytes, int at, int end, bool sealed, Record *record)
{
    record->type = RecordType(typeAt(bytes, at));
    const int head = headSize(sealed);
    QDataStream payload(bytes.mid(at + head, end - envelopeTail - at - head));
    payload.setVersion(streamVersion);
    return readFields(payload, record->path, record->other, record->paths, record->identities, record->data,
                      record->flag, record->time);
}

// The whole records of a known type that checks out, in either envelope,
// from from on: what a damaged journal may still name. A place is taken
// for a record only when its checksum holds over all of it.
QVector<Record> findRecords(const QByteArray &bytes, int from, bool sealedOnly)
{
    QVector<Record> found;
    int at = std::max(from, 0);
    while (at + envelopeHead + envelopeTail <= bytes.size()) {
        bool taken = false;
        if (isKnown(typeAt(bytes, at))) {
            for (const bool sealed : {true, false}) {
                if (!sealed && sealedOnly) {
                    continue;
                }
                int end = 0;
                Record record;
                if (envelopeAt(bytes, at, sealed, &end) == Envelope::Whole &&
                    readPayload(bytes, at, end, sealed, &record)) {
                    found.append(record);
                    at = end;
                    taken = true;
                    break;
                }
            }
        }
        if (!taken) {
            ++at;
        }
    }
    return found;
}

// Whether bytes, without the zero bytes at their end, are the start of a
// header and no more: what a process killed while it made the journal, or
// wrote its header, leaves, or a power cut after. header is the whole header
// as its owner would have written it, when the fields could be read.
bool isCutHeader(QByteArray bytes, const QByteArray &header)
{
    while (!bytes.isEmpty() && bytes.endsWith('\0')) {
        bytes.chop(1);
    }
    if (bytes.isEmpty()) {
        return true;
    }
    if (!header.isEmpty()) {
        return bytes.size() < header.size() && header.startsWith(bytes);
    }
    // A file with a whole record in it was a journal once.
    if (!findRecords(bytes, 0, false).isEmpty()) {
        return false;
    }
    for (const QByteArray &format : {magic, unsealedMagic, earlierMagic, firstMagic}) {
        QByteArray start;
        QDataStream stream(&start, QIODevice::WriteOnly);
        stream.setVersion(streamVersion);
        stream << format;
        // The owner's id (8 bytes), the length of its start mark (4), the
        // mark (a few dozen bytes) and the header's checksum (4) may follow
        // in part; a header read whole never comes here.
        const int longestRest = int(sizeof(qint64)) + int(sizeof(quint32)) + 64 + headCheck;
        if (start.startsWith(bytes) || (bytes.startsWith(start) && bytes.size() < start.size() + longestRest)) {
            return true;
        }
    }
    return false;
}

QString damageText(const char *text, int at)
{
    return QCoreApplication::translate("Vantle::KeptAsideJournal", text).arg(at);
}

} // namespace

QByteArray encodeHeader(qint64 owner, const QByteArray &ownerStart)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream.setVersion(streamVersion);
    stream << magic << owner << ownerStart;
    appendBigEndian32(&bytes, crc32(bytes.constData(), bytes.size()));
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
    bytes.reserve(headSize(true) + payload.size() + envelopeTail);
    const quint16 type = quint16(record.type);
    bytes.append(char(type >> 8)).append(char(type));
    appendBigEndian32(&bytes, quint32(payload.size()));
    appendBigEndian32(&bytes, crc32(bytes.constData(), envelopeHead));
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
    readFields(header, format);
    const bool sealed = format == magic;
    bool whole = false;
    if (sealed || format == unsealedMagic || format == earlierMagic) {
        whole = readFields(header, journal->owner, journal->ownerStart);
    } else if (format == firstMagic) {
        whole = readFields(header, journal->owner);
    }
    int at = whole ? int(header.device()->pos()) : 0;
    QByteArray written;
    if (whole && sealed) {
        written = encodeHeader(journal->owner, journal->ownerStart);
        if (bytes.size() < at + headCheck) {
            whole = false;
        } else if (!bytes.startsWith(written)) {
            // The checksum does not hold: neither owner nor records are
            // to be believed as they stand. Without a record after it, the
            // fields read were zero bytes a power cut left in place of the
            // rest of the header.
            if (isCutHeader(bytes, QByteArray())) {
                return ReadResult::Unwritten;
            }
            journal->owner = 0;
            journal->ownerStart.clear();
            journal->damagedAt = 0;
            journal->recordsAfterDamage = findRecords(bytes, 0, false);
            *reason = QCoreApplication::translate("Vantle::KeptAsideJournal", "its header is damaged");
            return ReadResult::NotAJournal;
        }
        at += headCheck;
    }
    if (!whole) {
        if (isCutHeader(bytes, written)) {
            return ReadResult::Unwritten;
        }
        journal->owner = 0;
        journal->ownerStart.clear();
        journal->damagedAt = 0;
        journal->recordsAfterDamage = findRecords(bytes, 0, false);
        *reason = format.startsWith("Vantle")
                      ? QCoreApplication::translate("Vantle::KeptAsideJournal",
                                                    "its header is damaged, or a later version wrote it")
                      : QCoreApplication::translate("Vantle::KeptAsideJournal", "it is no journal of this system");
        return ReadResult::NotAJournal;
    }
    if (format == earlierMagic || format == firstMagic) {
        journal->earlierFormat = true;
        readEarlierRecords(header, journal);
        return ReadResult::Read;
    }
    const auto damaged = [&](const QString &text, int from) {
        journal->damagedAt = from;
        journal->recordsAfterDamage = findRecords(bytes, from + 1, false);
        *reason = text;
        return ReadResult::Damaged;
    };
    while (at < bytes.size()) {
        if (zeroFrom(bytes, at)) {
            // Grown by a write that a power cut kept from the disk.
            break;
        }
        int end = 0;
        const Envelope envelope = envelopeAt(bytes, at, sealed, &end);
        if (envelope == Envelope::CutShort) {
            // The last record, which its process did not finish writing:
            // its length checked out, or it ends within its head. Without
            // a head checksum, a whole record after it tells a damaged
            // length from a cut end.
            if (!sealed && !findRecords(bytes, at + 1, false).isEmpty()) {
                return damaged(damageText("the length of the record at byte %1 is damaged", at), at);
            }
            break;
        }
        if (envelope == Envelope::HeadDamaged) {
            return damaged(damageText("the head of the record at byte %1 is damaged", at), at);
        }
        if (envelope == Envelope::Damaged) {
            if (end == bytes.size() || zeroFrom(bytes, end)) {
                // Its last bytes never reached the disk.
                break;
            }
            return damaged(damageText("the record at byte %1 is damaged", at), at);
        }
        if (isKnown(typeAt(bytes, at))) {
            Record record;
            if (!readPayload(bytes, at, end, sealed, &record)) {
                return damaged(damageText("the record at byte %1 cannot be read", at), at);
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
