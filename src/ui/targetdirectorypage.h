#pragma once

#include "ui/packagemanagerpage.h"

#include <memory>

namespace Vantle {

// The installer's page that asks for the installation folder: a line edit
// prefilled from the core's "TargetDir", a browse button and a red warning
// line that says why the current text cannot be used; Next is enabled only
// while there is no warning. Next asks before installing over an existing
// installation, into a file, or into a non-empty folder (which removing the
// installation would wipe), through boxes answerable by identifier. Leaving
// the page stores the folder as "TargetDir". Main thread only.
class TargetDirectoryPage : public PackageManagerPage
{
    Q_OBJECT
    Q_DISABLE_COPY(TargetDirectoryPage)

public:
    // Does not take ownership of core, which must outlive the page.
    explicit TargetDirectoryPage(PackageManagerCore *core);
    ~TargetDirectoryPage() override;

    // The line edit's text without surrounding white space.
    QString targetDir() const;
    void setTargetDir(const QString &dirName);

    // Why the current folder cannot be used, or an empty text.
    QString targetDirWarning() const;

    void initializePage() override;
    // False while the user refuses or is refused an existing folder.
    bool validatePage() override;
    // Refreshes the warning line as a side effect.
    bool isComplete() const override;

protected:
    void entering() override;
    void leaving() override;
    // Says why the folder was refused, or why it cannot be used.
    void stopScriptedRun(PackageManagerGui *gui) override;

private Q_SLOTS:
    void dirRequested();

private:
    // Why the file system cannot hold the folder at absolutePath (a name or
    // the whole path too long for it); empty when it can.
    QString fileSystemWarning(const QString &absolutePath) const;
    // Whether folder holds an installation: a maintenance tool or its data.
    bool holdsInstallation(const QString &folder) const;
    bool failWithError(const QString &identifier, const QString &message);
    bool askQuestion(const QString &identifier, const QString &message);

    class Private;
    std::unique_ptr<Private> d;
};

} // namespace Vantle
