#include "sane/SaneDeviceManager.h"

#include "sane/DeviceManager.h"
#include <csignal>

namespace platform::sane {

namespace {

HRESULT createDeviceManager(REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    // A write to a worker that has gone must fail, not end the process.
    static const bool pipeIgnored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
    (void)pipeIgnored;
    const ComPtr<DeviceManager> manager = makeObject<DeviceManager>();
    if (!manager)
        return E_OUTOFMEMORY;
    return manager->QueryInterface(riid, ppv);
}

} // namespace

void registerDeviceManager()
{
    platform::registerClass(CLSID_WiaDevMgr2, &createDeviceManager);
}

} // namespace platform::sane
