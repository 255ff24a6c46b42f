#pragma once

#include "operations/macbinaryinfo.h"
#include "operations/updateoperation.h"

#include <QSet>

namespace Vantle {

// "ReplaceInstallNames": arguments a search text, a replacement and one or
// more folders. In every Mach-O binary below the folders, each loaded
// library's name that holds the search text becomes the replacement followed
// by what comes after the text's last occurrence, and an absolute own install
// name other than the file's name becomes the file's path. The load commands
// are read with otool and rewritten with install_name_tool, both run through
// the process wrapper (see Platform::developerToolCommand). A failing binary
// does not stop the others; the last failure's text stays. Undo does
// nothing.
class MacReplaceInstallNamesOperation : public Operation
{
public:
    MacReplaceInstallNamesOperation();

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    Operation *clone() const override;

    // Relocates every binary below folder; true when no error is set.
    bool apply(const QString &searchString, const QString &replacement, const QString &folder);
    // The files below folder (no hidden ones, no links) that otool reads as
    // object files: framework content outside "/Headers/", ".dylib" files
    // and executables that are no sources.
    QSet<MacBinaryInfo> collectPatchableBinaries(const QString &folder);
    // Fills the record's names from otool; its exit code, or -1 when the file
    // is no object file or otool could not run to its end.
    int updateExecutableInfo(MacBinaryInfo *info);
    void relocateBinary(const MacBinaryInfo &info, const QString &searchString, const QString &replacement);
    // Runs one program to its end within 30 s; false, with the error set,
    // when it does not start, does not end in time or exits with a non-zero
    // code.
    bool execCommand(const QString &program, const QStringList &arguments);
};

} // namespace Vantle
