/*
 * Runs download tasks end to end against a local test server, a small proxy and a TLS server, and
 * checks the records that carry input and results. The download tests build items, pass a task to
 * a helper that waits for it, and inspect the outcome: results on success, or a message, with
 * details when credentials are asked for. The served files and the plain server are set up once
 * and shared. Each served file begins with its own name, so a mix-up between transfers shows in
 * the contents. Items without a target leave a temporary file behind, which stays until someone
 * removes it.
 */
#include "network/authenticationrequiredexception.h"
#include "network/downloadfiletask.h"
#include "network/filedownloader.h"
#include "network/filedownloaderproxyfactory.h"

#include "testserver.h"
#include "tinyproxy.h"

#include <QAuthenticator>
#include <QCryptographicHash>
#include <QFutureWatcher>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QtTest>

using namespace Vantle;

namespace {

// Sends every request through one HTTP proxy.
class FixedProxyFactory : public XoUpdater::FileDownloaderProxyFactory
{
public:
    explicit FixedProxyFactory(const QNetworkProxy &proxy) : m_proxy(proxy) {}
    // The answer ignores the query and lists no direct connection as a fallback, so a refusal by
    // the proxy cannot be bypassed.
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &) override { return {m_proxy}; }
    // The clone gets its own copy of the proxy settings, so either object can be deleted first.
    FileDownloaderProxyFactory *clone() const override { return new FixedProxyFactory(m_proxy); }

private:
    QNetworkProxy m_proxy;
};

// What one run left behind. Either the results are filled or the error is; the item and proxy mean
// something only when the run ended in a request for credentials.
struct Outcome
{
    QList<FileTaskResult> results;
    QStringList progressTexts;
    QString error;
    // Stays -1 unless the run failed with an AuthenticationRequiredException, so a plain failure
    // cannot pass for either kind of request.
    int authenticationType = -1;
    FileTaskItem item;
    QNetworkProxy proxy;
};

// Takes the item by value and returns the changed copy, so a caller's own item keeps its values.
// The authenticator travels inside a QVariant and has to be read back as a QAuthenticator.
FileTaskItem withCredentials(FileTaskItem item, const QString &user, const QString &password)
{
    QAuthenticator authenticator;
    authenticator.setUser(user);
    authenticator.setPassword(password);
    item.insert(TaskRole::Authenticator, QVariant::fromValue(authenticator));
    return item;
}

} // namespace

class tst_FileTask : public QObject
{
    Q_OBJECT

private:
    // The folder that both servers serve. tls() also reads the server's certificate from it, and
    // it is deleted together with this object.
    QTemporaryDir m_root;
    // The common part of the served files, each of which has its own file name in front of it.
    QByteArray m_data;
    TestServer m_server;
    TestServer m_tls;
    // The process-wide TLS settings as they were before the first test; cleanup() puts them back
    // after each one.
    QSslConfiguration m_defaultConfiguration;
    QSslCertificate m_certificate;

    // The host can be given because the same server also answers as "localhost", which counts as
    // another host when a redirect leads there.
    QString url(const QString &path, const QString &host = QStringLiteral("127.0.0.1")) const
    {
        // The path has to be filled in last. It may hold percent escapes such as "%2F", and a
        // later arg() call would take the "%2" in it for a place marker.
        return QStringLiteral("http://%1:%2%3").arg(host).arg(m_server.port()).arg(path);
    }

    QString tlsUrl(const QString &path) const
    {
        return QStringLiteral("https://127.0.0.1:%1%2").arg(m_tls.port()).arg(path);
    }

    // Starts the task, waits for it while events keep flowing, and turns its end into an Outcome.
    // The task stays with the caller and must live until the run is over. Exceptions of the task's
    // own types are caught here, so the tests compare plain values instead of catching.
    Outcome run(DownloadFileTask *task)
    {
        Outcome outcome;
        QFutureWatcher<FileTaskResult> watcher;
        // Connected before setFuture(), so that progress reported right after the start is not
        // missed.
        connect(&watcher, &QFutureWatcherBase::progressTextChanged, this,
                [&outcome](const QString &text) { outcome.progressTexts.append(text); });
        watcher.setFuture(runTask<FileTaskResult>(task));
        // Waiting has to process events, because the watcher learns about progress and the end of
        // the run through them. A blocking wait would hold the progress texts back.
        if (!QTest::qWaitFor([&watcher] { return watcher.isFinished(); }, 30000)) {
            outcome.error = QStringLiteral("timed out");
            return outcome;
        }
        // Delivers what is still queued, so that the last progress text is recorded before the
        // outcome is returned.
        QCoreApplication::processEvents();
        try {
            // Fetching the results is also what throws the exception that ended the run, so it has
            // to stand inside the try block.
            outcome.results = watcher.future().results();
        } catch (const AuthenticationRequiredException &exception) {
            // The more specific type is caught first. The handler for the base type would match it
            // too, and the type, item and proxy would be lost.
            outcome.error = exception.message();
            outcome.authenticationType = int(exception.type());
            outcome.item = exception.taskItem();
            outcome.proxy = exception.proxy();
        } catch (const TaskException &exception) {
            outcome.error = exception.message();
        }
        return outcome;
    }

