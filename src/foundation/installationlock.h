#pragma once

#include <QCoreApplication>
#include <QString>

namespace Vantle {

// The one lock of an installation, which its installer and its maintenance
// tool share: a file beside the maintenance tool's data file. The installer
// takes it before it writes into the target folder, the maintenance tool from
// its start, before it puts back what a stopped run left, for as long as it
// shows the installation; each holds it until release() or its end. A
// program that finds it held must not change the installation. The lock is
// an advisory one on an open descriptor (flock(2)): it goes with the process
// that holds it, also a killed one, and programs that process starts do not
// inherit it. One per process; main thread only.
class InstallationLock
{
    Q_DECLARE_TR_FUNCTIONS(InstallationLock)

public:
    enum class Outcome {
        // This process holds the lock.
        Held,
        // Another process holds it: a run of the installation goes.
        Busy,
        // The lock file cannot be made or opened (a folder this user may
        // not write, where no lock file was made for everybody).
        Unavailable
    };

    // Where the lock of the installation whose maintenance tool's data file
    // is dataFile lies: beside it.
    static QString pathFor(const QString &dataFile) { return dataFile + QLatin1String(".lock"); }

    // Takes the lock at path for this process, without waiting. Held already
    // for path, it is kept; held for another path, that one is released
    // first. Where this process may not write, a file that is there (made
    // readable by all by someone with more rights, who leaves it there for
    // the installation's users) is locked as it is. Otherwise reason says
    // why.
    static Outcome acquire(const QString &path, QString *reason);
    // Whether this process holds a lock, and on which file.
    static bool isHeld();
    static QString heldPath();
    // Lets the lock go; its file is deleted unless it was made for all users
    // or its name no longer leads to it. Nothing when none is held.
    static void release();
    // The held lock's file goes at release() even when it was made for all
    // users, as long as this process's user owns it: a lock file that a run
    // that ended left. Nothing when none is held.
    static void removeOnRelease();

    // The text for a program that finds the installation in folder locked.
    static QString busyText(const QString &folder);
};

} // namespace Vantle
