/*
 * Turns a proxy query into the list of proxies to try, guided by the proxy type in the core's
 * settings. Proxies taken from the system or from the configured entries pass through
 * applyCredentials(), which adds the user and password stored for their host and port. FTP
 * requests are then narrowed by usableForFtp(), which never returns an empty list. Credentials
 * handed to setProxyCredentials() take effect from the next query on.
 */
#include "network/packagemanagerproxyfactory.h"

#include "core/packagemanagercore.h"
#include "foundation/settings.h"

#include <QDebug>
#include <QNetworkProxy>

namespace Vantle {

namespace {

// The query type is tested first because only a URL request is made for a URL whose scheme can be
// compared.
bool isFtp(const QNetworkProxyQuery &query)
{
    return query.queryType() == QNetworkProxyQuery::UrlRequest && query.url().scheme() == QLatin1String("ftp");
}

// Qt's FTP speaks to no HTTP or SOCKS proxy: a list without an FTP proxy
// fails every FTP transfer. Such a transfer goes direct instead.
QList<QNetworkProxy> usableForFtp(const QList<QNetworkProxy> &proxies, const QNetworkProxyQuery &query)
{
    QList<QNetworkProxy> usable;
    for (const QNetworkProxy &proxy : proxies) {
        // Order is kept: an HTTP proxy, an FTP proxy and "no proxy" become the FTP proxy followed
        // by "no proxy". A list holding just an HTTP proxy ends up empty and is replaced by a
        // direct connection below.
        if (proxy.type() == QNetworkProxy::FtpCachingProxy || proxy.type() == QNetworkProxy::NoProxy) {
            usable.append(proxy);
        }
    }
    if (usable.isEmpty()) {
        // User info, path and query are cut, so the log shows little more than the host and no
        // password.
        qDebug().noquote() << "No FTP proxy is configured: connecting directly to"
                           << query.url().toString(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery);
        usable.append(QNetworkProxy(QNetworkProxy::NoProxy));
    }
    return usable;
}

} // namespace

PackageManagerProxyFactory::PackageManagerProxyFactory(const PackageManagerCore *core)
    : m_core(core)
{
}

PackageManagerProxyFactory::~PackageManagerProxyFactory() = default;

// The caller receives a new object and has to see to its deletion.
PackageManagerProxyFactory *PackageManagerProxyFactory::clone() const
{
    auto *factory = new PackageManagerProxyFactory(m_core);
    factory->m_proxyCredentials = m_proxyCredentials;
    return factory;
}

const PackageManagerCore *PackageManagerProxyFactory::core() const
{
    return m_core;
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
        return isFtp(query) ? usableForFtp(proxies, query) : proxies;
    }

    if (type == Settings::NoProxy) {
        return {QNetworkProxy(QNetworkProxy::NoProxy)};
    }

    // Every other value is taken as a manual choice.
    if (query.queryType() != QNetworkProxyQuery::UrlRequest) {
        // Without a URL there is no scheme to pick a configured proxy by, so the answer is a
        // default-constructed proxy, whose type is DefaultProxy.
        return {QNetworkProxy()};
    }

    // Keeps its default-constructed state for a scheme other than ftp, http and https.
    QNetworkProxy proxy;
    const QString scheme = query.url().scheme();
    if (scheme == QLatin1String("ftp")) {
        proxy = settings.ftpProxy();
        // A proxy entered for FTP is an FTP proxy, whatever type the stored
        // settings gave it (network.xml keeps no type).
        if (!proxy.hostName().isEmpty()) {
            // Without this, usableForFtp() would drop a configured proxy stored as an HTTP proxy
            // and connect directly. An entry with an empty host keeps its type.
            proxy.setType(QNetworkProxy::FtpCachingProxy);
        }
        applyCredentials(&proxy);
        return usableForFtp({proxy}, query);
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
    // Updating in place keeps at most one entry per host and port, so the first match in
    // applyCredentials() is the only one.
    for (ProxyCredential &credential : m_proxyCredentials) {
        if (credential.host == host && credential.port == port) {
            credential.user = user;
            credential.password = password;
            return;
        }
    }
    m_proxyCredentials.append(ProxyCredential{host, user, password, port});
}

// Without a matching entry the proxy keeps the user and password it arrived with, such as those
// from the settings.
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
