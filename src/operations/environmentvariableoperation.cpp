/*
 * Overrides one variable in the shared XoUpdater::Environment and later restores it.
 * performOperation() records the earlier state itself, which is why backup() is empty;
 * undoOperation() relies on those values and on the same arguments.
 */
#include "operations/environmentvariableoperation.h"

#include "foundation/environment.h"

namespace Vantle {

namespace {

const QString oldValueKey = QStringLiteral("oldvalue");
// Whether the variable was set at all before: an empty "oldvalue" alone
// cannot tell an unset variable from an empty one. Records without it undo
// to "oldvalue".
const QString wasSetKey = QStringLiteral("oldvalueset");

} // namespace

EnvironmentVariableOperation::EnvironmentVariableOperation()
{
    setName(QStringLiteral("EnvironmentVariable"));
}

void EnvironmentVariableOperation::backup()
{
}

bool EnvironmentVariableOperation::checkArguments()
{
    const int count = arguments().size();
    if (count >= 2 && count <= 4) {
        return true;
    }
    setError(InvalidArgumentsError, tr("Invalid arguments in %0: %1 arguments given, %2 expected%3.")
                                        .arg(name())
                                        .arg(count)
                                        .arg(tr("2 to 4"), QString()));
    return false;
}

bool EnvironmentVariableOperation::performOperation()
{
    if (!checkArguments()) {
        return false;
    }
    const QStringList args = arguments();
    XoUpdater::Environment &environment = XoUpdater::Environment::instance();
    // Both reads must precede setTemporaryValue(); after it they would describe the new value, and
    // the undo would restore that.
    setValue(oldValueKey, environment.value(args.at(0)));
    setValue(wasSetKey, environment.contains(args.at(0)));
    environment.setTemporaryValue(args.at(0), args.at(1));
    return true;
}

bool EnvironmentVariableOperation::undoOperation()
{
    if (!checkArguments()) {
        return false;
    }
    const QStringList args = arguments();
    const QString &variable = args.at(0);
    XoUpdater::Environment &environment = XoUpdater::Environment::instance();
    if (!environment.hasTemporaryValue(variable)) {
        return true;
    }
    // If this step set A to 1 and a later one set it to 2, undoing this one first fails and leaves
    // 2. Undone in reverse order, the later step brings 1 back and the comparison holds.
    if (environment.value(variable) != args.at(1)) {
        setError(OperationError, tr("Cannot restore the environment variable %1: its value has changed since.")
                                     .arg(variable));
        return false;
    }
    // Only a recorded false removes the override. A variable that was set but empty has true here
    // and gets its empty text back.
    if (hasValue(wasSetKey) && !value(wasSetKey).toBool()) {
        environment.unsetTemporaryValue(variable);
    } else {
        // The old value returns as an override, even where none existed before the perform.
        environment.setTemporaryValue(variable, value(oldValueKey).toString());
    }
    return true;
}

bool EnvironmentVariableOperation::testOperation()
{
    return true;
}

Operation *EnvironmentVariableOperation::clone() const
{
    return new EnvironmentVariableOperation();
}

} // namespace Vantle
