#pragma once

#include <QDebug>
#include <QList>
#include <QString>

namespace XoUpdater {

// A mounted volume as a value: where it is mounted, what it is and how much
// room it has. A default-constructed volume has empty texts and zero sizes and
// stands for "no volume".
class VolumeInfo
{
public:
    VolumeInfo() = default;

    // The volume that holds path: the mounted volumes are tried longest mount
    // path first, and a path that does not exist yet counts as its nearest
    // existing parent. A default-constructed volume when none holds it.
    static VolumeInfo fromPath(const QString &path);
    // The same, choosing among the given volumes instead of the mounted ones.
    static VolumeInfo fromPath(const QString &path, QList<VolumeInfo> volumes);

    QString mountPath() const { return m_mountPath; }
    void setMountPath(const QString &path) { m_mountPath = path; }

    // The file system's type name as the system reports it, such as "ext4".
    QString fileSystemType() const { return m_fileSystemType; }
    void setFileSystemType(const QString &type) { m_fileSystemType = type; }

    // The device the volume is mounted from.
    QString volumeDescriptor() const { return m_volumeDescriptor; }
    void setVolumeDescriptor(const QString &descriptor) { m_volumeDescriptor = descriptor; }

    // Total bytes.
    quint64 size() const { return m_size; }
    void setSize(quint64 size) { m_size = size; }

    // Free bytes.
    quint64 availableSize() const { return m_availableSize; }
    void setAvailableSize(quint64 size) { m_availableSize = size; }

    // Volumes are the same when they are mounted from the same device,
    // wherever they are mounted.
    bool operator==(const VolumeInfo &other) const { return m_volumeDescriptor == other.m_volumeDescriptor; }
    bool operator!=(const VolumeInfo &other) const { return !(*this == other); }

private:
    QString m_mountPath;
    QString m_fileSystemType;
    QString m_volumeDescriptor;
    quint64 m_size = 0;
    quint64 m_availableSize = 0;
};

// A snapshot of the mounted volumes. A volume whose sizes cannot be queried
// is listed with zero sizes.
QList<VolumeInfo> mountedVolumes();

// Whether path is on a device of this machine rather than a network share.
// Always true on this platform.
bool pathIsOnLocalDevice(const QString &path);

QDebug operator<<(QDebug debug, const VolumeInfo &volume);

} // namespace XoUpdater
