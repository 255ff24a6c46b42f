/*
 * Runs HttpDownloader against two local servers, one with TLS and one without, to pin down when a
 * certificate or a redirect is accepted. initTestCase() makes a self-signed certificate and one
 * payload that both servers can hand out. A test then either trusts the certificate through the
 * default QSslConfiguration or leaves the decision to m_prompt, and run() turns the download into
 * a list of outcomes to compare. Prompt and default configuration are process-wide, so init() and
 * cleanup() set and reset them, but an accepted certificate stays accepted, which makes the order
 * of the test functions matter.
 */
#include "network/httpdownloader.h"

#include "downloadrecorder.h"
#include "scriptedprompt.h"
#include "testserver.h"
#include "../support/programend.h"

#include <QCryptographicHash>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QtTest>

#include <vector>

using XoUpdater::HttpDownloader;
using Answer = XoUpdater::HttpDownloaderPrompt::Answer;

// The process runs with "--script" and "Script" among its arguments, as it
// does when a control script drives it: TLS errors must still not be ignored.
class tst_HttpsDownloader : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_root;
    QByteArray m_data;
    QSslCertificate m_certificate;
    TestServer m_tls;
    TestServer m_plain;
    ScriptedPrompt m_prompt;
    // Taken in initTestCase() before a test has added a CA, so that cleanup() can put the
    // untouched state back.
    QSslConfiguration m_defaultConfiguration;

    QUrl tlsUrl(const QString &path, const QString &host = QStringLiteral("127.0.0.1")) const
    {
        return QUrl(QStringLiteral("https://%1:%2%3").arg(host).arg(m_tls.port()).arg(path));
    }

    // Drives one download to its end and returns the recorded outcomes. The recorder is attached
    // before download(), so the start is in the list too. A download that does not end within 20
    // seconds yields the single entry "timed out", which fits none of the expected lists and fails
    // their size checks.
    QStringList run(const QUrl &url, HttpDownloader *downloader)
    {
        DownloadRecorder recorder(downloader);
        downloader->setUrl(url);
        downloader->setScheme(url.scheme());
        downloader->setFollowRedirects(true);
        downloader->download();
        if (!QTest::qWaitFor([&recorder] { return recorder.ended; }, 20000)) {
            return {QStringLiteral("timed out")};
        }
        return recorder.outcomes();
    }

    void trustTestCertificate()
    {
        // Starts from the saved configuration, not the current default, so repeated calls do not
        // pile up copies of the certificate.
        QSslConfiguration configuration = m_defaultConfiguration;
        configuration.setCaCertificates(configuration.caCertificates() << m_certificate);
        QSslConfiguration::setDefaultConfiguration(configuration);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A skip in initTestCase() skips all test functions, as none of them can work without TLS.
        if (!QSslSocket::supportsSsl()) {
            QSKIP("TLS is not available");
        }
        QVERIFY(QCoreApplication::arguments().contains(QStringLiteral("--script")));
        QVERIFY(m_root.isValid());
        // 27 bytes repeated 5000 times give a payload of 135000 bytes.
        m_data = QByteArray("certificate-protected data ").repeated(5000);
        QFile file(m_root.filePath(QStringLiteral("payload.bin")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(m_data), qint64(m_data.size()));
        file.close();

        QProcess openssl;
        // With both channels merged, readAll() below also returns what openssl writes to stderr,
        // so a failure shows its reason.
        openssl.setProcessChannelMode(QProcess::MergedChannels);
        openssl.start(QStringLiteral("openssl"),
                      {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
                       "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost", "-keyout", m_root.filePath("key.pem"),
                       "-out", m_root.filePath("cert.pem")});
        QVERIFY(TestSupport::waitForProgram(openssl, 30000).ended());
        QVERIFY2(openssl.exitCode() == 0, openssl.readAll().constData());
        const QList<QSslCertificate> certificates = QSslCertificate::fromPath(m_root.filePath("cert.pem"));
        QCOMPARE(certificates.size(), 1);
        m_certificate = certificates.first();

        QString error;
        QVERIFY2(m_tls.start(QStringLiteral("testserver.py"),
                             {"--root", m_root.path(), "--cert", m_root.filePath("cert.pem"), "--key",
                              m_root.filePath("key.pem")},
                             &error),
                 qPrintable(error));
        QVERIFY2(m_plain.start(QStringLiteral("testserver.py"), {"--root", m_root.path()}, &error), qPrintable(error));
        // Has to happen before the first test function, since trustTestCertificate() and cleanup()
        // both rely on it.
        m_defaultConfiguration = QSslConfiguration::defaultConfiguration();
    }

    void init()
    {
        // A new prompt drops the answer and the recorded calls of the previous test or data row.
        // The object keeps its address, so the pointer passed on the next line stays valid until
        // cleanup() withdraws it.
        m_prompt = ScriptedPrompt();
        HttpDownloader::setPrompt(&m_prompt);
    }

    void cleanup()
    {
        HttpDownloader::setPrompt(nullptr);
        QSslConfiguration::setDefaultConfiguration(m_defaultConfiguration);
    }

    void cleanupTestCase()
    {
        m_tls.stop();
        m_plain.stop();
    }

    void trustedCertificateDownloads()
    {
        trustTestCertificate();
        HttpDownloader downloader;
        QCOMPARE(run(tlsUrl(QStringLiteral("/data/payload.bin")), &downloader), QStringList({"started", "completed"}));
        QCOMPARE(downloader.sha1Sum(), QCryptographicHash::hash(m_data, QCryptographicHash::Sha1));
        // A certificate that verifies against the CA list must not lead to a question.
        QVERIFY(m_prompt.certificateCalls.isEmpty());
    }

    void redirects_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<bool>("completes");

        QTest::newRow("https to http refused") << "https"
                                               << "http" << false;
        QTest::newRow("http to https allowed") << "http"
                                               << "https" << true;
    }

    // Both servers serve the same directory, so the target exists in either direction and only the
    // change of scheme decides the outcome.
    void redirects()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(bool, completes);

        trustTestCertificate();
        auto urlFor = [this](const QString &scheme, const QString &path) {
            // The path has to be filled in last: for the source it contains sequences such as
            // "%3A" and "%2F", and a later arg() would take the "%2" or "%3" in them for a place
            // marker.
            return QUrl(QStringLiteral("%1://127.0.0.1:%2%3")
                            .arg(scheme)
                            .arg(scheme == QLatin1String("https") ? m_tls.port() : m_plain.port())
                            .arg(path));
        };
        const QUrl target = urlFor(to, QStringLiteral("/data/payload.bin"));
        const QUrl source = urlFor(from, QStringLiteral("/redirect?to=")
                                             + QString::fromLatin1(QUrl::toPercentEncoding(target.toString())));
        HttpDownloader downloader;
        const QStringList outcomes = run(source, &downloader);
        if (completes) {
            QCOMPARE(outcomes, QStringList({"started", "completed"}));
            QCOMPARE(downloader.sha1Sum(), QCryptographicHash::hash(m_data, QCryptographicHash::Sha1));
        } else {
            // Checked before last(): it also rules out the one-entry list that run() returns on a
            // timeout.
            QCOMPARE(outcomes.size(), 2);
            QVERIFY2(outcomes.last().contains(QStringLiteral("Refused redirect")), qPrintable(outcomes.last()));
        }
    }

    // These run before any certificate has been accepted: an acceptance lasts
    // for the life of the process.
    void unansweredOrRefusedCertificateAborts_data()
    {
        QTest::addColumn<bool>("withPrompt");
        QTest::addColumn<Answer>("answer");

        QTest::newRow("no prompt installed") << false << Answer::NoAnswer;
        QTest::newRow("nobody answers") << true << Answer::NoAnswer;
        QTest::newRow("person refuses") << true << Answer::Rejected;
    }

    void unansweredOrRefusedCertificateAborts()
    {
        QFETCH(bool, withPrompt);
        QFETCH(Answer, answer);

        if (!withPrompt) {
            HttpDownloader::setPrompt(nullptr);
        }
        // Without a prompt installed this answer is not consulted; the call count of 0 at the end
        // confirms it.
        m_prompt.certificateAnswer = answer;
        const QUrl url = tlsUrl(QStringLiteral("/data/payload.bin"));
        HttpDownloader downloader;
        const QStringList outcomes = run(url, &downloader);

        const QString text = QStringLiteral("aborted:Cannot download %1: The secure connection to 127.0.0.1 failed: ")
                                 .arg(url.toString());
        QCOMPARE(outcomes.size(), 2);
        QVERIFY2(outcomes.last().startsWith(text), qPrintable(outcomes.last()));
        // The wording of the TLS error comes from the libraries, so both spellings are accepted.
        QVERIFY2(outcomes.last().contains(QStringLiteral("self signed"), Qt::CaseInsensitive)
                     || outcomes.last().contains(QStringLiteral("self-signed"), Qt::CaseInsensitive),
                 qPrintable(outcomes.last()));
        QVERIFY(!downloader.isDownloaded());
        QCOMPARE(m_prompt.certificateCalls.size(), withPrompt ? 1 : 0);
    }

    void acceptedCertificateHoldsForItsHostOnly()
    {
        m_prompt.certificateAnswer = Answer::Accepted;
        {
            HttpDownloader downloader;
            QCOMPARE(run(tlsUrl(QStringLiteral("/data/payload.bin")), &downloader),
                     QStringList({"started", "completed"}));
            QCOMPARE(downloader.sha1Sum(), QCryptographicHash::hash(m_data, QCryptographicHash::Sha1));
            QCOMPARE(m_prompt.certificateCalls, QStringList{QStringLiteral("127.0.0.1")});
        }
        {
            // The same host with the same certificate goes on without asking again.
            HttpDownloader downloader;
            QCOMPARE(run(tlsUrl(QStringLiteral("/data/payload.bin")), &downloader),
                     QStringList({"started", "completed"}));
            QCOMPARE(m_prompt.certificateCalls.size(), 1);
        }
        {
            // Another host name for the same server is asked about afresh.
            m_prompt.certificateAnswer = Answer::NoAnswer;
            HttpDownloader downloader;
            const QStringList outcomes = run(tlsUrl(QStringLiteral("/data/payload.bin"), QStringLiteral("localhost")),
                                             &downloader);
            // The list holds the calls of all three steps: one for the first, none for the second,
            // one for the third.
            QCOMPARE(m_prompt.certificateCalls, QStringList({"127.0.0.1", "localhost"}));
            QVERIFY2(outcomes.last().contains(QStringLiteral("The secure connection to localhost failed")),
                     qPrintable(outcomes.last()));
        }
    }
};

int main(int argc, char **argv)
{
    // QCoreApplication keeps references to the argument count and array, so the vector, both
    // strings and applicationArgc are locals that outlive it.
    std::vector<char *> arguments(argv, argv + argc);
    char script[] = "--script";
    char scriptName[] = "Script";
    arguments.push_back(script);
    arguments.push_back(scriptName);
    int applicationArgc = int(arguments.size());
    QCoreApplication application(applicationArgc, arguments.data());
    tst_HttpsDownloader test;
    // QtTest gets the original arguments, because it would try to parse "--script" as an option of
    // its own.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_httpsdownloader.moc"
