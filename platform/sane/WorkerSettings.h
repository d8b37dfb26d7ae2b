#pragma once
// What the SANE workers are started with and held to: their executable and
// the deadlines of their requests.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace platform::sane {

struct WorkerLimits {
    // Listing the local devices (backends may probe USB for seconds).
    std::chrono::milliseconds listing{30000};
    // Opening a device and reading its options.
    std::chrono::milliseconds opening{30000};
    // A scan, from the last image data received (packets and frames without
    // data do not count): room for a slow scanner warming up or calibrating
    // at its highest resolution.
    std::chrono::milliseconds scanSilence{120000};
    // Past the first window of a scan (a lamp warming, a calibration), each
    // window must bring at least progressFloor bytes of image data: a tenth of
    // what the slowest scanners deliver at a few KB/s, far more than a driver
    // that trickles a byte now and then to look alive.
    std::chrono::milliseconds progressWindow{120000};
    std::uint64_t progressFloor = 32 << 10;
    // A scan that ended early, until the worker has cancelled it; also how
    // long an idle worker may take to close its device and end.
    std::chrono::milliseconds cancelling{10000};
    // An idle worker ends this long after its last request.
    std::chrono::milliseconds idle{5000};
};

// Read at every request, so a change applies from the next one.
class WorkerSettings {
public:
    // The default limits, and SorvikLumerraSaneWorker beside this process's
    // own executable.
    WorkerSettings();

    WorkerLimits limits() const;
    void setLimits(const WorkerLimits& limits);
    std::string executable() const;
    void setExecutable(const std::string& path);

private:
    mutable std::mutex m_mutex;
    WorkerLimits m_limits;
    std::string m_executable;
};

} // namespace platform::sane
