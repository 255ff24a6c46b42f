#pragma once

#include <QString>

namespace XoUpdater {

// The one version order of the system. Both texts are split at "." and "-";
// numeric parts compare as numbers, a part "x" makes the rest equal, and the
// first pair of non-numeric parts decides by its text comparison. Only the
// sign of the result means anything. Thread-safe, never fails.
int compareVersion(const QString &lhs, const QString &rhs);

} // namespace XoUpdater
