// BSTR: a 32-bit byte count, then the UTF-16 units and a zero unit. The
// pointer handed out points at the first unit.

#include "com/Bstr.h"

#include <cstdlib>
#include <limits>

namespace {

constexpr std::size_t kPrefix = sizeof(std::uint32_t);

} // namespace

BSTR SysAllocStringLen(const WCHAR* psz, UINT len)
{
    // The byte count must fit the 32-bit prefix.
    if (len > (std::numeric_limits<std::uint32_t>::max() - kPrefix) / sizeof(WCHAR) - 1)
        return nullptr;
    const std::size_t bytes = std::size_t(len) * sizeof(WCHAR);
    auto* block = static_cast<unsigned char*>(std::malloc(kPrefix + bytes + sizeof(WCHAR)));
    if (!block)
        return nullptr;
    const std::uint32_t byteCount = static_cast<std::uint32_t>(bytes);
    std::memcpy(block, &byteCount, kPrefix);
    auto* text = reinterpret_cast<WCHAR*>(block + kPrefix);
    if (psz)
        std::memcpy(text, psz, bytes);
    else
        std::memset(text, 0, bytes);
    text[len] = 0;
    return text;
}

BSTR SysAllocString(const WCHAR* psz)
{
    if (!psz)
        return nullptr;
    UINT len = 0;
    while (psz[len])
        ++len;
    return SysAllocStringLen(psz, len);
}

void SysFreeString(BSTR bstr)
{
    if (bstr)
        std::free(reinterpret_cast<unsigned char*>(bstr) - kPrefix);
}

UINT SysStringLen(BSTR bstr)
{
    if (!bstr)
        return 0;
    std::uint32_t byteCount;
    std::memcpy(&byteCount, reinterpret_cast<unsigned char*>(bstr) - kPrefix, kPrefix);
    return byteCount / sizeof(WCHAR);
}

namespace platform {

Bstr makeBstr(std::u16string_view text)
{
    return Bstr(SysAllocStringLen(text.data(), static_cast<UINT>(text.size())));
}

} // namespace platform
