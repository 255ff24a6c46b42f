/*
 * Checks listing and extraction of 7z, xz and split archives, both through direct calls and
 * through the asynchronous jobs built on them. initTestCase() builds the archives once with
 * run7z(), and the tests then only read them, writing their output to temporary files and folders
 * of their own. The expected names, sizes, modes, times and contents come from the source files
 * written there, so a change to a source file has to be followed in the tests. Most extraction
 * tests first list the archive to get a File entry and then pass that entry back, because its
 * archiveIndex tells the extractor what to unpack.
 */
#include "archive/lib7z_facade.h"
#include "archive/lib7z_job.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>

#include "archivetestsupport.h"

#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Lib7z;

namespace {

using namespace ArchiveTest;

// 10:00 UTC is 02:00 in Los Angeles for this time and 03:00 for the summer one, so a wrong fixed
// offset cannot satisfy both.
constexpr qint64 kWinterTime = 1484733600; // 2017-01-18 10:00:00 UTC
constexpr qint64 kSummerTime = 1500372000; // 2017-07-18 10:00:00 UTC, daylight saving in most zones

// The order matters: the explicit chmod makes the mode independent of the umask, and the times are
// set last because writing would change them again. A failed QVERIFY2 or QCOMPARE marks the test
// as failed but returns only from this helper, so the caller carries on.
void writeFile(const QString &path, const QByteArray &data, int mode = 0644, qint64 mtime = kWinterTime)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(file.errorString()));
    file.write(data);
    file.close();
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
    // The first element is the access time, the second the modification time. Zero nanoseconds let
    // the listed time equal a QDateTime made from whole seconds.
    struct timespec times[2] = {{time_t(mtime), 0}, {time_t(mtime), 0}};
    QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

QDateTime utc(qint64 seconds)
{
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
}

} // namespace

// Qt Test runs initTestCase() before the other slots and skips them if it fails, so each test can
// count on the archives being there. A slot whose name ends in _data supplies the rows for the
// slot it is named after.
class tst_ListArchive : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void listsEntriesWithIndicesAndFlags();
    void listsOtherFormats();
    void extractsItemIntoDevice_data();
    void extractsItemIntoDevice();
    void extractsItemIntoFolder();
    void refusesItemsOutsideTheTarget_data();
    void refusesItemsOutsideTheTarget();
    void indexOutOfBounds_data();
    void indexOutOfBounds();
    void formatsKeyValuePairs_data();
    void formatsKeyValuePairs();

    void listJob();
    void listJobOnThreadPool();
    void extractItemJob_data();
    void extractItemJob();

private:
    QString fixture(const QString &name) const { return m_fixtures.filePath(name); }
    // Lists the archive again on each call, so the device must be open. A path that is not found
    // gives a default File instead of an error, so a mistyped name shows up only in later checks.
    File entry(QFileDevice *archive, const QString &path)
    {
        const QVector<File> entries = listArchive(archive);
        for (const File &candidate : entries) {
            if (candidate.path == path) {
                return candidate;
            }
        }
        return File();
    }

    QTemporaryDir m_fixtures;
    // Content of second.bin, filled in initTestCase() and used as the expected data wherever that
    // item is extracted.
    QByteArray m_random;
};

