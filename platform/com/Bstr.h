#pragma once
// Length-prefixed UTF-16 strings. A null BSTR is the empty string.

#include "com/Com.h"

#include <memory>
#include <string_view>

using BSTR = WCHAR*;

// A new string of len code units copied from psz (zero-filled when psz is
// null), always terminated; null when memory runs out.
BSTR SysAllocStringLen(const WCHAR* psz, UINT len);
// A new copy of a zero-terminated string; null for a null argument.
BSTR SysAllocString(const WCHAR* psz);
void SysFreeString(BSTR bstr);
// Length in code units, without the terminator; 0 for null.
UINT SysStringLen(BSTR bstr);

namespace platform {

struct BstrFree {
    void operator()(BSTR bstr) const { SysFreeString(bstr); }
};
// Owns one BSTR.
using Bstr = std::unique_ptr<WCHAR, BstrFree>;

// A BSTR of the same length holding text; null when memory runs out.
Bstr makeBstr(std::u16string_view text);

} // namespace platform
