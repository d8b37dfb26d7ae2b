#include "sane/WorkerPool.h"

#include "sane/SaneStatus.h"
#include "sane/WorkerProcess.h"
#include "wia/WiaDef.h"

#include <QDebug>

#include <condition_variable>
#include <map>
#include <optional>
#include <thread>
#include <unistd.h>

namespace platform::sane {

using Clock = std::chrono::steady_clock;
using worker::Kind;
using worker::Reader;
using worker::Writer;

// One worker's place: the process (when there is one) and what it read of its
// device. Slots are made once per name and never removed.
class WorkerSlot {
public:
    explicit WorkerSlot(std::string name) : name(std::move(name)) {}

    const std::string name;                 // the device; empty for the listing worker
    std::timed_mutex busy;                  // held for a whole request
    std::unique_ptr<WorkerProcess> process; // guarded by busy
    Clock::time_point lastUsed;             // guarded by busy

    std::mutex cacheMutex;
    std::optional<DeviceCapabilities> capabilities; // guarded by cacheMutex
    bool fresh = false; // the device's options are still as read; cacheMutex

    void forget()
    {
        std::lock_guard<std::mutex> lock(cacheMutex);
        capabilities.reset();
        fresh = false;
    }
};

namespace {

std::string defaultExecutable()
{
    std::string self(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", self.data(), self.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= self.size())
        return "SorvikLumerraSaneWorker";
    self.resize(static_cast<std::size_t>(n));
    return self.substr(0, self.rfind('/') + 1) + "SorvikLumerraSaneWorker";
}

class WorkerPool {
public:
    static WorkerPool& instance()
    {
        static WorkerPool pool;
        return pool;
    }

    ~WorkerPool()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        if (m_reaper.joinable())
            m_reaper.join();
        endAll();
    }

    WorkerLimits limits()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_limits;
    }

    void setLimits(const WorkerLimits& limits)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_limits = limits;
        }
        m_wake.notify_all();
    }

    void setExecutable(const std::string& path)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_executable = path;
    }

    WorkerSlot& lister() { return m_lister; }

    WorkerSlot& device(const std::string& name)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto& slot = m_devices[name];
        if (!slot)
            slot = std::make_unique<WorkerSlot>(name);
        return *slot;
    }

    // Starts a worker in the slot if it has none; the caller holds busy.
    HRESULT ensureWorker(WorkerSlot& slot)
    {
        if (slot.process && slot.process->ended())
            drop(slot, "ended");
        if (slot.process)
            return S_OK;
        std::string executable;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            executable = m_executable;
        }
        slot.process = WorkerProcess::start(executable, slot.name.empty() ? "list" : slot.name);
        if (!slot.process) {
            qDebug() << "SANE worker could not be started:" << QString::fromStdString(executable);
            return WIA_ERROR_OFFLINE;
        }
        return S_OK;
    }

    // Kills and reaps the slot's worker; the next request starts another.
    void drop(WorkerSlot& slot, const char* why)
    {
        if (!slot.process)
            return;
        qDebug() << "SANE worker" << slot.process->pid() << "of"
                 << QString::fromStdString(slot.name.empty() ? "the device list" : slot.name)
                 << why;
        slot.process->kill();
        slot.process.reset();
        slot.forget();
    }

    // Sends request and waits for the reply of the expected kind.
    HRESULT exchange(WorkerSlot& slot, const Writer& request, Kind expected,
                     std::chrono::milliseconds timeout, std::string_view& reply)
    {
        HRESULT hr = ensureWorker(slot);
        if (FAILED(hr))
            return hr;
        if (!slot.process->send(request)) {
            drop(slot, "has gone");
            return WIA_ERROR_OFFLINE;
        }
        switch (slot.process->receive(reply, timeout)) {
        case WorkerProcess::Received::TimedOut:
            drop(slot, "missed its deadline: killed");
            return WIA_ERROR_DEVICE_COMMUNICATION;
        case WorkerProcess::Received::Ended:
            drop(slot, "has died");
            return WIA_ERROR_OFFLINE;
        default:
            break;
        }
        if (Reader(reply).kind() != expected) {
            drop(slot, "answered out of turn: killed");
            return WIA_ERROR_GENERAL_ERROR;
        }
        return S_OK;
    }

    // Ends the slot's worker politely; the caller holds busy.
    void end(WorkerSlot& slot)
    {
        if (!slot.process)
            return;
        slot.process->quit(limits().cancelling);
        slot.process.reset();
        slot.forget();
    }

    void endAll()
    {
        std::vector<WorkerSlot*> all = allSlots();
        for (WorkerSlot* slot : all) {
            std::lock_guard<std::timed_mutex> lock(slot->busy);
            end(*slot);
        }
    }

