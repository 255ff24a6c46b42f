#pragma once

#include "foundation/entryidentity.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

class QIODevice;

namespace Vantle {

// The journal of a run (see KeptAsideJournal) as bytes: a header that names
// the process writing it, then one record after the other, each appended
// and handed to the disk before the step it names happens.
//
// Each record lies in an envelope: its head (type and length of what
// follows) with a checksum of its own, the payload, and a checksum over
// all of it, so that a reader passes over a type it does not know, and
// tells a record cut short by a killed write or a power cut (the last one,
// its bytes not all there or zero) from a journal damaged in its middle. A
// length is believed only once its head checks out: a damaged one never
// reads as the end of the journal. The header carries a checksum too.
namespace JournalFormat {

enum class RecordType : quint16 {
    // An entry renamed aside for the rollback: path, and its kept name in
    // other; identities holds the entry as it was renamed. A copy made for
    // the rollback has none: a Made record of other names it once made.
    // With an empty path: a folder made to hold kept entries, which goes
    // once empty.
    Kept = 1,
    // The run succeeded.
    Succeeded = 2,
    // A file's content before the run: path, whether it existed (flag),
    // content (data).
    Saved = 3,
    // The run's new data file: its final name (path) and digest (data).
    Committed = 4,
    // A finished file renamed into place after the data file: path to
    // other, digest (data).
    Owed = 5,
    // A file of the user's renamed out of the way of the run's own: path,
    // its new name in other; it stays there once the run succeeded.
    SetAside = 6,
    // A copy of the file at path made before a step edits it, in other;
    // identities holds the file path leads to as it was copied. With flag:
    // no copy, the entry at path itself (a link as the link) renamed to
    // other, which identities holds as it was. It stays once the run
    // succeeded, for the step's undo.
    Copied = 7,
    // Entries the run is about to create (paths), named when (time, ms
    // since the epoch) with nothing at any of them.
    Created = 8,
    // What the run left at paths after its last write to them: identities,
    // one per path (invalid where nothing was there).
    Made = 9,
    // The entry at path the run is about to move to other, named when
    // (time), and which entry it is (identities, one).
    Moved = 10,
    // An entry kept at other that could not go back to path: it goes back
    // once path is free, whatever the run's end.
    PutBack = 11,
    // The run's rollback ended: what is still kept could not go back.
    RolledBack = 12,
    // A file the run wrote under the passing name other, about to be
    // renamed over path, which holds what the run left there before (an
    // older Made record names it): identities holds the written file, one,
    // as the rename keeps it. Until a newer Made record names path, either
    // counts as what the run left there, as the rename happened or not.
    Replacing = 13,
    // What the run left at paths as soon as it made each entry, before its
    // writes into it: identities, one per path, where a path named twice
    // in the record has either as the run's (the empty file as made, and
    // the file as the writes that follow leave it, where they are known
    // before: its size and the time they set). Named without a sync of its
    // own where a Made record follows (which hands it to the disk with
    // itself); newer than a Made record of the path, it replaces it.
    Making = 14,
    // Text a step is about to add to the file at path (the file a link at
    // the step's name leads to): the bytes (data), where (time: the offset
    // they go to), at the file's start (flag) or its end, and the file as
    // it was before (identities, one). A recovery takes exactly those bytes
    // out of a file that was changed since the step wrote them.
    Added = 15,
};

// One record: the fields its type uses, the others left empty.
struct Record
{
    RecordType type = RecordType::Succeeded;
    QString path;
    QString other;
    QStringList paths;
    QVector<EntryIdentity> identities;
    QByteArray data;
    bool flag = false;
    qint64 time = 0;
};

// The journal's first bytes: its format and the process that writes it
// (its id and the mark of its start, see Platform::processStartMark).
QByteArray encodeHeader(qint64 owner, const QByteArray &ownerStart);
// One record in its envelope, ready to be appended.
QByteArray encode(const Record &record);

// A journal as read.
struct Journal
{
    qint64 owner = 0;
    QByteArray ownerStart;
    // In the order they were written.
    QVector<Record> records;
    // Written by an earlier build, in the format before the envelopes.
    bool earlierFormat = false;
    // Records of types this build does not know, passed over.
    int unknownRecords = 0;
    // Of a damaged journal: the byte where it stops being readable (records
    // holds those before it), and the whole records found after it, which
    // the journal may name but which cannot be told from the damage's
    // by their place (see ReadResult::Damaged).
    int damagedAt = -1;
    QVector<Record> recordsAfterDamage;
};

enum class ReadResult {
    // Read whole; a last record cut short by a killed write, or the zero
    // bytes a power cut leaves after the last whole one, name nothing and
    // are left out.
    Read,
    // Not a journal this build reads: a header that is damaged, of a format
    // it does not know (a later build's), or another file altogether.
    // records is empty; recordsAfterDamage holds the whole records found
    // in it all the same, and damagedAt is 0.
    NotAJournal,
    // A journal whose process ended before its header was whole (empty,
    // or the start of a header and no more): it names nothing.
    Unwritten,
    // A record in the middle cannot be read: what it and those after it
    // name is unknown, and the journal must not be carried out as it is.
    Damaged
};

// Reads the journal from device; reason names the place where a damaged
// journal stops being readable.
ReadResult read(QIODevice *device, Journal *journal, QString *reason);

} // namespace JournalFormat

} // namespace Vantle
