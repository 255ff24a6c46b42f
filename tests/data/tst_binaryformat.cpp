/*
 * Checks how installer data is stored, from single numbers up to whole files, by writing bytes
 * with the library or by hand and reading them back. The first tests fix the stored forms of
 * integers, strings, ranges and byte arrays and the way reads, copies and writes fail. The later
 * ones build a file with writeBinaryContent and examine it through findMagicCookie, binaryLayout
 * and readBinaryContent, also after one field has been overwritten with a bad value. errorOf turns
 * a thrown Error into text, so failures are compared like ordinary results. Files go to temporary
 * directories local to a test; the state the tests share is the operation list filled in
 * initTestCase.
 */
#include "binarycontentprobe.h"
#include "data/binarycontent.h"
#include "data/fileio.h"
#include "data/resourcecollectionmanager.h"
#include "foundation/errors.h"

#include "../support/smalldisk.h"

#include <QDir>
#include <QProcess>
#include <QResource>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <cerrno>
#include <functional>

#include <sys/resource.h>

using namespace Vantle;

namespace {

// Builds the eight stored bytes of a number independently of appendInt64, so that expected bytes
// do not come from the code under test. The result is little-endian on any host: 16 gives 10 00 00
// 00 00 00 00 00 in hex.
QByteArray int64Bytes(qint64 value)
{
    QByteArray bytes(8, '\0');
    qToLittleEndian<qint64>(value, bytes.data());
    return bytes;
}

// Joins several numbers in the order given, without a count in front. Braces select this overload,
// so int64Bytes({10, 15}) is 16 bytes and can stand for a stored range.
QByteArray int64Bytes(std::initializer_list<qint64> values)
{
    QByteArray bytes;
    for (const qint64 value : values) {
        bytes += int64Bytes(value);
    }
    return bytes;
}

// Reads a whole file. One that cannot be opened gives the same empty array as an empty file, so a
// missing file shows up only through a comparison with bytes that are not empty.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A failed check here records the failure and returns from this helper alone, since the Qt Test
// macros expand to a plain return. The calling test carries on with its next statement.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(file.errorString()));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

// Runs call and returns the message of the Vantle::Error it throws; fails the test
// when it throws nothing.
QString errorOf(const std::function<void()> &call)
{
    // Only Vantle::Error is caught. Any other exception leaves the helper and is not mistaken for
    // an expected failure.
    try {
        call();
    } catch (const Error &error) {
        return error.message();
    }
    // Callers compare the returned text, so this placeholder is what makes a missing exception
    // visible: it matches none of the expected messages. countBeyondTheFileFailsBeforeAllocating
    // compares with the same literal, so the two must change together.
    return QStringLiteral("<no error>");
}

// Writes bytes to path and wraps the file in a resource with the given name. The resource refers
// to the file by its path, so the directory holding it has to outlive the resource.
QSharedPointer<Resource> resourceOver(const QString &path, const QByteArray &name, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        // The Qt Test macros cannot be used in a function that returns a value, because they
        // expand to a return without one. Aborting keeps a test from going on with incomplete
        // source data.
        qFatal("Cannot write %s", qPrintable(path));
    }
    // Closing flushes the buffered bytes, so the file is complete on disk before a resource is
    // made over it.
    file.close();
    return QSharedPointer<Resource>(new Resource(path, name));
}

// A device that is read through a buffer of known bytes: reaches the primitives'
// failure paths without relying on file permissions.
class TemporaryFile
{
public:
    // The directory member is already constructed when this body runs, so its path can be used
    // here. The bytes are written and closed by writeFile before the same path is opened for
    // reading.
    explicit TemporaryFile(const QByteArray &bytes)
    {
        m_path = m_dir.filePath(QStringLiteral("data.bin"));
        writeFile(m_path, bytes);
        file.setFileName(m_path);
        file.open(QIODevice::ReadOnly);
    }

    // Positioned at 0 after construction; tests read and seek it directly. It is declared before
    // the directory and therefore destroyed after it, so the directory is removed while the file
    // is still open, which Unix systems allow.
    QFile file;

private:
    QTemporaryDir m_dir;
    QString m_path;
};

} // namespace

// Qt Test runs the private slots in the order of their declaration, after initTestCase. A slot
// whose name ends in _data is not a test itself: it supplies the rows for the slot of the same
// name without that ending, which then runs once per row.
class tst_BinaryFormat : public QObject
{
    Q_OBJECT

private:
    // The contents of the complete data file: two meta resources made by rcc, two collections.
    ResourceCollectionManager completeContents(const QTemporaryDir &dir, const QString &name);
    // Writes the complete data file after `lead` bytes and returns its path.
    QString writeCompleteFile(const QTemporaryDir &dir, const QString &name, const QByteArray &lead);
    // Takes the collections from the caller, so that the same contents can be written more than
    // once, as blockIsIndependentOfItsPosition needs.
    QString writeCompleteFile(const QTemporaryDir &dir, const QString &name, const QByteArray &lead,
                              const ResourceCollectionManager &manager);
    // Set once in initTestCase and only read afterwards. completeFileRoundTrip counts on there
    // being two entries.
    QList<OperationBlob> m_operations;

private slots:
    void initTestCase();

    void storedForms();
    void readsStoredForms();
    void readsAtTheEnd();
    void truncatedReadFails();
    void countBeyondTheFileFailsBeforeAllocating();
    void copiesInChunks();
    void copyStopsAtTheSourceEnd();
    void openAndWriteFailures();
    void fullDiskNamesItsReason();

    void maintenanceDataFileGolden();
    void completeFileRoundTrip();
    void blockIsIndependentOfItsPosition();
    void metaResourcesRegisterUnderMetadata();
    void readsOnlyWhatIsAskedFor();

