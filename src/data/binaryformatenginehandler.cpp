/*
 * Gives each matching path a new engine with its own copy of the collection table, which
 * registering and clearing change under the write lock.
 */
#include "data/binaryformatenginehandler.h"

#include "data/binaryformatengine.h"

namespace Vantle {

namespace {

const QString Scheme = QStringLiteral("installer://");

} // namespace

BinaryFormatEngineHandler *BinaryFormatEngineHandler::instance()
{
    // Built on the first call. The base class constructor registers the handler with Qt, so
    // installer paths can be opened only after that.
    static BinaryFormatEngineHandler handler;
    return &handler;
}

BinaryFormatEngineHandler::BinaryFormatEngineHandler() = default;

BinaryFormatEngineHandler::~BinaryFormatEngineHandler() = default;

QAbstractFileEngine *BinaryFormatEngineHandler::create(const QString &fileName) const
{
    if (!fileName.startsWith(Scheme, Qt::CaseInsensitive)) {
        return nullptr;
    }
    QHash<QByteArray, ResourceCollection> collections;
    {
        QReadLocker locker(&m_lock);
        // QHash shares its data until one side changes it, so the copy is cheap and the lock is
        // held briefly.
        collections = m_collections;
    }
    return new BinaryFormatEngine(collections, fileName);
}

void BinaryFormatEngineHandler::registerResources(const QList<ResourceCollection> &collections)
{
    QWriteLocker locker(&m_lock);
    for (const ResourceCollection &collection : collections) {
        m_collections.insert(collection.name(), collection);
    }
}

void BinaryFormatEngineHandler::registerResource(const QString &fileName, const QString &localPath)
{
    QString path = fileName.mid(Scheme.size());
    while (path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    // Paths must be split just as in the engine's setFileName, or a registered resource would not
    // be found.
    const QByteArray collectionName = path.section(QLatin1Char('/'), 0, 0).toUtf8();
    const QByteArray resourceName = path.section(QLatin1Char('/'), 1, 1).toUtf8();
    QSharedPointer<Resource> resource(new Resource(localPath, resourceName));

    // One write lock covers both lookup and insertion, so two threads adding to the same new
    // collection cannot replace each other's entry.
    QWriteLocker locker(&m_lock);
    auto it = m_collections.find(collectionName);
    if (it == m_collections.end()) {
        it = m_collections.insert(collectionName, ResourceCollection(collectionName));
    }
    it->appendResource(resource);
}

void BinaryFormatEngineHandler::clear()
{
    QWriteLocker locker(&m_lock);
    m_collections.clear();
}

} // namespace Vantle
