#pragma once

#include "data/binarycontent.h"
#include "data/fileio.h"
#include "data/resourcecollection.h"
#include "data/resourcecollectionmanager.h"
#include "foundation/errors.h"
#include "foundation/fileutils.h"
#include "foundation/logging.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QResource>
#include <QString>

#include <cstdlib>
#include <exception>

// What every road's application object adds to its Qt application class T
// (QApplication or QCoreApplication): where the installer data lies, the
// data's meta resources under ":/metadata", and a last guard that ends the
// process when an exception escapes the delivery of an event.
template <typename T> class SDKApp : public T
{
public:
    SDKApp(int &argc, char **argv) : T(argc, argv) {}

    ~SDKApp() override
    {
        for (const QByteArray &content : qAsConst(m_resources)) {
            QResource::unregisterResource(reinterpret_cast<const uchar *>(content.constData()),
                                          QStringLiteral(":/metadata"));
        }
    }

    // An exception escaping a slot or event handler would unwind through the
    // event loop: it is logged as fatal and the process ends with exit code 1,
    // with the log written out (never through Qt's abort).
    bool notify(QObject *receiver, QEvent *event) override
    {
        try {
            return T::notify(receiver, event);
        } catch (const Vantle::Error &error) {
            fatal(QStringLiteral("Exception thrown: %1").arg(error.message()));
        } catch (const std::exception &error) {
            fatal(QStringLiteral("Exception thrown: %1").arg(QString::fromLocal8Bit(error.what())));
        } catch (...) {
            fatal(QStringLiteral("Unknown exception caught."));
        }
        return false;
    }

    // "installer.dat" in the "Resources" folder beside the executable's
    // folder: X.app/Contents/Resources/installer.dat for the executable
    // X.app/Contents/MacOS/X. Without a "Resources" folder the path names
    // "installer.dat" one level above the executable's folder.
    QString binaryFile() const
    {
        QDir resources(QFileInfo(QCoreApplication::applicationFilePath()).absolutePath());
        resources.cdUp();
        resources.cd(QStringLiteral("Resources"));
        return resources.absoluteFilePath(QStringLiteral("installer.dat"));
    }

    // The maintenance tool's data file that the stub at path sends to, or an
    // empty text for an installer's own data. The file is named as the tool's
    // writer names it: the bundle's name without ".app" and ".dat", beside
    // the bundle (Tool.app gives Tool.dat, my.tool.app my.tool.dat); a stub
    // outside any bundle names its own file with its last suffix replaced.
    // Throws Vantle::Error when path cannot be read or holds no cookie.
    QString datFile(const QString &path) const
    {
        QFile file(path);
        Vantle::openForRead(&file);
        const qint64 cookiePosition = Vantle::BinaryContent::findMagicCookie(&file, Vantle::InstallerCookie);
        if (cookiePosition < 8 || !file.seek(cookiePosition - 8)) {
            return QString();
        }
        if (Vantle::retrieveInt64(&file) != Vantle::UninstallerMarker) {
            return QString();
        }

        const QFileInfo info(QFileInfo(path).absoluteFilePath());
        QString bundle;
        if (Vantle::isInBundle(info.absoluteFilePath(), &bundle)) {
            const QFileInfo bundleInfo(bundle);
            QString name = bundleInfo.fileName();
            if (name.endsWith(QLatin1String(".app"))) {
                name.chop(4);
            }
            return bundleInfo.absolutePath() + QLatin1Char('/') + name + QLatin1String(".dat");
        }
        return info.absolutePath() + QLatin1Char('/') + info.completeBaseName() + QLatin1String(".dat");
    }

    // Reads the installer data of the running bundle into operations,
    // manager and marker: a maintenance tool's data file when the bundle's
    // "installer.dat" is a maintenance tool's stub, else that file itself.
    // file is left open on the data: the resources read from it in place.
    // Throws Vantle::Error with the readers' texts.
    void readInstallerData(QFile *file, QList<Vantle::OperationBlob> *operations,
                           Vantle::ResourceCollectionManager *manager, qint64 *marker) const
    {
        readInstallerData(datFile(binaryFile()), file, operations, manager, marker);
    }

    // As above, with the maintenance tool's data file that datFile() gave
    // (empty for an installer).
    void readInstallerData(const QString &toolData, QFile *file, QList<Vantle::OperationBlob> *operations,
                           Vantle::ResourceCollectionManager *manager, qint64 *marker) const
    {
        QString path = toolData;
        quint64 cookie = Vantle::DataFileCookie;
        if (path.isEmpty()) {
            path = binaryFile();
            cookie = Vantle::InstallerCookie;
        }
        file->setFileName(path);
        Vantle::openForRead(file);
        Vantle::BinaryContent::readBinaryContent(file, operations, manager, marker, cookie);
    }

    // Every non-empty resource of collection becomes readable under
    // ":/metadata" until this object goes; one that cannot be opened, read
    // or registered is left out.
    void registerMetaResources(const Vantle::ResourceCollection &collection)
    {
        const QList<QSharedPointer<Vantle::Resource>> resources = collection.resources();
        for (const QSharedPointer<Vantle::Resource> &resource : resources) {
            const bool wasOpen = resource->isOpen();
            if (!wasOpen && !resource->open()) {
                continue;
            }
            if (resource->seek(0)) {
                // Qt reads registered data in place: the array is kept while it is registered.
                const QByteArray content = resource->readAll();
                if (!content.isEmpty() &&
                    QResource::registerResource(reinterpret_cast<const uchar *>(content.constData()),
                                                QStringLiteral(":/metadata"))) {
                    m_resources.append(content);
                }
            }
            if (!wasOpen) {
                resource->close();
            }
        }
    }

private:
    [[noreturn]] static void fatal(const QString &text)
    {
        // The process's own handler logs, writes the log file and ends with 1.
        messageHandler(QtFatalMsg, QMessageLogContext(), text);
        std::_Exit(1);
    }

    QList<QByteArray> m_resources;
};