    void cookieSearch_data();
    void cookieSearch();
    void stubAndDataFilesToldApart();

    void corruptInput_data();
    void corruptInput();
    void fuzzRegressions();
};

// The second operation holds a character outside ASCII, which takes two bytes in UTF-8. A length
// stored in characters instead of bytes would therefore break the round trip.
void tst_BinaryFormat::initTestCase()
{
    m_operations = {OperationBlob(QStringLiteral("Mkdir"), QStringLiteral("<operation name=\"Mkdir\"/>")),
                    OperationBlob(QStringLiteral("Copy"), QStringLiteral("<operation name=\"Copy\">\u00e9</operation>"))};
}

// Fixes the stored bytes of each primitive. Strings and byte arrays are an eight-byte length
// followed by the data, an empty string is the length 0 alone, and numbers are signed and
// little-endian, so -2 becomes fe followed by seven ff.
void tst_BinaryFormat::storedForms()
{
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("forms.bin")));
    openForWrite(&file);
    appendString(&file, QStringLiteral("abc"));
    appendString(&file, QString());
    // A range is stored as start and length, not as start and end: 10 to 25 is written as 10 and
    // 15, which is the 0a and 0f expected below.
    appendInt64Range(&file, Range<qint64>::fromStartAndEnd(10, 25));
    appendInt64(&file, -2);
    appendByteArray(&file, QByteArray("\x01\x02", 2));
    file.close();

    QByteArray expected = QByteArray::fromHex("0300000000000000" "616263");
    expected += QByteArray::fromHex("0000000000000000");
    expected += QByteArray::fromHex("0a00000000000000" "0f00000000000000");
    expected += QByteArray::fromHex("feffffffffffffff");
    expected += QByteArray::fromHex("0200000000000000" "0102");
    // Comparing hex text makes a mismatch readable in the test output, where raw bytes would not
    // be.
    QCOMPARE(readAll(file.fileName()).toHex(), expected.toHex());
}

// Reads hand-made bytes one after another from the same file, so each value also depends on the
// previous one having consumed exactly its own bytes.
void tst_BinaryFormat::readsStoredForms()
{
    QByteArray bytes = QByteArray::fromHex("0300000000000000" "616263") + int64Bytes(0);
    bytes += int64Bytes({10, 15});
    bytes += int64Bytes(5) + QByteArray("a\0bcd", 5);              // a string holding a NUL
    bytes += int64Bytes((Q_INT64_C(1) << 32) + 5) + "vwxyz";         // only the low 32 bits count
    bytes += int64Bytes(-1) + "rest";                                  // negative: empty, nothing consumed
    TemporaryFile data(bytes);

    QCOMPARE(retrieveString(&data.file), QStringLiteral("abc"));
    QCOMPARE(retrieveString(&data.file), QString());
    const Range<qint64> range = retrieveInt64Range(&data.file);
    QCOMPARE(range.start(), qint64(10));
    // The end is calculated from the stored start and length: 10 + 15 = 25.
    QCOMPARE(range.end(), qint64(25));
    // The string ends at its first NUL, yet all five stored bytes have to be consumed, or the next
    // length would be read from the middle of this string.
    QCOMPARE(retrieveString(&data.file), QStringLiteral("a"));
    // The four values read so far take 8 + 3 bytes for "abc", 8 for the empty string, 16 for the
    // range and 8 + 5 for the string with the NUL, together 48.
    QCOMPARE(data.file.pos(), qint64(11 + 8 + 16 + 13));
    QCOMPARE(retrieveByteArray(&data.file), QByteArray("vwxyz"));
    QCOMPARE(retrieveByteArray(&data.file), QByteArray());
    // Still finding "rest" here shows that the length -1 consumed its own eight bytes and nothing
    // after them.
    QCOMPARE(retrieveData(&data.file, 4), QByteArray("rest"));
}

// A read that starts exactly at the end of the file is not an error: numbers come back as 0,
// strings and arrays as empty, and the position stays. Compare truncatedReadFails, where some but
// not all of the bytes are there.
void tst_BinaryFormat::readsAtTheEnd()
{
    TemporaryFile data(QByteArray("12345678"));
    QVERIFY(data.file.seek(8));
    QCOMPARE(retrieveInt64(&data.file), qint64(0));
    QCOMPARE(data.file.pos(), qint64(8));
    QCOMPARE(retrieveString(&data.file), QString());
    QCOMPARE(retrieveByteArray(&data.file), QByteArray());
    char buffer[4];
    QCOMPARE(blockingRead(&data.file, buffer, 4), qint64(0));
}

// Three of the eight bytes of a number exist, so the read has begun and cannot be completed. The
// message must tell how many bytes were delivered.
void tst_BinaryFormat::truncatedReadFails()
{
    TemporaryFile data(QByteArray("abc"));
    const QString message = errorOf([&] { retrieveInt64(&data.file); });
    QVERIFY2(message.startsWith(QStringLiteral("Read failed after 3 bytes: ")), qPrintable(message));
}

void tst_BinaryFormat::countBeyondTheFileFailsBeforeAllocating()
{
    // A count of 2 GiB - 1 would be honoured by an allocation if it were not checked
    // against the 12 bytes that follow it.
    TemporaryFile data(int64Bytes(0x7fffffff) + "only a few b");
    const QString message = errorOf([&] { retrieveByteArray(&data.file); });
    QVERIFY2(message.contains(QStringLiteral("only 12 bytes are left")), qPrintable(message));

    TemporaryFile raw(QByteArray("xy"));
    // Asks for 1 TiB from a file of two bytes. The refusal must also leave the position alone,
    // because the next line still reads both bytes from the start.
    QVERIFY(errorOf([&] { retrieveData(&raw.file, Q_INT64_C(1) << 40); }) != QStringLiteral("<no error>"));
    QCOMPARE(retrieveData(&raw.file, 2), QByteArray("xy"));
}

