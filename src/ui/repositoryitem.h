#pragma once

#include "foundation/repository.h"

#include <QSet>
#include <QTreeWidgetItem>

// A row of the settings dialog's repository tree: either one repository
// (use, user name, password, URL) or one of the three group captions.
// Columns: 0 caption, 1 "Use", 2 "Username", 3 "Password", 4 "Repository".
class RepositoryItem : public QTreeWidgetItem
{
public:
    enum { Type = 1000 };

    // A group caption; holds an enabled default repository with no URL, so
    // that the row counts as not removable.
    explicit RepositoryItem(const QString &caption);
    // A repository row, editable unless the repository is a default one.
    explicit RepositoryItem(const Vantle::Repository &repository);

    QVariant data(int column, int role) const override;
    void setData(int column, int role, const QVariant &value) override;

    Vantle::Repository repository() const;
    void setRepository(const Vantle::Repository &repository);

    // The repositories of the direct children that are repository rows.
    QSet<Vantle::Repository> repositories() const;

private:
    Vantle::Repository m_repository;
};
