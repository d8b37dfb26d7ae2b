/*
 * Pings systemd's watchdog from a thread that the constructor starts only when systemd asked for
 * one. The destructor sets stop_ under the mutex and then notifies, so the thread leaves its wait
 * at once instead of sleeping out the interval.
 */
#include "service/Watchdog.h"

#include <systemd/sd-daemon.h>

#include <system_error>

Watchdog::Watchdog(std::function<bool()> healthy) : healthy_(std::move(healthy))
{
    uint64_t period = 0;
    if (sd_watchdog_enabled(0, &period) <= 0 || period == 0)
        return;
    try {
        // Half the period: a WATCHDOG_USEC of 30000000 gives a ping every 15 s.
        thread_ = std::thread(&Watchdog::run, this, std::chrono::microseconds(period / 2));
    } catch (const std::system_error&) {
    }
}

Watchdog::~Watchdog()
{
    if (!thread_.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    stopRequested_.notify_all();
    thread_.join();
}

void Watchdog::run(std::chrono::microseconds interval)
{
    for (;;) {
        // Neither the check nor systemd is waited for under the lock.
        if (healthy_())
            sd_notify(0, "WATCHDOG=1");
        std::unique_lock<std::mutex> lock(mutex_);
        if (stopRequested_.wait_for(lock, interval, [this] { return stop_; }))
            return;
    }
}
