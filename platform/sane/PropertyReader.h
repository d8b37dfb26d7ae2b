#pragma once
// ReadMultiple for our property storages.

#include "com/PropVariant.h"

#include <functional>

namespace platform::sane {

// Fills one value per spec: S_OK from lookup for a property the object has,
// S_FALSE (value left VT_EMPTY) for one it lacks, or a failure that ends the
// read. Specs by name are never found. S_FALSE when none was found; on a
// failure every value is cleared again.
HRESULT readProperties(ULONG count, const PROPSPEC specs[], PROPVARIANT values[],
                       const std::function<HRESULT(PROPID, PROPVARIANT&)>& lookup);

} // namespace platform::sane
