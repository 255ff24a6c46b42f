/*
 * Reads the handler table of the 7-Zip plug-in once and keeps the wanted handlers as ArchiveFormat
 * records. The constructor filters the table and then checks that each wanted name was found;
 * instance() runs it under a mutex and shares the result. Callers look a name up with indexOf()
 * and pass that index to createHandler() or createOutHandler(), which ask the plug-in for an
 * object of the stored class id.
 */
#include "archive/lib7z_formats.h"

#include "archive/lib7z_exception.h"
#include "archive/sevenzip_plugin.h"

#include <QCoreApplication>
#include <QMutex>
#include <QtDebug>

#include <memory>

namespace Lib7z {

FormatRegistry::FormatRegistry(const SevenZipPlugin &plugin)
    : m_plugin(&plugin)
{
    const QStringList wanted = registeredNames();
    Abi::UInt32 count = 0;
    if (plugin.numberOfFormats(&count) != Abi::S_OK) {
        throw SevenZipException(QCoreApplication::translate("Lib7z", "Could not load codecs"));
    }
    for (Abi::UInt32 i = 0; i < count; ++i) {
        Abi::PropVariant name;
        if (plugin.handlerProperty(i, Abi::kHandlerName, name.ptr()) != Abi::S_OK) {
            continue;
        }
        const QString formatName = name.toString();
        if (!wanted.contains(formatName, Qt::CaseInsensitive)) {
            continue;
        }
        ArchiveFormat format;
        format.name = formatName;

        // A handler without a usable class id is dropped here, since no object could be created
        // from it. The size test also keeps the memcpy below from reading past the bytes. If the
        // dropped handler was the only one of its name, the final loop throws.
        Abi::PropVariant value;
        if (plugin.handlerProperty(i, Abi::kHandlerClassId, value.ptr()) != Abi::S_OK
            || value.toBytes().size() != int(sizeof(Abi::GUID))) {
            continue;
        }
        std::memcpy(&format.classId, value.toBytes().constData(), sizeof(Abi::GUID));
        if (plugin.handlerProperty(i, Abi::kHandlerExtension, value.ptr()) == Abi::S_OK) {
            // A text such as "xz TXZ" becomes "xz", "txz"; doubled blanks add no empty entry.
            format.extensions = value.toString().toLower().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        }
        if (plugin.handlerProperty(i, Abi::kHandlerAddExtension, value.ptr()) == Abi::S_OK) {
            format.addExtensions = value.toString().toLower().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        }
        if (plugin.handlerProperty(i, Abi::kHandlerSignature, value.ptr()) == Abi::S_OK) {
            format.signature = value.toBytes();
        }
        if (plugin.handlerProperty(i, Abi::kHandlerSignatureOffset, value.ptr()) == Abi::S_OK) {
            format.signatureOffset = quint32(value.toUInt64());
        }
        if (plugin.handlerProperty(i, Abi::kHandlerFlags, value.ptr()) == Abi::S_OK) {
            format.flags = quint32(value.toUInt64());
        }
        // The plug-in is asked with its own handler number i, whereas indexOf() and the create
        // methods use positions in m_formats. If only handlers 3 and 7 pass the filter, they
        // become 0 and 1 there.
        format.isArc = plugin.isArcFunction(i);
        m_formats.append(format);
    }
    for (const QString &name : wanted) {
        if (indexOf(name) < 0) {
            qWarning().noquote() << QStringLiteral("The 7-Zip plug-in %1 has no format %2.").arg(plugin.path(), name);
            throw SevenZipException(QCoreApplication::translate("Lib7z", "Could not load codecs"));
        }
    }
}

const FormatRegistry &FormatRegistry::instance()
{
    static QMutex mutex;
    static std::unique_ptr<FormatRegistry> registry;
    static bool tried = false;
    QMutexLocker locker(&mutex);
    // The flag is set before the attempt, so a failure is final: the first caller gets the
    // original exception, later ones the general one below, and the plug-in's table is not read
    // again.
    if (!tried) {
        tried = true;
        try {
            registry = std::make_unique<FormatRegistry>(SevenZipPlugin::instance());
        } catch (const SevenZipException &) {
            qWarning().noquote() << QStringLiteral("The 7-Zip plug-in %1 cannot be used: archives cannot be "
                                                   "read or written in this process.")
                                        .arg(SevenZipPlugin::libraryPath());
            throw;
        }
    }
    if (!registry) {
        throw SevenZipException(QCoreApplication::translate("Lib7z", "Could not load codecs"));
    }
    return *registry;
}

QStringList FormatRegistry::registeredNames()
{
    return {QStringLiteral("7z"), QStringLiteral("lzma"), QStringLiteral("lzma86"), QStringLiteral("xz"),
            QStringLiteral("Split")};
}

int FormatRegistry::indexOf(const QString &name) const
{
    for (int i = 0; i < m_formats.size(); ++i) {
        if (m_formats.at(i).name.compare(name, Qt::CaseInsensitive) == 0) {
            return i;
        }
    }
    return -1;
}

Abi::ComPtr<Abi::IInArchive> FormatRegistry::createHandler(int index) const
{
    if (index < 0 || index >= m_formats.size()) {
        return {};
    }
    void *object = nullptr;
    if (m_plugin->createObject(m_formats.at(index).classId, Abi::IID_IInArchive, &object) != Abi::S_OK || !object) {
        return {};
    }
    // The new object comes with one reference, which the smart pointer takes over, so no AddRef is
    // made here.
    return Abi::ComPtr<Abi::IInArchive>::adopt(static_cast<Abi::IInArchive *>(object));
}

Abi::ComPtr<Abi::IOutArchive> FormatRegistry::createOutHandler(int index) const
{
    if (index < 0 || index >= m_formats.size()) {
        return {};
    }
    void *object = nullptr;
    if (m_plugin->createObject(m_formats.at(index).classId, Abi::IID_IOutArchive, &object) != Abi::S_OK || !object) {
        return {};
    }
    return Abi::ComPtr<Abi::IOutArchive>::adopt(static_cast<Abi::IOutArchive *>(object));
}

} // namespace Lib7z
