#include "sane/WorkerPool.h"

#include "sane/DeviceWorker.h"
#include "sane/RetiredWorkers.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::sane {

namespace {

// The workers by device name, and the thread that ends the idle ones.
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

    void setLimits(const WorkerLimits& limits)
    {
        m_settings.setLimits(limits);
        m_wake.notify_all();
    }

    void setExecutable(const std::string& path) { m_settings.setExecutable(path); }

    DeviceWorker& lister() { return m_lister; }

    // Workers are made once per name and never removed.
    DeviceWorker& device(const std::string& name)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto& worker = m_devices[name];
        if (!worker)
            worker = std::make_unique<DeviceWorker>(name, m_settings, m_retired);
        return *worker;
    }

    void endAll()
    {
        for (DeviceWorker* worker : all())
            worker->end();
        m_retired.waitUntilEnded();
    }

private:
    WorkerPool() : m_reaper([this] { reapIdle(); }) {}

    std::vector<DeviceWorker*> all()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<DeviceWorker*> all{&m_lister};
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
            const auto tick = std::clamp<std::chrono::milliseconds>(m_settings.limits().idle / 4,
                                                                    std::chrono::milliseconds(10),
                                                                    std::chrono::milliseconds(500));
            m_wake.wait_for(lock, tick);
            if (m_stopping)
                break;
            lock.unlock();
            // Each reads the idle limit under its own turn, so a new one
            // applies to every request that follows the change.
            for (DeviceWorker* worker : all())
                worker->endIfIdle();
            lock.lock();
        }
    }

    WorkerSettings m_settings;
    // Before the workers, so that it outlives them.
    RetiredWorkers m_retired;
    std::mutex m_mutex; // guards the map and m_stopping
    std::map<std::string, std::unique_ptr<DeviceWorker>> m_devices;
    bool m_stopping = false;
    std::condition_variable m_wake;
    DeviceWorker m_lister{std::string(), m_settings, m_retired};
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

DeviceWorker& deviceWorker(const std::string& name)
{
    return WorkerPool::instance().device(name);
}

DeviceWorker& listingWorker()
{
    return WorkerPool::instance().lister();
}

} // namespace platform::sane
