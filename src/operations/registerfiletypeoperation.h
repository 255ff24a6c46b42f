#pragma once

#include "operations/updateoperation.h"

#include <QObject>

namespace Vantle {

// "RegisterFileType": this platform has no file-type registry for it, so
// perform fails with error 128 and undo fails too, both with one fixed text.
class RegisterFileTypeOperation : public QObject, public Operation
{
    Q_OBJECT

public:
    explicit RegisterFileTypeOperation(QObject *parent = nullptr);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    Operation *clone() const override;
};

} // namespace Vantle
