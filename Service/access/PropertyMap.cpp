/*
 * Keeps values as platform::PropVariant in a std::map keyed by PROPID. set deep-copies each value
 * through PropVariantCopy, copying goes entry by entry through set, and moving swaps the maps.
 */
#include "access/PropertyMap.h"

#include <new>

namespace {

// A deep copy; an allocation failure passes up as std::bad_alloc.
platform::PropVariant copyOf(const PROPVARIANT& value)
{
    platform::PropVariant copy;
    if (FAILED(PropVariantCopy(copy.put(), &value)))
        throw std::bad_alloc();
    return copy;
}

} // namespace

PropertyMap::PropertyMap(const PropertyMap& other)
{
    for (const auto& entry : other.m_values)
        set(entry.first, entry.second);
}

PropertyMap& PropertyMap::operator=(const PropertyMap& other)
{
    if (this != &other) {
        // The copy is built first, so a bad_alloc thrown while copying leaves *this as it was.
        PropertyMap copy(other);
        *this = std::move(copy);
    }
    return *this;
}

PropertyMap& PropertyMap::operator=(PropertyMap&& other) noexcept
{
    if (this != &other) {
        // Clearing first leaves other empty instead of holding this map's old values after the
        // swap.
        clear();
        m_values.swap(other.m_values);
    }
    return *this;
}

void PropertyMap::set(PROPID id, const PROPVARIANT& value)
{
    m_values.insert_or_assign(id, copyOf(value));
}

PROPVARIANT& PropertyMap::operator[](PROPID id)
{
    // An absent id inserts a default entry, so calling text or integer with an absent id makes the
    // map larger by one.
    return m_values[id];
}

void PropertyMap::clear()
{
    m_values.clear();
}

std::u16string PropertyMap::text(PROPID id)
{
    const PROPVARIANT& value = (*this)[id];
    if ((value.vt != VT_BSTR && value.vt != VT_LPWSTR) || !value.pwszVal)
        return {};
    return std::u16string(value.pwszVal);
}

LONG PropertyMap::integer(PROPID id)
{
    return (*this)[id].lVal;
}
