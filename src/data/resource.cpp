/*
 * Presents a stretch of a file as a QIODevice: device positions start at 0, and readData() adds
 * the segment's start to get the file offset. open() has to succeed before any read, as it opens
 * both the file engine and the device; close() closes both. Opening, closing and reading take
 * m_lock, while the name and the segment are read without it. copyData() pulls a resource through
 * read() into another file.
 */
#include "data/resource.h"

#include "data/fileio.h"
#include "foundation/errors.h"

#include <QFileDevice>
#include <QFileInfo>
#include <QMutexLocker>

#include <QtCore/private/qfsfileengine_p.h>

#include <algorithm>

#include <cerrno>

namespace Vantle {

namespace {

QByteArray nameOf(const QString &path)
{
    return QFileInfo(path).fileName().toUtf8();
}

} // namespace

Resource::Resource(const QString &path)
    : Resource(path, nameOf(path))
{
}

Resource::Resource(const QString &path, const QByteArray &name)
    : m_file(std::make_unique<QFSFileEngine>(path))
    , m_name(name)
    , m_segment(Range<qint64>::fromStartAndLength(0, QFileInfo(path).size()))
{
}

Resource::Resource(const QString &path, const Range<qint64> &segment)
    : m_file(std::make_unique<QFSFileEngine>(path))
    , m_name(nameOf(path))
    , m_segment(segment)
{
}

Resource::~Resource()
{
    if (isOpen()) {
        close();
    }
}

bool Resource::open()
{
    // Engines on several threads may race for the one handle: only one may have it.
    QMutexLocker locker(&m_lock);
    if (isOpen()) {
        return false;
    }
    if (!m_file->open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        setErrorString(m_file->errorString());
        return false;
    }
    // Unbuffered: readData() maps pos() to a file offset, which only holds while the
    // device keeps no read-ahead of its own.
    if (!QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        // Undoes the first half, so that a later open() starts afresh. Calling close() here would
        // deadlock: it takes m_lock, which is already held and not recursive.
        m_file->close();
        setErrorString(tr("Could not open Resource '%1' read-only.").arg(QString::fromUtf8(m_name)));
        return false;
    }
    return true;
}

bool Resource::open(OpenMode mode)
{
    return QIODevice::open(mode);
}

void Resource::close()
{
    QMutexLocker locker(&m_lock);
    m_file->close();
    QIODevice::close();
}

qint64 Resource::size() const
{
    return m_segment.length();
}

QByteArray Resource::name() const
{
    return m_name;
}

void Resource::setName(const QByteArray &name)
{
    m_name = name;
}

Range<qint64> Resource::segment() const
{
    return m_segment;
}

void Resource::copyData(Resource *resource, QFileDevice *target)
{
    // 10000 bytes go as 4096, 4096 and 1808. size() ignores the current position, so a resource
    // not at 0 runs short and throws.
    const qint64 size = resource->size();
    char buffer[4096];
    qint64 left = size;
    while (left > 0) {
        const qint64 chunk = std::min<qint64>(left, sizeof(buffer));
        if (resource->read(buffer, chunk) != chunk) {
            throw Error(tr("Read failed after %1 bytes: %2").arg(size - left).arg(resource->errorString()));
        }
        // A failing write need not set errno, so an older value must not pass for its reason.
        errno = 0;
        if (target->write(buffer, chunk) != chunk) {
            const int reason = errno;
            throw Error(writeFailureText(target, size - left, reason));
        }
        left -= chunk;
    }
}

qint64 Resource::readData(char *data, qint64 maxSize)
{
    const qint64 position = pos();
    // Cut to the segment, since the file may go on after it: with segment [100, 150), position 40
    // and maxSize 4096, count is 10, read from file offset 140.
    const qint64 count = std::min(maxSize, m_segment.length() - position);
    if (count <= 0) {
        return 0;
    }
    QMutexLocker locker(&m_lock);
    const qint64 previous = m_file->pos();
    if (!m_file->seek(m_segment.start() + position)) {
        setErrorString(m_file->errorString());
        return -1;
    }
    const qint64 got = m_file->read(data, count);
    m_file->seek(previous);
    if (got < 0) {
        setErrorString(m_file->errorString());
    }
    return got;
}

qint64 Resource::writeData(const char *data, qint64 maxSize)
{
    Q_UNUSED(data)
    Q_UNUSED(maxSize)
    return -1;
}

} // namespace Vantle
