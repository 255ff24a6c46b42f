#pragma once

#include "operations/updateoperation.h"

#include <QObject>

namespace Vantle {

// "MinimumProgress": gives every component at least one step that reports
// progress, so its share of the progress bar fills even when it installs
// nothing else. Takes no arguments and never fails.
class MinimumProgressOperation : public QObject, public Operation
{
    Q_OBJECT

public:
    explicit MinimumProgressOperation(QObject *parent = nullptr);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    Operation *clone() const override;

Q_SIGNALS:
    void progressChanged(double progress);
};

} // namespace Vantle
