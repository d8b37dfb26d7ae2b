#include "sane/PropertyReader.h"

namespace platform::sane {

HRESULT readProperties(ULONG count, const PROPSPEC specs[], PROPVARIANT values[],
                       const std::function<HRESULT(PROPID, PROPVARIANT&)>& lookup)
{
    if (count > 0 && (!specs || !values))
        return E_INVALIDARG;
    for (ULONG i = 0; i < count; ++i)
        PropVariantInit(&values[i]);
    bool found = false;
    for (ULONG i = 0; i < count; ++i) {
        if (specs[i].ulKind != PRSPEC_PROPID)
            continue;
        const HRESULT hr = lookup(specs[i].propid, values[i]);
        if (FAILED(hr)) {
            FreePropVariantArray(count, values);
            return hr;
        }
        if (hr == S_OK)
            found = true;
        else
            PropVariantClear(&values[i]);
    }
    return found ? S_OK : S_FALSE;
}

} // namespace platform::sane
