/*
 * Checks the downloaders for local files and for Qt resources: the events they report, the SHA-1
 * they compute and the file they leave behind. Each test sets up a source, attaches a
 * DownloadRecorder, calls download() and spins the event loop until the recorder has seen the end.
 * The recorder has to be attached first and the loop has to run, because download() only queues
 * the start. The expected progress values depend on a chunk size of 32768 bytes, which both
 * downloaders share.
 */
#include "network/localfiledownloader.h"
#include "network/resourcefiledownloader.h"

#include "downloadrecorder.h"

#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QDir>
#include <QtTest>

#include <unistd.h>

using XoUpdater::LocalFileDownloader;
using XoUpdater::ResourceFileDownloader;

namespace {

QByteArray sha1(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha1);
}

// Fills a buffer whose blocks differ from each other, so that a swapped or repeated chunk changes
// the content. The term i * 7 alone repeats every 256 bytes; i / 251 shifts it. Byte 0 is 0, while
// byte 32768, the first of the second chunk, is 130.
QByteArray pattern(int size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i) {
        data[i] = char((i * 7 + i / 251) & 0xff);
    }
    return data;
}

// A short write counts as a failure. The file is closed when the function returns, so the data is
// on its way to the file system before a downloader opens it.
bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// An unreadable file gives a marker instead of an empty array; otherwise an absent target would
// pass for a correct copy in the row with an empty source.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

} // namespace

