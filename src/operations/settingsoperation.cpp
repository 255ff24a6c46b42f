#include "operations/settingsoperation.h"

#include "foundation/entryidentity.h"
#include "operations/keptasidejournal.h"
#include "operations/mkdiroperation.h"
#include "operations/operationpaths.h"
#include "operations/stepentries.h"
#include "server/qsettingswrapper.h"
#include "server/targetfilesystem.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>

namespace Vantle {

namespace {

const QString pathKey = QStringLiteral("path");
const QString methodKey = QStringLiteral("method");
const QString keyKey = QStringLiteral("key");
const QString valueKey = QStringLiteral("value");
const QString createdDirKey = QStringLiteral("createddir");
// The key's value before a "set" or a "remove_array_value"; records without
// it undo a "set" by removing the key and a "remove_array_value" not at all.
const QString previousValueKey = QStringLiteral("previousvalue");
// The list a "remove_array_value" left: its undo puts the old value back only
// while the key still holds it, so that a later change is kept.
const QString leftValueKey = QStringLiteral("leftvalue");
// The keys a "remove" took (the key and its sub-keys, by their full names),
// with their values; records without it undo nothing.
const QString removedValuesKey = QStringLiteral("removedvalues");
// Whether the file is the product's: the perform made it, or another
// Settings step of the product had made it before. Only such a file goes
// with the undo that leaves it without a key; the user's own file stays,
// emptied of what the product wrote. Records without it (written by an
// earlier build) delete any file they leave empty, as that build did.
const QString madeFileKey = QStringLiteral("madefile");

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

// The key as QSettings names it: no slash at either end, none doubled.
QString normalizedKey(const QString &key)
{
    return key.split(QLatin1Char('/'), Qt::SkipEmptyParts).join(QLatin1Char('/'));
}

// The key and every key below it, as "remove" takes them.
QVariantMap keysUnder(const QSettingsWrapper &settings, const QString &key)
{
    const QString name = normalizedKey(key);
    const QString prefix = name + QLatin1Char('/');
    QVariantMap found;
    const QStringList keys = settings.allKeys();
    for (const QString &each : keys) {
        if (each == name || each.startsWith(prefix)) {
            found.insert(each, settings.value(each));
        }
    }
    return found;
}

// The other Settings steps installed in the operation's run that write the
// settings file at file (an absolute path), those the run read from the
// data file among them: a file one of them made is the product's for each,
// and whichever of them is undone last takes it and the folders made for
// it.
QList<Operation *> othersOnFile(const Operation *operation, const QString &file)
{
    QList<Operation *> others;
    for (Operation *step : XoUpdater::StepEntries::othersInRun(operation)) {
        if (step->name() == QLatin1String("Settings")
            && QFileInfo(step->argumentKeyValue(pathKey)).absoluteFilePath() == file) {
            others.append(step);
        }
    }
    return others;
}

bool madeByRun(const Operation *operation, const QString &file)
{
    const QList<Operation *> others = othersOnFile(operation, file);
    return std::any_of(others.cbegin(), others.cend(),
                       [](const Operation *step) { return step->value(madeFileKey).toBool(); });
}

// What the folder step records when it made nothing, or a record without it.
bool madeNoFolder(const QVariant &folders)
{
    return folders.toString().isEmpty() || folders.toString() == QDir::rootPath();
}

QString folderOf(const QString &path)
{
    return QFileInfo(path).absolutePath();
}

// A write refused for the entry at the lock's name: the step's error.
bool refusedForLock(Operation *operation, const QString &path)
{
    const QString refusal = settingsLockInTheWay(path);
    if (refusal.isEmpty()) {
        return false;
    }
    operation->setError(Operation::OperationError, refusal);
    return true;
}

} // namespace

bool SettingsFileWrite::prepare(const QString &path, QString *error)
{
    m_file = QFileInfo(path).absoluteFilePath();
    m_before = EntryIdentity::of(m_file);
    m_made = EntryIdentity();
    // The lock is the write's own passing entry: it goes again, and is
    // known to this process only once the write has made it.
    if (!KeptAsideJournal::recordCreated({m_file + QLatin1String(".lock")}, error, true)) {
        return false;
    }
    if (m_before.isValid() || XoUpdater::entryExists(m_file)) {
        return true;
    }
    // Made empty here, exclusively, and named as made at once: from its
    // first moment a start after a kill tells the file the run made from
    // the user's edit of it, or the user's file put in its place.
    const bool made = TargetFileSystem::isServed(m_file)
        ? KeptAsideJournal::createFileHolding(m_file, QByteArray(), 0644, uint(-1), uint(-1), error)
        : KeptAsideJournal::createFile(m_file, error);
    if (!made) {
        return false;
    }
    m_made = EntryIdentity::of(m_file);
    return true;
}

void SettingsFileWrite::written()
{
    // The write renamed a file of its own over the one made, which cannot
    // be named before: named as the write left it, for a start after a
    // kill, and for the undo of an earlier step of this run that made it:
    // the file a step made and this one rewrote is still the run's.
    const EntryIdentity written = EntryIdentity::of(m_file);
    if (m_made.isValid() && judge(m_made, written) == Ownership::Ours) {
        // Nothing to write (a key removed that was not there): the write
        // left the file made for it as it was, which is no file of the
        // step's.
        failed();
        return;
    }
    noteWritten(m_file, m_before.isValid() ? m_before : m_made, written);
    QString reason;
    if (written.isValid() && !KeptAsideJournal::recordReplacing(m_file, m_file, written, &reason)) {
        qWarning().noquote() << reason;
    }
    m_made = EntryIdentity();
}

void SettingsFileWrite::failed()
{
    // The empty file made for a write that did not happen goes, while it is
    // that very file: anything else at its name is not the run's.
    if (m_made.isValid() && judge(m_made, EntryIdentity::of(m_file)) == Ownership::Ours) {
        QString reason;
        if (!TargetFileSystem::removeEntry(m_file, &reason)) {
            qWarning().noquote() << QCoreApplication::translate("Vantle::SettingsOperation",
                                                                "Could not remove the settings file %1: %2")
                                        .arg(m_file, reason);
        }
    }
    m_made = EntryIdentity();
}

namespace {

// Whether QSettings reads the file whole. A QSettings knows that only once it
// parsed the file itself, and the process keeps parsed files for the next
// object on the same name: a second object shows no error. The file's bytes
// are therefore read afresh under a name never used before. A file this
// process cannot read goes to the settings' own answer (the privileged
// server's, which reads it for root).
QSettings::Status statusAfterReading(const QString &path, const QSettingsWrapper &settings)
{
    QFile file(path);
    if (!file.exists()) {
        return QSettings::NoError;
    }
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = file.readAll();
        QTemporaryDir folder;
        if (file.error() == QFileDevice::NoError && folder.isValid()) {
            QFile copy(folder.filePath(QStringLiteral("check.ini")));
            if (copy.open(QIODevice::WriteOnly) && copy.write(bytes) == bytes.size() && copy.flush()) {
                copy.close();
                QSettings check(copy.fileName(), QSettings::IniFormat);
                check.allKeys();
                return check.status();
            }
        }
    }
    settings.allKeys();
    return settings.status();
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
    // What a "set", "remove" or "remove_array_value" replaces or takes, for
    // its undo to put back: the key may be the user's.
    const Request request(*this);
    if (request.method == addArrayValueMethod || request.path.isEmpty() || request.key.isEmpty()) {
        return;
    }
    QSettingsWrapper settings(request.path, QSettingsWrapper::IniFormat);
    if (request.method == removeMethod) {
        const QVariantMap removed = keysUnder(settings, request.key);
        if (!removed.isEmpty()) {
            setValue(removedValuesKey, removed);
        }
    } else if (settings.contains(request.key)) {
        setValue(previousValueKey, settings.value(request.key));
    }
}

bool SettingsOperation::performOperation()
{
    if (!checkArguments()) {
        return false;
    }
    const Request request(*this);
    if (refusedForLock(this, request.path)) {
        return false;
    }

    XoUpdater::MkdirOperation mkdir;
    mkdir.setArguments(QStringList(folderOf(request.path)));
    mkdir.backup();
    if (!mkdir.performOperation()) {
        setError(mkdir.error(), mkdir.errorString());
        return false;
    }
    setValue(createdDirKey, mkdir.value(createdDirKey));

    const bool existed = QFileInfo::exists(request.path);
    SettingsFileWrite write;
    QString reason;
    if (!write.prepare(request.path, &reason)) {
        setError(OperationError, tr("Could not write the settings file %1: %2.").arg(request.path, reason));
        return false;
    }
    QSettingsWrapper settings(request.path, QSettingsWrapper::IniFormat);
    // Writing a file QSettings could not read whole would drop what it did
    // not understand: the file is left as it is and the step fails.
    const QSettings::Status read = statusAfterReading(request.path, settings);
    if (read != QSettings::NoError && !QFileInfo(request.path).isDir()) {
        write.failed();
        setError(OperationError, tr("Could not read the settings file %1: %2. It is left as it is.")
                                     .arg(request.path, statusText(read)));
        return false;
    }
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
        if (hasValue(previousValueKey)) {
            setValue(leftValueKey, settings.value(request.key));
        }
    }
    // A change that never reached the file is no success.
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        write.failed();
        setError(OperationError, tr("Could not write the settings file %1: %2.")
                                     .arg(request.path, statusText(settings.status())));
        return false;
    }
    write.written();
    const QString file = QFileInfo(request.path).absoluteFilePath();
    setValue(madeFileKey, (!existed && QFileInfo::exists(file)) || madeByRun(this, file));
    return true;
}

