#pragma once

#include "operations/updateoperation.h"

namespace Vantle {

// "QtPatch": relocates an unpacked Qt installation. Arguments: the type
// ("linux", "windows" or "mac"), the new Qt folder and an optional variant
// ("qt5", "emb-arm", ...), plus, anywhere, "QmakeOutputInstallerKey=<name>"
// naming the core variable that holds qmake's stored "-query" answer (read
// instead of running the folder's bin/qmake). The folder qmake recorded at
// build time is replaced in the install names of lib/ (through
// "ReplaceInstallNames"), in place in the binaries of the compiled-in list
// ":/files-to-patch-<platform>[-<variant>]" and in its text files. Nothing is
// written before the recorded folder is known, and nothing outside the new
// folder is written. Undo does nothing: the files stay relocated.
class QtPatchOperation : public Operation
{
public:
    QtPatchOperation();

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    Operation *clone() const override;

    // The absolute paths of the files below folder, at any depth, whose names
    // match one of the wildcard filters, letter case ignored. Hidden files,
    // links and what lies behind linked folders are left out.
    QStringList getDirContent(const QString &folder, const QStringList &filters);
};

} // namespace Vantle
