#pragma once

// Our own declarations of the COM-style interfaces of the 7-Zip plug-in (7z.so, 7-Zip 23 and later on
// Linux x86-64). Only the vtable layout matters: each interface derives from exactly one base, has no data
// and no virtual destructor (the plug-in's IUnknown has none; declaring one would shift every slot by two).
//
// Everything lives in a namespace: the plug-in exports thousands of global symbols (SysAllocString,
// FileTimeToSystemTime, ...) with default visibility, and a global symbol of ours with the same name
// would be called in place of the plug-in's own.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Lib7z {
namespace Abi {

using HRESULT = std::int32_t;
using UInt32 = std::uint32_t;
using Int32 = std::int32_t;
using UInt64 = std::uint64_t;
using Int64 = std::int64_t;
using UInt16 = std::uint16_t;
using PROPID = std::uint32_t;
using VARTYPE = std::uint16_t;
using BSTR = wchar_t *;

static_assert(sizeof(wchar_t) == 4, "the plug-in's wide characters are UTF-32");

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = HRESULT(0x80004001u);
constexpr HRESULT E_NOINTERFACE = HRESULT(0x80004002u);
constexpr HRESULT E_POINTER = HRESULT(0x80004003u);
constexpr HRESULT E_ABORT = HRESULT(0x80004004u);
constexpr HRESULT E_FAIL = HRESULT(0x80004005u);
constexpr HRESULT STG_E_INVALIDFUNCTION = HRESULT(0x80030001u);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = HRESULT(0x80040111u);
constexpr HRESULT E_OUTOFMEMORY = HRESULT(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = HRESULT(0x80070057u);
constexpr HRESULT E_NEGATIVE_SEEK = HRESULT(0x80070083u);

struct GUID
{
    UInt32 Data1;
    UInt16 Data2;
    UInt16 Data3;
    std::uint8_t Data4[8];
};
static_assert(sizeof(GUID) == 16, "GUID layout");

inline bool operator==(const GUID &a, const GUID &b)
{
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

// All of 7-Zip's interface ids share their first eight bytes; group and sub-id pick the interface.
constexpr GUID sevenZipIid(std::uint8_t group, std::uint8_t sub)
{
    return GUID{0x23170F69, 0x40C1, 0x278A, {0, 0, 0, group, 0, sub, 0, 0}};
}

constexpr GUID IID_IUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr GUID IID_IProgress = sevenZipIid(0x00, 0x05);
constexpr GUID IID_ICryptoGetTextPassword = sevenZipIid(0x05, 0x10);
constexpr GUID IID_ISequentialInStream = sevenZipIid(0x03, 0x01);
constexpr GUID IID_ISequentialOutStream = sevenZipIid(0x03, 0x02);
constexpr GUID IID_IInStream = sevenZipIid(0x03, 0x03);
constexpr GUID IID_IOutStream = sevenZipIid(0x03, 0x04);
constexpr GUID IID_ISetProperties = sevenZipIid(0x06, 0x03);
constexpr GUID IID_IArchiveOpenCallback = sevenZipIid(0x06, 0x10);
constexpr GUID IID_IArchiveExtractCallback = sevenZipIid(0x06, 0x20);
constexpr GUID IID_IArchiveOpenVolumeCallback = sevenZipIid(0x06, 0x30);
constexpr GUID IID_IInArchiveGetStream = sevenZipIid(0x06, 0x40);
constexpr GUID IID_IInArchive = sevenZipIid(0x06, 0x60);
constexpr GUID IID_IArchiveUpdateCallback = sevenZipIid(0x06, 0x80);
constexpr GUID IID_IOutArchive = sevenZipIid(0x06, 0xA0);

struct FILETIME
{
    UInt32 dwLowDateTime;
    UInt32 dwHighDateTime;
};

enum VarType : VARTYPE {
    VT_EMPTY = 0,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_BSTR = 8,
    VT_BOOL = 11,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_FILETIME = 64
};

struct PROPVARIANT
{
    VARTYPE vt;
    UInt16 wReserved1;
    UInt16 wReserved2;
    UInt16 wReserved3;
    union {
        std::int16_t boolVal;
        Int32 lVal;
        UInt32 ulVal;
        Int64 hVal;
        UInt64 uhVal;
        FILETIME filetime;
        BSTR bstrVal;
    };
};
static_assert(sizeof(PROPVARIANT) == 16 && offsetof(PROPVARIANT, uhVal) == 8, "PROPVARIANT layout");

// Property ids of items, archives and format handlers.
enum PropId : PROPID {
    kpidMainSubfile = 1,
    kpidPath = 3,
    kpidName = 4,
    kpidIsDir = 6,
    kpidSize = 7,
    kpidPackSize = 8,
    kpidAttrib = 9,
    kpidCTime = 10,
    kpidATime = 11,
    kpidMTime = 12,
    kpidEncrypted = 15,
    kpidIsAnti = 21,
    kpidErrorFlags = 71,
};

// Bits of an archive's kpidErrorFlags.
enum ErrorFlag : UInt32 {
    kErrorIsNotArc = 0x1,
    kErrorHeadersError = 0x2,
    kErrorEncryptedHeadersError = 0x4,
    kErrorUnexpectedEnd = 0x20,
    kErrorUnsupportedMethod = 0x80,
    kErrorUnsupportedFeature = 0x100,
    kErrorDataError = 0x200,
    kErrorCrcError = 0x400,
};

enum HandlerPropId : PROPID {
    kHandlerName = 0,
    kHandlerClassId = 1,
    kHandlerExtension = 2,
    kHandlerAddExtension = 3,
    kHandlerSignature = 6,
    kHandlerSignatureOffset = 8,
    kHandlerFlags = 11,
};

enum ModulePropId : PROPID {
    kModuleInterfaceType = 0,
    kModuleVersion = 1,
};

enum AskMode : Int32 { kAskExtract = 0, kAskTest = 1, kAskSkip = 2 };

enum OperationResult : Int32 {
    kOpOk = 0,
    kOpUnsupportedMethod = 1,
    kOpDataError = 2,
    kOpCrcError = 3,
    kOpUnavailable = 4,
    kOpUnexpectedEnd = 5,
    kOpDataAfterEnd = 6,
    kOpIsNotArc = 7,
    kOpHeadersError = 8,
    kOpWrongPassword = 9,
};

// The interfaces. Slot order is the declaration order; IUnknown's three slots come first.

struct IUnknown
{
    virtual HRESULT QueryInterface(const GUID &iid, void **out) = 0;
    virtual UInt32 AddRef() = 0;
    virtual UInt32 Release() = 0;

protected:
    ~IUnknown() = default;
};

struct ISequentialInStream : IUnknown
{
    virtual HRESULT Read(void *data, UInt32 size, UInt32 *processed) = 0;

protected:
    ~ISequentialInStream() = default;
};

struct ISequentialOutStream : IUnknown
{
    virtual HRESULT Write(const void *data, UInt32 size, UInt32 *processed) = 0;

protected:
    ~ISequentialOutStream() = default;
};

struct IInStream : ISequentialInStream
{
    virtual HRESULT Seek(Int64 offset, UInt32 origin, UInt64 *newPosition) = 0;

protected:
    ~IInStream() = default;
};

struct IOutStream : ISequentialOutStream
{
    virtual HRESULT Seek(Int64 offset, UInt32 origin, UInt64 *newPosition) = 0;
    virtual HRESULT SetSize(UInt64 newSize) = 0;

protected:
    ~IOutStream() = default;
};

struct IProgress : IUnknown
{
    virtual HRESULT SetTotal(UInt64 total) = 0;
    virtual HRESULT SetCompleted(const UInt64 *completed) = 0;

protected:
    ~IProgress() = default;
};

struct IArchiveOpenCallback : IUnknown
{
    virtual HRESULT SetTotal(const UInt64 *files, const UInt64 *bytes) = 0;
    virtual HRESULT SetCompleted(const UInt64 *files, const UInt64 *bytes) = 0;

protected:
    ~IArchiveOpenCallback() = default;
};

struct ICryptoGetTextPassword : IUnknown
{
    virtual HRESULT CryptoGetTextPassword(BSTR *password) = 0;

protected:
    ~ICryptoGetTextPassword() = default;
};

struct IArchiveOpenVolumeCallback : IUnknown
{
    virtual HRESULT GetProperty(PROPID propId, PROPVARIANT *value) = 0;
    virtual HRESULT GetStream(const wchar_t *name, IInStream **stream) = 0;

protected:
    ~IArchiveOpenVolumeCallback() = default;
};

struct IArchiveExtractCallback : IProgress
{
    virtual HRESULT GetStream(UInt32 index, ISequentialOutStream **out, Int32 askMode) = 0;
    virtual HRESULT PrepareOperation(Int32 askMode) = 0;
    virtual HRESULT SetOperationResult(Int32 opResult) = 0;

protected:
    ~IArchiveExtractCallback() = default;
};

struct IInArchive : IUnknown
{
    virtual HRESULT Open(IInStream *stream, const UInt64 *maxCheckStartPosition, IArchiveOpenCallback *callback) = 0;
    virtual HRESULT Close() = 0;
    virtual HRESULT GetNumberOfItems(UInt32 *count) = 0;
    virtual HRESULT GetProperty(UInt32 index, PROPID propId, PROPVARIANT *value) = 0;
    virtual HRESULT Extract(const UInt32 *indices, UInt32 count, Int32 testMode, IArchiveExtractCallback *callback) = 0;
    virtual HRESULT GetArchiveProperty(PROPID propId, PROPVARIANT *value) = 0;
    virtual HRESULT GetNumberOfProperties(UInt32 *count) = 0;
    virtual HRESULT GetPropertyInfo(UInt32 index, BSTR *name, PROPID *propId, VARTYPE *type) = 0;
    virtual HRESULT GetNumberOfArchiveProperties(UInt32 *count) = 0;
    virtual HRESULT GetArchivePropertyInfo(UInt32 index, BSTR *name, PROPID *propId, VARTYPE *type) = 0;

protected:
    ~IInArchive() = default;
};

struct IInArchiveGetStream : IUnknown
{
    virtual HRESULT GetStream(UInt32 index, ISequentialInStream **stream) = 0;

protected:
    ~IInArchiveGetStream() = default;
};

// Asked for every item of a new archive; see the plug-in's rules on property types (sizes VT_UI8, the
// attribute VT_UI4, times VT_FILETIME): any other type fails the whole update with E_INVALIDARG.
struct IArchiveUpdateCallback : IProgress
{
    virtual HRESULT GetUpdateItemInfo(UInt32 index, Int32 *newData, Int32 *newProps, UInt32 *indexInArchive) = 0;
    virtual HRESULT GetProperty(UInt32 index, PROPID propId, PROPVARIANT *value) = 0;
    // Not asked for folders and empty files. S_FALSE with no stream leaves the item out.
    virtual HRESULT GetStream(UInt32 index, ISequentialInStream **stream) = 0;
    virtual HRESULT SetOperationResult(Int32 result) = 0;

protected:
    ~IArchiveUpdateCallback() = default;
};

struct IOutArchive : IUnknown
{
    // out must also answer IOutStream: the 7z writer seeks back to rewrite its start header.
    virtual HRESULT UpdateItems(ISequentialOutStream *out, UInt32 count, IArchiveUpdateCallback *callback) = 0;
    virtual HRESULT GetFileTimeType(UInt32 *type) = 0;

protected:
    ~IOutArchive() = default;
};

// Named apart from its only method, which C++ would otherwise take for a constructor.
struct ISetPropertiesInterface : IUnknown
{
    virtual HRESULT SetProperties(const wchar_t *const *names, const PROPVARIANT *values, UInt32 count) = 0;

protected:
    ~ISetPropertiesInterface() = default;
};

// The plug-in's exported C functions.
using CreateObjectFunc = HRESULT (*)(const GUID *classId, const GUID *iid, void **out);
using GetNumberOfFormatsFunc = HRESULT (*)(UInt32 *count);
using GetHandlerProperty2Func = HRESULT (*)(UInt32 formatIndex, PROPID propId, PROPVARIANT *value);
using IsArcFunc = UInt32 (*)(const std::uint8_t *data, std::size_t size);
using GetIsArcFunc = HRESULT (*)(UInt32 formatIndex, IsArcFunc *out);
using GetModulePropFunc = HRESULT (*)(PROPID propId, PROPVARIANT *value);

enum IsArcAnswer : UInt32 { kIsArcNo = 0, kIsArcYes = 1, kIsArcNeedMore = 2 };

} // namespace Abi
} // namespace Lib7z
