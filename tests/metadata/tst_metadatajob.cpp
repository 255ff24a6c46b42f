#include "core/packagemanagercore.h"
#include "core/packagemanagercore_p.h"
#include "foundation/messageboxhandler.h"
#include "foundation/settings.h"
#include "metadata/metadatajob.h"
#include "network/filedownloaderfactory.h"

#include "../foundation/resourcefixture.h"
#include "../network/testserver.h"
#include "../network/tinyproxy.h"
#include "../support/programend.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDialog>
#include <QLineEdit>
#include <QNetworkProxy>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

using Vantle::MetadataJob;
using Vantle::PackageManagerCore;
using Vantle::Repository;

class tst_MetadataJob : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_tmp;
    QTemporaryDir m_root;
    QTemporaryDir m_target;
    ResourceFixture m_config;
    TestServer m_server;
    std::unique_ptr<PackageManagerCore> m_core;

    QString repositoryUrl(const QString &name, const QString &kind = QStringLiteral("tree")) const
    {
        return QStringLiteral("http://127.0.0.1:%1/%2/%3").arg(m_server.port()).arg(kind, name);
    }

    MetadataJob &job() { return m_core->d_func()->metadataJob; }

    static bool write(const QString &path, const QByteArray &data)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
    }

    // A meta archive made by 7z holding name/package.xml; answers its SHA-1.
    QByteArray makeMetaArchive(const QString &repository, const QString &name, const QString &version)
    {
        QTemporaryDir staging;
        if (!write(staging.filePath(name + QStringLiteral("/package.xml")),
                   "<Package>" + name.toUtf8() + "</Package>")) {
            return QByteArray();
        }
        const QString archive = m_root.filePath(QStringLiteral("%1/%2/%3meta.7z").arg(repository, name, version));
        QDir().mkpath(QFileInfo(archive).absolutePath());
        QFile::remove(archive);
        QProcess sevenZip;
        sevenZip.setWorkingDirectory(staging.path());
        sevenZip.start(QStringLiteral("7z"), {QStringLiteral("a"), QStringLiteral("-t7z"), archive, name});
        if (!TestSupport::waitForProgram(sevenZip, 30000).succeeded()) {
            return QByteArray();
        }
        QFile file(archive);
        file.open(QIODevice::ReadOnly);
        return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1).toHex();
    }

    void writeUpdates(const QString &repository, const QByteArray &body)
    {
        QVERIFY(write(m_root.filePath(repository + QStringLiteral("/Updates.xml")),
                      "<Updates><ApplicationName>App</ApplicationName><ApplicationVersion>1.0</ApplicationVersion>" +
                          body + "</Updates>"));
    }

    static QByteArray package(const QString &name, const QString &version, const QByteArray &sha1)
    {
        return "<PackageUpdate><Name>" + name.toUtf8() + "</Name><Version>" + version.toUtf8() + "</Version><SHA1>" +
               sha1 + "</SHA1></PackageUpdate>";
    }

    QStringList leftFolders() const
    {
        return QDir(QDir::tempPath()).entryList({QStringLiteral("remoterepo-*")}, QDir::Dirs);
    }

    void useRepositories(const QStringList &urls)
    {
        QSet<Repository> repositories;
        for (const QString &url : urls) {
            repositories.insert(Repository(QUrl(url), true));
        }
        m_core->settings().setDefaultRepositories(repositories);
    }

    void runJob()
    {
        QSignalSpy finished(&job(), &XoJob::finished);
        job().start();
        job().waitForFinished();
        QCOMPARE(finished.count(), 1);
    }

    // Answers the next modal dialog: fills its line edits in order and accepts.
    void answerNextDialog(const QStringList &texts, bool accept, QString *title)
    {
        QTimer::singleShot(0, this, [this, texts, accept, title] {
            QDialog *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            if (!dialog) {
                answerNextDialog(texts, accept, title);
                return;
            }
            *title = dialog->windowTitle();
            const QList<QLineEdit *> edits = dialog->findChildren<QLineEdit *>();
            for (int i = 0; i < edits.size() && i < texts.size(); ++i) {
                edits.at(i)->setText(texts.at(i));
            }
            accept ? dialog->accept() : dialog->reject();
        });
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        // Every folder the job leaves behind shows up here, and only here.
        qputenv("TMPDIR", QFile::encodeName(m_tmp.path()));
        QString error;
        QVERIFY2(m_server.start(QStringLiteral("../network/testserver.py"),
                                {"--root", m_root.path(), "--user", "alice", "--password", "s3cret"}, &error),
                 qPrintable(error));
        QVERIFY2(m_config.add("<Installer><Name>App</Name><Version>1.0</Version><TargetDir>" +
                                  m_target.path().toUtf8() + "</TargetDir></Installer>",
                              QStringLiteral("config.xml"), QStringLiteral("/metadata/installer-config"), &error),
                 qPrintable(error));

        const QByteArray a = makeMetaArchive(QStringLiteral("repo1"), QStringLiteral("A"), QStringLiteral("1.0"));
        const QByteArray b = makeMetaArchive(QStringLiteral("repo2"), QStringLiteral("B"), QStringLiteral("2.0"));
        QVERIFY(!a.isEmpty() && !b.isEmpty());
        writeUpdates(QStringLiteral("repo1"), package(QStringLiteral("A"), QStringLiteral("1.0"), a));
        writeUpdates(QStringLiteral("repo2"), package(QStringLiteral("B"), QStringLiteral("2.0"), b));
    }

    void init()
    {
        m_core =
            std::make_unique<PackageManagerCore>(PackageManagerCore::InstallerMarker, QList<Vantle::OperationBlob>(),
                                                 QString(), QString(), Vantle::Protocol::Debug);
        Vantle::MessageBoxHandler::instance()->setDefaultAction(Vantle::MessageBoxHandler::AskUser);
    }

    void cleanup()
    {
        m_core.reset();
        XoUpdater::FileDownloaderFactory::setProxyFactory(nullptr);
        QVERIFY2(leftFolders().isEmpty(), qPrintable(leftFolders().join(QLatin1Char(' '))));
    }

    void fetchesTwoRepositories()
    {
        useRepositories({repositoryUrl(QStringLiteral("repo1")), repositoryUrl(QStringLiteral("repo2"))});
        m_core->setValue(QStringLiteral("UrlQueryString"), QStringLiteral("app=1"));
        QSignalSpy messages(m_core.get(), &PackageManagerCore::metaJobInfoMessage);
        QSignalSpy progress(m_core.get(), &PackageManagerCore::metaJobProgress);
        runJob();
        QCOMPARE(job().error(), 0);
        QVERIFY(job().errorString().isEmpty());

        const QList<Vantle::Metadata> records = job().metadata();
        QCOMPARE(records.size(), 2);
        QStringList packages;
        for (const Vantle::Metadata &record : records) {
            QVERIFY(QFileInfo(record.directory).fileName().startsWith(QLatin1String("remoterepo-")));
            QVERIFY(QFile::exists(record.directory + QStringLiteral("/Updates.xml")));
            QCOMPARE(job().repositoryForDirectory(record.directory), record.repository);
            const QString name = record.repository.url().toString().endsWith(QLatin1String("repo1")) ? "A" : "B";
            QVERIFY2(QFile::exists(record.directory + QLatin1Char('/') + name + QStringLiteral("/package.xml")),
                     qPrintable(record.directory));
            packages.append(name);
        }
        packages.sort();
        QCOMPARE(packages, QStringList({"A", "B"}));
        QCOMPARE(job().repositoryForDirectory(QStringLiteral("/nowhere")).url(), QUrl());

        const QRegularExpression request(QStringLiteral("/tree/repo[12]/Updates\\.xml\\?app=1&\\d+ -$"));
        QCOMPARE(m_server.log().filter(request).size(), 2);
        QStringList texts;
        for (const QList<QVariant> &message : qAsConst(messages)) {
            texts.append(message.at(0).toString());
        }
        QCOMPARE(texts, QStringList({"Preparing meta information download...",
                                     "Retrieving meta information from remote repository...",
                                     "Extracting meta information..."}));
        QVERIFY(!progress.isEmpty());
        QCOMPARE(progress.last().at(0).toInt(), 100);

        // A cancel after the fetch discards what it brought.
        m_core->cancelMetaInfoJob();
        QVERIFY(job().metadata().isEmpty());
        QVERIFY(leftFolders().isEmpty());
    }

    // What makes a repository unreadable sets it aside with its reason; the
    // repository beside it is read all the same.
    void failures_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("corrupt");
        QTest::addColumn<QString>("reason");

        const QByteArray wrong(40, 'a');
        const QString mismatch = QStringLiteral("A/1.0meta.7z: The downloaded file does not match the repository's "
                                                "checksum.");
        QTest::newRow("checksum mismatch") << package("A", "1.0", wrong) << false << mismatch;
        QTest::newRow("checksums off") << "<Checksum>false</Checksum>" + package("A", "1.0", wrong) << false << "";
        QTest::newRow("checksums on") << "<Checksum>TRUE</Checksum>" + package("A", "1.0", wrong) << false
                                      << mismatch;
        QTest::newRow("corrupt archive") << package("A", "1.0", "") << true << "Error while extracting";
        QTest::newRow("escaping name") << package("../x", "1.0", "") << false << "Invalid package name or version";
        QTest::newRow("escaping version") << package("A", "/1.0", "") << false << "Invalid package name or version";
        // Percent-encoded and degenerate forms are refused like the plain ones,
        // before anything is requested.
        QTest::newRow("encoded escaping name")
            << package("%2e%2e%2fevil", "1.0.0", "") << false << "Invalid package name or version";
        QTest::newRow("encoded separator in name")
            << package("A%5cx", "1.0", "") << false << "Invalid package name or version";
        QTest::newRow("dot name") << package(".", "1.0", "") << false << "Invalid package name or version";
        QTest::newRow("empty name") << package("", "1.0", "") << false << "Invalid package name or version";
        QTest::newRow("encoded dot-dot version")
            << package("A", "%2E%2E", "") << false << "Invalid package name or version";
        QTest::newRow("encoded separator in version")
            << package("A", "1%2f0", "") << false << "Invalid package name or version";
        QTest::newRow("missing archive") << package("A", "9.9", "") << false
                                         << "A/9.9meta.7z: The server answered 404";
        QTest::newRow("not well-formed") << QByteArray("<PackageUpdate>") << false
                                         << "Its Updates.xml is not well-formed";
    }

    void failures()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, corrupt);
        QFETCH(QString, reason);
        writeUpdates(QStringLiteral("bad"), body);
        QVERIFY(!makeMetaArchive(QStringLiteral("bad"), QStringLiteral("A"), QStringLiteral("1.0")).isEmpty());
        if (corrupt) {
            QVERIFY(
                write(m_root.filePath(QStringLiteral("bad/A/1.0meta.7z")), QByteArray("7z\xbc\xaf\x27\x1c garbage")));
        }
        const QString bad = repositoryUrl(QStringLiteral("bad"));
        useRepositories({repositoryUrl(QStringLiteral("repo1")), bad});
        runJob();
        QVERIFY2(job().error() == 0, qPrintable(job().errorString()));
        QStringList read;
        for (const Vantle::Metadata &record : job().metadata()) {
            read.append(record.repository.url().toString());
        }
        const QList<Vantle::UnreadableRepository> unreadable = job().unreadableRepositories();
        if (reason.isEmpty()) {
            read.sort();
            QCOMPARE(read, (QStringList{bad, repositoryUrl(QStringLiteral("repo1"))}));
            QVERIFY(unreadable.isEmpty());
            return;
        }
        QCOMPARE(read, QStringList{repositoryUrl(QStringLiteral("repo1"))});
        QCOMPARE(unreadable.size(), 1);
        QCOMPARE(unreadable.first().repository.url(), QUrl(bad));
        QVERIFY2(unreadable.first().reason.startsWith(reason), qPrintable(unreadable.first().reason));
        // Only the folder of the repository that was read is left.
        QCOMPARE(leftFolders().size(), 1);
    }

    // Each repository is named as the settings name it, or by its address
    // without credentials and query, with the reason; nothing of the requests
    // (the random query, the doubled slash) shows.
    void unreadableRepositoriesAreNamed()
    {
        Repository named(QUrl(QStringLiteral("http://127.0.0.1:1/")), false);
        named.setDisplayName(QStringLiteral("Extra Packages"));
        Repository plain(QUrl(QStringLiteral("http://tom:secret@127.0.0.1:1/plain")), false);
        m_core->settings().setUserRepositories({named, plain});

        // One of three cannot be read: the others are.
        useRepositories({repositoryUrl(QStringLiteral("repo1"))});
        runJob();
        QVERIFY2(job().error() == 0, qPrintable(job().errorString()));
        QCOMPARE(job().metadata().size(), 1);
        QCOMPARE(job().unreadableRepositories().size(), 2);
        for (const Vantle::UnreadableRepository &entry : job().unreadableRepositories()) {
            QCOMPARE(entry.reason, QStringLiteral("Connection refused"));
        }
        const QString line = MetadataJob::describe(job().unreadableRepositories());
        QVERIFY2(line == QStringLiteral("Could not read 2 repositories: \"Extra Packages\" (Connection refused); "
                                        "\"http://127.0.0.1:1/plain\" (Connection refused).") ||
                     line == QStringLiteral("Could not read 2 repositories: \"http://127.0.0.1:1/plain\" (Connection "
                                            "refused); \"Extra Packages\" (Connection refused)."),
                 qPrintable(line));

        // None can be read: the job fails naming each, and keeps them.
        useRepositories({});
        runJob();
        QCOMPARE(job().error(), 150278);
        QVERIFY(job().metadata().isEmpty());
        QCOMPARE(job().errorString(), MetadataJob::describe(job().unreadableRepositories()));
        QVERIFY2(job().errorString().contains(QLatin1String("\"Extra Packages\" (Connection refused)")),
                 qPrintable(job().errorString()));
        for (const char *artefact : {"?", "//Updates", "secret", "tom@"}) {
            QVERIFY2(!job().errorString().contains(QLatin1String(artefact)), qPrintable(job().errorString()));
        }
        QVERIFY(leftFolders().isEmpty());

        const Vantle::UnreadableRepository one{plain, QStringLiteral("It is larger than 8 bytes.")};
        QCOMPARE(MetadataJob::describe({one}),
                 QStringLiteral("Could not read the repository \"http://127.0.0.1:1/plain\": It is larger than 8 "
                                "bytes."));
    }

    // Names and versions reach the server as path segments of their own: a
    // "%" or a space in them is a character of the name, and a version may
    // hold dots.
    void namesAndVersionsAreEncodedSegments()
    {
        const QString name = QStringLiteral("A%41 b");
        const QString version = QStringLiteral("1..2");
        const QByteArray sha1 = makeMetaArchive(QStringLiteral("encoded"), name, version);
        QVERIFY(!sha1.isEmpty());
        writeUpdates(QStringLiteral("encoded"), package(name, version, sha1));
        useRepositories({repositoryUrl(QStringLiteral("encoded"))});
        runJob();
        QVERIFY2(job().error() == 0, qPrintable(job().errorString()));
        QCOMPARE(job().metadata().size(), 1);
        QVERIFY(QFile::exists(job().metadata().first().directory + QLatin1Char('/') + name +
                              QStringLiteral("/package.xml")));
        QVERIFY(!m_server.log().filter(QStringLiteral("/tree/encoded/A%2541%20b/1..2meta.7z ")).isEmpty());
    }

    // A description larger than any real one is refused while it arrives,
    // by its announced length, before anything of it is read or parsed.
    void oversizedDescriptionIsRefused()
    {
        const QString path = m_root.filePath(QStringLiteral("huge/Updates.xml"));
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.resize(64 * 1024 * 1024 + 1));
        }
        useRepositories({repositoryUrl(QStringLiteral("huge"))});
        runJob();
        QFile::remove(path);
        QCOMPARE(job().error(), 150278);
        QVERIFY2(job().errorString().endsWith(QLatin1String(": It is larger than 67108864 bytes.")),
                 qPrintable(job().errorString()));
        QVERIFY(job().metadata().isEmpty());
    }

    // A server that stops sending fails the job once the silence has lasted
    // the transfer time-out, instead of holding it for ever.
    void stalledTransferTimesOut()
    {
        writeUpdates(QStringLiteral("stalled"), "<!--" + QByteArray(4096, 'x') + "-->");
        useRepositories({QStringLiteral("http://127.0.0.1:%1/stall/stalled").arg(m_server.port())});
        job().setTransferTimeout(300);
        runJob();
        QCOMPARE(job().error(), 150278);
        QVERIFY2(job().errorString().endsWith(QLatin1String(": No data arrived for 0.3 seconds.")),
                 qPrintable(job().errorString()));
        QVERIFY(job().metadata().isEmpty());
    }

    void slowTransferIsGivenUp_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("deadline");
        QTest::addColumn<QString>("reason");
        const QString tooSlow = QStringLiteral("Less than 1024 bytes a second arrived for 2 seconds.");
        // A byte a second.
        QTest::newRow("trickle with a length") << QStringLiteral("trickle") << 0 << tooSlow;
        QTest::newRow("trickle without a length") << QStringLiteral("tricklestream") << 0 << tooSlow;
        // Ten KiB a second: fast enough, but not done within the deadline.
        QTest::newRow("past the deadline") << QStringLiteral("slow") << 1000
                                           << QStringLiteral("It did not arrive within 1 seconds.");
    }

    // A repository that sends, but too slowly, is given up like one that
    // cannot be reached: it is named with the reason, and the fetch goes on
    // with the other one. The limits are shortened to a few seconds here.
    void slowTransferIsGivenUp()
    {
        QFETCH(QString, kind);
        QFETCH(int, deadline);
        QFETCH(QString, reason);
        writeUpdates(QStringLiteral("slowly"), "<!--" + QByteArray(40 * 1024, 'x') + "-->");
        const QString slow = repositoryUrl(QStringLiteral("slowly"), kind);
        useRepositories({repositoryUrl(QStringLiteral("repo1")), slow});
        job().setPace({1024, 2000, deadline});
        runJob();
        QVERIFY2(job().error() == 0, qPrintable(job().errorString()));
        QCOMPARE(job().metadata().size(), 1);
        QCOMPARE(job().metadata().first().repository.url(), QUrl(repositoryUrl(QStringLiteral("repo1"))));
        QCOMPARE(job().unreadableRepositories().size(), 1);
        QCOMPARE(job().unreadableRepositories().first().repository.url(), QUrl(slow));
        QCOMPARE(job().unreadableRepositories().first().reason, reason);
    }

    void lateAnswerIsNoSlowLine_data()
    {
        QTest::addColumn<int>("transferTimeout");
        QTest::addColumn<QString>("reason");
        // The pace counts from the first byte: the wait before it is no slow line.
        QTest::newRow("within the silence limit") << 4000 << QString();
        // The silence limit counts the wait for the first byte.
        QTest::newRow("past the silence limit") << 1000 << QStringLiteral("No data arrived for 1 seconds.");
    }

    // A server that answers only after longer than the pace's window, and
    // then at full speed, keeps its pace; only the silence limit bounds the
    // wait for its answer. The limits are shortened to a few seconds here.
    void lateAnswerIsNoSlowLine()
    {
        QFETCH(int, transferTimeout);
        QFETCH(QString, reason);
        writeUpdates(QStringLiteral("late"), "<!--" + QByteArray(40 * 1024, 'x') + "-->");
        const QString late = QStringLiteral("http://127.0.0.1:%1/late/2500/late").arg(m_server.port());
        useRepositories({repositoryUrl(QStringLiteral("repo1")), late});
        job().setPace({1024, 1500, 0});
        job().setTransferTimeout(transferTimeout);
        runJob();
        QVERIFY2(job().error() == 0, qPrintable(job().errorString()));
        QStringList unreadable;
        for (const auto &repository : job().unreadableRepositories()) {
            unreadable.append(repository.repository.url().toString() + QStringLiteral(": ") + repository.reason);
        }
        if (reason.isEmpty()) {
            QVERIFY2(unreadable.isEmpty(), qPrintable(unreadable.join(QLatin1Char('\n'))));
            QCOMPARE(job().metadata().size(), 2);
        } else {
            QCOMPARE(unreadable, QStringList{late + QStringLiteral(": ") + reason});
            QCOMPARE(job().metadata().size(), 1);
        }
    }

    // The records come in the configuration's order, whatever order the
    // descriptions arrive in: the first repository wins between equal offers.
    void recordsKeepTheConfigurationOrder()
    {
        QStringList names = {"order-k", "order-c", "order-x", "order-a", "order-q"};
        for (const QString &name : qAsConst(names)) {
            writeUpdates(name, QByteArray());
        }
        for (int pass = 0; pass < 2; ++pass) {
            QByteArray body = "<Installer><Name>App</Name><Version>1.0</Version><RemoteRepositories>";
            QStringList expected;
            for (const QString &name : qAsConst(names)) {
                expected.append(repositoryUrl(name));
                body += "<Repository><Url>" + repositoryUrl(name).toUtf8() + "</Url></Repository>";
            }
            body += "</RemoteRepositories></Installer>";
            const QString config = m_tmp.filePath(QStringLiteral("order.xml"));
            QVERIFY(write(config, body));
            m_core->settings() =
                Vantle::Settings::fromFileAndPrefix(config, m_tmp.path(), Vantle::Settings::StrictParseMode);
            runJob();
            QVERIFY2(job().error() == 0, qPrintable(job().errorString()));
            QStringList urls;
            for (const Vantle::Metadata &record : job().metadata()) {
                urls.append(record.repository.url().toString());
            }
            QCOMPARE(urls, expected);
            std::reverse(names.begin(), names.end());
        }
        m_core->cancelMetaInfoJob();
        QVERIFY(QFile::remove(m_tmp.filePath(QStringLiteral("order.xml"))));
    }

    void repositoryUpdateRestartsOnce()
    {
        writeUpdates(QStringLiteral("adder"), "<RepositoryUpdate><Repository action=\"add\" url=\"../repo2\" "
                                              "displayname=\"Second\"/></RepositoryUpdate>");
        useRepositories({repositoryUrl(QStringLiteral("adder"))});
        m_server.log();
        const int before = m_server.log().filter(QStringLiteral("/adder/Updates.xml")).size();
        runJob();
        QCOMPARE(job().error(), 0);
        QCOMPARE(job().metadata().size(), 2);
        QCOMPARE(m_server.log().filter(QStringLiteral("/adder/Updates.xml")).size(), before + 2);
        bool added = false;
        for (const Repository &repository : m_core->settings().defaultRepositories()) {
            added = added || (repository.url() == QUrl(repositoryUrl(QStringLiteral("repo2"))) &&
                              repository.displayname() == QLatin1String("Second"));
        }
        QVERIFY(added);
    }

    void repositoryUpdatesThatNeverSettleFail()
    {
        // Each pass replaces the repository by the other one.
        writeUpdates(QStringLiteral("ping"), "<RepositoryUpdate><Repository action=\"replace\" oldUrl=\"../ping\" "
                                             "newUrl=\"../pong\"/></RepositoryUpdate>");
        writeUpdates(QStringLiteral("pong"), "<RepositoryUpdate><Repository action=\"replace\" oldUrl=\"../pong\" "
                                             "newUrl=\"../ping\"/></RepositoryUpdate>");
        useRepositories({repositoryUrl(QStringLiteral("ping"))});
        runJob();
        QCOMPARE(job().error(), 150278);
        QCOMPARE(job().errorString(), QStringLiteral("Failure to fetch repositories."));
    }

    void serverLogin()
    {
        Repository locked(QUrl(repositoryUrl(QStringLiteral("repo1"), QStringLiteral("authtree"))), true);
        m_core->settings().setDefaultRepositories({locked});
        QString title;
        answerNextDialog({QStringLiteral("alice"), QStringLiteral("s3cret")}, true, &title);
        runJob();
        QCOMPARE(title, QStringLiteral("Server Requires Authentication"));
        QCOMPARE(job().error(), 0);
        QCOMPARE(job().metadata().size(), 1);
        QCOMPARE(job().metadata().first().repository.username(), QStringLiteral("alice"));
        const QSet<Repository> defaults = m_core->settings().defaultRepositories();
        QCOMPARE(defaults.size(), 1);
        QCOMPARE(defaults.begin()->password(), QStringLiteral("s3cret"));
        QVERIFY(!m_server.log()
                     .filter(QRegularExpression(QStringLiteral("/authtree/repo1/A/1.0meta.7z alice:s3cret$")))
                     .isEmpty());
    }

    void proxyLogin()
    {
        TinyProxy proxy;
        QString error;
        QVERIFY2(proxy.start(QStringLiteral("proxyuser"), QStringLiteral("proxysecret"), &error), qPrintable(error));
        m_core->settings().setProxyType(Vantle::Settings::ManualProxy);
        m_core->settings().setHttpProxy(
            QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxy.port()));
        useRepositories({repositoryUrl(QStringLiteral("repo1"))});
        QString title;
        answerNextDialog({QStringLiteral("proxyuser"), QStringLiteral("proxysecret")}, true, &title);
        runJob();
        QCOMPARE(title, QStringLiteral("Proxy Credentials"));
        QCOMPARE(job().error(), 0);
        QCOMPARE(job().metadata().size(), 1);

        // Refused: the job ends with its own text.
        m_core->setProxyFactory(nullptr);
        answerNextDialog({}, false, &title);
        runJob();
        QCOMPARE(job().error(), 150278);
        QVERIFY2(job().errorString().endsWith(QLatin1String(": Missing proxy credentials.")),
                 qPrintable(job().errorString()));
    }

    // A refused login sets its repository aside; the other one is read.
    void serverLoginRefused()
    {
        const Repository locked(QUrl(repositoryUrl(QStringLiteral("repo1"), QStringLiteral("authtree"))), true);
        m_core->settings().setDefaultRepositories({locked, Repository(QUrl(repositoryUrl(QStringLiteral("repo2"))), true)});
        QString title;
        answerNextDialog({}, false, &title);
        runJob();
        QCOMPARE(title, QStringLiteral("Server Requires Authentication"));
        QVERIFY2(job().error() == 0, qPrintable(job().errorString()));
        QCOMPARE(job().metadata().size(), 1);
        QCOMPARE(job().metadata().first().repository.url(), QUrl(repositoryUrl(QStringLiteral("repo2"))));
        QCOMPARE(job().unreadableRepositories().size(), 1);
        QCOMPARE(job().unreadableRepositories().first().repository, locked);
        QCOMPARE(job().unreadableRepositories().first().reason, QStringLiteral("Authentication failed."));

        // Alone, it fails the job.
        m_core->settings().setDefaultRepositories({locked});
        answerNextDialog({}, false, &title);
        runJob();
        QCOMPARE(job().error(), 150278);
        QCOMPARE(job().errorString(), QStringLiteral("Could not read the repository \"%1\": Authentication failed.")
                                          .arg(locked.url().toString()));
    }

    void automaticAnswersOpenNoDialog()
    {
        m_core->settings().setDefaultRepositories(
            {Repository(QUrl(repositoryUrl(QStringLiteral("repo1"), QStringLiteral("authtree"))), true)});
        Vantle::MessageBoxHandler::instance()->setDefaultAction(Vantle::MessageBoxHandler::Reject);
        bool opened = false;
        QTimer watch;
        connect(&watch, &QTimer::timeout, this, [&opened] { opened = opened || QApplication::activeModalWidget(); });
        watch.start(1);
        runJob();
        QVERIFY(!opened);
        QCOMPARE(job().error(), 150278);
        QVERIFY2(job().errorString().endsWith(QLatin1String(": Authentication failed.")),
                 qPrintable(job().errorString()));
    }

    void cancel_data()
    {
        QTest::addColumn<QString>("when");
        QTest::newRow("while preparing") << "Preparing meta information download...";
        QTest::newRow("while downloading archives") << "Retrieving meta information from remote repository...";
        QTest::newRow("while extracting") << "Extracting meta information...";
    }

    void cancel()
    {
        QFETCH(QString, when);
        useRepositories({repositoryUrl(QStringLiteral("repo1")), repositoryUrl(QStringLiteral("repo2"))});
        connect(m_core.get(), &PackageManagerCore::metaJobInfoMessage, this, [this, when](const QString &message) {
            if (message == when) {
                QTimer::singleShot(0, m_core.get(), &PackageManagerCore::cancelMetaInfoJob);
            }
        });
        runJob();
        QCOMPARE(job().error(), 1);
        QCOMPARE(job().errorString(), QStringLiteral("Meta data download canceled."));
        QVERIFY(job().metadata().isEmpty());
        QVERIFY(leftFolders().isEmpty());
    }

    void coreCancels()
    {
        useRepositories({repositoryUrl(QStringLiteral("repo1"))});
        runJob();
        QCOMPARE(job().metadata().size(), 1);
        // Cancelling the installation keeps metadata that was fetched...
        m_core->setCanceled();
        QCOMPARE(job().metadata().size(), 1);
        // ...changed network settings do not.
        m_core->networkSettingsChanged();
        QVERIFY(job().metadata().isEmpty());

        connect(m_core.get(), &PackageManagerCore::metaJobInfoMessage, m_core.get(), &PackageManagerCore::setCanceled,
                Qt::QueuedConnection);
        runJob();
        QCOMPARE(job().error(), 1);
        QCOMPARE(m_core->status(), int(PackageManagerCore::Canceled));
    }

    void credentialsThatCannotBeStoredEndTheJob()
    {
        m_core = std::make_unique<PackageManagerCore>(PackageManagerCore::UpdaterMarker, QList<Vantle::OperationBlob>(),
                                                      QString(), QString(), Vantle::Protocol::Debug);
        // The INI file's place is taken by a folder: the new login cannot be written down.
        const QString ini = m_target.filePath(m_core->settings().maintenanceToolIniFile());
        QVERIFY(QDir().mkpath(ini));
        m_core->settings().setDefaultRepositories(
            {Repository(QUrl(repositoryUrl(QStringLiteral("repo1"), QStringLiteral("authtree"))), true)});
        QString title;
        answerNextDialog({QStringLiteral("alice"), QStringLiteral("s3cret")}, true, &title);
        runJob();
        QVERIFY(QDir(ini).removeRecursively());
        QCOMPARE(job().error(), 150278);
        QVERIFY2(job().errorString().startsWith(QLatin1String("Could not write installer configuration")),
                 qPrintable(job().errorString()));
        QVERIFY(job().metadata().isEmpty());
    }

    // A fetch for the updates of installed packages takes, as the update
    // list judges them, the installed packages, those that replace one, the
    // essential ones (any value but "false", in any case) and what these
    // depend on, in any depth. Only their meta archives are on the server:
    // a request for another one would make the repository unreadable.
    void fetchForUpdatesChoosesByTheDescriptions()
    {
        const QString repository = QStringLiteral("choice");
        const QStringList chosen{"Deep", "Dep", "Ess1", "Ess2", "Ess3", "I", "Ren"};
        QHash<QString, QByteArray> sums;
        for (const QString &name : chosen) {
            sums.insert(name, makeMetaArchive(repository, name, QStringLiteral("1.0")));
            QVERIFY(!sums.value(name).isEmpty());
        }
        const auto entry = [&sums](const QString &name, const QByteArray &elements) {
            return "<PackageUpdate><Name>" + name.toUtf8() + "</Name><Version>1.0</Version><SHA1>" + sums.value(name) +
                   "</SHA1>" + elements + "</PackageUpdate>";
        };
        writeUpdates(repository, entry(QStringLiteral("I"), "<Dependencies>Dep-&gt;=1.0</Dependencies>") +
                                     entry(QStringLiteral("Dep"), "<Dependencies>Deep</Dependencies>") +
                                     entry(QStringLiteral("Deep"), QByteArray()) +
                                     entry(QStringLiteral("Ess1"), "<Essential>TRUE</Essential>") +
                                     entry(QStringLiteral("Ess2"), "<Essential>yes</Essential>") +
                                     entry(QStringLiteral("Ess3"), "<Essential></Essential>") +
                                     entry(QStringLiteral("NotEss"), "<Essential>False</Essential>") +
                                     entry(QStringLiteral("Ren"), "<Replaces>Old, I2</Replaces>") +
                                     entry(QStringLiteral("RenOther"), "<Replaces>Nobody</Replaces>") +
                                     entry(QStringLiteral("Rev"), "<Dependencies>I</Dependencies>") +
                                     entry(QStringLiteral("Plain"), QByteArray()));
        useRepositories({repositoryUrl(repository)});
        job().fetchForUpdatesOf({QStringLiteral("I"), QStringLiteral("I2")});
        runJob();
        QVERIFY2(job().error() == 0, qPrintable(job().errorString()));

        QStringList fetched = job().fetchedPackages().values();
        fetched.sort();
        QCOMPARE(fetched, chosen);
        const QList<Vantle::Metadata> records = job().metadata();
        QCOMPARE(records.size(), 1);
        QStringList unpacked = QDir(records.first().directory).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        unpacked.sort();
        QCOMPARE(unpacked, chosen);
        QVERIFY(m_server.log().filter(QStringLiteral("/tree/choice/Plain/")).isEmpty());

        // Every package's again once asked for: the others' archives are
        // missing.
        job().fetchEveryPackage();
        runJob();
        QCOMPARE(job().error(), 150278);
        QVERIFY2(job().errorString().contains(QLatin1String("1.0meta.7z: The server answered 404")),
                 qPrintable(job().errorString()));
    }

    void offlineRolesFetchNothing()
    {
        m_core->setUninstaller();
        useRepositories({repositoryUrl(QStringLiteral("repo1"))});
        runJob();
        QCOMPARE(job().error(), 0);
        QVERIFY(job().metadata().isEmpty());
    }
};

QTEST_MAIN(tst_MetadataJob)
#include "tst_metadatajob.moc"
