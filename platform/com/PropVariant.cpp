// Clearing and copying tagged values. Owned members: VT_BSTR (a BSTR),
// VT_LPWSTR and VT_CLSID (task memory).

#include "com/PropVariant.h"

// A null pointer counts as success. Only the three owning tags free anything. PropVariantInit then
// zeroes the whole struct, so the cleared value reads VT_EMPTY with null pointers, and clearing it
// again frees nothing.
HRESULT PropVariantClear(PROPVARIANT* pv)
{
    if (!pv)
        return S_OK;
    switch (pv->vt) {
    case VT_BSTR:
        SysFreeString(pv->bstrVal);
        break;
    case VT_LPWSTR:
        CoTaskMemFree(pv->pwszVal);
        break;
    case VT_CLSID:
        CoTaskMemFree(pv->puuid);
        break;
    default:
        break;
    }
    PropVariantInit(pv);
    return S_OK;
}

HRESULT PropVariantCopy(PROPVARIANT* dest, const PROPVARIANT* src)
{
    if (!dest || !src)
        return E_INVALIDARG;
    // Starts as a shallow copy of every field, then replaces each owned pointer with a new
    // allocation. dest is written only at the end, so on failure dest is zeroed and src is
    // untouched.
    PROPVARIANT copy = *src;
    switch (src->vt) {
    case VT_BSTR:
        if (src->bstrVal) {
            // Copies by SysStringLen rather than up to a terminator, so embedded null characters
            // are kept.
            copy.bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
            if (!copy.bstrVal) {
                PropVariantInit(dest);
                return E_OUTOFMEMORY;
            }
        }
        break;
    case VT_LPWSTR:
        if (src->pwszVal) {
            std::size_t len = 0;
            while (src->pwszVal[len])
                ++len;
            // The terminator is included: "ab" takes (2 + 1) * sizeof(WCHAR) bytes.
            const std::size_t bytes = (len + 1) * sizeof(WCHAR);
            copy.pwszVal = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
            if (!copy.pwszVal) {
                PropVariantInit(dest);
                return E_OUTOFMEMORY;
            }
            std::memcpy(copy.pwszVal, src->pwszVal, bytes);
        }
        break;
    case VT_CLSID:
        if (src->puuid) {
            copy.puuid = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
            if (!copy.puuid) {
                PropVariantInit(dest);
                return E_OUTOFMEMORY;
            }
            *copy.puuid = *src->puuid;
        }
        break;
    default:
        break;
    }
    *dest = copy;
    return S_OK;
}

HRESULT FreePropVariantArray(ULONG cVariants, PROPVARIANT* rgvars)
{
    // A null array is accepted when the count is zero.
    if (!rgvars && cVariants != 0)
        return E_INVALIDARG;
    for (ULONG i = 0; i < cVariants; ++i)
        PropVariantClear(&rgvars[i]);
    return S_OK;
}

namespace platform {

PROPVARIANT longValue(LONG value)
{
    PROPVARIANT pv;
    PropVariantInit(&pv);
    pv.vt = VT_I4;
    pv.lVal = value;
    return pv;
}

PropVariant& PropVariant::operator=(PropVariant&& other) noexcept
{
    // Without this guard, a self-move would clear the value first, and release would then hand
    // back an empty value.
    if (this != &other) {
        PropVariantClear(this);
        // release leaves other as VT_EMPTY, so its destructor frees nothing this object now owns.
        static_cast<PROPVARIANT&>(*this) = other.release();
    }
    return *this;
}

PROPVARIANT* PropVariant::put() noexcept
{
    // Whatever was held is freed before an out parameter writes over it.
    PropVariantClear(this);
    return this;
}

PROPVARIANT PropVariant::release() noexcept
{
    const PROPVARIANT value = *this;
    PropVariantInit(this);
    return value;
}

PropVariantArray::PropVariantArray(PROPVARIANT* values, ULONG count) noexcept
    : m_values(values), m_count(values ? count : 0)
{
    for (ULONG i = 0; i < m_count; ++i)
        PropVariantInit(&m_values[i]);
}

} // namespace platform
