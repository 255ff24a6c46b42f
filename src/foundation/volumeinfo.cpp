#include "foundation/volumeinfo.h"

#include "platform/volumes.h"

#include <QDir>

#include <algorithm>

namespace XoUpdater {

namespace {

// The mounts without their sizes: asking a file system for its size can
// block as long as it does (a dead network mount).
QList<VolumeInfo> volumesWithoutSizes()
{
    QList<VolumeInfo> volumes;
    const QList<Vantle::Platform::MountEntry> mounts = Vantle::Platform::mountTable();
    for (const Vantle::Platform::MountEntry &mount : mounts) {
        VolumeInfo volume;
        volume.setMountPath(mount.mountPath);
        volume.setFileSystemType(mount.fileSystemType);
        volume.setVolumeDescriptor(mount.source);
        volumes.append(volume);
    }
    return volumes;
}

void addSizes(VolumeInfo *volume)
{
    Vantle::Platform::FileSystemSpace space;
    if (!volume->mountPath().isEmpty() && Vantle::Platform::fileSystemSpace(volume->mountPath(), &space)) {
        volume->setSize(space.total);
        volume->setAvailableSize(space.available);
    }
}

} // namespace

QList<VolumeInfo> mountedVolumes()
{
    QList<VolumeInfo> volumes = volumesWithoutSizes();
    for (VolumeInfo &volume : volumes) {
        addSizes(&volume);
    }
    return volumes;
}

// The path lies on the volume only when the mount path ends at a name
// boundary of it: /mnt/ab is not below /mnt/a.
static bool isOnVolume(const QString &canonicalPath, const QString &mountPath)
{
    if (mountPath.isEmpty() || canonicalPath.isEmpty() || !canonicalPath.startsWith(mountPath)) {
        return false;
    }
    return mountPath.endsWith(QLatin1Char('/')) || canonicalPath.size() == mountPath.size() ||
           canonicalPath.at(mountPath.size()) == QLatin1Char('/');
}

VolumeInfo VolumeInfo::fromPath(const QString &path)
{
    // Only the path's own file system is asked for its sizes.
    VolumeInfo volume = fromPath(path, volumesWithoutSizes());
    addSizes(&volume);
    return volume;
}

VolumeInfo VolumeInfo::fromPath(const QString &path, QList<VolumeInfo> volumes)
{
    QDir target(QDir::cleanPath(path));
    // Longest first, so that a volume mounted inside another wins over it.
    std::stable_sort(volumes.begin(), volumes.end(), [](const VolumeInfo &a, const VolumeInfo &b) {
        return a.mountPath().size() > b.mountPath().size();
    });

    for (const VolumeInfo &volume : qAsConst(volumes)) {
        if (target == QDir(volume.mountPath())) {
            return volume;
        }
        if (!target.exists()) {
            // A target directory that is still to be made lands on the
            // volume of its nearest existing parent.
            QStringList parts = target.absolutePath().split(QLatin1Char('/'), Qt::SkipEmptyParts);
            while (!target.isRoot() && !target.exists()) {
                if (!parts.isEmpty()) {
                    parts.removeLast();
                }
                target =
                    parts.isEmpty() ? QDir(QDir::rootPath()) : QDir(QLatin1Char('/') + parts.join(QLatin1Char('/')));
            }
        }
        if (isOnVolume(target.canonicalPath(), volume.mountPath())) {
            return volume;
        }
    }
    return VolumeInfo();
}

bool pathIsOnLocalDevice(const QString &path)
{
    Q_UNUSED(path)
    return true;
}

QDebug operator<<(QDebug debug, const VolumeInfo &volume)
{
    debug << "XoUpdater::Volume(" << volume.mountPath() << ")";
    return debug;
}

} // namespace XoUpdater
