#pragma once

#include "foundation/processinfo.h"
#include "foundation/xolockfile.h"

#include <QFlags>
#include <QString>

// Tells whether another instance of this program runs, by a lock file and by
// the process list. Used from the main thread.
class XoRunOnceChecker
{
public:
    enum ConditionFlag {
        LockFile = 1,    // another holder has the lock file
        ProcessList = 2, // another process runs this program's executable
    };
    Q_DECLARE_FLAGS(ConditionFlags, ConditionFlag)

    explicit XoRunOnceChecker(const QString &lockFileName);

    // Where this program's one-instance lock named fileName lives: beside
    // the executable where this user may write there (every user of a
    // bundle they may change shares it), else in the user's own runtime
    // folder ($XDG_RUNTIME_DIR when it is theirs alone, else a folder of
    // their own below the temporary folder, made for them alone), under a
    // name of the executable's path. Empty, with the reason, when there is
    // no such folder.
    static QString lockFilePath(const QString &fileName, QString *error);
    // Releases the lock if this checker holds it; a failure is logged.
    ~XoRunOnceChecker();

    // With ProcessList, only the process list is asked. With LockFile, a
    // lock that cannot be taken means running (the reason is logged), and a
    // lock that is taken stays held until the checker is destroyed.
    bool isRunning(ConditionFlags flags);

private:
    Q_DISABLE_COPY(XoRunOnceChecker)
    XoLockFile m_lockFile;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(XoRunOnceChecker::ConditionFlags)

// Whether a process runs the program named name: its name equals name, or the
// file name of its name does, or the file name's part before the first dot
// does. Case-sensitive.
class ProcessnameEquals
{
public:
    explicit ProcessnameEquals(const QString &name);
    bool operator()(const XoUpdater::ProcessInfo &process) const;

private:
    QString m_name;
};
