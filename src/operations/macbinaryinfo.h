#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

namespace Vantle {

// What the load commands of one Mach-O binary name: its own install name
// (LC_ID_DYLIB, empty when it has none) and the libraries it loads
// (LC_LOAD_DYLIB, in order, repeats kept). Records are one per file: equal
// when their file names are.
struct MacBinaryInfo
{
    // The folder walked followed by the path below it.
    QString fileName;
    QString dynamicLibId;
    QStringList dynamicLibs;
};

inline bool operator==(const MacBinaryInfo &left, const MacBinaryInfo &right)
{
    return left.fileName == right.fileName;
}

// Equal records must hash alike, so only the file name counts.
inline uint qHash(const MacBinaryInfo &info, uint seed = 0)
{
    return qHash(info.fileName, seed);
}

} // namespace Vantle
