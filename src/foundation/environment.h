#pragma once

#include <QHash>
#include <QMutex>
#include <QProcessEnvironment>
#include <QSet>
#include <QString>

class QProcess;

namespace XoUpdater {

// The process-wide table of environment variables that operations set for the
// programs started later, without changing this process's own environment.
// Entries are added or replaced, never removed. Safe to use from any thread:
// operations run on worker threads.
class Environment
{
public:
    static Environment &instance();

    // The override for key when one is recorded (also when it is empty), else
    // the system environment's value, else defaultValue.
    QString value(const QString &key, const QString &defaultValue = QString()) const;
    // Records or replaces the override for key.
    void setTemporaryValue(const QString &key, const QString &value);
    // Whether this process recorded an override for key, a removal included.
    bool hasTemporaryValue(const QString &key) const;
    // Records that the programs started later get no variable key at all.
    void unsetTemporaryValue(const QString &key);
    // Whether key is set for the programs started later: by an override, or
    // in the system environment without a recorded removal.
    bool contains(const QString &key) const;

    // A copy of environment with every override inserted over it.
    QProcessEnvironment applyTo(const QProcessEnvironment &environment) const;
    // Inserts every override into the environment the process will start
    // with; a process with no environment of its own set starts from the
    // system environment. Does not take ownership of process.
    void applyTo(QProcess *process) const;

private:
    Environment() = default;
    Q_DISABLE_COPY(Environment)

    // A copy of the overrides, taken under the lock.
    QHash<QString, QString> overrides() const;

    mutable QMutex m_mutex;
    QHash<QString, QString> m_overrides;
    QSet<QString> m_unset;
};

} // namespace XoUpdater