void tst_ListArchive::initTestCase()
{
    // Listing gives UTC whatever the zone; a zone with daylight saving shows any slip into local time.
    qputenv("TZ", "America/Los_Angeles");
    // The C library keeps its own zone state, so it has to read the changed TZ variable anew.
    tzset();
    QVERIFY(m_fixtures.isValid());
    const QString src = fixture(QStringLiteral("src"));

    writeFile(src + QStringLiteral("/three/dir/a.txt"), "alpha\n", 0640, kWinterTime);
    writeFile(src + QStringLiteral("/three/b.txt"), "bravo bravo\n", 0755, kSummerTime);
    // The names are relative to the source folder, which gives the entries "dir", "dir/a.txt" and
    // "b.txt". The archive path climbs two levels, from src/three to the top of the fixture
    // folder, where fixture() looks for it.
    QCOMPARE(run7z({"a", "-bd", "../../three.7z", "dir", "b.txt"}, src + QStringLiteral("/three")), QByteArray());

    // 307200 bytes are filled as 76800 32-bit values with no remainder; a size that is not a
    // multiple of four would leave the tail unfilled. Random data hardly compresses, which the
    // split archive below relies on.
    m_random.resize(300 * 1024);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(m_random.data()), m_random.size() / 4);
    const QString solid = src + QStringLiteral("/solid");
    writeFile(solid + QStringLiteral("/first.txt"), QByteArray("first ").repeated(1000));
    writeFile(solid + QStringLiteral("/second.bin"), m_random, 0751);
    writeFile(solid + QStringLiteral("/third.txt"), "third\n");
    writeFile(solid + QStringLiteral("/sub/deep/file.txt"), "deep\n", 0600);
    // The link target is relative, so the link's stored content is exactly the text "third.txt",
    // which the extraction tests expect.
    QVERIFY(QFile::link(QStringLiteral("third.txt"), solid + QStringLiteral("/ln")));
    // Solid mode packs files together into shared blocks, so reaching a later item means decoding
    // the data before it.
    QCOMPARE(run7z({"a", "-bd", "-ms=on", "../../solid.7z", "first.txt", "second.bin", "third.txt", "sub", "ln"}, solid),
             QByteArray());

    // The archive is named differently from the file inside it, so the test can tell that the
    // listed name, solid.bin, derives from the archive's name and not from second.bin.
    QCOMPARE(run7z({"a", "-bd", "-txz", "../../solid.bin.xz", "second.bin"}, solid), QByteArray());
    // The 300 KiB of random data do not fit into one 100k volume, so the archive continues past
    // split.7z.001.
    QCOMPARE(run7z({"a", "-bd", "-v100k", "../../split.7z", "second.bin"}, solid), QByteArray());
}

void tst_ListArchive::listsEntriesWithIndicesAndFlags()
{
    QFile archive(fixture(QStringLiteral("three.7z")));
    QVERIFY(archive.open(QIODevice::ReadOnly));
    const QVector<File> entries = listArchive(&archive);
    QCOMPARE(entries.size(), 3);

    QMap<QString, File> byPath;
    for (int i = 0; i < entries.size(); ++i) {
        // x is the nesting level of the archive and y the item's position in it. A plain archive
        // has only level 0, so the third entry is (0, 2).
        QCOMPARE(entries.at(i).archiveIndex, QPoint(0, i));
        QCOMPARE(entries.at(i).isDirectory, entries.at(i).path == QLatin1String("dir"));
        byPath.insert(entries.at(i).path, entries.at(i));
    }
    // QMap returns its keys sorted, so this holds whatever order 7z stored the entries in.
    QCOMPARE(byPath.keys(), QStringList({"b.txt", "dir", "dir/a.txt"}));

    const File a = byPath.value(QStringLiteral("dir/a.txt"));
    QCOMPARE(a.mtime, utc(kWinterTime));
    QCOMPARE(a.mtime.timeSpec(), Qt::UTC);
    QCOMPARE(a.uncompressedSize, quint64(6));
    // Qt's permission flags use one hex digit each for user, group and other, so octal mode 0640
    // reads as 0x640.
    QCOMPARE(int(a.permissions), 0x640);
    const File b = byPath.value(QStringLiteral("b.txt"));
    QCOMPARE(b.mtime, utc(kSummerTime));
    QCOMPARE(b.mtime.toString(Qt::ISODate), QStringLiteral("2017-07-18T10:00:00Z"));
    QCOMPARE(b.uncompressedSize, quint64(12));
    QCOMPARE(int(b.permissions), 0x755);
    // Files that share a compressed block need not each carry a packed size, so one of the two is
    // enough.
    QVERIFY(b.compressedSize > 0 || a.compressedSize > 0);
}

