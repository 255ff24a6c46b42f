/*
 * Checks resources, which are read-only windows onto a byte range of a file, then the named
 * collections that group them and the manager that writes and reads these as one binary block. The
 * block tests compare the written bytes with a layout spelled out by hand and read it back, both
 * at the start of a file and behind other data. Fixtures live in a directory local to the test
 * function, so no state passes between tests.
 */
#include "data/fileio.h"
#include "data/resource.h"
#include "data/resourcecollection.h"
#include "data/resourcecollectionmanager.h"
#include "foundation/errors.h"

#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

using namespace Vantle;

namespace {

// Spells out expected numbers as the block stores them, 8 bytes each with the lowest first,
// whatever the machine's own byte order.
QByteArray int64Bytes(std::initializer_list<qint64> values)
{
    QByteArray bytes;
    for (const qint64 value : values) {
        char buffer[8];
        qToLittleEndian<qint64>(value, buffer);
        bytes.append(buffer, 8);
    }
    return bytes;
}

QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        qFatal("Cannot write %s", qPrintable(path));
    }
    return path;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Byte i has the value i modulo 256, so in arrays of up to 256 bytes a wrong value tells which
// position it came from.
QByteArray counting(int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i) {
        bytes[i] = char(i);
    }
    return bytes;
}

} // namespace

class tst_Resources : public QObject
{
    Q_OBJECT

private slots:
    void segmentReads();
    void wholeFile();
    void openOnlyOnce();
    void openFailure();
    void neverWrites();
    void resourcesShareOneFileWithoutDisturbance();
    void copyData();

    void collections();
    void manager();

    void goldenBlock();
    void blockWithOffset();
    void emptyBlock();
    void writeFailsOnAnOpenResource();
};

void tst_Resources::segmentReads()
{
    QTemporaryDir dir;
    const QByteArray bytes = counting(200);
    const QString path = writeFile(dir, QStringLiteral("file.bin"), bytes);
    // The end is exclusive: 100 to 110 covers the 10 bytes 100 to 109. Positions in the resource
    // count from the start of the range.
    Resource resource(path, Range<qint64>::fromStartAndEnd(100, 110));
    QCOMPARE(resource.size(), qint64(10));
    QCOMPARE(resource.name(), QByteArray("file.bin"));
    QVERIFY(resource.open());
    QCOMPARE(resource.readAll(), bytes.mid(100, 10));
    QVERIFY(resource.seek(8));
    // Position 8 is file position 108, so only 2 of the 5 requested bytes are left. The file goes
    // on after the range, but those bytes must not show up.
    QCOMPARE(resource.read(5), bytes.mid(108, 2));
    QVERIFY(resource.atEnd());
    // Seeking past the end succeeds and just leaves nothing to read; seeking back makes data
    // available again.
    QVERIFY(resource.seek(12));
    QCOMPARE(resource.read(5), QByteArray());
    QVERIFY(resource.seek(3));
    QCOMPARE(resource.read(4), bytes.mid(103, 4));
}

void tst_Resources::wholeFile()
{
    QTemporaryDir dir;
    const QString path = writeFile(dir, QStringLiteral("archive.7z"), "0123456789");
    Resource byPath(path);
    QCOMPARE(byPath.name(), QByteArray("archive.7z"));
    QCOMPARE(byPath.segment(), Range<qint64>::fromStartAndEnd(0, 10));
    Resource named(path, QByteArrayLiteral("other.7z"));
    QCOMPARE(named.name(), QByteArray("other.7z"));
    QVERIFY(named.open());
    QCOMPARE(named.readAll(), QByteArray("0123456789"));
}

