/*
 * Checks how a scheme string is turned into a downloader object and how the factory's shared
 * settings reach the downloaders it creates. The redirect flag and the proxy factory are static
 * state, so a test that changes them affects later ones until cleanup() puts the defaults back.
 * Ownership of proxy factories is followed through a counter of live objects.
 */
#include "network/filedownloaderfactory.h"
#include "network/filedownloaderproxyfactory.h"
#include "network/httpdownloader.h"
#include "network/localfiledownloader.h"
#include "network/resourcefiledownloader.h"
#include "countingproxyfactory.h"

#include <QPointer>
#include <QSslSocket>
#include <QtTest>

using XoUpdater::FileDownloader;
using XoUpdater::FileDownloaderFactory;

class tst_DownloaderFactory : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup()
    {
        // A check that fails leaves its test early, so the reset has to happen here. Otherwise a
        // proxy factory holding the address of a local counter would outlive that counter.
        FileDownloaderFactory::setFollowRedirects(false);
        FileDownloaderFactory::setProxyFactory(nullptr);
    }

    void createsByExactScheme_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<QString>("className");

        QTest::newRow("file") << "file" << "XoUpdater::LocalFileDownloader";
        QTest::newRow("ftp") << "ftp" << "XoUpdater::HttpDownloader";
        QTest::newRow("http") << "http" << "XoUpdater::HttpDownloader";
        QTest::newRow("resource") << "resource" << "XoUpdater::ResourceFileDownloader";
        // Without TLS support the empty class name stands for a null result from create().
        QTest::newRow("https") << "https" << (QSslSocket::supportsSsl() ? "XoUpdater::HttpDownloader" : "");
        QTest::newRow("letter case counts") << "HTTP" << "";
        QTest::newRow("unknown") << "sftp" << "";
    }

    void createsByExactScheme()
    {
        QFETCH(QString, scheme);
        QFETCH(QString, className);

        QObject parent;
        // The parent owns the downloader, so it needs no deletion here; the QPointer just observes
        // it.
        QPointer<FileDownloader> downloader = FileDownloaderFactory::instance().create(scheme, &parent);
        if (className.isEmpty()) {
            QVERIFY(!downloader);
            return;
        }
        QVERIFY(downloader);
        QCOMPARE(downloader->metaObject()->className(), qPrintable(className));
        QCOMPARE(downloader->scheme(), scheme);
        QCOMPARE(downloader->parent(), &parent);
        // An ftp downloader clones to a plain network downloader.
        std::unique_ptr<FileDownloader> copy(downloader->clone());
        QCOMPARE(copy->metaObject()->className(), qPrintable(className));
        QVERIFY(copy->parent() == nullptr);
    }

    void schemes()
    {
        // Order is compared too: https comes last, and only with TLS support.
        QStringList expected = {"file", "ftp", "http", "resource"};
        if (QSslSocket::supportsSsl()) {
            expected.append(QStringLiteral("https"));
        }
        QCOMPARE(FileDownloaderFactory::supportedSchemes(), expected);
        // This lookup ignores letter case while create() does not: "HTTP" is supported here, yet
        // create("HTTP") returns null.
        QVERIFY(FileDownloaderFactory::isSupportedScheme(QStringLiteral("HTTP")));
        QVERIFY(FileDownloaderFactory::isSupportedScheme(QStringLiteral("Resource")));
        QVERIFY(!FileDownloaderFactory::isSupportedScheme(QStringLiteral("sftp")));
    }

    void settingsReachOnlyLaterDownloaders()
    {
        // Declared first so that it is destroyed last, after the downloaders whose proxy factories
        // still count down on it.
        int alive = 0;
        std::unique_ptr<FileDownloader> before(FileDownloaderFactory::instance().create(QStringLiteral("http")));
        QVERIFY(!before->followRedirects());
        QCOMPARE(before->proxyFactory(), nullptr);

        FileDownloaderFactory::setFollowRedirects(true);
        QVERIFY(FileDownloaderFactory::followRedirects());
        FileDownloaderFactory::setProxyFactory(new CountingProxyFactory(&alive));

        std::unique_ptr<FileDownloader> first(FileDownloaderFactory::instance().create(QStringLiteral("file")));
        std::unique_ptr<FileDownloader> second(FileDownloaderFactory::instance().create(QStringLiteral("ftp")));
        QVERIFY(first->followRedirects());
        QVERIFY(!before->followRedirects());
        QCOMPARE(alive, 3); // the factory's own and one clone per downloader

        FileDownloaderFactory::setProxyFactory(nullptr);
        QCOMPARE(alive, 2); // the downloaders keep theirs
        // The getter hands out a further clone that the caller owns, so three are alive again
        // until the resets below.
        std::unique_ptr<XoUpdater::FileDownloaderProxyFactory> fromFirst(first->proxyFactory());
        QVERIFY(fromFirst);

        first.reset();
        second.reset();
        fromFirst.reset();
        QCOMPARE(alive, 0);
    }
};

QTEST_GUILESS_MAIN(tst_DownloaderFactory)
#include "tst_downloaderfactory.moc"
