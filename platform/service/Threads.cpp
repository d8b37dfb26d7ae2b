/*
 * Gives events and threads a shared waitable form. Each object is a Waitable kept in a
 * process-wide HandleTable under a counter-based handle. CreateEventW stores an event, while
 * CreateThread starts a detached thread and stores a manual-reset Waitable that the thread signals
 * when its routine returns. WaitForSingleObject finds the object by its handle and blocks on its
 * flag. CloseHandle only drops the table's shared_ptr, so a running thread or a waiter keeps the
 * object alive.
 */
#include "service/Threads.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

namespace {

// Events and threads alike: a flag that waiters block on.
class Waitable {
public:
    explicit Waitable(bool manualReset, bool signalled)
        : manualReset_(manualReset), signalled_(signalled)
    {
    }

    void signal()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            signalled_ = true;
        }
        // Manual reset wakes every waiter and stays signalled. Auto reset wakes one waiter, and
        // that waiter clears the flag.
        if (manualReset_)
            changed_.notify_all();
        else
            changed_.notify_one();
    }

    DWORD wait(DWORD milliseconds)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        const auto ready = [this] { return signalled_; };
        if (milliseconds == INFINITE)
            changed_.wait(lock, ready);
        else if (!changed_.wait_for(lock, std::chrono::milliseconds(milliseconds), ready))
            return WAIT_TIMEOUT;
        // An auto-reset signal is used up by the one waiter that saw it.
        if (!manualReset_)
            signalled_ = false;
        return WAIT_OBJECT_0;
    }

private:
    const bool manualReset_;
    bool signalled_;
    std::mutex mutex_;
    std::condition_variable changed_;
};

class HandleTable {
public:
    HANDLE add(std::shared_ptr<Waitable> object)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Handles start at 4 and grow by 4 each time, so no handle is ever null, which callers
        // read as failure.
        nextId_ += 4;
        objects_.emplace(nextId_, std::move(object));
        return reinterpret_cast<HANDLE>(nextId_);
    }

    std::shared_ptr<Waitable> find(HANDLE handle)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = objects_.find(reinterpret_cast<uintptr_t>(handle));
        return it == objects_.end() ? nullptr : it->second;
    }

    bool remove(HANDLE handle)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return objects_.erase(reinterpret_cast<uintptr_t>(handle)) > 0;
    }

private:
    std::mutex mutex_;
    uintptr_t nextId_ = 0;
    std::unordered_map<uintptr_t, std::shared_ptr<Waitable>> objects_;
};

HandleTable& handles()
{
    // Never destroyed: detached threads may still signal while the process exits.
    static HandleTable* const table = new HandleTable;
    return *table;
}

// These thread ids are a counter starting at 1, not the system's own thread ids.
std::atomic<DWORD> nextThreadId{1};

} // namespace

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name)
{
    // Named events are refused.
    if (name) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return handles().add(std::make_shared<Waitable>(manualReset != FALSE, initialState != FALSE));
}

BOOL SetEvent(HANDLE event)
{
    const auto object = handles().find(event);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    object->signal();
    return TRUE;
}

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE startAddress,
                    LPVOID parameter, DWORD creationFlags, LPDWORD threadId)
{
    // Any creation flag is refused, so a thread cannot be created suspended.
    if (!startAddress || creationFlags != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto finished = std::make_shared<Waitable>(true, false);
    try {
        std::thread([startAddress, parameter, finished] {
            // The routine's return value is discarded; waiters only learn that it has finished.
            startAddress(parameter);
            finished->signal();
        }).detach();
    } catch (const std::system_error&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // An id is given out only after the thread has started.
    if (threadId)
        *threadId = nextThreadId++;
    return handles().add(std::move(finished));
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    const auto object = handles().find(handle);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    return object->wait(milliseconds);
}

void Sleep(DWORD milliseconds)
{
    if (milliseconds == INFINITE) {
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(24));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

BOOL CloseHandle(HANDLE handle)
{
    // Removing the entry does not stop the thread, and it does not wake threads already waiting on
    // the handle.
    if (!handles().remove(handle)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}
