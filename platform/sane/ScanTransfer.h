#pragma once
// One scan of a SANE device into a BMP stream.

#include "sane/SaneDevice.h"
#include "sane/ScanSettings.h"
#include "sane/TransferSink.h"

namespace platform::sane {

// Applies the settings and scans one image into the stream that the sink
// gives. One scan per device at a time; every SANE call takes the SANE lock
// on its own, so other devices and listings go on in between.
//
// S_OK with a complete BMP; S_FALSE when the device delivered no data (the
// stream is then empty); a failure code otherwise, after which the stream
// (if one was opened) is left empty.
HRESULT scanImage(Device& device, const ScanSettings& settings, TransferSink& sink);

// Brings the device's options to the settings. S_OK, WIA_S_VALUE_ADJUSTED when
// a value had to change to one the device accepts, or a failure code when the
// device failed.
HRESULT applySettings(Device& device, const ScanSettings& settings, double* resolution);

} // namespace platform::sane
