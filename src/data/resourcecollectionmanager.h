#pragma once

#include "data/range.h"
#include "data/resourcecollection.h"

#include <QHash>

class QFileDevice;

namespace Vantle {

// The resource collections of one installer data, keyed by name, and the reader and
// writer of the data format's collection block. A value type: copies share the
// resource objects.
class ResourceCollectionManager
{
public:
    // Stores the collection under its name, replacing one of the same name.
    void insertCollection(const ResourceCollection &collection);
    void removeCollection(const QByteArray &name);
    void clear();
    int collectionCount() const;

    // A copy of the stored collection; an unknown name gives a new empty collection
    // named by a fresh UUID, not by the asked name.
    ResourceCollection collectionByName(const QByteArray &name) const;
    QList<ResourceCollection> collections() const;

    // Reads a collection block whose index starts at the device's position; stored
    // positions are relative to base. Adds to the collections already held. Counts and
    // positions that cannot lie within the device's file throw Vantle::Error before
    // anything is allocated for them.
    void read(QFileDevice *device, qint64 base);
    // Writes the whole block at the device's position, storing file offset + offset
    // for every position, and returns the absolute range of the block's index. Opens
    // every resource and leaves it open; one that cannot be opened (also one already
    // open) throws Vantle::Error.
    Range<qint64> write(QFileDevice *device, qint64 offset) const;

private:
    QHash<QByteArray, ResourceCollection> m_collections;
};

} // namespace Vantle
