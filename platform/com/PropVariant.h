#pragma once
// Tagged property values and property names.

#include "com/Bstr.h"

enum : VARTYPE {
    VT_EMPTY = 0,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_BSTR = 8,
    VT_BOOL = 11,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_LPWSTR = 31,
    VT_CLSID = 72,
};

struct PROPVARIANT {
    VARTYPE vt;
    std::uint16_t wReserved1;
    std::uint16_t wReserved2;
    std::uint16_t wReserved3;
    union {
        std::int16_t iVal;
        std::uint16_t uiVal;
        LONG lVal;
        ULONG ulVal;
        std::int16_t boolVal;
        BSTR bstrVal;   // VT_BSTR
        LPWSTR pwszVal; // VT_LPWSTR, same slot as bstrVal
        GUID* puuid;    // VT_CLSID
        std::uint64_t uhVal;
    };
};

inline void PropVariantInit(PROPVARIANT* pv)
{
    std::memset(pv, 0, sizeof *pv);
}
// Frees what the value owns and leaves it VT_EMPTY.
HRESULT PropVariantClear(PROPVARIANT* pv);
// Deep copy into an uninitialised destination.
HRESULT PropVariantCopy(PROPVARIANT* dest, const PROPVARIANT* src);
// Clears cVariants values of an array.
HRESULT FreePropVariantArray(ULONG cVariants, PROPVARIANT* rgvars);

namespace platform {

// A VT_I4 value; it owns nothing.
PROPVARIANT longValue(LONG value);

// Owns one value and clears it when it goes. It is the PROPVARIANT itself, so
// it reads, and passes by pointer or reference, as one.
class PropVariant : public PROPVARIANT {
public:
    PropVariant() noexcept { PropVariantInit(this); }
    // Takes over what value owns.
    explicit PropVariant(PROPVARIANT value) noexcept : PROPVARIANT(value) {}
    PropVariant(PropVariant&& other) noexcept : PROPVARIANT(other.release()) {}
    PropVariant& operator=(PropVariant&& other) noexcept;
    PropVariant(const PropVariant&) = delete;
    PropVariant& operator=(const PropVariant&) = delete;
    ~PropVariant() { PropVariantClear(this); }

    // Clears the value and gives its place to an out parameter.
    PROPVARIANT* put() noexcept;
    // Hands the value to the caller and is left VT_EMPTY.
    PROPVARIANT release() noexcept;
};

// Owns the values of an array that lives elsewhere (a local array, a caller's
// out parameter): makes them VT_EMPTY at first and clears them all when it
// goes, unless they were released to the array's owner.
class PropVariantArray {
public:
    PropVariantArray(PROPVARIANT* values, ULONG count) noexcept;
    PropVariantArray(const PropVariantArray&) = delete;
    PropVariantArray& operator=(const PropVariantArray&) = delete;
    ~PropVariantArray() { FreePropVariantArray(m_count, m_values); }

    void release() noexcept { m_count = 0; }

private:
    PROPVARIANT* const m_values;
    ULONG m_count;
};

} // namespace platform

constexpr ULONG PRSPEC_LPWSTR = 0;
constexpr ULONG PRSPEC_PROPID = 1;

struct PROPSPEC {
    ULONG ulKind;
    union {
        PROPID propid;
        LPWSTR lpwstr;
    };
};
