#pragma once
// The service's SANE workers: one process that lists the local devices and one
// per opened device, which owns that device's handle, options and scan. Every
// request has a deadline; a worker that misses it or dies is killed, reaped
// and replaced by the next request, and only the request it was serving
// fails. Requests to one worker take turns; other workers never wait for it.
// A worker ends (closing its device) once it has been idle for a while.

#include "sane/DeviceCapabilities.h"
#include "sane/LocalDevice.h"
#include "sane/ScanSettings.h"
#include "sane/WorkerProtocol.h"

#include "com/Com.h"

#include <sane/sane.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace platform::sane {

struct WorkerLimits {
    // Listing the local devices (backends may probe USB for seconds).
    std::chrono::milliseconds listing{30000};
    // Opening a device and reading its options.
    std::chrono::milliseconds opening{30000};
    // A scan, from the last data received: room for a slow scanner warming up
    // or calibrating at its highest resolution.
    std::chrono::milliseconds scanSilence{120000};
    // A scan that ended early, until the worker has cancelled it; also how
    // long an idle worker may take to close its device and end.
    std::chrono::milliseconds cancelling{10000};
    // An idle worker ends this long after its last request.
    std::chrono::milliseconds idle{5000};
};

// Set before the first request (tests use shorter deadlines).
void setWorkerLimits(const WorkerLimits& limits);
// The worker executable; by default SorvikLumerraSaneWorker beside this
// process's own executable.
void setWorkerExecutable(const std::string& path);

// Ends every worker now, after the requests they serve; later requests start
// new ones.
void endWorkers();

// The local devices, from the listing worker. S_OK, or the failure of the
// listing or of its worker.
HRESULT listDevicesInWorker(std::vector<LocalDevice>& devices);

// Opens the device in its worker (if it is not open there yet) and reads what
// it offers. While the worker scans, answers with what it read before the scan
// instead of waiting.
HRESULT openDeviceInWorker(const std::string& name, DeviceCapabilities& capabilities);

class WorkerSlot;

// One scan in a device's worker: holds that worker for the scan's length.
class WorkerScan {
public:
    // Sends the request; next() tells how it went.
    WorkerScan(const std::string& name, const ScanSettings& settings);
    // Cancels the scan if it has not ended.
    ~WorkerScan();
    WorkerScan(const WorkerScan&) = delete;
    WorkerScan& operator=(const WorkerScan&) = delete;

    struct Event {
        enum class Kind { Frame, Data, Done } kind = Kind::Done;
        SANE_Parameters params{};           // Frame
        double dpi = 0;                     // Frame
        const std::uint8_t* data = nullptr; // Data: valid until the next call
        std::size_t size = 0;               // Data
        HRESULT result = S_OK;              // Done: S_OK when the last frame ended
    };
    // The next event. A worker that misses its deadline or dies gives Done
    // with a failure; after Done the scan is over and the worker free.
    Event next();

    // Ends the scan early; waits (within the cancel deadline) until the
    // worker has cancelled it, and kills the worker otherwise.
    void cancel();

private:
    // Waits (within the cancel deadline) until the worker has ended its scan,
    // and kills the worker otherwise.
    void waitUntilIdle();

    WorkerSlot& m_slot;
    std::unique_lock<std::timed_mutex> m_lock;
    std::string_view m_packet;
    bool m_done = false;
    HRESULT m_failure = S_OK; // why the scan could not be sent
};

} // namespace platform::sane
