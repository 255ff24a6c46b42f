/*
 * Keeps at most one file lock for the process, in a static record that the locking functions
 * share. Path and lock are filled in together only after the lock has been taken, and emptied
 * together on release, so either of them tells whether something is held.
 */
#include "foundation/installationlock.h"

#include "foundation/xolockfile.h"

#include <QDebug>
#include <QDir>

#include <memory>

namespace Vantle {

namespace {

struct Holder
{
    QString path;
    std::unique_ptr<XoLockFile> lock;
};

Holder &holder()
{
    static Holder held;
    return held;
}

} // namespace

InstallationLock::Outcome InstallationLock::acquire(const QString &path, QString *reason)
{
    Holder &held = holder();
    if (held.lock && held.path == path) {
        return Outcome::Held;
    }
    // The old lock goes before the new one is tried, so a failed attempt leaves this process
    // holding none.
    release();
    auto lock = std::make_unique<XoLockFile>(path, XoLockFile::ReadOnlyWhereNotWritable);
    if (!lock->lock()) {
        if (reason) {
            *reason = lock->errorString();
        }
        return lock->isHeldElsewhere() ? Outcome::Busy : Outcome::Unavailable;
    }
    held.path = path;
    held.lock = std::move(lock);
    return Outcome::Held;
}

bool InstallationLock::isHeld()
{
    return holder().lock != nullptr;
}

QString InstallationLock::heldPath()
{
    return holder().path;
}

void InstallationLock::release()
{
    Holder &held = holder();
    if (!held.lock) {
        return;
    }
    // A failed unlock is only logged; the record is emptied all the same.
    if (!held.lock->unlock()) {
        qWarning().noquote() << held.lock->errorString();
    }
    held.lock.reset();
    held.path.clear();
}

void InstallationLock::removeOnRelease()
{
    if (Holder &held = holder(); held.lock) {
        held.lock->removeOnUnlock();
    }
}

QString InstallationLock::busyText(const QString &folder)
{
    return tr("Another run of the installation in %1 is going on: its installer or maintenance tool is open. Wait "
              "until it finishes, then try again.")
        .arg(QDir::toNativeSeparators(folder));
}

} // namespace Vantle
