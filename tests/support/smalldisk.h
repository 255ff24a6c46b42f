#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// A small file system of its own mounted over a folder, so that a test can
// fill it at a chosen write. Only root may mount one: a test that cannot is
// skipped, never failed.
class SmallDisk
{
    Q_DISABLE_COPY(SmallDisk)

public:
    // options as mount's -o takes them for tmpfs ("size=64k",
    // "size=1m,nr_inodes=4", "remount,nr_inodes=9" for one mounted before).
    static bool mount(const QString &folder, const QString &options, QString *error = nullptr)
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                                options, QStringLiteral("tmpfs"), folder});
        const bool mounted = process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit
            && process.exitCode() == 0;
        if (!mounted && error) {
            *error = QString::fromLocal8Bit(process.readAll());
        }
        return mounted;
    }

    static bool unmount(const QString &folder)
    {
        return QProcess::execute(QStringLiteral("umount"), {folder}) == 0;
    }

    // Mounts at once; the disk goes when the object does.
    SmallDisk(const QString &folder, const QString &options)
        : m_folder(folder)
        , m_mounted(mount(folder, options))
    {
    }

    ~SmallDisk()
    {
        if (m_mounted) {
            unmount(m_folder);
        }
    }

    bool isMounted() const { return m_mounted; }

    static constexpr const char *cannotMount = "A small file system cannot be mounted here (mount needs root).";

private:
    QString m_folder;
    bool m_mounted;
};
