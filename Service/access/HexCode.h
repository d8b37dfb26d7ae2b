#pragma once
// An HRESULT as the log shows it after a text that reports a failure.

#include "com/Com.h"

#include <QString>

// The code widened to 64 bits, in lower-case hexadecimal as QString::arg
// prints it in base 16 (0x80070057 gives ffffffff80070057).
QString hexCode(HRESULT hr);
