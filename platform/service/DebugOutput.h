#pragma once
// Text for a debugger: it goes to the journal at debug priority, never to the
// program's own log.

#include "base/WinTypes.h"

void OutputDebugStringW(LPCWSTR text);
