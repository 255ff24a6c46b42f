#pragma once

#include "server/protocol.h"

#include <QString>

#include <memory>

namespace Vantle {

class RemoteClientPrivate;

// The process-wide client side of the privileged server. While it is active,
// remote objects forward their work to the server. In production mode the
// client starts the server the first time it is activated, keeps it alive and
// stops it in shutdown(); in debug mode it uses a server started by hand.
// Called from the main thread.
class RemoteClient
{
    Q_DISABLE_COPY(RemoteClient)

public:
    static RemoteClient &instance();

    // A socket name that is no absolute path is placed in the user's private
    // socket folder; socketName() then answers the path.
    void init(const QString &socketName, const QString &key, Protocol::Mode mode, Protocol::StartAs startAs);
    // Stops the keep-alive thread, asks a server this client started to quit,
    // and returns the client to its initial, inactive debug-mode state.
    void shutdown();

    bool isActive() const;
    // Activating starts and authorizes the server when it does not run yet and
    // leaves the client active only if that worked. Deactivating stops nothing.
    void setActive(bool active);

    QString socketName() const;
    QString authorizationKey() const;

private:
    RemoteClient();
    ~RemoteClient();

    std::unique_ptr<RemoteClientPrivate> d;
};

} // namespace Vantle
