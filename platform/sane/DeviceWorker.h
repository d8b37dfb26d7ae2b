#pragma once
// The worker of one device (or of the device list): the process that serves
// it, the turn that requests take at it, what it read of the device and when
// it was last used. Every request has a deadline; a worker that misses it or
// dies is killed and reaped, only the request it was serving fails, and the
// next request starts another. A worker whose scan failed or was cancelled
// is not used again either: it is ended on the side, so that the next
// request starts from a fresh process without waiting for it. Requests to
// one worker take turns; other workers never wait for it.

#include "sane/DeviceCapabilities.h"
#include "sane/WorkerProtocol.h"
#include "sane/WorkerSettings.h"

#include "com/Com.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace platform::sane {

class RetiredWorkers;
class WorkerProcess;

class DeviceWorker {
public:
    // name is the device; empty for the worker that lists the devices.
    // Workers that are not used again go to retired to end.
    DeviceWorker(std::string name, const WorkerSettings& settings, RetiredWorkers& retired);
    // Kills the worker if there is one.
    ~DeviceWorker();
    DeviceWorker(const DeviceWorker&) = delete;
    DeviceWorker& operator=(const DeviceWorker&) = delete;

    WorkerLimits limits() const { return m_settings.limits(); }

    // Sends the request (starting a worker if there is none) and waits for the
    // reply of the expected kind: its SANE status, then a record that read
    // takes from the reader. S_OK, the failure of the status or of the worker,
    // or WIA_ERROR_GENERAL_ERROR for a malformed record.
    HRESULT exchange(const worker::Writer& request, worker::Kind expected,
                     std::chrono::milliseconds deadline,
                     const std::function<void(worker::Reader&)>& read);

    // Opens the device in the worker (unless it is open there already) and
    // reads what it offers, with the values the device had when this worker
    // opened it: the worker sets back whatever a scan changed before the
    // device serves another request. So once read, that answer holds for the
    // worker's life, and is given without asking it (or waiting for its scan).
    HRESULT open(DeviceCapabilities& capabilities);

    // Ends the worker once it has been idle for the idle limit (as set when it
    // looks), and reaps one that ended on its own; a worker that serves a
    // request is left alone.
    void endIfIdle();
    // Ends the worker after the request it serves; the next one starts another.
    void end();

private:
    friend class WorkerScan;
    using Clock = std::chrono::steady_clock;

    // How a worker can fail a request.
    enum class Failure { Gone, MissedDeadline, Died, OutOfTurn };

    // All below but the cache's own need the turn held.

    // One request and its reply, as exchange() describes.
    HRESULT ask(const worker::Writer& request, worker::Kind expected,
                std::chrono::milliseconds deadline,
                const std::function<void(worker::Reader&)>& read);
    // Starts a worker if there is none, then sends the request.
    HRESULT begin(const worker::Writer& request);
    HRESULT send(const worker::Writer& message);
    // The next packet within the deadline; valid until the next receive.
    HRESULT receive(std::string_view& packet, std::chrono::milliseconds deadline);
    // Drops the worker for that failure; the request's result.
    HRESULT fail(Failure failure);
    // Logs one line about the running worker: "SANE worker <pid> of <device>
    // <what>".
    void say(const std::string& what) const;
    // Kills and reaps the worker, saying why; the next request starts another.
    void drop(const char* why);
    // After a scan that failed or was cancelled: asks the worker to end (a
    // scan it still runs is cancelled first) and leaves its ending to
    // m_retired; the next request starts another.
    void retire();
    // Ends the worker politely.
    void quit();
    bool running() const { return m_process != nullptr; }
    // Takes what the worker still sends until it has ended its scan, within
    // the cancel deadline; kills the worker otherwise.
    void waitUntilIdle();
    void used() { m_lastUsed = Clock::now(); }

    // What the worker read of the device, kept while the worker runs.
    bool cached(DeviceCapabilities& capabilities);
    void remember(const DeviceCapabilities& capabilities);
    void forget();

    const std::string m_name;
    const WorkerSettings& m_settings;
    RetiredWorkers& m_retired;

    std::mutex m_turn; // held for a whole request, and guards:
    std::unique_ptr<WorkerProcess> m_process;
    Clock::time_point m_lastUsed;

    std::mutex m_cacheMutex; // guards:
    std::optional<DeviceCapabilities> m_capabilities;
};

} // namespace platform::sane
