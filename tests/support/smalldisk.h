#pragma once

#include "programend.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <unistd.h>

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
        // Named after the test process, so that its runner finds what a
        // test that crashed left mounted.
        process.start(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                                options, QStringLiteral("vantle-test-%1").arg(::getpid()), folder});
        const bool mounted = TestSupport::waitForProgram(process, 30000).succeeded();
        if (!mounted && error) {
            *error = QString::fromLocal8Bit(process.readAll());
        }
        return mounted;
    }

    // False, saying why in a warning, when the disk could not be unmounted
    // at once: a process still held it. It is then detached all the same
    // (umount --lazy), so that neither it nor its folder outlives the test;
    // the file system goes once its last holder lets go.
    static bool unmount(const QString &folder)
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral("umount"), {folder});
        if (TestSupport::waitForProgram(process, 30000, TestSupport::AtDeadline::Kill).succeeded()) {
            return true;
        }
        const QString reason = QString::fromLocal8Bit(process.readAll()).trimmed();
        const QStringList holders = holdersOf(folder);
        const bool detached = QProcess::execute(QStringLiteral("umount"), {QStringLiteral("--lazy"), folder}) == 0;
        qWarning().noquote() << QStringLiteral("Could not unmount the small disk on %1 (%2); held by %3; %4")
                                    .arg(folder, reason,
                                        holders.isEmpty() ? QStringLiteral("no process found")
                                                          : holders.join(QStringLiteral(", ")),
                                        detached ? QStringLiteral("detached it")
                                                 : QStringLiteral("could not even detach it"));
        return false;
    }

    // The processes whose working folder, root or open files lie on the
    // folder: "<pid> <command>" each.
    static QStringList holdersOf(const QString &folder)
    {
        const QString below = QFileInfo(folder).canonicalFilePath() + QLatin1Char('/');
        QStringList holders;
        const QStringList processes = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString &pid : processes) {
            bool number = false;
            pid.toInt(&number);
            if (!number) {
                continue;
            }
            const QString base = QStringLiteral("/proc/") + pid;
            QStringList places{base + QStringLiteral("/cwd"), base + QStringLiteral("/root")};
            const QStringList fds = QDir(base + QStringLiteral("/fd")).entryList(QDir::Files | QDir::System);
            for (const QString &fd : fds) {
                places.append(base + QStringLiteral("/fd/") + fd);
            }
            for (const QString &place : qAsConst(places)) {
                const QString target = QFileInfo(place).symLinkTarget() + QLatin1Char('/');
                if (target.startsWith(below)) {
                    QFile command(base + QStringLiteral("/cmdline"));
                    holders.append(pid + QLatin1Char(' ')
                        + QString::fromLocal8Bit(command.open(QIODevice::ReadOnly) ? command.readAll().replace('\0', ' ')
                                                                                     : QByteArray()));
                    break;
                }
            }
        }
        return holders;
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
