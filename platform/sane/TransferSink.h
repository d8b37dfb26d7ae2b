#pragma once
// Where a scan puts its image and how it tells its progress.

#include "com/Stream.h"

namespace platform::sane {

class TransferSink {
public:
    virtual ~TransferSink() = default;
    // The stream for the image (one reference for the caller), or a failure.
    virtual HRESULT openStream(IStream** stream) = 0;
    // A transfer message (WIA_TRANSFER_MSG_*). Anything but S_OK for a status
    // message asks to cancel the scan.
    virtual HRESULT report(LONG message, LONG percent, ULONG64 bytes, HRESULT status) = 0;
};

} // namespace platform::sane