private:
    WorkerPool() : m_executable(defaultExecutable())
    {
        m_reaper = std::thread([this] { reapIdle(); });
    }

    std::vector<WorkerSlot*> allSlots()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<WorkerSlot*> all{&m_lister};
        for (auto& entry : m_devices)
            all.push_back(entry.second.get());
        return all;
    }

    // Ends workers that have been idle long enough, and reaps those that
    // ended on their own.
    void reapIdle()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_stopping) {
            const auto idle = m_limits.idle;
            const auto tick = std::clamp<std::chrono::milliseconds>(
                idle / 4, std::chrono::milliseconds(10), std::chrono::milliseconds(500));
            m_wake.wait_for(lock, tick);
            if (m_stopping)
                break;
            lock.unlock();
            for (WorkerSlot* slot : allSlots()) {
                std::unique_lock<std::timed_mutex> busy(slot->busy, std::try_to_lock);
                if (!busy || !slot->process)
                    continue;
                if (slot->process->ended()) {
                    drop(*slot, "ended");
                } else if (Clock::now() - slot->lastUsed >= idle) {
                    end(*slot);
                }
            }
            lock.lock();
        }
    }

    std::mutex m_mutex; // guards everything below but the slots' own fields
    WorkerLimits m_limits;
    std::string m_executable;
    std::map<std::string, std::unique_ptr<WorkerSlot>> m_devices;
    bool m_stopping = false;
    std::condition_variable m_wake;
    WorkerSlot m_lister{std::string()};
    std::thread m_reaper;
};

} // namespace

void setWorkerLimits(const WorkerLimits& limits)
{
    WorkerPool::instance().setLimits(limits);
}

void setWorkerExecutable(const std::string& path)
{
    WorkerPool::instance().setExecutable(path);
}

void endWorkers()
{
    WorkerPool::instance().endAll();
}

namespace {

// One listing in the listing worker.
HRESULT listOnce(std::vector<LocalDevice>& devices)
{
    devices.clear();
    WorkerPool& pool = WorkerPool::instance();
    WorkerSlot& slot = pool.lister();
    std::lock_guard<std::timed_mutex> lock(slot.busy);
    std::string_view reply;
    const HRESULT hr =
        pool.exchange(slot, Writer(Kind::List), Kind::Devices, pool.limits().listing, reply);
    slot.lastUsed = Clock::now();
    if (FAILED(hr))
        return hr;
    Reader r(reply);
    const auto status = static_cast<SANE_Status>(r.i32());
    std::vector<LocalDevice> listed = readDevices(r);
    if (!r.ok())
        return WIA_ERROR_GENERAL_ERROR;
    if (status != SANE_STATUS_GOOD)
        return statusToHresult(status);
    devices = std::move(listed);
    return S_OK;
}

// Listings numbered as they start; calls that come in while one runs share
// the next one.
struct Listings {
    std::mutex mutex;
    std::condition_variable finished;
    std::uint64_t started = 0; // number of the latest listing begun
    std::uint64_t done = 0;    // number of the latest listing finished
    bool running = false;
    HRESULT result = S_OK;
    std::vector<LocalDevice> devices;
};

Listings& listings()
{
    static Listings l;
    return l;
}

} // namespace

HRESULT listDevicesInWorker(std::vector<LocalDevice>& devices)
{
    Listings& l = listings();
    std::unique_lock<std::mutex> lock(l.mutex);
    // A listing that begins after this call came in: the devices as they are.
    const std::uint64_t wanted = l.started + 1;
    while (l.done < wanted) {
        if (l.running) {
            l.finished.wait(lock);
            continue;
        }
        l.running = true;
        const std::uint64_t number = ++l.started;
        lock.unlock();
        std::vector<LocalDevice> listed;
        HRESULT hr = E_OUTOFMEMORY;
        try {
            hr = listOnce(listed);
        } catch (...) {
            lock.lock();
            l.running = false;
            l.finished.notify_all();
            throw;
        }
        lock.lock();
        l.result = hr;
        l.devices = std::move(listed);
        l.done = number;
        l.running = false;
        l.finished.notify_all();
    }
    devices = l.devices;
    return l.result;
}

