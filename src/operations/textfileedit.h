#pragma once

#include <QString>

namespace Vantle {

// Reading and rewriting the text files that "Replace" and "LineReplace" edit.
namespace TextFileEdit {

// The whole file decoded as UTF-8, or as UTF-16/32 when a byte-order mark
// says so (the mark is not part of the text). False when it cannot be read,
// with the reason in reason (may be null).
bool read(const QString &path, QString *text, QString *reason = nullptr);

// Replaces the file's content with text in UTF-8, without a byte-order mark:
// written beside it and renamed over it, so that a failure keeps the old
// content; the file keeps its owner, group and mode, and a link stays a link
// to the rewritten file.
bool write(const QString &path, const QString &text);

} // namespace TextFileEdit

} // namespace Vantle
