/*
 * Checks extractArchive() from the outside: archives made with the 7z command line tool are
 * unpacked into temporary folders, and the resulting entries, the recorded hook calls or the
 * message of the thrown SevenZipException are compared with what is expected. initTestCase()
 * builds the shared fixtures once, so it has to succeed before the test methods can find their
 * archives by name. A test that damages an archive works on its own copy, and extractions go to a
 * temporary folder of the test. What the tests share besides the fixtures is m_outside, which has
 * to be left empty because the refusal tests check that nothing arrived there.
 */
#include "archive/lib7z_create_p.h"
#include "archive/lib7z_facade.h"
#include "archive/lib7z_formats.h"
#include "archive/lib7z_streams.h"
#include "archive/sevenzip_abi.h"

#include <QMutex>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include "archivetestsupport.h"
#include "../server/testsupport.h"
#include "../support/programend.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Lib7z;

namespace {

using namespace ArchiveTest;

// One time in winter and one in summer: a conversion through local time that applies the wrong
// daylight saving offset moves at least one of them by an hour.
constexpr qint64 kWinterTime = 1484733600; // 2017-01-18 10:00:00 UTC
constexpr qint64 kSummerTime = 1500372000; // 2017-07-18 10:00:00 UTC, daylight saving in Berlin
// Negative as a Unix time, so a conversion that takes the seconds as unsigned or stops at 0 gives
// a wrong result.
constexpr qint64 kBefore1970 = -315619200;  // 1960-01-01 00:00:00 UTC

// Makes the parent folders too. An mtime of 0 means "leave the time alone", so the epoch itself
// cannot be asked for. The check macros normally return from this helper alone: after a failure
// here the calling test goes on until one of its own checks notices.
void writeFile(const QString &path, const QByteArray &data, int mode = 0644, qint64 mtime = 0)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(file.errorString()));
    file.write(data);
    file.close();
    // chmod() does not apply the umask, so the file gets just this mode; passing it at creation
    // would turn 0777 into 0755 under a umask of 022.
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
    // Set after the data is written and the file closed, since writing would move the modification
    // time again.
    if (mtime) {
        struct timespec times[2] = {{time_t(mtime), 0}, {time_t(mtime), 0}};
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    }
}

// Computes the reflected CRC-32 bit by bit, starting from all ones and inverting at the end, which
// is the checksum 7z headers carry. Empty input gives 0.
quint32 crc32(const QByteArray &data)
{
    quint32 crc = 0xFFFFFFFF;
    for (const char byte : data) {
        crc ^= quint8(byte);
        for (int bit = 0; bit < 8; ++bit) {
            // 0 - (crc & 1) is all ones if the lowest bit is set and 0 otherwise, so the
            // polynomial is mixed in for a set bit without a branch.
            crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
        }
    }
    return ~crc;
}

// Overwrites four bytes in place, lowest first: 0x11223344 is stored as 44 33 22 11. The array
// must already reach at + 3.
void putLittleEndian32(QByteArray *data, int at, quint32 value)
{
    for (int i = 0; i < 4; ++i) {
        (*data)[at + i] = char((value >> (8 * i)) & 0xFF);
    }
}

// Rewrites the first occurrence of from in the 7z archive's next header (which starts at the offset the
// signature header gives) as to, and puts both checksums right, so that only the change is wrong.
void patchNextHeader(const QString &path, const QByteArray &from, const QByteArray &to)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QByteArray data = file.readAll();
    // The signature header takes the first 32 bytes; a file that ends there has no next header to
    // change.
    QVERIFY(data.size() > 32);
    qint64 offset = 0;
    qint64 size = 0;
    // Both fields are 64-bit little-endian numbers, the offset at byte 12 and the size at byte 20.
    // Reading from the highest byte down lets each step shift the earlier ones up, so that byte 0
    // ends lowest.
    for (int i = 7; i >= 0; --i) {
        offset = (offset << 8) | quint8(data.at(12 + i));
        size = (size << 8) | quint8(data.at(20 + i));
    }
    // The stored offset counts from the end of the signature header, not from the start of the
    // file.
    QByteArray header = data.mid(int(32 + offset), int(size));
    const int at = header.indexOf(from);
    QVERIFY2(at >= 0, header.toHex().constData());
    // from and to must be equally long: the size field at byte 20 is not written again, and a
    // longer header would no longer agree with it.
    header.replace(at, from.size(), to);
    data.replace(int(32 + offset), int(size), header);
    // The order matters. The next header's checksum is stored at byte 28, inside bytes 12 to 31
    // that the checksum at byte 8 covers, so the latter has to be computed last.
    putLittleEndian32(&data, 28, crc32(header));
    putLittleEndian32(&data, 8, crc32(data.mid(12, 20)));
    // The length has not changed, so writing from the start replaces the old content completely
    // and leaves no tail.
    QVERIFY(file.seek(0));
    QCOMPARE(file.write(data), qint64(data.size()));
}

// Returns full paths of folders and links as well as files, hidden entries included, so comparing
// with an empty list proves that nothing at all was made. Links to folders are listed but not
// entered.
QStringList filesBelow(const QString &path)
{
    QStringList result;
    QDirIterator it(path, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        result << it.next();
    }
    return result;
}

// Records the hooks; the archive library calls them from its own threads too.
class RecordingCallback : public ExtractCallback
{
public:
    // The default of -1 cannot match the count, which starts at 0, so nothing is refused.
    int refusePrepareAt = -1; // refuse the n-th prepareForFile (0-based)
    bool abortProgress = false;

    // Hands out a copy taken under the lock, so a test can go through it without holding the
    // mutex.
    QStringList events() const
    {
        QMutexLocker locker(&m_mutex);
        return m_events;
    }
    int progressCalls() const { return m_progressCalls.loadRelaxed(); }

protected:
    bool prepareForFile(const QString &filePath) override
    {
        QMutexLocker locker(&m_mutex);
        m_events << QStringLiteral("prepare ") + filePath;
        // The count rises whatever the answer is. With refusePrepareAt = 1 the first call compares
        // 0 and passes, the second compares 1 and is refused, and a third would pass again.
        return m_prepared++ != refusePrepareAt;
    }
    void setCurrentFile(const QString &path) override
    {
        QMutexLocker locker(&m_mutex);
        m_events << QStringLiteral("current ") + path;
    }
    // Counts the call before judging it, so an aborted call is counted as well. More done than the
    // total is answered with E_FAIL, ahead of any abort, so tests using this class also check that
    // progress stays within its total.
    Abi::HRESULT setCompleted(quint64 completed, quint64 total) override
    {
        m_progressCalls.fetchAndAddRelaxed(1);
        if (completed > total) {
            return Abi::E_FAIL;
        }
        return abortProgress ? Abi::E_ABORT : Abi::S_OK;
    }

private:
    // Mutable so that the const events() can lock it. It guards m_events and m_prepared.
    mutable QMutex m_mutex;
    QStringList m_events;
    int m_prepared = 0;
    // Kept outside the mutex: it is a plain count that no other data depends on, so relaxed atomic
    // access is enough.
    QAtomicInt m_progressCalls;
};

} // namespace

