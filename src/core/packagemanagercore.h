#pragma once

#include "foundation/settings.h"

#include <QObject>

#include <memory>

namespace Vantle {

class PackageManagerProxyFactory;

// The object every subsystem talks to. So far it holds the configuration and
// the proxy factory from which every transfer gets its copy.
class PackageManagerCore : public QObject
{
    Q_OBJECT

public:
    explicit PackageManagerCore(QObject *parent = nullptr);
    ~PackageManagerCore() override;

    // The configuration with the proxy and repository changes made at run time.
    const Settings &settings() const;
    Settings &settings();

    // A new factory that the caller owns: a clone of the held one, or a fresh
    // factory for this core without credentials when none is held.
    PackageManagerProxyFactory *proxyFactory() const;

    // Takes ownership of factory (null allowed) and deletes the one held
    // before. The downloader factory gets a clone of it, or a fresh factory
    // for this core when factory is null.
    void setProxyFactory(PackageManagerProxyFactory *factory);

private:
    class Private;
    std::unique_ptr<Private> d;
};

} // namespace Vantle
