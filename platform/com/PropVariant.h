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
