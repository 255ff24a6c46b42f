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

    // Creates the link's missing parent folders, then the link, each named
    // in the run's journal before it exists: the link is made under a free
    // passing name "<linkPath>.new[.N]" and renamed to linkPath by a rename
    // that replaces nothing. The result names linkPath when the link stands
    // there, and no path (exists() false) when it could not be made.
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
