#pragma once
// WIA property values by property ID. The map owns deep copies of its values,
// each cleared when it is replaced or when the map goes away.

#include "com/PropVariant.h"

#include <map>
#include <string>

class PropertyMap {
public:
    PropertyMap() = default;
    PropertyMap(const PropertyMap& other);
    PropertyMap(PropertyMap&& other) noexcept = default;
    PropertyMap& operator=(const PropertyMap& other);
    PropertyMap& operator=(PropertyMap&& other) noexcept;

    // Stores a deep copy of value under id, clearing what was there.
    void set(PROPID id, const PROPVARIANT& value);
    // The value under id; an absent id gets an empty (VT_EMPTY) value.
    PROPVARIANT& operator[](PROPID id);

    bool contains(PROPID id) const { return m_values.count(id) != 0; }
    std::size_t size() const { return m_values.size(); }
    bool empty() const { return m_values.empty(); }
    void clear();

    // Text of a VT_BSTR / VT_LPWSTR value up to its first zero unit; empty
    // for an absent id or a value that holds no text.
    std::u16string text(PROPID id);
    // The 32-bit integer member of the value, whatever its tag; 0 for an
    // absent id.
    LONG integer(PROPID id);

    using const_iterator = std::map<PROPID, platform::PropVariant>::const_iterator;
    const_iterator begin() const { return m_values.begin(); }
    const_iterator end() const { return m_values.end(); }

private:
    std::map<PROPID, platform::PropVariant> m_values;
};
