#pragma once

#include "data/range.h"

#include <QByteArray>
#include <QIODevice>
#include <QMutex>

#include <memory>

class QFileDevice;
class QFSFileEngine;

namespace Vantle {

// A named, read-only stretch [start, end) of a file, presented as a device whose
// position runs from 0 to the stretch's length. Each resource reads through a handle
// of its own with explicit seeks, so many resources over one file never disturb each
// other or any other user of the file. Resources are shared (QSharedPointer) between
// collections, managers and "installer://" engines: opening or positioning one through
// any of them is seen by all. One thread at a time.
class Resource : public QIODevice
{
    Q_OBJECT
    Q_DISABLE_COPY(Resource)

public:
    // The whole file (its size at construction), named after the file-name part of path.
    explicit Resource(const QString &path);
    Resource(const QString &path, const QByteArray &name);
    // The given absolute segment of the file, named after the file-name part of path.
    Resource(const QString &path, const Range<qint64> &segment);
    ~Resource() override;

    // Opens read-only. False, with errorString() set, when already open or when the
    // file cannot be opened.
    bool open();
    void close() override;

    qint64 size() const override;

    QByteArray name() const;
    void setName(const QByteArray &name);
    Range<qint64> segment() const;

    // Copies size() bytes of an opened resource, from its current position, to target.
    // Throws Vantle::Error when fewer bytes come or go.
    static void copyData(Resource *resource, QFileDevice *target);

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 maxSize) override;

private:
    // Opens the device alone, without the handle; only open() makes a readable resource.
    bool open(OpenMode mode) override;

    std::unique_ptr<QFSFileEngine> m_file;
    // Guards the handle: opening, closing and each seek with its read.
    QMutex m_lock;
    QByteArray m_name;
    Range<qint64> m_segment;
};

} // namespace Vantle
