#pragma once

#include "ui/packagemanagerpage.h"

#include <memory>

QT_BEGIN_NAMESPACE
class QListWidgetItem;
QT_END_NAMESPACE

namespace Vantle {

// The page that names the start-menu folder for the program's shortcuts:
// the existing folders of the user's (or, for "AllUsers", all users') start
// menu to pick from, or a new name to type. Leaving the page stores the full
// folder path as "StartMenuDir". The folders are read once, at construction.
// Main thread only.
class StartMenuDirectoryPage : public PackageManagerPage
{
    Q_OBJECT
    Q_DISABLE_COPY(StartMenuDirectoryPage)

public:
    // Does not take ownership of core, which must outlive the page.
    explicit StartMenuDirectoryPage(PackageManagerCore *core);
    ~StartMenuDirectoryPage() override;

    // The line edit's text without surrounding white space.
    QString startMenuDir() const;
    void setStartMenuDir(const QString &startMenuDir);

protected:
    void leaving() override;

private Q_SLOTS:
    void currentItemChanged(QListWidgetItem *current);

private:
    class Private;
    std::unique_ptr<Private> d;
};

} // namespace Vantle
