#pragma once

#include <QString>

// Creates a symbolic link at linkPath whose content is the absolute form of
// targetPath (the target need not exist). A failure is only logged. Returns
// linkPath.
QString createLnSymlink(const QString &linkPath, const QString &targetPath);
// Removes the entry at path, whatever it is.
bool removeLnSymlink(const QString &path);

// A symbolic link, named by its path as given.
class Link
{
public:
    explicit Link(const QString &path);

    // Creates the link's missing parent folders, then the link. The result
    // names linkPath whether or not a link now stands there; the folders are
    // not recorded anywhere.
    static Link create(const QString &linkPath, const QString &targetPath);

    // The absolute path the link names; empty when the path is no symbolic
    // link.
    QString targetPath() const;
    // Whether a symbolic link stands at the path, dangling or not.
    bool exists() const;
    // Whether what the link's content names exists.
    bool targetExists() const;
    // Whether the link and what it leads to exist.
    bool isValid() const;
    // Removes the entry at the path only when it is a symbolic link.
    bool remove();

private:
    QString m_path;
};
