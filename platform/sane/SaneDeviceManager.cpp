#include "sane/SaneDeviceManager.h"

#include "sane/DeviceManager.h"
#include "sane/SaneLibrary.h"

#include <new>

namespace platform::sane {

namespace {

HRESULT createDeviceManager(REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (!initialiseSane())
        return WIA_ERROR_OFFLINE;
    auto* manager = new (std::nothrow) DeviceManager;
    if (!manager)
        return E_OUTOFMEMORY;
    const HRESULT hr = manager->QueryInterface(riid, ppv);
    manager->Release();
    return hr;
}

} // namespace

void registerDeviceManager()
{
    platform::registerClass(CLSID_WiaDevMgr2, &createDeviceManager);
}

} // namespace platform::sane