// Qt Test runs initTestCase() first and then the other slots in the order of their declaration,
// calling a slot once for each row that its _data() partner adds.
class tst_Extract : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void extractsTreeWithModesTimesAndLinks();
    void timesInTimeZones_data();
    void timesInTimeZones();
    void hooksFollowItemOrder();
    void missingParentsAreCreated();
    void progressAbortStops();
    void prepareRefusalStops();
    void unsafeEntriesAreRefused_data();
    void unsafeEntriesAreRefused();
    void dataErrorsFail_data();
    void dataErrorsFail();
    void undecodableItemsFail_data();
    void undecodableItemsFail();
    void missingVolumeFails();
    void refusalsSayWhatIsWrong_data();
    void refusalsSayWhatIsWrong();
    void linksBelowTheTargetDoNotLeadOut_data();
    void linksBelowTheTargetDoNotLeadOut();
    void targetMayBeALink();
    void entryOfTheOtherKindFails_data();
    void entryOfTheOtherKindFails();
    void timesBefore1970AreExact();
    void readOnlyFolderTakesItsContent();
    void existingFilesAndLinksAreReplaced();
    void fileWhereFolderIsNeeded();
    void oversizedLinkIsRefused();
    void otherFormats();
    void emptyArchiveReportsNoProgress();
    void modesAreMaskedByTheUmask_data();
    void modesAreMaskedByTheUmask();

private:
    // Takes a name relative to the fixtures folder, so the source files can be reached as well,
    // for example as src/big.bin. It does not check that the file exists.
    QString fixture(const QString &name) const { return m_fixtures.filePath(name); }
    // A SevenZipException passes through to the calling test, which catches it where a refusal is
    // expected. If the archive cannot be opened, the check returns from this helper alone and the
    // caller goes on with nothing extracted.
    void extract(const QString &archive, const QString &target, ExtractCallback *callback = nullptr)
    {
        QFile file(archive);
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.errorString()));
        extractArchive(&file, target, callback);
    }

    QTemporaryDir m_fixtures;
    // A place that extractions into other folders must not reach. The crafted archives point here,
    // and a test that puts a file in it has to remove it again.
    QTemporaryDir m_outside;
};

