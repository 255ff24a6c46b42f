/*
 * Keeps two tables under one mutex, the values set for programs started later and the names
 * withheld from them, and lays both over an environment. Setting a key takes it out of the
 * withheld names and unsetting it takes it out of the values, so a key stands in at most one
 * table. Lookups try the tables first and fall back to the system environment. A process has to be
 * given its environment through applyTo() before it is started.
 */
#include "foundation/environment.h"

#include <QProcess>

namespace XoUpdater {

Environment &Environment::instance()
{
    static Environment environment;
    return environment;
}

QHash<QString, QString> Environment::overrides() const
{
    const QMutexLocker locker(&m_mutex);
    return m_overrides;
}

QString Environment::value(const QString &key, const QString &defaultValue) const
{
    {
        // The block ends the lock before the system environment is read, which needs no guard from
        // this mutex.
        const QMutexLocker locker(&m_mutex);
        const auto it = m_overrides.constFind(key);
        if (it != m_overrides.cend()) {
            return it.value();
        }
        // A withheld key gives defaultValue even when the system environment has a value for it.
        if (m_unset.contains(key)) {
            return defaultValue;
        }
    }
    return QProcessEnvironment::systemEnvironment().value(key, defaultValue);
}

void Environment::setTemporaryValue(const QString &key, const QString &value)
{
    const QMutexLocker locker(&m_mutex);
    m_unset.remove(key);
    m_overrides.insert(key, value);
}

bool Environment::hasTemporaryValue(const QString &key) const
{
    const QMutexLocker locker(&m_mutex);
    return m_overrides.contains(key) || m_unset.contains(key);
}

void Environment::unsetTemporaryValue(const QString &key)
{
    const QMutexLocker locker(&m_mutex);
    m_overrides.remove(key);
    m_unset.insert(key);
}

bool Environment::contains(const QString &key) const
{
    {
        const QMutexLocker locker(&m_mutex);
        if (m_overrides.contains(key)) {
            return true;
        }
        if (m_unset.contains(key)) {
            return false;
        }
    }
    return QProcessEnvironment::systemEnvironment().contains(key);
}

QProcessEnvironment Environment::applyTo(const QProcessEnvironment &environment) const
{
    QProcessEnvironment result = environment;
    QSet<QString> unset;
    {
        const QMutexLocker locker(&m_mutex);
        unset = m_unset;
    }
    // A key is in one table only, so removing before inserting cannot drop an override.
    for (const QString &key : qAsConst(unset)) {
        result.remove(key);
    }
    const QHash<QString, QString> current = overrides();
    for (auto it = current.cbegin(); it != current.cend(); ++it) {
        result.insert(it.key(), it.value());
    }
    return result;
}

void Environment::applyTo(QProcess *process) const
{
    if (!process) {
        qWarning("XoUpdater::Environment::applyTo: no process given");
        return;
    }
    QProcessEnvironment environment = process->processEnvironment();
    // An empty environment means "inherit this process's": filling it with
    // the overrides alone would start the program without PATH, HOME, ...
    if (environment.isEmpty()) {
        environment = QProcessEnvironment::systemEnvironment();
    }
    process->setProcessEnvironment(applyTo(environment));
}

} // namespace XoUpdater
