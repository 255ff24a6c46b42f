/*
 * Holds collections in a hash and converts them to and from one block of a binary file. write()
 * puts down a collection count, then one part per collection (resource count, entry table,
 * resource data), and last an index that names each part and its range. read() goes the other way:
 * it starts at the index, jumps to each part and builds resources from the entry table without
 * loading their data. The hash gives the parts no particular order, so they are found through the
 * index alone.
 */
#include "data/resourcecollectionmanager.h"

#include "data/fileio.h"
#include "foundation/errors.h"

#include <QCoreApplication>
#include <QFileDevice>

namespace Vantle {

namespace {

// The manager is no QObject and has no tr() of its own; translations are looked up under this
// fixed context.
QString tr(const char *text)
{
    return QCoreApplication::translate("ResourceCollectionManager", text);
}

// A stored name takes at least its 8-byte count and a range 16 bytes.
constexpr qint64 MinimumEntrySize = 8 + 16;

// Refuses a count whose entries cannot fit into what is left of the file, so that a
// corrupt count neither loops for long over zeros read past the end nor grows lists.
void checkCount(QFileDevice *device, qint64 count, const QString &what)
{
    const qint64 left = device->size() - device->pos();
    // Dividing avoids the overflow that multiplying a huge count could cause. With 100 bytes left,
    // at most 4 entries of 24 bytes fit, so a count of 5 throws.
    if (count < 0 || count > left / MinimumEntrySize) {
        throw Error(tr("Invalid number of %1 in %2: %3 at offset %4, with %5 bytes left.")
                        .arg(what, device->fileName())
                        .arg(count)
                        .arg(device->pos() - 8)
                        .arg(left));
    }
}

} // namespace

void ResourceCollectionManager::insertCollection(const ResourceCollection &collection)
{
    m_collections.insert(collection.name(), collection);
}

void ResourceCollectionManager::removeCollection(const QByteArray &name)
{
    m_collections.remove(name);
}

void ResourceCollectionManager::clear()
{
    m_collections.clear();
}

int ResourceCollectionManager::collectionCount() const
{
    return m_collections.count();
}

ResourceCollection ResourceCollectionManager::collectionByName(const QByteArray &name) const
{
    return m_collections.value(name);
}

QList<ResourceCollection> ResourceCollectionManager::collections() const
{
    return m_collections.values();
}

void ResourceCollectionManager::read(QFileDevice *device, qint64 base)
{
    const qint64 fileSize = device->size();
    const qint64 collectionCount = retrieveInt64(device);
    checkCount(device, collectionCount, tr("resource collections"));
    for (qint64 i = 0; i < collectionCount; ++i) {
        const QByteArray collectionName = retrieveByteArray(device);
        const Range<qint64> part = retrieveInt64Range(device).moved(base);
        if (part.start() < 0 || part.start() > fileSize) {
            throw Error(tr("Resource collection %1 starts at %2, outside of %3 (%4 bytes).")
                            .arg(QString::fromUtf8(collectionName))
                            .arg(part.start())
                            .arg(device->fileName())
                            .arg(fileSize));
        }
        // The index and the parts are read through the same device, so the place of the next index
        // entry is kept here and restored after the part.
        const qint64 indexPosition = device->pos();
        device->seek(part.start());

        ResourceCollection collection(collectionName);
        const qint64 resourceCount = retrieveInt64(device);
        checkCount(device, resourceCount, tr("resources"));
        for (qint64 j = 0; j < resourceCount; ++j) {
            const QByteArray name = retrieveByteArray(device);
            const Range<qint64> segment = retrieveInt64Range(device).moved(base);
            if (segment.start() < 0 || segment.length() < 0 || segment.end() > fileSize) {
                throw Error(tr("Resource %1 of collection %2 covers bytes %3 to %4, outside of %5 (%6 bytes).")
                                .arg(QString::fromUtf8(name), QString::fromUtf8(collectionName))
                                .arg(segment.start())
                                .arg(segment.end())
                                .arg(device->fileName())
                                .arg(fileSize));
            }
            // Only the file name and the segment are recorded; the bytes are read later through
            // the resource's own handle. The constructor names it after the file, so the stored
            // name has to be set afterwards.
            QSharedPointer<Resource> resource(new Resource(device->fileName(), segment));
            resource->setName(name);
            collection.appendResource(resource);
        }
        device->seek(indexPosition);
        insertCollection(collection);
    }
}

Range<qint64> ResourceCollectionManager::write(QFileDevice *device, qint64 offset) const
{
    struct IndexEntry
    {
        QByteArray name;
        Range<qint64> part;
    };
    QList<IndexEntry> index;

    appendInt64(device, m_collections.count());
    for (const ResourceCollection &collection : m_collections) {
        const qint64 partStart = device->pos();
        const QList<QSharedPointer<Resource>> resources = collection.resources();
        appendInt64(device, resources.count());

        // The table stores data positions before the data exists, so the table's size is added up
        // first. MinimumEntrySize is exactly what an entry takes besides its name. In a block at
        // file position 0 with offset 0, a first collection has its table at 16; names of 1 and 2
        // bytes make it 25 + 26 bytes long, so the data starts at 67.
        qint64 dataPosition = device->pos() + offset;
        for (const QSharedPointer<Resource> &resource : resources) {
            dataPosition += resource->name().size() + MinimumEntrySize;
        }
        for (const QSharedPointer<Resource> &resource : resources) {
            appendByteArray(device, resource->name());
            appendInt64Range(device, Range<qint64>::fromStartAndLength(dataPosition, resource->size()));
            dataPosition += resource->size();
        }
        // The data has to follow in the order of the table, without gaps, or the stored ranges
        // point at the wrong bytes. A throw here leaves the part half written.
        for (const QSharedPointer<Resource> &resource : resources) {
            if (!resource->open()) {
                throw Error(tr("Could not open resource %1: %2")
                                .arg(QString::fromUtf8(resource->name()), resource->errorString()));
            }
            Resource::copyData(resource.data(), device);
        }
        // read() adds its base to these positions, so base has to cancel offset: a part at 5000
        // written with offset -5000 is stored as 0 and found again with base 5000.
        index.append({collection.name(), Range<qint64>::fromStartAndEnd(partStart + offset, device->pos() + offset)});
    }

    const qint64 indexStart = device->pos();
    appendInt64(device, index.count());
    for (const IndexEntry &entry : qAsConst(index)) {
        appendByteArray(device, entry.name);
        appendInt64Range(device, entry.part);
    }
    appendInt64(device, index.count());
    // Covers both copies of the count and the entries between them. Unlike the stored ranges, it
    // does not include offset.
    return Range<qint64>::fromStartAndEnd(indexStart, device->pos());
}

} // namespace Vantle