HRESULT openDeviceInWorker(const std::string& name, DeviceCapabilities& capabilities)
{
    WorkerPool& pool = WorkerPool::instance();
    WorkerSlot& slot = pool.device(name);
    std::unique_lock<std::timed_mutex> lock(slot.busy, std::try_to_lock);
    {
        std::lock_guard<std::mutex> cache(slot.cacheMutex);
        // Busy with a scan: what the worker read before it. Idle: what it
        // read, as long as no scan has changed the options since.
        if (slot.capabilities && (!lock || slot.fresh)) {
            capabilities = *slot.capabilities;
            if (lock)
                slot.lastUsed = Clock::now();
            return S_OK;
        }
    }
    if (!lock)
        lock.lock();
    std::string_view reply;
    const HRESULT hr = pool.exchange(slot, Writer(Kind::Open).text(name), Kind::Opened,
                                     pool.limits().opening, reply);
    slot.lastUsed = Clock::now();
    if (FAILED(hr))
        return hr;
    Reader r(reply);
    const auto status = static_cast<SANE_Status>(r.i32());
    DeviceCapabilities read = worker::readCapabilities(r);
    if (!r.ok())
        return WIA_ERROR_GENERAL_ERROR;
    if (status != SANE_STATUS_GOOD)
        return statusToHresult(status);
    {
        std::lock_guard<std::mutex> cache(slot.cacheMutex);
        slot.capabilities = read;
        slot.fresh = true;
    }
    capabilities = std::move(read);
    return S_OK;
}

WorkerScan::WorkerScan(const std::string& name, const ScanSettings& settings)
    : m_slot(WorkerPool::instance().device(name)), m_lock(m_slot.busy)
{
    WorkerPool& pool = WorkerPool::instance();
    {
        // The scan changes the device's options.
        std::lock_guard<std::mutex> cache(m_slot.cacheMutex);
        m_slot.fresh = false;
    }
    HRESULT hr = pool.ensureWorker(m_slot);
    if (SUCCEEDED(hr)) {
        Writer request(Kind::Scan);
        request.text(name);
        worker::writeSettings(request, settings);
        if (!m_slot.process->send(request)) {
            pool.drop(m_slot, "has gone");
            hr = WIA_ERROR_OFFLINE;
        }
    }
    if (FAILED(hr)) {
        m_done = true;
        m_failure = hr;
    }
}

WorkerScan::~WorkerScan()
{
    if (!m_done)
        cancel();
    m_slot.lastUsed = Clock::now();
}

WorkerScan::Event WorkerScan::next()
{
    Event event;
    if (m_done || !m_slot.process) {
        event.result = FAILED(m_failure) ? m_failure : E_UNEXPECTED;
        m_done = true;
        return event;
    }
    WorkerPool& pool = WorkerPool::instance();
    switch (m_slot.process->receive(m_packet, pool.limits().scanSilence)) {
    case WorkerProcess::Received::TimedOut:
        pool.drop(m_slot, "missed its deadline: killed");
        event.result = WIA_ERROR_DEVICE_COMMUNICATION;
        m_done = true;
        return event;
    case WorkerProcess::Received::Ended:
        pool.drop(m_slot, "has died");
        event.result = WIA_ERROR_OFFLINE;
        m_done = true;
        return event;
    default:
        break;
    }
    Reader r(m_packet);
    switch (r.kind()) {
    case Kind::Frame:
        event.kind = Event::Kind::Frame;
        event.dpi = r.f64();
        event.params = worker::readParameters(r);
        break;
    case Kind::Data:
        // The bytes after the kind, read in place.
        event.kind = Event::Kind::Data;
        event.data = reinterpret_cast<const std::uint8_t*>(m_packet.data()) + sizeof(Kind);
        event.size = m_packet.size() - sizeof(Kind);
        break;
    case Kind::Done:
        event.kind = Event::Kind::Done;
        event.result = r.i32();
        m_done = true;
        waitUntilIdle();
        break;
    default:
        break;
    }
    if (!r.ok() || (r.kind() != Kind::Frame && r.kind() != Kind::Data && r.kind() != Kind::Done)) {
        pool.drop(m_slot, "answered out of turn: killed");
        event = Event{};
        event.result = WIA_ERROR_GENERAL_ERROR;
        m_done = true;
    }
    return event;
}

void WorkerScan::cancel()
{
    if (m_done)
        return;
    m_done = true;
    if (!m_slot.process)
        return;
    if (!m_slot.process->send(Writer(Kind::Cancel))) {
        WorkerPool::instance().drop(m_slot, "has gone");
        return;
    }
    waitUntilIdle();
}

void WorkerScan::waitUntilIdle()
{
    // Takes what the worker still sends until it has ended the scan.
    WorkerPool& pool = WorkerPool::instance();
    const auto deadline = Clock::now() + pool.limits().cancelling;
    while (m_slot.process) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 ||
            m_slot.process->receive(m_packet, left) != WorkerProcess::Received::Message) {
            pool.drop(m_slot, "did not end its scan in time: killed");
            return;
        }
        if (Reader(m_packet).kind() == Kind::Idle)
            return;
    }
}

} // namespace platform::sane
