/*
 * Runs the job that tests a repository address against a local HTTP server, which a Python script
 * provides. The files it serves are laid out before the server starts, and the tests build their
 * addresses from its port. One table of addresses goes through a single shared job, which shows
 * that no result leaks from one row into the next. The credentials test uses a job of its own with
 * a scripted prompt, which it installs before the run and takes out right after it.
 */
#include "metadata/testrepository.h"
#include "network/httpdownloader.h"

#include "../network/scriptedprompt.h"
#include "../network/testserver.h"

#include <QTemporaryDir>
#include <QtTest>

using Vantle::Repository;
using Vantle::TestRepository;

class tst_TestRepository : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_root;
    TestServer m_server;
    // One job for every row, as the settings dialog keeps it.
    TestRepository m_job;

    // The port is known once the server has started. That holds for the data function too, which
    // runs after initTestCase().
    QString url(const QString &path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.port()).arg(path);
    }

    static bool write(const QString &path, const QByteArray &data)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The comment adds 8192 bytes while the XML stays well-formed.
        QVERIFY(write(m_root.filePath(QStringLiteral("Updates.xml")),
                      "<Updates><!--" + QByteArray(8192, 'x') + "--></Updates>"));
        // Ends inside the Name element, so it downloads without trouble and then fails to parse.
        QVERIFY(write(m_root.filePath(QStringLiteral("trunc/Updates.xml")), "<Updates><PackageUpdate><Name>A"));
        QVERIFY(write(m_root.filePath(QStringLiteral("locked/Updates.xml")), "<Updates/>"));
        // Larger than any real description: refused by its announced length.
        {
            QDir().mkpath(m_root.filePath(QStringLiteral("huge")));
            QFile huge(m_root.filePath(QStringLiteral("huge/Updates.xml")));
            QVERIFY(huge.open(QIODevice::WriteOnly));
            // Sets the length without writing data. It is 67108865 bytes, one more than the limit
            // of 67108864 that the expected message names.
            QVERIFY(huge.resize(64 * 1024 * 1024 + 1));
        }
        QString error;
        QVERIFY2(m_server.start(QStringLiteral("../network/testserver.py"),
                                {"--root", m_root.path(), "--user", "alice", "--password", "s3cret"}, &error),
                 qPrintable(error));
    }

    // The codes seen here are 150276 for an address refused outright, 150278 for a failed
    // download, 150279 for a description that does not parse and 1 for a time-out.
    void results_data()
    {
        QTest::addColumn<QString>("repositoryUrl");
        QTest::addColumn<int>("timeout");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("text");

        QTest::newRow("well-formed") << url("/data") << 10000 << 0 << QString();
        QTest::newRow("empty url") << QString() << 10000 << 150276 << "Empty repository URL.";
        // A path without a scheme leaves a gap in the message, hence the two blanks after the
        // colon.
        QTest::newRow("plain path") << "/srv/repository" << 10000 << 150276
                                    << "URL scheme not supported:  (/srv/repository).";
        QTest::newRow("unknown scheme") << "gopher://host/repo" << 10000 << 150276
                                        << "URL scheme not supported: gopher (gopher://host/repo).";
        // The empty text makes results() look for "not found" anywhere in the message instead of
        // comparing its beginning.
        QTest::newRow("not found") << url("/tree/none") << 10000 << 150278 << "";
        QTest::newRow("truncated") << url("/tree/trunc") << 10000 << 150279 << "Could not parse Updates.xml! Error:";
        QTest::newRow("too large") << url("/tree/huge") << 10000 << 150278 << "Cannot download " + url("/tree/huge")
                + "/Updates.xml: It is larger than 67108864 bytes.";
        // The limit is 200 milliseconds. The message names the repository by its display name, not
        // by its address.
        QTest::newRow("time-out") << url("/slow") << 200 << 1 << "Got a timeout while testing: 'Slow one'";
    }

    void results()
    {
        QFETCH(QString, repositoryUrl);
        QFETCH(int, timeout);
        QFETCH(int, error);
        QFETCH(QString, text);

        TestRepository &job = m_job;
        Repository repository(QUrl(repositoryUrl), false);
        repository.setDisplayName(QStringLiteral("Slow one"));
        job.setRepository(repository);
        // Setting a repository must clear the error of the row before, since the job is shared.
        QCOMPARE(job.error(), 0);
        job.setTimeout(timeout);
        QSignalSpy finished(&job, &XoJob::finished);
        job.start();
        job.waitForFinished();
        QVERIFY(finished.count() >= 1);
        QCOMPARE(job.error(), error);
        // An empty text is a prefix of any message, so this check says nothing for the "not found"
        // row. The next block covers it.
        QVERIFY2(job.errorString().startsWith(text), qPrintable(job.errorString()));
        if (error == 150278 && text.isEmpty()) {
            QVERIFY2(job.errorString().contains(QLatin1String("not found"), Qt::CaseInsensitive),
                     qPrintable(job.errorString()));
        }
    }

    void typedCredentialsComeBack()
    {
        ScriptedPrompt prompt;
        prompt.credentialAnswer = ScriptedPrompt::Answer::Accepted;
        prompt.answerUser = QStringLiteral("alice");
        prompt.answerPassword = QStringLiteral("s3cret");
        // The prompt is set for the class, not for one job, and points to a local object. It has
        // to be taken out again before this function returns.
        XoUpdater::HttpDownloader::setPrompt(&prompt);

        TestRepository job;
        Repository repository(QUrl(url("/authtree/locked")), false);
        // The wrong user and password make the server refuse the first try, which brings up the
        // prompt.
        repository.setUsername(QStringLiteral("bob"));
        repository.setPassword(QStringLiteral("wrong"));
        job.setRepository(repository);
        job.start();
        job.waitForFinished();
        // Done before the first comparison: a failing QCOMPARE returns at once and would leave the
        // pointer to the dead prompt in place.
        XoUpdater::HttpDownloader::setPrompt(nullptr);
        QCOMPARE(job.error(), 0);
        QCOMPARE(job.repository().username(), QStringLiteral("alice"));
        QCOMPARE(job.repository().password(), QStringLiteral("s3cret"));
        // One question is enough: the answer is accepted and not asked for again.
        QCOMPARE(prompt.credentialCalls.size(), 1);
    }
};

QTEST_GUILESS_MAIN(tst_TestRepository)
#include "tst_testrepository.moc"
