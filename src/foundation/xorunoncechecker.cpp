#include "foundation/xorunoncechecker.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>

#include <algorithm>

ProcessnameEquals::ProcessnameEquals(const QString &name) : m_name(name) {}

bool ProcessnameEquals::operator()(const XoUpdater::ProcessInfo &process) const
{
    if (process.name == m_name) {
        return true;
    }
    const QFileInfo info(process.name);
    return info.fileName() == m_name || info.baseName() == m_name;
}

XoRunOnceChecker::XoRunOnceChecker(const QString &lockFileName) : m_lockFile(lockFileName) {}

XoRunOnceChecker::~XoRunOnceChecker()
{
    if (!m_lockFile.unlock()) {
        qWarning().noquote() << m_lockFile.errorString();
    }
}

bool XoRunOnceChecker::isRunning(ConditionFlags flags)
{
    if (flags.testFlag(ProcessList)) {
        const QList<XoUpdater::ProcessInfo> processes = XoUpdater::runningProcesses();
        // This process is one of them.
        const auto count = std::count_if(processes.cbegin(), processes.cend(),
                                         ProcessnameEquals(QCoreApplication::applicationFilePath()));
        return count > 1;
    }
    if (flags.testFlag(LockFile)) {
        if (!m_lockFile.lock()) {
            qWarning().noquote() << m_lockFile.errorString();
            return true;
        }
        return false;
    }
    return false;
}
