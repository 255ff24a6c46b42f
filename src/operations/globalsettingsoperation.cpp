#include "operations/globalsettingsoperation.h"

#include "server/qsettingswrapper.h"

#include <memory>

namespace Vantle {

namespace {

const QString oldValueKey = QStringLiteral("oldvalue");

} // namespace

GlobalSettingsOperation::GlobalSettingsOperation()
{
    setName(QStringLiteral("GlobalConfig"));
}

void GlobalSettingsOperation::backup()
{
}

QSettingsWrapper *GlobalSettingsOperation::setup(QString *key, QString *value, const QStringList &arguments)
{
    switch (arguments.size()) {
    case 3:
        *key = arguments.at(1);
        *value = arguments.at(2);
        return new QSettingsWrapper(arguments.at(0), QSettingsWrapper::NativeFormat);
    case 4:
        *key = arguments.at(2);
        *value = arguments.at(3);
        return new QSettingsWrapper(arguments.at(0), arguments.at(1));
    case 5: {
        *key = arguments.at(3);
        *value = arguments.at(4);
        const QSettingsWrapper::Scope scope = arguments.at(0) == QLatin1String("SystemScope")
            ? QSettingsWrapper::SystemScope
            : QSettingsWrapper::UserScope;
        return new QSettingsWrapper(scope, arguments.at(1), arguments.at(2));
    }
    default:
        setError(InvalidArgumentsError, tr("Invalid arguments in %0: %1 arguments given, %2 expected%3.")
                                            .arg(name())
                                            .arg(arguments.size())
                                            .arg(tr("3, 4 or 5"), QString()));
        return nullptr;
    }
}

bool GlobalSettingsOperation::performOperation()
{
    QString key;
    QString text;
    const std::unique_ptr<QSettingsWrapper> settings(setup(&key, &text, arguments()));
    if (!settings) {
        return false;
    }
    if (!settings->isWritable()) {
        setError(OperationError, tr("Settings are not writable"));
        return false;
    }
    const QVariant oldValue = settings->value(key);
    settings->setValue(key, text);
    settings->sync();
    if (settings->status() != QSettings::NoError) {
        setError(OperationError, tr("Failed to write settings"));
        return false;
    }
    setValue(oldValueKey, oldValue);
    return true;
}

bool GlobalSettingsOperation::undoOperation()
{
    QString key;
    QString text;
    const std::unique_ptr<QSettingsWrapper> settings(setup(&key, &text, arguments()));
    if (!settings) {
        return false;
    }
    const QVariant oldValue = value(oldValueKey);
    if (settings->value(key) != QVariant(text)) {
        return true;
    }
    if (oldValue.isNull()) {
        settings->remove(key);
    } else {
        settings->setValue(key, oldValue);
    }
    // A rollback that could not put the old value back must say so, or the
    // store keeps the installer's value while the user is told it is gone.
    settings->sync();
    if (settings->status() != QSettings::NoError) {
        setError(OperationError, tr("Failed to write settings"));
        return false;
    }
    return true;
}

bool GlobalSettingsOperation::testOperation()
{
    return true;
}

Operation *GlobalSettingsOperation::clone() const
{
    return new GlobalSettingsOperation();
}

} // namespace Vantle