void tst_ListArchive::listsOtherFormats()
{
    QFile xz(fixture(QStringLiteral("solid.bin.xz")));
    QVERIFY(xz.open(QIODevice::ReadOnly));
    const QVector<File> xzEntries = listArchive(&xz);
    QCOMPARE(xzEntries.size(), 1);
    QCOMPARE(xzEntries.first().path, QStringLiteral("solid.bin"));
    QCOMPARE(xzEntries.first().uncompressedSize, quint64(m_random.size()));
    QVERIFY(xzEntries.first().mtime.isNull()); // xz stores no time
    QCOMPARE(int(xzEntries.first().permissions), 0);

    // A split archive lists its joined inner archive, then that archive's entries.
    QFile split(fixture(QStringLiteral("split.7z.001")));
    QVERIFY(split.open(QIODevice::ReadOnly));
    const QVector<File> splitEntries = listArchive(&split);
    QCOMPARE(splitEntries.size(), 2);
    QCOMPARE(splitEntries.at(0).path, QStringLiteral("split.7z"));
    QCOMPARE(splitEntries.at(0).archiveIndex, QPoint(0, 0));
    QCOMPARE(splitEntries.at(1).path, QStringLiteral("second.bin"));
    // Level 1 is the archive inside the joined volumes, and its first item is 0.
    QCOMPARE(splitEntries.at(1).archiveIndex, QPoint(1, 0));
    QCOMPARE(splitEntries.at(1).mtime, utc(kWinterTime));

    QTemporaryFile out;
    QVERIFY(out.open());
    // Only the first volume was opened by the test. Matching the full content shows that the later
    // volumes are read as well, and that an item on level 1 can be extracted.
    extractFileFromArchive(&split, splitEntries.at(1), &out);
    out.seek(0);
    QVERIFY(out.readAll() == m_random);
}

// Runs after initTestCase(), so m_random already holds its data when the row copies it.
void tst_ListArchive::extractsItemIntoDevice_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("data");
    QTest::newRow("first of a solid block") << QStringLiteral("first.txt") << QByteArray("first ").repeated(1000);
    QTest::newRow("inside a solid block") << QStringLiteral("second.bin") << m_random;
    QTest::newRow("last") << QStringLiteral("third.txt") << QByteArray("third\n");
    QTest::newRow("nested") << QStringLiteral("sub/deep/file.txt") << QByteArray("deep\n");
    QTest::newRow("link: its target") << QStringLiteral("ln") << QByteArray("third.txt");
    QTest::newRow("folder: nothing") << QStringLiteral("sub") << QByteArray();
}

void tst_ListArchive::extractsItemIntoDevice()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, data);
    QFile archive(fixture(QStringLiteral("solid.7z")));
    QVERIFY(archive.open(QIODevice::ReadOnly));
    const File item = entry(&archive, path);
    // entry() returns a default File for an unknown path, so this stops the test before it
    // extracts the wrong item.
    QCOMPARE(item.path, path);

    QTemporaryFile out;
    QVERIFY(out.open());
    // The prefix shows that extraction writes from the device's current position and neither
    // rewinds nor truncates it.
    out.write("kept:");
    extractFileFromArchive(&archive, item, &out);
    QVERIFY(out.isOpen());
    out.seek(0);
    QVERIFY(out.readAll() == QByteArray("kept:") + data);
}