// The steps build on each other: most archives pack files from src, and some are made by altering
// an archive made earlier. Each 7z run is compared with an empty array, and the first mismatch
// ends the method, after which Qt Test does not run the test methods.
void tst_Extract::initTestCase()
{
    QVERIFY(m_fixtures.isValid() && m_outside.isValid());
    const QString src = fixture(QStringLiteral("src"));
    writeFile(src + QStringLiteral("/a/b/c.txt"), "c contents\n", 0644, kWinterTime);
    QVERIFY(QDir().mkpath(src + QStringLiteral("/a/empty")));
    writeFile(src + QStringLiteral("/bin/tool"), "#!/bin/sh\necho tool\n", 0755, kSummerTime);
    writeFile(src + QStringLiteral("/conf/private.txt"), "secret-free\n", 0600, kWinterTime);
    writeFile(src + QStringLiteral("/lib/libx.so.1"), "library\n", 0644, kWinterTime);
    // Both targets are relative, and the second one leads to no file, so the extraction has to
    // restore the stored text without needing the target to exist.
    QVERIFY(QFile::link(QStringLiteral("libx.so.1"), src + QStringLiteral("/lib/libx.so")));
    QVERIFY(QFile::link(QStringLiteral("../lib/libx.dylib"), src + QStringLiteral("/lib/dangling")));
    // Random bytes hardly compress. The 307200 bytes therefore give tree.7z enough packed data to
    // damage at a known place, and fill three volumes of 102400 bytes in split.7z.
    QByteArray random(300 * 1024, '\0');
    for (char &byte : random) {
        byte = char(QRandomGenerator::global()->bounded(256));
    }
    writeFile(src + QStringLiteral("/big.bin"), random, 0644, kSummerTime);
    QCOMPARE(run7z({"a", "-bd", "../tree.7z", "a", "bin", "conf", "lib", "big.bin"}, src), QByteArray());

    // A folder item a and a file item a/b/c.txt, nothing else.
    QCOMPARE(run7z({"a", "-bd", "../order.7z", "a/b/c.txt", "a/empty"}, src), QByteArray());
    // Adding the folder a itself would bring in everything below it. Adding the empty folder and
    // renaming its item gives a folder item a without the rest.
    QCOMPARE(run7z({"rn", "-bd", "../order.7z", "a/empty", "a"}, src), QByteArray());

    // A folder item whose name no file system here holds.
    QCOMPARE(run7z({"a", "-bd", "../longname.7z", "a/empty"}, src), QByteArray());
    // The usual limit for one name is 255 bytes. Renaming the item inside the archive gives it 300
    // characters without such a folder ever existing on disk.
    QCOMPARE(run7z({"rn", "-bd", "../longname.7z", "a/empty", QString(300, QLatin1Char('x'))}, src), QByteArray());

    // Two files in separate folders, for refusing the second.
    writeFile(src + QStringLiteral("/two/x/one.txt"), "one\n");
    // Two folders deep, so that prepareRefusalStops() can tell the innermost new folder from its
    // parent.
    writeFile(src + QStringLiteral("/two/y/z/two.txt"), "two\n");
    QCOMPARE(run7z({"a", "-bd", "../../two.7z", "x/one.txt", "y/z/two.txt"}, src + QStringLiteral("/two")), QByteArray());

    // Hostile archives, crafted by renaming items.
    const QString evil = src + QStringLiteral("/evil");
    writeFile(evil + QStringLiteral("/x"), "escaped\n");
    writeFile(evil + QStringLiteral("/m/pwn"), "escaped\n");
    QVERIFY(QFile::link(m_outside.path(), evil + QStringLiteral("/l")));
    QCOMPARE(run7z({"a", "-bd", "../../dotdot.7z", "x"}, evil), QByteArray());
    // From the target the path goes down into a, back up to the target and then to its parent, so
    // escaped.txt would land beside the target folder.
    QCOMPARE(run7z({"rn", "-bd", "../../dotdot.7z", "x", "a/../../escaped.txt"}, evil), QByteArray());
    QCOMPARE(run7z({"a", "-bd", "../../absolute.7z", "x"}, evil), QByteArray());
    QCOMPARE(run7z({"rn", "-bd", "../../absolute.7z", "x", m_outside.filePath(QStringLiteral("escaped.txt"))}, evil),
             QByteArray());
    QCOMPARE(run7z({"a", "-bd", "../../throughlink.7z", "l", "m/pwn"}, evil), QByteArray());
    // The file item now lies below l, which the same archive holds as a link to m_outside.
    // Following the extracted link would put pwn there.
    QCOMPARE(run7z({"rn", "-bd", "../../throughlink.7z", "m/pwn", "l/pwn"}, evil), QByteArray());

    // Other formats and an archive without data.
    QCOMPARE(run7z({"a", "-bd", "-txz", "../big.bin.xz", "big.bin"}, src), QByteArray());
    // The volumes are named split.7z.001, split.7z.002 and so on; the tests open the first one and
    // look for the others by that pattern.
    QCOMPARE(run7z({"a", "-bd", "-v100k", "../split.7z", "big.bin", "a"}, src), QByteArray());
    // Items 7-Zip cannot decode: encrypted data, and a damaged start of the second of two blocks.
    QCOMPARE(run7z({"a", "-bd", "-pSECRET", "../encrypted.7z", "a", "big.bin"}, src), QByteArray());
    writeFile(src + QStringLiteral("/blocks/first.bin"), random.left(100 * 1024));
    writeFile(src + QStringLiteral("/blocks/second.bin"), random.mid(100 * 1024));
    QCOMPARE(run7z({"a", "-bd", "-ms=off", "../../blocks.7z", "first.bin", "second.bin"}, src + QStringLiteral("/blocks")),
             QByteArray());
    // Refusals of every kind 7-Zip tells apart.
    QCOMPARE(run7z({"a", "-bd", "-mhe=on", "-pSECRET", "../encryptedheaders.7z", "a", "big.bin"}, src), QByteArray());
    // With -mhc=off the headers are stored uncompressed, so the bytes describing the data's method
    // can be found and changed in them.
    QCOMPARE(run7z({"a", "-bd", "-m0=lzma2", "-mhc=off", "../unsupported.7z", "big.bin"}, src), QByteArray());
    // Just the middle byte differs, so the length stays the same. With both checksums renewed, the
    // reader gets past the integrity checks and stumbles over the method itself.
    patchNextHeader(fixture(QStringLiteral("unsupported.7z")), QByteArray("\x21\x21\x01", 3),
                    QByteArray("\x21\x7f\x01", 3));
    // Here the headers stay compressed, and the next header merely describes how to unpack them.
    // Changing it makes the headers unreadable, where the archive above has readable headers and
    // unreadable data.
    QCOMPARE(run7z({"a", "-bd", "../unsupportedheaders.7z", "a", "bin", "big.bin"}, src), QByteArray());
    patchNextHeader(fixture(QStringLiteral("unsupportedheaders.7z")), QByteArray("\x23\x03\x01\x01", 4),
                    QByteArray("\x23\x03\x01\x7f", 4));
    {
        const QByteArray whole = readFile(fixture(QStringLiteral("tree.7z")));
        QByteArray damaged = whole;
        // The next header ends the archive; its checksum no longer matches.
        damaged[damaged.size() - 1] = char(damaged.at(damaged.size() - 1) ^ 0x55);
        writeFile(fixture(QStringLiteral("damagedheaders.7z")), damaged);
        // The signature header survives in the first half, but the next header it points to lay at
        // the end and is gone.
        writeFile(fixture(QStringLiteral("cutshort.7z")), whole.left(whole.size() / 2));
    }
    QCOMPARE(run7z({"a", "-bd", "-tzip", "../zip.zip", "a"}, src), QByteArray());
    // The name now says 7z while the content is a zip, so the refusal has to come from the
    // content.
    QVERIFY(QFile::rename(fixture(QStringLiteral("zip.zip")), fixture(QStringLiteral("zip.7z"))));
    // A folder that may not be written to, holding a file; a file from before 1970.
    writeFile(src + QStringLiteral("/locked/inside.txt"), "inside\n");
    QCOMPARE(::chmod(QFile::encodeName(src + QStringLiteral("/locked")).constData(), 0555), 0);
    QCOMPARE(run7z({"a", "-bd", "../locked.7z", "locked"}, src), QByteArray());
    // Opened again after packing, because without write permission the file inside could not be
    // deleted when the temporary folder is cleaned up.
    QCOMPARE(::chmod(QFile::encodeName(src + QStringLiteral("/locked")).constData(), 0755), 0);
    writeFile(src + QStringLiteral("/old/old.txt"), "old\n", 0644, kBefore1970);
    QCOMPARE(run7z({"a", "-bd", "../../old.7z", "old.txt"}, src + QStringLiteral("/old")), QByteArray());
    // Every mode an installed file may come with, open ones included.
    const QString modes = src + QStringLiteral("/modes");
    // The name is the mode in octal, so 0644 becomes files/644. modesAreMaskedByTheUmask() builds
    // the same names to look the files up.
    for (const int mode : {0777, 0775, 0755, 0700, 0666, 0644, 0600, 0444}) {
        writeFile(modes + QStringLiteral("/files/%1").arg(mode, 0, 8), "mode\n", mode);
    }
    for (const int mode : {0777, 0755, 0700}) {
        QVERIFY(QDir().mkpath(modes + QStringLiteral("/folder%1").arg(mode, 0, 8)));
        // mkpath() creates folders subject to the umask, so the wanted mode has to be set
        // afterwards.
        QCOMPARE(::chmod(QFile::encodeName(modes + QStringLiteral("/folder%1").arg(mode, 0, 8)).constData(),
                         mode_t(mode)),
                 0);
    }
    QCOMPARE(run7z({"a", "-bd", "../../modes.7z", "files", "folder777", "folder755", "folder700"}, modes),
             QByteArray());
    // An empty folder and an empty file give items without any data, which leaves the extraction
    // with no bytes to report progress on.
    QVERIFY(QDir().mkpath(src + QStringLiteral("/hollow/nothing")));
    writeFile(src + QStringLiteral("/hollow/zero"), QByteArray());
    QCOMPARE(run7z({"a", "-bd", "../../hollow.7z", "nothing", "zero"}, src + QStringLiteral("/hollow")), QByteArray());
}

