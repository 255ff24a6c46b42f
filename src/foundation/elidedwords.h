#pragma once

#include <QString>

QT_BEGIN_NAMESPACE
class QFontMetrics;
QT_END_NAMESPACE

namespace Vantle {

// Shortens every word of a plain text (a run without blanks: a path, an
// address) that is wider than width, in the middle, so that a label that
// wraps at blanks never needs more than width. Blanks and line breaks stay
// as they are. A text that may be rich text comes back unchanged: its
// markup must stay whole.
QString elideLongWords(const QString &text, const QFontMetrics &metrics, int width);

} // namespace Vantle
