#pragma once

// The installer road of a helper process that runs from a fixture bundle
// (tests/core/toolfixture.h): reads the bundle's installer data, registers
// its meta resources under ":/metadata" and its resource collections for
// "installer://", and builds the installer core from it. Throws
// Vantle::Error as the readers do. A maintenance tool's helper reads its
// data file the same way.

#include "app/sdkapp.h"
#include "core/packagemanagercore.h"
#include "data/binarycontent.h"
#include "data/binaryformatenginehandler.h"
#include "data/resourcecollectionmanager.h"
#include "data/fileio.h"

#include <QCoreApplication>
#include <QFile>

#include <memory>

namespace InstallerRoad {

// Reads the installer data in path, written with cookie, into operations
// and manager, registers its meta resources under ":/metadata" and returns
// the data's marker.
template <typename Application>
qint64 readData(SDKApp<Application> &app, const QString &path, quint64 cookie, QList<Vantle::OperationBlob> *operations,
                Vantle::ResourceCollectionManager *manager)
{
    QFile data(path);
    Vantle::openForRead(&data);
    qint64 marker = 0;
    Vantle::BinaryContent::readBinaryContent(&data, operations, manager, &marker, cookie);
    app.registerMetaResources(manager->collectionByName(QByteArrayLiteral("QResources")));
    return marker;
}

template <typename Application>
std::unique_ptr<Vantle::PackageManagerCore> installerCore(SDKApp<Application> &app,
                                                          Vantle::ResourceCollectionManager *manager)
{
    QList<Vantle::OperationBlob> blobs;
    const qint64 marker = readData(app, app.binaryFile(), Vantle::InstallerCookie, &blobs, manager);
    Vantle::BinaryFormatEngineHandler::instance()->registerResources(manager->collections());
    return std::make_unique<Vantle::PackageManagerCore>(marker, blobs, QString(), QString(),
                                                        Vantle::Protocol::Debug);
}

} // namespace InstallerRoad