// Copies more than one chunk: with the 4096 bytes that copyStopsAtTheSourceEnd shows, 10000 bytes
// take two full chunks and one of 1808.
void tst_BinaryFormat::copiesInChunks()
{
    QByteArray source(10000, '\0');
    for (int i = 0; i < source.size(); ++i) {
        // The cast keeps the low eight bits, so neighbouring bytes differ and a shifted copy would
        // not compare equal.
        source[i] = char(i * 7);
    }
    TemporaryFile in(source);
    QTemporaryDir dir;
    QFile out(dir.filePath(QStringLiteral("out.bin")));
    openForWrite(&out);
    // The return value is the part of the size that is still to be copied: 0 after a full copy. A
    // size of 0 or less copies nothing and comes back as it was, so -5 stays -5.
    QCOMPARE(blockingCopy(&in.file, &out, 10000), qint64(0));
    QCOMPARE(blockingCopy(&in.file, &out, 0), qint64(0));
    QCOMPARE(blockingCopy(&in.file, &out, -5), qint64(-5));
    // The source has been read to its end by the first copy, so it is rewound before appendData
    // takes its first 100 bytes again.
    QVERIFY(in.file.seek(0));
    QCOMPARE(appendData(&out, &in.file, 100), qint64(0));
    out.close();
    QCOMPARE(readAll(out.fileName()), source + source.left(100));
}

void tst_BinaryFormat::copyStopsAtTheSourceEnd()
{
    // Of the 5000 bytes the first chunk takes 4096 and leaves 904, fewer than the second chunk
    // asks for. The output must end at 4096 bytes, without those 904.
    TemporaryFile in(QByteArray(5000, 'x'));
    QTemporaryDir dir;
    QFile out(dir.filePath(QStringLiteral("out.bin")));
    openForWrite(&out);
    // The second chunk finds the source at its end: nothing of it may be written.
    const QString message = errorOf([&] { blockingCopy(&in.file, &out, 9000); });
    QVERIFY2(message.startsWith(QStringLiteral("Copy failed. Error: ")), qPrintable(message));
    out.close();
    QCOMPARE(readAll(out.fileName()).size(), 4096);
}

