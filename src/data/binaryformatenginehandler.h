#pragma once

#include "data/resourcecollection.h"

#include <QHash>
#include <QReadWriteLock>

#include <QtCore/private/qabstractfileengine_p.h>

namespace Vantle {

// Makes the registered resource collections readable through Qt's file classes as
// "installer://" + collection name + "/" + resource name. One process-wide instance,
// registered with Qt while it lives.
//
// Thread-safe: engines are created on whatever thread opens a path (archives are
// extracted on worker threads) while the main thread may register or clear
// collections, so the registrations are guarded by a lock. An engine sees the
// registrations as they were when it was created.
class BinaryFormatEngineHandler : public QAbstractFileEngineHandler
{
public:
    static BinaryFormatEngineHandler *instance();

    BinaryFormatEngineHandler();
    ~BinaryFormatEngineHandler() override;

    // A new engine for a path starting with "installer://" in any letter case, else
    // null so that Qt uses its other engines.
    QAbstractFileEngine *create(const QString &fileName) const override;

    // Stores each collection under its name, replacing one of the same name.
    void registerResources(const QList<ResourceCollection> &collections);
    // Appends the whole local file localPath to the collection that fileName
    // ("installer://collection/resource") names, creating the collection if missing.
    // An earlier resource of the same name stays and is the one found.
    void registerResource(const QString &fileName, const QString &localPath);
    void clear();

private:
    Q_DISABLE_COPY(BinaryFormatEngineHandler)

    mutable QReadWriteLock m_lock;
    QHash<QByteArray, ResourceCollection> m_collections;
};

} // namespace Vantle