bool SettingsOperation::undoOperation()
{
    if (!checkArguments()) {
        return false;
    }
    const Request request(*this);
    if (request.method.startsWith(removeMethod)) {
        return undoRemoval();
    }

    // Refused, the step stays installed, for a later undo to take back.
    if (refusedForLock(this, request.path)) {
        return false;
    }
    QStringList keysLeft;
    QSettings::Status status = QSettings::NoError;
    SettingsFileWrite write;
    QString reason;
    if (!write.prepare(request.path, &reason)) {
        setError(OperationError, tr("Could not update the settings file %1: %2.").arg(request.path, reason));
        return false;
    }
    {
        QSettingsWrapper settings(request.path, QSettingsWrapper::IniFormat);
        status = statusAfterReading(request.path, settings);
        if (status != QSettings::NoError) {
            // Not written: a rewrite would drop what could not be read.
        } else if (request.method == setMethod && hasValue(previousValueKey)) {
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
        if (status == QSettings::NoError) {
            settings.sync();
            keysLeft = settings.allKeys();
            status = settings.status();
        }
    }
    if (status == QSettings::NoError) {
        write.written();
    } else {
        write.failed();
    }
    if (status != QSettings::NoError) {
        // An unreadable file shows no keys, yet may hold some: it stays.
        qWarning().noquote() << tr("Could not update the settings file %1: %2.").arg(request.path, statusText(status));
        return true;
    }
    const QString made = QFileInfo(request.path).absoluteFilePath();
    const QList<Operation *> others = othersOnFile(this, made);
    if (!keysLeft.isEmpty()) {
        if (value(madeFileKey).toBool()) {
            // The product's file stays with the keys of the steps left on
            // it, which take it, and the folders made for it, with the
            // last undo: this step leaves the run's steps, and the data
            // file, with its undo.
            for (Operation *step : others) {
                if (Request(*step).method.startsWith(removeMethod)) {
                    continue; // its undo never takes the file
                }
                step->setValue(madeFileKey, true);
                if (madeNoFolder(step->value(createdDirKey)) && !madeNoFolder(value(createdDirKey))) {
                    step->setValue(createdDirKey, value(createdDirKey));
                }
            }
        }
        return true;
    }
    // The user's file, left without the product's keys, stays.
    const bool usersFile = hasValue(madeFileKey) && !value(madeFileKey).toBool() && !madeByRun(this, made);
    for (Operation *step : usersFile ? QList<Operation *>() : others) {
        if (!step->value(madeFileKey).toBool()) {
            continue;
        }
        // A step of the run that made the file, its keys taken by the user:
        // its folders go with the file.
        if (madeNoFolder(value(createdDirKey)) && !madeNoFolder(step->value(createdDirKey))) {
            setValue(createdDirKey, step->value(createdDirKey));
        }
        // A file at the name after this one is no file the run made.
        step->setValue(madeFileKey, false);
    }

    QFile file(request.path);
    if (!usersFile && file.exists() && !file.remove()) {
        qWarning().noquote() << tr("Could not remove the settings file %1: %2").arg(request.path, file.errorString());
    }
    removeCreatedFolder(request.path);
    return true;
}

// Puts back what a "remove" or "remove_array_value" took, where nobody has
// set the key since: a key written after the step is kept as it is.
bool SettingsOperation::undoRemoval()
{
    const Request request(*this);
    const QVariantMap removed = value(removedValuesKey).toMap();
    const bool putBackList = request.method == removeArrayValueMethod && hasValue(previousValueKey);
    if (removed.isEmpty() && !putBackList) {
        removeCreatedFolder(request.path);
        return true;
    }
    if (refusedForLock(this, request.path)) {
        return false;
    }
    SettingsFileWrite write;
    QString reason;
    if (!write.prepare(request.path, &reason)) {
        setError(OperationError, tr("Could not update the settings file %1: %2.").arg(request.path, reason));
        return false;
    }
    QSettings::Status status = QSettings::NoError;
    {
        QSettingsWrapper settings(request.path, QSettingsWrapper::IniFormat);
        status = statusAfterReading(request.path, settings);
        if (status == QSettings::NoError) {
            if (putBackList) {
                const QVariant current = settings.value(request.key);
                const bool unchanged = hasValue(leftValueKey) ? current == value(leftValueKey)
                                                              : !settings.contains(request.key);
                if (unchanged || !settings.contains(request.key)) {
                    settings.setValue(request.key, value(previousValueKey));
                }
            } else if (keysUnder(settings, request.key).isEmpty()) {
                for (auto it = removed.cbegin(); it != removed.cend(); ++it) {
                    settings.setValue(it.key(), it.value());
                }
            }
            settings.sync();
            status = settings.status();
        }
    }
    if (status != QSettings::NoError) {
        write.failed();
        // The file is left as it is; what the step took is still in the record.
        qWarning().noquote() << tr("Could not update the settings file %1: %2.").arg(request.path, statusText(status));
        return true;
    }
    write.written();
    return true;
}

// The folders perform made for a file that is not there.
void SettingsOperation::removeCreatedFolder(const QString &path)
{
    if (!QFileInfo::exists(path)) {
        XoUpdater::undoMadeFolders(this, folderOf(path));
    }
}

bool SettingsOperation::testOperation()
{
    return true;
}

Operation *SettingsOperation::clone() const
{
    return new SettingsOperation;
}

QString settingsLockInTheWay(const QString &file)
{
    if (file.isEmpty()) {
        return QString();
    }
    // The name Qt gives its lock: the file's absolute path, not resolved.
    const QString lock = QFileInfo(file).absoluteFilePath() + QLatin1String(".lock");
    if (!XoUpdater::entryExists(lock)) {
        return QString();
    }
    return QCoreApplication::translate("Vantle::SettingsOperation",
                                       "Could not write the settings file %1: %2 is there, which the write would "
                                       "take as its lock and remove. Move %2 out of the way (or end the program "
                                       "that holds it) and try again.")
        .arg(file, lock);
}

QSettings::Status settingsReadStatus(const QString &file, const QSettingsWrapper &settings)
{
    return statusAfterReading(file, settings);
}

} // namespace Vantle