// The target folder does not exist beforehand, so this also covers the extraction creating it.
void tst_Extract::extractsTreeWithModesTimesAndLinks()
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("target"));
    RecordingCallback callback;
    extract(fixture(QStringLiteral("tree.7z")), target, &callback);

    QCOMPARE(readFile(target + QStringLiteral("/a/b/c.txt")), QByteArray("c contents\n"));
    QCOMPARE(readFile(target + QStringLiteral("/big.bin")), readFile(fixture(QStringLiteral("src/big.bin"))));
    QVERIFY(QFileInfo(target + QStringLiteral("/a/empty")).isDir());
    QVERIFY(QDir(target + QStringLiteral("/a/empty")).isEmpty());

    const struct
    {
        const char *path;
        int mode;
        qint64 mtime;
    } files[] = {
        {"a/b/c.txt", 0644, kWinterTime},
        {"bin/tool", 0755, kSummerTime},
        {"conf/private.txt", 0600, kWinterTime},
        {"lib/libx.so.1", 0644, kWinterTime},
        {"big.bin", 0644, kSummerTime},
    };
    for (const auto &file : files) {
        // The entry itself is examined and not what a link leads to, so a link put in place of a
        // file fails the next check. The exact modes below hold under a umask that takes none of
        // their bits, such as 022.
        const struct stat status = lstatOf(target + QLatin1Char('/') + QLatin1String(file.path));
        QVERIFY2(S_ISREG(status.st_mode), file.path);
        QCOMPARE(int(status.st_mode & 07777), file.mode);
        QCOMPARE(qint64(status.st_mtime), file.mtime);
    }

    QVERIFY(S_ISLNK(lstatOf(target + QStringLiteral("/lib/libx.so")).st_mode));
    QCOMPARE(QFile::symLinkTarget(target + QStringLiteral("/lib/libx.so")), target + QStringLiteral("/lib/libx.so.1"));
    QCOMPARE(readFile(target + QStringLiteral("/lib/libx.so")), QByteArray("library\n"));
    QVERIFY(S_ISLNK(lstatOf(target + QStringLiteral("/lib/dangling")).st_mode));
    char link[256] = {};
    // symLinkTarget() would give an absolute path, while readlink() returns the text as stored. It
    // adds no terminating null, hence the zeroed buffer and the one byte kept free.
    QVERIFY(::readlink(QFile::encodeName(target + QStringLiteral("/lib/dangling")).constData(), link, sizeof link - 1) > 0);
    QCOMPARE(QByteArray(link), QByteArray("../lib/libx.dylib"));

    QVERIFY(callback.progressCalls() > 0);
    QVERIFY(lastError().isEmpty());
    // The target folder was created by the first item and reported first.
    QCOMPARE(callback.events().first(), QStringLiteral("current ") + target);
}

void tst_Extract::timesInTimeZones_data()
{
    // One zone without an offset and one on either side of UTC, the latter two with daylight
    // saving, so a shift in either direction shows.
    QTest::addColumn<QByteArray>("zone");
    QTest::newRow("UTC") << QByteArray("UTC");
    QTest::newRow("Europe/Berlin") << QByteArray("Europe/Berlin");
    QTest::newRow("America/Los_Angeles") << QByteArray("America/Los_Angeles");
}

void tst_Extract::timesInTimeZones()
{
    QFETCH(QByteArray, zone);
    QTemporaryDir dir;
    // A process of its own gets its own TZ, so the zone neither depends on this process nor
    // changes it for the other tests.
    QProcess helper;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TZ"), QString::fromLatin1(zone));
    helper.setProcessEnvironment(environment);
    helper.start(QStringLiteral(EXTRACT_HELPER), {fixture(QStringLiteral("tree.7z")), dir.path()});
    QVERIFY(TestSupport::waitForProgram(helper, 60000).ended());
    QVERIFY2(helper.exitCode() == 0, helper.readAllStandardError().constData());

    // st_mtime counts seconds in UTC, so the expected number is the same in every zone.
    QCOMPARE(qint64(lstatOf(dir.filePath(QStringLiteral("a/b/c.txt"))).st_mtime), kWinterTime);
    QCOMPARE(qint64(lstatOf(dir.filePath(QStringLiteral("bin/tool"))).st_mtime), kSummerTime);
}

// A new folder gives a single current event, while a file gives prepare first and then current.
// The whole list is compared, so an additional event or another order fails too.
void tst_Extract::hooksFollowItemOrder()
{
    QTemporaryDir dir;
    const QString t = dir.path();
    QVERIFY(QDir(t).mkdir(QStringLiteral("a")));
    RecordingCallback callback;
    extract(fixture(QStringLiteral("order.7z")), t, &callback);
    // The folder item a existed already: it is not the extraction's to report.
    QCOMPARE(callback.events(), QStringList({
                                    "current " + t + "/a/b",
                                    "prepare " + t + "/a/b/c.txt",
                                    "current " + t + "/a/b/c.txt",
                                }));
}

// Neither P nor P/T exists, so the events start above the target and name each new folder from the
// outside in. The folder a appears once, although it is an item itself and also a parent of the
// file.
void tst_Extract::missingParentsAreCreated()
{
    QTemporaryDir dir;
    const QString t = dir.filePath(QStringLiteral("P/T"));
    RecordingCallback callback;
    extract(fixture(QStringLiteral("order.7z")), t, &callback);
    QCOMPARE(callback.events(), QStringList({
                                    "current " + dir.filePath(QStringLiteral("P")),
                                    "current " + t,
                                    "current " + t + "/a",
                                    "current " + t + "/a/b",
                                    "prepare " + t + "/a/b/c.txt",
                                    "current " + t + "/a/b/c.txt",
                                }));
    QCOMPARE(readFile(t + QStringLiteral("/a/b/c.txt")), QByteArray("c contents\n"));
}

void tst_Extract::progressAbortStops()
{
    QTemporaryDir dir;
    RecordingCallback callback;
    callback.abortProgress = true;
    // A text left over from earlier must not be taken as the reason for this failure: the expected
    // message comes from the E_ABORT code.
    setLastError(QStringLiteral("an earlier, unrelated failure"));
    try {
        extract(fixture(QStringLiteral("tree.7z")), dir.path(), &callback);
        QFAIL("the extraction went on after abort");
    } catch (const SevenZipException &e) {
        QCOMPARE(e.message(), QStringLiteral("internal code: E_ABORT"));
    }
    // One call exactly: the first E_ABORT has to end the extraction without the callback being
    // asked again.
    QCOMPARE(callback.progressCalls(), 1);
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("big.bin"))));
}

