#pragma once

#include <QCoreApplication>
#include <QString>

#include <memory>

class XoLockFilePrivate;

// An exclusive advisory lock between processes on a file that holds the
// owner's process id in decimal. Used from one thread.
class XoLockFile
{
    Q_DECLARE_TR_FUNCTIONS(XoLockFile)

public:
    // Nothing is opened yet.
    explicit XoLockFile(const QString &path);
    // Neither releases the lock nor closes the file: a lock still held stays
    // held until the process ends.
    ~XoLockFile();

    // True when this object holds the lock afterwards. Fails without waiting
    // when another holder has it. The file is created with mode 0600; a
    // symbolic link at the path is refused, and programs this process starts
    // do not inherit the lock.
    bool lock();
    // True when this object holds no lock afterwards; a released lock's file
    // is deleted.
    bool unlock();

    // The text of the last failure of lock() or unlock().
    QString errorString() const;

private:
    Q_DISABLE_COPY(XoLockFile)
    std::unique_ptr<XoLockFilePrivate> d;
};
