#pragma once

// The installer road of a helper process that runs from a fixture bundle
// (tests/core/toolfixture.h): reads the bundle's installer data, registers
// its meta resources under ":/metadata" and its resource collections for
// "installer://", and builds the installer core from it. Throws
// Vantle::Error as the readers do.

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

template <typename Application>
std::unique_ptr<Vantle::PackageManagerCore> installerCore(SDKApp<Application> &app,
                                                          Vantle::ResourceCollectionManager *manager)
{
    QFile data(app.binaryFile());
    Vantle::openForRead(&data);
    QList<Vantle::OperationBlob> blobs;
    qint64 marker = 0;
    Vantle::BinaryContent::readBinaryContent(&data, &blobs, manager, &marker, Vantle::InstallerCookie);
    app.registerMetaResources(manager->collectionByName(QByteArrayLiteral("QResources")));
    Vantle::BinaryFormatEngineHandler::instance()->registerResources(manager->collections());
    return std::make_unique<Vantle::PackageManagerCore>(marker, blobs, QString(), QString(),
                                                        Vantle::Protocol::Debug);
}

} // namespace InstallerRoad
