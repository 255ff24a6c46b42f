/*
 * Tests the free helper functions for text, hashing, output, waiting and starting processes. Slots
 * ending in _data fill a table, and the slot of the same name then runs once per row. Hashes are
 * compared with those QCryptographicHash computes in one go. Some tests touch state of the whole
 * process, such as environment variables and the verbose flag, so the order of steps inside them
 * matters.
 */
#include "foundation/utils.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <sstream>

class tst_Utils : public QObject
{
    Q_OBJECT

private slots:
    void localeCandidates_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QStringList>("expected");
        // The text is cut at its last hyphen again and again, giving the most specific candidate
        // first.
        QTest::newRow("three parts") << "de-DE-x" << QStringList{"de-DE-x", "de-DE", "de"};
        QTest::newRow("no separator") << "de" << QStringList{"de"};
        QTest::newRow("underscore does not separate") << "de_DE" << QStringList{"de_DE"};
        // A hyphen at the very start is no cut point, as cutting there would leave an empty
        // candidate.
        QTest::newRow("separator only first") << "-de" << QStringList{"-de"};
        QTest::newRow("separator first and later") << "-de-x" << QStringList{"-de-x", "-de"};
        // Each hyphen is a cut of its own: the cut at index 3 leaves "de-", the one at index 2
        // leaves "de".
        QTest::newRow("double separator") << "de--x" << QStringList{"de--x", "de-", "de"};
        QTest::newRow("empty") << "" << QStringList{""};
    }

    void localeCandidates()
    {
        QFETCH(QString, locale);
        QFETCH(QStringList, expected);
        QCOMPARE(Vantle::localeCandidates(locale), expected);
    }

    void replaceVariables_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("known name") << "x@a@y" << "x1y";
        QTest::newRow("unknown name") << "x@b@y" << "xy";
        // Delimiters are used up in pairs from the left. The first two enclose a and become 1; the
        // third has no partner, so it and the text after it stay.
        QTest::newRow("unclosed delimiter kept") << "x@a@y@a" << "x1y@a";
        QTest::newRow("two names back to back") << "@a@@a@" << "11";
        // Two delimiters in a row enclose an empty name, which is unknown and vanishes. Doubling
        // is thus no way to write a literal @.
        QTest::newRow("empty name") << "x@@y" << "xy";
        // The value of c itself looks like a variable. It comes out as it is; a second pass would
        // turn it into 1.
        QTest::newRow("one pass, values not rescanned") << "@c@" << "@a@";
        QTest::newRow("no delimiter") << "plain" << "plain";
        QTest::newRow("lone delimiter") << "@" << "@";
    }

    void replaceVariables()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        const QHash<QString, QString> variables{{"a", "1"}, {"c", "@a@"}};
        QCOMPARE(Vantle::replaceVariables(variables, text), expected);
    }

    void replaceWindowsEnvironmentVariables_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("set") << "a%VTL_UTILS_SET%b" << "avalueb";
        QTest::newRow("unset") << "a%VTL_UTILS_UNSET%b" << "ab";
        QTest::newRow("unclosed") << "a%VTL_UTILS_SET%b%VTL_UTILS_SET" << "avalueb%VTL_UTILS_SET";
    }

    void replaceWindowsEnvironmentVariables()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        // Both variables are put into a known state for each row, so the result does not depend on
        // the environment the test was started in.
        qputenv("VTL_UTILS_SET", "value");
        qunsetenv("VTL_UTILS_UNSET");
        QCOMPARE(Vantle::replaceWindowsEnvironmentVariables(text), expected);
    }

    void replaceHomeFollowsTheEnvironment()
    {
        const QByteArray home = qgetenv("HOME");
        qputenv("HOME", "/home/someone");
        QCOMPARE(Vantle::replaceWindowsEnvironmentVariables("%HOME%/x"), QString("/home/someone/x"));
        // The same text now gives a different result, which shows that the variable is looked up
        // at each call and not remembered.
        qunsetenv("HOME");
        QCOMPARE(Vantle::replaceWindowsEnvironmentVariables("%HOME%/x"), QString("/x"));
        qputenv("HOME", home);
    }

    void calculateHashOfFiles_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("algorithm");
        QTest::newRow("empty, sha1") << QByteArray() << int(QCryptographicHash::Sha1);
        QTest::newRow("small, md5") << QByteArray("hello") << int(QCryptographicHash::Md5);
        // Larger than the shared buffer, so several reads feed the hash.
        QByteArray big(3 * 1024 * 1024 + 17, '\0');
        // The i / 4096 term shifts the pattern from one 4096-byte block to the next: byte 0 is 0,
        // byte 4096 is 1. Mixing up neighbouring blocks would therefore change the hash.
        for (int i = 0; i < big.size(); ++i) {
            big[i] = char(i * 31 + i / 4096);
        }
        QTest::newRow("three buffers and a bit, sha256") << big << int(QCryptographicHash::Sha256);
    }

    void calculateHashOfFiles()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, algorithm);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QFile file(dir.filePath("data"));
        QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(file.errorString()));
        QCOMPARE(file.write(content), qint64(content.size()));
        // Closing flushes buffered data, which must be on disk before the file is opened again by
        // name.
        file.close();
        const auto algo = QCryptographicHash::Algorithm(algorithm);
        QCOMPARE(Vantle::calculateHash(file.fileName(), algo), QCryptographicHash::hash(content, algo));
    }

    void calculateHashOfUnopenableFileIsEmpty()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // An empty result can only mean failure, because even empty content has a SHA-1 hash of 20
        // bytes.
        QVERIFY(Vantle::calculateHash(dir.filePath("missing"), QCryptographicHash::Sha1).isEmpty());
        // A folder cannot be opened as a file either.
        QVERIFY(Vantle::calculateHash(dir.path(), QCryptographicHash::Sha1).isEmpty());
    }

    void calculateHashReadsFromCurrentPositionToEnd()
    {
        QByteArray data("0123456789");
        QBuffer buffer(&data);
        QVERIFY(buffer.open(QIODevice::ReadOnly));
        QVERIFY(buffer.seek(4));
        QCOMPARE(Vantle::calculateHash(&buffer, QCryptographicHash::Sha1),
                 QCryptographicHash::hash("456789", QCryptographicHash::Sha1));
        // The device is left at its end, so a caller that wants to read the data again has to seek
        // back first.
        QVERIFY(buffer.atEnd());
    }

    // Archives are checked on several threads at once; each hash is its own.
    void calculateHashOnSeveralThreads()
    {
        constexpr int ThreadCount = 8;
        QVector<QByteArray> data(ThreadCount);
        QVector<QByteArray> expected(ThreadCount);
        QVector<QByteArray> results(ThreadCount * 20);
        for (int t = 0; t < ThreadCount; ++t) {
            // Each thread gets its own letter and length, so state leaking from one calculation
            // into another would give a wrong hash.
            data[t] = QByteArray(3 * 1024 * 1024 + t, char('a' + t));
            expected[t] = QCryptographicHash::hash(data[t], QCryptographicHash::Sha1);
        }
        QList<QThread *> threads;
        for (int t = 0; t < ThreadCount; ++t) {
            // t is captured by value because the loop goes on changing it. Thread t writes only
            // slots t * 20 to t * 20 + 19, for example 40 to 59 for thread 2, so the presized
            // vector needs no lock.
            threads.append(QThread::create([&data, &results, t] {
                for (int round = 0; round < 20; ++round) {
                    QBuffer buffer(&data[t]);
                    buffer.open(QIODevice::ReadOnly);
                    results[t * 20 + round] = Vantle::calculateHash(&buffer, QCryptographicHash::Sha1);
                }
            }));
        }
        for (QThread *thread : qAsConst(threads)) {
            thread->start();
        }
        for (QThread *thread : qAsConst(threads)) {
            // wait() returns false if the thread is still running after 120 seconds. It has to
            // come before the delete, as a running QThread must not be destroyed, and before the
            // results are read.
            QVERIFY(thread->wait(120000));
            delete thread;
        }
        for (int i = 0; i < results.size(); ++i) {
            // Dividing by 20 leads back to the thread: result 45 belongs to thread 2. Hex keeps a
            // failure message readable.
            QCOMPARE(results.at(i).toHex(), expected.at(i / 20).toHex());
        }
    }

    void verboseFlag()
    {
        // The flag is shared by the process and must start switched off; the test leaves it that
        // way.
        QVERIFY(!Vantle::isVerbose());
        Vantle::setVerbose(true);
        QVERIFY(Vantle::isVerbose());
        Vantle::setVerbose(false);
        QVERIFY(!Vantle::isVerbose());
    }

    void streamWritesUpToFirstZero()
    {
        std::ostringstream stream;
        using Vantle::operator<<;
        stream << QString::fromUtf8("gr\xc3\xbc\xc3\x9f") << QString("ab") + QChar(0) + QString("cd");
        // The literal is split before "ab" because a and b are hex digits and would otherwise be
        // read as part of the escape \x9f. The "cd" after the zero character is not expected.
        QCOMPARE(QByteArray::fromStdString(stream.str()), QString::fromUtf8("gr\xc3\xbc\xc3\x9f" "ab").toLocal8Bit());
    }

    void uiDetachedWaitKeepsEventsFlowingAndWaitsLongEnough()
    {
        bool fired = false;
        // A zero timer fires only when events are processed, and nothing but the wait below can do
        // that here.
        QTimer::singleShot(0, this, [&fired] { fired = true; });
        QElapsedTimer timer;
        timer.start();
        Vantle::uiDetachedWait(50);
        QVERIFY(timer.elapsed() >= 50);
        QVERIFY(fired);
    }

    void uiDetachedWaitZeroStillProcessesEventsOnce()
    {
        bool fired = false;
        QTimer::singleShot(0, this, [&fired] { fired = true; });
        QElapsedTimer timer;
        timer.start();
        Vantle::uiDetachedWait(0);
        QVERIFY(fired);
        // Even a wait of zero is expected to take at least 10 ms, so it is not free to call in a
        // tight loop.
        QVERIFY(timer.elapsed() >= 10);
    }

    void startDetachedReportsPidAndFailure()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString marker = dir.filePath("marker");
        qint64 pid = 0;
        // The marker is a relative path, so it turns up in dir only if the working directory was
        // applied to the new process.
        QVERIFY(Vantle::startDetached("/bin/sh", {"-c", "pwd > marker"}, dir.path(), &pid));
        QVERIFY(pid > 0);
        // The process runs on its own, so the test polls. It asks for content, not mere existence,
        // because the shell creates the file before pwd writes to it.
        QTRY_VERIFY(QFileInfo(marker).size() > 0);
        QFile file(marker);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The canonical path resolves symbolic links in the temporary folder's path, and trimmed()
        // drops the newline that pwd adds.
        QCOMPARE(QString::fromLocal8Bit(file.readAll()).trimmed(), QFileInfo(dir.path()).canonicalFilePath());

        QVERIFY(!Vantle::startDetached(dir.filePath("no-such-program"), {}, dir.path(), nullptr));
    }
};

QTEST_GUILESS_MAIN(tst_Utils)
#include "tst_utils.moc"
