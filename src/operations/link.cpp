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
    const QString path = QFileInfo(linkPath).absoluteFilePath();
    const QString folder = QFileInfo(path).absolutePath();
    QString reason;
    const auto failed = [&linkPath, &targetPath, &reason]() {
        qWarning().noquote() << QString::fromLatin1("Could not create a symlink: from '%1' to %2; error: %3")
                                    .arg(linkPath, targetPath, reason);
        return Link(QString());
    };
    // Named in the run's journal before they exist, and each as made right
    // after it is: a run killed at any moment loses them at the next start,
    // while they are the entries it made.
    if (!Vantle::KeptAsideJournal::recordCreatedPath(path, &reason)) {
        return failed();
    }
    if (!QDir(folder).exists() && !Vantle::KeptAsideJournal::createFolders(folder, &reason)) {
        qWarning().noquote()
            << QString::fromLatin1("Could not create the needed directories: %1: %2").arg(linkPath, reason);
        return Link(QString());
    }
    // Made under a free passing name of the run's, named before it exists,
    // and put in place by a rename that replaces nothing: a kill right
    // after symlink(2) leaves nothing at the link's own name that the
    // journal cannot tell from the user's entry there.
    if (!Vantle::KeptAsideJournal::createLink(QFile::encodeName(QFileInfo(targetPath).absoluteFilePath()), path,
                                              &reason)) {
        return failed();
    }
    if (!Vantle::KeptAsideJournal::recordMadePath(path, &reason)) {
        qWarning().noquote() << reason;
    }
    return Link(linkPath);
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
