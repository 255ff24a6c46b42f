#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

QT_BEGIN_NAMESPACE
class QFile;
class QIODevice;
QT_END_NAMESPACE

// Relocation of a Qt installation: the folder it was built for, as its qmake
// reports it, rewritten in its binaries (keeping each field's size)
// and its text files. Free functions without state; they never throw and
// report failures by their result and the log. They run on the calling
// thread; their waits keep that thread's events flowing.
namespace QtPatch {

// The properties in the output of "qmake -query": one "NAME:value" a line
// (line ends "\n", "\r\n" or "\r"; the first colon separates, so values keep
// further colons). Lines without a colon and values "**Unknown**" are
// skipped; a later line of a name replaces an earlier one. Values are UTF-8.
QHash<QString, QByteArray> readQmakeOutput(const QByteArray &output);

// Runs the qmake at qmakePath with "-query", up to three times until it
// answers with properties. A run that does not end within 10 s is killed, a
// run that crashes ends the attempts, and a run without properties is
// followed by a 500 ms pause. Appended to output (when not null): the
// standard output of every run that ended, or the note "<path> is not
// existing" or "<path> is not executable", in which case nothing is started.
// Empty on failure.
QHash<QString, QByteArray> qmakeValues(const QString &qmakePath, QByteArray *output);

// Opens file, which must not be open yet, for reading and writing. A file
// that cannot be opened is tried again every 500 ms for up to 30 s, since
// another program may hold it. Does not take ownership of file.
bool openFileForPatching(QFile *file);

// Overwrites every occurrence of oldValue in device with newValue, padded
// with NUL bytes to the length of oldValue when shorter, so a field keeps its
// size. A newValue longer than oldValue overwrites what follows the match:
// the caller makes sure it fits. device must be open for exactly reading and
// writing, and oldValue must not be empty; otherwise nothing is written and
// the result is false. False as well when a write fails (logged). True when
// nothing matched. The device is left at position 0.
bool patchBinaryFile(QIODevice *device, const QByteArray &oldValue, const QByteArray &newValue);
// The largest file patchBinaryFile(QFile *, ...) reads into memory whole.
constexpr qint64 maximumBinaryFileSize = qint64(1) << 30;
// Every pair of pairs, in the hash's order, as the device form does, on the
// content of file (opened by openFileForPatching), patched in memory: the
// file is read whole and closed, and where a pair matched, written anew
// beside and renamed over it, named at each step in the run's journal
// (Vantle::KeptAsideJournal::rewrite), keeping its owner, group and mode. A
// kill or a failed write leaves it as it was or patched whole, never in
// part. False with the reason when it is larger than
// maximumBinaryFileSize, or cannot be read or written. A pair with an empty
// old value is only logged.
bool patchBinaryFile(QFile *file, const QHash<QByteArray, QByteArray> &pairs, QString *error);
// The form above on the file at path, opened with openFileForPatching, for
// one pair; false when it does not exist or cannot be opened, or the old
// value is empty, and when it cannot be patched (logged).
bool patchBinaryFile(const QString &path, const QByteArray &oldValue, const QByteArray &newValue);

// Replaces in the text file at path every occurrence of each key of pairs by
// its value, pair after pair (a later pair sees what earlier ones wrote).
// The new content is written beside the file and renamed over it, named in
// the run's journal as patchBinaryFile() does, so a failure or a kill leaves
// the old content; false then, and when the file cannot be read.
bool patchTextFile(const QString &path, const QHash<QByteArray, QByteArray> &pairs);

} // namespace QtPatch
