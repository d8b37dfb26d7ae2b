// Apartment entry, task memory and object creation through the class registry.

#include "com/Com.h"

#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

namespace {

// Holds each registered factory with its CLSID in a vector that is searched in order. The mutex
// guards every lookup and change, so registerClass and CoCreateInstance can run on different
// threads.
struct Registry {
    std::mutex mutex;
    std::vector<std::pair<CLSID, platform::ClassFactory>> classes;
};

Registry& registry()
{
    // The function-local static is built on first use, and that initialisation is thread-safe, so
    // a registration made during static initialisation still finds the registry ready.
    static Registry instance;
    return instance;
}

// Nothing clears this flag, so on each thread only the first call returns S_OK.
thread_local bool t_comInitialised = false;

} // namespace

HRESULT CoInitializeEx(void* /*pvReserved*/, DWORD /*dwCoInit*/)
{
    if (t_comInitialised)
        return S_FALSE;
    t_comInitialised = true;
    return S_OK;
}

void* CoTaskMemAlloc(std::size_t cb)
{
    // A request for zero bytes asks malloc for one byte, so a null result always means the
    // allocation failed.
    return std::malloc(cb == 0 ? 1 : cb);
}

void CoTaskMemFree(void* pv)
{
    std::free(pv);
}

HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD /*dwClsContext*/, REFIID riid,
                         void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (pUnkOuter)
        return CLASS_E_NOAGGREGATION;

    platform::ClassFactory factory = nullptr;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        for (const auto& entry : r.classes) {
            if (entry.first == rclsid) {
                factory = entry.second;
                break;
            }
        }
    }
    if (!factory)
        return REGDB_E_CLASSNOTREG;
    const HRESULT hr = factory(riid, ppv);
    // On failure *ppv is reset, whatever the factory left in it.
    if (FAILED(hr))
        *ppv = nullptr;
    return hr;
}

namespace platform {

void registerClass(REFCLSID clsid, ClassFactory factory)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (auto it = r.classes.begin(); it != r.classes.end(); ++it) {
        if (it->first == clsid) {
            if (factory)
                it->second = factory;
            else
                r.classes.erase(it);
            return;
        }
    }
    // A null factory for a class that was never registered changes nothing.
    if (factory)
        r.classes.emplace_back(clsid, factory);
}

} // namespace platform
