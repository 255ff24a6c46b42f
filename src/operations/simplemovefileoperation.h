#pragma once

#include "operations/stepentries.h"
#include "operations/updateoperation.h"

#include <QObject>

#include <memory>

namespace XoUpdater {
class ReplacedEntry;
}

namespace Vantle {

// "SimpleMoveFile": renames the file of argument 1 to argument 2; an
// existing file there is renamed aside to "<target>.before-edit[.N]" (see
// XoUpdater::ReplacedEntry) and stays there, stored with the operation. The
// undo renames the file back and puts the replaced one back, in the run's
// rollback or in a later run that removes the step. The undo moves back only
// the file the move left ("movedIdentity"): one the user changed since stays,
// and so does the replaced one under its kept name, both named.
class SimpleMoveFileOperation : public QObject, public Operation
{
    Q_OBJECT

public:
    explicit SimpleMoveFileOperation(QObject *parent = nullptr);
    ~SimpleMoveFileOperation() override;

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    // The run succeeded: what the move replaced stays for the undo.
    void dropRollbackData() override;
    // The moved file as the rewrites of this process left it: the
    // uninstallation takes it as the run's.
    void settleStoredValues() override;
    Operation *clone() const override;

signals:
    void outputTextChanged(const QString &progress);

private:
    // The moved file as it arrived, and what the undo left to the user.
    XoUpdater::StepEntries m_entries;
    std::unique_ptr<XoUpdater::ReplacedEntry> m_replaced;
    // The undo left the user's file at the target: a perform that puts the
    // step back leaves it too.
    bool m_leftToUser = false;
};

} // namespace Vantle
