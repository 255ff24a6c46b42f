#pragma once

#include <QObject>
#include <QString>

namespace XoUpdater {

// The installed physical memory in bytes, a whole number of megabytes.
quint64 installedMemory();

} // namespace XoUpdater

namespace Vantle {

// What scripts learn about the machine through the global "systemInfo": the
// processor architecture and the operating system, as Qt reports them.
class SystemInfo : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString currentCpuArchitecture READ currentCpuArchitecture CONSTANT)
    Q_PROPERTY(QString kernelType READ kernelType CONSTANT)
    Q_PROPERTY(QString kernelVersion READ kernelVersion CONSTANT)
    Q_PROPERTY(QString productType READ productType CONSTANT)
    Q_PROPERTY(QString productVersion READ productVersion CONSTANT)
    Q_PROPERTY(QString prettyProductName READ prettyProductName CONSTANT)

public:
    explicit SystemInfo(QObject *parent = nullptr);

    QString currentCpuArchitecture() const;
    QString kernelType() const;
    QString kernelVersion() const;
    QString productType() const;
    QString productVersion() const;
    QString prettyProductName() const;
};

} // namespace Vantle
