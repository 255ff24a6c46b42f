#pragma once

#include "data/resourcecollection.h"

#include <QHash>

#include <QtCore/private/qabstractfileengine_p.h>

namespace Vantle {

// Serves one "installer://" + collection + "/" + resource path to Qt's file classes.
// Works on a copy of the registrations taken when the engine was created; the
// resource objects themselves are shared with every other engine on the same path,
// and only the engine that opened one reads from it or closes it.
// Read-only: opening for writing, renaming, removing and the like all fail, and
// the permissions say so. Only a registered resource (a file) and a registered
// collection (a folder) exist; the root lists the collections. Nothing throws.
class BinaryFormatEngine : public QAbstractFileEngine
{
public:
    BinaryFormatEngine(const QHash<QByteArray, ResourceCollection> &collections, const QString &fileName);
    ~BinaryFormatEngine() override;

    bool open(QIODevice::OpenMode mode) override;
    bool close() override;
    qint64 size() const override;
    qint64 pos() const override;
    bool seek(qint64 offset) override;
    bool copy(const QString &newName) override;
    QStringList entryList(QDir::Filters filters, const QStringList &nameFilters) const override;
    FileFlags fileFlags(FileFlags type = FileInfoAll) const override;
    QString fileName(FileName file = DefaultName) const override;
    void setFileName(const QString &fileName) override;
    Iterator *beginEntryList(QDir::Filters filters, const QStringList &nameFilters) override;
    qint64 read(char *data, qint64 maxlen) override;

private:
    QString m_fileName;
    ResourceCollection m_collection;
    QSharedPointer<Resource> m_resource;
    // Whether this engine opened the shared resource: only then may it read, seek or close it.
    bool m_opened = false;
    // The path names a registered collection's folder.
    bool m_isRegisteredFolder = false;
    QHash<QByteArray, ResourceCollection> m_collections;
};

} // namespace Vantle