void tst_BinaryFormat::openAndWriteFailures()
{
    QTemporaryDir dir;
    const QString regular = dir.filePath(QStringLiteral("regular"));
    writeFile(regular, "x");
    // A path below a regular file cannot be opened by anyone, so this fails even for a user who
    // ignores file permissions, such as root.
    QFile below(regular + QStringLiteral("/data.bin"));
    QString message = errorOf([&] { openForRead(&below); });
    QVERIFY2(message.startsWith(QStringLiteral("Cannot open file %1 for reading: ").arg(below.fileName())),
             qPrintable(message));
    message = errorOf([&] { openForWrite(&below); });
    QVERIFY2(message.startsWith(QStringLiteral("Cannot open file %1 for writing: ").arg(below.fileName())),
             qPrintable(message));
    // Appending reports the same text as writing; only reading has a message of its own.
    message = errorOf([&] { openForAppend(&below); });
    QVERIFY2(message.startsWith(QStringLiteral("Cannot open file %1 for writing: ").arg(below.fileName())),
             qPrintable(message));

    // On Linux this device opens normally and refuses each write as if the disk were full. Without
    // Unbuffered the eight bytes would wait in the QFile buffer and the failure would not come
    // from appendInt64.
    QFile full(QStringLiteral("/dev/full"));
    QVERIFY(full.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    message = errorOf([&] { appendInt64(&full, 1); });
    QVERIFY2(message.startsWith(QStringLiteral("Write failed after 0 bytes to /dev/full: ")), qPrintable(message));
}

// Small writes gather in the file's buffer; the disk fills while the buffer is
// flushed part-way, for which Qt's file engine keeps no reason of its own.
void tst_BinaryFormat::fullDiskNamesItsReason()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Constructed after the directory it covers and before the file written on it, so the file is
    // closed before this object is destroyed.
    const SmallDisk disk(dir.path(), QStringLiteral("size=64k"));
    if (!disk.isMounted()) {
        QSKIP(SmallDisk::cannotMount);
    }

    QFile file(dir.filePath(QStringLiteral("data.bin")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    const QByteArray chunk(1000, 'd');
    const QString message = errorOf([&] {
        // Up to 1,000,000 bytes are offered to a disk of 64 KiB, so space runs out long before the
        // loop ends. The error then comes from blockingWrite, or from the flush below if the last
        // data was still in the buffer.
        for (int i = 0; i < 1000; ++i) {
            blockingWrite(&file, chunk);
        }
        if (!file.flush()) {
            // errno is read directly after the failed flush, since any library call in between
            // could overwrite it.
            throw Error(writeFailureReason(&file, errno));
        }
    });
    QVERIFY2(message.contains(QLatin1String("No space left on device")), qPrintable(message));
    QVERIFY2(!message.contains(QLatin1String("Unknown error")), qPrintable(message));
}

// Pins the complete file byte by byte, with one meta resource of four bytes and neither operations
// nor other collections. A change to the order, width or meaning of a stored field shows up here,
// even if writer and reader were changed together.
void tst_BinaryFormat::maintenanceDataFileGolden()
{
    QTemporaryDir dir;
    ResourceCollection meta(QByteArrayLiteral("QResources"));
    meta.appendResource(resourceOver(dir.filePath(QStringLiteral("meta")), "meta", "ABCD"));
    ResourceCollectionManager manager;
    manager.insertCollection(meta);

    const QString path = dir.filePath(QStringLiteral("Tool.dat"));
    {
        // The scope ends before the file is read back, because destroying the QFile is what
        // flushes and closes it.
        QFile out(path);
        openForWrite(&out);
        BinaryContent::writeBinaryContent(&out, {}, manager, UninstallerMarker, DataFileCookie);
    }

    // Offsets in this file: the resource is at 0 to 4, the operations at 4 to 20, the collection
    // block at 20 to 44, the trailer numbers at 44 to 108, the marker at 108 and the cookie at
    // 116. The whole is 124 bytes.
    QByteArray expected = "ABCD";
    expected += int64Bytes({0, 0});                         // operations
    expected += int64Bytes({0, 0, 0});                      // empty collection block
    // In order: start and length of the collection index (28, 16), of the meta resource (0, 4) and
    // of the operations (4, 16), then the number of meta resources and the content size. The size
    // counts everything up to the end of the cookie: 4 + 16 + 24 + 64 + 8 + 8 = 124.
    expected += int64Bytes({28, 16, 0, 4, 4, 16, 1, 124}); // trailer
    expected += QByteArray::fromHex("3432021200000000" "f968d6991c0a63c2");
    QCOMPARE(readAll(path).toHex(), expected.toHex());

    QFile in(path);
    openForRead(&in);
    const BinaryLayout layout = BinaryContent::binaryLayout(&in, DataFileCookie);
    QCOMPARE(layout.contentStart, qint64(0));
    QCOMPARE(layout.contentEnd, qint64(124));
    QCOMPARE(layout.contentSize, qint64(124));
    QCOMPARE(layout.metaSegments, QVector<Range<qint64>>{Range<qint64>::fromStartAndEnd(0, 4)});
    QCOMPARE(layout.metaSpan, Range<qint64>::fromStartAndEnd(0, 4));
    QCOMPARE(layout.operationsRange, Range<qint64>::fromStartAndEnd(4, 20));
    // The index starts at 28, after the first eight bytes of the collection block at 20. It holds
    // two counts of eight bytes, both 0 here.
    QCOMPARE(layout.collectionsRange, Range<qint64>::fromStartAndEnd(28, 44));
    QCOMPARE(layout.marker, UninstallerMarker);
    QCOMPARE(layout.cookie, DataFileCookie);

    QList<OperationBlob> operations;
    ResourceCollectionManager read;
    qint64 marker = 0;
    BinaryContent::readBinaryContent(&in, &operations, &read, &marker, DataFileCookie);
    QVERIFY(operations.isEmpty());
    // The stored collection block is empty, so this one collection can only stem from the range of
    // the meta resource in the trailer.
    QCOMPARE(read.collectionCount(), 1);
    QCOMPARE(read.collectionByName("QResources").resources().size(), 1);
    QCOMPARE(marker, UninstallerMarker);
}

// The sources go into a directory of their own, since a file called name may be written beside it.
// The contents cover two meta resources, one resource longer than a copy chunk, a short one, an
// empty one, and a collection name with a character outside ASCII.
ResourceCollectionManager tst_BinaryFormat::completeContents(const QTemporaryDir &dir, const QString &name)
{
    const QString sources = dir.filePath(name + QStringLiteral(".sources"));
    QDir().mkpath(sources);
    ResourceCollection meta(QByteArrayLiteral("QResources"));
    meta.appendResource(QSharedPointer<Resource>(new Resource(QStringLiteral(VANTLE_META_DIR "/first.rcc"))));
    meta.appendResource(QSharedPointer<Resource>(new Resource(QStringLiteral(VANTLE_META_DIR "/second.rcc"))));
    ResourceCollection comp(QByteArrayLiteral("comp"));
    comp.appendResource(resourceOver(sources + QStringLiteral("/a"), "a.7z", QByteArray(5000, 'a')));
    comp.appendResource(resourceOver(sources + QStringLiteral("/b"), "b.7z", "bee"));
    ResourceCollection other(QStringLiteral("other \u00e9").toUtf8());
    other.appendResource(resourceOver(sources + QStringLiteral("/c"), "c.7z", QByteArray()));
    ResourceCollectionManager manager;
    manager.insertCollection(meta);
    manager.insertCollection(comp);
    manager.insertCollection(other);
    return manager;
}

QString tst_BinaryFormat::writeCompleteFile(const QTemporaryDir &dir, const QString &name, const QByteArray &lead)
{
    return writeCompleteFile(dir, name, lead, completeContents(dir, name));
}

// The block starts wherever lead ends, since lead is written through the same open file. The
// caller can read the result at once: the local QFile is closed when the function returns.
QString tst_BinaryFormat::writeCompleteFile(const QTemporaryDir &dir, const QString &name, const QByteArray &lead,
                                            const ResourceCollectionManager &manager)
{
    const QString path = dir.filePath(name);
    QFile out(path);
    openForWrite(&out);
    blockingWrite(&out, lead);
    BinaryContent::writeBinaryContent(&out, m_operations, manager, InstallerMarker, InstallerCookie);
    // Writing leaves the collections' resources open.
    for (const ResourceCollection &collection : manager.collections()) {
        for (const QSharedPointer<Resource> &resource : collection.resources()) {
            // The resources are held by shared pointers, so closing them through this list closes
            // the very objects in the caller's manager, which can then be written again.
            resource->close();
        }
    }
    return path;
}

// Writes a file with both meta resources, operations and two further collections behind 1000
// leading bytes, and compares everything read back with what was put in.
void tst_BinaryFormat::completeFileRoundTrip()
{
    QTemporaryDir dir;
    // Leading bytes as of an executable to which the data is appended.
    const QByteArray lead = QByteArray("\x7f" "ELF") + QByteArray(996, '\x90');
    const QString path = writeCompleteFile(dir, QStringLiteral("installer"), lead);

    QFile in(path);
    openForRead(&in);
    const BinaryLayout layout = BinaryContent::binaryLayout(&in, InstallerCookie);
    // The layout gives positions in the file, not in the block, so the content starts at 1000,
    // just after the lead.
    QCOMPARE(layout.contentStart, qint64(1000));
    QCOMPARE(layout.contentEnd, in.size());
    QCOMPARE(layout.metaSegments.size(), 2);
    QCOMPARE(layout.metaSegments.first().start(), qint64(1000));
    QCOMPARE(layout.metaSpan.end(), layout.metaSegments.last().end());
    // The sections follow one another without a gap: meta resources first, then the operations.
    QCOMPARE(layout.operationsRange.start(), layout.metaSpan.end());

    // Both outputs start with an entry from elsewhere, to show that the reader treats them
    // differently: the operation list is extended, the manager is emptied first.
    QList<OperationBlob> operations = {OperationBlob(QStringLiteral("Earlier"), QString())};
    ResourceCollectionManager manager;
    manager.insertCollection(ResourceCollection(QByteArrayLiteral("stale")));
    qint64 marker = 0;
    BinaryContent::readBinaryContent(&in, &operations, &manager, &marker, InstallerCookie);

    QCOMPARE(marker, InstallerMarker);
    QCOMPARE(operations.size(), 3);  // appended to, not cleared
    QCOMPARE(operations.mid(1), m_operations);
    QCOMPARE(manager.collectionCount(), 3);  // cleared first: "stale" is gone

    const QList<QSharedPointer<Resource>> meta = manager.collectionByName("QResources").resources();
    QCOMPARE(meta.size(), 2);
    const QByteArray names[] = {"first.rcc", "second.rcc"};
    for (int i = 0; i < 2; ++i) {
        // The names of meta resources are not stored. On reading, both are called after the file
        // they come from, so they can be told apart by their order and segment only.
        QCOMPARE(meta.at(i)->name(), QByteArray("installer"));
        QCOMPARE(meta.at(i)->segment(), layout.metaSegments.at(i));
        QVERIFY(meta.at(i)->open());
        QCOMPARE(meta.at(i)->readAll(), readAll(QStringLiteral(VANTLE_META_DIR "/") + QString::fromUtf8(names[i])));
        meta.at(i)->close();
    }

    const struct
    {
        QByteArray collection;
        QByteArray resource;
        QByteArray bytes;
    } expected[] = {{"comp", "a.7z", QByteArray(5000, 'a')},
                    {"comp", "b.7z", "bee"},
                    {QStringLiteral("other \u00e9").toUtf8(), "c.7z", QByteArray()}};
    // Resources of the other collections keep their stored names. The empty one is included: it
    // must be found and opened, and must then deliver no bytes.
    for (const auto &entry : expected) {
        const QSharedPointer<Resource> resource = manager.collectionByName(entry.collection).resourceByName(entry.resource);
        QVERIFY2(resource, entry.resource.constData());
        // Segments are positions in the file, so none may point into the 1000 leading bytes.
        QVERIFY(resource->segment().start() >= 1000);
        QVERIFY(resource->open());
        QCOMPARE(resource->readAll(), entry.bytes);
        resource->close();
    }
}

// Writes the same contents at offset 0 and at offset 1000. The blocks can be equal byte for byte
// only because positions are stored relative to the start of the block, which lets finished data
// be placed behind any executable.
void tst_BinaryFormat::blockIsIndependentOfItsPosition()
{
    QTemporaryDir dir;
    const ResourceCollectionManager manager = completeContents(dir, QStringLiteral("contents"));
    const QByteArray alone = readAll(writeCompleteFile(dir, QStringLiteral("alone"), QByteArray(), manager));
    const QByteArray appended =
        readAll(writeCompleteFile(dir, QStringLiteral("appended"), QByteArray(1000, 'x'), manager));
    QCOMPARE(appended.left(1000), QByteArray(1000, 'x'));
    QCOMPARE(appended.mid(1000).toHex(), alone.toHex());
}

void tst_BinaryFormat::metaResourcesRegisterUnderMetadata()
{
    QTemporaryDir dir;
    const QString path = writeCompleteFile(dir, QStringLiteral("installer"), QByteArray(64, '\0'));
    QFile in(path);
    openForRead(&in);
    ResourceCollectionManager manager;
    BinaryContent::readBinaryContent(&in, nullptr, &manager, nullptr, InstallerCookie);

    // Qt does not copy resource data registered from memory, so these arrays keep it alive until
    // it is unregistered. The vector may grow meanwhile: that moves the QByteArray objects, but
    // not the bytes they point to.
    QVector<QByteArray> trees;
    for (const QSharedPointer<Resource> &resource : manager.collectionByName("QResources").resources()) {
        QVERIFY(resource->open());
        trees.append(resource->readAll());
        resource->close();
        QVERIFY(QResource::registerResource(reinterpret_cast<const uchar *>(trees.last().constData()),
                                            QStringLiteral("/metadata")));
    }
    {
        // The files live in a scope of their own because unregisterResource returns false while
        // something still refers to the resource.
        QFile config(QStringLiteral(":/metadata/config/config.xml"));
        QVERIFY(config.open(QIODevice::ReadOnly));
        QVERIFY(config.readAll().contains("<Name>Vantle Example</Name>"));
        QFile updates(QStringLiteral(":/metadata/Updates.xml"));
        QVERIFY(updates.open(QIODevice::ReadOnly));
        QVERIFY(updates.readAll().contains("<Name>comp</Name>"));
    }
    // Unregistering needs the same data pointer and the same root as registering. qAsConst keeps
    // the loop from detaching the vector.
    for (const QByteArray &tree : qAsConst(trees)) {
        QVERIFY(QResource::unregisterResource(reinterpret_cast<const uchar *>(tree.constData()),
                                              QStringLiteral("/metadata")));
    }
}

void tst_BinaryFormat::readsOnlyWhatIsAskedFor()
{
    QTemporaryDir dir;
    const QString path = writeCompleteFile(dir, QStringLiteral("installer"), QByteArray());
    QByteArray bytes = readAll(path);
    // Spoil the operations section: a reader that is not asked for operations must not notice.
    QFile in(path);
    openForRead(&in);
    const BinaryLayout layout = BinaryContent::binaryLayout(&in, InstallerCookie);
    in.close();
    // Overwrites the operation count, the first eight bytes of the section, with 2^60. The length
    // of the file stays the same, so the other positions in it remain valid.
    bytes.replace(int(layout.operationsRange.start()), 8, int64Bytes(Q_INT64_C(1) << 60));
    writeFile(path, bytes);

    openForRead(&in);
    ResourceCollectionManager manager;
    // A null output means that part is not wanted. Here operations and marker are left out, and
    // the damaged count must go unnoticed; the last read asks for the operations alone and has to
    // fail.
    BinaryContent::readBinaryContent(&in, nullptr, &manager, nullptr, InstallerCookie);
    QCOMPARE(manager.collectionCount(), 3);
    qint64 marker = 0;
    BinaryContent::readBinaryContent(&in, nullptr, nullptr, &marker, InstallerCookie);
    QCOMPARE(marker, InstallerMarker);
    QList<OperationBlob> operations;
    const QString message = errorOf([&] {
        BinaryContent::readBinaryContent(&in, &operations, nullptr, nullptr, InstallerCookie);
    });
    QVERIFY2(message.startsWith(QStringLiteral("Invalid number of operations")), qPrintable(message));
}

void tst_BinaryFormat::cookieSearch_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qint64>("position");  // -1: not found
    QTest::addColumn<QString>("message");

    // The search covers the last 1 MiB of the file, and the rows lie on both sides of that limit.
    const QByteArray cookie = int64Bytes(qint64(InstallerCookie));
    const qint64 mib = 1024 * 1024;
    // The expected position is the first byte of the cookie. In the next row two cookies are
    // present and the later one must win: 10 + 8 + 500 = 518.
    QTest::newRow("at the end") << QByteArray(100, 'x') + cookie << qint64(100) << QString();
    QTest::newRow("nearer the end wins") << QByteArray(10, 'x') + cookie + QByteArray(500, 'y') + cookie + "tail"
                                         << qint64(518) << QString();
    // The file is exactly 1 MiB long, 8 + (1 MiB - 8), so a cookie at offset 0 is still found.
    QTest::newRow("just inside the window") << cookie + QByteArray(mib - 8, 'z') << qint64(0) << QString();
    // The cookie ends at 1 MiB in a file of 3 MiB, while the searched part begins at 2 MiB.
    QTest::newRow("2 MiB before the end of 3 MiB")
        << QByteArray(mib - 8, 'a') + cookie + QByteArray(2 * mib, 'b') << qint64(-1)
        << QStringLiteral("No marker found, stopped after 1.00 MiB.");
    QTest::newRow("no cookie in a small file") << QByteArray(5, 'q') << qint64(-1)
                                               << QStringLiteral("No marker found, stopped after 5.00 bytes.");
    QTest::newRow("the other cookie") << int64Bytes(qint64(DataFileCookie)) << qint64(-1)
                                      << QStringLiteral("No marker found, stopped after 8.00 bytes.");
    QTest::newRow("empty file") << QByteArray() << qint64(-1)
                                << QStringLiteral("No marker found, stopped after 0.00 bytes.");
}

void tst_BinaryFormat::cookieSearch()
{
    QFETCH(QByteArray, bytes);
    QFETCH(qint64, position);
    QFETCH(QString, message);

    TemporaryFile data(bytes);
    // Any position other than the end would do. The search has to put it back whether it finds the
    // cookie or throws, which the last line checks for both cases.
    QVERIFY(data.file.seek(bytes.size() / 3));
    const qint64 before = data.file.pos();
    if (position >= 0) {
        QCOMPARE(BinaryContent::findMagicCookie(&data.file, InstallerCookie), position);
    } else {
        QCOMPARE(errorOf([&] { BinaryContent::findMagicCookie(&data.file, InstallerCookie); }), message);
    }
    QCOMPARE(data.file.pos(), before);
}

void tst_BinaryFormat::stubAndDataFilesToldApart()
{
    QTemporaryDir dir;
    // The maintenance tool's bundle stub: a cookie with a marker, and no block.
    TemporaryFile stub(int64Bytes({0, 0, 0, 32, UninstallerMarker, qint64(InstallerCookie)}));
    QCOMPARE(stub.file.size(), qint64(48));
    const qint64 cookie = BinaryContent::findMagicCookie(&stub.file, InstallerCookie);
    QCOMPARE(cookie, qint64(40));
    QVERIFY(stub.file.seek(cookie - 8));
    QCOMPARE(retrieveInt64(&stub.file), UninstallerMarker);
    QCOMPARE(errorOf([&] { BinaryContent::binaryLayout(&stub.file, InstallerCookie); }),
             QStringLiteral("Could not seek to -16 to read the resource collection segment."));

    // An installer's data carries the installer cookie and marker, the maintenance
    // tool's data file its own cookie; neither is found with the other's cookie.
    const QString installer = writeCompleteFile(dir, QStringLiteral("installer.dat"), QByteArray());
    QFile installerFile(installer);
    openForRead(&installerFile);
    QCOMPARE(BinaryContent::binaryLayout(&installerFile, InstallerCookie).marker, InstallerMarker);
    QVERIFY(errorOf([&] { BinaryContent::binaryLayout(&installerFile, DataFileCookie); })
                .startsWith(QStringLiteral("No marker found")));

    const QString tool = dir.filePath(QStringLiteral("Tool.dat"));
    {
        QFile out(tool);
        openForWrite(&out);
        BinaryContent::writeBinaryContent(&out, m_operations, ResourceCollectionManager(), UninstallerMarker,
                                          DataFileCookie);
    }
    QFile toolFile(tool);
    openForRead(&toolFile);
    QCOMPARE(BinaryContent::binaryLayout(&toolFile, DataFileCookie).marker, UninstallerMarker);
    QVERIFY(errorOf([&] { BinaryContent::binaryLayout(&toolFile, InstallerCookie); })
                .startsWith(QStringLiteral("No marker found")));
    const BinaryLayout layout = BinaryContent::binaryLayout(&toolFile, DataFileCookie);
    // Without a meta collection there are no segments and the span is a default range. The index
    // still takes 16 bytes, for its two counts of 0.
    QCOMPARE(layout.metaSegments.size(), 0);
    QCOMPARE(layout.metaSpan, Range<qint64>());
    QCOMPARE(layout.collectionsRange.length(), qint64(16));
}

// The expected texts are parts of a message and are searched for anywhere in it. Positions in a
// row are relative to the block, which starts at 100 in the file that corruptInput builds.
void tst_BinaryFormat::corruptInput_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<qint64>("value");
    QTest::addColumn<QString>("message");

    // Fields of the complete file, named by what they hold; each row stores value there.
    QTest::newRow("meta count -1") << "metaCount" << qint64(-1)
                                   << "Unexpected mismatch of meta resources. Read 0, expected: -1.";
    // Each meta range takes 16 bytes, and 2^62 times 16 does not fit into 64 bits. The count must
    // be refused before a range is read, hence "Read 0".
    QTest::newRow("meta count overflowing") << "metaCount" << (Q_INT64_C(1) << 62)
                                            << "Unexpected mismatch of meta resources. Read 0, expected: ";
    // 100000 ranges of 16 bytes would need 1,600,000 bytes before the cookie, far more than the
    // file has, so the seek target becomes negative.
    QTest::newRow("meta count past the start") << "metaCount" << qint64(100000)
                                               << "Could not seek to -";
    QTest::newRow("content size negative") << "contentSize" << qint64(-8) << "Invalid content size -8 ";
    QTest::newRow("content size past the start") << "contentSize" << qint64(1) << "Invalid content size 1 ";
    QTest::newRow("content size beyond the file") << "contentSize" << (Q_INT64_C(1) << 40) << "Invalid content size ";
    QTest::newRow("meta length negative") << "metaLength" << qint64(-4) << "Invalid range of meta resource 0";
    QTest::newRow("operations past the trailer") << "operationsLength" << qint64(1000000)
                                                 << "Invalid range of the operations";
    // -1 becomes offset 99 in the file. That byte exists but belongs to the lead, so a check
    // against the bounds of the file alone would let it pass.
    QTest::newRow("operations start negative") << "operationsStart" << qint64(-1)
                                               << "Invalid range of the operations";
    QTest::newRow("index start huge") << "indexStart" << (Q_INT64_C(1) << 62)
                                      << "Invalid range of the resource collection index";
    QTest::newRow("operation count huge") << "operationCount" << (Q_INT64_C(1) << 40) << "Invalid number of operations";
    QTest::newRow("operation count negative") << "operationCount" << qint64(-1) << "Invalid number of operations";
    // 0x7ffffff0 is 2147483632 and still fits a positive 32-bit length, so it is neither shortened
    // nor taken as negative and has to be checked against the bytes left.
    QTest::newRow("operation name past the end") << "operationNameLength" << qint64(0x7ffffff0) << "Cannot read 2147483632 bytes";
    QTest::newRow("collection count huge") << "collectionCount" << (Q_INT64_C(1) << 50)
                                           << "Invalid number of resource collections";
    QTest::newRow("collection count negative") << "collectionCount" << qint64(-3)
                                               << "Invalid number of resource collections";
    QTest::newRow("collection name past the end") << "collectionNameLength" << qint64(1000000) << "Cannot read 1000000 bytes";
    QTest::newRow("collection part beyond the file") << "collectionPartStart" << (Q_INT64_C(1) << 40) << " starts at ";
    // -200 plus the block start of 100 gives the -100 in the message.
    QTest::newRow("collection part before the file") << "collectionPartStart" << qint64(-200) << " starts at -100";
    QTest::newRow("resource count huge") << "resourceCount" << (Q_INT64_C(1) << 40) << "Invalid number of resources";
    QTest::newRow("resource count negative") << "resourceCount" << qint64(-1) << "Invalid number of resources";
    QTest::newRow("resource beyond the file") << "resourceLength" << qint64(1000000) << "outside of";
    QTest::newRow("resource length negative") << "resourceLength" << qint64(-2) << "outside of";
    // -150 plus 100 gives -50, a position before the start of the file.
    QTest::newRow("resource start negative") << "resourceStart" << qint64(-150) << "outside of";
}

