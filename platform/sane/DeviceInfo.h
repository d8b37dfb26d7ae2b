/*
 * Exposes the locally found SANE devices as WIA device information. An enumerator owns the device
 * list under a mutex and, for each device it fetches, makes a storage that holds its own copy of
 * that device and answers reads from it.
 */
#pragma once
// The device list: one property storage per local SANE device.

#include "com/ComObject.h"
#include "sane/LocalDevice.h"
#include "wia/Wia.h"

#include <mutex>
#include <vector>

namespace platform::sane {

// WIA_DIP_DEV_ID, _DEV_NAME, _VEND_DESC, _DEV_DESC and _DEV_TYPE of a device;
// its other properties read as VT_EMPTY.
HRESULT readDeviceInfo(const LocalDevice& device, PROPID id, PROPVARIANT& value);

class DeviceInfoStorage final : public ComObject<IWiaPropertyStorage> {
public:
    explicit DeviceInfoStorage(LocalDevice device) : m_device(std::move(device)) {}

    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        return queryInterfaces(riid, ppv, IID_IWiaPropertyStorage);
    }
    HRESULT ReadMultiple(ULONG cpspec, const PROPSPEC rgpspec[], PROPVARIANT rgpropvar[]) override;
    HRESULT WriteMultiple(ULONG cpspec, const PROPSPEC rgpspec[], const PROPVARIANT rgpropvar[],
                          PROPID propidNameFirst) override;

private:
    // Each storage keeps its own copy of the device, so it stays valid after the enumerator that
    // made it is released.
    const LocalDevice m_device;
};

class DeviceInfoEnum final : public ComObject<IEnumWIA_DEV_INFO> {
public:
    explicit DeviceInfoEnum(std::vector<LocalDevice> devices) : m_devices(std::move(devices)) {}

    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        return queryInterfaces(riid, ppv, IID_IEnumWIA_DEV_INFO);
    }
    HRESULT Next(ULONG celt, IWiaPropertyStorage** rgelt, ULONG* pceltFetched) override;

private:
    std::mutex m_mutex;
    const std::vector<LocalDevice> m_devices;
    // Index of the next device to hand out. It is guarded by m_mutex and only ever grows.
    std::size_t m_next = 0;
};

} // namespace platform::sane
