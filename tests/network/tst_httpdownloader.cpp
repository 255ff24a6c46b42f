/*
 * Runs HttpDownloader against local HTTP, proxy and FTP servers that are started once and shared
 * by the tests. A test configures a downloader, attaches a DownloadRecorder, lets run() turn the
 * event loop until the recorder has seen the end, and then compares the recorded events, the file
 * and the servers' logs. A ScriptedPrompt stands in for the person who would type credentials. The
 * recorder has to be attached before the download starts, or the first events would be missing
 * from its list.
 */
#include "core/packagemanagercore.h"
#include "network/httpdownloader.h"
#include "network/packagemanagerproxyfactory.h"

#include "downloadrecorder.h"
#include "scriptedprompt.h"
#include "testserver.h"

#include <QCryptographicHash>
#include <QNetworkProxy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

using XoUpdater::HttpDownloader;
using Answer = XoUpdater::HttpDownloaderPrompt::Answer;


namespace {

QByteArray pattern(int size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i) {
        // The i / 241 term shifts the sequence, which would otherwise repeat every 256 bytes. Byte
        // 0 is 0, while byte 256 is (3328 + 1) & 0xff = 1, so a block that is lost or written
        // twice shows up in the comparison.
        data[i] = char((i * 13 + i / 241) & 0xff);
    }
    return data;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // The marker keeps a file that cannot be opened apart from an empty one. Without it, the
    // empty.bin row would pass with no file there at all.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

} // namespace

class tst_HttpDownloader : public QObject
{
    Q_OBJECT

private:
    // Served by the origin and the FTP server. As the first member it is destroyed last, so the
    // directory outlives the server objects that were given its path.
    QTemporaryDir m_root;
    // File name to content: what is written to m_root in initTestCase(), and what the downloads
    // are compared with later.
    QHash<QString, QByteArray> m_files;
    TestServer m_origin;
    TestServer m_proxy;
    TestServer m_authProxy;
    TestServer m_ftp;
    // HttpDownloader is handed the address of this member, so init() assigns a new value to it
    // instead of creating another object.
    ScriptedPrompt m_prompt;

    QUrl originUrl(const QString &path, const QString &host = QStringLiteral("127.0.0.1")) const
    {
        // The path goes in last on purpose. A percent-encoded path holds sequences such as %2F,
        // which a later arg() call would take for the placeholder %2.
        return QUrl(QStringLiteral("http://%1:%2%3").arg(host).arg(m_origin.port()).arg(path));
    }

    // Runs one download to its end; the downloader is configured by the caller.
    static bool run(HttpDownloader *downloader, DownloadRecorder *recorder)
    {
        downloader->download();
        // Waiting runs the event loop, which the transfer needs in order to move. The result is
        // false when no end was recorded within 20 seconds, so a hanging download fails its test
        // instead of blocking the whole run.
        return QTest::qWaitFor([recorder] { return recorder->ended; }, 20000);
    }

private Q_SLOTS:
    // Files come first, then the servers that hand them out. When a check fails here, Qt Test runs
    // none of the test functions, so they can rely on the servers being up.
    void initTestCase()
    {
        QVERIFY(m_root.isValid());
        m_files.insert(QStringLiteral("small.bin"), pattern(1000));
        m_files.insert(QStringLiteral("big.bin"), pattern(300000));
        m_files.insert(QStringLiteral("empty.bin"), QByteArray());
        for (auto it = m_files.cbegin(); it != m_files.cend(); ++it) {
            // The file object lives for one pass of the loop. Its destructor flushes and closes
            // the file, so the content is on disk before a server reads it.
            QFile file(m_root.filePath(it.key()));
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(it.value()), qint64(it.value().size()));
        }

