/*
 * Implements ReadMultiple by asking the lookup for each spec given by ID and filling the caller's
 * values array in place.
 */
#include "sane/PropertyReader.h"

namespace platform::sane {

HRESULT readProperties(ULONG count, const PROPSPEC specs[], PROPVARIANT values[],
                       const std::function<HRESULT(PROPID, PROPVARIANT&)>& lookup)
{
    if (count > 0 && (!specs || !values))
        return E_INVALIDARG;
    // Cleared again unless the read succeeds.
    PropVariantArray read(values, count);
    bool found = false;
    for (ULONG i = 0; i < count; ++i) {
        if (specs[i].ulKind != PRSPEC_PROPID)
            continue;
        PropVariant value;
        const HRESULT hr = lookup(specs[i].propid, value);
        if (FAILED(hr))
            return hr;
        if (hr == S_OK) {
            // The value passes into the caller's array; a later failed lookup still clears it
            // through read.
            values[i] = value.release();
            found = true;
        }
    }
    read.release();
    return found ? S_OK : S_FALSE;
}

} // namespace platform::sane
