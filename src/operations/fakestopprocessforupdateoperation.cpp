/*
 * The undo acts as a gate: it narrows the named processes to those the core reports as running and
 * succeeds only when none is left, while performing and testing just return true.
 */
#include "operations/fakestopprocessforupdateoperation.h"

#include "core/packagemanagercore.h"

namespace Vantle {

FakeStopProcessForUpdateOperation::FakeStopProcessForUpdateOperation(QObject *parent) : QObject(parent)
{
    setName(QStringLiteral("FakeStopProcessForUpdate"));
}

void FakeStopProcessForUpdateOperation::backup() {}

bool FakeStopProcessForUpdateOperation::performOperation()
{
    return true;
}

bool FakeStopProcessForUpdateOperation::undoOperation()
{
    // Clears the error of an earlier attempt, so a repeated undo that succeeds leaves no old
    // failure behind.
    setError(NoError);
    if (arguments().size() != 1) {
        setError(InvalidArgumentsError, tr("Number of arguments does not match: one is required"));
        return false;
    }
    const PackageManagerCore *core = value(QStringLiteral("installer")).value<PackageManagerCore *>();
    if (!core) {
        setError(OperationError, tr("Could not get package manager core."));
        return false;
    }

    // "a,,b" gives a and b; an empty argument gives no names, so the undo succeeds.
    QStringList running = arguments().first().split(QLatin1Char(','), Qt::SkipEmptyParts);
    // Runs backwards because removeAt shifts only later entries, which are already checked.
    for (int i = running.size() - 1; i >= 0; --i) {
        if (!core->isProcessRunning(running.at(i))) {
            running.removeAt(i);
        }
    }
    if (running.isEmpty()) {
        return true;
    }
    if (running.size() == 1) {
        setError(OperationError, tr("This process should be stopped before continuing: %1").arg(running.first()));
        return false;
    }
    // join puts this only between names, so it is also prepended to give the first its bullet.
    const QString separator = QStringLiteral("\n   \u2022 ");
    setError(OperationError,
             tr("These processes should be stopped before continuing: %1").arg(separator + running.join(separator)));
    return false;
}

bool FakeStopProcessForUpdateOperation::testOperation()
{
    return true;
}

Operation *FakeStopProcessForUpdateOperation::clone() const
{
    return new FakeStopProcessForUpdateOperation();
}

} // namespace Vantle
