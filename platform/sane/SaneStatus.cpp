/*
 * Translates SANE status codes into the HRESULTs the WIA side returns, one for each code it knows.
 */
#include "sane/SaneStatus.h"

#include "wia/WiaDef.h"

namespace platform::sane {

HRESULT statusToHresult(SANE_Status status)
{
    switch (status) {
    case SANE_STATUS_GOOD:
        return S_OK;
    case SANE_STATUS_CANCELLED:
        return E_ABORT;
    case SANE_STATUS_DEVICE_BUSY:
        return WIA_ERROR_BUSY;
    case SANE_STATUS_JAMMED:
        return WIA_ERROR_PAPER_JAM;
    case SANE_STATUS_NO_DOCS:
        return WIA_ERROR_PAPER_EMPTY;
    case SANE_STATUS_COVER_OPEN:
        return WIA_ERROR_COVER_OPEN;
    case SANE_STATUS_IO_ERROR:
        return WIA_ERROR_DEVICE_COMMUNICATION;
    case SANE_STATUS_NO_MEM:
        return E_OUTOFMEMORY;
    case SANE_STATUS_ACCESS_DENIED:
        return E_ACCESSDENIED;
    case SANE_STATUS_UNSUPPORTED:
        return WIA_ERROR_INVALID_COMMAND;
    case SANE_STATUS_INVAL:
        return WIA_ERROR_INCORRECT_HARDWARE_SETTING;
    default:
        // Any other status, such as SANE_STATUS_EOF, becomes the general WIA error.
        return WIA_ERROR_GENERAL_ERROR;
    }
}

} // namespace platform::sane
