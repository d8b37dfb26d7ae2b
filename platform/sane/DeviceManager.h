#pragma once
// The WIA 2 device manager over SANE.

#include "com/ComObject.h"
#include "wia/Wia.h"

namespace platform::sane {

class DeviceManager final : public ComObject<IWiaDevMgr2> {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        return queryInterfaces(riid, ppv, IID_IWiaDevMgr2);
    }

    // The local devices, whatever the flags: no network backend is listed.
    HRESULT EnumDeviceInfo(LONG lFlags, IEnumWIA_DEV_INFO** ppIEnum) override;
    // Opens only a device that the local list holds; any other ID fails with
    // WIA_S_NO_DEVICE_AVAILABLE and opens nothing.
    HRESULT CreateDevice(LONG lFlags, BSTR bstrDeviceID, IWiaItem2** ppWiaItem2Root) override;
};

} // namespace platform::sane
