#pragma once

#include "operations/updateoperation.h"

#include <QObject>

namespace Vantle {

// "SimpleMoveFile": renames the file of argument 1 to argument 2, replacing
// an existing file there; the undo renames it back and reports no failure.
class SimpleMoveFileOperation : public QObject, public Operation
{
    Q_OBJECT

public:
    explicit SimpleMoveFileOperation(QObject *parent = nullptr);
    // Deletes the replaced target kept for the undo.
    ~SimpleMoveFileOperation() override;

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    // The run succeeded: the target it replaced goes.
    void dropRollbackData() override;
    Operation *clone() const override;
    // Without the path of the replaced target, which is gone once this object is.

signals:
    void outputTextChanged(const QString &progress);
};

} // namespace Vantle