// Builds a small valid file, works out where each named field lies, overwrites the field of the
// current row and expects the read to fail with that row's message.
void tst_BinaryFormat::corruptInput()
{
    QFETCH(QString, field);
    QFETCH(qint64, value);
    QFETCH(QString, message);

    QTemporaryDir dir;
    // Only "comp" so that the collection block's layout is known.
    ResourceCollection meta(QByteArrayLiteral("QResources"));
    meta.appendResource(resourceOver(dir.filePath(QStringLiteral("m")), "m", "META"));
    ResourceCollection comp(QByteArrayLiteral("comp"));
    comp.appendResource(resourceOver(dir.filePath(QStringLiteral("a")), "a.7z", "archive"));
    ResourceCollectionManager manager;
    manager.insertCollection(meta);
    manager.insertCollection(comp);
    const QString path = dir.filePath(QStringLiteral("installer.dat"));
    {
        QFile out(path);
        openForWrite(&out);
        // The lead makes stored positions differ from positions in the file, so mixing up the two
        // would give wrong offsets here.
        blockingWrite(&out, QByteArray(100, 'L'));
        BinaryContent::writeBinaryContent(&out, m_operations, manager, InstallerMarker, InstallerCookie);
    }
    QByteArray bytes = readAll(path);
    const qint64 cookie = bytes.size() - 8;
    const qint64 base = 100;
    auto at = [&bytes](qint64 offset) { return qFromLittleEndian<qint64>(bytes.constData() + offset); };
    // Start of the trailer: seven numbers (index start and length, operations start and length,
    // meta count, content size, marker) are 56 bytes, and the range of the single meta resource
    // adds 16. With a second meta resource this would be 32.
    const qint64 trailer = cookie - 56 - 16;
    const qint64 index = base + at(trailer);
    const qint64 operations = base + at(trailer + 32);
    // The index entry is the collection count, the name length, the four bytes of "comp" and then
    // the start of the collection's part, again relative to the block.
    const qint64 part = base + at(index + 8 + 8 + 4);  // C, name count, "comp"
    const QHash<QString, qint64> offsets = {
        {QStringLiteral("metaCount"), cookie - 24},
        {QStringLiteral("contentSize"), cookie - 16},
        {QStringLiteral("indexStart"), trailer},
        {QStringLiteral("metaLength"), trailer + 24},
        {QStringLiteral("operationsStart"), trailer + 32},
        {QStringLiteral("operationsLength"), trailer + 40},
        {QStringLiteral("operationCount"), operations},
        {QStringLiteral("operationNameLength"), operations + 8},
        {QStringLiteral("collectionCount"), index},
        {QStringLiteral("collectionNameLength"), index + 8},
        {QStringLiteral("collectionPartStart"), index + 8 + 8 + 4},
        {QStringLiteral("resourceCount"), part},
        {QStringLiteral("resourceStart"), part + 8 + 8 + 4},
        {QStringLiteral("resourceLength"), part + 8 + 8 + 4 + 8},
    };
    // An unknown field name would otherwise give offset 0 and spoil the lead instead. The three
    // checks after it confirm that the calculated offsets hit the intended fields before anything
    // is overwritten.
    QVERIFY(offsets.contains(field));
    QCOMPARE(at(offsets.value(QStringLiteral("collectionCount"))), qint64(1));
    QCOMPARE(at(offsets.value(QStringLiteral("resourceCount"))), qint64(1));
    QCOMPARE(bytes.mid(int(part + 16), 4), QByteArray("a.7z"));

    // Eight bytes replace eight bytes, so nothing moves and the damage is confined to this field.
    bytes.replace(int(offsets.value(field)), 8, int64Bytes(value));
    writeFile(path, bytes);

    QFile in(path);
    openForRead(&in);
    QList<OperationBlob> readOperations;
    ResourceCollectionManager readManager;
    qint64 marker = 0;
    const QString error = errorOf([&] {
        BinaryContent::readBinaryContent(&in, &readOperations, &readManager, &marker, InstallerCookie);
    });
    QVERIFY2(error.contains(message), qPrintable(error));
}

