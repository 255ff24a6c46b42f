#pragma once

#include <QStringList>

class QFileDevice;

namespace Lib7z {

class UpdateCallbackImpl;

// The callback of an archive creation. The archive library talks to its implementation, which hands it
// the collected source items; the sources and the target are recorded for derived callbacks.
//
// Thread: the archive library calls the implementation from its own worker threads; nothing of this
// object is touched from there.
class UpdateCallback
{
public:
    UpdateCallback();
    virtual ~UpdateCallback();
    UpdateCallback(const UpdateCallback &) = delete;
    UpdateCallback &operator=(const UpdateCallback &) = delete;

    // The object the archive library talks to; owned by this callback (one reference).
    virtual UpdateCallbackImpl *impl();

    void setSourcePaths(const QStringList &paths);
    // Does not take ownership of device.
    void setTarget(QFileDevice *device);

private:
    UpdateCallbackImpl *m_impl;
};

} // namespace Lib7z