void tst_ListArchive::extractsItemIntoFolder()
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("target"));
    QFile archive(fixture(QStringLiteral("solid.7z")));
    QVERIFY(archive.open(QIODevice::ReadOnly));

    // The target folder does not exist yet, so extraction has to create it, and further down also
    // sub/deep for the nested item.
    extractFileFromArchive(&archive, entry(&archive, QStringLiteral("second.bin")), target);
    extractFileFromArchive(&archive, entry(&archive, QStringLiteral("sub/deep/file.txt")), target);
    extractFileFromArchive(&archive, entry(&archive, QStringLiteral("ln")), target);
    QCOMPARE(relativeFilesBelow(target), QStringList({"ln", "second.bin", "sub", "sub/deep", "sub/deep/file.txt"}));
    QVERIFY(readFile(target + QStringLiteral("/second.bin")) == m_random);
    // QFileInfo also reports owner bits in a fourth hex digit. The mask drops them: 0x7751 &
    // 0x0FFF gives 0x751.
    QCOMPARE(QFileInfo(target + QStringLiteral("/second.bin")).permissions() & 0x0FFF, QFile::Permissions(0x751));
    QCOMPARE(readFile(target + QStringLiteral("/sub/deep/file.txt")), QByteArray("deep\n"));
    QCOMPARE(QFileInfo(target + QStringLiteral("/sub/deep/file.txt")).permissions() & 0x0FFF, QFile::Permissions(0x600));
    // The mode passes through the umask, as 7z x gives it.
    const mode_t previous = ::umask(027);
    // The umask belongs to the whole process, so it is restored on both ways out, and before the
    // next QCOMPARE, which would return early on failure. Otherwise later tests would create files
    // under the wrong mask.
    try {
        extractFileFromArchive(&archive, entry(&archive, QStringLiteral("second.bin")), dir.filePath(QStringLiteral("masked")));
    } catch (...) {
        ::umask(previous);
        throw;
    }
    ::umask(previous);
    // 0751 with the bits of 027 cleared is 0750: the group keeps read and execute, others lose
    // their execute bit.
    QCOMPARE(QFileInfo(dir.filePath(QStringLiteral("masked/second.bin"))).permissions() & 0x0FFF, QFile::Permissions(0x750));
    // A link becomes a plain file that holds its target.
    QVERIFY(!QFileInfo(target + QStringLiteral("/ln")).isSymLink());
    QCOMPARE(readFile(target + QStringLiteral("/ln")), QByteArray("third.txt"));

    // An existing link at the item's place goes; what it pointed to stays.
    const QString victim = dir.filePath(QStringLiteral("victim.txt"));
    writeFile(victim, "victim\n");
    QVERIFY(QFile::remove(target + QStringLiteral("/ln")));
    // Writing through this link would replace the content of victim.txt, which lies outside the
    // target; the last check of this test would see that.
    QVERIFY(QFile::link(victim, target + QStringLiteral("/third.txt")));
    extractFileFromArchive(&archive, entry(&archive, QStringLiteral("third.txt")), target);
    QVERIFY(!QFileInfo(target + QStringLiteral("/third.txt")).isSymLink());
    QCOMPARE(readFile(target + QStringLiteral("/third.txt")), QByteArray("third\n"));
    QCOMPARE(readFile(victim), QByteArray("victim\n"));
}

void tst_ListArchive::refusesItemsOutsideTheTarget_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("linkedFolder");
    QTest::addColumn<QString>("message");
    QTest::newRow("parent step") << QStringLiteral("../escaped.txt") << false
                                 << QStringLiteral("Refusing archive item \"../escaped.txt\": its path is absolute, "
                                                   "empty or leads out of the target folder.");
    QTest::newRow("absolute") << QStringLiteral("/escaped.txt") << false
                              << QStringLiteral("Refusing archive item \"/escaped.txt\": its path is absolute, "
                                                "empty or leads out of the target folder.");
    // %1 stands for the target folder, a temporary path that is known only once the test runs and
    // fills it in.
    QTest::newRow("through a link") << QStringLiteral("sub/deep/file.txt") << true
                                    << QStringLiteral("Refusing archive item \"sub/deep/file.txt\": %1/sub is a "
                                                      "symbolic link.");
}

void tst_ListArchive::refusesItemsOutsideTheTarget()
{
    QFETCH(QString, path);
    QFETCH(bool, linkedFolder);
    QFETCH(QString, message);
    QTemporaryDir target;
    QTemporaryDir outside;
    if (linkedFolder) {
        // Following this link would put sub/deep/file.txt into the outside folder.
        QVERIFY(QFile::link(outside.path(), target.filePath(QStringLiteral("sub"))));
        message = message.arg(target.path());
    }
    QFile archive(fixture(QStringLiteral("solid.7z")));
    QVERIFY(archive.open(QIODevice::ReadOnly));
    // Starts from a real entry and changes only its path, so the archive index stays valid and the
    // refusal can come only from the path.
    File item = entry(&archive, QStringLiteral("sub/deep/file.txt"));
    item.path = path;
    // The extra level keeps a parent step observable: "../escaped.txt" would land in the target
    // folder, where the final listing would show it.
    const QString inner = target.filePath(QStringLiteral("inner"));
    QVERIFY(QDir().mkpath(inner));
    try {
        extractFileFromArchive(&archive, item, linkedFolder ? target.path() : inner);
        QFAIL("the item was written");
    } catch (const SevenZipException &e) {
        QCOMPARE(e.message(), message);
    }
    QCOMPARE(relativeFilesBelow(outside.path()), QStringList());
    // Only what the test itself made may be there, so a refusal must come before any folder or
    // file is created.
    QCOMPARE(relativeFilesBelow(target.path()), linkedFolder ? QStringList({"inner", "sub"}) : QStringList({"inner"}));
}

