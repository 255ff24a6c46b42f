/*
 * Loads the 7-Zip shared library, resolves its C entry points and refuses it unless it reports the
 * interface layout declared for it. load() does the checking and builds a new object, while
 * instance() calls it once per process under a mutex and then keeps handing out the same object.
 * The library path can change only until that first attempt. Calls into the plug-in are then
 * forwarded through the function pointers stored at load time.
 */
#include "archive/sevenzip_plugin.h"

#include "archive/lib7z_exception.h"
#include "archive/sevenzip_com.h"

#include <QCoreApplication>
#include <QFile>
#include <QMutex>
#include <QtDebug>

#include <dlfcn.h>

namespace Lib7z {

namespace {

// Interface type 0: IUnknown has no virtual destructor (7-Zip 23 and later); 1 is the older layout
// with two destructor slots after Release, which our declarations do not describe.
constexpr quint32 kExpectedInterfaceType = 0;

// Returns the exception instead of throwing it, so each caller's throw visibly ends its path. The
// detailed reason goes only to the log; the exception carries a general translated text.
SevenZipException loadFailure(const QString &path, const QString &reason)
{
    qWarning().noquote() << QStringLiteral("Refusing 7-Zip plug-in %1: %2").arg(path, reason);
    return SevenZipException(QCoreApplication::translate("Lib7z", "Could not load codecs"));
}

template <typename F>
F symbol(void *handle, const char *name)
{
    return reinterpret_cast<F>(dlsym(handle, name));
}

} // namespace

SevenZipPlugin::~SevenZipPlugin() = default;

QString SevenZipPlugin::defaultPath()
{
    return QStringLiteral("/usr/lib/p7zip/7z.so");
}

std::unique_ptr<SevenZipPlugin> SevenZipPlugin::load(const QString &path)
{
    const QByteArray nativePath = QFile::encodeName(path);
    // RTLD_NOW makes an unresolved symbol fail here and not in a later call; RTLD_LOCAL keeps the
    // plug-in's exports out of symbol lookup for libraries loaded afterwards.
    void *handle = dlopen(nativePath.constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        throw loadFailure(path, QString::fromLocal8Bit(dlerror()));
    }

    std::unique_ptr<SevenZipPlugin> plugin(new SevenZipPlugin);
    plugin->m_path = path;
    plugin->m_handle = handle;
    plugin->m_createObject = symbol<Abi::CreateObjectFunc>(handle, "CreateObject");
    plugin->m_numberOfFormats = symbol<Abi::GetNumberOfFormatsFunc>(handle, "GetNumberOfFormats");
    plugin->m_handlerProperty = symbol<Abi::GetHandlerProperty2Func>(handle, "GetHandlerProperty2");
    plugin->m_getIsArc = symbol<Abi::GetIsArcFunc>(handle, "GetIsArc");
    const auto moduleProp = symbol<Abi::GetModulePropFunc>(handle, "GetModuleProp");
    if (!plugin->m_createObject || !plugin->m_numberOfFormats || !plugin->m_handlerProperty
        || !plugin->m_getIsArc || !moduleProp) {
        // Not closed: a library that got this far may have registered static objects.
        throw loadFailure(path, QStringLiteral("the library lacks the plug-in's functions"));
    }

    Abi::PropVariant interfaceType;
    // The type is tested before ulVal is read, because the union member means nothing under
    // another type.
    if (moduleProp(Abi::kModuleInterfaceType, interfaceType.ptr()) != Abi::S_OK
        || interfaceType.type() != Abi::VT_UI4) {
        throw loadFailure(path, QStringLiteral("the library does not report its interface type"));
    }
    // With the other layout, slots after Release sit two further on and calls would reach the
    // wrong methods, so this is settled before any object is created.
    if (interfaceType.value().ulVal != kExpectedInterfaceType) {
        throw loadFailure(path, QStringLiteral("interface type %1 is not the supported type %2")
                                    .arg(interfaceType.value().ulVal)
                                    .arg(kExpectedInterfaceType));
    }
    Abi::PropVariant version;
    if (moduleProp(Abi::kModuleVersion, version.ptr()) != Abi::S_OK || version.type() != Abi::VT_UI4) {
        throw loadFailure(path, QStringLiteral("the library does not report its version"));
    }
    plugin->m_version = version.value().ulVal;
    return plugin;
}

namespace {

struct ProcessPlugin
{
    QMutex mutex;
    QString path = SevenZipPlugin::defaultPath();
    std::unique_ptr<SevenZipPlugin> plugin;
    bool tried = false;
};

ProcessPlugin &processPlugin()
{
    static ProcessPlugin state;
    return state;
}

} // namespace

const SevenZipPlugin &SevenZipPlugin::instance()
{
    ProcessPlugin &state = processPlugin();
    QMutexLocker locker(&state.mutex);
    if (!state.tried) {
        // Set before load(), which may throw: a failed attempt leaves tried true and plugin null,
        // so later calls throw below without loading again.
        state.tried = true;
        state.plugin = load(state.path);
    }
    if (!state.plugin) {
        throw SevenZipException(QCoreApplication::translate("Lib7z", "Could not load codecs"));
    }
    // The reference stays usable after the mutex is released, since the plug-in is not replaced
    // once tried is set.
    return *state.plugin;
}

QString SevenZipPlugin::libraryPath()
{
    ProcessPlugin &state = processPlugin();
    QMutexLocker locker(&state.mutex);
    return state.path;
}

void SevenZipPlugin::setLibraryPath(const QString &path)
{
    ProcessPlugin &state = processPlugin();
    QMutexLocker locker(&state.mutex);
    // After the first attempt a new path is silently ignored, so libraryPath() keeps naming the
    // file that was tried.
    if (!state.tried) {
        state.path = path;
    }
}

Abi::HRESULT SevenZipPlugin::createObject(const Abi::GUID &classId, const Abi::GUID &iid, void **out) const
{
    return m_createObject(&classId, &iid, out);
}

Abi::HRESULT SevenZipPlugin::numberOfFormats(Abi::UInt32 *count) const
{
    return m_numberOfFormats(count);
}

Abi::HRESULT SevenZipPlugin::handlerProperty(Abi::UInt32 format, Abi::PROPID propId, Abi::PROPVARIANT *value) const
{
    return m_handlerProperty(format, propId, value);
}

Abi::IsArcFunc SevenZipPlugin::isArcFunction(Abi::UInt32 format) const
{
    Abi::IsArcFunc function = nullptr;
    // A failed query and a null function both come back as nullptr, so callers must test the
    // result before calling it.
    if (m_getIsArc(format, &function) != Abi::S_OK) {
        return nullptr;
    }
    return function;
}

} // namespace Lib7z