void tst_Resources::openOnlyOnce()
{
    QTemporaryDir dir;
    Resource resource(writeFile(dir, QStringLiteral("r"), "hello"));
    QVERIFY(!resource.isOpen());
    QVERIFY(resource.open());
    QVERIFY(resource.seek(1));
    // The second open() fails but must leave the first one intact, position included: reading goes
    // on after the "h".
    QVERIFY(!resource.open());
    QVERIFY(resource.isOpen());
    QCOMPARE(resource.pos(), qint64(1));
    QCOMPARE(resource.readAll(), QByteArray("ello"));
    resource.close();
    QVERIFY(!resource.isOpen());
    QVERIFY(resource.open());
    QCOMPARE(resource.readAll(), QByteArray("hello"));
}

void tst_Resources::openFailure()
{
    QTemporaryDir dir;
    // Constructing a resource for a missing file is allowed; the failure shows in open(), which
    // leaves an error text.
    Resource missing(dir.filePath(QStringLiteral("missing.7z")));
    QVERIFY(!missing.open());
    QVERIFY(!missing.isOpen());
    QVERIFY(!missing.errorString().isEmpty());
}

void tst_Resources::neverWrites()
{
    QTemporaryDir dir;
    const QString path = writeFile(dir, QStringLiteral("r"), "hello");
    Resource resource(path);
    QVERIFY(resource.open());
    QTest::ignoreMessage(QtWarningMsg, "QIODevice::write (Vantle::Resource): ReadOnly device");
    QCOMPARE(resource.write("x"), qint64(-1));
    QCOMPARE(readAll(path), QByteArray("hello"));
}

// Two resources and a plain QFile read one file in turns, each with its own position. After 7
// bytes the second resource stands at file position 57 and has 33 left before its end at 90.
void tst_Resources::resourcesShareOneFileWithoutDisturbance()
{
    QTemporaryDir dir;
    const QByteArray bytes = counting(100);
    const QString path = writeFile(dir, QStringLiteral("shared.bin"), bytes);
    Resource first(path, Range<qint64>::fromStartAndEnd(10, 30));
    Resource second(path, Range<qint64>::fromStartAndEnd(50, 90));
    QFile other(path);
    QVERIFY(other.open(QIODevice::ReadOnly));
    QVERIFY(other.seek(77));
    QVERIFY(first.open());
    QVERIFY(second.open());
    QCOMPARE(first.read(5), bytes.mid(10, 5));
    QCOMPARE(second.read(7), bytes.mid(50, 7));
    QCOMPARE(first.read(5), bytes.mid(15, 5));
    QCOMPARE(other.read(3), bytes.mid(77, 3));
    QCOMPARE(second.readAll(), bytes.mid(57, 33));
}

void tst_Resources::copyData()
{
    QTemporaryDir dir;
    const QByteArray bytes = counting(10000);
    const QString path = writeFile(dir, QStringLiteral("big.bin"), bytes);
    Resource resource(path, Range<qint64>::fromStartAndEnd(100, 9100));
    QVERIFY(resource.open());
    QFile target(dir.filePath(QStringLiteral("copy.bin")));
    openForWrite(&target);
    Resource::copyData(&resource, &target);
    target.close();
    QCOMPARE(readAll(target.fileName()), bytes.mid(100, 9000));

    // From anywhere but the start the copy runs into the resource's end.
    QVERIFY(resource.seek(4000));
    openForWrite(&target);
    try {
        Resource::copyData(&resource, &target);
        QFAIL("copyData from the middle did not fail");
    } catch (const Error &error) {
        QVERIFY2(error.message().startsWith(QStringLiteral("Read failed after 4096 bytes: ")),
                 qPrintable(error.message()));
    }
}

