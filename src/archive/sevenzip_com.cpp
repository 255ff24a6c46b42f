/*
 * Converts Qt strings to the plug-in's length-prefixed wide strings and back, and reads integers
 * out of property values. Allocating, measuring and freeing rely on one block layout, with the
 * pointer four bytes past the start that malloc returned. A string must therefore be freed with
 * freeBstr, not with a plain free on the pointer.
 */
#include "archive/sevenzip_com.h"

#include <QVector>

#include <cstdlib>

namespace Lib7z {
namespace Abi {

BSTR allocBstr(const QString &text)
{
    const QVector<uint> wide = text.toUcs4();
    // The prefix counts bytes without the terminator: "abc" gives 3 * 4 = 12, in a block of 4 + 12
    // + 4 = 20 bytes.
    const UInt32 bytes = UInt32(wide.size()) * sizeof(wchar_t);
    auto *block = static_cast<std::uint8_t *>(std::malloc(sizeof(UInt32) + bytes + sizeof(wchar_t)));
    if (!block) {
        throw std::bad_alloc();
    }
    std::memcpy(block, &bytes, sizeof(UInt32));
    if (bytes) {
        std::memcpy(block + sizeof(UInt32), wide.constData(), bytes);
    }
    std::memset(block + sizeof(UInt32) + bytes, 0, sizeof(wchar_t));
    return reinterpret_cast<BSTR>(block + sizeof(UInt32));
}

void freeBstr(BSTR bstr)
{
    if (bstr) {
        std::free(reinterpret_cast<std::uint8_t *>(bstr) - sizeof(UInt32));
    }
}

UInt32 bstrByteLength(const BSTR bstr)
{
    if (!bstr) {
        return 0;
    }
    UInt32 bytes;
    std::memcpy(&bytes, reinterpret_cast<const std::uint8_t *>(bstr) - sizeof(UInt32), sizeof(UInt32));
    return bytes;
}

QString bstrToString(const BSTR bstr)
{
    // The length comes from the prefix, so embedded zeros survive; null counts as length 0 and
    // gives an empty string.
    return fromWide(bstr, int(bstrByteLength(bstr) / sizeof(wchar_t)));
}

QByteArray bstrToBytes(const BSTR bstr)
{
    return QByteArray(reinterpret_cast<const char *>(bstr), int(bstrByteLength(bstr)));
}

QString fromWide(const wchar_t *text)
{
    if (!text) {
        return QString();
    }
    int length = 0;
    while (text[length]) {
        ++length;
    }
    return fromWide(text, length);
}

QString fromWide(const wchar_t *text, int length)
{
    if (!text || length <= 0) {
        return QString();
    }
    return QString::fromUcs4(reinterpret_cast<const uint *>(text), length);
}

UInt64 PropVariant::toUInt64() const
{
    switch (m_value.vt) {
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
        return m_value.ulVal & (m_value.vt == VT_UI1 ? 0xFFu : m_value.vt == VT_UI2 ? 0xFFFFu : 0xFFFFFFFFu);
    case VT_I2:
        // Sign-extends before widening: 0xFFFF is -1 and comes out as 0xFFFFFFFFFFFFFFFF.
        return UInt64(std::int16_t(m_value.ulVal & 0xFFFF));
    case VT_I4:
        return UInt64(m_value.lVal);
    case VT_I8:
    case VT_UI8:
        return m_value.uhVal;
    default:
        return 0;
    }
}

} // namespace Abi
} // namespace Lib7z
