#pragma once

#include <QByteArray>
#include <QString>

// What the journal's writer (keptasidejournal.cpp) and its recovery
// (journalrecovery.cpp) share.
namespace Vantle {

namespace KeptAsideJournalPrivate {

inline const QString setAsideSuffix = QStringLiteral(".before-installation");
// The user's entry out of the way of a new version's (see keepForUser()).
inline const QString userChangedSuffix = QStringLiteral(".user-changed");
inline const QString keptSuffix = QStringLiteral(".tmpUpdate");
inline const QString copiedSuffix = QStringLiteral(".before-edit");
// Where a copy is written before it gets its name, on a file system that
// cannot make a file without one (see TargetFileSystem::makeBackupAs).
inline const QString partSuffix = QStringLiteral(".part");

// The SHA-1 of what the file at path holds; empty with the reason when it
// cannot be read.
QByteArray digestOf(const QString &path, QString *reason);

} // namespace KeptAsideJournalPrivate

} // namespace Vantle