    QByteArray contents(const QString &path)
    {
        QFile file(path);
        // The marker keeps a file that cannot be opened apart from one that is empty, which
        // emptyBodyEmptiesTheTarget() depends on.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_root.isValid());
        // 18 bytes repeated 20000 times make 360000. maximumSize_data() and failures_data() spell
        // out the same text and count, so a change here has to be made there as well.
        m_data = QByteArray("file task payload ").repeated(20000);
        for (const QString &name :
             {QStringLiteral("one.bin"), QStringLiteral("two.bin"), QStringLiteral("three.bin")}) {
            QFile file(m_root.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            // The expected length is name plus payload, for example 7 + 360000 = 360007 bytes for
            // one.bin.
            QCOMPARE(file.write(name.toUtf8() + m_data), qint64(name.toUtf8().size() + m_data.size()));
        }
        QString error;
        // The user and password given here are the ones that the tests of the "/auth/" paths have
        // to send.
        QVERIFY2(m_server.start(QStringLiteral("testserver.py"),
                                {"--root", m_root.path(), "--user", "alice", "--password", "s3cret"}, &error),
                 qPrintable(error));
        // Taken before a test can change the default, since tls() replaces it.
        m_defaultConfiguration = QSslConfiguration::defaultConfiguration();
    }

    // Runs after a failed test too, so the extra certificate authority set in tls() does not reach
    // the tests after it.
    void cleanup() { QSslConfiguration::setDefaultConfiguration(m_defaultConfiguration); }

    void records()
    {
        const FileTaskItem sourceOnly(QStringLiteral("http://host/a"));
        QCOMPARE(sourceOnly.source(), QStringLiteral("http://host/a"));
        // A missing target is an invalid value, not an empty string.
        QVERIFY(!sourceOnly.value(TaskRole::TargetFile).isValid());

        FileTaskItem item(QStringLiteral("http://host/b"), QStringLiteral("/tmp/b"));
        item.insert(TaskRole::UserRole, 42);
        const QByteArray sum = QCryptographicHash::hash("x", QCryptographicHash::Sha1);
        const FileTaskResult result(QStringLiteral("/tmp/b"), sum, item);
        QCOMPARE(result.target(), QStringLiteral("/tmp/b"));
        QCOMPARE(result.value(TaskRole::Checksum).toByteArray(), sum);
        // The result carries the whole item under one role, so the source, the target and the
        // caller's own role can be read back from it.
        const FileTaskItem back = result.value(TaskRole::TaskItem).value<FileTaskItem>();
        QCOMPARE(back.source(), QStringLiteral("http://host/b"));
        QCOMPARE(back.value(TaskRole::TargetFile).toString(), QStringLiteral("/tmp/b"));
        QCOMPARE(back.value(TaskRole::UserRole).toInt(), 42);

        AuthenticationRequiredException exception(AuthenticationRequiredException::Type::Server, QStringLiteral("m"));
        // A new exception holds an empty item until setTaskItem() is called.
        QVERIFY(!exception.taskItem().value(TaskRole::SourceFile).isValid());
        exception.setTaskItem(item);
        exception.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("p"), 8080));
        // An exception crosses threads in a future by being cloned and raised again. Both calls go
        // through the base type here, so the overrides must keep the derived type and its fields,
        // or the handler below would not match.
        const std::unique_ptr<TaskException> copy(exception.clone());
        try {
            copy->raise();
            QFAIL("raise() did not throw");
        } catch (const AuthenticationRequiredException &thrown) {
            QCOMPARE(thrown.type(), AuthenticationRequiredException::Type::Server);
            QCOMPARE(thrown.message(), QStringLiteral("m"));
            QCOMPARE(thrown.proxy().port(), quint16(8080));
            QCOMPARE(thrown.taskItem().source(), QStringLiteral("http://host/b"));
        }
    }

    // Records are written on one thread and read as copies on others: a value
    // written again replaces the old one, and a copy keeps what it had.
    void recordValuesAreReplacedAndCopiesKeepTheirs()
    {
        FileTaskItem item(QStringLiteral("http://host/c"), QStringLiteral("/tmp/c"));
        // Each role stores its own number, so a value filed under another role would show up.
        // UserRole + 2 goes in before UserRole, so the lookup must not rely on the order of
        // insertion.
        for (const int role : {int(TaskRole::UserRole) + 2, int(TaskRole::Checksum), int(TaskRole::UserRole),
                               int(TaskRole::Authenticator)}) {
            item.insert(role, role);
        }
        // Taken between the two rounds of writes: the next three inserts must reach the original
        // alone.
        const FileTaskItem copy = item;
        item.insert(TaskRole::TargetFile, QStringLiteral("/tmp/d"));
        item.insert(TaskRole::UserRole, QStringLiteral("mine"));
        // This role is new, unlike the two above: it checks that an addition, too, stays out of
        // the copy.
        item.insert(TaskRole::UserRole + 1, 7);

        QCOMPARE(item.value(TaskRole::TargetFile).toString(), QStringLiteral("/tmp/d"));
        QCOMPARE(item.value(TaskRole::UserRole).toString(), QStringLiteral("mine"));
        QCOMPARE(item.value(TaskRole::UserRole + 1).toInt(), 7);
        QCOMPARE(copy.value(TaskRole::TargetFile).toString(), QStringLiteral("/tmp/c"));
        QCOMPARE(copy.value(TaskRole::UserRole).toInt(), int(TaskRole::UserRole));
        QVERIFY(!copy.value(TaskRole::UserRole + 1).isValid());
        // What the second round did not touch must be the same in both records, and a role that
        // was not written stays invalid.
        for (const FileTaskItem &record : {item, copy}) {
            QCOMPARE(record.source(), QStringLiteral("http://host/c"));
            QCOMPARE(record.value(TaskRole::Checksum).toInt(), int(TaskRole::Checksum));
            QCOMPARE(record.value(TaskRole::Authenticator).toInt(), int(TaskRole::Authenticator));
            QCOMPARE(record.value(TaskRole::UserRole + 2).toInt(), TaskRole::UserRole + 2);
            QVERIFY(!record.value(TaskRole::TaskItem).isValid());
        }
    }

    void taskItemsKeepTheirOrder()
    {
        DownloadFileTask task;
        task.setTaskItems(
            {FileTaskItem(QStringLiteral("a")), FileTaskItem(QStringLiteral("b")), FileTaskItem(QStringLiteral("c"))});
        // Appends to the list, whereas setTaskItems() and setTaskItem() replace it: four items
        // become one below.
        task.addTaskItem(FileTaskItem(QStringLiteral("d")));
        QStringList sources;
        for (const FileTaskItem &item : task.taskItems()) {
            sources.append(item.source());
        }
        QCOMPARE(sources, QStringList({"a", "b", "c", "d"}));
        task.setTaskItem(FileTaskItem(QStringLiteral("e")));
        QCOMPARE(task.taskItems().size(), 1);
    }

    void threeFilesWithProgress()
    {
        QTemporaryDir target;
        QList<FileTaskItem> items;
        for (const QString &name :
             {QStringLiteral("one.bin"), QStringLiteral("two.bin"), QStringLiteral("three.bin")}) {
            FileTaskItem item(url(QStringLiteral("/data/") + name), target.filePath(name));
            // The expected checksum is given as lower-case hex text, while the result reports the
            // raw digest. That is why toHex() appears here and not in the comparison after the
            // run.
            item.insert(TaskRole::Checksum,
                        QCryptographicHash::hash(name.toUtf8() + m_data, QCryptographicHash::Sha1).toHex());
            items.append(item);
        }
        DownloadFileTask task(items);
        const Outcome outcome = run(&task);
        QVERIFY2(outcome.error.isEmpty(), qPrintable(outcome.error));
        QCOMPARE(outcome.results.size(), 3);
        for (const FileTaskResult &result : outcome.results) {
            // The name is taken from the target, because the order of the results is not relied
            // on.
            const QString name = QFileInfo(result.target()).fileName();
            QCOMPARE(contents(result.target()), name.toUtf8() + m_data);
            QCOMPARE(result.value(TaskRole::Checksum).toByteArray(),
                     QCryptographicHash::hash(name.toUtf8() + m_data, QCryptographicHash::Sha1));
        }
        QVERIFY(!outcome.progressTexts.isEmpty());
        // The last text must show a speed, which the downloader's status writes as "(... KiB/sec)"
        // or with a similar unit.
        QVERIFY2(outcome.progressTexts.last().contains(QLatin1String("/sec)")),
                 qPrintable(outcome.progressTexts.last()));
    }

    void noItemsFinishAtOnce()
    {
        // A run without items has to finish by itself; otherwise run() would wait its full 30
        // seconds and report a timeout.
        DownloadFileTask task;
        const Outcome outcome = run(&task);
        QVERIFY(outcome.error.isEmpty());
        QVERIFY(outcome.results.isEmpty());
    }

    void withoutTargetATemporaryFileRemains()
    {
        DownloadFileTask task({FileTaskItem(url(QStringLiteral("/data/one.bin")))});
        const Outcome outcome = run(&task);
        QVERIFY2(outcome.error.isEmpty(), qPrintable(outcome.error));
        QCOMPARE(outcome.results.size(), 1);
        QCOMPARE(contents(outcome.results.first().target()), QByteArray("one.bin") + m_data);
        // The file outlives both the run and its result, so removing it is up to the caller. The
        // check also proves that it was still there.
        QVERIFY(QFile::remove(outcome.results.first().target()));
    }

    void emptyBodyEmptiesTheTarget()
    {
        QTemporaryDir target;
        const QString path = target.filePath(QStringLiteral("empty"));
        // The old contents are closed, and so written to disk, before the run. If the target were
        // opened only when data arrives, an empty body would leave them in place.
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("stale contents");
        old.close();

        DownloadFileTask task({FileTaskItem(url(QStringLiteral("/empty")), path)});
        const Outcome outcome = run(&task);
        QVERIFY2(outcome.error.isEmpty(), qPrintable(outcome.error));
        QCOMPARE(outcome.results.size(), 1);
        QCOMPARE(outcome.results.first().target(), path);
        // An untouched target would give the stale text here, and a deleted one the "<missing>"
        // marker.
        QCOMPARE(contents(path), QByteArray());
        // No data still gives a full digest, the SHA-1 of zero bytes, rather than an empty value.
        QCOMPARE(outcome.results.first().value(TaskRole::Checksum).toByteArray(),
                 QCryptographicHash::hash(QByteArray(), QCryptographicHash::Sha1));
    }

    void failures_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("checksum");
        QTest::addColumn<QString>("expected");

        // Builds the contents of one.bin again to get its true hash, which the upper-case row then
        // alters in letter case alone.
        const QByteArray sum =
            QCryptographicHash::hash(QByteArray("one.bin") + QByteArray("file task payload ").repeated(20000),
                                     QCryptographicHash::Sha1)
                .toHex();
        // Forty hex digits have the right form for a SHA-1, so this row fails by value and not by
        // length.
        QTest::newRow("checksum mismatch") << "/data/one.bin" << QByteArray(40, 'a') << "Checksum mismatch detected";
        // The comparison counts letter case: the right sum in upper case is refused.
        QTest::newRow("upper-case checksum") << "/data/one.bin" << sum.toUpper() << "Checksum mismatch detected";
        QTest::newRow("not found") << "/data/missing.bin" << QByteArray() << "Network error while downloading";
        QTest::newRow("redirect loop") << "/pingpong/a" << QByteArray() << "Redirect loop detected";
        // One more than the limit; tenRedirectsAreFollowed() covers the last count that still
        // passes.
        QTest::newRow("eleven redirects") << "/chain/11/one.bin" << QByteArray() << "Too many redirects";
    }

    void failures()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, checksum);
        QFETCH(QString, expected);
        QTemporaryDir target;
        FileTaskItem item(url(path), target.filePath(QStringLiteral("out")));
        item.insert(TaskRole::Checksum, checksum);
        DownloadFileTask task({item});
        const Outcome outcome = run(&task);
        // The message also names details such as the address, so just its fixed part is looked
        // for.
        QVERIFY2(outcome.error.contains(expected), qPrintable(outcome.error));
        QVERIFY(outcome.results.isEmpty());
    }

    // The limit holds by the announced length and, where none is announced
    // or it is wrong, by the bytes received.
    void maximumSize_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<qint64>("maximum");
        QTest::addColumn<bool>("refused");
        // The file has 360007 bytes, far above the limit of 1000.
        QTest::newRow("announced, too large") << "/data/one.bin" << qint64(1000) << true;
        // A chunked reply announces no length, so the excess can be noticed only while the bytes
        // come in.
        QTest::newRow("chunked, too large") << "/chunked/one.bin" << qint64(1000) << true;
        // 7 + 18 * 20000 = 360007 is the exact size of one.bin: the limit itself is still allowed.
        QTest::newRow("fits exactly") << "/data/one.bin" << qint64(7 + 18 * 20000) << false;
        QTest::newRow("chunked, fits") << "/chunked/one.bin" << qint64(7 + 18 * 20000) << false;
    }

    void maximumSize()
    {
        QFETCH(QString, path);
        QFETCH(qint64, maximum);
        QFETCH(bool, refused);
        QTemporaryDir target;
        DownloadFileTask task({FileTaskItem(url(path), target.filePath(QStringLiteral("out")))});
        task.setMaximumSize(maximum);
        const Outcome outcome = run(&task);
        if (refused) {
            // The whole message is compared, so it must name the address as requested and the
            // limit in bytes.
            QCOMPARE(outcome.error,
                     QStringLiteral("Cannot download %1: It is larger than %2 bytes.").arg(url(path)).arg(maximum));
            QVERIFY(outcome.results.isEmpty());
        } else {
            QVERIFY2(outcome.error.isEmpty(), qPrintable(outcome.error));
            QCOMPARE(contents(target.filePath(QStringLiteral("out"))), QByteArray("one.bin") + m_data);
        }
    }

    void stalledTransferTimesOut()
    {
        DownloadFileTask task({FileTaskItem(url(QStringLiteral("/stall/two.bin")))});
        // Given in milliseconds, while the message speaks of seconds: 300 becomes 0.3. It is well
        // below the 30 seconds that run() waits, whose own error text would be a different one.
        task.setTransferTimeout(300);
        const Outcome outcome = run(&task);
        QCOMPARE(outcome.error, QStringLiteral("Cannot download %1: No data arrived for 0.3 seconds.")
                                    .arg(url(QStringLiteral("/stall/two.bin"))));
    }

    // The first failure ends the run: what is still transferring stops, and
    // what has not started never reaches the server.
    void firstFailureStopsTheRest()
    {
        QList<FileTaskItem> items = {FileTaskItem(url(QStringLiteral("/data/missing.bin")))};
        for (int i = 0; i < 40; ++i) {
            // The number in the query makes each request distinct in the server's log, where they
            // are counted below.
            items.append(FileTaskItem(url(QStringLiteral("/slow/three.bin?%1").arg(i))));
        }
        DownloadFileTask task(items);
        const Outcome outcome = run(&task);
        QVERIFY2(outcome.error.startsWith(QLatin1String("Network error while downloading")), qPrintable(outcome.error));
        QVERIFY(outcome.results.isEmpty());
        const int slowRequests = m_server.log().filter(QStringLiteral("/slow/three.bin?")).size();
        // How many of the 40 had started when the failure came depends on timing, so the check
        // asks for fewer than all and not for an exact count.
        QVERIFY2(slowRequests < 40, qPrintable(QString::number(slowRequests)));
    }

    // A run of many files is spread over several connections and network
    // threads: every item arrives once, in its own target, redirects
    // included, and each result carries its own item.
    void manyFilesEachArriveOnce()
    {
        QTemporaryDir target;
        const QStringList names{QStringLiteral("one.bin"), QStringLiteral("two.bin"), QStringLiteral("three.bin")};
        const QStringList ways{QStringLiteral("/data/"), QStringLiteral("/chain/2/"), QStringLiteral("/chunked/")};
        QList<FileTaskItem> items;
        for (int i = 0; i < 90; ++i) {
            const QString name = names.at(i % names.size());
            // The name changes with each item and the way with every third, so nine items cover
            // all nine pairs and 90 cover each pair ten times. For i = 4 that is 4 % 3 = 1,
            // two.bin, and 4 / 3 % 3 = 1, "/chain/2/".
            FileTaskItem item(url(ways.at(i / names.size() % ways.size()) + name),
                              target.filePath(QStringLiteral("%1-%2").arg(i).arg(name)));
            item.insert(TaskRole::Checksum,
                        QCryptographicHash::hash(name.toUtf8() + m_data, QCryptographicHash::Sha1).toHex());
            // The index is how a result is matched to its item below, as results may come in
            // another order.
            item.insert(TaskRole::UserRole, i);
            items.append(item);
        }
        DownloadFileTask task(items);
        const Outcome outcome = run(&task);
        QVERIFY2(outcome.error.isEmpty(), qPrintable(outcome.error));
        QCOMPARE(outcome.results.size(), items.size());
        QSet<int> seen;
        for (const FileTaskResult &result : outcome.results) {
            const FileTaskItem item = result.value(TaskRole::TaskItem).value<FileTaskItem>();
            const int index = item.value(TaskRole::UserRole).toInt();
            // Equal counts alone would not exclude one item arriving twice and another not at all.
            // With duplicates ruled out, 90 results mean 90 different items.
            QVERIFY2(!seen.contains(index), qPrintable(QString::number(index)));
            seen.insert(index);
            // Target and contents are both checked against the index, so a result that carried
            // another transfer's item or data would fail here.
            QCOMPARE(result.target(), items.at(index).value(TaskRole::TargetFile).toString());
            const QString name = names.at(index % names.size());
            QCOMPARE(contents(result.target()), name.toUtf8() + m_data);
        }
    }

    // A failure among many transfers still ends the whole run, whichever
    // connection carried it: no result is handed out, and what has not
    // started yet never reaches the server.
    void failureAmongManyStopsTheRest()
    {
        QTemporaryDir target;
        QList<FileTaskItem> items;
        for (int i = 0; i < 24; ++i) {
            // These come before the failing item and may well be complete when it fails; their
            // results must still be withheld.
            items.append(FileTaskItem(url(QStringLiteral("/data/two.bin")), target.filePath(QString::number(i))));
        }
        items.append(FileTaskItem(url(QStringLiteral("/data/missing.bin"))));
        for (int i = 0; i < 40; ++i) {
            items.append(FileTaskItem(url(QStringLiteral("/slow/three.bin?among%1").arg(i))));
        }
        DownloadFileTask task(items);
        const Outcome outcome = run(&task);
        QVERIFY2(outcome.error.startsWith(QLatin1String("Network error while downloading")), qPrintable(outcome.error));
        // The message must name the item that failed, not one of those stopped because of it.
        QVERIFY2(outcome.error.contains(QLatin1String("missing.bin")), qPrintable(outcome.error));
        QVERIFY(outcome.results.isEmpty());
        // The word in the query keeps these requests apart from those of
        // firstFailureStopsTheRest(), which ask for the same file.
        const int slowRequests = m_server.log().filter(QStringLiteral("/slow/three.bin?among")).size();
        QVERIFY2(slowRequests < 40, qPrintable(QString::number(slowRequests)));
    }

    void tenRedirectsAreFollowed()
    {
        DownloadFileTask task({FileTaskItem(url(QStringLiteral("/chain/10/two.bin")))});
        const Outcome outcome = run(&task);
        QVERIFY2(outcome.error.isEmpty(), qPrintable(outcome.error));
        // value(0) gives an empty result when the list is empty, where first() would not be
        // allowed.
        QCOMPARE(contents(outcome.results.value(0).target()), QByteArray("two.bin") + m_data);
        QFile::remove(outcome.results.value(0).target());
    }

    void redirectChainReportsTheLastSource()
    {
        const QString c = url(QStringLiteral("/data/three.bin"));
        // The chain is built from its end: a leads to b, and b to c. Each address is encoded to
        // stay one query value, so the colon of c is "%3A" in b and "%253A" in a, and each
        // redirect undoes one layer.
        const QString b = url(QStringLiteral("/redirect?to=") + QString::fromLatin1(QUrl::toPercentEncoding(c)));
        const QString a = url(QStringLiteral("/redirect?to=") + QString::fromLatin1(QUrl::toPercentEncoding(b)));
        QTemporaryDir target;
        DownloadFileTask task({FileTaskItem(a, target.filePath(QStringLiteral("out")))});
        const Outcome outcome = run(&task);
        QVERIFY2(outcome.error.isEmpty(), qPrintable(outcome.error));
        QCOMPARE(outcome.results.size(), 1);
        // The item in the result names the address that delivered the data, not the one the caller
        // asked for.
        QCOMPARE(outcome.results.first().value(TaskRole::TaskItem).value<FileTaskItem>().source(), c);
        QCOMPARE(contents(target.filePath(QStringLiteral("out"))), QByteArray("three.bin") + m_data);
    }

    void invalidSourceStopsTheRun()
    {
        // Other tests ask for this file as well, so the count before the run is the baseline.
        const int before = m_server.log().filter(QStringLiteral("/data/three.bin")).size();
        // The second address lacks its closing bracket. The first item is slow, so it is likely to
        // be still in transfer when the invalid one is met, and the third must then not be
        // requested.
        DownloadFileTask task({FileTaskItem(url(QStringLiteral("/slow/one.bin"))),
                               FileTaskItem(QStringLiteral("http://[::1")),
                               FileTaskItem(url(QStringLiteral("/data/three.bin")))});
        const Outcome outcome = run(&task);
        QVERIFY2(outcome.error.startsWith(QLatin1String("Invalid source 'http://[::1'")), qPrintable(outcome.error));
        QCOMPARE(m_server.log().filter(QStringLiteral("/data/three.bin")).size(), before);
    }

    void targetThatIsAFolderFails()
    {
        QTemporaryDir target;
        // The target is the temporary folder itself, which exists but cannot be written as a file.
        DownloadFileTask task({FileTaskItem(url(QStringLiteral("/data/one.bin")), target.path())});
        const Outcome outcome = run(&task);
        QCOMPARE(outcome.error,
                 QStringLiteral("Target file '%1' already exists but is not a file.").arg(target.path()));
    }

    void serverCredentials()
    {
        DownloadFileTask task({withCredentials(FileTaskItem(url(QStringLiteral("/auth/one.bin"))), "alice", "s3cret")});
        Outcome outcome = run(&task);
        QVERIFY2(outcome.error.isEmpty(), qPrintable(outcome.error));
        QCOMPARE(outcome.results.size(), 1);
        QFile::remove(outcome.results.first().target());

        DownloadFileTask refused(
            {withCredentials(FileTaskItem(url(QStringLiteral("/auth/two.bin"))), "alice", "wrong")});
        outcome = run(&refused);
        QCOMPARE(outcome.authenticationType, int(AuthenticationRequiredException::Type::Server));
        // The message is made of the realm the server announced and the host.
        QCOMPARE(outcome.error, QStringLiteral("vantle-test at 127.0.0.1"));
        // The item in the exception is prepared for asking again: realm and user are filled in,
        // and the refused password is not handed back.
        const QAuthenticator asked = outcome.item.value(TaskRole::Authenticator).value<QAuthenticator>();
        QCOMPARE(asked.realm(), QStringLiteral("vantle-test"));
        QCOMPARE(asked.user(), QStringLiteral("alice"));
        QVERIFY(asked.password().isEmpty());
    }

    void taskAuthenticatorServesItemsWithoutTheirOwn()
    {
        QAuthenticator shared;
        shared.setUser(QStringLiteral("alice"));
        shared.setPassword(QStringLiteral("s3cret"));
        DownloadFileTask task({FileTaskItem(url(QStringLiteral("/auth/three.bin")))});
        // Set on the task and not on the item, which has no authenticator of its own; the task's
        // is then used.
        task.setAuthenticator(shared);
        const Outcome outcome = run(&task);
        QVERIFY2(outcome.error.isEmpty(), qPrintable(outcome.error));
        QFile::remove(outcome.results.value(0).target());
    }

    void redirectToAnotherHostCarriesNoCredentials()
    {
        // Both names lead to the same server, so only the host name differs. The credentials are
        // right for it, and the request would succeed if they were passed on.
        const QString other = url(QStringLiteral("/auth/one.bin"), QStringLiteral("localhost"));
        const QString source =
            url(QStringLiteral("/redirect?to=") + QString::fromLatin1(QUrl::toPercentEncoding(other)));
        m_server.log();
        DownloadFileTask task({withCredentials(FileTaskItem(source), "alice", "s3cret")});
        const Outcome outcome = run(&task);
        QCOMPARE(outcome.authenticationType, int(AuthenticationRequiredException::Type::Server));
        QCOMPARE(outcome.error, QStringLiteral("vantle-test at localhost"));
        const QStringList requests = m_server.log().filter(QStringLiteral("REQUEST localhost:"));
        // Without this check an empty list would skip the loop and the test would pass with
        // nothing looked at.
        QVERIFY(!requests.isEmpty());
        for (const QString &line : requests) {
            // A log line ending in " -" is the mark of a request that brought no credentials.
            QVERIFY2(line.endsWith(QLatin1String(" -")), qPrintable(line));
        }
    }

    void proxyAsksForCredentials()
    {
        TinyProxy proxy;
        QString error;
        QVERIFY2(proxy.start(QStringLiteral("proxyuser"), QStringLiteral("proxysecret"), &error), qPrintable(error));
        DownloadFileTask task({FileTaskItem(url(QStringLiteral("/data/one.bin")))});
        // The first run gives the proxy no credentials, and the exception must say that the proxy
        // asked, not the server.
        task.setProxyFactory(new FixedProxyFactory(QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", proxy.port())));
        Outcome outcome = run(&task);
        QCOMPARE(outcome.authenticationType, int(AuthenticationRequiredException::Type::Proxy));
        QCOMPARE(outcome.error, QStringLiteral("Proxy requires authentication."));
        QCOMPARE(outcome.proxy.port(), proxy.port());

        // From here on this variable hides the helper function of the same name.
        QNetworkProxy withCredentials(QNetworkProxy::HttpProxy, "127.0.0.1", proxy.port(), "proxyuser", "proxysecret");
        // The same task runs again after its failure: it keeps its items, and the new factory
        // replaces the first.
        task.setProxyFactory(new FixedProxyFactory(withCredentials));
        outcome = run(&task);
        QVERIFY2(outcome.error.isEmpty(), qPrintable(outcome.error));
        QCOMPARE(contents(outcome.results.value(0).target()), QByteArray("one.bin") + m_data);
        QFile::remove(outcome.results.value(0).target());
    }

    void tls()
    {
        if (!QSslSocket::supportsSsl()) {
            QSKIP("TLS is not available");
        }
        QString error;
        // Has to come before the certificate is read from the folder further down.
        QVERIFY2(m_tls.startTls(m_root.path(), &error), qPrintable(error));

        // Self-signed and not trusted: the transfer fails.
        DownloadFileTask untrusted({FileTaskItem(tlsUrl(QStringLiteral("/data/one.bin")))});
        Outcome outcome = run(&untrusted);
        // The refusal says why, not only that the handshake failed.
        QVERIFY2(outcome.error.contains(QLatin1String("The secure connection to 127.0.0.1 failed: ")) &&
                     outcome.error.contains(QLatin1String("self-signed")),
                 qPrintable(outcome.error));

        QSslConfiguration configuration = m_defaultConfiguration;
        // Added to the existing authorities, not put in their place. Here a self-signed
        // certificate serves as its own authority.
        configuration.setCaCertificates(configuration.caCertificates()
                                        << QSslCertificate::fromPath(m_root.filePath("cert.pem")));
        // This default is process-wide and applies to connections made later, so the refused run
        // above had to come first.
        QSslConfiguration::setDefaultConfiguration(configuration);
        DownloadFileTask trusted({FileTaskItem(tlsUrl(QStringLiteral("/data/two.bin")))});
        outcome = run(&trusted);
        QVERIFY2(outcome.error.isEmpty(), qPrintable(outcome.error));
        QFile::remove(outcome.results.value(0).target());

        // Never from https down to http.
        const QString plain = url(QStringLiteral("/data/one.bin"));
        // The certificate is still accepted at this point, so the handshake succeeds and the
        // refusal comes from the redirect alone.
        DownloadFileTask downgrade({FileTaskItem(
            tlsUrl(QStringLiteral("/redirect?to=") + QString::fromLatin1(QUrl::toPercentEncoding(plain))))});
        outcome = run(&downgrade);
        QVERIFY2(outcome.error.startsWith(QLatin1String("Refused redirect")), qPrintable(outcome.error));
        m_tls.stop();
    }

    void cancelEndsTheRun()
    {
        DownloadFileTask task({FileTaskItem(url(QStringLiteral("/slow/one.bin")))});
        QFutureWatcher<FileTaskResult> watcher;
        watcher.setFuture(runTask<FileTaskResult>(&task));
        // Cancelled right after the start, so the transfer may or may not have begun; the run must
        // finish in both cases.
        watcher.cancel();
        // As long as run() waits: a worker's first network manager can take
        // seconds to set up on a loaded machine.
        QTRY_VERIFY_WITH_TIMEOUT(watcher.isFinished(), 30000);
        // A cancelled run counts as finished without an error: fetching the results throws nothing
        // and gives an empty list.
        QVERIFY(watcher.future().results().isEmpty());
    }
};

// No GUI is needed: a QCoreApplication supplies the event loop that run() turns while it waits.
QTEST_GUILESS_MAIN(tst_FileTask)
#include "tst_filetask.moc"