void tst_Extract::prepareRefusalStops()
{
    QTemporaryDir dir;
    RecordingCallback callback;
    // Counting starts at 0, so x/one.txt is let through and y/z/two.txt is refused. The first file
    // must stay in place after the failure.
    callback.refusePrepareAt = 1;
    try {
        extract(fixture(QStringLiteral("two.7z")), dir.path(), &callback);
        QFAIL("a refused file did not stop the extraction");
    } catch (const SevenZipException &e) {
        QCOMPARE(e.message(), QStringLiteral("internal code: E_FAIL"));
    }
    QCOMPARE(readFile(dir.filePath(QStringLiteral("x/one.txt"))), QByteArray("one\n"));
    // The failing item's innermost new folder goes; its parent stays.
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("y/z"))));
    QVERIFY(QFileInfo(dir.filePath(QStringLiteral("y"))).isDir());
}

void tst_Extract::unsafeEntriesAreRefused_data()
{
    QTest::addColumn<QString>("archive");
    QTest::newRow("parent steps") << "dotdot.7z";
    QTest::newRow("absolute path") << "absolute.7z";
    QTest::newRow("through a link of the archive") << "throughlink.7z";
}

void tst_Extract::unsafeEntriesAreRefused()
{
    QFETCH(QString, archive);
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("target"));
    try {
        extract(fixture(archive), target);
        QFAIL("a hostile item was extracted");
    } catch (const SevenZipException &e) {
        QVERIFY2(e.message().startsWith(QStringLiteral("Refusing archive item")), qPrintable(e.message()));
    }
    // The absolute name and the link both lead to m_outside, whereas the path with parent steps
    // would end up in dir, next to target. That is why the loop below starts at dir and not at
    // target.
    QCOMPARE(filesBelow(m_outside.path()), QStringList());
    for (const QString &path : filesBelow(dir.path())) {
        // Looks for the two names instead of expecting an empty folder, because the target folder
        // or the link item may have been made before the refusal.
        QVERIFY2(!path.endsWith(QStringLiteral("escaped.txt")) && !path.endsWith(QStringLiteral("pwn")),
                 qPrintable(path));
    }
}

void tst_Extract::dataErrorsFail_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("message");
    // The decoder may notice the changed byte itself, or it may show up later in the checksum of
    // the unpacked data, so both messages are accepted.
    QTest::newRow("flipped byte") << "flip" << "^Could not extract .*: (CRC|data) error$";
    // The pattern accepts any message that is not empty, as a cut archive can fail at different
    // points.
    QTest::newRow("truncated") << "truncate" << ".";
}

void tst_Extract::dataErrorsFail()
{
    QFETCH(QString, damage);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString archive = dir.filePath(QStringLiteral("damaged.7z"));
    // tree.7z is shared with other tests, so a copy is damaged.
    QVERIFY(QFile::copy(fixture(QStringLiteral("tree.7z")), archive));
    QFile file(archive);
    QVERIFY(file.open(QIODevice::ReadWrite));
    if (damage == QLatin1String("flip")) {
        // Inside the packed data, which starts after the 32-byte signature header.
        QVERIFY(file.seek(32 + 1000));
        char byte;
        QVERIFY(file.getChar(&byte));
        // Reading the byte moved the position on by one; without going back, the next byte would
        // be overwritten.
        QVERIFY(file.seek(32 + 1000));
        // The exclusive or with 0x55 inverts four bits, so the new byte differs whatever the old
        // one was.
        QVERIFY(file.putChar(char(byte ^ 0x55)));
    } else {
        QVERIFY(file.resize(file.size() / 2));
    }
    file.close();

    const QString target = dir.filePath(QStringLiteral("out"));
    try {
        extract(archive, target);
        QFAIL("a damaged archive was extracted without error");
    } catch (const SevenZipException &e) {
        QVERIFY2(QRegularExpression(message).match(e.message()).hasMatch(), qPrintable(e.message()));
        const QRegularExpressionMatch path =
            QRegularExpression(QStringLiteral("^Could not extract (.*): ")).match(e.message());
        // A message that names a file promises that the file is not left behind half written. A
        // failure found before any item names none, and then there is nothing to look up.
        if (path.hasMatch()) {
            QVERIFY2(!QFileInfo::exists(path.captured(1)), qPrintable(path.captured(1)));
        }
    }
}

void tst_Extract::undecodableItemsFail_data()
{
    QTest::addColumn<QString>("archive");
    QTest::addColumn<QString>("message");
    QTest::newRow("encrypted") << "encrypted.7z" << "^Could not extract .*: it is encrypted$";
    // The reason is left open, but the name is not: first.bin has a block of its own that is
    // undamaged, so the failure must be reported for second.bin.
    QTest::newRow("damaged start of a later block") << "blocks.7z" << "^Could not extract .*second.bin: .+$";
}

void tst_Extract::undecodableItemsFail()
{
    QFETCH(QString, archive);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString copy = dir.filePath(archive);
    QVERIFY(QFile::copy(fixture(archive), copy));
    if (archive == QLatin1String("blocks.7z")) {
        // Without solid mode every file is a block of its own; the second starts where the first one's data ends.
        QProcess list;
        // With -slt the properties are listed one per line and item by item, so the first match of
        // the expression is the packed size of first.bin.
        list.start(QStringLiteral("7z"), {QStringLiteral("l"), QStringLiteral("-slt"), copy});
        QVERIFY(TestSupport::waitForProgram(list, 60000).ended());
        const QRegularExpressionMatch packed =
            QRegularExpression(QStringLiteral("Packed Size = (\\d+)")).match(QString::fromUtf8(list.readAllStandardOutput()));
        QVERIFY(packed.hasMatch());
        QFile file(copy);
        QVERIFY(file.open(QIODevice::ReadWrite));
        // The packed blocks follow the 32-byte signature header directly. If the first one took
        // 102500 bytes, the second would start at 102532.
        const qint64 secondBlock = 32 + packed.captured(1).toLongLong();
        QVERIFY(file.seek(secondBlock));
        QVERIFY(file.write(QByteArray(16, '\xff')) == 16);
    }

    const QString target = dir.filePath(QStringLiteral("out"));
    try {
        extract(copy, target);
        QFAIL("items that could not be decoded were reported as extracted");
    } catch (const SevenZipException &e) {
        QVERIFY2(QRegularExpression(message).match(e.message()).hasMatch(), qPrintable(e.message()));
    }
}

