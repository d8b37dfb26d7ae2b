#pragma once
// One scan of a SANE device into a BMP stream.

#include "sane/OpenedDevice.h"
#include "sane/ScanSettings.h"
#include "sane/TransferSink.h"

namespace platform::sane {

// Has the device's worker apply the settings and scan one image, and writes
// the lines into the stream that the sink gives as they arrive; a scan whose
// caller (as the device watches it) has gone ends with E_ABORT. Scans of one
// device take turns; other devices and listings go on meanwhile.
//
// The first frame is checked before the stream is opened (checkFrame); a
// frame the service cannot take, or an image or data past kMaxImageBytes,
// ends the scan with WIA_ERROR_GENERAL_ERROR and one log line.
//
// S_OK with a complete BMP; S_FALSE when the device delivered no data (the
// stream is then empty); a failure code otherwise (the device's, or that of a
// worker that missed its deadline or died), after which the stream (if one
// was opened) is left empty.
HRESULT scanImage(OpenedDevice& device, const ScanSettings& settings, TransferSink& sink);

} // namespace platform::sane
