#pragma once

// Small helpers around the plug-in's COM-style objects: owning pointers, property variants, BSTRs and the
// reference count our own objects share. All in a namespace (see sevenzip_abi.h for why).

#include "archive/sevenzip_abi.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <new>
#include <utility>

namespace Lib7z {
namespace Abi {

// BSTR: [UInt32 byte length][characters][4-byte zero], one malloc block; the pointer points at the
// characters. The plug-in frees what we hand out with libc free, so we allocate with libc malloc.
BSTR allocBstr(const QString &text);
void freeBstr(BSTR bstr);
UInt32 bstrByteLength(const BSTR bstr);
QString bstrToString(const BSTR bstr);
QByteArray bstrToBytes(const BSTR bstr);

// Wide text from the plug-in is UTF-32.
QString fromWide(const wchar_t *text);
QString fromWide(const wchar_t *text, int length);

// A PROPVARIANT that starts empty (the plug-in's rule for out parameters) and frees its BSTR when it
// goes. Pass ptr() to the plug-in.
class PropVariant
{
public:
    PropVariant() { std::memset(&m_value, 0, sizeof(m_value)); }
    ~PropVariant() { clear(); }
    PropVariant(PropVariant &&other) noexcept : m_value(other.m_value) { std::memset(&other.m_value, 0, sizeof(m_value)); }
    PropVariant &operator=(PropVariant &&other) noexcept
    {
        if (this != &other) {
            clear();
            m_value = other.m_value;
            std::memset(&other.m_value, 0, sizeof(m_value));
        }
        return *this;
    }
    PropVariant(const PropVariant &) = delete;
    PropVariant &operator=(const PropVariant &) = delete;

    void clear()
    {
        if (m_value.vt == VT_BSTR) {
            freeBstr(m_value.bstrVal);
        }
        std::memset(&m_value, 0, sizeof(m_value));
    }

    PROPVARIANT *ptr()
    {
        clear();
        return &m_value;
    }
    const PROPVARIANT &value() const { return m_value; }
    VARTYPE type() const { return m_value.vt; }
    bool isEmpty() const { return m_value.vt == VT_EMPTY; }

    bool toBool() const { return m_value.vt == VT_BOOL && m_value.boolVal != 0; }
    // Any integer type; 0 when the value is of another type.
    UInt64 toUInt64() const;
    QString toString() const { return m_value.vt == VT_BSTR ? bstrToString(m_value.bstrVal) : QString(); }
    QByteArray toBytes() const { return m_value.vt == VT_BSTR ? bstrToBytes(m_value.bstrVal) : QByteArray(); }

private:
    PROPVARIANT m_value;
};

// Holds one reference to a plug-in object (or one of ours).
template <typename T>
class ComPtr
{
public:
    ComPtr() = default;
    // Adopts a reference the caller already holds.
    static ComPtr adopt(T *p)
    {
        ComPtr result;
        result.m_ptr = p;
        return result;
    }
    // Adds a reference of its own.
    explicit ComPtr(T *p) : m_ptr(p)
    {
        if (m_ptr) {
            m_ptr->AddRef();
        }
    }
    ComPtr(const ComPtr &other) : ComPtr(other.m_ptr) {}
    ComPtr(ComPtr &&other) noexcept : m_ptr(std::exchange(other.m_ptr, nullptr)) {}
    ComPtr &operator=(ComPtr other) noexcept
    {
        std::swap(m_ptr, other.m_ptr);
        return *this;
    }
    ~ComPtr() { reset(); }

    void reset()
    {
        if (T *p = std::exchange(m_ptr, nullptr)) {
            p->Release();
        }
    }
    // For out parameters: drops what is held and gives the slot to fill.
    T **put()
    {
        reset();
        return &m_ptr;
    }
    void **putVoid() { return reinterpret_cast<void **>(put()); }
    // Hands the reference to the caller (for out parameters towards the plug-in).
    T *detach() { return std::exchange(m_ptr, nullptr); }

    T *get() const { return m_ptr; }
    T *operator->() const { return m_ptr; }
    explicit operator bool() const { return m_ptr != nullptr; }

private:
    T *m_ptr = nullptr;
};

// Reference count of our own objects. Atomic: the plug-in hands objects between its threads.
class RefCount
{
public:
    explicit RefCount(UInt32 initial = 0) : m_count(initial) {}
    UInt32 add() { return ++m_count; }
    UInt32 release() { return --m_count; }

private:
    std::atomic<UInt32> m_count;
};

// Runs a method body for the plug-in: no exception may cross into it.
template <typename F>
HRESULT guarded(F &&body) noexcept
{
    try {
        return body();
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

} // namespace Abi
} // namespace Lib7z
