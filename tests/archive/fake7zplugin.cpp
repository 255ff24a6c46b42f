// A library that looks like the 7-Zip plug-in from outside but reports another interface layout (or
// lacks its module properties), for the test that such a library is refused before any call into it.
#include <cstdint>
#include <cstring>

namespace {

void setUInt32(void *variant, std::uint32_t value)
{
    std::memset(variant, 0, 16);
    const std::uint16_t vtUi4 = 19;
    std::memcpy(variant, &vtUi4, sizeof(vtUi4));
    std::memcpy(static_cast<char *>(variant) + 8, &value, sizeof(value));
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) std::int32_t CreateObject(const void *, const void *, void **out)
{
    *out = nullptr;
    return std::int32_t(0x80040111u);
}

__attribute__((visibility("default"))) std::int32_t GetNumberOfFormats(std::uint32_t *count)
{
    *count = 0;
    return 0;
}

__attribute__((visibility("default"))) std::int32_t GetHandlerProperty2(std::uint32_t, std::uint32_t, void *value)
{
    std::memset(value, 0, 16);
    return 0;
}

__attribute__((visibility("default"))) std::int32_t GetIsArc(std::uint32_t, void **out)
{
    *out = nullptr;
    return 0;
}

#ifndef FAKE_NO_MODULE_PROP
__attribute__((visibility("default"))) std::int32_t GetModuleProp(std::uint32_t id, void *value)
{
    // 1: IUnknown with a virtual destructor, the layout of 7-Zip before 23.
    setUInt32(value, id == 0 ? FAKE_INTERFACE_TYPE : 0x00100002u);
    return 0;
}
#endif
}