// three.7z has a single level and three items, hence the ranges [0, 0] and [0, 2] in the messages.
// The level is checked for being too high and for being negative.
void tst_ListArchive::indexOutOfBounds_data()
{
    QTest::addColumn<QPoint>("index");
    QTest::addColumn<QString>("message");
    QTest::newRow("level") << QPoint(5, 0) << QStringLiteral("CArc index 5 out of bounds [0, 0]");
    QTest::newRow("negative level") << QPoint(-1, 0) << QStringLiteral("CArc index -1 out of bounds [0, 0]");
    QTest::newRow("item") << QPoint(0, 99) << QStringLiteral("Item index 99 out of bounds [0, 2]");
}

void tst_ListArchive::indexOutOfBounds()
{
    QFETCH(QPoint, index);
    QFETCH(QString, message);
    QFile archive(fixture(QStringLiteral("three.7z")));
    QVERIFY(archive.open(QIODevice::ReadOnly));
    File item;
    item.path = QStringLiteral("x");
    item.archiveIndex = index;
    QTemporaryFile out;
    QVERIFY(out.open());
    try {
        extractFileFromArchive(&archive, item, &out);
        QFAIL("no failure");
    } catch (const SevenZipException &e) {
        QCOMPARE(e.message(), message);
    }
    // The index has to be rejected before anything reaches the device.
    QCOMPARE(out.size(), 0);
}

void tst_ListArchive::formatsKeyValuePairs_data()
{
    QTest::addColumn<QVariantList>("list");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("two pairs") << QVariantList({"a", 1, "b", 2}) << QByteArray("a = 1, b = 2");
    QTest::newRow("empty") << QVariantList() << QByteArray();
    // A key without a value is dropped together with its separator.
    QTest::newRow("trailing key") << QVariantList({"a", 1, "b"}) << QByteArray("a = 1");
    QTest::newRow("values of other types") << QVariantList({"ok", true, "size", 1.5}) << QByteArray("ok = true, size = 1.5");
}

void tst_ListArchive::formatsKeyValuePairs()
{
    QFETCH(QVariantList, list);
    QFETCH(QByteArray, text);
    QCOMPARE(formatKeyValuePairs(list), text);
}

void tst_ListArchive::listJob()
{
    QFile archive(fixture(QStringLiteral("three.7z")));
    QVERIFY(archive.open(QIODevice::ReadOnly));
    ListArchiveJob job;
    job.setArchive(&archive);
    QSignalSpy finished(&job, &Job::finished);
    job.start();
    QCOMPARE(finished.count(), 0); // start() only schedules
    // Waiting runs the event loop, which the scheduled job needs to get going. It returns as soon
    // as the signal arrives, and 10 seconds is only the limit.
    QVERIFY(finished.wait(10000));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.first().first().value<Job *>(), static_cast<Job *>(&job));
    QVERIFY2(!job.hasError(), qPrintable(job.errorString()));
    // The job must give the same result as the direct call, and must leave the device usable for
    // that second listing.
    QCOMPARE(job.index(), listArchive(&archive));

    auto *gone = new QFile(fixture(QStringLiteral("three.7z")));
    ListArchiveJob orphan;
    orphan.setArchive(gone);
    // The job does not own its device but notices its destruction: archive() turns null, and the
    // run ends with an error instead of touching the deleted object.
    delete gone;
    QCOMPARE(orphan.archive(), nullptr);
    QSignalSpy orphanFinished(&orphan, &Job::finished);
    orphan.start();
    QVERIFY(orphanFinished.wait(10000));
    QCOMPARE(orphan.error(), 1);
    QCOMPARE(orphan.errorString(), QStringLiteral("Could not list archive: QIODevice already destroyed."));
    QVERIFY(orphan.index().isEmpty());
}

