#include "operations/settingsoperation.h"

#include "operations/entryidentity.h"
#include "operations/keptasidejournal.h"
#include "operations/mkdiroperation.h"
#include "operations/operationpaths.h"
#include "server/qsettingswrapper.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

namespace Vantle {

namespace {

const QString pathKey = QStringLiteral("path");
const QString methodKey = QStringLiteral("method");
const QString keyKey = QStringLiteral("key");
const QString valueKey = QStringLiteral("value");
const QString createdDirKey = QStringLiteral("createddir");
// The key's value before a "set"; records without it undo by removing the key.
const QString previousValueKey = QStringLiteral("previousvalue");

const QString setMethod = QStringLiteral("set");
const QString removeMethod = QStringLiteral("remove");
const QString addArrayValueMethod = QStringLiteral("add_array_value");
const QString removeArrayValueMethod = QStringLiteral("remove_array_value");

// The four parameters, each the empty text when missing.
struct Request
{
    explicit Request(const XoUpdater::UpdateOperation &operation)
        : path(operation.argumentKeyValue(pathKey))
        , method(operation.argumentKeyValue(methodKey))
        , key(operation.argumentKeyValue(keyKey))
        , text(operation.argumentKeyValue(valueKey))
    {
    }

    const QString path;
    const QString method;
    const QString key;
    const QString text;
};

QString folderOf(const QString &path)
{
    return QFileInfo(path).absolutePath();
}

// Names what the settings' write may make before it makes it: the file
// when it is new, and the lock the write takes beside it, which a kill
// leaves. What stands there already is not named (it is not the run's).
bool nameBeforeWrite(const QString &path, QString *error)
{
    return KeptAsideJournal::recordCreated({QFileInfo(path).absoluteFilePath(),
                                           QFileInfo(path).absoluteFilePath() + QLatin1String(".lock")},
                                          error);
}

// Names the file as the write left it, for a start after a kill, and for
// the undo of an earlier step of this run that made it: the file a step
// made and this one rewrote is still the run's. The write renamed its own
// passing file over it, which cannot be named before.
void nameWritten(const QString &path, const EntryIdentity &before)
{
    const QString file = QFileInfo(path).absoluteFilePath();
    const EntryIdentity written = EntryIdentity::of(file);
    noteWritten(file, before, written);
    QString reason;
    if (written.isValid() && !KeptAsideJournal::recordReplacing(file, file, written, &reason)) {
        qWarning().noquote() << reason;
    }
}

// Why a settings file could not be read or written, for the messages.
QString statusText(QSettings::Status status)
{
    switch (status) {
    case QSettings::AccessError:
        return QCoreApplication::translate("UpdateOperation", "access error");
    case QSettings::FormatError:
        return QCoreApplication::translate("UpdateOperation", "format error");
    case QSettings::NoError:
        break;
    }
    return QString();
}

} // namespace

SettingsOperation::SettingsOperation()
{
    setName(QStringLiteral("Settings"));
}

bool SettingsOperation::checkArguments()
{
    const QString method = argumentKeyValue(methodKey);
    QStringList missing;
    for (const QString &parameter : {pathKey, methodKey, keyKey, valueKey}) {
        if (parameter == valueKey && method == removeMethod) {
            continue;
        }
        if (argumentKeyValue(parameter).isEmpty()) {
            missing.append(parameter);
        }
    }
    const QString allArguments = arguments().join(QLatin1String("; "));
    if (!missing.isEmpty()) {
        // The arguments go by name, not by place: the text says how to write them.
        QStringList forms;
        for (const QString &parameter : qAsConst(missing)) {
            forms.append(QLatin1Char('"') + parameter + QLatin1String("=...\""));
        }
        setError(InvalidArgumentsError, tr("Missing argument(s) '%1' calling '%2' with arguments '%3'.")
                                                .arg(missing.join(QLatin1String("; ")), name(), allArguments)
                                            + QLatin1Char(' ')
                                            + tr("Give them as name=value arguments: %1.")
                                                  .arg(forms.join(QLatin1String(", "))));
        return false;
    }
    const QStringList methods{setMethod, removeMethod, addArrayValueMethod, removeArrayValueMethod};
    if (!methods.contains(method)) {
        setError(InvalidArgumentsError,
                 tr("Current method argument calling '%1' with arguments '%2' is not supported. Please use set, "
                    "remove, add_array_value or remove_array_value.")
                     .arg(name(), allArguments));
        return false;
    }
    return true;
}

void SettingsOperation::backup()
{
    // The value a "set" replaces, for its undo to put back.
    const Request request(*this);
    if (request.method != setMethod || request.path.isEmpty() || request.key.isEmpty()) {
        return;
    }
    QSettingsWrapper settings(request.path, QSettingsWrapper::IniFormat);
    if (settings.contains(request.key)) {
        setValue(previousValueKey, settings.value(request.key));
    }
}

bool SettingsOperation::performOperation()
{
    if (!checkArguments()) {
        return false;
    }
    const Request request(*this);

    XoUpdater::MkdirOperation mkdir;
    mkdir.setArguments(QStringList(folderOf(request.path)));
    mkdir.backup();
    if (!mkdir.performOperation()) {
        setError(mkdir.error(), mkdir.errorString());
        return false;
    }
    setValue(createdDirKey, mkdir.value(createdDirKey));

    const EntryIdentity before = EntryIdentity::of(request.path);
    QString reason;
    if (!nameBeforeWrite(request.path, &reason)) {
        setError(OperationError, tr("Could not write the settings file %1: %2.").arg(request.path, reason));
        return false;
    }
    QSettingsWrapper settings(request.path, QSettingsWrapper::IniFormat);
    if (request.method == setMethod) {
        settings.setValue(request.key, request.text);
    } else if (request.method == removeMethod) {
        settings.remove(request.key);
    } else if (request.method == addArrayValueMethod) {
        const QVariant current = settings.value(request.key);
        if (current.canConvert<QStringList>()) {
            settings.setValue(request.key, current.toStringList() << request.text);
        } else {
            settings.setValue(request.key, request.text);
        }
    } else {
        const QVariant current = settings.value(request.key);
        if (current.canConvert<QStringList>()) {
            QStringList list = current.toStringList();
            list.removeOne(request.text);
            settings.setValue(request.key, list);
        } else {
            settings.remove(request.key);
        }
    }
    // A change that never reached the file is no success.
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        setError(OperationError, tr("Could not write the settings file %1: %2.")
                                     .arg(request.path, statusText(settings.status())));
        return false;
    }
    nameWritten(request.path, before);
    return true;
}

