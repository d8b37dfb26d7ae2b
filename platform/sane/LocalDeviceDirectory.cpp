/*
 * Keeps the list of local scanners and runs each listing through the lister, which instance()
 * binds to the listing worker. Listings are numbered as they start, and a list() call waits for
 * one that began after it, so calls arriving together share one run. find() answers from the
 * latest successful listing and lists only for a name it lacks.
 */
#include "sane/LocalDeviceDirectory.h"

#include "sane/DeviceWorker.h"
#include "sane/WorkerPool.h"
#include "wia/WiaDef.h"

#include <algorithm>

namespace platform::sane {

namespace {

using worker::Kind;

HRESULT listInWorker(std::vector<LocalDevice>& devices)
{
    DeviceWorker& worker = listingWorker();
    return worker.exchange(worker::Writer(Kind::List), Kind::Devices, worker.limits().listing,
                           [&](worker::Reader& r) { devices = worker::readDevices(r); });
}

const LocalDevice* findIn(const std::vector<LocalDevice>& devices, const std::string& name)
{
    const auto found = std::find_if(devices.begin(), devices.end(),
                                    [&](const LocalDevice& d) { return d.name == name; });
    return found == devices.end() ? nullptr : &*found;
}

} // namespace

LocalDeviceDirectory& LocalDeviceDirectory::instance()
{
    static LocalDeviceDirectory directory(&listInWorker);
    return directory;
}

HRESULT LocalDeviceDirectory::list(std::vector<LocalDevice>& devices)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Only a listing begun after this call counts: with m_started 3 and listing 3 running, this
    // waits for 3 to end, then starts 4 or waits for another caller's 4.
    const std::uint64_t wanted = m_started + 1;
    while (m_done < wanted) {
        if (m_running) {
            m_finished.wait(lock);
            continue;
        }
        m_running = true;
        const std::uint64_t number = ++m_started;
        // The lock is dropped while listing so that other callers can wait and find() can still
        // answer from m_devices.
        lock.unlock();
        std::vector<LocalDevice> listed;
        HRESULT hr = E_OUTOFMEMORY;
        try {
            hr = m_lister(listed);
        } catch (...) {
            lock.lock();
            m_running = false;
            m_finished.notify_all();
            throw;
        }
        lock.lock();
        m_result = hr;
        if (SUCCEEDED(hr))
            m_devices = std::move(listed);
        m_done = number;
        m_running = false;
        m_finished.notify_all();
    }
    if (SUCCEEDED(m_result))
        devices = m_devices;
    else
        devices.clear();
    return m_result;
}

HRESULT LocalDeviceDirectory::find(const std::string& name, LocalDevice& device)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (const LocalDevice* known = findIn(m_devices, name)) {
            device = *known;
            return S_OK;
        }
    }
    std::vector<LocalDevice> devices;
    const HRESULT hr = list(devices);
    if (FAILED(hr))
        return hr;
    const LocalDevice* listed = findIn(devices, name);
    if (!listed)
        return WIA_S_NO_DEVICE_AVAILABLE;
    device = *listed;
    return S_OK;
}

} // namespace platform::sane