void tst_Resources::collections()
{
    QTemporaryDir dir;
    ResourceCollection unnamed;
    // A collection without a name makes one up, 38 characters with the braces, and two such
    // collections get different names.
    QCOMPARE(unnamed.name().size(), 38);
    QVERIFY(unnamed.name().startsWith('{') && unnamed.name().endsWith('}'));
    QVERIFY(ResourceCollection().name() != unnamed.name());

    ResourceCollection collection(QByteArrayLiteral("comp"));
    QObject parent;
    auto *owned = new Resource(writeFile(dir, QStringLiteral("a.7z"), "a"));
    // A QObject parent deletes its children, which would clash with the shared pointers, so
    // appendResource() has to detach the resource.
    owned->setParent(&parent);
    const QSharedPointer<Resource> first(owned);
    const QSharedPointer<Resource> second(new Resource(writeFile(dir, QStringLiteral("b.7z"), "b")));
    // Has the same name as first. The collection keeps both, and a lookup by name returns the one
    // appended first.
    const QSharedPointer<Resource> twin(new Resource(writeFile(dir, QStringLiteral("a2"), "2"), QByteArrayLiteral("a.7z")));
    collection.appendResource(first);
    collection.appendResources({second, twin});
    QCOMPARE(first->parent(), nullptr);  // the shared pointers alone own it
    QCOMPARE(collection.resources(), (QList<QSharedPointer<Resource>>{first, second, twin}));
    QCOMPARE(collection.resourceByName("a.7z"), first);
    QVERIFY(collection.resourceByName("A.7Z").isNull());
    QVERIFY(collection.resourceByName("missing").isNull());

    // Copies share the resource objects.
    const ResourceCollection copy = collection;
    QVERIFY(copy.resourceByName("b.7z")->open());
    QVERIFY(collection.resourceByName("b.7z")->isOpen());
}

void tst_Resources::manager()
{
    ResourceCollectionManager manager;
    manager.insertCollection(ResourceCollection(QByteArrayLiteral("a")));
    ResourceCollection replacement(QByteArrayLiteral("a"));
    QTemporaryDir dir;
    replacement.appendResource(QSharedPointer<Resource>(new Resource(writeFile(dir, QStringLiteral("x"), "x"))));
    // Inserting under a known name replaces the old collection: "a" then holds the one resource of
    // the replacement, and "b" brings the count to 2.
    manager.insertCollection(replacement);
    manager.insertCollection(ResourceCollection(QByteArrayLiteral("b")));
    QCOMPARE(manager.collectionCount(), 2);
    QCOMPARE(manager.collectionByName("a").resources().size(), 1);
    QCOMPARE(manager.collections().size(), 2);

    // An unknown name gives an empty collection with a made-up name instead of an error, so a miss
    // can be told by comparing names.
    const ResourceCollection missing = manager.collectionByName("nosuch");
    QVERIFY(missing.name() != QByteArray("nosuch"));
    QCOMPARE(missing.name().size(), 38);
    QVERIFY(missing.resources().isEmpty());

    manager.removeCollection("a");
    QCOMPARE(manager.collectionCount(), 1);
    manager.clear();
    QCOMPARE(manager.collectionCount(), 0);
}

void tst_Resources::goldenBlock()
{
    QTemporaryDir dir;
    ResourceCollection collection(QByteArrayLiteral("A"));
    collection.appendResource(
        QSharedPointer<Resource>(new Resource(writeFile(dir, QStringLiteral("src"), "hello"), QByteArrayLiteral("r"))));
    ResourceCollectionManager manager;
    manager.insertCollection(collection);

    QFile block(dir.filePath(QStringLiteral("block.bin")));
    openForWrite(&block);
    const Range<qint64> index = manager.write(&block, 0);
    block.close();
    QCOMPARE(index, Range<qint64>::fromStartAndEnd(46, 87));

    // The collection count is at 0 and the resource count of "A" at 8, followed by the name length
    // and "r". From 25 come the data's start 41 and length 5, and "hello" fills 41 to 46.
    QByteArray expected = int64Bytes({1, 1, 1}) + "r" + int64Bytes({41, 5}) + "hello";
    // The index starts at 46 with the count, the name length and "A". Then come start 8 and length
    // 38 of the collection's part, 8 + 38 = 46, and the count again, ending at 87.
    expected += int64Bytes({1, 1}) + "A" + int64Bytes({8, 38, 1});
    QCOMPARE(readAll(block.fileName()).toHex(), expected.toHex());

    openForRead(&block);
    // read() expects the device to stand at the index, not at the start of the block.
    QVERIFY(block.seek(46));
    ResourceCollectionManager read;
    read.read(&block, 0);
    QCOMPARE(read.collectionCount(), 1);
    const QList<QSharedPointer<Resource>> resources = read.collectionByName("A").resources();
    QCOMPARE(resources.size(), 1);
    QCOMPARE(resources.first()->name(), QByteArray("r"));
    QCOMPARE(resources.first()->segment(), Range<qint64>::fromStartAndEnd(41, 46));
    QVERIFY(resources.first()->open());
    QCOMPARE(resources.first()->readAll(), QByteArray("hello"));
}

