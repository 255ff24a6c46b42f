#include "operations/link.h"

#include "operations/keptasidejournal.h"
#include "server/targetfilesystem.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>


QString createLnSymlink(const QString &linkPath, const QString &targetPath)
{
    QString reason;
    if (!Vantle::TargetFileSystem::createLink(QFile::encodeName(QFileInfo(targetPath).absoluteFilePath()),
            QFileInfo(linkPath).absoluteFilePath(), &reason)) {
        qWarning().noquote() << QString::fromLatin1("Could not create a symlink: from '%1' to %2; error: %3")
                                    .arg(linkPath, targetPath, reason);
    }
    return linkPath;
}

bool removeLnSymlink(const QString &path)
{
    return QFile::remove(path);
}

Link::Link(const QString &path)
    : m_path(path)
{
}

Link Link::create(const QString &linkPath, const QString &targetPath)
{
    QStringList parts = QFileInfo(linkPath).absoluteFilePath().split(QLatin1Char('/'));
    parts.removeLast();
    const QString folder = parts.join(QLatin1Char('/'));
    QString reason;
    // Named in the run's journal before they exist, and each as made right
    // after it is: a run killed at any moment loses them at the next start,
    // while they are the entries it made.
    if (!Vantle::KeptAsideJournal::recordCreatedPath(linkPath, &reason)) {
        qWarning().noquote() << reason;
        return Link(linkPath);
    }
    if (!QDir(folder).exists() && !Vantle::KeptAsideJournal::createFolders(folder, &reason)) {
        qWarning().noquote()
            << QString::fromLatin1("Could not create the needed directories: %1: %2").arg(linkPath, reason);
        return Link(linkPath);
    }
    // A link is whole as it is made: named as made at once.
    const Link link(createLnSymlink(linkPath, targetPath));
    if (link.exists() && !Vantle::KeptAsideJournal::recordMadePath(linkPath, &reason)) {
        qWarning().noquote() << reason;
    }
    return link;
}

QString Link::targetPath() const
{
    return QFileInfo(m_path).symLinkTarget();
}

bool Link::exists() const
{
    return QFileInfo(m_path).isSymLink();
}

bool Link::targetExists() const
{
    const QString target = targetPath();
    return !target.isEmpty() && QFileInfo::exists(target);
}

bool Link::isValid() const
{
    return targetExists() && QFileInfo::exists(m_path);
}

bool Link::remove()
{
    return exists() && QFile::remove(m_path);
}
