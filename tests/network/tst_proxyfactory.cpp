/*
 * Checks which proxy PackageManagerProxyFactory returns for a query, depending on the core's
 * settings, the scheme of the URL and the credentials stored in the factory. Settings belong to
 * the core and are looked up for each query, whereas credentials belong to a single factory and
 * are copied when it is cloned. The last test follows this through the core and the downloader
 * factory to newly created downloaders. Environment variables and the registered proxy factory are
 * process-wide, so cleanup() resets them after each test and data row.
 */
#include "core/packagemanagercore.h"
#include "network/filedownloaderfactory.h"
#include "network/packagemanagerproxyfactory.h"

#include <QNetworkProxy>
#include <QtTest>

using Vantle::PackageManagerCore;
using Vantle::PackageManagerProxyFactory;
using Vantle::Settings;

// Lets the query be a column of the test data, which stores its values in QVariant. It has to
// stand outside any namespace and before the first use of the type.
Q_DECLARE_METATYPE(QNetworkProxyQuery)

namespace {

QNetworkProxyQuery urlQuery(const char *url)
{
    return QNetworkProxyQuery(QUrl(QString::fromLatin1(url)));
}

// A query for a plain TCP connection has no URL, so there is no scheme by which a manual proxy
// could be chosen.
QNetworkProxyQuery socketQuery()
{
    return QNetworkProxyQuery(QStringLiteral("example.org"), 22, QString(), QNetworkProxyQuery::TcpSocket);
}

// Host, port and type all differ between the two proxies, so a mix-up shows in each comparison.
const QNetworkProxy ftpProxy(QNetworkProxy::FtpCachingProxy, QStringLiteral("ftp.proxy.test"), 2121);
const QNetworkProxy httpProxy(QNetworkProxy::HttpProxy, QStringLiteral("http.proxy.test"), 3128);

} // namespace

