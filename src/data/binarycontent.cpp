/*
 * Reads and writes one data block whose trailer tells where everything else lies. Reading works
 * backwards from the cookie: the count 24 bytes before it gives the trailer's start, the trailer
 * gives the ranges, and these are checked and made absolute before the sections are sought.
 * Writing puts out the meta resources, operations and collections first and notes their ranges for
 * the trailer. The field order in the writer and in the layout code must therefore change
 * together.
 */
#include "data/binarycontent.h"

#include "data/fileio.h"
#include "data/resourcecollectionmanager.h"
#include "foundation/errors.h"
#include "foundation/fileutils.h"

#include <QCoreApplication>
#include <QFile>
#include <QtEndian>

namespace Vantle {

namespace {

// Also bounds what may follow a block: the cookie is found with at most 1,048,568 bytes after it,
// the window less the cookie's own 8.
constexpr qint64 CookieWindow = 1024 * 1024;
const QByteArray MetaCollectionName = QByteArrayLiteral("QResources");

QString layoutTr(const char *text)
{
    return QCoreApplication::translate("BinaryLayout", text);
}

QString contentTr(const char *text)
{
    return QCoreApplication::translate("BinaryContent", text);
}

// Positions of the trailer are computed from values in the file; a seek to a
// negative offset would only draw a warning from Qt, so it is refused here.
bool seekTo(QFile *file, qint64 position)
{
    return position >= 0 && file->seek(position);
}

// A stored range must lie inside the content before the trailer; anything else
// would make the reader look at bytes that are not part of the block.
void checkInside(const Range<qint64> &relative, qint64 limit, const QString &what)
{
    // Comparing the length with limit - start avoids the sum start + length, which corrupt values
    // could overflow, and testing start first keeps that difference from being negative. With a
    // limit of 100, a start of 90 allows up to 10 bytes.
    if (relative.start() < 0 || relative.length() < 0 || relative.start() > limit
        || relative.length() > limit - relative.start()) {
        throw Error(layoutTr("Invalid range of %1: %2 bytes at %3 do not fit into the %4 bytes of content "
                             "before the trailer.")
                        .arg(what)
                        .arg(relative.length())
                        .arg(relative.start())
                        .arg(limit));
    }
}

} // namespace

qint64 BinaryContent::findMagicCookie(QFile *file, quint64 cookie)
{
    const qint64 size = file->size();
    const qint64 window = qMin(size, CookieWindow);

    QByteArray data;
    // Not every file can be mapped, so the same bytes are read normally if that fails. Mapping
    // does not move the file position; only the fallback has to restore it.
    if (uchar *mapped = window > 0 ? file->map(size - window, window) : nullptr) {
        data = QByteArray(reinterpret_cast<const char *>(mapped), int(window));
        file->unmap(mapped);
    } else {
        const qint64 position = file->pos();
        data = QByteArray(int(window), '\0');
        try {
            file->seek(size - window);
            blockingRead(file, data.data(), window);
        } catch (...) {
            file->seek(position);
            throw;
        }
        file->seek(position);
    }

    // From the end: the occurrence nearest the end of the file wins.
    for (qint64 i = window - qint64(sizeof(quint64)); i >= 0; --i) {
        // Each byte offset is tried because nothing aligns the cookie within the file. A file
        // shorter than 8 bytes makes the first index negative and goes straight to the error.
        if (qFromLittleEndian<quint64>(data.constData() + i) == cookie) {
            return size - window + i;
        }
    }
    throw Error(QCoreApplication::translate("Vantle", "No marker found, stopped after %1.")
                    .arg(humanReadableSize(window, 2)));
}

BinaryLayout BinaryContent::binaryLayout(QFile *file, quint64 cookie)
{
    BinaryLayout layout;
    const qint64 cookiePosition = findMagicCookie(file, cookie);
    layout.contentEnd = cookiePosition + 8;

    // The count, the size and the marker take 8 bytes each before the cookie, so the count is 24
    // bytes ahead of it. A cookie at offset 10 gives -14, which seekTo refuses.
    if (!seekTo(file, cookiePosition - 24)) {
        throw Error(layoutTr("Could not seek to %1 to read the embedded meta data count.").arg(cookiePosition - 24));
    }
    const qint64 metaCount = retrieveInt64(file);

    // A negative count can never be met, and one whose trailer would overflow cannot
    // be real; both fail as a mismatch before the trailer's start is even computed.
    qint64 metaBytes = 0;
    qint64 trailerStart = 0;
    // The 56 bytes are two ranges of 16 (collections and operations) plus the count, size and
    // marker of 8 each; a meta segment adds 16. With 2 segments the trailer starts 88 bytes before
    // the cookie.
    if (metaCount < 0 || __builtin_mul_overflow(metaCount, qint64(16), &metaBytes)
        || __builtin_sub_overflow(cookiePosition - 56, metaBytes, &trailerStart)) {
        throw Error(layoutTr("Unexpected mismatch of meta resources. Read %1, expected: %2.").arg(0).arg(metaCount));
    }
    if (!seekTo(file, trailerStart)) {
        throw Error(layoutTr("Could not seek to %1 to read the resource collection segment.").arg(trailerStart));
    }
    // From here the fields are read in the order in which the writer stored them, so no read can
    // be left out, not even that of the count already known.
    const Range<qint64> collections = retrieveInt64Range(file);
    // The count is bounded by the seek above, so the vector cannot grow past the file's size.
    for (qint64 i = 0; i < metaCount; ++i) {
        layout.metaSegments.append(retrieveInt64Range(file));
    }
    const Range<qint64> operations = retrieveInt64Range(file);
    retrieveInt64(file);
    layout.contentSize = retrieveInt64(file);
    layout.marker = retrieveInt64(file);
    layout.cookie = quint64(retrieveInt64(file));

    // The content must at least hold its own trailer and cannot start before the file.
    const qint64 trailerSize = layout.contentEnd - trailerStart;
    if (layout.contentSize < trailerSize || layout.contentSize > layout.contentEnd) {
        throw Error(layoutTr("Invalid content size %1 for the data that ends at offset %2.")
                        .arg(layout.contentSize)
                        .arg(layout.contentEnd));
    }
    layout.contentStart = layout.contentEnd - layout.contentSize;

    // The limit is relative to the block, like the stored ranges: a size of 500 with one meta
    // segment has an 80-byte trailer and leaves 420. The size check above keeps it from being
    // negative.
    const qint64 limit = trailerStart - layout.contentStart;
    checkInside(collections, limit, layoutTr("the resource collection index"));
    checkInside(operations, limit, layoutTr("the operations"));
    for (int i = 0; i < layout.metaSegments.count(); ++i) {
        checkInside(layout.metaSegments.at(i), limit, layoutTr("meta resource %1").arg(i));
    }

    // Moved only after all ranges have been checked, because checkInside expects relative values.
    for (Range<qint64> &segment : layout.metaSegments) {
        segment = segment.moved(layout.contentStart);
    }
    layout.operationsRange = operations.moved(layout.contentStart);
    layout.collectionsRange = collections.moved(layout.contentStart);
    if (!layout.metaSegments.isEmpty()) {
        layout.metaSpan = Range<qint64>::fromStartAndEnd(layout.metaSegments.first().start(),
                                                         layout.metaSegments.last().end());
    }
    return layout;
}

void BinaryContent::readBinaryContent(QFile *file, QList<OperationBlob> *operations,
                                      ResourceCollectionManager *manager, qint64 *marker, quint64 cookie)
{
    // Done before the manager is cleared, so a block with a broken trailer leaves the caller's
    // outputs as they were.
    const BinaryLayout layout = binaryLayout(file, cookie);

    if (manager) {
        manager->clear();
        ResourceCollection metaResources(MetaCollectionName);
        for (const Range<qint64> &segment : layout.metaSegments) {
            metaResources.appendResource(QSharedPointer<Resource>(new Resource(file->fileName(), segment)));
        }
        manager->insertCollection(metaResources);
    }

    if (operations) {
        const Range<qint64> &range = layout.operationsRange;
        if (!seekTo(file, range.start())) {
            throw Error(contentTr("Could not seek to %1 to read the operation data.").arg(range.start()));
        }
        // By the check below, a section of 48 bytes holds at most 2 operations: 16 bytes go to its
        // own two counts and 16 to each pair of empty strings.
        const qint64 count = retrieveInt64(file);
        // Each operation takes at least its two string counts; the section also holds two counts of its own.
        if (count < 0 || count > (range.length() - 16) / 16) {
            throw Error(contentTr("Invalid number of operations %1 in a section of %2 bytes.")
                            .arg(count)
                            .arg(range.length()));
        }
        for (qint64 i = 0; i < count; ++i) {
            const QString name = retrieveString(file);
            const QString xml = retrieveString(file);
            // The string reads are bounded by the file's size, not by the section, so the position
            // is checked after each pair. Operations appended before a failure stay in the
            // caller's list.
            if (file->pos() > range.end()) {
                throw Error(contentTr("The stored operations run past the end of their section at %1.")
                                .arg(range.end()));
            }
            operations->append(OperationBlob(name, xml));
        }
        retrieveInt64(file);
    }

    if (manager) {
        const qint64 indexStart = layout.collectionsRange.start();
        if (!seekTo(file, indexStart)) {
            throw Error(contentTr("Could not seek to %1 to read the resource collection block.").arg(indexStart));
        }
        manager->read(file, layout.contentStart);
    }

    // Set last, so a failure in any part read above leaves the caller's marker unchanged.
    if (marker) {
        *marker = layout.marker;
    }
}

void BinaryContent::writeBinaryContent(QFile *out, const QList<OperationBlob> &operations,
                                       const ResourceCollectionManager &manager, qint64 marker, quint64 cookie)
{
    const qint64 contentStart = out->pos();
    ResourceCollectionManager collections = manager;

    QVector<Range<qint64>> metaSegments;
    const ResourceCollection metaResources = collections.collectionByName(MetaCollectionName);
    for (const QSharedPointer<Resource> &resource : metaResources.resources()) {
        // A resource that was already open stays open; one opened here is closed again, both on
        // success and when the copy throws.
        const bool openedHere = !resource->isOpen();
        if (openedHere && !resource->open()) {
            throw Error(contentTr("Could not open meta resource. Error: %1").arg(resource->errorString()));
        }
        try {
            resource->seek(0);
            const qint64 start = out->pos();
            Resource::copyData(resource.data(), out);
            metaSegments.append(Range<qint64>::fromStartAndEnd(start, out->pos()));
        } catch (...) {
            if (openedHere) {
                resource->close();
            }
            throw;
        }
        if (openedHere) {
            resource->close();
        }
    }
    // Its bytes are already out as segments; left in, the collection would be handed to the
    // collection block's writer as well.
    collections.removeCollection(MetaCollectionName);

    const qint64 operationsStart = out->pos();
    appendInt64(out, operations.count());
    for (const OperationBlob &operation : operations) {
        appendString(out, operation.name);
        appendString(out, operation.xml);
    }
    appendInt64(out, operations.count());
    const Range<qint64> operationsRange = Range<qint64>::fromStartAndEnd(operationsStart, out->pos());

    const Range<qint64> index = collections.write(out, -contentStart);

    // Subtracting the block's start makes the stored positions independent of what precedes the
    // block: a segment at offset 1300 of a block that starts at 1000 is stored with start 300.
    appendInt64Range(out, index.moved(-contentStart));
    for (const Range<qint64> &segment : qAsConst(metaSegments)) {
        appendInt64Range(out, segment.moved(-contentStart));
    }
    appendInt64Range(out, operationsRange.moved(-contentStart));
    // Placed after the ranges, at a fixed distance from the cookie, so the reader learns their
    // number before it knows where they begin.
    appendInt64(out, metaSegments.count());
    // The size counts itself, the marker and the cookie that are still to come.
    appendInt64(out, out->pos() - contentStart + 24);
    appendInt64(out, marker);
    appendInt64(out, qint64(cookie));
}

} // namespace Vantle