void tst_ListArchive::listJobOnThreadPool()
{
    QFile archive(fixture(QStringLiteral("solid.7z")));
    QVERIFY(archive.open(QIODevice::ReadOnly));
    const QVector<File> expected = listArchive(&archive);
    auto *job = new ListArchiveJob; // the pool deletes it after run()
    job->setArchive(&archive);
    QVector<File> listed;
    // 0 means the handler has not run, 1 success and 2 a job error. The release store pairs with
    // the acquire load below, so the list written in the pool thread is visible here.
    QAtomicInt done;
    // The direct connection runs the handler in the pool thread, while the job still exists. A
    // queued call would need this thread's event loop, which waitForDone() does not run. The
    // result is copied out here because the job is gone afterwards.
    connect(job, &Job::finished, job, [&](Job *finishedJob) {
        listed = static_cast<ListArchiveJob *>(finishedJob)->index();
        done.storeRelease(finishedJob->error() == 0 ? 1 : 2);
    }, Qt::DirectConnection);
    // From here on the pool may delete the job at any moment, so the pointer must not be used
    // again.
    QThreadPool::globalInstance()->start(job);
    QThreadPool::globalInstance()->waitForDone(30000);
    QCOMPARE(done.loadAcquire(), 1);
    QCOMPARE(listed, expected);
}

void tst_ListArchive::extractItemJob_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("message");
    QTest::newRow("into a device") << QStringLiteral("device") << QString();
    QTest::newRow("into a folder") << QStringLiteral("folder") << QString();
    QTest::newRow("whole archive") << QStringLiteral("whole") << QString();
    QTest::newRow("archive gone") << QStringLiteral("archive gone")
                                  << QStringLiteral("Could not list archive: QIODevice not set or already destroyed.");
    QTest::newRow("target device gone") << QStringLiteral("target gone")
                                        << QStringLiteral("Error while extracting 'second.bin': The target device was "
                                                          "destroyed.");
}

void tst_ListArchive::extractItemJob()
{
    QFETCH(QString, mode);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("target"));
    auto *archive = new QFile(fixture(QStringLiteral("solid.7z")));
    QVERIFY(archive->open(QIODevice::ReadOnly));
    auto *out = new QTemporaryFile;
    QVERIFY(out->open());

    ExtractItemJob job;
    job.setArchive(archive);
    // Set in every mode, also next to a target device, so that the checks below can tell which of
    // the two the job used.
    job.setTargetDirectory(target);
    // Without an item the job unpacks the whole archive. entry() reads the archive, so this has to
    // come before the "archive gone" mode deletes it.
    if (mode != QLatin1String("whole")) {
        job.setItem(entry(archive, QStringLiteral("second.bin")));
    }
    if (mode == QLatin1String("device") || mode == QLatin1String("target gone")) {
        job.setTarget(out);
    }
    // Deleted only after the job has received it, so the job has to notice the loss by itself. The
    // null pointer makes the delete at the end harmless; the target device below is treated the
    // same way.
    if (mode == QLatin1String("archive gone")) {
        delete archive;
        archive = nullptr;
    }
    if (mode == QLatin1String("target gone")) {
        delete out;
        out = nullptr;
    }
    QSignalSpy finished(&job, &Job::finished);
    QSignalSpy progress(&job, &Job::progress);
    job.start();
    QVERIFY(finished.wait(30000));
    QCOMPARE(finished.count(), 1);
    if (!message.isEmpty()) {
        QCOMPARE(job.error(), 1);
        QCOMPARE(job.errorString(), message);
        // With the target device destroyed, the job must not fall back to the folder, although one
        // was set.
        QVERIFY(!QFileInfo::exists(target));
    } else {
        QVERIFY2(!job.hasError(), qPrintable(job.errorString()));
        QVERIFY(progress.count() > 0);
        if (mode == QLatin1String("device")) {
            out->seek(0);
            QVERIFY(out->readAll() == m_random);
            QVERIFY(!QFileInfo::exists(target));
        } else if (mode == QLatin1String("folder")) {
            QCOMPARE(relativeFilesBelow(target), QStringList({"second.bin"}));
            QVERIFY(readFile(target + QStringLiteral("/second.bin")) == m_random);
        } else {
            QCOMPARE(relativeFilesBelow(target), QStringList({"first.txt", "ln", "second.bin", "sub", "sub/deep",
                                                      "sub/deep/file.txt", "third.txt"}));
            // Unpacking the whole archive restores the link as a link, unlike extracting it as a
            // single item, which gives a plain file with the target's name in it.
            QVERIFY(QFileInfo(target + QStringLiteral("/ln")).isSymLink());
        }
    }
    // The test owns both devices; the job only refers to them.
    delete out;
    delete archive;
}

// Provides a QCoreApplication without a GUI, enough for the event loop that the waits on job
// signals need.
QTEST_GUILESS_MAIN(tst_ListArchive)
#include "tst_listarchive.moc"
