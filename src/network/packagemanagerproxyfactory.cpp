#include "network/packagemanagerproxyfactory.h"

#include "core/packagemanagercore.h"
#include "foundation/settings.h"

#include <QNetworkProxy>

namespace Vantle {

PackageManagerProxyFactory::PackageManagerProxyFactory(const PackageManagerCore *core)
    : m_core(core)
{
}

PackageManagerProxyFactory::~PackageManagerProxyFactory() = default;

PackageManagerProxyFactory *PackageManagerProxyFactory::clone() const
{
    auto *factory = new PackageManagerProxyFactory(m_core);
    factory->m_proxyCredentials = m_proxyCredentials;
    return factory;
}

QList<QNetworkProxy> PackageManagerProxyFactory::queryProxy(const QNetworkProxyQuery &query)
{
    const Settings &settings = m_core->settings();
    const int type = settings.proxyType();

    if (type == Settings::SystemProxy) {
        QList<QNetworkProxy> proxies = QNetworkProxyFactory::systemProxyForQuery(query);
        for (QNetworkProxy &proxy : proxies) {
            applyCredentials(&proxy);
        }
        return proxies;
    }

    if (type == Settings::NoProxy) {
        return {QNetworkProxy(QNetworkProxy::NoProxy)};
    }

    // Every other value is taken as a manual choice.
    if (query.queryType() != QNetworkProxyQuery::UrlRequest) {
        return {QNetworkProxy()};
    }

    QNetworkProxy proxy;
    const QString scheme = query.url().scheme();
    if (scheme == QLatin1String("ftp")) {
        proxy = settings.ftpProxy();
    } else if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
        proxy = settings.httpProxy();
    }
    applyCredentials(&proxy);
    return {proxy};
}

void PackageManagerProxyFactory::setProxyCredentials(const QNetworkProxy &proxy, const QString &user,
                                                     const QString &password)
{
    const QString host = proxy.hostName();
    const int port = proxy.port();
    for (ProxyCredential &credential : m_proxyCredentials) {
        if (credential.host == host && credential.port == port) {
            credential.user = user;
            credential.password = password;
            return;
        }
    }
    m_proxyCredentials.append(ProxyCredential{host, user, password, port});
}

void PackageManagerProxyFactory::applyCredentials(QNetworkProxy *proxy) const
{
    for (const ProxyCredential &credential : m_proxyCredentials) {
        if (credential.host == proxy->hostName() && credential.port == proxy->port()) {
            proxy->setUser(credential.user);
            proxy->setPassword(credential.password);
            return;
        }
    }
}

} // namespace Vantle