void tst_Extract::missingVolumeFails()
{
    QTemporaryDir dir;
    // Sorted by name, so at(1) is the second volume. At least three are needed for the one left
    // out to lie between others, which leaves a gap and not merely a shorter set.
    QStringList volumes = QDir(m_fixtures.path()).entryList({QStringLiteral("split.7z.*")}, QDir::Files, QDir::Name);
    QVERIFY2(volumes.size() >= 3, qPrintable(volumes.join(QLatin1Char(' '))));
    for (const QString &volume : volumes) {
        if (volume != volumes.at(1)) {
            QVERIFY(QFile::copy(fixture(volume), dir.filePath(volume)));
        }
    }
    const QString target = dir.filePath(QStringLiteral("out"));
    try {
        extract(dir.filePath(volumes.first()), target);
        QFAIL("a split archive with a volume missing was extracted");
    } catch (const SevenZipException &e) {
        QCOMPARE(e.message(), QStringLiteral("The archive ends unexpectedly: it is cut short, or a volume is missing."));
    }
    QVERIFY(!QFileInfo::exists(target + QStringLiteral("/big.bin")));
}

void tst_Extract::refusalsSayWhatIsWrong_data()
{
    // The patterns are anchored at both ends, apart from those that leave part of the text open
    // with .*, so a refusal with another reason does not pass by accident.
    QTest::addColumn<QString>("archive");
    QTest::addColumn<QString>("message");
    QTest::newRow("encrypted data") << "encrypted.7z" << "^Could not extract .*: it is encrypted$";
    QTest::newRow("encrypted headers") << "encryptedheaders.7z" << "^The archive is encrypted\\.$";
    QTest::newRow("unsupported method of the data")
        << "unsupported.7z" << "^Could not extract .*big.bin: it uses an unsupported method$";
    QTest::newRow("unsupported method of the headers")
        << "unsupportedheaders.7z" << "^The archive uses an unsupported method\\.$";
    QTest::newRow("damaged headers") << "damagedheaders.7z" << "^The archive's headers are damaged\\.$";
    QTest::newRow("cut short") << "cutshort.7z" << "^The archive ends unexpectedly: .+$";
    QTest::newRow("zip named .7z") << "zip.7z" << "^The file is not a 7z, xz or lzma archive\\.$";
    QTest::newRow("text") << "src/a/b/c.txt" << "^The file is not a 7z, xz or lzma archive\\.$";
    // x{300} stands for the renamed item of longname.7z. The end of the message is the system's
    // own text for a name that is too long.
    QTest::newRow("folder the file system cannot make")
        << "longname.7z" << "^Could not create folder: .*/x{300}: File name too long$";
}

// Each refusal says what is wrong, from what 7-Zip or the failing call
// reports; nothing is left as extracted.
void tst_Extract::refusalsSayWhatIsWrong()
{
    QFETCH(QString, archive);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("out"));
    try {
        extract(fixture(archive), target);
        QFAIL("a refused archive was extracted");
    } catch (const SevenZipException &e) {
        QVERIFY2(QRegularExpression(message).match(e.message()).hasMatch(), qPrintable(e.message()));
    }
    // Matters for the archives that hold big.bin; for the others, such as longname.7z, it holds
    // anyway.
    QVERIFY(!QFileInfo::exists(target + QStringLiteral("/big.bin")));
}

void tst_Extract::linksBelowTheTargetDoNotLeadOut_data()
{
    // Where the link sits below the target; tree.7z writes a/b/c.txt and bin/tool.
    QTest::addColumn<QString>("link");
    QTest::newRow("the item's folder") << "a/b";
    QTest::newRow("a folder further up") << "a";
    QTest::newRow("a folder to be made below it") << "bin";
}

void tst_Extract::linksBelowTheTargetDoNotLeadOut()
{
    QFETCH(QString, link);
    QTemporaryDir dir;
    QTemporaryDir outside;
    // For a/b this makes a real folder a to hold the link. For a and bin the parent is the
    // temporary folder itself, which exists already.
    QVERIFY(QDir().mkpath(QFileInfo(dir.filePath(link)).absolutePath()));
    QVERIFY(QFile::link(outside.path(), dir.filePath(link)));
    try {
        extract(fixture(QStringLiteral("tree.7z")), dir.path());
        QFAIL("an item was written through a link leading out of the target");
    } catch (const SevenZipException &e) {
        QVERIFY2(e.message().contains(QStringLiteral("outside the target folder")), qPrintable(e.message()));
    }
    // filesBelow() lists folders too, so even an empty folder made behind the link fails the test.
    QCOMPARE(filesBelow(outside.path()), QStringList());
}

// The counterpart to linksBelowTheTargetDoNotLeadOut(): a link that is itself the target was
// chosen by the caller, so it is followed and the files arrive in real.
void tst_Extract::targetMayBeALink()
{
    QTemporaryDir dir;
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("real"))));
    QVERIFY(QFile::link(dir.filePath(QStringLiteral("real")), dir.filePath(QStringLiteral("target"))));
    extract(fixture(QStringLiteral("tree.7z")), dir.filePath(QStringLiteral("target")));
    QCOMPARE(readFile(dir.filePath(QStringLiteral("real/a/b/c.txt"))), QByteArray("c contents\n"));
}

void tst_Extract::entryOfTheOtherKindFails_data()
{
    QTest::addColumn<QString>("archive");
    // An entry with = makes a file from the name before it and the content after it; an entry
    // without = makes a folder. In the message, %D is replaced by the path of the temporary
    // folder.
    QTest::addColumn<QStringList>("setup");
    QTest::addColumn<QString>("message");
    // order.7z holds the folder a and the file a/b/c.txt.
    QTest::newRow("a file where the archive has a folder")
        << "order.7z" << QStringList{"a=mine"} << "Path exists but is not a folder: %D/a";
    QTest::newRow("a folder where the archive has a file")
        << "order.7z" << QStringList{"a/b/c.txt/", "a/b/c.txt/mine=mine"} << "Path exists but is not a file: %D/a/b/c.txt";
}