bool SettingsOperation::undoOperation()
{
    if (!checkArguments()) {
        return false;
    }
    const Request request(*this);
    if (request.method.startsWith(removeMethod)) {
        return true;
    }

    QStringList keysLeft;
    QSettings::Status status = QSettings::NoError;
    const EntryIdentity before = EntryIdentity::of(request.path);
    QString reason;
    if (!nameBeforeWrite(request.path, &reason)) {
        setError(OperationError, tr("Could not update the settings file %1: %2.").arg(request.path, reason));
        return false;
    }
    {
        QSettingsWrapper settings(request.path, QSettingsWrapper::IniFormat);
        if (request.method == setMethod && hasValue(previousValueKey)) {
            settings.setValue(request.key, value(previousValueKey));
        } else if (request.method == setMethod) {
            settings.remove(request.key);
        } else {
            // A key that holds no list any more was changed by someone
            // else; it is left as it is.
            const QVariant current = settings.value(request.key);
            if (current.canConvert<QStringList>()) {
                QStringList list = current.toStringList();
                list.removeOne(request.text);
                if (list.isEmpty()) {
                    settings.remove(request.key);
                } else {
                    settings.setValue(request.key, list);
                }
            }
        }
        settings.sync();
        keysLeft = settings.allKeys();
        status = settings.status();
    }
    if (status == QSettings::NoError) {
        nameWritten(request.path, before);
    }
    if (status != QSettings::NoError) {
        // An unreadable file shows no keys, yet may hold some: it stays.
        qWarning().noquote() << tr("Could not update the settings file %1: %2.").arg(request.path, statusText(status));
        return true;
    }
    if (!keysLeft.isEmpty()) {
        return true;
    }

    QFile file(request.path);
    if (file.exists() && !file.remove()) {
        qWarning().noquote() << tr("Could not remove the settings file %1: %2").arg(request.path, file.errorString());
    }
    if (!value(createdDirKey).toString().isEmpty()) {
        XoUpdater::MkdirOperation mkdir;
        mkdir.setArguments(QStringList(folderOf(request.path)));
        mkdir.setValue(createdDirKey, value(createdDirKey));
        if (!mkdir.undoOperation()) {
            qWarning().noquote() << mkdir.errorString();
        }
    }
    return true;
}

bool SettingsOperation::testOperation()
{
    return true;
}

Operation *SettingsOperation::clone() const
{
    return new SettingsOperation;
}

} // namespace Vantle
