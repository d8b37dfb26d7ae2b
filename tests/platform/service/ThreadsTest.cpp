/*
 * Tests the Win32-style event, thread and handle calls of service/Threads.h. A manual-reset event
 * stays signalled once set, while an auto-reset one releases one wait per set. A thread's handle
 * becomes signalled when its routine returns, and the last error is kept per thread. A closed
 * handle, null or INVALID_HANDLE_VALUE is refused with ERROR_INVALID_HANDLE, and a freed handle
 * value is not given out again.
 */
#include "service/Threads.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

// Generous bound for waits that must succeed; never reached when all is well.
constexpr DWORD kLongWait = 20000;

TEST(ThreadsTest, ManualResetEventStaysSignalled)
{
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    // A zero timeout only polls; 30 ms shows that a real timed wait also expires while the event
    // is unset.
    EXPECT_EQ(WaitForSingleObject(event, 30), WAIT_TIMEOUT);
    EXPECT_EQ(SetEvent(event), TRUE);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    // A manual-reset event is not consumed by waits, so even an infinite wait returns at once.
    EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(CloseHandle(event), TRUE);
}

TEST(ThreadsTest, AutoResetEventReleasesOneWait)
{
    // Starts signalled, so the first zero wait succeeds and uses it up.
    HANDLE event = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    SetEvent(event);
    EXPECT_EQ(WaitForSingleObject(event, kLongWait), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    CloseHandle(event);
}

// ran is atomic because the test reads it while the thread may still run. lastErrorSeen is read
// only after the wait on the thread handle.
struct Worker {
    HANDLE gate;
    std::atomic<bool> ran{false};
    DWORD lastErrorSeen = 0;
};

DWORD workerRoutine(LPVOID parameter)
{
    auto* worker = static_cast<Worker*>(parameter);
    // Holds the thread at the gate so the test can first see an unsignalled handle and ran still
    // false.
    WaitForSingleObject(worker->gate, INFINITE);
    SetLastError(ERROR_INVALID_DATA);
    worker->lastErrorSeen = GetLastError();
    worker->ran = true;
    return 0;
}

TEST(ThreadsTest, ThreadHandleIsSignalledWhenTheRoutineReturns)
{
    Worker worker;
    worker.gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD threadId = 0;
    HANDLE thread = CreateThread(nullptr, 0, workerRoutine, &worker, 0, &threadId);
    ASSERT_NE(thread, nullptr);
    EXPECT_NE(threadId, 0u);

    EXPECT_EQ(WaitForSingleObject(thread, 30), WAIT_TIMEOUT);
    EXPECT_FALSE(worker.ran);

    // Set on the test thread just before the worker sets a different code on its own thread; each
    // thread must see only its own.
    SetLastError(ERROR_NOT_SUPPORTED);
    SetEvent(worker.gate);
    EXPECT_EQ(WaitForSingleObject(thread, kLongWait), WAIT_OBJECT_0);
    EXPECT_TRUE(worker.ran);
    // The last error is per thread.
    EXPECT_EQ(worker.lastErrorSeen, ERROR_INVALID_DATA);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);

    EXPECT_EQ(CloseHandle(thread), TRUE);
    EXPECT_EQ(CloseHandle(worker.gate), TRUE);
}

DWORD setEventRoutine(LPVOID parameter)
{
    SetEvent(static_cast<HANDLE>(parameter));
    return 0;
}

TEST(ThreadsTest, AThreadWhoseHandleIsClosedStillRuns)
{
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread = CreateThread(nullptr, 0, setEventRoutine, done, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    // Closing the handle at once must not stop the thread; it still sets done.
    EXPECT_EQ(CloseHandle(thread), TRUE);
    EXPECT_EQ(WaitForSingleObject(done, kLongWait), WAIT_OBJECT_0);
    CloseHandle(done);
}

TEST(ThreadsTest, HandlesThatAreNotOpenAreRefused)
{
    HANDLE closed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_EQ(CloseHandle(closed), TRUE);

    for (HANDLE handle : {closed, static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE}) {
        // Cleared before each call, so the ERROR_INVALID_HANDLE that follows comes from that call.
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(WaitForSingleObject(handle, 0), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(SetEvent(handle), FALSE);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(CloseHandle(handle), FALSE);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
}

TEST(ThreadsTest, ANewEventNeverReusesAClosedHandle)
{
    HANDLE first = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    CloseHandle(first);
    HANDLE second = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    EXPECT_NE(first, second);
    // If the closed value had been handed out again, this wait would find the new event instead of
    // failing.
    EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_FAILED);
    EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_TIMEOUT);
    CloseHandle(second);
}

} // namespace
