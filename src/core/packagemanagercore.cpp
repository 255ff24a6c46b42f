#include "core/packagemanagercore.h"

#include "network/filedownloaderfactory.h"
#include "network/packagemanagerproxyfactory.h"

namespace Vantle {

class PackageManagerCore::Private
{
public:
    Settings settings;
    std::unique_ptr<PackageManagerProxyFactory> proxyFactory;
};

PackageManagerCore::PackageManagerCore(QObject *parent)
    : QObject(parent)
    , d(new Private)
{
}

PackageManagerCore::~PackageManagerCore() = default;

const Settings &PackageManagerCore::settings() const
{
    return d->settings;
}

Settings &PackageManagerCore::settings()
{
    return d->settings;
}

PackageManagerProxyFactory *PackageManagerCore::proxyFactory() const
{
    if (d->proxyFactory) {
        return d->proxyFactory->clone();
    }
    return new PackageManagerProxyFactory(this);
}

void PackageManagerCore::setProxyFactory(PackageManagerProxyFactory *factory)
{
    d->proxyFactory.reset(factory);
    XoUpdater::FileDownloaderFactory::setProxyFactory(proxyFactory());
}

} // namespace Vantle