        QString error;
        QVERIFY2(m_origin.start(QStringLiteral("testserver.py"),
                                {"--root", m_root.path(), "--user", "ann", "--password", "secret"}, &error),
                 qPrintable(error));
        QVERIFY2(m_proxy.start(QStringLiteral("testserver.py"), {"--proxy"}, &error), qPrintable(error));
        QVERIFY2(m_authProxy.start(QStringLiteral("testserver.py"),
                                   {"--proxy", "--proxy-user", "pat", "--proxy-password", "pw"}, &error),
                 qPrintable(error));
        QVERIFY2(m_ftp.start(QStringLiteral("ftpserver.py"), {"--root", m_root.path()}, &error), qPrintable(error));
    }

    void init()
    {
        // Clears the scripted answers and the recorded calls, so that the call counts in a test
        // start from zero for each data row.
        m_prompt = ScriptedPrompt();
        HttpDownloader::setPrompt(&m_prompt);
    }

    // Qt Test calls this after a failed row too. The downloaders are locals of the test functions
    // and are gone by then.
    void cleanup() { HttpDownloader::setPrompt(nullptr); }

    void cleanupTestCase()
    {
        m_origin.stop();
        m_proxy.stop();
        m_authProxy.stop();
        m_ftp.stop();
    }

    // The addresses are shorthand for a scheme and a path. The ports are known only once the
    // servers run, so completesWithSha1() fills in host and port.
    void completesWithSha1_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("file");

        QTest::newRow("http small") << "http:/data/small.bin"
                                    << "small.bin";
        QTest::newRow("http large") << "http:/data/big.bin"
                                    << "big.bin";
        QTest::newRow("http empty") << "http:/data/empty.bin"
                                    << "empty.bin";
        QTest::newRow("http chunked, stray length") << "http:/chunked/big.bin"
                                                    << "big.bin";
        // Ten is the longest chain that is still followed. The "eleven redirects" row of
        // failuresAbort() covers the other side of the limit.
        QTest::newRow("ten relative redirects") << "http:/chain/10/big.bin"
                                                << "big.bin";
        QTest::newRow("ftp") << "ftp:/big.bin"
                             << "big.bin";
    }

    void completesWithSha1()
    {
        QFETCH(QString, url);
        QFETCH(QString, file);

        const bool ftp = url.startsWith(QLatin1String("ftp:"));
        // Cuts off the scheme with its colon: "ftp:/big.bin" loses 4 characters and
        // "http:/data/small.bin" loses 5, which leaves a path with its leading slash.
        const QUrl source = ftp ? QUrl(QStringLiteral("ftp://127.0.0.1:%1%2").arg(m_ftp.port()).arg(url.mid(4)))
                                : originUrl(url.mid(5));
        HttpDownloader downloader;
        downloader.setScheme(source.scheme());
        downloader.setUrl(source);
        downloader.setFollowRedirects(true);
        DownloadRecorder recorder(&downloader);
        QVERIFY(run(&downloader, &recorder));

        QCOMPARE(recorder.outcomes(), QStringList({"started", "completed"}));
        QCOMPARE(recorder.events.last(), QStringLiteral("status:Download finished."));
        QVERIFY(downloader.isDownloaded());
        QCOMPARE(downloader.sha1Sum().toHex(), QCryptographicHash::hash(m_files.value(file), QCryptographicHash::Sha1).toHex());
        QCOMPARE(readFile(downloader.downloadedFileName()), m_files.value(file));
        // The fraction never runs backwards or beyond the whole.
        double last = 0;
        for (const QString &event : recorder.progress()) {
            // Skips the 9 characters of "progress:", so that "progress:0.5" gives 0.5.
            const double fraction = event.mid(9).toDouble();
            QVERIFY2(fraction >= last && fraction <= 1.0, qPrintable(recorder.progress().join(' ')));
            last = fraction;
        }
    }

    // setFollowRedirects() is not called, so this also pins the default. The redirect answer then
    // counts as an ordinary success, and its own body is what ends up in the file.
    void redirectNotFollowedCompletesWithItsBody()
    {
        HttpDownloader downloader;
        downloader.setUrl(originUrl(QStringLiteral("/redirect?to=/data/small.bin")));
        DownloadRecorder recorder(&downloader);
        QVERIFY(run(&downloader, &recorder));
        QCOMPARE(recorder.outcomes(), QStringList({"started", "completed"}));
        QCOMPARE(readFile(downloader.downloadedFileName()), QByteArray("redirecting"));
    }

    // Names in braces are replaced in failuresAbort(), since ports and directories differ from run
    // to run. The text is only the beginning of the expected message, so an empty text accepts any
    // abort.
    void failuresAbort_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("text");

        QTest::newRow("404") << "{origin}/data/none.bin"
                             << "Error transferring {origin}/data/none.bin - server replied: File not found";
        QTest::newRow("connection refused") << "{closed}/data/small.bin"
                                            << "Connection refused";
        QTest::newRow("eleven redirects") << "{origin}/chain/11/small.bin"
                                          << "Cannot download {origin}/chain/11/small.bin: Too many redirects (more than 10).";
        QTest::newRow("redirect to file") << "{origin}/redirect?to=file:///etc/hostname"
                                          << "Cannot download {origin}/redirect?to=file:///etc/hostname: Refused redirect from "
                                             "{origin}/redirect?to=file:///etc/hostname to file:///etc/hostname.";
        QTest::newRow("redirect to ftp") << "{origin}/redirect?to={ftp}/small.bin"
                                         << "Cannot download {origin}/redirect?to={ftp}/small.bin: Refused redirect";
        // Qt's "Connection closed", or ours when Qt takes the close for the
        // body's end: the text depends on when the close is seen.
        QTest::newRow("body cut short") << "{origin}/short/big.bin" << "";
        // The expected text stops after the colon because the reason that follows comes from the
        // system and differs between platforms.
        QTest::newRow("unwritable target") << "{origin}/data/small.bin"
                                           << "Cannot download {origin}/data/small.bin: Could not create {target}: ";
    }

    void failuresAbort()
    {
        QFETCH(QString, url);
        QFETCH(QString, text);

        // Listening without a port number makes the system pick a free one. Once closed, nothing
        // listens there, and a connection to it is refused.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 closedPort = closed.serverPort();
        closed.close();
        QTemporaryDir dir;
        // The parent of the target is a regular file, so creating the target fails for every user.
        // A directory without write permission would not stop root.
        const QString target = dir.filePath(QStringLiteral("file/target"));
        QFile blocker(dir.filePath(QStringLiteral("file")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();

        // The messages quote the address, so the same replacements have to be made in the expected
        // text as in the URL.
        for (QString *value : {&url, &text}) {
            value->replace(QLatin1String("{origin}"), QStringLiteral("http://127.0.0.1:%1").arg(m_origin.port()));
            value->replace(QLatin1String("{closed}"), QStringLiteral("http://127.0.0.1:%1").arg(closedPort));
            value->replace(QLatin1String("{ftp}"), QStringLiteral("ftp://127.0.0.1:%1").arg(m_ftp.port()));
            value->replace(QLatin1String("{target}"), target);
        }

        HttpDownloader downloader;
        downloader.setUrl(QUrl(url));
        downloader.setFollowRedirects(true);
        if (QByteArray(QTest::currentDataTag()) == "unwritable target") {
            downloader.setDownloadedFileName(target);
        }
        DownloadRecorder recorder(&downloader);
        QVERIFY(run(&downloader, &recorder));

        const QStringList outcomes = recorder.outcomes();
        QVERIFY2(!outcomes.contains(QStringLiteral("completed")), qPrintable(outcomes.join(" | ")));
        QVERIFY2(outcomes.last().startsWith(QStringLiteral("aborted:") + text),
                 qPrintable(outcomes.last() + QStringLiteral("\nexpected: ") + text));
        QVERIFY(recorder.abortReportedAfterItsStatus());
        QVERIFY(!downloader.isDownloaded());

        // Nothing ticks once the download has ended.
        const int count = recorder.events.size();
        // 250 ms leave room for two of the 100 ms speed ticks. qWait() keeps the event loop
        // running, so a timer that was left on would fire and add events.
        QTest::qWait(250);
        QCOMPARE(recorder.events.size(), count);
    }

    void cancelRemovesTheTemporaryFile()
    {
        QTemporaryDir tmp;
        const QByteArray previous = qgetenv("TMPDIR");
        // On Unix, Qt takes its temporary directory from TMPDIR. Pointing it at an empty directory
        // means that whatever is found there later was left by this download.
        qputenv("TMPDIR", QFile::encodeName(tmp.path()));

        HttpDownloader downloader;
        downloader.setUrl(originUrl(QStringLiteral("/slow/big.bin")));
        DownloadRecorder recorder(&downloader);
        QSignalSpy ticks(&downloader, &XoUpdater::FileDownloader::downloadSpeed);
        connect(&downloader, qOverload<double>(&XoUpdater::FileDownloader::downloadProgress), &downloader,
                [&downloader, &ticks](double fraction) {
                    // Cancels from inside the downloader's own signal, in the middle of the
                    // transfer. Waiting for a fraction above zero and three speed ticks makes sure
                    // that data has arrived and that there is a status text with a speed to look
                    // for afterwards.
                    if (fraction > 0 && ticks.count() >= 3) {
                        downloader.cancelDownload();
                    }
                });
        const bool ended = run(&downloader, &recorder);
        // Restored before the check, because a failing QVERIFY returns at once and would leave
        // TMPDIR naming a directory that is deleted with this function.
        qputenv("TMPDIR", previous);
        QVERIFY(ended);

        QCOMPARE(recorder.outcomes(), QStringList({"started", "canceled"}));
        QCOMPARE(recorder.events.last(), QStringLiteral("status:Download canceled."));
        // The speed ticks ran while the transfer ran; the status tick reads "x of y".
        QVERIFY(recorder.events.filter(QRegularExpression(QStringLiteral("^status:.* of .*KiB \\("))).size() > 0);
        // The downloader is still alive here, so it is the cancellation that removed the file and
        // not the destructor. Hidden files are listed too, since entryList() leaves them out by
        // default.
        QVERIFY(QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
        QVERIFY(!downloader.isDownloaded());
    }

    void cancelBeforeStartChangesNothing()
    {
        HttpDownloader downloader;
        downloader.setUrl(originUrl(QStringLiteral("/data/small.bin")));
        DownloadRecorder recorder(&downloader);
        downloader.download();
        // Follows download() directly, with no turn of the event loop in this test between the two
        // calls. Such an early cancel is ignored: the download runs on and completes.
        downloader.cancelDownload();
        QVERIFY(QTest::qWaitFor([&recorder] { return recorder.ended; }, 20000));
        QCOMPARE(recorder.outcomes(), QStringList({"started", "completed"}));
    }

    void serverCredentials_data()
    {
        // The stored pair is set on the downloader beforehand, while the answer columns script the
        // prompt. promptCalls counts how often the person is asked, which the outcome alone would
        // not show.
        QTest::addColumn<QString>("storedUser");
        QTest::addColumn<QString>("storedPassword");
        QTest::addColumn<Answer>("answer");
        QTest::addColumn<QString>("answerPassword");
        QTest::addColumn<QStringList>("outcomes");
        QTest::addColumn<int>("promptCalls");

        const QStringList done{"started", "completed"};
        const QStringList refused{"started", "aborted:Host requires authentication"};
        // The scripted answer is a refusal, so the download could not complete if the prompt were
        // consulted after all.
        QTest::newRow("stored credentials suffice") << "ann"
                                                    << "secret" << Answer::Rejected << "" << done << 0;
        QTest::newRow("wrong stored, person corrects")
            << "ann"
            << "wrong" << Answer::Accepted << "secret" << done << 1;
        // The stored password and then the typed one are both turned down. The person is asked
        // once, not again for the third request, and the download ends with the authentication
        // error.
        QTest::newRow("wrong stored, person wrong too: third request unanswered")
            << "ann"
            << "wrong" << Answer::Accepted << "still wrong" << refused << 1;
        // No answer is not the same as a refusal: it ends with the error for missing
        // authentication, while a refusal has a message of its own.
        QTest::newRow("wrong stored, nobody answers") << "ann"
                                                      << "wrong" << Answer::NoAnswer << "" << refused << 1;
        // A refusal is one outcome, never aborted and canceled both.
        QTest::newRow("wrong stored, person refuses")
            << "ann"
            << "wrong" << Answer::Rejected << "" << QStringList{"started", "aborted:Authentication request canceled."}
            << 1;
        // With nothing stored the person is asked on the first request.
        QTest::newRow("nothing stored, person answers") << ""
                                                        << "" << Answer::Accepted << "secret" << done << 1;
        QTest::newRow("nothing stored, person refuses")
            << ""
            << "" << Answer::Rejected << "" << QStringList{"started", "aborted:Authentication request canceled."}
            << 1;
    }

    void serverCredentials()
    {
        QFETCH(QString, storedUser);
        QFETCH(QString, storedPassword);
        QFETCH(Answer, answer);
        QFETCH(QString, answerPassword);
        QFETCH(QStringList, outcomes);
        QFETCH(int, promptCalls);

        m_prompt.credentialAnswer = answer;
        m_prompt.answerUser = QStringLiteral("ann");
        m_prompt.answerPassword = answerPassword;

        HttpDownloader downloader;
        downloader.setUrl(originUrl(QStringLiteral("/auth/small.bin")));
        QAuthenticator stored;
        stored.setUser(storedUser);
        stored.setPassword(storedPassword);
        downloader.setAuthenticator(stored);
        // The spy has to exist before the run, since the signal is emitted while the download is
        // still going on.
        QSignalSpy changed(&downloader, &XoUpdater::FileDownloader::authenticatorChanged);
        DownloadRecorder recorder(&downloader);
        QVERIFY(run(&downloader, &recorder));
        // A cancellation signal follows its abort, in a later event.
        QTRY_COMPARE_WITH_TIMEOUT(recorder.outcomes(), outcomes, 10000);
        QCOMPARE(m_prompt.credentialCalls.size(), promptCalls);
        if (promptCalls > 0) {
            // The prompt is told the realm and the host, and is offered the stored user and
            // password as a starting point. With nothing stored both fields are empty, and the
            // entry ends in "||".
            QCOMPARE(m_prompt.credentialCalls.first(),
                     QStringLiteral("vantle-test at 127.0.0.1|%1|%2").arg(storedUser, storedPassword));
        }
        if (answer == Answer::Accepted) {
            // Holds for the row with the wrong typed password as well: the signal reports what was
            // entered, not what the server accepted.
            QCOMPARE(changed.count(), 1);
            const QAuthenticator entered = changed.first().first().value<QAuthenticator>();
            QCOMPARE(entered.password(), answerPassword);
            // The stored authenticator itself stays as it was.
            QCOMPARE(downloader.authenticator().password(), storedPassword);
        }
        if (outcomes.contains(QStringLiteral("completed"))) {
            QCOMPARE(readFile(downloader.downloadedFileName()), m_files.value(QStringLiteral("small.bin")));
        } else {
            // Drops the 8 characters of "aborted:", which leaves the bare message that
            // errorString() has to repeat.
            QCOMPARE(downloader.errorString(), outcomes.at(1).mid(8));
        }
    }

    void storedCredentialsStayWithTheirHost_data()
    {
        QTest::addColumn<QString>("redirectHost");
        QTest::addColumn<bool>("otherPort");
        QTest::addColumn<bool>("completes");

        QTest::newRow("same host") << "127.0.0.1" << false << true;
        // Uses the port of the same server, so only the host name differs. That alone must be
        // enough to hold the stored password back.
        QTest::newRow("another host") << "localhost" << false << false;
        // Another port on the same address is another server, maybe another owner's.
        QTest::newRow("same host, another port") << "127.0.0.1" << true << false;
    }

    void storedCredentialsStayWithTheirHost()
    {
        QFETCH(QString, redirectHost);
        QFETCH(bool, otherPort);
        QFETCH(bool, completes);

        // Started for the other-port row only. It takes the same user and password as the origin,
        // so the stored pair would be accepted there if it were sent.
        TestServer other;
        if (otherPort) {
            QString error;
            QVERIFY2(other.start(QStringLiteral("testserver.py"),
                                 {"--root", m_root.path(), "--user", "ann", "--password", "secret"}, &error),
                     qPrintable(error));
        }
        TestServer &targetServer = otherPort ? other : m_origin;
        const QString target = QStringLiteral("http://%1:%2/auth/small.bin").arg(redirectHost).arg(targetServer.port());
        HttpDownloader downloader;
        // The target is encoded as a whole so that it stays a single value inside the query of the
        // redirecting address.
        downloader.setUrl(originUrl(QStringLiteral("/redirect?to=") + QString::fromLatin1(QUrl::toPercentEncoding(target))));
        downloader.setFollowRedirects(true);
        QAuthenticator stored;
        stored.setUser(QStringLiteral("ann"));
        stored.setPassword(QStringLiteral("secret"));
        downloader.setAuthenticator(stored);
        DownloadRecorder recorder(&downloader);
        // The log of the shared origin already holds requests from earlier tests. Remembering its
        // length limits the checks below to this run.
        const int logStart = targetServer.log().size();
        QVERIFY(run(&downloader, &recorder));

        QCOMPARE(recorder.outcomes().last() == QLatin1String("completed"), completes);
        const QStringList requests = targetServer.log().mid(logStart).filter(QStringLiteral("/auth/small.bin"));
        // Without this check, an empty list would let the search for the password pass although
        // the redirect had never reached the target.
        QVERIFY(!requests.isEmpty());
        if (!completes) {
            // The other host never saw the password, and the person was asked with empty fields.
            QVERIFY2(requests.filter(QStringLiteral("secret")).isEmpty(), qPrintable(requests.join('\n')));
            QCOMPARE(m_prompt.credentialCalls, QStringList{QStringLiteral("vantle-test at %1||").arg(redirectHost)});
        }
    }

    // Each row fails in a different way, because each failure builds its message from the address
    // in its own place.
    void passwordInUrlStaysOutOfMessages_data()
    {
        QTest::addColumn<QString>("path");

        QTest::newRow("404") << "/data/none.bin";
        QTest::newRow("eleven redirects") << "/chain/11/small.bin";
        QTest::newRow("refused redirect") << "/redirect?to=file:///etc/hostname";
        QTest::newRow("body cut short") << "/short/big.bin";
        QTest::newRow("unwritable target") << "/data/small.bin";
    }

    void passwordInUrlStaysOutOfMessages()
    {
        QFETCH(QString, path);

        QTemporaryDir dir;
        // A regular file where a directory is needed, as in failuresAbort(). It makes the target
        // of the last row impossible to create.
        QFile blocker(dir.filePath(QStringLiteral("file")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();

        HttpDownloader downloader;
        QUrl url = originUrl(path);
        url.setUserName(QStringLiteral("ann"));
        url.setPassword(QStringLiteral("pass-in-url"));
        downloader.setUrl(url);
        downloader.setFollowRedirects(true);
        if (QByteArray(QTest::currentDataTag()) == "unwritable target") {
            downloader.setDownloadedFileName(dir.filePath(QStringLiteral("file/target")));
        }
        QStringList logged;
        // A message handler is a plain function pointer, so the lambda below cannot capture
        // anything. It reaches the list through this static pointer, which is set anew for each
        // row.
        static QStringList *sink = nullptr;
        sink = &logged;
        const QtMessageHandler previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext &, const QString &text) { sink->append(text); });
        DownloadRecorder recorder(&downloader);
        const bool ended = run(&downloader, &recorder);
        // Put back before the check, which may return early. Otherwise later messages would be
        // appended to a list that no longer exists.
        qInstallMessageHandler(previous);
        QVERIFY(ended);

        QVERIFY2(recorder.outcomes().last().startsWith(QLatin1String("aborted:")), qPrintable(recorder.outcomes().join('|')));
        // Gathers the places where a message can surface: the recorded signals, the log output of
        // Qt and of the downloader, and the error string.
        const QStringList everything = recorder.events + logged + QStringList(downloader.errorString());
        QVERIFY2(everything.filter(QStringLiteral("pass-in-url")).isEmpty(), qPrintable(everything.join('\n')));
    }

    // Qt's FTP takes no HTTP proxy: under proxy settings without an FTP
    // proxy, an FTP download goes direct and still arrives.
    void ftpUnderProxySettings_data()
    {
        QTest::addColumn<int>("proxyType");
        QTest::newRow("manual, HTTP proxy only") << int(Vantle::Settings::ManualProxy);
        QTest::newRow("system, HTTP proxy in the environment") << int(Vantle::Settings::SystemProxy);
    }

    void ftpUnderProxySettings()
    {
        QFETCH(int, proxyType);
        // Both variables name the HTTP proxy and are set in both rows. The system row takes its
        // settings from here, and the manual row from the core below.
        qputenv("http_proxy", QByteArray("http://127.0.0.1:") + QByteArray::number(m_proxy.port()));
        qputenv("ftp_proxy", QByteArray("http://127.0.0.1:") + QByteArray::number(m_proxy.port()));
        // The factory is given a pointer to the core. Declared before the downloader, the core is
        // destroyed after it and stays valid while the factory is in use.
        Vantle::PackageManagerCore core;
        core.settings().setProxyType(Vantle::Settings::ProxyType(proxyType));
        core.settings().setHttpProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), m_proxy.port()));

        HttpDownloader downloader;
        downloader.setUrl(QUrl(QStringLiteral("ftp://127.0.0.1:%1/small.bin").arg(m_ftp.port())));
        downloader.setProxyFactory(new Vantle::PackageManagerProxyFactory(&core));
        DownloadRecorder recorder(&downloader);
        const bool ended = run(&downloader, &recorder);
        // Removed before the result is checked, so that a failure here does not send the downloads
        // of later tests through the proxy.
        qunsetenv("http_proxy");
        qunsetenv("ftp_proxy");
        QVERIFY(ended);
        QCOMPARE(recorder.outcomes().last(), QStringLiteral("completed"));
        QCOMPARE(readFile(downloader.downloadedFileName()), m_files.value(QStringLiteral("small.bin")));
    }

    // A server that stops sending ends the download with a time-out, not a hang.
    void stalledTransferTimesOut()
    {
        HttpDownloader downloader;
        downloader.setUrl(originUrl(QStringLiteral("/stall/big.bin")));
        // In milliseconds; the message gives the same span in seconds, so 500 reads as 0.5.
        downloader.setTransferTimeout(500);
        DownloadRecorder recorder(&downloader);
        QVERIFY(run(&downloader, &recorder));
        QCOMPARE(recorder.outcomes().last(),
                 QStringLiteral("aborted:Cannot download %1: No data arrived for 0.5 seconds.")
                     .arg(originUrl(QStringLiteral("/stall/big.bin")).toString()));
        QVERIFY(!downloader.isDownloaded());
        // A fresh downloader still has the default of one minute, so the short limit above belongs
        // to its own object only.
        QCOMPARE(HttpDownloader().transferTimeout(), 60000);
    }

    // Announced or arriving, more bytes than allowed end the download.
    void maximumSizeIsEnforced_data()
    {
        QTest::addColumn<QString>("path");
        // big.bin has 300000 bytes, far above the limit of 1000 set in the test.
        QTest::newRow("announced length") << "/data/big.bin";
        QTest::newRow("arriving bytes") << "/slow/big.bin";
    }

    void maximumSizeIsEnforced()
    {
        QFETCH(QString, path);
        HttpDownloader downloader;
        downloader.setUrl(originUrl(path));
        downloader.setMaximumSize(1000);
        DownloadRecorder recorder(&downloader);
        QVERIFY(run(&downloader, &recorder));
        QCOMPARE(recorder.outcomes().last(), QStringLiteral("aborted:Cannot download %1: It is larger than 1000 bytes.")
                                                 .arg(originUrl(path).toString()));
        QVERIFY(!downloader.isDownloaded());

        HttpDownloader fits;
        fits.setUrl(originUrl(QStringLiteral("/data/small.bin")));
        // The limit equals the size of the file, 1000 bytes, and the download completes: only the
        // byte after the limit is one too many.
        fits.setMaximumSize(m_files.value(QStringLiteral("small.bin")).size());
        DownloadRecorder fitsRecorder(&fits);
        QVERIFY(run(&fits, &fitsRecorder));
        QCOMPARE(fitsRecorder.outcomes().last(), QStringLiteral("completed"));
    }

    void throughProxy_data()
    {
        QTest::addColumn<bool>("authenticating");
        QTest::addColumn<bool>("storeCredentials");
        QTest::addColumn<QString>("outcome");

        QTest::newRow("open proxy") << false << false << "completed";
        // The proxy's demand ends the download with a message of its own, different from the one
        // for a server that wants credentials.
        QTest::newRow("proxy wants credentials, none stored") << true << false
                                                              << "aborted:Proxy requires authentication";
        QTest::newRow("proxy wants credentials, stored") << true << true << "completed";
    }

    void throughProxy()
    {
        QFETCH(bool, authenticating);
        QFETCH(bool, storeCredentials);
        QFETCH(QString, outcome);

        TestServer &proxyServer = authenticating ? m_authProxy : m_proxy;
        Vantle::PackageManagerCore core;
        core.settings().setProxyType(Vantle::Settings::ManualProxy);
        const QNetworkProxy proxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxyServer.port());
        core.settings().setHttpProxy(proxy);
        auto *factory = new Vantle::PackageManagerProxyFactory(&core);
        if (storeCredentials) {
            // The credentials are stored for this proxy, so the same proxy object is used here and
            // in the settings above.
            factory->setProxyCredentials(proxy, QStringLiteral("pat"), QStringLiteral("pw"));
        }

        HttpDownloader downloader;
        downloader.setUrl(originUrl(QStringLiteral("/data/big.bin")));
        downloader.setProxyFactory(factory);
        DownloadRecorder recorder(&downloader);
        const int logStart = proxyServer.log().size();
        QVERIFY(run(&downloader, &recorder));

        QCOMPARE(recorder.outcomes().last(), outcome);
        if (outcome == QLatin1String("completed")) {
            QCOMPARE(readFile(downloader.downloadedFileName()), m_files.value(QStringLiteral("big.bin")));
            // A direct download would deliver the same file, so the content proves nothing about
            // the route. The proxy's log has to hold exactly one new line, with the full address
            // of the request.
            QCOMPARE(proxyServer.log().mid(logStart),
                     QStringList{QStringLiteral("PROXIED ") + originUrl(QStringLiteral("/data/big.bin")).toString()});
        }
    }
};

// Creates a QCoreApplication without a GUI, which gives the tests the event loop that sockets and
// timers depend on.
QTEST_GUILESS_MAIN(tst_HttpDownloader)
#include "tst_httpdownloader.moc"