void tst_BinaryFormat::fuzzRegressions()
{
    // Inputs on which the fuzzer made a reader without size checks crash, run out of
    // memory or loop for long, and the fuzzer's seeds. Each must read or fail with
    // Vantle::Error. The address-space cap turns an allocation of a size read from the
    // file (up to 2 GiB for a byte array) into a failure here too; sanitizers reserve
    // far more address space, so it is left out under them.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    rlimit previous;
    QCOMPARE(getrlimit(RLIMIT_AS, &previous), 0);
    rlimit capped = previous;
    // A soft limit may not exceed the hard one, hence the minimum; with an unlimited hard limit
    // the cap is 2^30 bytes, 1 GiB. The hard limit is left alone, so the old soft limit can be
    // restored without privileges.
    capped.rlim_cur = std::min<rlim_t>(previous.rlim_max, rlim_t(1) << 30);
    QCOMPARE(setrlimit(RLIMIT_AS, &capped), 0);
    // A guard rather than a call at the end, because a failing check returns early and the cap
    // would otherwise stay in force for the process.
    const auto restore = qScopeGuard([&previous] { setrlimit(RLIMIT_AS, &previous); });
#endif

    const QFileInfoList regressions = QDir(QStringLiteral(VANTLE_TEST_SOURCE_DIR "/fuzz-regressions"))
                                          .entryInfoList(QDir::Files, QDir::Name);
    // An empty or missing directory would make the loop pass without testing anything.
    QVERIFY(regressions.size() >= 20);
    for (const QFileInfo &file : regressions) {
        const QStringList errors = probeBinaryContent(file.absoluteFilePath());
        // At least one of the two cookies must have led to an Error. A crash or a different
        // exception would not come back as a text in this list.
        QVERIFY2(!errors.isEmpty(), qPrintable(file.fileName()));
        for (const QString &error : errors) {
            QVERIFY2(!error.isEmpty(), qPrintable(file.fileName()));
        }
    }

    const QFileInfoList seeds =
        QDir(QStringLiteral(VANTLE_TEST_SOURCE_DIR "/../../fuzz/corpus")).entryInfoList(QDir::Files, QDir::Name);
    QVERIFY(!seeds.isEmpty());
    for (const QFileInfo &file : seeds) {
        // Every seed is a valid file for one of the two cookies, except the stub, which no block ends.
        const int failures = file.fileName() == QLatin1String("stub.dat") ? 2 : 1;
        QCOMPARE(probeBinaryContent(file.absoluteFilePath()).size(), failures);
    }
}

// Starts the tests with a core application, so no display is needed. The moc output is included
// below because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_BinaryFormat)
#include "tst_binaryformat.moc"
