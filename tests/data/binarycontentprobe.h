#pragma once

#include "data/binarycontent.h"
#include "data/fileio.h"
#include "data/resourcecollectionmanager.h"
#include "foundation/errors.h"

#include <QFile>
#include <QStringList>

// Reads a file as installer data the way start-up does (all outputs, both cookies)
// and then reads every resource whole. Shared by the fuzz target and the test that
// replays what the fuzzer found: a file may fail with Vantle::Error and must do
// nothing else. Returns the error texts, one per cookie that failed.
inline QStringList probeBinaryContent(const QString &path)
{
    QStringList errors;
    for (const quint64 cookie : {Vantle::InstallerCookie, Vantle::DataFileCookie}) {
        try {
            QFile file(path);
            Vantle::openForRead(&file);
            QList<Vantle::OperationBlob> operations;
            Vantle::ResourceCollectionManager manager;
            qint64 marker = 0;
            Vantle::BinaryContent::readBinaryContent(&file, &operations, &manager, &marker, cookie);
            for (const Vantle::ResourceCollection &collection : manager.collections()) {
                for (const QSharedPointer<Vantle::Resource> &resource : collection.resources()) {
                    if (resource->open()) {
                        const QByteArray bytes = resource->readAll();
                        if (bytes.size() > resource->size()) {
                            qFatal("A resource delivered more bytes than its size");
                        }
                        resource->close();
                    }
                }
            }
        } catch (const Vantle::Error &error) {
            errors.append(error.message());
        }
    }
    return errors;
}
