#pragma once

#include "data/range.h"

#include <QVector>

namespace Vantle {

// Where the sections of one installer data block lie; every range is a file offset.
class BinaryLayout
{
public:
    qint64 contentStart = 0;
    QVector<Range<qint64>> metaSegments;
    // From the first meta segment's start to the last one's end; (0, 0) without any.
    Range<qint64> metaSpan;
    Range<qint64> operationsRange;
    // The collection block's index, not the block's first byte.
    Range<qint64> collectionsRange;
    qint64 contentSize = 0;
    qint64 marker = 0;
    quint64 cookie = 0;
    qint64 contentEnd = 0;
};

} // namespace Vantle
