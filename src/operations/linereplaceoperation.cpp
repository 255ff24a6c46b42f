/*
 * Rewrites a text file line by line in memory: the whole file is read and converted before
 * anything is written, so a failed read leaves it untouched.
 */
#include "operations/linereplaceoperation.h"

#include "operations/textfileedit.h"

#include <QTextStream>

namespace Vantle {

LineReplaceOperation::LineReplaceOperation()
{
    setName(QStringLiteral("LineReplace"));
}

void LineReplaceOperation::backup()
{
}

bool LineReplaceOperation::performOperation()
{
    if (!checkArgumentCount(3)) {
        return false;
    }
    const QStringList args = arguments();
    const QString &path = args.at(0);
    const QString &search = args.at(1);
    QString text;
    QString reason;
    if (!TextFileEdit::read(path, &text, &reason)) {
        setError(OperationError, tr("Failed to open '%1' for reading: %2").arg(path, reason));
        return false;
    }
    text.remove(QLatin1Char('\r'));

    QString result;
    // An empty text gives no line and stays empty, while a last line without an end gains one: "a"
    // becomes "a\n".
    QTextStream lines(&text, QIODevice::ReadOnly);
    while (!lines.atEnd()) {
        const QString line = lines.readLine();
        // Only the comparison ignores the indentation: with "key=" as search text, "  key=1"
        // matches, and a line that doesn't match keeps its white space.
        result += line.trimmed().startsWith(search) ? args.at(2) : line;
        result += QLatin1Char('\n');
    }
    if (!TextFileEdit::write(path, result)) {
        setError(OperationError, tr("Failed to open '%1' for writing.").arg(path));
        return false;
    }
    return true;
}

bool LineReplaceOperation::undoOperation()
{
    return true;
}

bool LineReplaceOperation::testOperation()
{
    return true;
}

Operation *LineReplaceOperation::clone() const
{
    return new LineReplaceOperation();
}

} // namespace Vantle
