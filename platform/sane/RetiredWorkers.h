#pragma once
// Workers that are not used again, ended on the side: each has been asked to
// end, what it still sends is dropped, it is killed if it has not ended within
// its deadline, and it is always reaped, while the request that gave it up
// goes on.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace platform::sane {

class WorkerProcess;

class RetiredWorkers {
public:
    RetiredWorkers();
    // Kills and reaps the workers still ending.
    ~RetiredWorkers();
    RetiredWorkers(const RetiredWorkers&) = delete;
    RetiredWorkers& operator=(const RetiredWorkers&) = delete;

    // Takes a worker that has been asked to end; one still there after grace
    // is killed, and killed(its pid) is called.
    void add(std::unique_ptr<WorkerProcess> process, std::chrono::milliseconds grace,
             std::function<void(pid_t)> killed);
    // Waits until every worker taken so far has ended.
    void waitUntilEnded();

private:
    using Clock = std::chrono::steady_clock;
    struct Ending {
        std::unique_ptr<WorkerProcess> process;
        Clock::time_point deadline;
        std::function<void(pid_t)> killed;
    };

    void run();
    // Reaps those that have ended and kills those past their deadline; the
    // rest stay in endings.
    static void check(std::vector<Ending>& endings);

    std::mutex m_mutex;              // guards all below
    std::condition_variable m_wake;  // a worker to end, or stopping
    std::condition_variable m_ended; // none left
    std::vector<Ending> m_endings;
    bool m_checking = false; // the thread has taken m_endings to check
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace platform::sane
