#pragma once
// SANE status codes as the result codes of our WIA objects.

#include "com/Com.h"

#include <sane/sane.h>

namespace platform::sane {

// A failure HRESULT for every status but SANE_STATUS_GOOD (S_OK).
HRESULT statusToHresult(SANE_Status status);

} // namespace platform::sane
