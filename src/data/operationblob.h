#pragma once

#include <QString>

namespace Vantle {

// One stored operation: its operation-factory name and its XML form.
class OperationBlob
{
public:
    OperationBlob() = default;
    OperationBlob(const QString &name, const QString &xml)
        : name(name)
        , xml(xml)
    {
    }

    bool operator==(const OperationBlob &other) const { return name == other.name && xml == other.xml; }

    QString name;
    QString xml;
};

} // namespace Vantle
