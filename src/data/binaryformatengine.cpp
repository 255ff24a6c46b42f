/*
 * Answers Qt's file calls for one path, which setFileName resolves into a collection and perhaps a
 * resource. The other methods follow from that outcome: a resource acts as a file, a registered
 * collection as a folder, a path without a collection name as the root, and anything else as
 * missing. Size, listing and flags need no open, while reading, seeking and closing work only
 * after this engine's own successful open. Direct listings and the iterator both go through
 * entryList, so they filter alike.
 */
#include "data/binaryformatengine.h"

#include <QCoreApplication>

#include <QFile>
#include <QRegExp>

#include <algorithm>

namespace Vantle {

namespace {

// The length of "installer://": paths are cut there without looking at the scheme,
// which the handler has already matched.
constexpr int SchemeLength = 12;

// Walks a finished list of names. The index starts before the first entry because Qt calls next
// before it asks for the current one: with one entry, hasNext compares -1 with 0, then 0 with 0.
class StringListIterator : public QAbstractFileEngineIterator
{
public:
    StringListIterator(const QStringList &entries, QDir::Filters filters, const QStringList &nameFilters)
        : QAbstractFileEngineIterator(filters, nameFilters)
        , m_entries(entries)
    {
    }

    bool hasNext() const override { return m_index < m_entries.size() - 1; }

    QString next() override
    {
        if (!hasNext()) {
            return QString();
        }
        ++m_index;
        // The base class joins its path with currentFileName, so the index has to be moved first.
        return currentFilePath();
    }

