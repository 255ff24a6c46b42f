/*
 * Loads the whole file as text, substitutes in memory and writes the result back, so a failed read
 * ends the step before anything is written.
 */
#include "operations/replaceoperation.h"

#include "operations/textfileedit.h"

namespace Vantle {

ReplaceOperation::ReplaceOperation()
{
    setName(QStringLiteral("Replace"));
}

void ReplaceOperation::backup()
{
}

bool ReplaceOperation::performOperation()
{
    if (!checkArgumentCount(3)) {
        return false;
    }
    const QStringList args = arguments();
    const QString &path = args.at(0);
    QString text;
    QString reason;
    if (!TextFileEdit::read(path, &text, &reason)) {
        setError(OperationError, tr("Failed to open %1 for reading: %2").arg(path, reason));
        return false;
    }
    // Inserted text is not searched again: replacing "a" by "aa" turns "aba" into "aabaa" and
    // stops. With no match the text stays as it was, yet is still written.
    text.replace(args.at(1), args.at(2));
    if (!TextFileEdit::write(path, text)) {
        setError(OperationError, tr("Failed to open %1 for writing").arg(path));
        return false;
    }
    return true;
}

bool ReplaceOperation::undoOperation()
{
    return true;
}

bool ReplaceOperation::testOperation()
{
    return true;
}

Operation *ReplaceOperation::clone() const
{
    return new ReplaceOperation();
}

} // namespace Vantle
