#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

namespace Vantle {

struct EntryIdentity;

// Whole-file writes below a target, through the file engine Qt picks for the
// path: while the remote client is active, the privileged server's.

// Replaces the file at path with data as a whole, or leaves it as it was: the
// data is written to a new file beside it, which takes the old file's
// permissions, and renamed over it with rename(2); a symbolic link at path is
// replaced, not followed. Every step goes through the file engine Qt picks for
// the path, the privileged server's included. Refuses a folder and a file that
// is not writable. A short write (a full disk, a file-size limit) sets no
// error on the device, so the byte count decides. Returns false with the
// reason in errorString (may be null); never throws.
bool saveFileAtomically(const QString &path, const QByteArray &data, QString *errorString = nullptr);

// As saveFileAtomically, through the temporary file named temporary, which
// must lie beside path: a name that the caller clears, and can name in a
// journal, where a random one would stay behind a process killed in the
// middle. Whatever has that name goes first, a link as the link itself.
bool saveFileThrough(const QString &path, const QString &temporary, const QByteArray &data,
                     QString *errorString = nullptr);

// Called with the file written under its temporary name, whole, right before
// the rename that puts it in place: written is what the file is (see
// EntryIdentity), taken on its descriptor by the side that wrote it (the
// privileged server for a file of root's), which the rename keeps. The
// caller names it in its journal there, so that no moment after the rename
// leaves it unnamed. False, with the reason, leaves path as it was and the
// temporary file removed.
using BeforeRename = std::function<bool(const EntryIdentity &written, QString *reason)>;

// As saveFileThrough, with beforeRename called before the rename.
bool saveFileThrough(const QString &path, const QString &temporary, const QByteArray &data,
                     const BeforeRename &beforeRename, QString *errorString = nullptr);

// Replaces the content of the existing file at path with data as
// saveFileThrough does, through the first free name "<file>.new[.N]" beside
// the file rewritten, made exclusively (an entry that has such a name, the
// user's own draft, stays as it is), keeping the file's owner, group and
// mode (set-id bits included); a symbolic link at path stays and the file
// it leads to is rewritten. Refuses anything but a file, and fails, keeping
// the old file, where the owner cannot be kept. Returns false with the
// reason in errorString (may be null); never throws.
bool rewriteFile(const QString &path, const QByteArray &data, QString *errorString = nullptr);

// Called with the file the write goes to (the one a link at the path
// leads to) and a passing name, before that name is made, for the caller
// to name it in its journal; again with the next name when another entry
// took that one before it could be made. False, with the reason, stops
// the write before it touches anything.
using BeforeWrite = std::function<bool(const QString &file, const QString &passing, QString *reason)>;

// Makes the first free name of "<path>.new", "<path>.new.1", ... beside
// path with make, which must create exclusively (never through or over an
// entry there), and answers it; beforeWrite is called with each name before
// it is made (the caller names it in its journal). An entry at a name,
// another's or one that takes it meanwhile, is passed, never cleared. Empty,
// with the reason in errorString (may be null), when beforeWrite or make
// fails otherwise or no name is free.
using MakeExclusively = std::function<bool(const QString &name, QString *reason)>;
QString makeFreePassingName(const QString &path, const BeforeWrite &beforeWrite, const MakeExclusively &make,
                            QString *errorString = nullptr);

// As saveFileThrough, through the first free name "<path>.new[.N]" beside
// path, made exclusively, with beforeWrite called before each name is made
// and beforeRename (with the file written) before the rename: nothing that
// stands beside path is removed or written through.
bool saveFileThroughFreeName(const QString &path, const QByteArray &data, const BeforeWrite &beforeWrite,
                             const BeforeRename &beforeRename, QString *errorString = nullptr);

// As rewriteFile, with beforeWrite called before the passing name is made
// and beforeRename (with the file written) before the rename.
bool rewriteFile(const QString &path, const QByteArray &data, const BeforeWrite &beforeWrite,
                 const BeforeRename &beforeRename, QString *errorString = nullptr);

} // namespace Vantle
