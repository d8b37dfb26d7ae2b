#include "access/PropertyMap.h"

#include <new>

namespace {

// A deep copy; an allocation failure passes up as std::bad_alloc.
PROPVARIANT copyOf(const PROPVARIANT& value)
{
    PROPVARIANT copy;
    if (FAILED(PropVariantCopy(&copy, &value)))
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
        PropertyMap copy(other);
        *this = std::move(copy);
    }
    return *this;
}

PropertyMap& PropertyMap::operator=(PropertyMap&& other) noexcept
{
    if (this != &other) {
        clear();
        m_values.swap(other.m_values);
    }
    return *this;
}

PropertyMap::~PropertyMap()
{
    clear();
}

void PropertyMap::set(PROPID id, const PROPVARIANT& value)
{
    PROPVARIANT copy = copyOf(value);
    auto it = m_values.find(id);
    if (it == m_values.end()) {
        try {
            m_values.emplace(id, copy);
        } catch (...) {
            PropVariantClear(&copy);
            throw;
        }
        return;
    }
    PropVariantClear(&it->second);
    it->second = copy;
}

PROPVARIANT& PropertyMap::operator[](PROPID id)
{
    auto it = m_values.find(id);
    if (it == m_values.end()) {
        PROPVARIANT empty;
        PropVariantInit(&empty);
        it = m_values.emplace(id, empty).first;
    }
    return it->second;
}

void PropertyMap::clear()
{
    for (auto& entry : m_values)
        PropVariantClear(&entry.second);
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
