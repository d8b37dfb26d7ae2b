#pragma once
// systemd's service watchdog. When systemd asks for it (WatchdogSec= sets
// WATCHDOG_USEC, and WATCHDOG_PID names this process), WATCHDOG=1 goes out
// every half period for as long as a health check answers true. Once it
// answers false the pings stop, and systemd, the period past, ends the
// service (and starts it again under Restart=on-failure).

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class Watchdog {
public:
    // Starts pinging on a thread of its own; does nothing when systemd set no
    // watchdog for this process, or when no thread can be created (no pings:
    // systemd ends the service).
    explicit Watchdog(std::function<bool()> healthy);
    // Stops pinging.
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    // Whether pings are being sent.
    bool enabled() const { return thread_.joinable(); }

private:
    void run(std::chrono::microseconds interval);

    const std::function<bool()> healthy_;
    std::mutex mutex_;
    std::condition_variable stopRequested_;
    bool stop_ = false;
    std::thread thread_;
};