class tst_LocalDownloader : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void copiesChunkByChunk_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<QStringList>("progress");

        // An empty source still reports the start at 0, but no chunk follows and so there is no
        // step to 1.
        QTest::newRow("empty") << 0 << QStringList{"progress:0"};
        // 65536 bytes are exactly two chunks, and no extra step follows the one that reaches 1.
        QTest::newRow("two chunks") << 65536 << QStringList{"progress:0", "progress:0.5", "progress:1"};
        // 70000 bytes make two full chunks and a rest of 4464 bytes, so progress goes through
        // about 0.468 and 0.936 to 1.
        QTest::newRow("partial last chunk")
            << 70000
            << QStringList{"progress:0", QStringLiteral("progress:%1").arg(32768.0 / 70000),
                           QStringLiteral("progress:%1").arg(65536.0 / 70000), "progress:1"};
    }

    void copiesChunkByChunk()
    {
        QFETCH(int, size);
        QFETCH(QStringList, progress);

        QTemporaryDir dir;
        const QByteArray data = pattern(size);
        QVERIFY(writeFile(dir.filePath("source.7z"), data));

        LocalFileDownloader downloader;
        downloader.setUrl(QUrl::fromLocalFile(dir.filePath("source.7z")));
        QVERIFY(downloader.canDownload());
        DownloadRecorder recorder(&downloader);
        downloader.download();
        QVERIFY(recorder.events.isEmpty()); // the start is queued
        QTRY_VERIFY_WITH_TIMEOUT(recorder.ended, 10000);

        QCOMPARE(recorder.outcomes(), QStringList({"started", "completed"}));
        QCOMPARE(recorder.progress(), progress);
        // On success the status text is the last event, after "completed". On an abort the order
        // is the other way round, as failuresAbort() checks.
        QCOMPARE(recorder.events.last(), QStringLiteral("status:Download finished."));
        QVERIFY(downloader.isDownloaded());
        QCOMPARE(downloader.sha1Sum(), sha1(data));
        QCOMPARE(readFile(downloader.downloadedFileName()), data);
    }

    void namedTargetIsTruncatedAndKept()
    {
        QTemporaryDir dir;
        const QByteArray data = pattern(1000);
        QVERIFY(writeFile(dir.filePath("source"), data));
        const QString target = dir.filePath("target");
        // The old target is longer than the 1000 bytes of the source, so without truncation 49000
        // old bytes would be left at the end.
        QVERIFY(writeFile(target, pattern(50000)));

        {
            LocalFileDownloader downloader;
            downloader.setUrl(QUrl::fromLocalFile(dir.filePath("source")));
            downloader.setDownloadedFileName(target);
            downloader.setAutoRemoveDownloadedFile(false);
            DownloadRecorder recorder(&downloader);
            downloader.download();
            QTRY_VERIFY_WITH_TIMEOUT(recorder.ended, 10000);
            QCOMPARE(recorder.outcomes(), QStringList({"started", "completed"}));
            QCOMPARE(downloader.downloadedFileName(), target);
        }
        // Read only after the downloader is destroyed, since its destructor is where a file with
        // automatic removal would go.
        QCOMPARE(readFile(target), data);
    }

    void temporaryTargetGoesWithTheDownloader()
    {
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath("source"), pattern(100)));

        // Lives on the heap so that the test can choose the moment of destruction and look at the
        // file system on both sides of it.
        auto *downloader = new LocalFileDownloader;
        downloader->setUrl(QUrl::fromLocalFile(dir.filePath("source")));
        DownloadRecorder recorder(downloader);
        downloader->download();
        QTRY_VERIFY_WITH_TIMEOUT(recorder.ended, 10000);
        // The name has to be fetched while the downloader still exists. No target was set, so the
        // downloader picked this file itself.
        const QString written = downloader->downloadedFileName();
        QVERIFY(!written.isEmpty());
        QVERIFY(QFile::exists(written));
        delete downloader;
        QVERIFY(!QFile::exists(written));
    }

    // "{dir}" stands for the temporary directory, which is created only in the test function and
    // replaced there. An empty target leaves the choice of the file to the downloader.
    void failuresAbort_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("text");

        QTest::newRow("missing source") << "{dir}/r/x.7z"
                                        << "" << "Cannot open source file 'x.7z' for reading.";
        // A path below a regular file cannot be opened, whatever the permissions are, so the row
        // also works for root.
        QTest::newRow("target under a regular file") << "{dir}/source"
                                                     << "{dir}/source/target"
                                                     << "Cannot open destination file 'target' for writing.";
        // Linux lets this device be opened for writing and then fails each write with ENOSPC,
        // which reaches the write error without filling a disk.
        QTest::newRow("write fails") << "{dir}/source"
                                     << "/dev/full" << "Writing to /dev/full failed: No space left on device";
        // Reading this device fails (EIO at address 0): the copy must not pass for complete.
        QTest::newRow("read fails") << "/proc/self/mem"
                                    << "{dir}/target" << "Reading from mem failed: ";
        // Opening the target would empty the source.
        QTest::newRow("onto itself") << "{dir}/source"
                                     << "{dir}/source" << "Cannot copy 'source' onto itself.";
        // The path leads back to the source only because the test creates "sub"; a comparison of
        // the plain strings would not notice.
        QTest::newRow("onto itself, other spelling") << "{dir}/source"
                                                     << "{dir}/./sub/../source" << "Cannot copy 'source' onto itself.";
        QTest::newRow("onto a link to itself") << "{dir}/source"
                                               << "{dir}/link" << "Cannot copy 'source' onto itself.";
        // A hard link is a second name of equal rank, so even fully resolved paths differ here.
        // Only the identity of the file on disk shows that both are the same.
        QTest::newRow("onto a hard link of itself") << "{dir}/source"
                                                    << "{dir}/hard" << "Cannot copy 'source' onto itself.";
    }

    void failuresAbort()
    {
        QFETCH(QString, source);
        QFETCH(QString, target);
        QFETCH(QString, text);

        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath("source"), pattern(100000)));
        source.replace(QLatin1String("{dir}"), dir.path());
        target.replace(QLatin1String("{dir}"), dir.path());
        QVERIFY(QDir().mkpath(dir.filePath("sub")));
        QVERIFY(QFile::link(dir.filePath("source"), dir.filePath("link")));
        // QFile::link() makes symbolic links on Unix, so the hard link needs the system call and a
        // path in the file system's encoding.
        QVERIFY(::link(QFile::encodeName(dir.filePath("source")).constData(),
                       QFile::encodeName(dir.filePath("hard")).constData()) == 0);

        LocalFileDownloader downloader;
        downloader.setUrl(QUrl::fromLocalFile(source));
        downloader.setDownloadedFileName(target);
        DownloadRecorder recorder(&downloader);
        downloader.download();
        QTRY_VERIFY_WITH_TIMEOUT(recorder.ended, 10000);

        const QStringList outcomes = recorder.outcomes();
        QVERIFY2(!outcomes.contains(QStringLiteral("completed")), qPrintable(outcomes.join(" | ")));
        // Compares the beginning only, because some rows leave out the system's reason at the end
        // of the message.
        QVERIFY2(outcomes.last().startsWith(QStringLiteral("aborted:") + text), qPrintable(outcomes.last()));
        QVERIFY(recorder.abortReportedAfterItsStatus());
        QVERIFY(downloader.errorString().startsWith(text));
        QVERIFY(!downloader.isDownloaded());
        // Empty even in the rows that set a target: a failed download must not offer a file name
        // as its result.
        QVERIFY(downloader.downloadedFileName().isEmpty());
        // The source is never emptied.
        QCOMPARE(readFile(dir.filePath("source")), pattern(100000));
    }

    void cancelDuringCopy()
    {
        QTemporaryDir dir;
        // 4 MiB are 128 chunks, so plenty is left to copy when the cancellation comes after the
        // first one.
        QVERIFY(writeFile(dir.filePath("source"), pattern(4 * 1024 * 1024)));

        LocalFileDownloader downloader;
        downloader.setUrl(QUrl::fromLocalFile(dir.filePath("source")));
        downloader.setDownloadedFileName(dir.filePath("target"));
        DownloadRecorder recorder(&downloader);
        // The signal is overloaded, hence qOverload. The lambda runs directly inside the emission,
        // so the cancellation arrives in the middle of the copying step. The report of 0 is passed
        // over because no data has been copied by then.
        connect(&downloader, qOverload<double>(&XoUpdater::FileDownloader::downloadProgress), &downloader,
                [&downloader](double fraction) {
                    if (fraction > 0) {
                        downloader.cancelDownload();
                    }
                });
        downloader.download();
        QTRY_VERIFY_WITH_TIMEOUT(recorder.ended, 10000);
        QCOMPARE(recorder.outcomes(), QStringList({"started", "canceled"}));
        QCOMPARE(recorder.events.last(), QStringLiteral("status:Download canceled."));
        QVERIFY(!downloader.isDownloaded());
        QVERIFY(downloader.errorString().isEmpty());
        // Nothing more arrives after the cancellation.
        const int count = recorder.events.size();
        // Gives a chunk that is still queued the chance to run and show up as an additional event.
        QTest::qWait(50);
        QCOMPARE(recorder.events.size(), count);
    }

    // Between download() and the first turn of the event loop the copy has not begun, so there is
    // nothing to cancel yet. The request is not remembered either: the queued start runs through
    // to completion.
    void cancelBeforeStartChangesNothing()
    {
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath("source"), pattern(10)));
        LocalFileDownloader downloader;
        downloader.setUrl(QUrl::fromLocalFile(dir.filePath("source")));
        DownloadRecorder recorder(&downloader);
        downloader.download();
        downloader.cancelDownload();
        QTRY_VERIFY_WITH_TIMEOUT(recorder.ended, 10000);
        QCOMPARE(recorder.outcomes(), QStringList({"started", "completed"}));
    }

    void resourceIsReadThrough_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QStringList>("progress");

        // 16 bytes repeated 4375 times are 70000 bytes, the size of the partial chunk row above,
        // so the same steps are expected. The resource compiled into the test has to match this
        // content byte for byte.
        QTest::newRow("three steps") << "big.bin" << QByteArray("0123456789abcdef").repeated(4375)
                                     << QStringList{"progress:0", QStringLiteral("progress:%1").arg(32768.0 / 70000),
                                                    QStringLiteral("progress:%1").arg(65536.0 / 70000), "progress:1"};
        QTest::newRow("empty") << "empty.txt" << QByteArray() << QStringList{"progress:0"};
    }

    void resourceIsReadThrough()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, data);
        QFETCH(QStringList, progress);

        ResourceFileDownloader downloader;
        downloader.setUrl(QUrl(QStringLiteral("resource:/downloads/") + name));
        QVERIFY(downloader.canDownload());
        // A resource is not copied anywhere, so the target is ignored and the name reported at the
        // end is the resource path itself.
        downloader.setDownloadedFileName(QStringLiteral("/tmp/ignored"));
        DownloadRecorder recorder(&downloader);
        downloader.download();
        QTRY_VERIFY_WITH_TIMEOUT(recorder.ended, 10000);

        QCOMPARE(recorder.outcomes(), QStringList({"started", "completed"}));
        QCOMPARE(recorder.progress(), progress);
        // No speed ticks: the only status is the completion.
        QCOMPARE(recorder.events.filter(QStringLiteral("status:")), QStringList{"status:Download finished."});
        QCOMPARE(downloader.sha1Sum(), sha1(data));
        QCOMPARE(downloader.downloadedFileName(), QStringLiteral(":/downloads/") + name);
        QVERIFY(downloader.isDownloaded());
    }

    void missingResourceAborts()
    {
        ResourceFileDownloader downloader;
        downloader.setUrl(QUrl(QStringLiteral("resource:/downloads/none.xml")));
        // canDownload() only informs the caller; download() below still starts and reports the
        // failure through the usual signals.
        QVERIFY(!downloader.canDownload());
        DownloadRecorder recorder(&downloader);
        downloader.download();
        QTRY_VERIFY_WITH_TIMEOUT(recorder.ended, 10000);

        const QString text = QStringLiteral("Could not read resource file \":/downloads/none.xml\". Reason: ");
        // The five events are the start, two progress reports, the status with the error text and
        // the abort. Progress reaches 1 although nothing could be read.
        QCOMPARE(recorder.events.size(), 5);
        QCOMPARE(recorder.events.mid(0, 3), QStringList({"started", "progress:0", "progress:1"}));
        QVERIFY2(recorder.events.at(4).startsWith(QStringLiteral("aborted:") + text), qPrintable(recorder.events.at(4)));
        QVERIFY(recorder.abortReportedAfterItsStatus());
        QVERIFY(!downloader.isDownloaded());

        // Idle again: a second start runs and fails the same way.
        recorder.ended = false;
        downloader.download();
        QTRY_VERIFY_WITH_TIMEOUT(recorder.ended, 10000);
        // The recorder keeps the events of both runs, so two starts and two aborts add up to 4.
        QCOMPARE(recorder.outcomes().size(), 4);
    }
};

// A QCoreApplication is enough here, and it provides the event loop that the queued starts need.
QTEST_GUILESS_MAIN(tst_LocalDownloader)
#include "tst_localdownloader.moc"