void tst_Resources::blockWithOffset()
{
    QTemporaryDir dir;
    ResourceCollection collection(QByteArrayLiteral("A"));
    collection.appendResource(
        QSharedPointer<Resource>(new Resource(writeFile(dir, QStringLiteral("src"), "hello"), QByteArrayLiteral("r"))));
    ResourceCollectionManager manager;
    manager.insertCollection(collection);

    QFile block(dir.filePath(QStringLiteral("block.bin")));
    openForWrite(&block);
    blockingWrite(&block, QByteArray(1000, 'x'));
    // The offset is added to positions as they are stored: the data lies at 1041 in the file and
    // is stored as 41. The returned range is not shifted.
    const Range<qint64> index = manager.write(&block, -1000);
    block.close();
    QCOMPARE(index, Range<qint64>::fromStartAndEnd(1046, 1087));
    // Stored positions are those of the block written at 0.
    QByteArray expected = int64Bytes({1, 1, 1}) + "r" + int64Bytes({41, 5}) + "hello";
    expected += int64Bytes({1, 1}) + "A" + int64Bytes({8, 38, 1});
    QCOMPARE(readAll(block.fileName()).mid(1000).toHex(), expected.toHex());

    openForRead(&block);
    QVERIFY(block.seek(1046));
    ResourceCollectionManager read;
    // The opposite sign undoes the shift: 41 + 1000 = 1041, where the data lies in this file.
    read.read(&block, 1000);
    const QSharedPointer<Resource> resource = read.collectionByName("A").resourceByName("r");
    QVERIFY(resource);
    QCOMPARE(resource->segment(), Range<qint64>::fromStartAndEnd(1041, 1046));
    QVERIFY(resource->open());
    QCOMPARE(resource->readAll(), QByteArray("hello"));
}

void tst_Resources::emptyBlock()
{
    QTemporaryDir dir;
    QFile block(dir.filePath(QStringLiteral("block.bin")));
    openForWrite(&block);
    // Three zero counts remain, the leading one and the two that enclose the index from 8 on: 3 *
    // 8 = 24 bytes.
    QCOMPARE(ResourceCollectionManager().write(&block, 0), Range<qint64>::fromStartAndEnd(8, 24));
    block.close();
    QCOMPARE(readAll(block.fileName()), QByteArray(24, '\0'));
}

void tst_Resources::writeFailsOnAnOpenResource()
{
    QTemporaryDir dir;
    const QSharedPointer<Resource> resource(
        new Resource(writeFile(dir, QStringLiteral("src"), "hello"), QByteArrayLiteral("r")));
    ResourceCollection collection(QByteArrayLiteral("A"));
    collection.appendResource(resource);
    ResourceCollectionManager manager;
    manager.insertCollection(collection);
    // Writing opens the resource itself, and open() fails on one already open, so the write
    // throws. Resources must be closed before they are written.
    QVERIFY(resource->open());

    QFile block(dir.filePath(QStringLiteral("block.bin")));
    openForWrite(&block);
    try {
        manager.write(&block, 0);
        QFAIL("writing an open resource did not fail");
    } catch (const Error &error) {
        QVERIFY2(error.message().startsWith(QStringLiteral("Could not open resource r: ")),
                 qPrintable(error.message()));
    }
}

QTEST_GUILESS_MAIN(tst_Resources)
#include "tst_resources.moc"