void tst_Extract::entryOfTheOtherKindFails()
{
    QFETCH(QString, archive);
    QFETCH(QStringList, setup);
    QFETCH(QString, message);
    QTemporaryDir dir;
    for (const QString &entry : setup) {
        const int equals = entry.indexOf(QLatin1Char('='));
        // indexOf() gives -1 without an =, which leads to the folder branch. For
        // a/b/c.txt/mine=mine the file is mine, inside the folder c.txt, and its content is mine.
        if (equals > 0) {
            writeFile(dir.filePath(entry.left(equals)), entry.mid(equals + 1).toUtf8());
        } else {
            QVERIFY(QDir().mkpath(dir.filePath(entry)));
        }
    }
    const QStringList before = relativeFilesBelow(dir.path());
    try {
        extract(fixture(archive), dir.path());
        QFAIL("an entry of the user's was replaced by one of another kind");
    } catch (const SevenZipException &e) {
        QCOMPARE(e.message(), QString(message).replace(QLatin1String("%D"), dir.path()));
    }
    // The user's files must still hold their content after the refusal. The folder c.txt is
    // covered through the file inside it.
    for (const QString &entry : setup) {
        const int equals = entry.indexOf(QLatin1Char('='));
        if (equals > 0) {
            QCOMPARE(readFile(dir.filePath(entry.left(equals))), entry.mid(equals + 1).toUtf8());
        }
    }
}

void tst_Extract::timesBefore1970AreExact()
{
    QTemporaryDir dir;
    extract(fixture(QStringLiteral("old.7z")), dir.path());
    QCOMPARE(qint64(lstatOf(dir.filePath(QStringLiteral("old.txt"))).st_mtime), kBefore1970);
}

void tst_Extract::readOnlyFolderTakesItsContent()
{
    // Root writes into any folder: the extraction runs as the unprivileged test user, as 7z x would.
    uid_t uid = 0;
    gid_t gid = 0;
    if (!TestSupport::ensureTestUser(&uid, &gid)) {
        QSKIP("needs root to run as the unprivileged test user");
    }
    // The additional groups are dropped as well, since they could otherwise still grant access
    // that the test user does not have.
    const QStringList asUser{QStringLiteral("--reuid=%1").arg(uid), QStringLiteral("--regid=%1").arg(gid),
                             QStringLiteral("--clear-groups")};
    // Tries first whether the test user can reach the helper at all. A build folder below a closed
    // home folder would otherwise look like a failed extraction.
    if (QProcess::execute(QStringLiteral("setpriv"), asUser + QStringList{QStringLiteral("test"), QStringLiteral("-x"),
                                                                          QStringLiteral(EXTRACT_HELPER)})
        != 0) {
        QSKIP("the test user cannot run the extraction helper from this build folder");
    }
    QTemporaryDir dir;
    // The fixtures folder is open to its owner alone, so the archive is copied into a folder that
    // is then handed to the test user.
    QVERIFY(QFile::copy(fixture(QStringLiteral("locked.7z")), dir.filePath(QStringLiteral("locked.7z"))));
    QCOMPARE(::chown(QFile::encodeName(dir.path()).constData(), uid, gid), 0);
    QCOMPARE(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    QProcess helper;
    helper.start(QStringLiteral("setpriv"), asUser + QStringList{QStringLiteral(EXTRACT_HELPER),
                                                                  dir.filePath(QStringLiteral("locked.7z")),
                                                                  dir.filePath(QStringLiteral("out"))});
    QVERIFY(TestSupport::waitForProgram(helper, 60000).ended());
    QVERIFY2(helper.exitCode() == 0, helper.readAllStandardError().constData());
    QCOMPARE(readFile(dir.filePath(QStringLiteral("out/locked/inside.txt"))), QByteArray("inside\n"));
    // The folder ends without write permission although a file had to be created in it, so its
    // final mode has to be set after its content is in place.
    QCOMPARE(int(lstatOf(dir.filePath(QStringLiteral("out/locked"))).st_mode & 0777), 0555);
}

void tst_Extract::existingFilesAndLinksAreReplaced()
{
    QTemporaryDir dir;
    const QString t = dir.path();
    // 5000 bytes against the 11 of the new content: writing over the file without truncating it
    // would leave old data at the end.
    writeFile(t + QStringLiteral("/a/b/c.txt"), QByteArray(5000, 'o'));
    const QString victim = m_outside.filePath(QStringLiteral("victim"));
    writeFile(victim, "untouched\n");
    QVERIFY(QDir().mkpath(t + QStringLiteral("/bin")));
    // Writing through this link would change victim. The link itself has to give way to a regular
    // file, as the checks below confirm.
    QVERIFY(QFile::link(victim, t + QStringLiteral("/bin/tool")));

    extract(fixture(QStringLiteral("tree.7z")), t);
    QCOMPARE(readFile(t + QStringLiteral("/a/b/c.txt")), QByteArray("c contents\n"));
    QVERIFY(S_ISREG(lstatOf(t + QStringLiteral("/bin/tool")).st_mode));
    QCOMPARE(readFile(victim), QByteArray("untouched\n"));
    // unsafeEntriesAreRefused() expects m_outside to be empty.
    QVERIFY(QFile::remove(victim));
}

void tst_Extract::oversizedLinkIsRefused()
{
    // No link target is longer than a path; the data of a hostile link item must not be buffered whole.
    QTemporaryDir dir;
    const QString archive = dir.filePath(QStringLiteral("biglink.7z"));
    {
        // The archive is written through the library's own interfaces, because a link on disk
        // cannot have a target this long for 7z to pack.
        SourceItem item;
        item.archivePath = QStringLiteral("biglink");
        item.isLink = true;
        // The item has 67108870 bytes. The null bytes compress to very little, and text read up to
        // the first of them would look like an ordinary short target.
        item.linkTarget = QByteArray("target") + QByteArray(64 * 1024 * 1024, '\0');
        item.size = quint64(item.linkTarget.size());
        // The upper 16 bits carry the Unix mode of a symbolic link, and 0x8000 marks that they do,
        // as 7-Zip does for archives made on Unix.
        item.attributes = 0x20 | 0x8000 | (quint32(S_IFLNK | 0777) << 16);
        QFile file(archive);
        QVERIFY(file.open(QIODevice::WriteOnly));
        const FormatRegistry &registry = FormatRegistry::instance();
        Abi::ComPtr<Abi::IOutArchive> handler = registry.createOutHandler(registry.indexOf(QStringLiteral("7z")));
        QVERIFY(handler);
        UpdateCallback callback;
        callback.impl()->setItems({item});
        // Declared after file and so released before it. The end of the block closes both, which
        // puts the archive on disk before extract() opens it.
        Abi::ComPtr<QIODeviceOutStream> out(new QIODeviceOutStream(&file));
        QCOMPARE(handler->UpdateItems(out.get(), 1, callback.impl()), Abi::S_OK);
    }

    const QString target = dir.filePath(QStringLiteral("out"));
    try {
        extract(archive, target);
        QFAIL("a link item with 64 MiB of data was extracted");
    } catch (const SevenZipException &e) {
        QVERIFY2(e.message().startsWith(QStringLiteral("Refusing archive item")), qPrintable(e.message()));
    }
    QVERIFY(!S_ISLNK(lstatOf(target + QStringLiteral("/biglink")).st_mode));
}

void tst_Extract::fileWhereFolderIsNeeded()
{
    QTemporaryDir dir;
    // Here a/b is in the way as a parent of a/b/c.txt and not as an item of the archive, unlike in
    // entryOfTheOtherKindFails().
    writeFile(dir.filePath(QStringLiteral("a/b")), "a plain file\n");
    try {
        extract(fixture(QStringLiteral("order.7z")), dir.path());
        QFAIL("a file was used as a folder");
    } catch (const SevenZipException &e) {
        QCOMPARE(e.message(), QStringLiteral("Path exists but is not a folder: ") + dir.filePath(QStringLiteral("a/b")));
    }
}

void tst_Extract::otherFormats()
{
    const QByteArray big = readFile(fixture(QStringLiteral("src/big.bin")));
    QTemporaryDir dir;
    // An xz file does not store a name as 7z does, so big.bin has to come from the archive's own
    // name without .xz.
    extract(fixture(QStringLiteral("big.bin.xz")), dir.filePath(QStringLiteral("xz")));
    QCOMPARE(readFile(dir.filePath(QStringLiteral("xz/big.bin"))), big);

    extract(fixture(QStringLiteral("split.7z.001")), dir.filePath(QStringLiteral("split")));
    QCOMPARE(readFile(dir.filePath(QStringLiteral("split/big.bin"))), big);
    QCOMPARE(readFile(dir.filePath(QStringLiteral("split/a/b/c.txt"))), QByteArray("c contents\n"));
    // Joining the volumes alone would yield one file split.7z. The extraction has to go on into
    // the archive they form.
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("split/split.7z"))));

    // Into a device instead of a folder.
    QFile device(dir.filePath(QStringLiteral("device.out")));
    ExtractCallback callback;
    // The device is handed over unopened, so the extraction has to open it. It is closed before
    // the comparison so that buffered data reaches the disk.
    callback.setTarget(&device);
    extract(fixture(QStringLiteral("big.bin.xz")), dir.filePath(QStringLiteral("unused")), &callback);
    device.close();
    QCOMPARE(readFile(device.fileName()), big);
}

