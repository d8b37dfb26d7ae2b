#include "sane/RetiredWorkers.h"

#include "sane/WorkerProcess.h"

namespace platform::sane {

RetiredWorkers::RetiredWorkers() : m_thread([this] { run(); }) {}

RetiredWorkers::~RetiredWorkers()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
    // What is left is killed and reaped by its WorkerProcess.
}

void RetiredWorkers::add(std::unique_ptr<WorkerProcess> process, std::chrono::milliseconds grace,
                         std::function<void(pid_t)> killed)
{
    if (!process)
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_endings.push_back({std::move(process), Clock::now() + grace, std::move(killed)});
    }
    m_wake.notify_all();
}

void RetiredWorkers::waitUntilEnded()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_ended.wait(lock, [this] { return m_stopping || (m_endings.empty() && !m_checking); });
}

void RetiredWorkers::run()
{
    // A worker that ends on its own does so within milliseconds of finishing
    // its cancel; looking that often costs nothing while none are ending.
    constexpr auto tick = std::chrono::milliseconds(5);
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stopping || !m_endings.empty(); });
        if (m_stopping)
            break;
        // Checked without the lock, so that add() never waits for a reaping.
        std::vector<Ending> endings = std::move(m_endings);
        m_endings.clear();
        m_checking = true;
        lock.unlock();
        check(endings);
        lock.lock();
        m_checking = false;
        for (auto& ending : endings)
            m_endings.push_back(std::move(ending));
        if (m_endings.empty())
            m_ended.notify_all();
        else
            m_wake.wait_for(lock, tick, [this] { return m_stopping; });
    }
    m_ended.notify_all();
}

void RetiredWorkers::check(std::vector<Ending>& endings)
{
    const auto now = Clock::now();
    std::vector<Ending> left;
    for (auto& ending : endings) {
        // What it still sends (the rest of a scan) is dropped, so that it
        // never waits to send its last packets.
        std::string_view packet;
        while (ending.process->receive(packet, std::chrono::milliseconds(0)) ==
               WorkerProcess::Received::Message) {
        }
        if (ending.process->ended())
            continue;
        if (now >= ending.deadline) {
            if (ending.killed)
                ending.killed(ending.process->pid());
            ending.process->kill();
            continue;
        }
        left.push_back(std::move(ending));
    }
    endings = std::move(left);
}

} // namespace platform::sane
