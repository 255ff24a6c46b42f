/*
 * Answers questions about the machine: the memory size comes from the platform layer and is scaled
 * to bytes, while the other getters each ask QSysInfo on every call and store nothing.
 */
#include "foundation/systeminfo.h"

#include "platform/sysinfo.h"

#include <QSysInfo>

namespace XoUpdater {

quint64 installedMemory()
{
    // 1048576 is 1024 * 1024, so 8192 megabytes give 8589934592 bytes.
    return Vantle::Platform::installedMemoryMegabytes() * 1048576;
}

} // namespace XoUpdater

namespace Vantle {

SystemInfo::SystemInfo(QObject *parent) : QObject(parent) {}

QString SystemInfo::currentCpuArchitecture() const
{
    return QSysInfo::currentCpuArchitecture();
}

QString SystemInfo::kernelType() const
{
    return QSysInfo::kernelType();
}

QString SystemInfo::kernelVersion() const
{
    return QSysInfo::kernelVersion();
}

QString SystemInfo::productType() const
{
    return QSysInfo::productType();
}

QString SystemInfo::productVersion() const
{
    return QSysInfo::productVersion();
}

QString SystemInfo::prettyProductName() const
{
    return QSysInfo::prettyProductName();
}

} // namespace Vantle
