#pragma once

// A real process under a name of the test's choosing: a copy of sleep placed
// at the given path and started from there, so that the process table names
// it by that path. Ended and reaped when the object goes.

#include "foundation/processinfo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

class RunningTool
{
public:
    RunningTool() = default;
    RunningTool(const RunningTool &) = delete;
    RunningTool &operator=(const RunningTool &) = delete;
    ~RunningTool() { stop(); }

    // False with the reason in error when the copy cannot be made or started.
    bool start(const QString &path, QString *error)
    {
        const QString sleep = QStandardPaths::findExecutable(QStringLiteral("sleep"));
        if (sleep.isEmpty()) {
            *error = QStringLiteral("no sleep command");
            return false;
        }
        if (!QDir().mkpath(QFileInfo(path).absolutePath()) || (!QFile::exists(path) && !QFile::copy(sleep, path)) ||
            !QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
            *error = QStringLiteral("cannot place a copy of sleep at ") + path;
            return false;
        }
        m_process.start(path, {QStringLiteral("600")});
        if (!m_process.waitForStarted(30000)) {
            *error = m_process.errorString();
            return false;
        }
        m_path = QFileInfo(path).absoluteFilePath();
        return true;
    }

    void stop()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(30000);
        }
    }

    // Whether the process table lists this process under its path.
    bool listed() const
    {
        const QList<XoUpdater::ProcessInfo> processes = XoUpdater::runningProcesses();
        for (const XoUpdater::ProcessInfo &process : processes) {
            if (process.id == m_process.processId()) {
                return process.name == m_path;
            }
        }
        return false;
    }

    QString path() const { return m_path; }

private:
    QProcess m_process;
    QString m_path;
};