class tst_ProxyFactory : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs after a failed check as well, so a test that returns early does not pass its proxy on
    // to the next one.
    void cleanup()
    {
        qunsetenv("http_proxy");
        qunsetenv("no_proxy");
        XoUpdater::FileDownloaderFactory::setProxyFactory(nullptr);
    }

    // The type is a plain number so that a row can also use a value the settings do not define.
    // System proxies are left to separate tests, because their result depends on the environment.
    void query_data()
    {
        QTest::addColumn<int>("proxyType");
        QTest::addColumn<bool>("storeProxies");
        QTest::addColumn<QNetworkProxyQuery>("query");
        QTest::addColumn<QNetworkProxy>("expected");

        const QNetworkProxy none(QNetworkProxy::NoProxy);
        QTest::newRow("none: https url") << 0 << true << urlQuery("https://example.org/a") << none;
        QTest::newRow("none: socket") << 0 << true << socketQuery() << none;
        QTest::newRow("manual: ftp") << 2 << true << urlQuery("ftp://example.org/a") << ftpProxy;
        QTest::newRow("manual: http") << 2 << true << urlQuery("http://example.org/a") << httpProxy;
        QTest::newRow("manual: https") << 2 << true << urlQuery("https://example.org/a") << httpProxy;
        // A default-constructed QNetworkProxy has the type DefaultProxy, an empty host and port 0.
        // This is the answer when no manual proxy applies, and it differs from NoProxy.
        QTest::newRow("manual: file") << 2 << true << urlQuery("file:///tmp/a") << QNetworkProxy();
        // "sftp" ends in "ftp", so a comparison by suffix or substring would wrongly pick the FTP
        // proxy.
        QTest::newRow("manual: scheme compared exactly") << 2 << true << urlQuery("sftp://example.org/a")
                                                         << QNetworkProxy();
        QTest::newRow("manual: socket") << 2 << true << socketQuery() << QNetworkProxy();
        // Qt's FTP takes no other kind of proxy: without an FTP proxy it goes direct.
        QTest::newRow("manual: ftp proxy missing") << 2 << false << urlQuery("ftp://example.org/a") << none;
        QTest::newRow("unknown type 5 acts as manual") << 5 << true << urlQuery("http://example.org/a") << httpProxy;
    }

    void query()
    {
        QFETCH(int, proxyType);
        QFETCH(bool, storeProxies);
        QFETCH(QNetworkProxyQuery, query);
        QFETCH(QNetworkProxy, expected);

        PackageManagerCore core;
        core.settings().setProxyType(Settings::ProxyType(proxyType));
        // Without this step the settings keep the proxies a new core starts with, which the row
        // for the absent FTP proxy relies on.
        if (storeProxies) {
            core.settings().setFtpProxy(ftpProxy);
            core.settings().setHttpProxy(httpProxy);
        }
        PackageManagerProxyFactory factory(&core);
        // A credential for an empty host and port 0 must not reach a default proxy of a socket query.
        factory.setProxyCredentials(QNetworkProxy(), QStringLiteral("nobody"), QStringLiteral("nothing"));

        const QList<QNetworkProxy> proxies = factory.queryProxy(query);
        // Type, host and port are compared one by one, because comparing whole proxies would
        // include user and password as well.
        QCOMPARE(proxies.size(), 1);
        QCOMPARE(proxies.first().type(), expected.type());
        QCOMPARE(proxies.first().hostName(), expected.hostName());
        QCOMPARE(proxies.first().port(), expected.port());
        // Covers socket queries and the type without a proxy. URL queries with a manual proxy are
        // left out: there the default proxy may match the credential stored above for the empty
        // host and port 0.
        if (query.queryType() != QNetworkProxyQuery::UrlRequest || proxyType == 0) {
            QVERIFY(proxies.first().user().isEmpty());
        }
    }

    void manualProxyCarriesStoredCredentials()
    {
        PackageManagerCore core;
        core.settings().setProxyType(Settings::ManualProxy);
        core.settings().setHttpProxy(httpProxy);
        PackageManagerProxyFactory factory(&core);

        factory.setProxyCredentials(httpProxy, QStringLiteral("first"), QStringLiteral("one"));
        // Storing credentials for the same proxy again replaces the first pair, so "second" is
        // expected below.
        factory.setProxyCredentials(httpProxy, QStringLiteral("second"), QStringLiteral("two"));
        // Another port and another letter case are other proxies.
        factory.setProxyCredentials(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("http.proxy.test"), 8080),
                                    QStringLiteral("port"), QStringLiteral("x"));
        factory.setProxyCredentials(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("HTTP.proxy.test"), 3128),
                                    QStringLiteral("case"), QStringLiteral("y"));

        const QNetworkProxy proxy = factory.queryProxy(urlQuery("http://example.org/")).first();
        QCOMPARE(proxy.user(), QStringLiteral("second"));
        QCOMPARE(proxy.password(), QStringLiteral("two"));

        // Only the letter case of the host changes, yet the query now finds the other entry: host
        // names are compared exactly when credentials are looked up.
        core.settings().setHttpProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("HTTP.proxy.test"), 3128));
        QCOMPARE(factory.queryProxy(urlQuery("http://example.org/")).first().user(), QStringLiteral("case"));
    }

    // One clone is made before and one after credentials are stored. The later clone takes "ann"
    // along, the earlier one knows nothing of it, and storing "bob" in the earlier one changes
    // neither of the others.
    void clonesKeepTheirOwnCredentials()
    {
        PackageManagerCore core;
        core.settings().setProxyType(Settings::ManualProxy);
        core.settings().setHttpProxy(httpProxy);
        PackageManagerProxyFactory factory(&core);

        std::unique_ptr<PackageManagerProxyFactory> before(factory.clone());
        factory.setProxyCredentials(httpProxy, QStringLiteral("ann"), QStringLiteral("pw"));
        std::unique_ptr<PackageManagerProxyFactory> after(factory.clone());
        before->setProxyCredentials(httpProxy, QStringLiteral("bob"), QStringLiteral("pw2"));

        QCOMPARE(factory.queryProxy(urlQuery("http://a/")).first().user(), QStringLiteral("ann"));
        QCOMPARE(after->queryProxy(urlQuery("http://a/")).first().user(), QStringLiteral("ann"));
        QCOMPARE(before->queryProxy(urlQuery("http://a/")).first().user(), QStringLiteral("bob"));
    }

    void settingsChangeReachesExistingCopies()
    {
        PackageManagerCore core;
        core.settings().setHttpProxy(httpProxy);
        PackageManagerProxyFactory factory(&core);
        std::unique_ptr<PackageManagerProxyFactory> copy(factory.clone());

        // No type has been set yet, so this also pins the default: a stored HTTP proxy stays
        // unused until the type is manual.
        QCOMPARE(copy->queryProxy(urlQuery("http://a/")).first().type(), QNetworkProxy::NoProxy);
        core.settings().setProxyType(Settings::ManualProxy);
        // The copy was made before the change and still follows it, so it must not hold a snapshot
        // of the settings. It therefore needs the core to be alive; here it is declared later and
        // destroyed first.
        QCOMPARE(copy->queryProxy(urlQuery("http://a/")).first().hostName(), httpProxy.hostName());
    }

    // An FTP proxy stored as an HTTP proxy (network.xml keeps no type) is
    // still the FTP proxy; an HTTP proxy from the system is no FTP proxy.
    void ftpGetsAProxyItCanUse()
    {
        PackageManagerCore core;
        core.settings().setProxyType(Settings::ManualProxy);
        core.settings().setFtpProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("ftp.proxy.test"), 2121));
        PackageManagerProxyFactory factory(&core);
        const QList<QNetworkProxy> manual = factory.queryProxy(urlQuery("ftp://example.org/a"));
        QCOMPARE(manual.size(), 1);
        // The type stored above was HttpProxy. The factory turns it into the type that suits an
        // FTP request and keeps host and port.
        QCOMPARE(manual.first().type(), QNetworkProxy::FtpCachingProxy);
        QCOMPARE(manual.first().hostName(), QStringLiteral("ftp.proxy.test"));

        qputenv("ftp_proxy", "http://system.proxy.test:8080");
        qputenv("http_proxy", "http://system.proxy.test:8080");
        core.settings().setProxyType(Settings::SystemProxy);
        const QList<QNetworkProxy> system = factory.queryProxy(urlQuery("ftp://example.org/a"));
        // Unset before the comparison, because a failing QCOMPARE leaves the function at once and
        // cleanup() does not cover this variable.
        qunsetenv("ftp_proxy");
        // The proxy from the environment is an HTTP proxy, so the FTP request is sent direct
        // instead of getting a proxy it cannot use.
        QCOMPARE(system, QList<QNetworkProxy>{QNetworkProxy(QNetworkProxy::NoProxy)});
    }

    void systemProxiesCarryMatchingCredentials()
    {
        qputenv("http_proxy", "http://system.proxy.test:8080");
        PackageManagerCore core;
        core.settings().setProxyType(Settings::SystemProxy);
        PackageManagerProxyFactory factory(&core);

        const QNetworkProxyQuery query = urlQuery("http://example.org/");
        const QList<QNetworkProxy> plain = factory.queryProxy(query);
        // Without stored credentials the list is exactly what Qt itself determines for the query,
        // nothing added or reordered.
        QCOMPARE(plain, QNetworkProxyFactory::systemProxyForQuery(query));
        QCOMPARE(plain.first().hostName(), QStringLiteral("system.proxy.test"));
        QVERIFY(plain.first().user().isEmpty());

        factory.setProxyCredentials(plain.first(), QStringLiteral("sys"), QStringLiteral("pw"));
        // Same host but port 1, so this entry must not be mixed up with the one for port 8080.
        factory.setProxyCredentials(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("system.proxy.test"), 1),
                                    QStringLiteral("other"), QStringLiteral("pw"));
        const QList<QNetworkProxy> withCredentials = factory.queryProxy(query);
        // Credentials are added to the proxies found; they neither add an entry nor remove one.
        QCOMPARE(withCredentials.size(), plain.size());
        QCOMPARE(withCredentials.first().user(), QStringLiteral("sys"));
        QCOMPARE(withCredentials.first().password(), QStringLiteral("pw"));
    }

    // Follows the core through three states: no factory set, one set, and set back to null. The
    // factories it returns belong to the caller, hence the unique_ptr around each. They are
    // declared after the core and so are destroyed before it.
    void coreHandsOutCopies()
    {
        PackageManagerCore core;
        core.settings().setProxyType(Settings::ManualProxy);
        core.settings().setHttpProxy(httpProxy);

        // Without a held factory: a fresh one without credentials each time.
        std::unique_ptr<PackageManagerProxyFactory> fresh(core.proxyFactory());
        // Goes into the caller's object only; the next factory from the core must not know these
        // credentials.
        fresh->setProxyCredentials(httpProxy, QStringLiteral("ann"), QStringLiteral("pw"));
        std::unique_ptr<PackageManagerProxyFactory> second(core.proxyFactory());
        QVERIFY(second->queryProxy(urlQuery("http://a/")).first().user().isEmpty());

        // The downloader factory hands clones of the core's factory to new downloaders.
        std::unique_ptr<XoUpdater::FileDownloader> earlier(
            XoUpdater::FileDownloaderFactory::instance().create(QStringLiteral("http")));
        // The core takes over the factory, so the test gives up its pointer and does not touch the
        // object again.
        core.setProxyFactory(fresh.release());
        std::unique_ptr<PackageManagerProxyFactory> held(core.proxyFactory());
        // Asking the core now yields a factory with the stored credentials instead of an empty
        // one.
        QCOMPARE(held->queryProxy(urlQuery("http://a/")).first().user(), QStringLiteral("ann"));

        std::unique_ptr<XoUpdater::FileDownloader> later(
            XoUpdater::FileDownloaderFactory::instance().create(QStringLiteral("http")));
        std::unique_ptr<XoUpdater::FileDownloaderProxyFactory> laterProxies(later->proxyFactory());
        QVERIFY(laterProxies);
        QCOMPARE(laterProxies->queryProxy(urlQuery("http://a/")).first().user(), QStringLiteral("ann"));
        // A downloader created before the factory was set does not get one afterwards; only new
        // downloaders are affected.
        QCOMPARE(earlier->proxyFactory(), nullptr);

        // Null: new downloaders get a fresh factory for the core, without credentials.
        core.setProxyFactory(nullptr);
        std::unique_ptr<XoUpdater::FileDownloader> last(
            XoUpdater::FileDownloaderFactory::instance().create(QStringLiteral("http")));
        std::unique_ptr<XoUpdater::FileDownloaderProxyFactory> lastProxies(last->proxyFactory());
        QVERIFY(lastProxies);
        // The host proves that the new factory still reads this core's settings, and the empty
        // user in the next check that the credentials went with the old factory.
        QCOMPARE(lastProxies->queryProxy(urlQuery("http://a/")).first().hostName(), httpProxy.hostName());
        QVERIFY(lastProxies->queryProxy(urlQuery("http://a/")).first().user().isEmpty());
    }
};

QTEST_GUILESS_MAIN(tst_ProxyFactory)
#include "tst_proxyfactory.moc"