// Both items must be created although there is no data to unpack, and a total of zero bytes must
// not lead to a progress call.
void tst_Extract::emptyArchiveReportsNoProgress()
{
    QTemporaryDir dir;
    RecordingCallback callback;
    extract(fixture(QStringLiteral("hollow.7z")), dir.path(), &callback);
    QVERIFY(QFileInfo(dir.filePath(QStringLiteral("nothing"))).isDir());
    QCOMPARE(QFileInfo(dir.filePath(QStringLiteral("zero"))).size(), qint64(0));
    QCOMPARE(callback.progressCalls(), 0);
}

void tst_Extract::modesAreMaskedByTheUmask_data()
{
    QTest::addColumn<int>("mask");
    QTest::newRow("022") << 022;
    QTest::newRow("027") << 027;
    QTest::newRow("077") << 077;
    QTest::newRow("002") << 002;
}

// The archive's modes pass through the process's umask, exactly as 7z x gives them: the umask of a
// root installation keeps anyone else from replacing what it installed.
void tst_Extract::modesAreMaskedByTheUmask()
{
    QFETCH(int, mask);
    QTemporaryDir dir;
    const QString ours = dir.filePath(QStringLiteral("ours"));
    const QString theirs = dir.filePath(QStringLiteral("theirs"));
    // The umask belongs to the whole process, so it is put back before any macro that can return:
    // in the handler ahead of QFAIL, and otherwise ahead of the first comparison. Left in place,
    // it would change the modes in later tests.
    const mode_t previous = ::umask(mode_t(mask));
    QByteArray oracle;
    try {
        extract(fixture(QStringLiteral("modes.7z")), ours);
        // The child process inherits the umask, so 7z unpacks under the same conditions and its
        // result gives the expected modes.
        oracle = run7z({"x", "-bd", "-o" + theirs, fixture(QStringLiteral("modes.7z"))}, dir.path());
    } catch (const SevenZipException &e) {
        ::umask(previous);
        QFAIL(qPrintable(e.message()));
    }
    ::umask(previous);
    QCOMPARE(oracle, QByteArray());

    const QStringList entries = relativeFilesBelow(theirs);
    QCOMPARE(relativeFilesBelow(ours), entries);
    // Eight files and three folders were packed by name. Without this, two empty listings would
    // compare equal and the loop would check nothing.
    QVERIFY(entries.size() >= 11);
    for (const QString &entry : entries) {
        const int mode = int(lstatOf(ours + QLatin1Char('/') + entry).st_mode & 07777);
        // The name is part of both strings, so a failure shows the entry concerned and both modes
        // in octal.
        QCOMPARE(QStringLiteral("%1 %2").arg(entry).arg(mode, 0, 8),
                 QStringLiteral("%1 %2").arg(entry).arg(int(lstatOf(theirs + QLatin1Char('/') + entry).st_mode & 07777),
                                                        0, 8));
        // Agreement with 7z is not enough: a bit the umask forbids must be gone even if both sides
        // had kept it.
        QCOMPARE(mode & mask, 0);
    }
    // What the umask allows is kept exactly.
    for (const int mode : {0777, 0775, 0755, 0700, 0666, 0644, 0600, 0444}) {
        const QString file = QStringLiteral("files/%1").arg(mode, 0, 8);
        // Computed without 7z: under 027 the file 666 must end as 0640, and 775 as 0750.
        QCOMPARE(QStringLiteral("%1 %2").arg(file).arg(int(lstatOf(ours + QLatin1Char('/') + file).st_mode & 07777), 0, 8),
                 QStringLiteral("%1 %2").arg(file).arg(mode & ~mask, 0, 8));
    }
    QCOMPARE(int(lstatOf(ours + QStringLiteral("/folder777")).st_mode & 07777), 0777 & ~mask);
}

// QProcess needs an application object but no window system, so the tests also run without a
// display.
QTEST_GUILESS_MAIN(tst_Extract)
#include "tst_extract.moc"