    QString currentFileName() const override
    {
        return m_index < 0 || m_index >= m_entries.size() ? QString() : m_entries.at(m_index);
    }

private:
    QStringList m_entries;
    int m_index = -1;
};

} // namespace

BinaryFormatEngine::BinaryFormatEngine(const QHash<QByteArray, ResourceCollection> &collections,
                                       const QString &fileName)
    : m_collections(collections)
{
    // The lookup in setFileName needs m_collections, which the initializer has filled by now.
    setFileName(fileName);
}

BinaryFormatEngine::~BinaryFormatEngine() = default;

void BinaryFormatEngine::setFileName(const QString &fileName)
{
    m_fileName = fileName;

    QString path = fileName.mid(SchemeLength);
    while (path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    const QByteArray collectionName = path.section(QLatin1Char('/'), 0, 0).toUtf8();
    const QByteArray resourceName = path.section(QLatin1Char('/'), 1, 1).toUtf8();

    // An unknown name yields a default collection. Setting the name afterwards keeps such a path
    // apart from the root, which is recognised by its empty collection name.
    m_collection = m_collections.value(collectionName);
    m_collection.setName(collectionName);
    // A path without a resource part names the collection's folder, even when a
    // corrupt collection holds a resource with an empty name.
    m_resource = resourceName.isEmpty() ? QSharedPointer<Resource>() : m_collection.resourceByName(resourceName);
    m_isRegisteredFolder =
        resourceName.isEmpty() && !collectionName.isEmpty() && m_collections.contains(collectionName);
}

bool BinaryFormatEngine::open(QIODevice::OpenMode mode)
{
    // ReadWrite contains the WriteOnly bit and is refused as well.
    if (mode & (QIODevice::WriteOnly | QIODevice::Append | QIODevice::Truncate)) {
        setError(QFile::OpenError, QCoreApplication::translate("Vantle::BinaryFormatEngine",
                                                               "The installer's data cannot be written to."));
        return false;
    }
    // A folder, an unknown resource or a second open on the same engine fails here without setting
    // an error.
    if (m_opened || !m_resource) {
        return false;
    }
    m_opened = m_resource->open();
    if (!m_opened) {
        setError(QFile::OpenError, m_resource->errorString());
    }
    return m_opened;
}

bool BinaryFormatEngine::close()
{
    // The resource is shared, so closing it without having opened it could end another engine's
    // reading.
    if (!m_opened) {
        return false;
    }
    m_resource->close();
    m_opened = false;
    return true;
}

qint64 BinaryFormatEngine::size() const
{
    return m_resource ? m_resource->size() : 0;
}

qint64 BinaryFormatEngine::pos() const
{
    return m_opened ? m_resource->pos() : 0;
}

bool BinaryFormatEngine::seek(qint64 offset)
{
    return m_opened ? m_resource->seek(offset) : false;
}

bool BinaryFormatEngine::copy(const QString &newName)
{
    if (QFile::exists(newName)) {
        return false;
    }
    QFile target(newName);
    if (!target.open(QIODevice::WriteOnly)) {
        return false;
    }
    qint64 left = size();
    if (!open(QIODevice::ReadOnly)) {
        return false;
    }
    char buffer[4096];
    while (left > 0) {
        // A resource of 10000 bytes goes in chunks of 4096, 4096 and 1808; a short read or write
        // counts as a failure.
        const qint64 chunk = std::min<qint64>(left, sizeof(buffer));
        if (read(buffer, chunk) != chunk || target.write(buffer, chunk) != chunk) {
            close();
            return false;
        }
        left -= chunk;
    }
    close();
    return true;
}

QStringList BinaryFormatEngine::entryList(QDir::Filters filters, const QStringList &nameFilters) const
{
    if (m_resource) {
        return QStringList();
    }

    QStringList names;
    if (!m_collection.name().isEmpty()) {
        if (filters & QDir::Files) {
            for (const QSharedPointer<Resource> &resource : m_collection.resources()) {
                names.append(QString::fromUtf8(resource->name()));
            }
            // A name registered twice (an archive the installer carries and
            // the run downloaded too) opens the earlier resource alone: it is
            // one entry, or a walk of the folder (a component's archives)
            // would take the archive twice.
            names.removeDuplicates();
        }
    } else if (filters & QDir::Dirs) {
        // QHash returns its keys in no fixed order, so the root's listing has none either.
        for (const QByteArray &name : m_collections.keys()) {
            names.append(QString::fromUtf8(name));
        }
    }
    // An entry without a name would lead back to the folder's own path.
    names.removeAll(QString());

    if (nameFilters.isEmpty()) {
        return names;
    }
    QVector<QRegExp> patterns;
    for (const QString &filter : nameFilters) {
        patterns.append(QRegExp(filter, Qt::CaseInsensitive, QRegExp::Wildcard));
    }
    QStringList matching;
    for (const QString &name : qAsConst(names)) {
        // One matching pattern is enough, but it must cover the whole name, in any letter case:
        // *.7z takes Data.7Z and not data.7z.part.
        if (std::any_of(patterns.cbegin(), patterns.cend(),
                        [&name](const QRegExp &pattern) { return pattern.exactMatch(name); })) {
            matching.append(name);
        }
    }
    return matching;
}

QAbstractFileEngine::FileFlags BinaryFormatEngine::fileFlags(FileFlags type) const
{
    // Only a registered resource or a registered collection exists: an
    // archive that is missing must not pass for a folder that is there.
    const bool exists = m_resource || m_isRegisteredFolder;
    // The root is reported as a directory but without ExistsFlag, as neither condition of exists
    // covers it.
    const bool isRoot = !m_resource && m_collection.name().isEmpty();
    FileFlags flags;
    if ((type & FileType) && m_resource) {
        flags |= FileType;
    }
    if ((type & DirectoryType) && (m_isRegisteredFolder || isRoot)) {
        flags |= DirectoryType;
    }
    if ((type & ExistsFlag) && exists) {
        flags |= ExistsFlag;
    }
    // Readable by everyone, writable by no one.
    if ((type & PermsMask) && exists) {
        // Masking with type returns only the permission bits that were asked for.
        flags |= FileFlags(ReadOwnerPerm | ReadUserPerm | ReadGroupPerm | ReadOtherPerm) & type;
    }
    return flags;
}

QString BinaryFormatEngine::fileName(FileName file) const
{
    switch (file) {
    case DefaultName:
    case AbsoluteName:
    case CanonicalName:
        return m_fileName;
    case BaseName:
        // Empty parts are not counted, so a trailing slash does no harm: data/a.7z/ still gives
        // a.7z.
        return m_fileName.section(QLatin1Char('/'), -1, -1, QString::SectionSkipEmpty);
    case PathName:
    case AbsolutePathName:
    case CanonicalPathName:
        return m_fileName.section(QLatin1Char('/'), 0, -2, QString::SectionSkipEmpty);
    default:
        return QString();
    }
}

QAbstractFileEngine::Iterator *BinaryFormatEngine::beginEntryList(QDir::Filters filters,
                                                                   const QStringList &nameFilters)
{
    // The names are already filtered here, and the iterator does not test them again. Ownership of
    // it passes to the caller.
    return new StringListIterator(entryList(filters, nameFilters), filters, nameFilters);
}

qint64 BinaryFormatEngine::read(char *data, qint64 maxlen)
{
    // Qt takes -1 as a read error, whereas 0 would only mean that no data came.
    return m_opened ? m_resource->read(data, maxlen) : -1;
}

} // namespace Vantle
