#pragma once
// One scan in a device's worker, as a stream of events.

#include "sane/DeviceWorker.h"
#include "sane/ScanSettings.h"

#include "com/Com.h"
#include "wia/CallerWatch.h"

#include <sane/sane.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace platform::sane {

// Holds the worker's turn for the scan's length.
class WorkerScan {
public:
    // Sends the request; next() tells how it went. While it waits for the
    // worker, the scan looks at least once a second whether caller has gone.
    WorkerScan(DeviceWorker& worker, const ScanSettings& settings, CallerWatch caller = {});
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
    // with a failure, and so does a scan that makes no progress (too little
    // image data, see WorkerLimits) or whose caller has gone (E_ABORT), with
    // one log line; after Done the scan is over and the worker free (or,
    // after a failure or a cancel, ending on the side).
    Event next();

    // Ends the scan early: the worker cancels it and ends, on the side (see
    // DeviceWorker::retire); the next scan gets a fresh one.
    void cancel();
    // Ends the scan for what the worker sent, saying what in one log line;
    // the scan's result.
    HRESULT refuse(const char* what);

private:
    using Clock = std::chrono::steady_clock;

    // Waits for the next packet while the scan makes progress; the failure
    // that ends the scan otherwise.
    HRESULT receive(const WorkerLimits& limits);
    // Ends a scan that makes no progress, saying why.
    HRESULT stall(const std::string& why);
    // Whether the caller has gone, asked at most once a second.
    bool callerGone(Clock::time_point now);

    DeviceWorker& m_worker;
    std::lock_guard<std::mutex> m_turn;
    std::string_view m_packet;
    bool m_done = false;
    HRESULT m_failure = S_OK; // why the scan could not be sent
    const CallerWatch m_caller;
    Clock::time_point m_nextCallerLook;

    Clock::time_point m_lastPacket;
    Clock::time_point m_lastData;  // image data, that is
    Clock::time_point m_windowEnd; // of the progress window under way
    bool m_firstWindow = true;
    std::uint64_t m_windowBytes = 0;
};

} // namespace platform::sane
