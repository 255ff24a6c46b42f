#pragma once

#include "network/filedownloaderproxyfactory.h"

#include <QList>
#include <QString>

namespace Vantle {

class PackageManagerCore;

// User name and password for the proxy at host and port.
struct ProxyCredential
{
    QString host;
    QString user;
    QString password;
    int port = 0;
};

// Chooses proxies from the core's current settings (no proxy, the system's
// proxies, or the configured FTP and HTTP proxies) and puts stored credentials
// on the chosen ones. Reads the settings at every query, so a settings change
// reaches every existing copy. Credentials live in memory only.
//
// Not locked: each copy belongs to one owner and is used on its thread.
class PackageManagerProxyFactory : public XoUpdater::FileDownloaderProxyFactory
{
public:
    // Does not take ownership of core, which must outlive every use of the
    // factory and of its clones.
    explicit PackageManagerProxyFactory(const PackageManagerCore *core);
    ~PackageManagerProxyFactory() override;

    // Same core, a copy of the credentials: later changes reach only one side.
    PackageManagerProxyFactory *clone() const override;

    // The core whose settings this factory reads.
    const PackageManagerCore *core() const;

    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query = QNetworkProxyQuery()) override;

    // Stores user and password for the proxy's host and port, replacing
    // earlier credentials for exactly that host (letter case counts) and port.
    void setProxyCredentials(const QNetworkProxy &proxy, const QString &user, const QString &password);

private:
    void applyCredentials(QNetworkProxy *proxy) const;

    QList<ProxyCredential> m_proxyCredentials;
    const PackageManagerCore *const m_core;
};

} // namespace Vantle
