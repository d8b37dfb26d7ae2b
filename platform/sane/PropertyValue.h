#pragma once
// Building the values that our property storages hand out.

#include "com/PropVariant.h"

#include <string>

namespace platform::sane {

// UTF-8 text as a VT_BSTR value.
HRESULT setText(PROPVARIANT& value, const std::string& text);
HRESULT setGuid(PROPVARIANT& value, const GUID& guid);

// A BSTR made from UTF-8 text; null when memory runs out.
Bstr bstrFromUtf8(const std::string& text);
// The UTF-8 form of a BSTR (a null BSTR is empty).
std::string fromBstr(BSTR text);

// An integer from a written value, when it holds one.
bool readInteger(const PROPVARIANT& value, LONG& number);

} // namespace platform::sane
