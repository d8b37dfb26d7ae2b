#pragma once
// One scan in a device's worker, as a stream of events.

#include "sane/DeviceWorker.h"
#include "sane/ScanSettings.h"

#include "com/Com.h"

#include <sane/sane.h>

#include <cstdint>
#include <mutex>
#include <string_view>

namespace platform::sane {

// Holds the worker's turn for the scan's length.
class WorkerScan {
public:
    // Sends the request; next() tells how it went.
    WorkerScan(DeviceWorker& worker, const ScanSettings& settings);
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
    // with a failure; after Done the scan is over and the worker free (or,
    // after a failure, ending on the side).
    Event next();

    // Ends the scan early: the worker cancels it and ends, on the side (see
    // DeviceWorker::retire); the next scan gets a fresh one.
    void cancel();
    // Ends the scan for what the worker sent, saying what in one log line;
    // the scan's result.
    HRESULT refuse(const char* what);

private:
    DeviceWorker& m_worker;
    std::lock_guard<std::mutex> m_turn;
    std::string_view m_packet;
    bool m_done = false;
    HRESULT m_failure = S_OK; // why the scan could not be sent
};

} // namespace platform::sane
