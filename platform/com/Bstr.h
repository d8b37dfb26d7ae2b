#pragma once
// Length-prefixed UTF-16 strings. A null BSTR is the empty string.

#include "com/Com.h"

using BSTR = WCHAR*;

// A new string of len code units copied from psz (zero-filled when psz is
// null), always terminated; null when memory runs out.
BSTR SysAllocStringLen(const WCHAR* psz, UINT len);
// A new copy of a zero-terminated string; null for a null argument.
BSTR SysAllocString(const WCHAR* psz);
void SysFreeString(BSTR bstr);
// Length in code units, without the terminator; 0 for null.
UINT SysStringLen(BSTR bstr);
