#pragma once

#include <QCoreApplication>
#include <QFlags>
#include <QString>

#include <memory>

class XoLockFilePrivate;

// An exclusive advisory lock between processes on a file that holds the
// owner's process id in decimal. Used from one thread.
class XoLockFile
{
    Q_DECLARE_TR_FUNCTIONS(XoLockFile)

public:
    enum Option {
        NoOption = 0,
        // Where the file cannot be made or written (a folder of another
        // user's), one that is there is locked read-only; no id is written
        // into it then.
        ReadOnlyWhereNotWritable = 1,
    };
    Q_DECLARE_FLAGS(Options, Option)

    // Nothing is opened yet.
    explicit XoLockFile(const QString &path, Options options = NoOption);
    // Neither releases the lock nor closes the file: a lock still held stays
    // held until the process ends.
    ~XoLockFile();

    // True when this object holds the lock afterwards. Fails without waiting
    // when another holder has it. The file is created with mode 0600; a
    // symbolic link at the path is refused, and so is a file that is there
    // and holds anything but a process id (it is nobody's lock: taking it
    // would overwrite it). Programs this process starts do not inherit the
    // lock.
    bool lock();
    // True when this object holds no lock afterwards. A released lock's file
    // is deleted while its name still leads to it, unless others may read
    // it: one that somebody with more rights made for all users stays.
    bool unlock();
    // While the lock is held: its file goes at unlock() also when others may
    // read it, as long as this process's user owns it and its name still
    // leads to it. For a lock file that is left over, nobody's any more.
    void removeOnUnlock();

    // Whether the last lock() failed because another holder has the lock,
    // not for a reason of the file or its folder.
    bool isHeldElsewhere() const;

    // The text of the last failure of lock() or unlock().
    QString errorString() const;

private:
    Q_DISABLE_COPY(XoLockFile)
    std::unique_ptr<XoLockFilePrivate> d;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(XoLockFile::Options)
