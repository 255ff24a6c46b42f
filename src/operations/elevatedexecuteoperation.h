#pragma once

#include "operations/updateoperation.h"

#include <QObject>

#include <memory>

namespace Vantle {

// "Execute": runs a program as an installation step and, on undo, the
// command that follows the marker "UNDOEXECUTE". In each command, arguments
// that contain "workingdirectory=" or "errormessage=" (any letter case) give
// the program's folder and the text to report instead of the exit-code
// message; a last argument ending in "showStandardError" merges standard
// error into the output (for every later run of this object too); a first
// argument such as "{0,3010}" lists the exit codes that count as success
// (only 0 otherwise); the rest is the program and its arguments, which reach
// it as a list, never through a shell. A last "&" after the program starts it
// detached, in the current folder, without waiting. The program gets the
// environment of the process that starts it (the privileged server's while
// its client is active, nothing of this process's) with the overrides of
// XoUpdater::Environment, and an input that is at its end. Each run that
// waits stores the exit code as "ExitCode".
//
// The run blocks its thread until the program ends. cancelOperation() may
// come from any thread: the program is then asked to terminate, and killed
// when it has not ended ten seconds later.
class ElevatedExecuteOperation : public QObject, public Operation
{
    Q_OBJECT

public:
    explicit ElevatedExecuteOperation(QObject *parent = nullptr);
    ~ElevatedExecuteOperation() override;

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    Operation *clone() const override;

signals:
    // Emitted by cancelOperation().
    void cancelProcess();
    // A chunk of the program's output, decoded from the local 8-bit encoding.
    void outputTextChanged(const QString &text);

public slots:
    void cancelOperation();

private slots:
    void readProcessOutput();

private:
    class Private;
    std::unique_ptr<Private> d;
};

} // namespace Vantle
