#pragma once

#include "archive/sevenzip_abi.h"

#include <QString>

#include <memory>

namespace Lib7z {

// The 7-Zip plug-in library, loaded with dlopen (RTLD_NOW | RTLD_LOCAL) and checked before use: its
// interface type must say "IUnknown without virtual destructor", the layout our declarations describe.
// An unusable library is refused with SevenZipException "Could not load codecs"; the reason is logged.
// Thread-safe once loaded: it only holds function pointers.
class SevenZipPlugin
{
public:
    ~SevenZipPlugin();

    // The process-wide plug-in, loaded from libraryPath() on first use (the first archive call). A library that
    // cannot be loaded is remembered: every later call throws SevenZipException "Could not load codecs"
    // without trying again, so one broken installation gives one answer for the whole run.
    static const SevenZipPlugin &instance();
    static QString defaultPath();
    // The library instance() loads: defaultPath() unless set. For a plug-in kept elsewhere and for tests;
    // no effect once a load was tried.
    static QString libraryPath();
    static void setLibraryPath(const QString &path);

    // Loads and checks the library at path. Throws SevenZipException. The library stays loaded for the
    // life of the process: objects it created may outlive this value.
    static std::unique_ptr<SevenZipPlugin> load(const QString &path);

    QString path() const { return m_path; }
    // Major * 65536 + minor, as the library reports it.
    quint32 version() const { return m_version; }

    Abi::HRESULT createObject(const Abi::GUID &classId, const Abi::GUID &iid, void **out) const;
    Abi::HRESULT numberOfFormats(Abi::UInt32 *count) const;
    Abi::HRESULT handlerProperty(Abi::UInt32 format, Abi::PROPID propId, Abi::PROPVARIANT *value) const;
    // Null when the format has no signature test.
    Abi::IsArcFunc isArcFunction(Abi::UInt32 format) const;

private:
    SevenZipPlugin() = default;

    QString m_path;
    void *m_handle = nullptr;
    quint32 m_version = 0;
    Abi::CreateObjectFunc m_createObject = nullptr;
    Abi::GetNumberOfFormatsFunc m_numberOfFormats = nullptr;
    Abi::GetHandlerProperty2Func m_handlerProperty = nullptr;
    Abi::GetIsArcFunc m_getIsArc = nullptr;
};

} // namespace Lib7z
