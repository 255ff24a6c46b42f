#pragma once

#include "operations/updateoperation.h"

#include <QObject>

namespace Vantle {

// "CreateLocalRepository": turns the package data an offline installer
// carries into a repository folder. Argument 1 is the installer data file,
// argument 2 the folder to create; both are made absolute against the current
// folder. The folder receives the meta resources (":/metadata/") without
// "installer-config", "config" and top-level "*.qrc" files, one meta archive
// "<Version>meta.7z" per package of "Updates.xml" in the package's folder
// (the files at the top of that folder then live only in the archive), and
// the package's data resources. When the value "installer" holds a core, it
// must be offline-only. An existing folder is removed first, unless it is the
// root folder, the home folder or one above it. A package name, version or
// resource name that would lead out of its folder is refused.
//
// Every file created and not deleted again is recorded in "files" (most
// recent first) on every way out of perform, so an undo after a failure
// removes what was made; "createddir" is the topmost folder the perform had
// to create; "local-repo" the repository path (ending in "/") after success.
// The undo deletes the listed files that lie in the repository folder, the
// folders that become empty up to "createddir", and "createddir" itself; a
// folder that still holds something (a file the user added) fails the undo
// and stays with its content. Never throws.
class CreateLocalRepositoryOperation : public QObject, public Operation
{
    Q_OBJECT

public:
    explicit CreateLocalRepositoryOperation(QObject *parent = nullptr);
    ~CreateLocalRepositoryOperation() override;

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    Operation *clone() const override;

    void emitFullProgress();

Q_SIGNALS:
    void progressChanged(double progress);
    void outputTextChanged(const QString &message);
};

} // namespace Vantle
