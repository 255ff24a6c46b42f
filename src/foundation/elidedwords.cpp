/*
 * Walks the words of a text, measures each in the given font and rebuilds the text only where a
 * word is too wide.
 */
#include "foundation/elidedwords.h"

#include <QFontMetrics>
#include <QRegularExpression>
#include <QTextDocument>

namespace Vantle {

QString elideLongWords(const QString &text, const QFontMetrics &metrics, int width)
{
    if (width <= 0 || Qt::mightBeRichText(text)) {
        return text;
    }
    static const QRegularExpression word(QStringLiteral("\\S+"));
    QString fitted;
    int copied = 0;
    QRegularExpressionMatchIterator it = word.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        if (metrics.horizontalAdvance(match.captured()) <= width) {
            continue;
        }
        // Takes over everything since the last shortened word, fitting words and blanks alike.
        fitted += text.midRef(copied, match.capturedStart() - copied);
        fitted += metrics.elidedText(match.captured(), Qt::ElideMiddle, width);
        copied = match.capturedEnd();
    }
    // A shortened word ends at 1 or later, so 0 means that none was shortened.
    if (copied == 0) {
        return text;
    }
    fitted += text.midRef(copied);
    return fitted;
}

} // namespace Vantle
