/*
 * Compares two versions part by part from the left until a pair of parts or the end of one text
 * decides.
 */
#include "metadata/compareversion.h"

#include <QRegularExpression>
#include <QStringList>

namespace XoUpdater {

int compareVersion(const QString &lhs, const QString &rhs)
{
    if (lhs == rhs) {
        return 0;
    }

    static const QRegularExpression separator(QStringLiteral("\\.|-"));
    const QStringList left = lhs.split(separator);
    const QStringList right = rhs.split(separator);

    for (int i = 0;; ++i) {
        if (i >= left.size()) {
            // The text that runs out first is the lower one: "1.2" comes before "1.2.0".
            return i < right.size() ? -1 : 0;
        }
        if (i >= right.size()) {
            return 1;
        }
        bool leftNumeric = false;
        bool rightNumeric = false;
        const int leftNumber = left.at(i).toInt(&leftNumeric, 10);
        const int rightNumber = right.at(i).toInt(&rightNumeric, 10);

        const QLatin1String wildcard("x");
        // With "1.x" against "1.5.7", the second pair ends the comparison as equal.
        if ((!leftNumeric && left.at(i) == wildcard) || (!rightNumeric && right.at(i) == wildcard)) {
            return 0;
        }
        if (!leftNumeric && !rightNumeric) {
            return left.at(i).compare(right.at(i), Qt::CaseSensitive);
        }
        // A non-numeric part facing a number counts as 0, since toInt() gives 0 on failure: "1.a"
        // is below "1.2".
        if (leftNumber < rightNumber) {
            return -1;
        }
        if (leftNumber > rightNumber) {
            return 1;
        }
    }
}

} // namespace XoUpdater
